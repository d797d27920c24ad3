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

// Writes height rows of RowBytesOf bytes each, stride bytes apart (bottom row
// first for YRV_LAYOUT_DIB), and nothing else. Preconditions: units holds the
// whole decoded picture; RowBytesOf(width, depth, layout) > 0; stride is at
// least that; out holds stride x (height - 1) bytes plus one row.
void WriteLayoutRows(const ImageDescriptor& descriptor, const std::uint8_t* units, yrv_pixel_layout layout,
                     std::uint8_t* out, std::size_t stride);

} // namespace yrv::internal
