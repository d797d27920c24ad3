// SPDX-License-Identifier: MIT
// The C interface's pixel layouts.
//
// Safe: every row write is RowBytesOf bytes at row index y < height times
// stride, which the caller has checked lies inside its buffer; the source
// row is y x width units into a buffer of the whole decoded picture.
// Fast: the DIB rows are the bitmap layer's own (one memcpy, or the
// widening GetPicture uses); 8-bit pictures in colour go through a
// 256-entry table already in the layout's byte order, one small copy a
// pixel, and 15-bit ones through two, one per byte of the colour word.
#include "pixel_rows.h"

#include <cstring>

#include "bitmap/colour_convert.h"
#include "format/colour_word.h"

namespace yrv::internal {
namespace {

struct Channels {
    int bytes;  // 3 or 4
    bool blueFirst;
};

Channels ChannelsOf(yrv_pixel_layout layout)
{
    switch (layout) {
    case YRV_LAYOUT_RGB24: return {3, false};
    case YRV_LAYOUT_BGR24: return {3, true};
    case YRV_LAYOUT_RGBA32: return {4, false};
    case YRV_LAYOUT_BGRA32: return {4, true};
    default: return {0, false};
    }
}

// One pixel's channels in the layout's order; the fourth byte is alpha.
void PutColour(std::uint8_t* at, std::uint32_t word, Channels channels)
{
    const std::uint8_t red = RedOf(word);
    const std::uint8_t blue = BlueOf(word);
    at[0] = channels.blueFirst ? blue : red;
    at[1] = GreenOf(word);
    at[2] = channels.blueFirst ? red : blue;
    if (channels.bytes == 4)
        at[3] = 0xFF;
}

std::uint8_t* RowAt(std::uint8_t* out, std::size_t stride, std::size_t row)
{
    return out + row * stride;
}

} // namespace

std::size_t RowBytesOf(std::uint32_t width, std::uint32_t depth, yrv_pixel_layout layout)
{
    if (width < 1 || width > layout::kMaxSide || (depth != 8 && depth != 15))
        return 0;
    // width <= 65535: every product fits 32 bits.
    switch (layout) {
    case YRV_LAYOUT_INDEX8: return depth == 8 ? width : 0;
    case YRV_LAYOUT_RGB24:
    case YRV_LAYOUT_BGR24: return std::size_t{width} * 3;
    case YRV_LAYOUT_RGBA32:
    case YRV_LAYOUT_BGRA32: return std::size_t{width} * 4;
    case YRV_LAYOUT_DIB: return depth == 8 ? width : std::size_t{width} * 3;
    }
    return 0;
}

void PaletteRgba(const ImageDescriptor& descriptor, std::uint8_t (&palette)[256][4])
{
    std::memset(palette, 0, sizeof palette);
    if (descriptor.bitDepth == 24)
        return;
    for (std::size_t k = 0; k < 256; ++k) {
        PutColour(palette[k], PaletteWord(descriptor, k), {4, false});
    }
}

void WriteLayoutRows(const ImageDescriptor& descriptor, const std::uint8_t* units, yrv_pixel_layout layout,
                     std::uint8_t* out, std::size_t stride)
{
    const auto width = static_cast<std::size_t>(descriptor.width);
    const auto height = static_cast<std::size_t>(descriptor.height);
    const bool colourWords = descriptor.bitDepth == 24;
    const std::size_t sourceRow = colourWords ? 2 * width : width;

    if (layout == YRV_LAYOUT_INDEX8 || layout == YRV_LAYOUT_DIB) {
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = RowAt(out, stride, layout == YRV_LAYOUT_DIB ? height - 1 - y : y);
            const std::uint8_t* source = units + y * sourceRow;
            if (colourWords)
                ConvertColourRow(source, row, descriptor.width); // 3 x width bytes
            else
                std::memcpy(row, source, width);
        }
        return;
    }

    const Channels channels = ChannelsOf(layout);
    const auto step = static_cast<std::size_t>(channels.bytes);
    if (colourWords) {
        if (layout == YRV_LAYOUT_BGR24) {
            for (std::size_t y = 0; y < height; ++y)
                ConvertColourRow(units + y * sourceRow, RowAt(out, stride, y), descriptor.width);
            return;
        }
        // Each channel takes its bits from one byte of the word or, for
        // green, from both, so a pixel's bytes are the OR of one entry per
        // byte of the word (alpha comes with the high byte's entry).
        std::uint32_t high[256];
        std::uint32_t low[256];
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint8_t bytes[4];
            PutColour(bytes, b << 8, {4, channels.blueFirst});
            std::memcpy(&high[b], bytes, 4);
            PutColour(bytes, b, {4, channels.blueFirst});
            bytes[3] = 0;
            std::memcpy(&low[b], bytes, 4);
        }
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = RowAt(out, stride, y);
            const std::uint8_t* source = units + y * sourceRow;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t pixel = high[source[2 * x]] | low[source[2 * x + 1]];
                std::memcpy(row + x * step, &pixel, step);
            }
        }
        return;
    }

    // Each entry holds the pixel's bytes as they go out (4 bytes, of which
    // a 3-byte layout copies 3).
    std::uint8_t table[256][4];
    for (std::size_t k = 0; k < 256; ++k)
        PutColour(table[k], PaletteWord(descriptor, k), {4, channels.blueFirst});
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = RowAt(out, stride, y);
        const std::uint8_t* source = units + y * sourceRow;
        if (step == 4) {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(row + 4 * x, table[source[x]], 4);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(row + 3 * x, table[source[x]], 3);
        }
    }
}

} // namespace yrv::internal
