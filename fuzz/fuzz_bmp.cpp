// SPDX-License-Identifier: MIT
// Fuzz target: the tool's own BMP reader, through the checks of
// fuzz_reader.h.
#include "cli/bmp_io.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzReader(ReadBmp, data, size);
    return 0;
}
