// SPDX-License-Identifier: MIT
// Colour conversion from 15-bit colour words to the 8-bit channels of a
// Windows bitmap, for colour tables and for decoded 15-bit pixels.
#pragma once

#include <cstdint>

#include "bitmap/dib_layout.h"
#include "format/image_descriptor.h"

// Fills colourTable[0 .. colourCount-1] from the descriptor's palette (words
// low byte first). Does nothing for a 24-bit picture, which has no table.
void ConvertPalette(const ImageDescriptor& descriptor, RgbQuad* colourTable);

// Which instructions ConvertColourRow may use: the widest the processor has
// (AVX2, then SSSE3, picked at run time), SSSE3 at most, or none beyond the
// portable ones. Every build gives the same bytes; the tests run each, since
// a machine picks only one.
enum class RowInstructions { Widest, Ssse3, Portable };

// Converts count two-byte pixels (high byte first) at words into three-byte
// blue-green-red pixels at channels, by the channel rule of colour_word.h.
// The two areas must not overlap; exactly 3 x count bytes are written.
void ConvertColourRow(const std::uint8_t* words, std::uint8_t* channels, std::int32_t count,
                      RowInstructions widest = RowInstructions::Widest);
