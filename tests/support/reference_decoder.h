// SPDX-License-Identifier: MIT
// DecodeImageStreamReference: the straightforward decoder of the YRV pixel
// stream, kept as the oracle for the product's DecodeImageStream. It has the
// same contract, so the two must agree byte for byte on every input.
#pragma once

#include <cstdint>
#include <span>

#include "format/image_descriptor.h"

// Decodes the first min(decodedSize, pixelsOut.size()) bytes, rounded down to
// whole pixels (the limit), and writes nothing else. For every input, valid or
// not, it never reads imageData or pixelsOut out of bounds: missing input
// reads as zero bytes and zero bits, and a copy source before the first pixel
// or at or past the limit reads as zero.
// Returns the output byte position of the first token that read past the
// end of the data, or -1 when none did.
std::int64_t DecodeImageStreamReference(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                        const ImageDescriptor& descriptor);
