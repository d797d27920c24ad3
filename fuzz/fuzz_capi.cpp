// SPDX-License-Identifier: MIT
// Fuzz target: libyrv's C interface decoding into the caller's buffer, with
// the layout, stride and buffer size a careless caller might pass. The input
// is the picture; its last two bytes are not part of it but choose the call:
//   last byte  bits 0-2  the layout: 1 to 6, or 0 and 7, which are none
//              bits 3-5  the stride: 0 (the minimum), the minimum, one more,
//                        three more, one less, twice plus 7, SIZE_MAX, or the
//                        minimum plus the byte before
//              bits 6-7  the buffer: exactly what the rows need, one byte
//                        less, five more, or as many bytes as the byte before
// The picture is given read-only and the buffer ends at an inaccessible
// page, so a read or write past either faults at once.
//
// What must hold besides not crashing: the status is the one the header,
// the default limits, the layout, the stride and the buffer decide, in the
// order the header documents; a refused call leaves the buffer and the result untouched; an
// accepted one writes each row's bytes and none between rows, reports what
// the header says, and its pixels are those of a tight RGBA decode of the
// same picture, in the layout's order and direction. yrv_dib_info agrees
// on which pictures decode.
//
// Pictures whose rows would need more than kBufferCap bytes get a small
// buffer instead, so a header claiming a huge picture is refused at once
// instead of decoding for seconds.
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "yrv/yrv.h"

namespace {

constexpr std::uint64_t kBufferCap = std::uint64_t{1} << 15;
constexpr std::uint8_t kCanary = 0xA5;
constexpr std::uint64_t kNoFit = std::numeric_limits<std::uint64_t>::max();

bool AllCanary(const std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t k = 0; k < size; ++k) {
        if (bytes[k] != kCanary)
            return false;
    }
    return true;
}

