// SPDX-License-Identifier: MIT
// PNG files in memory, through libpng: read any PNG as 8-bit colours or as
// palette indices, and write palette or RGB PNGs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "raster.h"

// An opaque PNG: no alpha.
using PngPicture = Raster;

// With keepIndices a palette PNG comes back indexed with its own palette
// (its transparency, if any, as the entries' alpha); every other PNG, and
// every PNG without keepIndices, comes back as 8-bit colours: grey expanded
// to RGB, 16-bit channels scaled to 8 bits, and an alpha channel or a
// transparent colour as alpha. Sizes past the options' limits are refused
// before any pixels are read. On failure, error says why.
bool ReadPng(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error);

// What a written PNG says besides its pixels. significantBits, when not 0,
// goes into sBIT for each of red, green and blue; a pixel aspect goes into
// pHYs with the unit unknown (only when both are above 0); each text is a
// tEXt chunk (keyword, Latin-1 text), before the pixels, where a reader
// finds it without inflating anything.
struct PngExtras {
    int significantBits = 0;
    std::uint32_t aspectX = 0;
    std::uint32_t aspectY = 0;
    std::vector<std::pair<std::string, std::string>> texts;
    int compressionLevel = -1; // zlib's 0 to 9; -1 for libpng's default
};

bool WritePng(const PngPicture& picture, std::vector<std::uint8_t>& file, std::string& error,
              const PngExtras& extras = {});
