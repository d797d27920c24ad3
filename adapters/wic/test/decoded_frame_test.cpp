// SPDX-License-Identifier: MIT
// The codec's picture logic (wic/decoded_frame.h) natively, over libyrv.so:
// every fixture read through streams that hand out a byte, a few bytes or
// everything at a time, held to yrv_decode of the same bytes; files cut
// anywhere; the refusals and the codes they give, bombs among them; streams
// that fail, never end, or misbehave; and the rectangles CopyPixels takes.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wic/decoded_frame.h"
#include "yrv/yrv.h"
#include "support/read_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define YRV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YRV_ASAN 1
#endif
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kValid = std::filesystem::path(YRV_TEST_DATA) / "valid";


std::vector<std::filesystem::path> Fixtures()
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(kValid)) {
        if (entry.path().extension() == ".yrv")
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A bare header (no colour table), zero-filled or cut to `size` bytes.
Bytes Header(std::uint8_t format, std::uint16_t width, std::uint16_t height, std::size_t size)
{
    Bytes bytes(std::max<std::size_t>(size, 0x20), 0);
    bytes[0] = 0x83;
    bytes[1] = 0xA1;
    bytes[0x10] = format;
    bytes[0x1C] = static_cast<std::uint8_t>(width);
    bytes[0x1D] = static_cast<std::uint8_t>(width >> 8);
    bytes[0x1E] = static_cast<std::uint8_t>(height);
    bytes[0x1F] = static_cast<std::uint8_t>(height >> 8);
    bytes.resize(size);
    return bytes;
}

// A stream over bytes the test keeps, the ways a codec meets one.
struct Stream {
    const Bytes* bytes;
    std::size_t chunk = 0;              // at most this many bytes a read; 0: as many as asked
    std::uint64_t failAt = UINT64_MAX;  // reads fail once the position reaches this
    bool endless = false;               // zeros after the data, for ever
    bool lies = false;                  // claims one byte more than it was asked for
    std::uint64_t position = 0;
    int reads = 0;

    static wic::Result Read(void* context, std::uint8_t* into, std::size_t wanted, std::size_t* got)
    {
        auto& s = *static_cast<Stream*>(context);
        ++s.reads;
        *got = 0;
        if (s.position >= s.failAt)
            return static_cast<wic::Result>(0x8003001Eu); // STG_E_READFAULT
        std::uint64_t n = wanted;
        if (!s.endless)
            n = s.position < s.bytes->size() ? std::min<std::uint64_t>(n, s.bytes->size() - s.position) : 0;
        if (s.chunk != 0)
            n = std::min<std::uint64_t>(n, s.chunk);
        n = std::min(n, s.failAt - s.position);
        for (std::uint64_t k = 0; k < n; ++k)
            into[k] = s.position + k < s.bytes->size() ? (*s.bytes)[static_cast<std::size_t>(s.position + k)] : 0;
        s.position += n;
        *got = s.lies ? wanted + 1 : static_cast<std::size_t>(n);
        return wic::kOk;
    }
    wic::ByteSource Source() { return {Read, this}; }
};

// What yrv_decode makes of the bytes, in the frame's layout.
struct Expected {
    yrv_status status = YRV_STATUS_INTERNAL;
    yrv_decode_result result{};
    Bytes pixels;
    std::size_t stride = 0;
};

Expected DecodeWhole(const Bytes& bytes, const yrv_limits* limits = nullptr)
{
    Expected expected;
    yrv_info info{};
    info.struct_size = sizeof info;
    if (yrv_read_info(bytes.data(), bytes.size(), &info, nullptr) != YRV_STATUS_OK)
        info.depth = 8;
    const yrv_pixel_layout layout = info.depth == 8 ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_BGR24;
    expected.result.struct_size = sizeof expected.result;
    std::uint8_t* pixels = nullptr;
    expected.status = yrv_decode_alloc_limited(bytes.data(), bytes.size(), layout, limits, &pixels,
                                               &expected.stride, &expected.result, nullptr);
    if (pixels != nullptr)
        expected.pixels.assign(pixels, pixels + expected.stride * expected.result.height);
    yrv_free(pixels);
    return expected;
}

// The frame is what yrv_decode makes of `bytes`: size, format, palette and
// every pixel.
void ExpectSameAsDecode(const wic::DecodedFrame& frame, const Bytes& bytes)
{
    const Expected expected = DecodeWhole(bytes);
    ASSERT_EQ(expected.status, YRV_STATUS_OK);
    ASSERT_EQ(frame.Width(), expected.result.width);
    ASSERT_EQ(frame.Height(), expected.result.height);
    ASSERT_EQ(frame.IsIndexed(), expected.result.depth == 8);
    ASSERT_EQ(frame.Stride(), expected.stride);
    EXPECT_EQ(std::memcmp(frame.Pixels(), expected.pixels.data(), expected.pixels.size()), 0);
    if (expected.result.depth != 8) {
        EXPECT_EQ(frame.Palette(), nullptr);
        return;
    }
    ASSERT_NE(frame.Palette(), nullptr);
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t* c = expected.result.palette[k];
        EXPECT_EQ(frame.Palette()[k], 0xFF000000u | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2])
            << "colour " << k;
    }
}

