// SPDX-License-Identifier: MIT
// Dispatch by signature to the readers of the four formats.
#include "picture_input.h"

#include <cstring>
#include <new>

#include "bmp_io.h"
#include "gif_io.h"
#include "jpeg_io.h"
#include "png_io.h"

// Picks a reader by a file's leading bytes and gives back its raster, turned from palette indices
// into colours unless the options keep them. ReadPicture runs DetectType, then the chosen reader,
// then ExpandIndices, and stops at the first step that fails.
PictureType DetectType(std::span<const std::uint8_t> file)
{
    // The size test comes first, so memcmp never reads past a file shorter than the signature; an
    // empty file ends as Unknown.
    const auto starts = [&](const char* signature, std::size_t size) {
        return file.size() >= size && std::memcmp(file.data(), signature, size) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return PictureType::Png;
    if (starts("\xFF\xD8\xFF", 3))
        return PictureType::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return PictureType::Gif;
    if (starts("BM", 2))
        return PictureType::Bmp;
    if (starts("\x83\xA1", 2))
        return PictureType::Yrv;
    return PictureType::Unknown;
}

void ExpandIndices(Raster& raster)
{
    if (!raster.indexed)
        return;
    const std::size_t entry = raster.alpha ? 4 : 3;
    // Allocated before raster changes, so a bad_alloc leaves it whole.
    std::vector<std::uint8_t> colours(raster.pixels.size() * entry);
    // Each index must have a palette entry, as none is checked here. With alpha, pixel 5 of index
    // 2 copies palette bytes 8 to 11 to colours 20 to 23.
    for (std::size_t k = 0; k < raster.pixels.size(); ++k)
        std::memcpy(&colours[entry * k], &raster.palette[entry * raster.pixels[k]], entry);
    raster.pixels = std::move(colours);
    raster.palette.clear();
    raster.indexed = false;
}

bool ReadPicture(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error)
{
    bool ok = false;
    switch (DetectType(file)) {
    case PictureType::Png: ok = ReadPng(file, options, picture, error); break;
    case PictureType::Jpeg: ok = ReadJpeg(file, options, picture, error); break;
    case PictureType::Gif: ok = ReadGif(file, options, picture, error); break;
    case PictureType::Bmp: ok = ReadBmp(file, options, picture, error); break;
    case PictureType::Yrv: error = "is a YRV picture already (encode reads PNG, JPEG, GIF and BMP files)"; return false;
    case PictureType::Unknown: error = "not a PNG, JPEG, GIF or BMP file"; return false;
    }
    if (!ok)
        return false;
    if (!options.keepIndices) {
        // On bad_alloc picture still holds the reader's indexed raster, though the result is
        // false.
        try {
            ExpandIndices(picture);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
            return false;
        }
    }
    return true;
}
