// SPDX-License-Identifier: MIT
// DecodeImageStream: hand-decoded streams for every token kind and window
// case, then malformed input (truncation, sources before the first pixel,
// saturated lengths, short output areas, random bytes), where the checks
// are the decoder's promises: missing input is zero bytes, nothing outside
// the limit is read or written, and the result does not depend on what the
// output area held before.
#include "format/stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "format/header.h"
#include "support/sample_pictures.h"
#include "support/stream_builder.h"
#include "support/yrv_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xEE; // what the output area holds beyond the limit
constexpr std::size_t kMargin = 96;       // past the decoded size; more than 30 two-byte units

Bytes Hex(std::string_view text)
{
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char ch : text) {
        if (ch == ' ') {
            continue;
        }
        value = value * 16 + static_cast<unsigned>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", b);
        text += digits;
    }
    return text;
}

// "" when equal, else where they first differ: readable for large pictures.
std::string FirstDifference(const Bytes& actual, const Bytes& expected)
{
    for (std::size_t k = 0; k < actual.size() && k < expected.size(); ++k) {
        if (actual[k] != expected[k]) {
            return "byte " + std::to_string(k) + ": " + ToHex({actual[k]}) + ", expected " + ToHex({expected[k]});
        }
    }
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    }
    return "";
}

// The descriptor the header parser gives for a picture without a colour
// table (format 1: 8-bit indexed, format 2: 15-bit colour).
ImageDescriptor Describe(int width, int height, int format)
{
    ImageDescriptor descriptor{};
    descriptor.width = width;
    descriptor.height = height;
    descriptor.decodedSize = width * height * format;
    descriptor.dataOffset = 0x20;
    descriptor.horizontalDensity = 1;
    descriptor.verticalDensity = format;
    descriptor.colourCount = format == 1 ? 256 : 1 << 24;
    descriptor.bitDepth = format == 1 ? 8 : 24;
    return descriptor;
}

Bytes FileWith(const Bytes& stream, int width, int height, int format)
{
    YrvFileLayout file;
    file.pixelFormat = static_cast<std::uint8_t>(format);
    file.width = static_cast<std::uint16_t>(width);
    file.height = static_cast<std::uint16_t>(height);
    file.stream = stream;
    return MakeYrvFile(file);
}

// Decodes into an area kMargin bytes longer than the decoded size, filled
// with fill first; checks the margin is untouched and returns the pixels.
Bytes DecodeInto(const Bytes& fileData, const ImageDescriptor& descriptor, std::uint8_t fill = kUntouched)
{
    const auto size = static_cast<std::size_t>(descriptor.decodedSize);
    Bytes area(size + kMargin, fill);
    DecodeImageStream(area, fileData, descriptor);
    EXPECT_EQ(FirstDifference(Bytes(area.begin() + size, area.end()), Bytes(kMargin, fill)), "")
        << "written past the decoded size";
    area.resize(size);
    return area;
}

Bytes Decode(const Bytes& stream, int width, int height, int format)
{
    return DecodeInto(FileWith(stream, width, height, format), Describe(width, height, format));
}

struct HandCase {
    const char* what;
    int width, height, format;
    Bytes stream;
    const char* pixels; // decoded by hand
};

