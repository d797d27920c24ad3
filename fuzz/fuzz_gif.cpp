// SPDX-License-Identifier: MIT
// Fuzz target: the glue around giflib (the first frame placed on the
// screen, transparency, interlacing, the palette padded for every index),
// through the checks of fuzz_reader.h.
#include "cli/gif_io.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzReader(ReadGif, data, size);
    return 0;
}
