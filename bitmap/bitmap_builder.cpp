// SPDX-License-Identifier: MIT
// The DIB's layout: the info block (BITMAPINFOHEADER, colour table, four
// trailing zero bytes) and the bits block (rows bottom-up, each padded to a
// multiple of four bytes).
//
// Safe: the descriptor is checked against its stated ranges before anything
// is sized, every block size is exact in 64 bits, and each row write is
// rowBytes plus its pad into a slot of stride bytes at slot
// height - 1 - r < height, inside a block of stride x height bytes.
// Fast: one memcpy per row, or from colour words one conversion per row
// instead of a separate widening pass.
#include "bitmap/bitmap_builder.h"

#include <algorithm>
#include <cstring>

#include "bitmap/colour_convert.h"
#include "bitmap/dib_layout.h"
#include "format/layout.h"

namespace {

constexpr std::uint32_t kHeaderBytes = sizeof(BitmapInfoHeader);
constexpr std::uint32_t kTrailerBytes = 4;
constexpr std::uint32_t kPaletteEntries = layout::kPaletteEntries;

} // namespace

bool IsBitmapDescriptor(const ImageDescriptor& descriptor)
{
    constexpr auto kMaxSide = static_cast<std::int32_t>(layout::kMaxSide);
    return (descriptor.bitDepth == 8 || descriptor.bitDepth == 24) && descriptor.width >= 1 &&
           descriptor.width <= kMaxSide && descriptor.height >= 1 && descriptor.height <= kMaxSide;
}

RowGeometry RowGeometryOf(const ImageDescriptor& descriptor)
{
    if (!IsBitmapDescriptor(descriptor))
        return RowGeometry{0, 0, 0};
    // width <= 65535, so rowBytes <= 196605 and stride <= 196608: int32 holds both.
    const std::int32_t rowBytes = descriptor.bitDepth == 24 ? descriptor.width * 3 : descriptor.width;
    const std::int32_t rowPad = -rowBytes & 3;
    return RowGeometry{rowBytes, rowPad, rowBytes + rowPad};
}

std::uint32_t InfoBlockSize(const ImageDescriptor& descriptor)
{
    if (!IsBitmapDescriptor(descriptor))
        return 0;
    // A 24-bit bitmap needs no colour table, so biClrUsed is 0 and the block
    // is the header and the trailer alone. The colour count of 2^24 that a
    // 15-bit descriptor carries would make a 64 MiB table of zeros.
    return descriptor.bitDepth == 8 ? kHeaderBytes + kPaletteEntries * sizeof(RgbQuad) + kTrailerBytes // 1,068
                                    : kHeaderBytes + kTrailerBytes;                                    // 44
}

std::uint64_t BitsBlockSize(const ImageDescriptor& descriptor)
{
    // stride < 2^18 and height < 2^16: exact.
    const RowGeometry geometry = RowGeometryOf(descriptor);
    return std::uint64_t{static_cast<std::uint32_t>(geometry.stride)} *
           static_cast<std::uint32_t>(geometry.stride == 0 ? 0 : descriptor.height);
}

std::size_t SourceRowBytes(const ImageDescriptor& descriptor, SourcePixels source)
{
    if (source == SourcePixels::ColourWords && descriptor.bitDepth == 24)
        return static_cast<std::size_t>(descriptor.width) * 2;
    return static_cast<std::size_t>(RowGeometryOf(descriptor).rowBytes);
}

void WriteBitmapInfo(const ImageDescriptor& descriptor, std::span<std::uint8_t> info)
{
    BitmapInfoHeader header{};
    header.biSize = kHeaderBytes;
    header.biWidth = descriptor.width;
    header.biHeight = descriptor.height; // positive: rows are stored bottom-up
    header.biPlanes = 1;
    header.biBitCount = static_cast<std::uint16_t>(descriptor.bitDepth);
    header.biCompression = kBiRgb;
    header.biSizeImage = 0;
    header.biXPelsPerMeter = 1;
    header.biYPelsPerMeter = 1;
    header.biClrUsed = descriptor.bitDepth == 8 ? kPaletteEntries : 0;
    header.biClrImportant = 0;
    std::memcpy(info.data(), &header, sizeof header);
    // RgbQuad is packed to one byte, so any address is a valid one for it.
    ConvertPalette(descriptor, reinterpret_cast<RgbQuad*>(info.data() + kHeaderBytes));
    std::memset(info.data() + info.size() - kTrailerBytes, 0, kTrailerBytes);
}

