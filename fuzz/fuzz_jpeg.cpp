// SPDX-License-Identifier: MIT
// Fuzz target: the glue around libjpeg-turbo (the size check before any
// allocation, the memory and scan limits, warnings taken as errors, CMYK),
// through the checks of fuzz_reader.h.
#include "cli/jpeg_io.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzReader(ReadJpeg, data, size);
    return 0;
}
