// SPDX-License-Identifier: MIT
// What `encode` makes of a picture file: an 8-bit picture (its own palette
// and indices when it has few enough, else its colours, exactly when they
// are few enough at 15 bits, else reduced) or a 15-bit one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "quantise.h"
#include "raster.h"
#include "yrv.h"

struct EncodeSettings {
    int depth = 8;
    int colours = 256; // 8-bit pictures: at most this many colours (2 to 256)
    Dither dither = Dither::FloydSteinberg;
    Colour background{255, 255, 255};
    std::string backgroundName = "white"; // as given, for the note
};

// The most pixels `encode` reads a picture of: for now the format's own
// limit at the depth (yrv::MaxPixels), which Encode would enforce anyway;
// the readers refuse a larger picture from its header, before reading any
// rows. A --max-pixels option lowers it here.
std::uint64_t MostPixels(const EncodeSettings& settings);

// Reads a PNG, JPEG, GIF or BMP file into a picture ready for yrv::Encode.
// Returns "" or the message for the file. note is set when the picture had
// transparent pixels, which were put on the background.
std::string MakePicture(std::span<const std::uint8_t> file, const EncodeSettings& settings, yrv::Picture& picture,
                        std::string& note);