TEST(WicFrame, EveryFixtureThroughStreamsCutEveryWay)
{
    const auto fixtures = Fixtures();
    ASSERT_GE(fixtures.size(), 30u);
    for (const auto& path : fixtures) {
        const Bytes bytes = ReadBytes(path);
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{4093}}) {
            SCOPED_TRACE(path.filename().string() + ", chunks of " + std::to_string(chunk));
            Stream stream{&bytes, chunk};
            EXPECT_EQ(wic::ProbeFrame(stream.Source(), nullptr), wic::kOk);
            stream.position = 0;
            wic::DecodedFrame frame;
            ASSERT_EQ(frame.Read(stream.Source(), nullptr), wic::kOk);
            ExpectSameAsDecode(frame, bytes);
            // Once the frame is made, it is made.
            EXPECT_EQ(frame.Read(stream.Source(), nullptr), wic::kInvalidArgument);
        }
    }
}

TEST(WicFrame, CutFilesDecodeAsYrvDecodeHasThem)
{
    for (const char* name : {"t8-w17-rings.yrv", "c15-w05-period3.yrv", "edge-table-303-entries.yrv",
                             "edge-final-copy-overrun.yrv"}) {
        const Bytes whole = ReadBytes(kValid / name);
        ASSERT_FALSE(whole.empty()) << name;
        yrv_info info{};
        info.struct_size = sizeof info;
        ASSERT_EQ(yrv_read_info(whole.data(), whole.size(), &info, nullptr), YRV_STATUS_OK);
        for (std::size_t n = info.data_offset; n < whole.size(); n += 1 + (whole.size() - info.data_offset) / 40) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(n));
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            Stream stream{&cut, 7};
            wic::DecodedFrame frame;
            ASSERT_EQ(frame.Read(stream.Source(), nullptr), wic::kOk);
            ExpectSameAsDecode(frame, cut);
        }
        // Inside the header and the colour table: a bad header, or not YRV
        // at all when too short to tell.
        for (std::size_t n = 0; n < info.data_offset; n += 1 + info.data_offset / 50) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            Stream stream{&cut, 3};
            wic::DecodedFrame frame;
            const wic::Result wanted = n < 2 ? wic::kUnknownImageFormat : wic::kBadHeader;
            EXPECT_EQ(frame.Read(stream.Source(), nullptr), wanted) << name << " cut to " << n;
            EXPECT_EQ(frame.Width(), 0u);
        }
    }
}

// The largest pictures the format allows, in a few bytes.
Bytes Bomb(std::uint8_t format)
{
    return format == 1 ? Header(1, 65535, 32768, 0x30) : Header(2, 65535, 16384, 0x30);
}

