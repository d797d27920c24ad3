// Test-only writer of YRV headers: lays out the fixed header, the optional
// colour table and the stream exactly where a reader expects them, so a test
// states only the fields it is about.
#pragma once

#include <cstdint>
#include <vector>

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

inline std::vector<std::uint8_t> MakeYrvFile(const YrvFileLayout& layout)
{
    std::vector<std::uint8_t> file(0x20, 0);
    file[0] = 0x83;
    file[1] = 0xA1;
    file[0x10] = layout.pixelFormat;
    file[0x11] = layout.hasColourTable ? 1 : 0;
    file[0x1C] = static_cast<std::uint8_t>(layout.width);
    file[0x1D] = static_cast<std::uint8_t>(layout.width >> 8);
    file[0x1E] = static_cast<std::uint8_t>(layout.height);
    file[0x1F] = static_cast<std::uint8_t>(layout.height >> 8);
    if (layout.hasColourTable) {
        const std::size_t tableBytes = std::size_t{layout.entryCount} * layout.multiplier * 2;
        file.push_back(static_cast<std::uint8_t>(layout.entryCount));
        file.push_back(static_cast<std::uint8_t>(layout.entryCount >> 8));
        file.push_back(layout.multiplier);
        file.push_back(0);
        std::vector<std::uint8_t> table = layout.colourTable;
        table.resize(tableBytes, 0);
        file.insert(file.end(), table.begin(), table.end());
        file.resize((0x24 + tableBytes + 3) & ~std::size_t{3}, 0);
    }
    file.insert(file.end(), layout.stream.begin(), layout.stream.end());
    return file;
}