TEST(StreamDecoder, DecodesHandWrittenStreams)
{
    using S = StreamBuilder;
    const HandCase cases[] = {
        // Streams written out bit by bit.
        {"four literals", 4, 1, 1, Hex("00 0A 14 1E 28"), "0A 14 1E 28"},
        {"literal then a near fill", 8, 1, 1, Hex("70 05 D8"), "05 05 05 05 05 05 05 05"},
        {"near copy of distance 2", 4, 1, 1, Hex("38 AA BB C0"), "AA BB AA BB"},
        {"copy from the row above", 4, 2, 1, Hex("0C 01 02 03 04 0C 00"), "01 02 03 04 01 02 03 04"},
        {"copy from two rows up, not one", 2, 3, 1, Hex("08 01 02 03 04 01 00"), "01 02 03 04 01 02"},
        {"reference to the newest colour", 2, 1, 2, Hex("00 12 34 80"), "12 34 12 34"},
        {"references by age, then initial entries", 6, 1, 2, Hex("04 11 11 22 22 80 80 81 40 81"),
         "11 11 22 22 22 22 11 11 00 00 00 01"},
        {"reference to an initial entry", 1, 1, 2, Hex("40 85"), "00 0B"},

        // Near copies: fill, overlap repeating the last units, both units.
        {"near copy, distance 1", 6, 1, 1, S().PutLiteral(7).PutNearCopy(1, 5).Build(), "07 07 07 07 07 07"},
        {"near copy repeats the last 2", 8, 1, 1,
         S().PutLiteral(1).PutLiteral(2).PutLiteral(3).PutNearCopy(2, 5).Build(), "01 02 03 02 03 02 03 02"},
        {"near copy, distance 16, overlapping", 36, 1, 1,
         [] {
             S s;
             for (int k = 1; k <= 16; ++k) {
                 s.PutLiteral(static_cast<std::uint8_t>(k));
             }
             return s.PutNearCopy(16, 20).Build();
         }(),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"
         " 01 02 03 04"},
        {"near copy of colours", 5, 1, 2, S().PutColour(0x0102).PutColour(0x0304).PutNearCopy(2, 3).Build(),
         "01 02 03 04 01 02 03 04 01 02"},

        // Copies run on across row ends.
        {"near copy crosses a row end", 3, 2, 1, S().PutLiteral(1).PutLiteral(2).PutNearCopy(2, 4).Build(),
         "01 02 01 02 01 02"},
        {"copy from above crosses a row end", 4, 3, 1,
         S().PutLiteral(0x10).PutLiteral(0x11).PutLiteral(0x12).PutLiteral(0x13).PutLiteral(0x14).PutLiteral(0x15)
             .PutCopyAbove(2, 4) // from pixel 2: 12 13, then 14 15 just written
             .PutLiteral(0x20).PutLiteral(0x21).Build(),
         "10 11 12 13 14 15 12 13 14 15 20 21"},

        // A final copy runs past the decoded size: cut there, the loop ends.
        {"near copy past the end", 4, 1, 1, S().PutLiteral(1).PutNearCopy(1, 10).Build(), "01 01 01 01"},
        {"copy from above past the end", 4, 2, 1,
         S().PutLiteral(1).PutLiteral(2).PutLiteral(3).PutLiteral(4).PutCopyAbove(0, 100).Build(),
         "01 02 03 04 01 02 03 04"},
        {"bytes after the last token are ignored", 2, 1, 1,
         S().PutLiteral(1).PutLiteral(2).PutLiteral(3).PutNearCopy(1, 4).Build(), "01 02"},

        // The dictionary: references neither insert nor move the position.
        {"references do not insert", 3, 1, 2, S().PutColour(0x1234).PutReference(0).PutReference(1).Build(),
         "12 34 12 34 00 00"},
        {"codes past the literals reach initial entries", 6, 1, 2,
         S().PutColour(0x1111).PutColour(0x2222).PutColour(0x3333) // position 253
             .PutReference(2).PutReference(3).PutReference(255).Build(), // entries 255, 0, 252
         "11 11 22 22 33 33 11 11 00 00 00 FC"},
        {"code 255 of a fresh dictionary", 1, 1, 2, S().PutReference(255).Build(), "00 FF"},
        {"0x7FFF is a literal colour", 2, 1, 2, S().PutColour(0x7FFF).PutReference(0).Build(), "7F FF 7F FF"},

        // Narrow pictures: window sources ahead of the position, or past
        // the decoded size where the area holds 0xEE, read as zero.
        {"source ahead, inside the picture", 8, 3, 1,
         [] {
             S s;
             for (int k = 1; k <= 11; ++k) {
                 s.PutLiteral(static_cast<std::uint8_t>(k));
             }
             return s.PutCopyAbove(20, 2).PutNearCopy(1, 11).Build(); // pixel 11 from pixel 20
         }(),
         "01 02 03 04 05 06 07 08 09 0A 0B 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"source ahead, past the decoded size", 8, 2, 1,
         [] {
             S s;
             for (int k = 1; k <= 11; ++k) {
                 s.PutLiteral(static_cast<std::uint8_t>(k));
             }
             return s.PutCopyAbove(20, 2).PutLiteral(0x0C).PutLiteral(0x0D).PutLiteral(0x0E).Build();
         }(),
         "01 02 03 04 05 06 07 08 09 0A 0B 00 00 0C 0D 0E"},
        {"width 1, source 30 units ahead", 1, 2, 2, S().PutColour(0x0102).PutCopyAbove(31, 1).Build(),
         "01 02 00 00"},
        {"last pixels from past the end", 4, 2, 1,
         S().PutLiteral(1).PutLiteral(2).PutLiteral(3).PutLiteral(4).PutLiteral(5).PutLiteral(6)
             .PutCopyAbove(31, 2).Build(), // pixel 6 from pixel 31
         "01 02 03 04 05 06 00 00"},

        // Sources before the first pixel read as zero.
        {"near copy at the very start", 3, 1, 1, S().PutNearCopy(1, 3).Build(), "00 00 00"},
        {"near copy partly before the start", 4, 1, 1, S().PutLiteral(7).PutNearCopy(3, 3).Build(),
         "07 00 00 07"},
        {"copy from above in the first row", 4, 1, 1, S().PutLiteral(9).PutCopyAbove(0, 3).Build(), "09 00 00 00"},
        {"copy from 17 rows up in the second row", 2, 2, 2,
         S().PutColour(0x0102).PutColour(0x0304).PutCopyFromRowsUp(17, 0, 2).Build(), "01 02 03 04 00 00 00 00"},
        {"colour near copy at the very start", 2, 1, 2, S().PutNearCopy(16, 2).Build(), "00 00 00 00"},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToHex(Decode(c.stream, c.width, c.height, c.format)), c.pixels);
    }
}

