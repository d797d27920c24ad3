// SPDX-License-Identifier: MIT
// What the C++ interface (yrv.cpp) and the C one (c_interface.cpp) share:
// the checks that decide whether a file can be decoded, and the encoder's
// reasons in the library's terms. Not installed.
#pragma once

#include <cstdint>
#include <span>

#include "format/encoder.h"
#include "format/header.h"
#include "format/image_descriptor.h"
#include "format/stream_decoder.h"
#include "yrv.h"

namespace yrv::internal {

// Parses the header and checks the size: what GetPicture refuses before it
// allocates anything (the header's faults, and TooLarge where GetPicture
// answers ResultNoMemory).
Error CheckForDecoding(std::span<const std::uint8_t> file, ImageDescriptor& descriptor);

// The colour table's entries as stored (entry count x multiplier), 0 without
// a table. Precondition: the header parsed.
std::uint32_t ColourTableEntries(std::span<const std::uint8_t> file);

Error FromEncoder(const EncodeCheck& check);
Error FromHeader(const HeaderCheck& check);

// The first pixel the stream did not reach, -1 when it reached them all.
inline std::int64_t FirstMissingPixel(const StreamOutcome& outcome, const ImageDescriptor& descriptor)
{
    return outcome.missingFrom < 0 ? -1 : outcome.missingFrom / UnitSize(descriptor);
}

} // namespace yrv::internal
