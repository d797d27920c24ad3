// SPDX-License-Identifier: MIT
// ExpandPixels: the plain, in-place widening of decoded 15-bit pixels to
// blue-green-red, one pixel at a time from the last to the first. The
// plug-in converts row by row instead (ConvertColourRow, while it writes the
// bitmap); this is the slow, obvious form that the tests hold it to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/colour_word.h"

// pixelBuffer holds pixelCount two-byte pixels (high byte first) and has
// room for 3 x pixelCount bytes. Pixel k reads bytes 2k and 2k+1 and writes
// 3k to 3k+2; every pixel still to be read lies below 2k <= 3k, so going
// backwards overwrites nothing unread, and each pixel's two bytes are read
// before its three are written.
inline void ExpandPixels(std::uint8_t* pixelBuffer, std::int32_t pixelCount)
{
    for (std::size_t k = pixelCount > 0 ? static_cast<std::size_t>(pixelCount) : 0; k-- > 0;) {
        const std::uint32_t word = (std::uint32_t{pixelBuffer[2 * k]} << 8) | pixelBuffer[2 * k + 1];
        pixelBuffer[3 * k] = BlueOf(word);
        pixelBuffer[3 * k + 1] = GreenOf(word);
        pixelBuffer[3 * k + 2] = RedOf(word);
    }
}
