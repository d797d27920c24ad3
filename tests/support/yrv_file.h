// SPDX-License-Identifier: MIT
// Test-only writer of YRV headers: lays out the fixed header, the optional
// colour table and the stream exactly where a reader expects them, so a test
// states only the fields it is about.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/layout.h"

struct YrvFileLayout {
    std::uint8_t pixelFormat = 1;     // 1: 8-bit indexed, 2: 15-bit colour
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    bool hasColourTable = false;
    std::uint16_t entryCount = 0;      // table length is entryCount x multiplier x 2
    std::uint8_t multiplier = 1;
    std::vector<std::uint8_t> colourTable; // written as given, then zero-padded to length
    std::vector<std::uint8_t> stream;
};

inline std::vector<std::uint8_t> MakeYrvFile(const YrvFileLayout& fields)
{
    using namespace layout;
    const std::uint32_t tableBytes = fields.hasColourTable ? TableBytes(fields.entryCount, fields.multiplier) : 0;
    const std::size_t streamAt = fields.hasColourTable ? DataOffsetAfterTable(tableBytes) : kFixedHeaderSize;
    std::vector<std::uint8_t> file(streamAt + fields.stream.size(), 0);
    file[0] = kSignature0;
    file[1] = kSignature1;
    file[kPixelFormatAt] = fields.pixelFormat;
    file[kTableFlagAt] = fields.hasColourTable ? 1 : 0;
    file[kWidthAt] = static_cast<std::uint8_t>(fields.width);
    file[kWidthAt + 1] = static_cast<std::uint8_t>(fields.width >> 8);
    file[kHeightAt] = static_cast<std::uint8_t>(fields.height);
    file[kHeightAt + 1] = static_cast<std::uint8_t>(fields.height >> 8);
    if (fields.hasColourTable) {
        file[kTableEntriesAt] = static_cast<std::uint8_t>(fields.entryCount);
        file[kTableEntriesAt + 1] = static_cast<std::uint8_t>(fields.entryCount >> 8);
        file[kTableMultiplierAt] = fields.multiplier;
        const std::size_t given = std::min<std::size_t>(fields.colourTable.size(), tableBytes);
        std::copy_n(fields.colourTable.begin(), given, file.begin() + kTableAt);
    }
    std::copy(fields.stream.begin(), fields.stream.end(), file.begin() + static_cast<std::ptrdiff_t>(streamAt));
    return file;
}
