// Colour conversion from 15-bit colour words to 8-bit bitmap channels.
//
// Safe: ConvertPalette reads at most the 256 words the descriptor holds and
// writes at most 256 entries, whatever the colour count claims. ExpandPixels
// touches only bytes 0 .. 3 x pixelCount - 1, which the caller guarantees.
// Fast: one pass, no tables; the channel rule is three shifts and masks.
#include "bitmap/colour_convert.h"

#include <cstddef>

#include "colour_word.h"

namespace {

// Entries in the descriptor's palette: its 512 bytes hold 256 words.
constexpr std::int32_t kPaletteEntries = 256;

} // namespace

void ConvertPalette(const ImageDescriptor& descriptor, RgbQuad* colourTable)
{
    if (descriptor.bitDepth == 24)
        return;
    // The colour count of an 8-bit picture is 256; clamping keeps a broken
    // descriptor from reading past the palette or writing past the table.
    std::int32_t count = descriptor.colourCount;
    if (count > kPaletteEntries)
        count = kPaletteEntries;
    for (std::int32_t k = 0; k < count; ++k) {
        // Stored words are low byte first.
        const std::uint32_t word = descriptor.palette[2 * k] | (std::uint32_t{descriptor.palette[2 * k + 1]} << 8);
        colourTable[k].rgbBlue = BlueOf(word);
        colourTable[k].rgbGreen = GreenOf(word);
        colourTable[k].rgbRed = RedOf(word);
        colourTable[k].rgbReserved = 0;
    }
}

void ExpandPixels(std::uint8_t* pixelBuffer, std::int32_t pixelCount)
{
    // Back to front: pixel k reads bytes 2k and 2k+1 and writes 3k to 3k+2.
    // Every pixel j < k still to be read lies in bytes 0 .. 2k-1, below 3k,
    // so no unread input is overwritten. Pixel k's own input overlaps its
    // output (for k <= 1), hence both bytes are read before any is written.
    // Indices are size_t: the caller's 3 x pixelCount bytes fit in memory,
    // so 3k cannot wrap.
    for (std::size_t k = pixelCount > 0 ? static_cast<std::size_t>(pixelCount) : 0; k-- > 0;) {
        // Decoded words are high byte first.
        const std::uint32_t word = (std::uint32_t{pixelBuffer[2 * k]} << 8) | pixelBuffer[2 * k + 1];
        pixelBuffer[3 * k] = BlueOf(word);
        pixelBuffer[3 * k + 1] = GreenOf(word);
        pixelBuffer[3 * k + 2] = RedOf(word);
    }
}
