// SPDX-License-Identifier: MIT
// DecodeImageStreamReference: the plain decoder of the YRV pixel stream that
// the product's fast decoder is checked against. It is written to be plainly
// right rather than fast: one forward pass, one token per loop turn, one bit
// at a time through BitReader, every copy one unit at a time in increasing
// order, no allocation.
//
// Why it is safe for any input:
// - The loop is driven by the output. It runs while the position p is below
//   the limit (the pixels that fit both the decoded size and the caller's
//   area), and every write is at a pixel index in [0, limit).
// - Every copy source is checked once per unit against [0, limit); outside
//   that range it reads as zero. Inside it, bytes at or ahead of p have not
//   been written yet and hold the initial zero fill, so reads ahead of the
//   position (which valid narrow pictures make) agree with reads past the
//   limit.
// - Input reads go through BitReader, which yields zero past the end and
//   caps the gamma code, so a length never exceeds 2^32 - 1, and the copy is
//   cut at the limit.
// - Every token advances p by at least one pixel, so the loop ends after at
//   most limit tokens whatever the input.
// - Index arithmetic is 64-bit: the largest term is the row distance times
//   the width, 17 x 65535, and a source index may go negative.
//
// Notation: p is a pixel index (byte offset p x unit); unit is 1 (palette
// index) or 2 (colour word, high byte first).
#include "support/reference_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "support/bit_reader.h"
#include "support/colour_dictionary.h"

namespace {

// Copies count units from pixel source onwards to pixel target onwards and
// returns the pixel after the last one written. Units go one at a time in
// increasing order, so when the source lies less than count units behind the
// target the copy re-reads what it has just written (distance 1 is a fill).
// Precondition: 0 <= target < limit.
std::int64_t CopyUnits(std::span<std::uint8_t> pixels, int unit, std::int64_t limit, std::int64_t target,
                       std::int64_t source, std::uint32_t count)
{
    // target + count < 2^31 + 2^32: no overflow in 64 bits.
    const std::int64_t end = std::min(limit, target + std::int64_t{count});
    for (; target < end; ++target, ++source) {
        const bool inside = source >= 0 && source < limit;
        const auto to = static_cast<std::size_t>(target * unit);
        const auto from = inside ? static_cast<std::size_t>(source * unit) : 0;
        for (int b = 0; b < unit; ++b) {
            pixels[to + b] = inside ? pixels[from + b] : std::uint8_t{0};
        }
    }
    return target;
}

// The first source pixel of a copy from rowsUp rows above (1 to 17), taken
// from a 32-pixel window of that row chosen by the column the copy starts
// at. The three tests go in this order: below a width of 32 a column can pass
// the first two, and the first wins. For widths below 32 the second window
// begins before column 0 and so reaches into the end of the row before, and
// the first can lie ahead of p. Both follow from the arithmetic and need no
// care here, since CopyUnits takes any source. The result may be negative.
std::int64_t WindowSource(std::int64_t p, std::int64_t width, std::int64_t rowsUp, std::uint32_t x)
{
    const std::int64_t column = p % width;
    const std::int64_t rowStart = p - column;
    const std::int64_t back = rowsUp * width; // at most 17 x 65535
    if (column < 16) {
        return rowStart - back + x; // columns 0 to 31
    }
    if (column > width - 16) {
        return rowStart - back + (width - 32) + x; // the last 32 columns
    }
    return p - back - 16 + x; // columns column-16 to column+15; x = 16 is straight above
}

} // namespace

std::int64_t DecodeImageStreamReference(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                        const ImageDescriptor& descriptor)
{
    const int unit = UnitSize(descriptor);
    // A negative decoded size (the product did not fit) decodes nothing, as
    // the signed test of the position against it would.
    const std::int64_t decodedBytes = std::max<std::int64_t>(descriptor.decodedSize, 0);
    const auto areaBytes = static_cast<std::int64_t>(pixelsOut.size());
    const std::int64_t limit = std::min(decodedBytes, areaBytes) / unit; // whole pixels
    std::fill_n(pixelsOut.begin(), limit * unit, std::uint8_t{0});
    if (descriptor.width < 1) {
        return -1; // not a parsed descriptor: no row geometry to copy by
    }
    const std::int64_t width = descriptor.width;

    // A negative offset is treated like one past the end: no stream at all.
    const std::size_t start =
        descriptor.dataOffset < 0 ? imageData.size() : static_cast<std::size_t>(descriptor.dataOffset);
    BitReader reader(imageData, start);
    ColourDictionary dictionary;

    std::int64_t p = 0;
    std::int64_t missingFrom = -1;
    while (p < limit) {
        const std::int64_t tokenStart = p;
        const auto at = static_cast<std::size_t>(p * unit);
        if (reader.ReadBit() == 0) {
            // Literal. For colour words the top bit of the first byte, which
            // carries no colour, marks a dictionary reference instead.
            const std::uint8_t first = reader.ReadByte();
            if (unit == 1) {
                pixelsOut[at] = first;
            } else if (first < 0x80) {
                const std::uint8_t second = reader.ReadByte();
                pixelsOut[at] = first;
                pixelsOut[at + 1] = second;
                dictionary.Insert(static_cast<std::uint16_t>(first << 8 | second));
            } else {
                // The seven low bits and one more bit form the code 0 to 255.
                const auto code = static_cast<std::uint8_t>((first & 0x7Fu) << 1 | reader.ReadBit());
                const std::uint16_t colour = dictionary.Lookup(code);
                pixelsOut[at] = static_cast<std::uint8_t>(colour >> 8);
                pixelsOut[at + 1] = static_cast<std::uint8_t>(colour);
            }
            ++p;
        } else if (reader.ReadBit() == 0) {
            // Copy from a row further up: r + 2 rows, 2 to 17.
            const std::uint32_t r = reader.ReadBits(4);
            const std::uint32_t x = reader.ReadBits(5);
            const std::uint32_t length = reader.ReadLength();
            p = CopyUnits(pixelsOut, unit, limit, p, WindowSource(p, width, std::int64_t{r} + 2, x), length);
        } else if (reader.ReadBit() != 0) {
            // Near copy: 1 to 16 units back in the output.
            const std::uint32_t distance = reader.ReadBits(4) + 1;
            const std::uint32_t length = reader.ReadLength();
            p = CopyUnits(pixelsOut, unit, limit, p, p - distance, length);
        } else {
            // Copy from the row directly above.
            const std::uint32_t x = reader.ReadBits(5);
            const std::uint32_t length = reader.ReadLength();
            p = CopyUnits(pixelsOut, unit, limit, p, WindowSource(p, width, 1, x), length);
        }
        // The overrun flag is sticky, so the first token to see it set is
        // the one that read past the end.
        if (missingFrom < 0 && reader.Overrun()) {
            missingFrom = tokenStart * unit;
        }
    }
    return missingFrom;
}