// Every pixel before the copy and after it is a literal of its own value;
// the copy's pixels must equal those from the hand-computed source on.
TEST(StreamDecoder, ChoosesTheWindowFromTheStartingColumn)
{
    struct WindowCase {
        int format, width, row, column, rowsUp, x;
        std::uint32_t length;
        std::int64_t source; // first source pixel, by hand
    };
    const WindowCase cases[] = {
        // Width below 32: the first test wins even when the second holds,
        // and the last-32 window starts in the row before.
        {1, 8, 1, 3, 1, 2, 3, 2},        // 8 - 8 + 2
        {1, 20, 2, 10, 1, 3, 3, 23},     // 40 - 20 + 3; column 10 > 20 - 16 as well
        {1, 20, 2, 17, 1, 5, 2, 13},     // 40 - 20 + (20 - 32) + 5: row 0, column 13
        {2, 20, 2, 19, 2, 31, 1, 19},    // 40 - 40 - 12 + 31
        {2, 31, 1, 30, 1, 31, 1, 30},    // 31 - 31 - 1 + 31: straight above
        // Widths 32 to 48, on both sides of each boundary.
        {2, 32, 1, 15, 1, 3, 2, 3},      // 32 - 32 + 3 (middle would give 2)
        {2, 32, 1, 16, 1, 16, 3, 16},    // 48 - 32 - 16 + 16: straight above
        {2, 32, 1, 17, 1, 0, 2, 0},      // 32 - 32 + 0 + 0 (middle would give 1)
        {1, 40, 1, 5, 1, 5, 3, 5},       // straight above
        {1, 40, 1, 15, 1, 3, 2, 3},      // 40 - 40 + 3 (middle would give 2)
        {1, 40, 1, 20, 1, 16, 3, 20},    // 60 - 40 - 16 + 16: straight above
        {1, 40, 1, 24, 1, 3, 2, 11},     // 64 - 40 - 16 + 3
        {1, 40, 1, 25, 1, 3, 2, 11},     // 40 - 40 + 8 + 3 (middle would give 12)
        {1, 40, 1, 30, 1, 22, 3, 30},    // 40 - 40 + 8 + 22: straight above
        {2, 48, 1, 32, 1, 0, 3, 16},     // 80 - 48 - 16 + 0
        {2, 48, 1, 33, 1, 31, 1, 47},    // 48 - 48 + 16 + 31 (middle would give 48)
        {2, 48, 3, 20, 3, 10, 4, 14},    // 164 - 144 - 16 + 10
        // Wide.
        {2, 100, 17, 0, 17, 0, 4, 0},    // 1700 - 1700 + 0
        {2, 100, 17, 50, 17, 16, 3, 50}, // 1750 - 1700 - 16 + 16
        {2, 100, 1, 84, 1, 0, 5, 68},    // 184 - 100 - 16
        {2, 100, 2, 85, 2, 31, 1, 99},   // 200 - 200 + 68 + 31 (middle would give 100)
        {2, 100, 3, 60, 2, 20, 4, 164},  // 360 - 200 - 16 + 20
        {2, 100, 2, 99, 1, 31, 1, 199},  // 200 - 100 + 68 + 31: straight above
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", width " + std::to_string(c.width) + ", column " +
                     std::to_string(c.column) + ", rows up " + std::to_string(c.rowsUp));
        const std::int64_t pixels = std::int64_t{c.row + 1} * c.width;
        const std::int64_t start = std::int64_t{c.row} * c.width + c.column;
        ASSERT_LE(c.source + c.length, start) << "fixture: the source must be decoded before the copy";
        ASSERT_TRUE(c.format == 2 || pixels < 256) << "fixture: 8-bit values must be distinct";

        // Pixel q holds the value q + 1, as one byte or as a colour word.
        StreamBuilder stream;
        Bytes expected;
        const auto putValue = [&](std::int64_t q, bool literal) {
            const auto value = static_cast<std::uint16_t>(q + 1);
            if (c.format == 1) {
                if (literal) stream.PutLiteral(static_cast<std::uint8_t>(value));
                expected.push_back(static_cast<std::uint8_t>(value));
            } else {
                if (literal) stream.PutColour(value);
                expected.push_back(static_cast<std::uint8_t>(value >> 8));
                expected.push_back(static_cast<std::uint8_t>(value));
            }
        };
        for (std::int64_t q = 0; q < start; ++q) {
            putValue(q, true);
        }
        if (c.rowsUp == 1) {
            stream.PutCopyAbove(c.x, c.length);
        } else {
            stream.PutCopyFromRowsUp(c.rowsUp, c.x, c.length);
        }
        for (std::uint32_t j = 0; j < c.length; ++j) {
            putValue(c.source + j, false);
        }
        for (std::int64_t q = start + c.length; q < pixels; ++q) {
            putValue(q, true);
        }
        EXPECT_EQ(FirstDifference(Decode(stream.Build(), c.width, c.row + 1, c.format), expected), "");
    }
}