TEST(WicFrame, RefusalsAndTheirCodes)
{
    Bytes noSignature = ReadBytes(kValid / "t8-w17-rings.yrv");
    noSignature[1] ^= 0xFF;
    Bytes tableCut = Header(1, 4, 4, 0x30);
    tableCut[0x11] = 1;
    tableCut[0x20] = 100; // 100 entries, more than the file holds
    tableCut[0x22] = 1;
    // The pictures too large come in endless streams, so that only the
    // codec decides where reading stops.
    const struct {
        Bytes bytes;
        wic::Result wanted;
        const char* what;
        bool endless = false;
    } refusals[] = {
        {{}, wic::kUnknownImageFormat, "an empty stream"},
        {{0x83}, wic::kUnknownImageFormat, "one byte"},
        {noSignature, wic::kUnknownImageFormat, "a wrong signature"},
        {Header(1, 4, 4, 0x1F), wic::kBadHeader, "a header cut short"},
        {Header(3, 4, 4, 0x40), wic::kBadHeader, "pixel format 3"},
        {Header(1, 0, 4, 0x40), wic::kBadHeader, "width 0"},
        {Header(2, 4, 0, 0x40), wic::kBadHeader, "height 0"},
        {tableCut, wic::kBadHeader, "a colour table cut short"},
        {Header(1, 65535, 65535, 0x28), wic::kImageSizeOutOfRange, "65535 x 65535, 8-bit: past the format", true},
        {Header(2, 65535, 65535, 0x28), wic::kImageSizeOutOfRange, "65535 x 65535, 15-bit: past the format", true},
        {Bomb(1), wic::kImageSizeOutOfRange, "the largest 8-bit picture: past the limits", true},
        {Bomb(2), wic::kImageSizeOutOfRange, "the largest 15-bit picture: past the limits", true},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        Stream stream{&refusal.bytes, 0, UINT64_MAX, refusal.endless};
        EXPECT_EQ(wic::ProbeFrame(stream.Source(), nullptr), refusal.wanted);
        stream.position = 0;
        stream.reads = 0;
        wic::DecodedFrame frame;
        EXPECT_EQ(frame.Read(stream.Source(), nullptr), refusal.wanted);
        EXPECT_EQ(frame.Width(), 0u);
        EXPECT_EQ(frame.Pixels(), nullptr);
        // The header decides: a read or two, never the picture's worth.
        EXPECT_LE(stream.reads, 2);
    }
}

TEST(WicFrame, LimitsAreTheCallersOrTheLibrarys)
{
    const Bytes bytes = ReadBytes(kValid / "c15-640x480-gradient.yrv");
    yrv_limits limits{};
    limits.struct_size = sizeof limits;
    limits.max_pixels = 640 * 480 - 1;
    Stream stream{&bytes};
    EXPECT_EQ(wic::ProbeFrame(stream.Source(), &limits), wic::kImageSizeOutOfRange);
    stream.position = 0;
    wic::DecodedFrame frame;
    EXPECT_EQ(frame.Read(stream.Source(), &limits), wic::kImageSizeOutOfRange);
    // The bytes of the frame's own layout: blue-green-red for 15-bit ones.
    limits.max_pixels = 0;
    limits.max_bytes = 640 * 480 * 3 - 1;
    stream.position = 0;
    EXPECT_EQ(frame.Read(stream.Source(), &limits), wic::kImageSizeOutOfRange);
    limits.max_bytes = 640 * 480 * 3;
    stream.position = 0;
    EXPECT_EQ(frame.Read(stream.Source(), &limits), wic::kOk);
}

#ifndef YRV_ASAN
// With the address space held to what the process has plus 64 MiB, the
// bombs are still refused cleanly: nothing is allocated for them. (Not
// under AddressSanitizer, whose shadow memory needs far more.)
TEST(WicFrameDeathTest, BombsAllocateLittle)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        unsigned long long pages = 0;
        if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1)
            std::_Exit(2);
        std::fclose(statm);
        const rlim_t held = static_cast<rlim_t>(pages * 4096 + (64ull << 20));
        const rlimit limit{held, held};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(3);
        for (const std::uint8_t format : {std::uint8_t{1}, std::uint8_t{2}}) {
            const Bytes bomb = Bomb(format);
            Stream stream{&bomb, 0, UINT64_MAX, true};
            wic::DecodedFrame frame;
            if (frame.Read(stream.Source(), nullptr) != wic::kImageSizeOutOfRange)
                std::_Exit(4);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}
#endif

