// SPDX-License-Identifier: MIT
// The pictures `encode` reads: PNG, JPEG, GIF and BMP, told apart by their
// first bytes, not their names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "raster.h"

enum class PictureType { Png, Jpeg, Gif, Bmp, Yrv, Unknown };

PictureType DetectType(std::span<const std::uint8_t> file);

// Reads any of the four through its reader. Without keepIndices an indexed
// picture comes back as colours. Alpha is left for the caller to composite.
bool ReadPicture(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error);

// An indexed raster as colours (with alpha if its palette has it).
void ExpandIndices(Raster& raster);
