// SPDX-License-Identifier: MIT
// The encoder against the decoder: every picture it writes must decode, by
// the plug-in's own stream decoder, to exactly the pixels it was given.
// Synthetic pictures aim at the devices and at the window rules on narrow
// pictures, random ones at whatever the synthetic ones miss, and real ones
// (ImageMagick's built-in pictures) at what pictures are actually like.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/encoder.h"
#include "format/header.h"
#include "format/stream_decoder.h"

namespace {

// std::mt19937 with 32-bit results, so that arithmetic on them stays 32-bit.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

constexpr ParseStrategy kStrategies[] = {ParseStrategy::Greedy, ParseStrategy::Lazy, ParseStrategy::Optimal};

const char* NameOf(ParseStrategy strategy)
{
    switch (strategy) {
    case ParseStrategy::Greedy: return "greedy";
    case ParseStrategy::Lazy: return "lazy";
    case ParseStrategy::Optimal: return "optimal";
    }
    return "?";
}

// A picture in the encoder's terms: pixels in the decoder's layout.
struct TestPicture {
    std::uint8_t pixelFormat = 1;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint16_t> palette;
};

// Pixel values 0..n become palette indices, or colour words from a table of
// distinct 15-bit colours, so that one generator serves both depths.
TestPicture FromValues(std::uint8_t pixelFormat, std::uint16_t width, std::uint16_t height,
                       const std::vector<std::uint32_t>& values, Rng& rng)
{
    TestPicture picture{pixelFormat, width, height, {}, {}};
    std::uint32_t top = 0;
    for (std::uint32_t v : values)
        top = std::max(top, v);
    std::vector<std::uint16_t> colours(top + 1);
    std::set<std::uint16_t> used;
    for (auto& colour : colours) {
        do {
            colour = static_cast<std::uint16_t>(rng() & 0x7FFF);
        } while (!used.insert(colour).second);
    }
    if (pixelFormat == 1) {
        for (std::uint32_t v : values)
            picture.pixels.push_back(static_cast<std::uint8_t>(v));
        picture.palette.assign(colours.begin(), colours.begin() + std::min<std::size_t>(colours.size(), 256));
    } else {
        for (std::uint32_t v : values) {
            picture.pixels.push_back(static_cast<std::uint8_t>(colours[v] >> 8));
            picture.pixels.push_back(static_cast<std::uint8_t>(colours[v]));
        }
    }
    return picture;
}

std::vector<std::uint8_t> Encode(const TestPicture& picture, ParseStrategy strategy, EncodeStats* stats = nullptr)
{
    EncodeRequest request;
    request.pixelFormat = picture.pixelFormat;
    request.width = picture.width;
    request.height = picture.height;
    request.pixels = picture.pixels;
    request.palette = picture.palette;
    request.strategy = strategy;
    std::vector<std::uint8_t> file;
    const EncodeCheck check = EncodeImage(request, file, stats);
    EXPECT_EQ(check.fault, EncodeFault::None) << DescribeEncodeFault(check.fault);
    return file;
}

// Decodes with the plug-in's decoder into an area with room to spare, so
// that a stream which runs past the picture would show.
std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& file)
{
    ImageDescriptor descriptor{};
    if (ParseImageHeader(file, descriptor) != ResultSuccess) {
        ADD_FAILURE() << "the encoder wrote a header the parser refuses";
        return {};
    }
    std::vector<std::uint8_t> area(static_cast<std::size_t>(descriptor.decodedSize) + 64, 0xEE);
    DecodeImageStream(area, file, descriptor);
    EXPECT_TRUE(std::all_of(area.end() - 64, area.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "the decoder wrote past the picture";
    area.resize(static_cast<std::size_t>(descriptor.decodedSize));
    return area;
}

// Index of the first differing pixel, or -1.
long FirstDifference(const TestPicture& picture, const std::vector<std::uint8_t>& decoded)
{
    if (decoded.size() != picture.pixels.size())
        return 0;
    const std::size_t unit = picture.pixelFormat;
    for (std::size_t k = 0; k < decoded.size(); ++k) {
        if (decoded[k] != picture.pixels[k])
            return static_cast<long>(k / unit);
    }
    return -1;
}

// Each parse's file must decode to the picture. On 8-bit pictures the
// optimal parse, which prices paths by their exact bits, must also be no
// larger than either of the others. On 15-bit pictures a lone pixel's cost
// depends on the colour ring the path leaves, which that parse estimates, so
// there it can lose a little: 10 bytes of 4104 on one of the random pictures
// below, and more often on pictures of more than 256 colours.
void ExpectRoundTrip(const TestPicture& picture, const std::string& what)
{
    std::map<ParseStrategy, std::size_t> sizes;
    for (ParseStrategy strategy : kStrategies) {
        const std::vector<std::uint8_t> file = Encode(picture, strategy);
        const long at = FirstDifference(picture, Decode(file));
        EXPECT_EQ(at, -1) << what << ", " << NameOf(strategy) << ": " << picture.width << "x" << picture.height
                          << " " << (picture.pixelFormat == 1 ? "8-bit" : "15-bit") << ", first wrong pixel " << at;
        sizes[strategy] = file.size();
    }
    if (picture.pixelFormat == 1) {
        EXPECT_LE(sizes[ParseStrategy::Optimal], sizes[ParseStrategy::Lazy]) << what;
        EXPECT_LE(sizes[ParseStrategy::Optimal], sizes[ParseStrategy::Greedy]) << what;
    }
}

// --- synthetic pictures ---

std::vector<std::uint32_t> Flat(int w, int h, std::uint32_t v) { return std::vector<std::uint32_t>(w * h, v); }

std::vector<std::uint32_t> Gradient(int w, int h)
{
    std::vector<std::uint32_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(static_cast<std::uint32_t>((x + y) % 200));
    return v;
}

// Rows repeat with the given period, so the only long copies come from
// `period` rows up (up to 17) or, past that, from nowhere.
std::vector<std::uint32_t> PeriodicRows(int w, int h, int period, Rng& rng)
{
    std::vector<std::uint32_t> v(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[y * w + x] = y < period ? rng() % 250 : v[(y - period) * w + x];
    return v;
}

// Short runs and repeats of the last few pixels: near copies.
std::vector<std::uint32_t> ShortRepeats(int w, int h, Rng& rng)
{
    std::vector<std::uint32_t> v;
    while (v.size() < static_cast<std::size_t>(w * h)) {
        if (v.size() > 16 && rng() % 2 == 0) {
            const std::size_t back = 1 + rng() % 16;
            for (unsigned n = 1 + rng() % 8; n > 0; --n)
                v.push_back(v[v.size() - back]);
        } else {
            v.push_back(rng() % 40);
        }
    }
    v.resize(w * h);
    return v;
}

// The row above shifted by a few pixels, with sparse changes: window copies
// at every window position.
std::vector<std::uint32_t> ShiftedRows(int w, int h, Rng& rng)
{
    std::vector<std::uint32_t> v(w * h);
    for (int x = 0; x < w; ++x)
        v[x] = rng() % 100;
    for (int y = 1; y < h; ++y) {
        const int shift = static_cast<int>(rng() % 33) - 16;
        const int from = std::min<int>(y, 1 + static_cast<int>(rng() % 17));
        for (int x = 0; x < w; ++x) {
            const int sx = std::clamp(x + shift, 0, w - 1);
            v[y * w + x] = rng() % 23 == 0 ? rng() % 100 : v[(y - from) * w + sx];
        }
    }
    return v;
}

std::vector<std::uint32_t> Noise(int w, int h, std::uint32_t colours, Rng& rng)
{
    std::vector<std::uint32_t> v(w * h);
    for (auto& x : v)
        x = rng() % colours;
    return v;
}

TEST(EncoderRoundTrip, SyntheticPicturesAtEveryWidthThatMattersToTheWindows)
{
    // Widths below 16 (one window case), below 32 (the windows reach into
    // the row before and ahead of the pixel), around 32 and 48 (where the
    // three cases meet), and wide.
    const int widths[] = {1, 2, 3, 5, 7, 15, 16, 17, 31, 32, 33, 40, 47, 48, 49, 64, 100};
    Rng rng(1);
    for (std::uint8_t format : {std::uint8_t{1}, std::uint8_t{2}}) {
        for (int w : widths) {
            const int h = std::max(3, 900 / w);
            const auto W = static_cast<std::uint16_t>(w);
            const auto H = static_cast<std::uint16_t>(h);
            const std::string at = "width " + std::to_string(w);
            ExpectRoundTrip(FromValues(format, W, H, Flat(w, h, 3), rng), "flat, " + at);
            ExpectRoundTrip(FromValues(format, W, H, Gradient(w, h), rng), "gradient, " + at);
            ExpectRoundTrip(FromValues(format, W, H, PeriodicRows(w, h, 1 + w % 19, rng), rng), "periodic, " + at);
            ExpectRoundTrip(FromValues(format, W, H, ShortRepeats(w, h, rng), rng), "repeats, " + at);
            ExpectRoundTrip(FromValues(format, W, H, ShiftedRows(w, h, rng), rng), "shifted rows, " + at);
            ExpectRoundTrip(FromValues(format, W, H, Noise(w, h, 7, rng), rng), "noise, " + at);
        }
    }
}

TEST(EncoderRoundTrip, ColourDictionaryThroughEvictions)
{
    // 600 colours recurring at random: the ring of 256 fills, evicts, and
    // must name the right entry after every eviction. Colours 0 to 255 are
    // in the ring before any literal, so they also test the initial entries.
    Rng rng(2);
    std::vector<std::uint32_t> values(120 * 90);
    for (auto& v : values)
        v = rng() % 4 == 0 ? rng() % 600 : rng() % 40;
    TestPicture picture{2, 120, 90, {}, {}};
    for (std::uint32_t v : values) {
        const auto colour = static_cast<std::uint16_t>(v < 300 ? v : 0x4000 + v * 7);
        picture.pixels.push_back(static_cast<std::uint8_t>(colour >> 8));
        picture.pixels.push_back(static_cast<std::uint8_t>(colour));
    }
    ExpectRoundTrip(picture, "600 recurring colours");
}

TEST(EncoderRoundTrip, RandomPicturesOfRandomSizes)
{
    Rng rng(20240601);
    for (int n = 0; n < 300; ++n) {
        const int w = 1 + static_cast<int>(rng() % (n % 3 == 0 ? 8 : 90));
        const int h = 1 + static_cast<int>(rng() % 40);
        const auto format = static_cast<std::uint8_t>(1 + rng() % 2);
        std::vector<std::uint32_t> values;
        switch (rng() % 4) {
        case 0: values = Noise(w, h, 1 + rng() % 300, rng); break;
        case 1: values = ShortRepeats(w, h, rng); break;
        case 2: values = ShiftedRows(w, h, rng); break;
        default: values = PeriodicRows(w, h, 1 + static_cast<int>(rng() % 20), rng); break;
        }
        ExpectRoundTrip(FromValues(format, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), values, rng),
                        "random picture " + std::to_string(n));
    }
}

TEST(EncoderStream, UsesEveryDevice)
{
    // A picture with all the structure the devices serve: repeats within a
    // row, rows like the one above, rows like one further up, and 15-bit
    // colours that recur after other colours came between.
    Rng rng(3);
    std::vector<std::uint32_t> values = ShiftedRows(96, 64, rng);
    for (std::size_t k = 0; k < values.size(); k += 97)
        values[k] = 100 + rng() % 50;
    for (std::uint8_t format : {std::uint8_t{1}, std::uint8_t{2}}) {
        const TestPicture picture = FromValues(format, 96, 64, values, rng);
        for (ParseStrategy strategy : kStrategies) {
            EncodeStats stats;
            Encode(picture, strategy, &stats);
            for (int kind = 0; kind < TokenKinds; ++kind) {
                if (kind == TokenReference && format == 1)
                    continue;
                EXPECT_GT(stats.tokens[kind], 0u) << "token kind " << kind << ", format " << int{format} << ", "
                                                  << NameOf(strategy);
            }
        }
    }
}

// An 8-bit picture on which the three parses come out strictly in order, by
// construction. Below column 16 every window is the first 32 columns of its
// row, so a copy that starts at column 2 from window position 31 (60 pixels
// from column 31 of the row above) can start nowhere else: at column 3 it
// would need position 32, and no later window reaches 29 columns ahead. A
// parse that covers column 2 with a shorter copy loses it and writes some 59
// literals instead, about 60 bytes. Rows 0 and 2 are shuffles of 0 to 127;
// the rest is noise of 128 to 255, which they never match.
// - Row 1: columns 1 and 2 are also a copy of 2 from column 5 above. Greedy
//   takes it (5.5 bits a pixel against a literal's 9) and loses the long
//   copy; lazy sees the long copy one pixel on, and writes column 1 alone.
// - Row 3: columns 0 to 2 are a copy of 3 from column 5 above. Greedy and
//   lazy take it whole (one pixel on, the long copy has not started yet);
//   the optimal parse takes 2 of it, then the long copy.
TestPicture ParsesApartPicture()
{
    constexpr int kWidth = 128;
    Rng rng(5);
    std::vector<std::uint32_t> values;
    for (const int shortStart : {1, 0}) {
        std::vector<std::uint32_t> above(kWidth);
        std::vector<std::uint32_t> row(kWidth);
        for (int x = 0; x < kWidth; ++x)
            above[x] = static_cast<std::uint32_t>(x);
        for (int x = kWidth - 1; x > 0; --x)
            std::swap(above[x], above[rng() % static_cast<std::uint32_t>(x + 1)]);
        for (std::uint32_t& v : row)
            v = 128 + rng() % 128;
        for (int x = shortStart; x <= 2; ++x)
            row[x] = above[5 + x - shortStart];
        above[31] = row[2];
        for (int j = 0; j < 60; ++j)
            row[2 + j] = above[31 + j];
        values.insert(values.end(), above.begin(), above.end());
        values.insert(values.end(), row.begin(), row.end());
    }
    return FromValues(1, kWidth, 4, values, rng);
}

TEST(EncoderStream, EachParseBeatsTheOneThatLooksLessFarAhead)
{
    const TestPicture picture = ParsesApartPicture();
    ExpectRoundTrip(picture, "parses apart");
    const std::size_t greedy = Encode(picture, ParseStrategy::Greedy).size();
    const std::size_t lazy = Encode(picture, ParseStrategy::Lazy).size();
    const std::size_t optimal = Encode(picture, ParseStrategy::Optimal).size();
    const std::string sizes = "greedy " + std::to_string(greedy) + ", lazy " + std::to_string(lazy) + ", optimal " +
                              std::to_string(optimal) + " bytes";
    EXPECT_LT(lazy, greedy) << sizes;
    EXPECT_LT(optimal, lazy) << sizes;
}

TEST(EncoderStream, FlatPictureIsALiteralAndOneCopy)
{
    // 640 x 480 of one index: a literal, then one near copy of 307,199
    // (gamma: 18 ones, a zero, 18 bits), 9 + 7 + 37 bits in 7 bytes.
    TestPicture picture{1, 640, 480, std::vector<std::uint8_t>(640 * 480, 9), {0x1234}};
    for (ParseStrategy strategy : kStrategies) {
        EncodeStats stats;
        const std::vector<std::uint8_t> file = Encode(picture, strategy, &stats);
        EXPECT_EQ(stats.streamBytes, 7u) << NameOf(strategy);
        EXPECT_EQ(FirstDifference(picture, Decode(file)), -1);
    }
}

// --- the header ---

TEST(EncoderHeader, WritesOnlyWhatTheDecoderReads)
{
    struct Case {
        std::uint8_t format;
        std::size_t paletteEntries;
        std::size_t dataOffset;
    };
    const Case cases[] = {
        {1, 0, 0x20},   // no table: the stream starts where the table fields would be
        {1, 1, 0x28},   // 0x24 + 2, rounded up
        {1, 3, 0x2C},   // 0x24 + 6, rounded up
        {1, 256, 0x224},
        {2, 0, 0x20},
    };
    for (const Case& c : cases) {
        TestPicture picture{c.format, 300, 2, std::vector<std::uint8_t>(600 * c.format, 0), {}};
        for (std::size_t k = 0; k < c.paletteEntries; ++k)
            picture.palette.push_back(static_cast<std::uint16_t>(0x8000 | k * 97)); // bit 15 is kept as given
        const std::vector<std::uint8_t> file = Encode(picture, ParseStrategy::Optimal);
        ImageDescriptor d{};
        ASSERT_EQ(CheckImageHeader(file, d).fault, HeaderFault::None);
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.bitDepth, c.format == 1 ? 8 : 24);
        EXPECT_EQ(static_cast<std::size_t>(d.dataOffset), c.dataOffset) << c.paletteEntries << " entries";
        for (std::size_t k = 0; k < c.paletteEntries; ++k)
            EXPECT_EQ(static_cast<std::size_t>(d.palette[2 * k] | d.palette[2 * k + 1] << 8), 0x8000 | k * 97);
        // Every byte that no reader looks at is zero.
        std::vector<std::size_t> unread;
        for (std::size_t at = 2; at < 0x10; ++at)
            unread.push_back(at);
        for (std::size_t at = 0x12; at < 0x1C; ++at)
            unread.push_back(at);
        if (c.paletteEntries > 0) {
            unread.push_back(0x23);
            for (std::size_t at = 0x24 + 2 * c.paletteEntries; at < c.dataOffset; ++at)
                unread.push_back(at);
            EXPECT_EQ(file[0x22], 1); // the multiplier
        } else {
            EXPECT_EQ(file[0x11], 0); // no table flag
        }
        for (std::size_t at : unread)
            EXPECT_EQ(file[at], 0) << "byte " << at << " with " << c.paletteEntries << " entries";
    }
}

TEST(EncoderHeader, RefusesWhatItCannotWrite)
{
    struct Case {
        const char* name;
        EncodeRequest request;
        EncodeFault fault;
        std::uint64_t offset;
    };
    static const std::vector<std::uint8_t> nine(9, 0);
    static const std::vector<std::uint8_t> colours = {0x12, 0x34, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01};
    static const std::vector<std::uint16_t> bigPalette(257, 0);
    static const std::vector<std::uint16_t> onePalette(1, 0);
    const auto request = [](std::uint8_t format, std::uint16_t w, std::uint16_t h, std::span<const std::uint8_t> px,
                            std::span<const std::uint16_t> palette = {}) {
        EncodeRequest r;
        r.pixelFormat = format;
        r.width = w;
        r.height = h;
        r.pixels = px;
        r.palette = palette;
        return r;
    };
    const Case cases[] = {
        {"format 0", request(0, 3, 3, nine), EncodeFault::BadPixelFormat, 0},
        {"format 3", request(3, 3, 3, nine), EncodeFault::BadPixelFormat, 0},
        {"zero width", request(1, 0, 3, {}), EncodeFault::ZeroSize, 0},
        {"zero height", request(1, 3, 0, {}), EncodeFault::ZeroSize, 0},
        {"too few pixels", request(1, 4, 3, nine), EncodeFault::PixelCountMismatch, 9},
        {"odd bytes for 15-bit", request(2, 3, 3, nine), EncodeFault::PixelCountMismatch, 9},
        {"257 entries", request(1, 3, 3, nine, bigPalette), EncodeFault::PaletteTooLong, 257},
        {"table on 15-bit", request(2, 2, 2, colours, onePalette), EncodeFault::PaletteOnColourPicture, 0},
        {"bit 15 set", request(2, 2, 2, colours), EncodeFault::ColourOutOfRange, 2},
        // The plug-in decodes into one buffer of the decoded units, below
        // 2^31 bytes: 65535 x 32769 bytes, or 65535 x 16385 x 2, go past it;
        // one row fewer stays inside. The size is refused before the pixels
        // are looked at.
        {"8-bit beyond the decode buffer", request(1, 65535, 32769, {}), EncodeFault::TooLarge, 0},
        {"8-bit just inside it", request(1, 65535, 32768, {}), EncodeFault::PixelCountMismatch, 0},
        {"15-bit beyond the decode buffer", request(2, 65535, 16385, {}), EncodeFault::TooLarge, 0},
        {"15-bit just inside it", request(2, 65535, 16384, {}), EncodeFault::PixelCountMismatch, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file = {1, 2, 3};
        const EncodeCheck check = EncodeImage(c.request, file);
        EXPECT_EQ(check.fault, c.fault) << c.name;
        EXPECT_EQ(check.offset, c.offset) << c.name;
        EXPECT_TRUE(file.empty()) << c.name;
    }
}

// --- real pictures ---

// Runs `convert` and returns its standard output: raw 8-bit RGB.
std::vector<std::uint8_t> RunConvert(const std::string& arguments)
{
    const std::string command = "convert " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return pclose(pipe) == 0 ? bytes : std::vector<std::uint8_t>{};
}

struct RealPicture {
    const char* name;
    std::uint16_t width;
    std::uint16_t height;
};

TEST(EncoderRoundTrip, ImageMagickBuiltInPictures)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0)
        << "ImageMagick's convert is needed for the real-picture tests (Debian package imagemagick)";
    const RealPicture pictures[] = {
        {"logo:", 640, 480}, {"rose:", 70, 46}, {"wizard:", 480, 640}, {"granite:", 128, 128}, {"netscape:", 216, 144},
    };
    for (const RealPicture& real : pictures) {
        const std::size_t count = std::size_t{real.width} * real.height;
        // 15-bit: the top five bits of each channel.
        const std::vector<std::uint8_t> rgb = RunConvert(std::string(real.name) + " -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), count * 3) << real.name;
        TestPicture colour{2, real.width, real.height, {}, {}};
        for (std::size_t k = 0; k < count; ++k) {
            const auto word = static_cast<std::uint16_t>((rgb[3 * k + 2] >> 3) << 10 | (rgb[3 * k + 1] >> 3) << 5 |
                                                         rgb[3 * k] >> 3);
            colour.pixels.push_back(static_cast<std::uint8_t>(word >> 8));
            colour.pixels.push_back(static_cast<std::uint8_t>(word));
        }
        ExpectRoundTrip(colour, real.name);

        // 8-bit: ImageMagick's own reduction to at most 256 colours, with
        // the palette in order of first appearance.
        const std::vector<std::uint8_t> reduced = RunConvert(std::string(real.name) + " +dither -colors 256 -depth 8 rgb:-");
        ASSERT_EQ(reduced.size(), count * 3) << real.name;
        TestPicture indexed{1, real.width, real.height, {}, {}};
        std::map<std::uint16_t, std::uint8_t> indexOf;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t* c = &reduced[3 * k];
            const auto word = static_cast<std::uint16_t>((c[2] >> 3) << 10 | (c[1] >> 3) << 5 | c[0] >> 3);
            if (indexOf.find(word) == indexOf.end()) {
                ASSERT_LT(indexed.palette.size(), 256u) << real.name;
                indexOf[word] = static_cast<std::uint8_t>(indexed.palette.size());
                indexed.palette.push_back(word);
            }
            indexed.pixels.push_back(indexOf[word]);
        }
        ExpectRoundTrip(indexed, std::string(real.name) + " in 256 colours");
    }
}

} // namespace