TEST(WicFrame, StreamsThatFailEndOrMisbehave)
{
    const Bytes bytes = ReadBytes(kValid / "t8-w17-rings.yrv");
    const auto stgReadFault = static_cast<wic::Result>(0x8003001Eu);
    // A failure gives the stream's own code, in the header or the pixels.
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{bytes.size() - 1}}) {
        Stream stream{&bytes, 0, at};
        wic::DecodedFrame frame;
        EXPECT_EQ(frame.Read(stream.Source(), nullptr), stgReadFault) << "failing at " << at;
        EXPECT_EQ(frame.Pixels(), nullptr);
    }
    Stream failing{&bytes, 0, 0};
    EXPECT_EQ(wic::ProbeFrame(failing.Source(), nullptr), stgReadFault);

    // A stream that says it gave more than it was asked for.
    Stream liar{&bytes, 0, UINT64_MAX, false, true};
    wic::DecodedFrame lied;
    EXPECT_EQ(lied.Read(liar.Source(), nullptr), wic::kStreamRead);

    // A stream that never ends is read until the rows are final: zeros
    // after a whole picture change nothing, and a bare header gives zeros.
    Stream endless{&bytes, 0, UINT64_MAX, true};
    wic::DecodedFrame frame;
    ASSERT_EQ(frame.Read(endless.Source(), nullptr), wic::kOk);
    ExpectSameAsDecode(frame, bytes);
    EXPECT_LT(endless.position, bytes.size() + (std::uint64_t{1} << 20));
    const Bytes tiny = Header(1, 3, 2, 0x24);
    Stream zeros{&tiny, 0, UINT64_MAX, true};
    wic::DecodedFrame small;
    ASSERT_EQ(small.Read(zeros.Source(), nullptr), wic::kOk);
    ASSERT_EQ(small.Width() * small.Height(), 6u);
    EXPECT_TRUE(std::all_of(small.Pixels(), small.Pixels() + 6, [](std::uint8_t b) { return b == 0; }));
}

// The largest header the format allows: a colour table of 65535 x 255
// entries (33 MB), here all zeros from a stream that never ends, read in
// small pieces. Its first 256 entries are the palette.
TEST(WicFrame, TheLargestColourTable)
{
    Bytes bytes = Header(1, 5, 3, 0x24);
    bytes[0x11] = 1;
    bytes[0x20] = 0xFF;
    bytes[0x21] = 0xFF;
    bytes[0x22] = 0xFF;
    bytes.insert(bytes.end(), {0x00, 0x7C, 0xE0, 0x03}); // two colours, then zeros
    Stream stream{&bytes, 4093, UINT64_MAX, true};
    wic::DecodedFrame frame;
    ASSERT_EQ(frame.Read(stream.Source(), nullptr), wic::kOk);
    ASSERT_NE(frame.Palette(), nullptr);
    EXPECT_NE(frame.Palette()[0], 0xFF000000u);
    EXPECT_NE(frame.Palette()[1], 0xFF000000u);
    EXPECT_NE(frame.Palette()[0], frame.Palette()[1]);
    EXPECT_TRUE(
        std::all_of(frame.Palette() + 2, frame.Palette() + 256, [](std::uint32_t c) { return c == 0xFF000000u; }));
    EXPECT_GE(stream.position, 0x24u + 65535u * 255u * 2u);
    Bytes whole = bytes;
    whole.resize(static_cast<std::size_t>(stream.position), 0);
    ExpectSameAsDecode(frame, whole);
}

