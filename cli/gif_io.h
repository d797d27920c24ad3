// SPDX-License-Identifier: MIT
// GIF files in memory, through giflib.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "raster.h"

// Reads the first frame of a GIF file with its palette (the frame's own, or
// the global one) and its indices as they are, de-interlaced. The picture is
// the logical screen, grown to hold the frame if the frame reaches past it;
// where the frame does not cover it, and wherever the frame's transparent
// index is, the picture is transparent (alpha in the palette: a spare entry
// is added for the uncovered area when the frame has no transparent index
// and its palette has room, else the screen's background index fills it).
// A file without a frame, or whose frame has no palette, is refused; so is
// damaged or truncated data. Sizes are checked against the options' limits
// before pixels are allocated. On failure, error says why.
bool ReadGif(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error);
