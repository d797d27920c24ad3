// SPDX-License-Identifier: MIT
// What the fuzz targets of the tool's picture readers share. The input is
// a file, held read-only at the end of a guarded page, so a read past it
// faults even without a sanitizer; bit 0 of its last byte chooses whether
// the reader keeps indices (else every picture comes back as colours).
// A reader must either refuse with a message or give a picture that keeps
// every promise of raster.h within the limits; compositing and expanding
// the indices must then keep theirs.
#pragma once

#include <algorithm>
#include <span>
#include <string>

#include "cli/picture_input.h"
#include "cli/raster.h"
#include "fuzz_target.h"
#include "support/guarded_bytes.h"

using ReaderFunction = bool (*)(std::span<const std::uint8_t>, const ReadOptions&, Raster&, std::string&);

inline void CheckRaster(const Raster& raster, const ReadOptions& options)
{
    YRV_FUZZ_CHECK(raster.width >= 1 && raster.height >= 1);
    YRV_FUZZ_CHECK(raster.width <= options.maxSide && raster.height <= options.maxSide);
    const std::size_t count = std::size_t{raster.width} * raster.height;
    YRV_FUZZ_CHECK(count <= options.maxPixels);
    const std::size_t channels = raster.indexed ? 1 : raster.alpha ? 4 : 3;
    YRV_FUZZ_CHECK(raster.pixels.size() == count * channels);
    if (raster.indexed) {
        const std::size_t entry = raster.alpha ? 4 : 3;
        YRV_FUZZ_CHECK(raster.palette.size() % entry == 0 && raster.palette.size() / entry <= 256);
        const std::uint8_t top = *std::max_element(raster.pixels.begin(), raster.pixels.end());
        YRV_FUZZ_CHECK(top < raster.palette.size() / entry); // every index has an entry
    } else {
        YRV_FUZZ_CHECK(raster.palette.empty());
    }
}

inline void FuzzReader(ReaderFunction read, const std::uint8_t* data, std::size_t size)
{
    static GuardedBytes guarded;
    const std::uint8_t* held = guarded.HoldReadOnly(data, size);
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    ReadOptions options;
    options.keepIndices = (choice & 1) != 0;
    options.maxPixels = 1u << 16; // small, so that each input is quick; a small file may still claim more
    Raster raster;
    std::string error;
    if (!read({held, size}, options, raster, error)) {
        YRV_FUZZ_CHECK(!error.empty());
        return;
    }
    if (!options.keepIndices)
        ExpandIndices(raster); // what ReadPicture does for the PNG reader's siblings
    CheckRaster(raster, options);

    const std::size_t count = std::size_t{raster.width} * raster.height;
    Composite(raster, Colour{255, 255, 255});
    YRV_FUZZ_CHECK(!raster.alpha);
    CheckRaster(raster, options);
    ExpandIndices(raster);
    YRV_FUZZ_CHECK(!raster.indexed && raster.pixels.size() == 3 * count);
}
