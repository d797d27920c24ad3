// SPDX-License-Identifier: MIT
// The YRV format's layout, written down once: the signature, where each
// header field lies, where the stream starts, the unit of each pixel format,
// the copy window's rule, and the largest picture that can be decoded. The
// header parser, the stream decoder, the encoder, the library and the tests'
// picture writers all take these from here, so they cannot drift apart.
//
// Two readers keep their own copy on purpose: the tests' reference decoder
// (a second opinion on the window rule must not share the first one's
// mistakes) and the Windows host programs (they stand for a host that knows
// only the plug-in interface).
#pragma once

#include <cstdint>

namespace layout {

// The two bytes at offset 0.
inline constexpr std::uint8_t kSignature0 = 0x83;
inline constexpr std::uint8_t kSignature1 = 0xA1;

// The fixed header, offsets from the first byte; numbers are little-endian.
inline constexpr std::uint32_t kPixelFormatAt = 0x10;  // 1 byte: a PixelFormat
inline constexpr std::uint32_t kTableFlagAt = 0x11;    // 1 byte: nonzero when a colour table follows
inline constexpr std::uint32_t kWidthAt = 0x1C;        // 2 bytes, nonzero
inline constexpr std::uint32_t kHeightAt = 0x1E;       // 2 bytes, nonzero
inline constexpr std::uint32_t kFixedHeaderSize = 0x20;

// Present only when the table flag is set: entry count, multiplier, one
// unread byte, then entry count x multiplier 16-bit words, low byte first.
inline constexpr std::uint32_t kTableEntriesAt = 0x20;    // 2 bytes
inline constexpr std::uint32_t kTableMultiplierAt = 0x22; // 1 byte
inline constexpr std::uint32_t kTablePreambleEnd = 0x23;  // the bytes up to here hold both fields
inline constexpr std::uint32_t kTableAt = 0x24;

// Only the first 256 entries of a longer table name colours.
inline constexpr std::uint32_t kPaletteEntries = 256;

inline constexpr std::uint32_t kMaxSide = 65535;

enum PixelFormat : std::uint8_t {
    kIndexed8 = 1, // one byte a pixel: an index into the colour table
    kColour15 = 2, // two bytes a pixel: a colour word, high byte first
};

// Bytes per decoded pixel; 0 for a byte that is no pixel format.
constexpr int UnitSizeOf(std::uint32_t pixelFormat)
{
    return pixelFormat == kIndexed8 ? 1 : pixelFormat == kColour15 ? 2 : 0;
}

// At most 65535 x 255 x 2 bytes, so every sum below fits 32 bits.
constexpr std::uint32_t TableBytes(std::uint32_t entries, std::uint32_t multiplier)
{
    return entries * multiplier * 2;
}

// The stream follows the table at the next multiple of 4; without a table it
// starts at kFixedHeaderSize, where the table's fields would be.
constexpr std::uint32_t DataOffsetAfterTable(std::uint32_t tableBytes)
{
    return (kTableAt + tableBytes + 3) & ~std::uint32_t{3};
}

// The stream's copies.
inline constexpr int kNearDistances = 16; // a near copy reaches 1 to 16 units back
inline constexpr int kRowsUp = 17;        // window copies read from 1 to 17 rows above
inline constexpr int kWindowWidth = 32;
inline constexpr int kWindowCentre = 16; // window position of the pixel straight above, mid-row

// The column, in the source row, of window position 0 for a copy that starts
// at `column`: the row's first 32 columns near its start, its last 32 near
// its end, else the 32 around the column. Tested in this order, so on a row
// narrower than 32 the first case wins wherever both hold; the second case
// then starts before column 0 and reaches into the row before, which the
// format intends.
// Any signed type: the decoder works in pointer-sized integers, which a
// 32-bit build keeps at 32 bits.
template <typename Int>
constexpr Int WindowStartColumn(Int column, Int width)
{
    if (column < kWindowCentre)
        return 0;
    if (column > width - kWindowCentre)
        return width - kWindowWidth;
    return column - kWindowCentre;
}

// A picture's decoded size (width x height units) is a signed 32-bit count
// in the parsed header, and the decoder's 32-bit arithmetic relies on its
// positions staying below 2^31: a picture whose decoded size passes
// 2^31 - 1 bytes is refused before anything is allocated. The plug-in, the library and the encoder all ask this one
// function.
inline constexpr std::uint64_t kMaxDecodedBytes = 0x7FFFFFFF;

constexpr std::uint64_t DecodedBytes(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat)
{
    return std::uint64_t{width} * height * static_cast<std::uint32_t>(UnitSizeOf(pixelFormat));
}

constexpr bool IsDecodable(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat)
{
    return UnitSizeOf(pixelFormat) != 0 && DecodedBytes(width, height, pixelFormat) <= kMaxDecodedBytes;
}

} // namespace layout
