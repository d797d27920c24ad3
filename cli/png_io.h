// PNG files in memory, through libpng: read any PNG as 8-bit RGB or as
// palette indices, and write palette or RGB PNGs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool indexed = false;              // pixels are palette indices, else RGB
    std::vector<std::uint8_t> palette; // indexed: red, green, blue per entry, at most 256 entries
    std::vector<std::uint8_t> pixels;  // top row first; 1 byte per pixel, or 3 (red, green, blue)
};

// keepIndices: a palette PNG comes back indexed with its own palette;
// every other PNG, and every PNG when keepIndices is false, comes back as
// 8-bit RGB (grey expanded, 16-bit channels cut to their high byte, alpha and
// transparency dropped). Pictures wider or taller than maxSide are refused
// before their pixels are read. On failure, error says why.
bool ReadPng(std::span<const std::uint8_t> file, bool keepIndices, std::uint32_t maxSide, PngPicture& picture,
             std::string& error);

bool WritePng(const PngPicture& picture, std::vector<std::uint8_t>& file, std::string& error);
