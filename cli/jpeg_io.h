// SPDX-License-Identifier: MIT
// JPEG files in memory, through libjpeg(-turbo).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "raster.h"

// Reads a JPEG file as 8-bit RGB: grey and YCbCr pictures through libjpeg's
// own conversion, CMYK and YCCK ones (Adobe's inverted CMYK, as Photoshop
// writes it) by multiplying each colour by its black. Damaged data is an
// error, not a picture with grey blocks: any warning libjpeg gives about the
// data (a premature end, a corrupt code) fails the read, except extra bytes
// between markers, which lose nothing. The size is checked against the
// options' limits before any pixels are allocated, and libjpeg's own
// memory (the coefficients of a progressive picture) is capped in
// proportion to them. On failure, error says why.
bool ReadJpeg(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error);
