// SPDX-License-Identifier: MIT
// PNG files in memory, through libpng: read any PNG as 8-bit colours or as
// palette indices, and write palette or RGB PNGs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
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

bool WritePng(const PngPicture& picture, std::vector<std::uint8_t>& file, std::string& error);
