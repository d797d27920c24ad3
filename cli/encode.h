// SPDX-License-Identifier: MIT
// What `encode` makes of a picture file. By the library's rule
// (yrv::EncodePixels) with --depth auto: 8-bit when the colours are few
// enough, else 15-bit, the same file every writer of this project makes
// from the same pixels. Else at the depth asked for: an 8-bit picture keeps
// its own palette and indices when it has few enough, else its colours
// (exactly, by the library's rule, when they are few enough), else they are
// reduced; a 15-bit picture keeps every colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quantise.h"
#include "raster.h"
#include "yrv.h"

struct EncodeSettings {
    int depth = 8;     // 8, 15, or 0: the library's choice (--depth auto)
    int colours = 256; // 8-bit pictures: at most this many colours (2 to 256)
    Dither dither = Dither::FloydSteinberg;
    Colour background{255, 255, 255};
    std::string backgroundName = "white"; // as given, for the note
    yrv::Parse parse = yrv::Parse::Optimal;
};

// The most pixels `encode` reads a picture of: the format's own limit at
// the largest depth the settings may give (yrv::MaxPixels), which the
// library would enforce anyway; the readers refuse a larger picture from
// its header, before reading any rows.
std::uint64_t MostPixels(const EncodeSettings& settings);

// Reads a PNG, JPEG, GIF or BMP file and writes the YRV file for it into
// output. The input is released once read, to keep the memory of a large
// picture down. Returns "" or the message for the file. note is set when
// the picture had transparent pixels, which were put on the background.
std::string EncodeFile(std::vector<std::uint8_t>& file, const EncodeSettings& settings,
                       std::vector<std::uint8_t>& output, std::string& note);
