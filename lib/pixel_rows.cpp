// SPDX-License-Identifier: MIT
// The C interface's pixel layouts.
//
// Safe: every row write is RowBytesOf bytes at a place the caller has
// checked lies inside its buffer; the source rows are whole rows of the
// decoder's window.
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

LayoutWriter::LayoutWriter(const ImageDescriptor& descriptor, yrv_pixel_layout layout)
    : width_(static_cast<std::size_t>(descriptor.width)),
      unitRow_(width_ * static_cast<std::size_t>(UnitSize(descriptor))), step_(0)
{
    const bool colourWords = descriptor.bitDepth == 24;
    if (layout == 0 || layout == YRV_LAYOUT_INDEX8 || (layout == YRV_LAYOUT_DIB && !colourWords)) {
        kind_ = Kind::Copy;
        return;
    }
    if (colourWords && (layout == YRV_LAYOUT_BGR24 || layout == YRV_LAYOUT_DIB)) {
        kind_ = Kind::Widen; // the bitmap layer's own widening, vectorised
        return;
    }
    const Channels channels = ChannelsOf(layout);
    step_ = static_cast<std::size_t>(channels.bytes);
    if (colourWords) {
        // Each channel takes its bits from one byte of the word or, for
        // green, from both, so a pixel's bytes are the OR of one entry per
        // byte of the word (alpha comes with the high byte's entry).
        kind_ = Kind::Words;
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint8_t bytes[4];
            PutColour(bytes, b << 8, {4, channels.blueFirst});
            std::memcpy(&high_[b], bytes, 4);
            PutColour(bytes, b, {4, channels.blueFirst});
            bytes[3] = 0;
            std::memcpy(&low_[b], bytes, 4);
        }
        return;
    }
    // Each entry holds the pixel's bytes as they go out (4 bytes, of which
    // a 3-byte layout copies 3).
    kind_ = Kind::Palette;
    for (std::size_t k = 0; k < 256; ++k)
        PutColour(table_[k], PaletteWord(descriptor, k), {4, channels.blueFirst});
}

namespace {

// The per-pixel loops with the pixel's size known when compiled, so that
// its copy is one store rather than a call to memcpy per pixel, and with
// the tables and width in locals, which the row stores (bytes, that may
// alias anything) would otherwise make the compiler load again each pixel.
// A 3-byte pixel is stored as 4 bytes whose last the next pixel overwrites;
// only the row's last pixel is stored as 3, so nothing past the row is
// written.
template <std::size_t Step>
void WordsRow(const std::uint8_t* units, std::uint8_t* out, std::size_t width, const std::uint32_t* high,
              const std::uint32_t* low)
{
    const std::size_t last = width - 1; // width >= 1
    for (std::size_t x = 0; x < last; ++x) {
        const std::uint32_t pixel = high[units[2 * x]] | low[units[2 * x + 1]];
        std::memcpy(out + x * Step, &pixel, 4);
    }
    const std::uint32_t pixel = high[units[2 * last]] | low[units[2 * last + 1]];
    std::memcpy(out + last * Step, &pixel, Step);
}

template <std::size_t Step>
void PaletteRow(const std::uint8_t* units, std::uint8_t* out, std::size_t width, const std::uint8_t (*table)[4])
{
    const std::size_t last = width - 1;
    for (std::size_t x = 0; x < last; ++x)
        std::memcpy(out + x * Step, table[units[x]], 4);
    std::memcpy(out + last * Step, table[units[last]], Step);
}

} // namespace

void LayoutWriter::Write(const std::uint8_t* units, std::int32_t count, std::uint8_t* out,
                         std::ptrdiff_t outStep) const
{
    const std::size_t width = width_;
    const std::size_t unitRow = unitRow_;
    if (kind_ == Kind::Copy && outStep == static_cast<std::ptrdiff_t>(unitRow)) {
        // Tight rows top-down: one copy, or none when the decoder's window
        // is the caller's buffer.
        if (out != units)
            std::memcpy(out, units, unitRow * static_cast<std::size_t>(count));
        return;
    }
    const bool four = step_ == 4;
    for (std::int32_t k = 0; k < count; ++k, units += unitRow, out += outStep) {
        switch (kind_) {
        case Kind::Copy:
            if (out != units)
                std::memcpy(out, units, unitRow);
            break;
        case Kind::Widen: ConvertColourRow(units, out, static_cast<std::int32_t>(width)); break;
        case Kind::Words:
            if (four)
                WordsRow<4>(units, out, width, high_, low_);
            else
                WordsRow<3>(units, out, width, high_, low_);
            break;
        case Kind::Palette:
            if (four)
                PaletteRow<4>(units, out, width, table_);
            else
                PaletteRow<3>(units, out, width, table_);
            break;
        }
    }
}

} // namespace yrv::internal
