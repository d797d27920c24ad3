// SPDX-License-Identifier: MIT
// The YRV header: a 32-byte fixed part, then, when its flag is set, a 4-byte
// colour-table preamble and the table itself; the stream follows at the next
// multiple of 4. Every size derived here fits easily in 32 bits (the table is
// at most 65535 x 255 x 2 bytes), except the decoded size, which is computed
// in 64 bits and marked -1 when the picture is too large to decode.
#include "format/header.h"

#include <algorithm>
#include <cstring>

#include "format/layout.h"

namespace {

using namespace layout;

std::uint32_t ReadU16(std::span<const std::uint8_t> data, std::uint32_t at)
{
    return static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
}

} // namespace

HeaderCheck CheckImageHeader(std::span<const std::uint8_t> imageData, ImageDescriptor& descriptor)
{
    const std::size_t size = imageData.size();
    if (size < 2)
        return {HeaderFault::Truncated, 2};
    if (imageData[0] != kSignature0 || imageData[1] != kSignature1)
        return {HeaderFault::BadSignature, 0};

    if (size < kFixedHeaderSize)
        return {HeaderFault::Truncated, kFixedHeaderSize};
    const std::uint32_t width = ReadU16(imageData, kWidthAt);
    const std::uint32_t height = ReadU16(imageData, kHeightAt);
    if (width == 0)
        return {HeaderFault::ZeroWidth, kWidthAt};
    if (height == 0)
        return {HeaderFault::ZeroHeight, kHeightAt};
    descriptor.width = static_cast<std::int32_t>(width);
    descriptor.height = static_cast<std::int32_t>(height);

    std::memset(descriptor.palette, 0, sizeof descriptor.palette);
    if (imageData[kTableFlagAt] != 0) {
        if (size < kTablePreambleEnd)
            return {HeaderFault::Truncated, kTablePreambleEnd};
        const std::uint32_t tableBytes = TableBytes(ReadU16(imageData, kTableEntriesAt), imageData[kTableMultiplierAt]);
        // The whole table must be present; only its first 256 entries are
        // kept, but the stream still follows the table as stored.
        if (tableBytes > 0 && size < std::size_t{kTableAt} + tableBytes)
            return {HeaderFault::Truncated, kTableAt + tableBytes};
        const std::uint32_t kept = std::min<std::uint32_t>(tableBytes, sizeof descriptor.palette);
        if (kept > 0)
            std::memcpy(descriptor.palette, imageData.data() + kTableAt, kept);
        descriptor.dataOffset = static_cast<std::int32_t>(DataOffsetAfterTable(tableBytes));
    } else {
        descriptor.dataOffset = static_cast<std::int32_t>(kFixedHeaderSize);
    }

    const std::uint8_t pixelFormat = imageData[kPixelFormatAt];
    if (pixelFormat != kIndexed8 && pixelFormat != kColour15)
        return {HeaderFault::BadPixelFormat, kPixelFormatAt};
    descriptor.decodedSize = IsDecodable(width, height, pixelFormat)
                                 ? static_cast<std::int32_t>(DecodedBytes(width, height, pixelFormat))
                                 : -1;
    descriptor.horizontalDensity = 1;
    descriptor.verticalDensity = pixelFormat == kIndexed8 ? 1 : 2;
    descriptor.colourCount = pixelFormat == kIndexed8 ? 256 : 1 << 24;
    descriptor.bitDepth = pixelFormat == kIndexed8 ? 8 : 24;
    return {HeaderFault::None, 0};
}

ResultCode ParseImageHeader(std::span<const std::uint8_t> imageData, ImageDescriptor& descriptor)
{
    return CheckImageHeader(imageData, descriptor).fault == HeaderFault::None ? ResultSuccess
                                                                               : ResultUnsupported;
}

const char* DescribeHeaderFault(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "valid header";
    case HeaderFault::Truncated: return "data ends inside the header or colour table";
    case HeaderFault::BadSignature: return "not a YRV picture (no 83 A1 signature)";
    case HeaderFault::ZeroWidth: return "width is zero";
    case HeaderFault::ZeroHeight: return "height is zero";
    case HeaderFault::BadPixelFormat: return "pixel format is neither 1 (8-bit) nor 2 (15-bit)";
    }
    return "unknown fault";
}