TEST(StreamDecoder, CopiesFromEachRowDistance)
{
    // Width 4, rows 0 to 16 of literals 1 to 68; row 17 is a copy of row
    // 17 - K, which has the values 4 x (17 - K) + 1 to 4 x (17 - K) + 4.
    for (int rowsUp = 2; rowsUp <= 17; ++rowsUp) {
        SCOPED_TRACE("rows up " + std::to_string(rowsUp));
        StreamBuilder stream;
        for (int q = 0; q < 68; ++q) {
            stream.PutLiteral(static_cast<std::uint8_t>(q + 1));
        }
        stream.PutCopyFromRowsUp(rowsUp, 0, 4);
        const Bytes pixels = Decode(stream.Build(), 4, 18, 1);
        const int source = 4 * (17 - rowsUp);
        EXPECT_EQ(ToHex(Bytes(pixels.begin() + 68, pixels.end())),
                  ToHex(Bytes{static_cast<std::uint8_t>(source + 1), static_cast<std::uint8_t>(source + 2),
                              static_cast<std::uint8_t>(source + 3), static_cast<std::uint8_t>(source + 4)}));
    }
}

TEST(StreamDecoder, DecodesGammaLengthsExactly)
{
    // 5A, a fill of the given length, then C3 as the very last pixel: a
    // length off by one moves or loses the C3.
    struct LengthCase {
        std::uint32_t length;
        int width, height; // width x height = length + 2
    };
    const LengthCase cases[] = {
        {1, 3, 1},       {2, 4, 1},      {3, 5, 1},        {4, 6, 1},         {7, 9, 1},
        {8, 10, 1},      {15, 17, 1},    {16, 18, 1},      {255, 257, 1},     {256, 258, 1},
        {65534, 256, 256}, {65536, 32769, 2}, {131070, 512, 256}, {999998, 1000, 1000},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        const Bytes stream = StreamBuilder().PutLiteral(0x5A).PutNearCopy(1, c.length).PutLiteral(0xC3).Build();
        Bytes expected(c.length + 1, 0x5A);
        expected.push_back(0xC3);
        EXPECT_EQ(FirstDifference(Decode(stream, c.width, c.height, 1), expected), "");
    }
}

