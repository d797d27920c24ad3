// DecodeImageStream: expands the compressed pixel stream of a YRV picture
// into raw top-down pixels.
#pragma once

#include <cstdint>
#include <span>

#include "format/image_descriptor.h"

// imageData is the picture from its first header byte to the end of what is
// available; descriptor comes from ParseImageHeader on the same bytes.
//
// Decodes the first min(decodedSize, pixelsOut.size()) bytes, rounded down to
// whole pixels (the limit), and writes nothing else. For every input, valid or
// not, it never reads imageData or pixelsOut out of bounds: missing input
// reads as zero bytes and zero bits, and a copy source before the first pixel
// or at or past the limit reads as zero.
void DecodeImageStream(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                       const ImageDescriptor& descriptor);

// The same decoder with its portable fast loop, whatever the processor has.
// DecodeImageStream picks a second build of that loop on processors that
// have BMI2; the tests run both, since a machine runs only one of them.
void DecodeImageStreamPortably(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                               const ImageDescriptor& descriptor);