// Pixel k of a tight RGBA decode, in the layout's bytes.
void Expected(yrv_pixel_layout layout, const std::uint8_t* rgba, std::uint8_t* out)
{
    const bool blueFirst = layout == YRV_LAYOUT_BGR24 || layout == YRV_LAYOUT_BGRA32 || layout == YRV_LAYOUT_DIB;
    out[0] = blueFirst ? rgba[2] : rgba[0];
    out[1] = rgba[1];
    out[2] = blueFirst ? rgba[0] : rgba[2];
    out[3] = 255;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static GuardedBytes input;
    static GuardedBytes output;
    const std::uint8_t choice = data[size - 1];
    const std::uint8_t parameter = data[size - 2];
    const std::size_t fileSize = size - 2;
    const std::uint8_t* file = input.HoldReadOnly(data, fileSize);
    const auto layout = static_cast<yrv_pixel_layout>(choice & 7);

    // What the picture is, asked the ways a caller can.
    yrv_info info{};
    info.struct_size = sizeof info;
    const yrv_status infoStatus = yrv_read_info(file, fileSize, &info, nullptr);
    std::uint8_t dib[YRV_DIB_INFO_MAX_SIZE];
    std::size_t dibSize = 0;
    const yrv_status dibStatus = yrv_dib_info(file, fileSize, dib, sizeof dib, &dibSize, nullptr);
    const bool readable = infoStatus == YRV_STATUS_OK;
    const std::uint64_t units = readable ? std::uint64_t{info.width} * info.height * (info.depth == 8 ? 1 : 2) : 0;
    const bool decodable = readable && units <= 0x7FFFFFFF;
    YRV_FUZZ_CHECK(dibStatus == (!readable ? infoStatus : decodable ? YRV_STATUS_OK : YRV_STATUS_TOO_LARGE));
    if (dibStatus == YRV_STATUS_OK) {
        YRV_FUZZ_CHECK(dibSize == (info.depth == 8 ? 1068u : 44u));
        std::uint32_t width, bitCount;
        std::memcpy(&width, dib + 4, 4);
        std::memcpy(&bitCount, dib + 12, 4);
        YRV_FUZZ_CHECK(width == info.width && bitCount >> 16 == info.bitmap_depth);
    }

    // The call's arguments.
    const std::size_t rowBytes = readable ? yrv_min_stride(info.width, info.depth, layout) : 0;
    std::size_t stride = 0;
    switch (choice >> 3 & 7) {
    case 0: stride = 0; break;
    case 1: stride = rowBytes; break;
    case 2: stride = rowBytes + 1; break;
    case 3: stride = rowBytes + 3; break;
    case 4: stride = rowBytes - 1; break; // SIZE_MAX when there is no row
    case 5: stride = 2 * rowBytes + 7; break;
    case 6: stride = std::numeric_limits<std::size_t>::max(); break;
    default: stride = rowBytes + parameter; break;
    }
    const std::size_t usedStride = stride == 0 ? rowBytes : stride;
    std::uint64_t needed = 0;
    if (rowBytes != 0 && usedStride >= rowBytes) {
        // Every stride here is below 2^19 but SIZE_MAX, and height below
        // 2^16: only a 64-bit SIZE_MAX times a row or more passes 2^64.
        const bool past64Bits = sizeof(std::size_t) == 8 && usedStride == std::numeric_limits<std::size_t>::max() &&
                                info.height > 1;
        needed = past64Bits ? kNoFit : std::uint64_t{usedStride} * (info.height - 1) + rowBytes;
    }
    std::uint64_t bufferSize = 0;
    switch (choice >> 6) {
    case 0: bufferSize = needed; break;
    case 1: bufferSize = needed - 1; break;
    case 2: bufferSize = needed + 5; break;
    default: bufferSize = parameter; break;
    }
    if (bufferSize > kBufferCap)
        bufferSize = parameter;

    // What the interface promises, in its order of checks.
    yrv_status expected = YRV_STATUS_OK;
    if (layout < YRV_LAYOUT_INDEX8 || layout > YRV_LAYOUT_DIB)
        expected = YRV_STATUS_INVALID_ARGUMENT;
    else if (!readable || !decodable)
        expected = dibStatus;
    else if (info.pixel_count > YRV_DEFAULT_MAX_PIXELS || info.layout_bytes[layout] > YRV_DEFAULT_MAX_BYTES)
        expected = YRV_STATUS_LIMIT_EXCEEDED;
    else if (rowBytes == 0 || usedStride < rowBytes)
        expected = YRV_STATUS_INVALID_ARGUMENT;
    else if (needed == kNoFit || bufferSize < needed)
        expected = YRV_STATUS_BUFFER_TOO_SMALL;

    std::uint8_t* pixels = output.HoldWritable(static_cast<std::size_t>(bufferSize), kCanary);
    yrv_decode_result result;
    std::memset(&result, 0xEE, sizeof result);
    result.struct_size = sizeof result;
    const yrv_decode_result before = result;
    yrv_error error{};
    error.struct_size = sizeof error;
    const yrv_status status =
        yrv_decode(file, fileSize, layout, pixels, static_cast<std::size_t>(bufferSize), stride, &result, &error);
    YRV_FUZZ_CHECK(status == expected);
    YRV_FUZZ_CHECK(error.status == status && std::memchr(error.message, 0, sizeof error.message) != nullptr);
    if (status == YRV_STATUS_BUFFER_TOO_SMALL)
        YRV_FUZZ_CHECK(error.offset == needed);
    if (status != YRV_STATUS_OK) {
        YRV_FUZZ_CHECK(AllCanary(pixels, static_cast<std::size_t>(bufferSize)));
        YRV_FUZZ_CHECK(std::memcmp(&result, &before, sizeof result) == 0);
        return 0;
    }

    YRV_FUZZ_CHECK(result.width == info.width && result.height == info.height && result.depth == info.depth);
    const std::int64_t count = std::int64_t{info.width} * info.height;
    YRV_FUZZ_CHECK(result.truncated == (result.first_missing_pixel >= 0 ? 1u : 0u));
    YRV_FUZZ_CHECK(result.first_missing_pixel >= -1 && result.first_missing_pixel < count);

    // The same picture as tight RGBA (and its indices), decoded apart.
    std::uint8_t* rgba = nullptr;
    std::size_t rgbaStride = 0;
    YRV_FUZZ_CHECK(yrv_decode_alloc(file, fileSize, YRV_LAYOUT_RGBA32, &rgba, &rgbaStride, nullptr, nullptr) ==
                   YRV_STATUS_OK);
    std::vector<std::uint8_t> indices;
    if (info.depth == 8) {
        indices.resize(static_cast<std::size_t>(count));
        YRV_FUZZ_CHECK(yrv_decode(file, fileSize, YRV_LAYOUT_INDEX8, indices.data(), indices.size(), 0, nullptr,
                                  nullptr) == YRV_STATUS_OK);
    }
    const std::size_t perPixel = rowBytes / info.width;
    for (std::uint32_t y = 0; y < info.height; ++y) {
        const std::uint32_t slot = layout == YRV_LAYOUT_DIB ? info.height - 1 - y : y;
        const std::uint8_t* row = pixels + std::size_t{slot} * usedStride;
        for (std::uint32_t x = 0; x < info.width; ++x) {
            const std::size_t k = std::size_t{y} * info.width + x;
            const std::uint8_t* got = row + x * perPixel;
            if (perPixel == 1) {
                YRV_FUZZ_CHECK(got[0] == indices[k]);
                const std::uint8_t* colour = result.palette[indices[k]];
                YRV_FUZZ_CHECK(std::memcmp(colour, rgba + 4 * k, 4) == 0);
            } else {
                std::uint8_t want[4];
                Expected(layout, rgba + 4 * k, want);
                YRV_FUZZ_CHECK(std::memcmp(got, want, perPixel) == 0);
            }
        }
        if (y + 1 < info.height)
            YRV_FUZZ_CHECK(AllCanary(pixels + y * usedStride + rowBytes, usedStride - rowBytes));
    }
    const std::uint64_t end = std::uint64_t{usedStride} * (info.height - 1) + rowBytes;
    YRV_FUZZ_CHECK(AllCanary(pixels + end, static_cast<std::size_t>(bufferSize - end)));
    yrv_free(rgba);
    return 0;
}
