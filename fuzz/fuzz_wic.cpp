// SPDX-License-Identifier: MIT
// Fuzz target: the WIC codec's picture logic (adapters/wic/decoded_frame.h),
// the code yrvwic.dll runs between the IStream and CopyPixels, reading the
// picture through a stream that cuts it in chunks. The input is the file;
// its last two bytes are not part of it but choose the stream:
//   last byte  bits 0-2  the bytes a read of the file gives at most: as
//                        many as asked, 1, 2, 3, 7, 64, the byte before
//                        plus 1, or a size from 1 to 256 that changes from
//                        read to read
//              bit 3     after the file, zeros for ever (as many as asked)
//              bit 4     reads fail from byte (the byte before) x (file size
//                        + 1) / 256 on
//              bits 5-7  the rectangle CopyPixels is asked for and the
//                        padding of its rows
//
// What must hold besides not crashing or hanging: the frame is what
// yrv_decode makes of the same bytes (an endless stream's being the file
// with as many zeros after it as its header needs, the rest reading as zero
// in both), with the same size, format, palette and every pixel, and the
// result is the one the library's status maps to; a failing stream gives
// its own failure or, if the codec needed no byte from there, what it would
// have given without; ProbeFrame agrees with Read; a failed read leaves the
// frame empty; CopyPixels copies exactly the rectangle's bytes, or none
// into a buffer one byte short. The file is held read-only and CopyPixels'
// buffer ends at an inaccessible page, so a read or write past either
// faults at once.
//
// The limits are small (2^16 pixels), so that a header claiming a large
// picture is refused at once instead of decoding for seconds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "wic/decoded_frame.h"
#include "yrv/yrv.h"

namespace {

constexpr wic::Result kStreamFailure = static_cast<wic::Result>(0x8003001Eu); // STG_E_READFAULT

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t chunks;
    std::uint8_t parameter;
    bool endless;
    std::uint64_t failAt;
    std::uint64_t position = 0;
    std::uint32_t varying = 0;

    std::size_t NextChunk()
    {
        switch (chunks) {
        case 0: return SIZE_MAX;
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 7;
        case 5: return 64;
        case 6: return std::size_t{parameter} + 1;
        default:
            varying = varying * 1103515245u + 12345u + parameter;
            return (varying >> 16 & 0xFF) + 1;
        }
    }

    static wic::Result Read(void* context, std::uint8_t* into, std::size_t wanted, std::size_t* got)
    {
        auto& s = *static_cast<Stream*>(context);
        *got = 0;
        if (s.position >= s.failAt)
            return kStreamFailure;
        // Past the file, the zeros come as fast as asked for: a header may
        // claim a colour table of 33 MB.
        std::uint64_t n = s.position < s.size ? std::min<std::uint64_t>(wanted, s.NextChunk()) : wanted;
        if (!s.endless)
            n = s.position < s.size ? std::min<std::uint64_t>(n, s.size - s.position) : 0;
        n = std::min(n, s.failAt - s.position);
        for (std::uint64_t k = 0; k < n; ++k)
            into[k] = s.position + k < s.size ? s.data[s.position + k] : 0;
        s.position += n;
        *got = static_cast<std::size_t>(n);
        return wic::kOk;
    }
};