TEST(StreamDecoder, DecodesLongGammaLengthsInBothBuilds)
{
    // In a 64-bit build a gamma code of 23 ones or more (a length of 2^23 or
    // more) does not fit the word with its token, and the fast loop reads its
    // value bits after a refill of their own (a 32-bit build does so from 7
    // ones on, which the test above reaches). A literal, a near fill of the
    // length, then forty literals, which keep the fill far enough from the
    // end of input for the fast loop to take it; after them the stream has
    // ended, and the missing bytes decode to zero units. A value bit lost or
    // gained moves the forty. The pictures are just large enough. The
    // expected bytes are written here, not taken from the reference decoder:
    // it copies unit by unit, which over 2^24 units takes most of a second
    // under the sanitizers.
    struct LengthCase {
        std::uint32_t length;
        int width, height;
    };
    const LengthCase cases[] = {{(1u << 23) + 1, 4096, 2049}, {(1u << 24) + 3, 4096, 4097}};
    for (const int format : {1, 2}) {
        for (const LengthCase& c : cases) {
            SCOPED_TRACE("format " + std::to_string(format) + ", length " + std::to_string(c.length));
            const auto unit = static_cast<std::size_t>(format);
            StreamBuilder stream;
            // 5A, or the colour 5A 5A: every byte of the fill is 5A.
            Bytes expected;
            expected.reserve(static_cast<std::size_t>(c.width) * c.height * unit);
            expected.resize(std::size_t{c.length + 1} * unit, 0x5A);
            if (format == 1) {
                stream.PutLiteral(0x5A).PutNearCopy(1, c.length);
            } else {
                stream.PutColour(0x5A5A).PutNearCopy(1, c.length);
            }
            for (std::uint8_t k = 0; k < 40; ++k) {
                if (format == 1) {
                    stream.PutLiteral(static_cast<std::uint8_t>(0x80 + k));
                } else {
                    stream.PutColour(static_cast<std::uint16_t>(0x1280 + k));
                    expected.push_back(0x12);
                }
                expected.push_back(static_cast<std::uint8_t>(0x80 + k));
            }
            expected.resize(static_cast<std::size_t>(c.width) * c.height * unit, 0);
            const Bytes file = FileWith(stream.Build(), c.width, c.height, format);
            const ImageDescriptor descriptor = Describe(c.width, c.height, format);
            for (const auto decode : {DecodeImageStream, DecodeImageStreamPortably}) {
                SCOPED_TRACE(decode == DecodeImageStream ? "fast loop picked here" : "portable fast loop");
                Bytes area(expected.size(), kUntouched);
                decode(area, file, descriptor);
                if (area != expected) { // one comparison of 16 or 32 MiB, not one per byte
                    ADD_FAILURE() << FirstDifference(area, expected);
                }
            }
        }
    }
}

