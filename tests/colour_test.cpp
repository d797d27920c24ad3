// SPDX-License-Identifier: MIT
// Colour words to channels, through both conversions: colour-table words are
// read low byte first and decoded pixels high byte first, so one table of
// words checks the channel rule and each byte order at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/colour_convert.h"
#include "support/expand_pixels.h"

namespace {

struct ChannelCase {
    std::uint16_t word;
    std::uint8_t blue, green, red;
};

// Words whose bytes differ catch a swapped byte order; single-field words
// catch a channel taken from the wrong bits.
constexpr ChannelCase kChannelCases[] = {
    {0x0000, 0x00, 0x00, 0x00},
    {0x7FFF, 0xF8, 0xF8, 0xF8}, // all colour bits: the brightest value is F8
    {0x001F, 0x00, 0x00, 0xF8}, // red alone
    {0x03E0, 0x00, 0xF8, 0x00}, // green alone
    {0x7C00, 0xF8, 0x00, 0x00}, // blue alone
    {0x8000, 0x00, 0x00, 0x00}, // bit 15 carries no colour
    {0xFFFF, 0xF8, 0xF8, 0xF8},
    {0x0421, 0x08, 0x08, 0x08}, // lowest bit of each field
    {0x1234, 0x20, 0x88, 0xA0}, // blue 00100, green 10001, red 10100
    {0x1F00, 0x38, 0xC0, 0x00}, // 0x001F with its bytes swapped
};
constexpr std::size_t kCaseCount = std::size(kChannelCases);

ImageDescriptor EightBitDescriptor()
{
    ImageDescriptor descriptor{};
    descriptor.width = 1;
    descriptor.height = 1;
    descriptor.colourCount = 256;
    descriptor.bitDepth = 8;
    return descriptor;
}

TEST(ColourConvert, PaletteWordsAreReadLowByteFirst)
{
    ImageDescriptor descriptor = EightBitDescriptor();
    // Case i at entry i, and the last case again at entry 255 so that the
    // final entry is known to be converted.
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        descriptor.palette[2 * i] = static_cast<std::uint8_t>(kChannelCases[i].word);
        descriptor.palette[2 * i + 1] = static_cast<std::uint8_t>(kChannelCases[i].word >> 8);
    }
    const ChannelCase& last = kChannelCases[kCaseCount - 1];
    descriptor.palette[510] = static_cast<std::uint8_t>(last.word);
    descriptor.palette[511] = static_cast<std::uint8_t>(last.word >> 8);

    std::array<RgbQuad, 256> table;
    std::memset(table.data(), 0xAA, sizeof table);
    ConvertPalette(descriptor, table.data());

    for (std::size_t i = 0; i < kCaseCount; ++i) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << kChannelCases[i].word);
        EXPECT_EQ(table[i].rgbBlue, kChannelCases[i].blue);
        EXPECT_EQ(table[i].rgbGreen, kChannelCases[i].green);
        EXPECT_EQ(table[i].rgbRed, kChannelCases[i].red);
        EXPECT_EQ(table[i].rgbReserved, 0);
    }
    for (std::size_t i = kCaseCount; i < 255; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].rgbBlue | table[i].rgbGreen | table[i].rgbRed | table[i].rgbReserved, 0);
    }
    EXPECT_EQ(table[255].rgbBlue, last.blue);
    EXPECT_EQ(table[255].rgbGreen, last.green);
    EXPECT_EQ(table[255].rgbRed, last.red);
    EXPECT_EQ(table[255].rgbReserved, 0);
}

TEST(ColourConvert, PixelWordsAreReadHighByteFirstAndExpandInPlace)
{
    // All cases in one buffer: a forward expansion would overwrite the
    // inputs of later pixels and fail here.
    std::vector<std::uint8_t> buffer(3 * kCaseCount, 0xAA);
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        buffer[2 * i] = static_cast<std::uint8_t>(kChannelCases[i].word >> 8);
        buffer[2 * i + 1] = static_cast<std::uint8_t>(kChannelCases[i].word);
    }
    ExpandPixels(buffer.data(), static_cast<std::int32_t>(kCaseCount));

    for (std::size_t i = 0; i < kCaseCount; ++i) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << kChannelCases[i].word);
        EXPECT_EQ(buffer[3 * i], kChannelCases[i].blue);
        EXPECT_EQ(buffer[3 * i + 1], kChannelCases[i].green);
        EXPECT_EQ(buffer[3 * i + 2], kChannelCases[i].red);
    }
}

