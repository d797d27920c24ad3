// SPDX-License-Identifier: MIT
// The test programs' way to a fixture: the whole of a file as bytes, and
// the valid pictures of tests/data in a fixed order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every .yrv in data/valid, sorted, so a failure names the same file each run.
inline std::vector<std::filesystem::path> ValidFixtures(const std::filesystem::path& data)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(data / "valid"))
        if (entry.path().extension() == ".yrv")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}