TEST(StreamDecoder, WrapsTheDictionaryAfterManyLiterals)
{
    // 300 literal colours 0x0100 + j. After them the position is
    // -300 mod 256 = 212, holding the newest; code k names the colour
    // inserted k literals earlier, 0x0100 + 299 - k, down to code 255 =
    // 0x0100 + 44. Colours 0 to 43 have been overwritten.
    StreamBuilder stream;
    Bytes expected;
    const auto expect = [&](unsigned colour) {
        expected.push_back(static_cast<std::uint8_t>(colour >> 8));
        expected.push_back(static_cast<std::uint8_t>(colour));
    };
    for (unsigned j = 0; j < 300; ++j) {
        stream.PutColour(static_cast<std::uint16_t>(0x0100 + j));
        expect(0x0100 + j);
    }
    for (const unsigned code : {0u, 1u, 43u, 44u, 128u, 254u, 255u}) {
        stream.PutReference(static_cast<std::uint8_t>(code));
        expect(0x0100 + 299 - code);
    }
    EXPECT_EQ(FirstDifference(Decode(stream.Build(), 307, 1, 2), expected), "");
}

TEST(StreamDecoder, ClampsLengthsThatDoNotFit)
{
    // A near fill whose length code has 30 to 200 leading 1 bits, then a
    // literal that must never be reached: every pixel is the first literal.
    for (const int ones : {30, 31, 32, 64, 200}) {
        for (const int format : {1, 2}) {
            SCOPED_TRACE(std::to_string(ones) + " ones, format " + std::to_string(format));
            StreamBuilder stream;
            if (format == 1) {
                stream.PutLiteral(0x42);
            } else {
                stream.PutColour(0x4243);
            }
            stream.PutBits(0b111, 3).PutBits(0, 4); // near copy, distance 1
            stream.PutBits(~0u, 32 > ones ? ones : 32);
            for (int k = 32; k < ones; k += 32) {
                stream.PutBits(~0u, ones - k < 32 ? ones - k : 32);
            }
            stream.PutBit(0).PutBits(0x12345678, 31).PutLiteral(0x77);
            const Bytes pixels = Decode(stream.Build(), 7, 3, format);
            const Bytes expected = format == 1 ? Bytes(21, 0x42) : [] {
                Bytes colours;
                for (int k = 0; k < 21; ++k) {
                    colours.push_back(0x42);
                    colours.push_back(0x43);
                }
                return colours;
            }();
            EXPECT_EQ(FirstDifference(pixels, expected), "");
        }
    }
}

// Streams mixing every token kind, for the malformed-input checks below.
std::vector<HandCase> MixedStreams()
{
    using S = StreamBuilder;
    return {
        {"8-bit, width 5", 5, 4, 1,
         S().PutLiteral(1).PutLiteral(2).PutNearCopy(2, 5).PutLiteral(9).PutCopyAbove(3, 4).PutCopyAbove(20, 2)
             .PutCopyFromRowsUp(2, 1, 3).PutNearCopy(16, 2).Build(),
         nullptr},
        {"15-bit, width 40", 40, 3, 2,
         [] {
             S s;
             for (int k = 0; k < 40; ++k) {
                 s.PutColour(static_cast<std::uint16_t>(k * 300));
             }
             return s.PutCopyAbove(16, 30).PutReference(3).PutReference(200).PutNearCopy(5, 9)
                 .PutCopyFromRowsUp(2, 22, 40).Build();
         }(),
         nullptr},
        {"15-bit, width 17", 17, 5, 2,
         [] {
             S s;
             for (int k = 0; k < 30; ++k) {
                 s.PutColour(static_cast<std::uint16_t>(0x7000 + k)).PutReference(static_cast<std::uint8_t>(k));
             }
             return s.PutCopyFromRowsUp(3, 31, 10).PutCopyAbove(31, 5).PutNearCopy(1, 1000).Build();
         }(),
         nullptr},
    };
}

