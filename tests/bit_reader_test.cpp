// SPDX-License-Identifier: MIT
// BitReader: bit order, the shared cursor between bit bytes and literal
// bytes, the gamma code up to and past its cap, and reads past the end.
#include "support/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// "1011..." packed most significant bit first; the last byte padded with 0.
std::vector<std::uint8_t> PackBits(const std::string& bits)
{
    std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < bits.size(); ++k) {
        if (bits[k] == '1') {
            bytes[k / 8] = static_cast<std::uint8_t>(bytes[k / 8] | 0x80u >> (k % 8));
        }
    }
    return bytes;
}

std::string Ones(std::size_t count) { return std::string(count, '1'); }
std::string Zeros(std::size_t count) { return std::string(count, '0'); }

TEST(BitReader, ReadsBitsMostSignificantFirst)
{
    const std::vector<std::uint8_t> input = {0xA5, 0x3C}; // 1010 0101 0011 1100
    BitReader reader(input, 0);
    EXPECT_EQ(reader.ReadBits(3), 0b101u);
    EXPECT_EQ(reader.ReadBits(0), 0u);
    EXPECT_EQ(reader.ReadBits(7), 0b0010100u); // crosses into the second byte
    EXPECT_EQ(reader.ReadBit(), 1u);
    EXPECT_EQ(reader.ReadBits(5), 0b11100u);
    EXPECT_FALSE(reader.Overrun());
    EXPECT_EQ(reader.Cursor(), 2u);
}

TEST(BitReader, FetchesBitBytesOnlyWhenABitIsWanted)
{
    // A literal before any bit takes the first byte; the bit byte fetched
    // next keeps serving its bits after the literals that follow it.
    const std::vector<std::uint8_t> input = {0x11, 0x80, 0x22, 0x33, 0x40};
    BitReader reader(input, 0);
    EXPECT_EQ(reader.ReadBits(0), 0u); // reads nothing, fetches nothing
    EXPECT_EQ(reader.ReadByte(), 0x11);
    EXPECT_EQ(reader.ReadBit(), 1u); // bit byte 0x80
    EXPECT_EQ(reader.ReadByte(), 0x22);
    EXPECT_EQ(reader.ReadByte(), 0x33);
    EXPECT_EQ(reader.Cursor(), 4u);
    EXPECT_EQ(reader.ReadBits(7), 0u); // rest of 0x80, no fetch
    EXPECT_EQ(reader.Cursor(), 4u);
    EXPECT_EQ(reader.ReadBits(2), 0b01u); // bit byte 0x40
    EXPECT_EQ(reader.Cursor(), 5u);
    EXPECT_FALSE(reader.Overrun());
}

TEST(BitReader, StartsAtTheGivenCursor)
{
    const std::vector<std::uint8_t> input = {0xFF, 0xFF, 0x5A};
    BitReader reader(input, 2);
    EXPECT_EQ(reader.ReadBits(8), 0x5Au);
    EXPECT_FALSE(reader.Overrun());
}

TEST(BitReader, ReadsGammaLengths)
{
    struct Case {
        std::string code; // followed in the input by a marker that must stay unread
        std::uint32_t value;
    };
    const Case cases[] = {
        {"0", 1},
        {"100", 2},
        {"101", 3},
        {"11000", 4},
        {"11011", 7},
        {"1110000", 8},
        {"1110111", 15},
        {"111100000", 16},
        {Ones(8) + "0" + Zeros(8), 256},
        {Ones(16) + "0" + Ones(16), 131071},
        {Ones(30) + "0" + Zeros(30), 0x40000000u},
        {Ones(30) + "0" + Ones(30), 0x7FFFFFFFu}, // longest exact code: 61 bits
    };
    const std::string marker = "1011001110001111";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<std::uint8_t> input = PackBits(c.code + marker);
        BitReader reader(input, 0);
        EXPECT_EQ(reader.ReadLength(), c.value);
        EXPECT_EQ(reader.ReadBits(16), 0b1011001110001111u); // the code was read exactly
        EXPECT_FALSE(reader.Overrun());
    }
}

TEST(BitReader, SaturatesGammaLengthsAfterThirtyOneOnes)
{
    // The code stops after its 31st 1 bit, whatever follows: the bits after
    // it (the rest of the prefix, the 0, the suffix) stay unread.
    const std::string suffixes[] = {"0" + Zeros(31), "0" + Ones(31), "1" + Zeros(8), Ones(200)};
    for (const std::string& rest : suffixes) {
        SCOPED_TRACE(rest);
        const std::vector<std::uint8_t> input = PackBits(Ones(31) + rest);
        BitReader reader(input, 0);
        EXPECT_EQ(reader.ReadLength(), BitReader::kSaturatedLength);
        EXPECT_EQ(reader.ReadBit(), rest[0] == '1' ? 1u : 0u);
        EXPECT_FALSE(reader.Overrun());
    }
}

TEST(BitReader, ReadsZeroPastTheEndAndKeepsTheOverrunFlag)
{
    const std::vector<std::uint8_t> one = {0xFF};
    BitReader bits(one, 0);
    EXPECT_EQ(bits.ReadBits(8), 0xFFu);
    EXPECT_FALSE(bits.Overrun()); // exactly used up is not an overrun
    EXPECT_EQ(bits.ReadBit(), 0u);
    EXPECT_TRUE(bits.Overrun());
    EXPECT_EQ(bits.ReadBits(16), 0u);
    EXPECT_EQ(bits.ReadByte(), 0);
    EXPECT_TRUE(bits.Overrun());
    EXPECT_EQ(bits.Cursor(), 1u);

    BitReader literal(one, 1);
    EXPECT_EQ(literal.ReadByte(), 0);
    EXPECT_TRUE(literal.Overrun());

    // A cursor beyond the end reads nothing at all.
    BitReader beyond(one, 5);
    EXPECT_EQ(beyond.ReadBits(8), 0u);
    EXPECT_TRUE(beyond.Overrun());

    // Missing bits end a gamma prefix (a 0) and fill its suffix with zeros.
    const std::vector<std::uint8_t> ones = {0xFF, 0xFF};
    BitReader gamma(ones, 0);
    EXPECT_EQ(gamma.ReadLength(), 65536u);
    EXPECT_TRUE(gamma.Overrun());

    BitReader empty({}, 0);
    EXPECT_EQ(empty.ReadLength(), 1u);
    EXPECT_TRUE(empty.Overrun());
}

} // namespace
