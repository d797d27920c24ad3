// SPDX-License-Identifier: MIT
// BMP files in memory: the uncompressed kinds Windows writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "raster.h"

// Reads a BMP file with a core (12-byte), info (40-byte) or V2 to V5 (52 to
// 124-byte) header, rows bottom-up or top-down: 1, 4 and 8-bit indexed
// pictures (their palette and indices as stored), and 16, 24 and 32-bit
// colour (BI_RGB, or BI_BITFIELDS with any contiguous masks). A 32-bit
// picture has alpha only when an alpha mask says so and some pixel's alpha
// is not zero (writers that leave the byte unused leave it zero). Compressed
// files (RLE, JPEG, PNG) are refused with the compression named. Every size
// is checked, and the rows must lie inside the file, before pixels are
// allocated. On failure, error says why.
bool ReadBmp(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error);