TEST(StreamDecoder, ReadsMissingInputAsZeroBytes)
{
    // Every prefix of each file, the header included, decodes exactly as
    // that prefix followed by zero bytes would.
    for (const HandCase& c : MixedStreams()) {
        SCOPED_TRACE(c.what);
        const ImageDescriptor descriptor = Describe(c.width, c.height, c.format);
        const Bytes file = FileWith(c.stream, c.width, c.height, c.format);
        for (std::size_t size = 0; size <= file.size(); ++size) {
            SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
            Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            const Bytes truncated = DecodeInto(prefix, descriptor);
            // A zero byte is at most a bit byte plus two literal bytes per
            // pixel, so this is more padding than the decoder can read.
            prefix.resize(size + 4 * static_cast<std::size_t>(descriptor.decodedSize) + 64, 0);
            EXPECT_EQ(FirstDifference(truncated, DecodeInto(prefix, descriptor)), "");
        }
    }
}

TEST(StreamDecoder, ReportsWhereTheInputRanOut)
{
    // The fixtures are whole, and every byte of their streams is read: each
    // cut short of the end runs out, and a longer cut no earlier. A stream
    // too short for its picture runs out at its last token's end.
    const std::vector<SamplePicture> fixtures = FixturePictures(YRV_TEST_DATA "/valid");
    ASSERT_FALSE(fixtures.empty());
    for (const SamplePicture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Bytes& file = fixture.bytes;
        ImageDescriptor descriptor;
        ASSERT_EQ(ParseImageHeader(file, descriptor), ResultSuccess);
        Bytes area(static_cast<std::size_t>(descriptor.decodedSize));
        EXPECT_EQ(DecodeImageStream(area, file, descriptor).missingFrom, -1);
        const auto start = static_cast<std::size_t>(descriptor.dataOffset);
        // Every cut of the small ones; 64 cuts of the large ones.
        const std::size_t step = std::max<std::size_t>((file.size() - start) / 64, 1);
        std::int64_t previous = 0;
        for (std::size_t size = start; size < file.size(); size += step) {
            const std::int64_t missing = DecodeImageStream(area, std::span(file).first(size), descriptor).missingFrom;
            ASSERT_GE(missing, previous) << "cut at " << size;
            ASSERT_LT(missing, descriptor.decodedSize) << "cut at " << size;
            previous = missing;
        }
        EXPECT_GE(DecodeImageStream(area, std::span(file).first(file.size() - 1), descriptor).missingFrom, previous);
    }
    const Bytes short5x4 = FileWith(StreamBuilder().PutLiteral(1).PutNearCopy(1, 18).Build(), 5, 4, 1);
    Bytes area(20);
    EXPECT_EQ(DecodeImageStream(area, short5x4, Describe(5, 4, 1)).missingFrom, 19);
}

TEST(StreamDecoder, DecodesOnlyWhatFitsTheOutputArea)
{
    // A short area gets the full decode's first whole pixels and nothing
    // more, even though later sources then lie past the limit.
    for (const HandCase& c : MixedStreams()) {
        SCOPED_TRACE(c.what);
        const ImageDescriptor descriptor = Describe(c.width, c.height, c.format);
        const Bytes file = FileWith(c.stream, c.width, c.height, c.format);
        const Bytes full = DecodeInto(file, descriptor);
        for (std::size_t size = 0; size < full.size(); ++size) {
            SCOPED_TRACE("area of " + std::to_string(size) + " bytes");
            Bytes area(full.size(), kUntouched);
            DecodeImageStream(std::span(area).first(size), file, descriptor);
            const std::size_t decoded = size / static_cast<std::size_t>(c.format) * static_cast<std::size_t>(c.format);
            Bytes expected(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(decoded));
            expected.resize(full.size(), kUntouched);
            EXPECT_EQ(FirstDifference(area, expected), "");
        }
    }
}

