// SPDX-License-Identifier: MIT
// Colour reduction for 8-bit YRV pictures: a palette of at most 256 colours
// for a picture with more, and the mapping of its pixels onto that palette,
// with or without dithering.
//
// The palette holds only colours a viewer can show: a YRV colour word keeps
// five bits a channel, shown as those bits followed by three zero bits (so
// every channel is a multiple of 8, at most 248). The palette is chosen for
// what is shown, and errors are measured against the source's 8-bit values.
//
// Everything here is deterministic: the same pixels and options always give
// the same palette and indices.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster.h"

enum class Dither { None, FloydSteinberg, Ordered };

// Chooses at most `colours` (1 to 256) colours for the pixels (3 bytes
// each: red, green, blue): Wu's variance-minimising split of the colour
// histogram, refined by k-means over the histogram's cells. Fewer colours
// come back when the picture has fewer distinct cells. Empty for no pixels.
std::vector<Colour> ChoosePalette(std::span<const std::uint8_t> rgb, int colours);

// The palette index of each pixel of a width x height picture (3 bytes a
// pixel, top row first): the nearest palette colour (squared distance in
// RGB; the lowest index on a tie), after Floyd-Steinberg error diffusion
// (serpentine) or an 8 x 8 ordered threshold when asked for. The palette
// must hold 1 to 256 colours.
std::vector<std::uint8_t> MapToPalette(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       std::span<const Colour> palette, Dither dither);