void WriteDecodedRows(const ImageDescriptor& descriptor, std::span<std::uint8_t> bits, std::int32_t first,
                      std::int32_t count, const std::uint8_t* rows)
{
    // The geometry once for the strip, not per row: on a flat picture a
    // row costs little more than its copy.
    const RowGeometry geometry = RowGeometryOf(descriptor);
    const auto stride = static_cast<std::size_t>(geometry.stride);
    const auto rowBytes = static_cast<std::size_t>(geometry.rowBytes);
    const auto pad = static_cast<std::size_t>(geometry.rowPad);
    const std::size_t sourceBytes = SourceRowBytes(descriptor, SourcePixels::ColourWords);
    const bool widen = descriptor.bitDepth == 24;
    // Source row r goes to slot height-1-r: slot 0 is the bottom row.
    std::uint8_t* slot = bits.data() + static_cast<std::size_t>(descriptor.height - 1 - first) * stride;
    for (std::int32_t r = first; r < first + count; ++r, slot -= stride, rows += sourceBytes) {
        if (!widen) {
            std::memcpy(slot, rows, rowBytes);
        } else if (r > 0 && std::memcmp(rows, rows - sourceBytes, sourceBytes) == 0) {
            // A comparison stops at the first difference, at once on most
            // rows of a photograph, and reads at a memcpy's speed where rows
            // repeat, as they do in flat pictures; widening is about four
            // times slower.
            std::memcpy(slot, slot + stride, stride); // the row above is the slot after
            continue;
        } else {
            ConvertColourRow(rows, slot, descriptor.width); // writes rowBytes exactly
        }
        if (pad != 0)
            std::memset(slot + rowBytes, 0, pad);
    }
}

std::size_t DecodeWindowBytes(const ImageDescriptor& descriptor, std::size_t budget)
{
    if (!IsBitmapDescriptor(descriptor) || descriptor.decodedSize <= 0)
        return 0;
    // A strip as long as the rows kept at least, so that moving them costs
    // at most as much as decoding the strip, and more where the budget
    // allows, so that a narrow picture's strips are not a few bytes each.
    // Measured (scripts/bench.sh, and a sweep of budgets): from 16 KiB (36
    // rows of 640 pixels) to 96 KiB the whole GetPicture gets 2 to 4%
    // faster on every benchmark picture, 10 to 15% on the flat graphic,
    // whose decoding costs least beside the moves; no larger window, nor the
    // whole picture at once, was faster. 64 KiB stays far below the sizes
    // from which heaps hand out fresh pages (128 KiB for glibc's malloc;
    // larger for the Windows heaps), where every 4 KiB would cost a page
    // fault, as a buffer of the whole picture does.
    const auto rowBytes = static_cast<std::size_t>(descriptor.width) * static_cast<std::size_t>(UnitSize(descriptor));
    const std::int32_t kept = StreamDecoder::RowsKept(descriptor.width);
    const auto budgetRows = static_cast<std::int32_t>(std::min<std::size_t>(budget / rowBytes, 1u << 16));
    return StreamDecoder::WindowBytes(descriptor, std::max(kept, budgetRows - kept));
}

void WriteBitmapRow(const ImageDescriptor& descriptor, std::span<std::uint8_t> bits, std::int32_t r,
                    const std::uint8_t* sourceRow, SourcePixels source)
{
    const RowGeometry geometry = RowGeometryOf(descriptor);
    const auto rowBytes = static_cast<std::size_t>(geometry.rowBytes);
    // Source row r goes to slot height-1-r: slot 0 is the bottom row.
    std::uint8_t* slot =
        bits.data() + static_cast<std::size_t>(descriptor.height - 1 - r) * static_cast<std::size_t>(geometry.stride);
    if (source == SourcePixels::ColourWords && descriptor.bitDepth == 24)
        ConvertColourRow(sourceRow, slot, descriptor.width); // writes rowBytes exactly
    else
        std::memcpy(slot, sourceRow, rowBytes);
    std::memset(slot + rowBytes, 0, static_cast<std::size_t>(geometry.rowPad));
}
