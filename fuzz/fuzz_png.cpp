// SPDX-License-Identifier: MIT
// Fuzz target: the glue around libpng (the limits and skipped chunks, rows
// stored as they decode, the passes of an interlaced picture put in place,
// the palette with its transparency), through the checks of fuzz_reader.h.
//
// libpng refuses a chunk whose CRC is wrong, which nearly every mutation
// makes it; so each chunk's CRC is made right first, as far as the input
// has whole chunks, and the mutations reach the parsers behind the check.
#include <cstring>
#include <vector>

#include "cli/png_io.h"
#include "fuzz_reader.h"

namespace {

std::uint32_t Crc(const std::uint8_t* data, std::size_t size)
{
    static const auto table = [] {
        std::vector<std::uint32_t> entries(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < size; ++k)
        c = table[(c ^ data[k]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// After the 8-byte signature: length (4), type (4), data, CRC (4) over the
// type and data.
void FixCrcs(std::vector<std::uint8_t>& file)
{
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint64_t length = std::uint64_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (length > file.size() - at - 12)
            return;
        const std::size_t end = at + 8 + static_cast<std::size_t>(length);
        const std::uint32_t crc = Crc(&file[at + 4], end - at - 4);
        for (int k = 0; k < 4; ++k)
            file[end + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        at = end + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file(data, data + size);
    FixCrcs(file);
    FuzzReader(ReadPng, file.data(), file.size());
    return 0;
}