TEST(WicFrame, CopyRectangle)
{
    const Bytes bytes = ReadBytes(kValid / "c15-w17-gradient.yrv");
    ASSERT_FALSE(bytes.empty());
    Stream stream{&bytes};
    wic::DecodedFrame frame;
    ASSERT_EQ(frame.Read(stream.Source(), nullptr), wic::kOk);
    const auto width = static_cast<std::int32_t>(frame.Width());
    const auto height = static_cast<std::int32_t>(frame.Height());
    ASSERT_GT(width, 2);
    ASSERT_GT(height, 2);
    const struct {
        wic::Rectangle rectangle;
        std::uint32_t padding; // stride past the row's bytes
        wic::Result wanted;
    } cases[] = {
        {{0, 0, width, height}, 0, wic::kOk},
        {{1, 2, width - 2, height - 2}, 5, wic::kOk},
        {{width - 1, height - 1, 1, 1}, 0, wic::kOk},
        {{width, height, 0, 0}, 0, wic::kOk}, // empty: nothing to write
        {{-1, 0, 1, 1}, 0, wic::kInvalidArgument},
        {{0, -1, 1, 1}, 0, wic::kInvalidArgument},
        {{1, 0, width, 1}, 0, wic::kInvalidArgument},
        {{0, 1, 1, height}, 0, wic::kInvalidArgument},
        {{0, 0, -1, 1}, 0, wic::kInvalidArgument},
        {{width + 1, 0, 0, 0}, 0, wic::kInvalidArgument},
    };
    for (const auto& c : cases) {
        const wic::Rectangle& r = c.rectangle;
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                     std::to_string(r.height));
        const std::uint32_t rowBytes = static_cast<std::uint32_t>(std::max(r.width, 0)) * 3;
        const std::uint32_t stride = rowBytes + c.padding;
        const std::uint32_t size = r.height > 0 ? stride * static_cast<std::uint32_t>(r.height - 1) + rowBytes : 0;
        Bytes buffer(size + 8, 0xA5);
        EXPECT_EQ(frame.CopyRectangle(&r, stride, size, buffer.data()), c.wanted);
        for (std::int32_t y = 0; y < r.height && c.wanted == wic::kOk; ++y) {
            const std::uint8_t* row = buffer.data() + std::size_t{stride} * y;
            EXPECT_EQ(std::memcmp(row, frame.Pixels() + (r.y + y) * frame.Stride() + r.x * 3, rowBytes), 0);
            if (y + 1 < r.height) {
                EXPECT_TRUE(std::all_of(row + rowBytes, row + stride, [](std::uint8_t b) { return b == 0xA5; }));
            }
        }
        const auto untouched = [](std::uint8_t b) { return b == 0xA5; };
        if (c.wanted != wic::kOk || r.width == 0) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), untouched));
        } else {
            EXPECT_TRUE(std::all_of(buffer.end() - 8, buffer.end(), untouched));
        }
    }
    Bytes buffer(std::size_t(width) * 3 * height);
    const auto whole = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(frame.CopyRectangle(nullptr, width * 3, whole, buffer.data()), wic::kOk);
    EXPECT_EQ(std::memcmp(buffer.data(), frame.Pixels(), buffer.size()), 0);
    EXPECT_EQ(frame.CopyRectangle(nullptr, width * 3, whole - 1, buffer.data()), wic::kInsufficientBuffer);
    EXPECT_EQ(frame.CopyRectangle(nullptr, width * 3 - 1, whole, buffer.data()), wic::kInvalidArgument);
    EXPECT_EQ(frame.CopyRectangle(nullptr, width * 3, whole, nullptr), wic::kInvalidArgument);
}

TEST(WicFrame, EveryStatusHasItsCode)
{
    const struct {
        yrv_status status;
        wic::Result wanted;
    } cases[] = {
        {YRV_STATUS_OK, wic::kOk},
        {YRV_STATUS_TRUNCATED_HEADER, wic::kBadHeader},
        {YRV_STATUS_BAD_SIGNATURE, wic::kUnknownImageFormat},
        {YRV_STATUS_ZERO_WIDTH, wic::kBadHeader},
        {YRV_STATUS_ZERO_HEIGHT, wic::kBadHeader},
        {YRV_STATUS_BAD_PIXEL_FORMAT, wic::kBadHeader},
        {YRV_STATUS_TOO_LARGE, wic::kImageSizeOutOfRange},
        {YRV_STATUS_NO_MEMORY, wic::kOutOfMemory},
        {YRV_STATUS_LIMIT_EXCEEDED, wic::kImageSizeOutOfRange},
        {YRV_STATUS_INTERNAL, wic::kInternalError},
        {YRV_STATUS_INVALID_ARGUMENT, wic::kInternalError},
        {YRV_STATUS_BUFFER_TOO_SMALL, wic::kInternalError},
        {YRV_STATUS_PALETTE_TOO_LONG, wic::kInternalError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wic::ResultOf(c.status), c.wanted) << yrv_status_name(c.status);
}

} // namespace
