// SPDX-License-Identifier: MIT
// A picture as the tool's readers give it, whatever file it came from:
// palette indices with their palette, or 8-bit RGB, optionally with alpha,
// top row first. Composite puts transparent pixels on a background, after
// which every picture is opaque.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool indexed = false; // pixels are palette indices, else colours
    bool alpha = false;   // each palette entry or pixel carries a fourth byte: alpha, 255 opaque
    // indexed: 3 bytes per entry (red, green, blue), 4 with alpha; at most
    // 256 entries. Readers pad it so that every index has an entry.
    std::vector<std::uint8_t> palette;
    // 1 byte per pixel (an index), or 3 (red, green, blue), 4 with alpha.
    std::vector<std::uint8_t> pixels;
};

// What a reader may accept. The limits are checked against the header,
// before any pixels are allocated, so a small file cannot claim a huge
// picture; within them, the readers store rows as they decode (GrowRaster),
// so a file that ends early has held about what its data gave.
struct ReadOptions {
    bool keepIndices = true;           // else every picture comes back as colours
    std::uint32_t maxSide = 65535;     // the format's limit on each side
    std::uint64_t maxPixels = 0x7FFFFFFF; // width x height at most
};

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// "" when width x height fits the options, else the message that says why.
std::string CheckRasterSize(std::uint64_t width, std::uint64_t height, const ReadOptions& options);

// Sizes bytes to size, of the whole a complete picture will need: the
// capacity steps through whole / 2^k (at least 1 MiB), so a read that stops
// early holds at most about twice what it stored, and a complete one is
// copied a few times and holds 1.5 x whole at its last step. Throws
// std::bad_alloc.
void GrowRaster(std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t whole);

// Gives an indexed raster's palette an entry for every index its pixels use:
// missing entries are opaque black, as a viewer shows an index past the
// table. No-op when nothing is missing.
void PadPalette(Raster& raster);

// Puts every pixel with alpha below 255 on the background (the colours are
// mixed in proportion to alpha, rounded) and drops alpha; an indexed picture
// keeps its indices and has its palette entries mixed instead. Returns
// whether any pixel (or used palette entry) was not opaque.
bool Composite(Raster& raster, Colour background);

// Parses white, black, grey, red, green, blue, yellow, cyan, magenta, or
// #RGB / #RRGGBB (the # may be left out). False for anything else.
bool ParseColour(const std::string& text, Colour& colour);