TEST(ColourConvert, RowConversionGivesTheChannelsAndStopsAtTheRowEnd)
{
    // The row conversion stores pixels in words wider than three bytes; for
    // every length the bytes after the row must stay as they were.
    std::vector<std::uint8_t> words(2 * kCaseCount);
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        words[2 * i] = static_cast<std::uint8_t>(kChannelCases[i].word >> 8);
        words[2 * i + 1] = static_cast<std::uint8_t>(kChannelCases[i].word);
    }
    for (std::size_t count = 0; count <= kCaseCount; ++count) {
        std::vector<std::uint8_t> row(3 * count + 4, 0xAA);
        ConvertColourRow(words.data(), row.data(), static_cast<std::int32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", word 0x" << std::hex << kChannelCases[i].word);
            EXPECT_EQ(row[3 * i], kChannelCases[i].blue);
            EXPECT_EQ(row[3 * i + 1], kChannelCases[i].green);
            EXPECT_EQ(row[3 * i + 2], kChannelCases[i].red);
        }
        EXPECT_EQ(std::vector<std::uint8_t>(row.end() - 4, row.end()), std::vector<std::uint8_t>(4, 0xAA))
            << "count " << count;
    }

    // Longer rows go through wider steps (eight pixels, where the processor
    // has the shuffles); every length against the in-place expansion.
    std::uint32_t state = 99;
    std::vector<std::uint8_t> random(80);
    for (std::uint8_t& b : random) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t count = 0; count <= 40; ++count) {
        std::vector<std::uint8_t> expanded(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(2 * count));
        expanded.resize(3 * count);
        ExpandPixels(expanded.data(), static_cast<std::int32_t>(count));
        std::vector<std::uint8_t> row(3 * count + 4, 0xAA);
        ConvertColourRow(random.data(), row.data(), static_cast<std::int32_t>(count));
        EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.end() - 4), expanded) << "count " << count;
        EXPECT_EQ(std::vector<std::uint8_t>(row.end() - 4, row.end()), std::vector<std::uint8_t>(4, 0xAA))
            << "count " << count;
    }
}

// Each set of instructions the row conversion may use, whatever this
// processor would pick: lengths that reach every step width and its tail,
// against the in-place expansion, with the bytes after the row untouched.
TEST(ColourConvert, EveryRowConversionGivesTheSameBytes)
{
    std::uint32_t state = 7;
    std::vector<std::uint8_t> random(2 * 100);
    for (std::uint8_t& b : random) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    for (const RowInstructions widest : {RowInstructions::Widest, RowInstructions::Ssse3, RowInstructions::Portable}) {
        for (std::size_t count = 0; count <= 100; ++count) {
            std::vector<std::uint8_t> expanded(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(2 * count));
            expanded.resize(3 * count);
            ExpandPixels(expanded.data(), static_cast<std::int32_t>(count));
            std::vector<std::uint8_t> row(3 * count + 4, 0xAA);
            ConvertColourRow(random.data(), row.data(), static_cast<std::int32_t>(count), widest);
            EXPECT_EQ(std::vector<std::uint8_t>(row.begin(), row.end() - 4), expanded)
                << "count " << count << ", instructions " << static_cast<int>(widest);
            EXPECT_EQ(std::vector<std::uint8_t>(row.end() - 4, row.end()), std::vector<std::uint8_t>(4, 0xAA))
                << "count " << count << ", instructions " << static_cast<int>(widest);
        }
    }
}

TEST(ColourConvert, ByteOrderOfEachSource)
{
    // The same pure red, as stored in a colour table and as decoded.
    ImageDescriptor descriptor = EightBitDescriptor();
    descriptor.palette[0] = 0x1F;
    descriptor.palette[1] = 0x00;
    std::array<RgbQuad, 256> table{};
    ConvertPalette(descriptor, table.data());
    EXPECT_EQ(table[0].rgbBlue, 0x00);
    EXPECT_EQ(table[0].rgbGreen, 0x00);
    EXPECT_EQ(table[0].rgbRed, 0xF8);

    std::uint8_t red[3] = {0x00, 0x1F, 0xAA};
    ExpandPixels(red, 1);
    EXPECT_EQ(red[0], 0x00);
    EXPECT_EQ(red[1], 0x00);
    EXPECT_EQ(red[2], 0xF8);

    // A 1 x 1 15-bit picture whose pixel bytes are 7C 00: pure blue.
    std::uint8_t blue[3] = {0x7C, 0x00, 0xAA};
    ExpandPixels(blue, 1);
    EXPECT_EQ(blue[0], 0xF8);
    EXPECT_EQ(blue[1], 0x00);
    EXPECT_EQ(blue[2], 0x00);
}

TEST(ColourConvert, MissingColourTableGivesBlackEntries)
{
    // The parser leaves the palette zero when the file has no table.
    const ImageDescriptor descriptor = EightBitDescriptor();
    std::array<RgbQuad, 256> table;
    std::memset(table.data(), 0xAA, sizeof table);
    ConvertPalette(descriptor, table.data());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].rgbBlue | table[i].rgbGreen | table[i].rgbRed | table[i].rgbReserved, 0);
    }
}

TEST(ColourConvert, NothingIsWrittenWithoutWork)
{
    // A 24-bit picture has no colour table, even with a palette present.
    ImageDescriptor descriptor = EightBitDescriptor();
    descriptor.bitDepth = 24;
    descriptor.colourCount = 1 << 24;
    descriptor.palette[0] = 0xFF;
    descriptor.palette[1] = 0x7F;
    RgbQuad untouched[2];
    std::memset(untouched, 0xAA, sizeof untouched);
    ConvertPalette(descriptor, untouched);
    for (const RgbQuad& entry : untouched) {
        EXPECT_EQ(entry.rgbBlue, 0xAA);
        EXPECT_EQ(entry.rgbReserved, 0xAA);
    }

    std::uint8_t bytes[3] = {0x7F, 0xFF, 0xAA};
    ExpandPixels(bytes, 0);
    EXPECT_EQ(bytes[0], 0x7F);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xAA);
}

} // namespace
