// SPDX-License-Identifier: MIT
// A decoded YRV picture as a PNG file, for `decode` and `rescue`: its
// colours at the levels asked for, and what the PNG can keep of the rest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "png_io.h"
#include "yrv.h"

// How a 5-bit field becomes 8 bits. Viewer: the top five bits, as the
// plug-in hands them to a viewer (31 -> 248). Full: the five bits repeated
// into the low three (v << 3 | v >> 2), so 31 -> 255 and 0 stays 0.
enum class Levels { Viewer, Full };

std::uint8_t LevelOf(unsigned field, Levels levels);

// 8-bit pictures as palette PNGs, with as many entries as the highest index
// needs; 15-bit pictures as RGB. Every PNG says its colours have five
// significant bits (sBIT 5 5 5: an 8-bit picture's table holds colour words
// too), and the header's densities, when both are set, become pHYs's pixel
// aspect with the unit unknown. texts become tEXt chunks.
bool PictureToPng(const yrv::Picture& picture, const yrv::Info& info, Levels levels,
                  std::vector<std::pair<std::string, std::string>> texts, std::vector<std::uint8_t>& file,
                  std::string& error);

// A small RGB PNG of the picture, at most side pixels each way (never
// enlarged), each pixel the mean of the block it stands for.
bool ThumbnailPng(const yrv::Picture& picture, Levels levels, int side, std::vector<std::uint8_t>& file,
                  std::string& error);
