// SPDX-License-Identifier: MIT
// GetPictureInfo: the size and depth of a picture from its first 2,048 bytes,
// without decoding it. Allocates nothing; in file mode the file is closed on
// every path before returning.
#include <cstring>

#include "format/header.h"
#include "plugin/workers.h"

namespace {

constexpr std::uint32_t kProbeSize = 2048;

void FillPictureInfo(const ImageDescriptor& descriptor, PictureInfo* info)
{
    PictureInfo out{};
    out.leftEdge = 0;
    out.topEdge = 0;
    out.pixelWidth = descriptor.width;
    out.pixelHeight = descriptor.height;
    out.horizontalDensity = static_cast<std::uint16_t>(descriptor.horizontalDensity);
    out.verticalDensity = static_cast<std::uint16_t>(descriptor.verticalDensity);
    out.colourDepth = static_cast<std::int16_t>(descriptor.bitDepth);
    out.textInfo = nullptr;
    std::memcpy(info, &out, sizeof out);
}

} // namespace

ResultCode QueryPictureInfo(const PictureSource& source, PictureInfo* info)
{
    ImageDescriptor descriptor;
    ResultCode result;
    if (source.mode == InputMode::Memory) {
        if (source.lengthOrOffset < std::int64_t{layout::kFixedHeaderSize})
            return ResultUnsupported;
        result = ParseImageHeader(
            {static_cast<const std::uint8_t*>(source.source), static_cast<std::size_t>(source.lengthOrOffset)},
            descriptor);
    } else {
        const host::FileRef file = OpenSourceFile(source);
        if (file == host::kNoFile)
            return ResultReadError;
        if (source.lengthOrOffset != 0)
            host::SeekFile(file, source.lengthOrOffset);
        // Bytes past the end of a short file read as zero, so the parser is
        // always given the whole probe.
        std::uint8_t probe[kProbeSize] = {};
        std::uint32_t got = 0;
        const bool read = host::ReadFileOnce(file, probe, kProbeSize, &got);
        host::CloseFile(file);
        if (!read || got < layout::kFixedHeaderSize)
            return ResultUnsupported;
        result = ParseImageHeader(probe, descriptor);
    }
    if (result != ResultSuccess)
        return result;
    FillPictureInfo(descriptor, info);
    return ResultSuccess;
}