TEST(StreamDecoder, HandlesAnUnrepresentableSizeAndMissingData)
{
    const Bytes file = FileWith(Hex("00 0A 14 1E 28"), 4, 1, 1);
    ImageDescriptor descriptor = Describe(4, 1, 1);
    descriptor.decodedSize = -1; // the parser's mark for a product that does not fit
    Bytes area(16, kUntouched);
    DecodeImageStream(area, file, descriptor);
    EXPECT_EQ(FirstDifference(area, Bytes(16, kUntouched)), "");
    DecodeImageStream(area, {}, Describe(4, 1, 1));
    EXPECT_EQ(ToHex(area), ToHex(Hex("00 00 00 00 EE EE EE EE EE EE EE EE EE EE EE EE")));
}

TEST(StreamDecoder, StartsAtTheDataOffset)
{
    // Behind a 3-entry colour table the stream starts at 0x2C.
    YrvFileLayout file;
    file.width = 4;
    file.hasColourTable = true;
    file.entryCount = 3;
    file.stream = Hex("00 0A 14 1E 28");
    ImageDescriptor descriptor = Describe(4, 1, 1);
    descriptor.dataOffset = 0x2C;
    EXPECT_EQ(ToHex(DecodeInto(MakeYrvFile(file), descriptor)), "0A 14 1E 28");
    descriptor.dataOffset = 0x1000; // past the end: the stream is all zero bytes
    EXPECT_EQ(ToHex(DecodeInto(MakeYrvFile(file), descriptor)), "00 00 00 00");
}

TEST(StreamDecoder, SurvivesRandomStreamsDeterministically)
{
    // Random bytes hit every token with every field value, sources before
    // the start and past the end, and saturated lengths. The output must
    // not depend on what the area held before, and nothing past the limit
    // may change (DecodeInto checks the margin).
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    const int widths[] = {1, 3, 17, 31, 32, 40, 100};
    for (int round = 0; round < 300; ++round) {
        const int width = widths[round % 7];
        const int height = 1 + round % 5;
        const int format = 1 + round % 2;
        Bytes stream(static_cast<std::size_t>(round % 97), 0);
        for (std::uint8_t& b : stream) {
            b = next();
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + ToHex(stream));
        const Bytes file = FileWith(stream, width, height, format);
        const ImageDescriptor descriptor = Describe(width, height, format);
        EXPECT_EQ(FirstDifference(DecodeInto(file, descriptor, 0xEE), DecodeInto(file, descriptor, 0x11)), "");
    }
}

TEST(StreamDecoder, HandlesTheWidestPictures)
{
    // Width 65535: a copy from 17 rows up in row 1 starts far before pixel
    // 0 (17 x 65535 back), and one from the row above takes the last-32
    // window of row 0.
    const int width = 65535;
    StreamBuilder stream;
    stream.PutLiteral(1).PutNearCopy(1, width - 1);
    stream.PutCopyFromRowsUp(17, 31, 16);    // row 1 columns 0 to 15 from before the start: zero
    stream.PutLiteral(2).PutNearCopy(1, width - 18);
    stream.PutCopyAbove(31, 1); // column 65534 from 65535 - 65535 + 65503 + 31 = 65534
    const Bytes pixels = Decode(stream.Build(), width, 2, 1);
    Bytes expected(static_cast<std::size_t>(width), 1);
    expected.insert(expected.end(), 16, 0);
    expected.insert(expected.end(), static_cast<std::size_t>(width - 17), 2);
    expected.push_back(1);
    EXPECT_EQ(FirstDifference(pixels, expected), "");
}

} // namespace
