// SPDX-License-Identifier: MIT
// BMP files built field by field, for the tests of the tool's BMP reader:
// the caller gives the header's fields, the colour table and the rows as
// they are stored, and gets the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct BmpFields {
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

inline std::vector<std::uint8_t> MakeBmp(const BmpFields& fields)
{
    const bool core = fields.headerSize == 12;
    const std::size_t masksAfter = fields.headerSize == 40 ? 4 * fields.masks.size() : 0;
    const std::size_t tableAt = 14 + fields.headerSize + masksAfter;
    const std::size_t rowsAt = tableAt + fields.table.size();
    std::vector<std::uint8_t> file(rowsAt, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLe(file, 2, static_cast<std::uint32_t>(rowsAt + fields.rows.size()), 4);
    PutLe(file, 10, static_cast<std::uint32_t>(rowsAt), 4);
    PutLe(file, 14, fields.headerSize, 4);
    if (core) {
        PutLe(file, 18, static_cast<std::uint32_t>(fields.width), 2);
        PutLe(file, 20, static_cast<std::uint32_t>(fields.height), 2);
        PutLe(file, 22, 1, 2);
        PutLe(file, 24, fields.depth, 2);
    } else {
        PutLe(file, 18, static_cast<std::uint32_t>(fields.width), 4);
        PutLe(file, 22, static_cast<std::uint32_t>(fields.height), 4);
        PutLe(file, 26, 1, 2);
        PutLe(file, 28, fields.depth, 2);
        PutLe(file, 30, fields.compression, 4);
        PutLe(file, 34, static_cast<std::uint32_t>(fields.rows.size()), 4);
        PutLe(file, 46, fields.coloursUsed, 4);
        for (std::size_t k = 0; k < fields.masks.size(); ++k)
            PutLe(file, 54 + 4 * k, fields.masks[k], 4);
    }
    std::copy(fields.table.begin(), fields.table.end(), file.begin() + static_cast<std::ptrdiff_t>(tableAt));
    file.insert(file.end(), fields.rows.begin(), fields.rows.end());
    return file;
}
