// SPDX-License-Identifier: MIT
// The record parsed from a YRV header. Every reader of a picture (information
// query, decoder, colour conversion, bitmap construction) works from this,
// never from the header bytes again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"

struct ImageDescriptor {
    // The colour table as stored: 256 words, low byte first; zero where the
    // file supplies fewer entries. Longer tables are cut to this size.
    std::uint8_t palette[layout::kPaletteEntries * 2];
    std::int32_t width;             // 1 to 65535
    std::int32_t height;            // 1 to 65535
    // Bytes the decoder produces: width x height x unit size. -1 for a
    // picture too large to decode (layout::IsDecodable), whose size would not
    // fit here.
    std::int32_t decodedSize;
    // Where the compressed stream starts, from the first header byte. May lie
    // at or past the end of the data; the stream then reads as zero bytes.
    std::int32_t dataOffset;
    std::int32_t horizontalDensity; // always 1
    std::int32_t verticalDensity;   // 1 for 8-bit pictures, 2 for 15-bit ones
    std::int32_t colourCount;       // 256, or 1 << 24 for 15-bit pictures
    std::int32_t bitDepth;          // 8 or 24: the depth of the bitmap handed out
};

// Bytes per decoded pixel: one palette index, or one 15-bit colour word.
constexpr int UnitSize(const ImageDescriptor& descriptor)
{
    return descriptor.bitDepth == 24 ? 2 : 1;
}

// Entry k of the colour table (0 to 255), a 15-bit colour word; the table
// stores each word low byte first.
constexpr std::uint16_t PaletteWord(const ImageDescriptor& descriptor, std::size_t k)
{
    return static_cast<std::uint16_t>(descriptor.palette[2 * k] | descriptor.palette[2 * k + 1] << 8);
}
