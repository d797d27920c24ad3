// DecodeImageStream: expands the compressed pixel stream of a YRV picture
// into raw top-down pixels.
#pragma once

#include <cstdint>
#include <span>

#include "format/image_descriptor.h"

// What a decode found out about its input.
struct StreamOutcome {
    // The output byte position of the first token that wanted input past the
    // end of the data: from there on the picture came from zero bytes and
    // zero bits. -1 when the picture was complete before the data ran out.
    // (A file cut short still decodes; hosts rely on that. This lets a
    // caller tell it apart from a whole one.)
    std::int64_t missingFrom = -1;
};

// imageData is the picture from its first header byte to the end of what is
// available; descriptor comes from ParseImageHeader on the same bytes.
//
// Decodes the first min(decodedSize, pixelsOut.size()) bytes, rounded down to
// whole pixels (the limit), and writes nothing else. For every input, valid or
// not, it never reads imageData or pixelsOut out of bounds: missing input
// reads as zero bytes and zero bits, and a copy source before the first pixel
// or at or past the limit reads as zero.
StreamOutcome DecodeImageStream(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                const ImageDescriptor& descriptor);

// The same decoder with its portable fast loop, whatever the processor has.
// DecodeImageStream picks a second build of that loop on processors that
// have BMI2; the tests run both, since a machine runs only one of them.
StreamOutcome DecodeImageStreamPortably(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                        const ImageDescriptor& descriptor);