bool Refusal(wic::Result result)
{
    return result == wic::kUnknownImageFormat || result == wic::kBadHeader || result == wic::kImageSizeOutOfRange;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t choice = data[size - 1];
    const std::uint8_t parameter = data[size - 2];
    const std::size_t fileSize = size - 2;
    bool endless = (choice & 8) != 0;
    const std::uint64_t failAt = (choice & 16) != 0 ? std::uint64_t{parameter} * (fileSize + 1) / 256 : UINT64_MAX;
    yrv_limits limits{};
    limits.struct_size = sizeof limits;
    limits.max_pixels = std::uint64_t{1} << 16;

    // What the stream holds as far as it matters: an endless one, its file
    // with the zeros the header and colour table take. A colour table of
    // more than a megabyte of zeros (the format allows 33 MB) makes the
    // stream end with the file instead, to keep each input quick; the
    // native test has the largest.
    std::vector<std::uint8_t> file(data, data + fileSize);
    yrv_info info{};
    info.struct_size = sizeof info;
    yrv_error error{};
    error.struct_size = sizeof error;
    yrv_status infoStatus = yrv_read_info(file.data(), file.size(), &info, &error);
    while (endless && (infoStatus == YRV_STATUS_TRUNCATED_HEADER || file.size() < 2)) {
        const auto padded = std::max<std::size_t>({file.size() + 1, 2, static_cast<std::size_t>(error.offset)});
        if (padded > (std::size_t{1} << 20)) {
            endless = false;
            file.assign(data, data + fileSize);
            infoStatus = yrv_read_info(file.data(), file.size(), &info, &error);
            break;
        }
        file.resize(padded, 0);
        infoStatus = yrv_read_info(file.data(), file.size(), &info, &error);
    }

    // yrv_decode's answer, in the frame's layout.
    const yrv_pixel_layout layout =
        infoStatus == YRV_STATUS_OK && info.depth == 15 ? YRV_LAYOUT_BGR24 : YRV_LAYOUT_INDEX8;
    yrv_decode_result decoded{};
    decoded.struct_size = sizeof decoded;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    const yrv_status status = yrv_decode_alloc_limited(file.data(), file.size(), layout, &limits, &pixels, &stride,
                                                       &decoded, nullptr);
    // Too short to show a signature is not a YRV picture at all.
    const wic::Result wanted = file.size() < 2 ? wic::kUnknownImageFormat : wic::ResultOf(status);

    static GuardedBytes input;
    static GuardedBytes output;
    const std::uint8_t* held = input.HoldReadOnly(data, fileSize);
    Stream stream{held, fileSize, static_cast<std::uint8_t>(choice & 7), parameter, endless, failAt};
    wic::DecodedFrame frame;
    const wic::Result result = frame.Read({Stream::Read, &stream}, &limits);
    if (failAt == 0)
        YRV_FUZZ_CHECK(result == kStreamFailure);
    else
        YRV_FUZZ_CHECK(result == wanted || (failAt != UINT64_MAX && result == kStreamFailure));
    Stream probing{held, fileSize, static_cast<std::uint8_t>(choice & 7), parameter, endless, failAt};
    const wic::Result probe = wic::ProbeFrame({Stream::Read, &probing}, &limits);
    // The probe reads no further than Read, and the same way.
    if (probe == kStreamFailure)
        YRV_FUZZ_CHECK(result == kStreamFailure);
    else if (Refusal(probe))
        YRV_FUZZ_CHECK(result == probe);
    else
        YRV_FUZZ_CHECK(probe == wic::kOk && !Refusal(result));

    if (result != wic::kOk) {
        YRV_FUZZ_CHECK(frame.Width() == 0 && frame.Height() == 0 && frame.Pixels() == nullptr);
        yrv_free(pixels);
        return 0;
    }
    YRV_FUZZ_CHECK(status == YRV_STATUS_OK);
    YRV_FUZZ_CHECK(frame.Width() == decoded.width && frame.Height() == decoded.height);
    YRV_FUZZ_CHECK(frame.IsIndexed() == (decoded.depth == 8) && frame.Stride() == stride);
    YRV_FUZZ_CHECK(std::memcmp(frame.Pixels(), pixels, stride * decoded.height) == 0);
    if (frame.IsIndexed()) {
        for (int k = 0; k < 256; ++k) {
            const std::uint8_t* c = decoded.palette[k];
            YRV_FUZZ_CHECK(frame.Palette()[k] ==
                           (0xFF000000u | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]));
        }
    } else {
        YRV_FUZZ_CHECK(frame.Palette() == nullptr);
    }

    // A rectangle inside the frame, rows padded, into a buffer that ends
    // where its last row does, at an inaccessible page.
    const std::uint32_t width = frame.Width();
    const std::uint32_t height = frame.Height();
    wic::Rectangle r;
    r.x = static_cast<std::int32_t>(parameter % (width + 1));
    r.y = static_cast<std::int32_t>((parameter >> 4) % (height + 1));
    r.width = static_cast<std::int32_t>((width - r.x) >> (choice >> 5 & 1));
    r.height = static_cast<std::int32_t>((height - r.y) >> (choice >> 6 & 1));
    const std::size_t pixelBytes = frame.IsIndexed() ? 1 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(r.width) * pixelBytes;
    const std::size_t padding = choice >> 7 ? 3 : 0;
    const std::size_t rowStride = rowBytes + padding;
    const std::size_t needed = r.height > 0 ? rowStride * static_cast<std::size_t>(r.height - 1) + rowBytes : 0;
    std::uint8_t* copy = output.HoldWritable(needed, 0xA5);
    if (r.width > 0 && r.height > 0)
        YRV_FUZZ_CHECK(frame.CopyRectangle(&r, static_cast<std::uint32_t>(rowStride),
                                           static_cast<std::uint32_t>(needed - 1), copy) == wic::kInsufficientBuffer);
    YRV_FUZZ_CHECK(std::all_of(copy, copy + needed, [](std::uint8_t b) { return b == 0xA5; }));
    YRV_FUZZ_CHECK(frame.CopyRectangle(&r, static_cast<std::uint32_t>(rowStride), static_cast<std::uint32_t>(needed),
                                       copy) == wic::kOk);
    for (std::int32_t y = 0; y < r.height && r.width > 0; ++y) {
        const std::uint8_t* row = copy + rowStride * static_cast<std::size_t>(y);
        const std::uint8_t* from = pixels + static_cast<std::size_t>(r.y + y) * stride + r.x * pixelBytes;
        YRV_FUZZ_CHECK(std::memcmp(row, from, rowBytes) == 0);
        if (y + 1 < r.height)
            YRV_FUZZ_CHECK(std::all_of(row + rowBytes, row + rowStride, [](std::uint8_t b) { return b == 0xA5; }));
    }
    yrv_free(pixels);
    return 0;
}
