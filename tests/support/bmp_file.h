// BMP files built field by field, for the tests of the tool's BMP reader:
// the caller gives the header's fields, the colour table and the rows as
// they are stored, and gets the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct BmpSpec {
    std::uint32_t headerSize = 40; // 12 (core), 40 (info), 52, 56, 108 or 124
    std::int32_t width = 0;
    std::int32_t height = 0; // negative: rows stored top-down
    std::uint16_t depth = 24;
    std::uint32_t compression = 0; // 0 BI_RGB, 1 RLE8, 3 BI_BITFIELDS, ...
    std::uint32_t coloursUsed = 0;
    // Written after a 40-byte header, or into a larger one at byte 54.
    std::vector<std::uint32_t> masks;
    std::vector<std::uint8_t> table; // as stored: 4 bytes an entry (3 after a core header)
    std::vector<std::uint8_t> rows;  // as stored: padded, in file order
};

inline void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::vector<std::uint8_t> MakeBmp(const BmpSpec& spec)
{
    const bool core = spec.headerSize == 12;
    const std::size_t masksAfter = spec.headerSize == 40 ? 4 * spec.masks.size() : 0;
    const std::size_t tableAt = 14 + spec.headerSize + masksAfter;
    const std::size_t rowsAt = tableAt + spec.table.size();
    std::vector<std::uint8_t> file(rowsAt, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLe(file, 2, static_cast<std::uint32_t>(rowsAt + spec.rows.size()), 4);
    PutLe(file, 10, static_cast<std::uint32_t>(rowsAt), 4);
    PutLe(file, 14, spec.headerSize, 4);
    if (core) {
        PutLe(file, 18, static_cast<std::uint32_t>(spec.width), 2);
        PutLe(file, 20, static_cast<std::uint32_t>(spec.height), 2);
        PutLe(file, 22, 1, 2);
        PutLe(file, 24, spec.depth, 2);
    } else {
        PutLe(file, 18, static_cast<std::uint32_t>(spec.width), 4);
        PutLe(file, 22, static_cast<std::uint32_t>(spec.height), 4);
        PutLe(file, 26, 1, 2);
        PutLe(file, 28, spec.depth, 2);
        PutLe(file, 30, spec.compression, 4);
        PutLe(file, 34, static_cast<std::uint32_t>(spec.rows.size()), 4);
        PutLe(file, 46, spec.coloursUsed, 4);
        for (std::size_t k = 0; k < spec.masks.size(); ++k)
            PutLe(file, 54 + 4 * k, spec.masks[k], 4);
    }
    std::copy(spec.table.begin(), spec.table.end(), file.begin() + static_cast<std::ptrdiff_t>(tableAt));
    file.insert(file.end(), spec.rows.begin(), spec.rows.end());
    return file;
}
