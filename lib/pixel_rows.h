// SPDX-License-Identifier: MIT
// The C interface's pixel layouts: decoded units (palette indices, or colour
// words high byte first) written into rows of the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/image_descriptor.h"
#include "yrv/yrv.h"

namespace yrv::internal {

// Bytes of one row, or 0 for no such row (see yrv_min_stride).
std::size_t RowBytesOf(std::uint32_t width, std::uint32_t depth, yrv_pixel_layout layout);

// The colour table as red, green, blue, 255 per entry; zeros for 15-bit
// pictures.
void PaletteRgba(const ImageDescriptor& descriptor, std::uint8_t (&palette)[256][4]);

// Turns rows of decoded units (palette indices, or colour words high byte
// first) into rows of a layout, with the tables built once per picture.
// The layout kUnitsLayout (0) copies the units as they are.
class LayoutWriter {
public:
    // Precondition: RowBytesOf(width, depth, layout) > 0, or layout 0.
    LayoutWriter(const ImageDescriptor& descriptor, yrv_pixel_layout layout);

    // Writes count rows: the units of row k at units + k x (width x unit),
    // its output at out + k x outStep (negative: each row above the last,
    // as a DIB's), RowBytesOf bytes each and nothing else.
    void Write(const std::uint8_t* units, std::int32_t count, std::uint8_t* out, std::ptrdiff_t outStep) const;

private:
    enum class Kind { Copy, Widen, Words, Palette };
    Kind kind_;
    std::size_t width_;
    std::size_t unitRow_;
    std::size_t step_; // output bytes a pixel: 3 or 4
    std::uint32_t high_[256];
    std::uint32_t low_[256];
    std::uint8_t table_[256][4];
};

} // namespace yrv::internal
