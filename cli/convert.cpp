// SPDX-License-Identifier: MIT
#include "convert.h"

#include <algorithm>

namespace {

// Colour words: bits 14-10 blue, 9-5 green, 4-0 red.
void Channels(std::uint16_t colour, Levels levels, std::uint8_t* rgb)
{
    // Shifts bind tighter than the mask, so each line isolates one field and bit 15 is ignored.
    // The bytes come out red first: 0x7C00 has only the blue field set, and fills rgb[2] alone.
    rgb[0] = LevelOf(colour & 31u, levels);
    rgb[1] = LevelOf(colour >> 5 & 31u, levels);
    rgb[2] = LevelOf(colour >> 10 & 31u, levels);
}

} // namespace

std::uint8_t LevelOf(unsigned field, Levels levels)
{
    // field must be 0 to 31. For 16, Full gives 128 | 4 = 132 and Viewer gives 128.
    return static_cast<std::uint8_t>(levels == Levels::Full ? field << 3 | field >> 2 : field << 3);
}

bool PictureToPng(const yrv::Picture& picture, const yrv::Info& info, Levels levels,
                  std::vector<std::pair<std::string, std::string>> texts, std::vector<std::uint8_t>& file,
                  std::string& error)
{
    PngPicture png;
    png.width = static_cast<std::uint32_t>(picture.width);
    png.height = static_cast<std::uint32_t>(picture.height);
    png.indexed = picture.depth == 8;
    if (png.indexed) {
        // Starts at 0, so the palette has at least one entry even when there are no pixels.
        std::uint16_t top = 0;
        for (std::uint16_t index : picture.pixels)
            top = std::max(top, index);
        png.palette.resize(3 * (std::size_t{top} + 1));
        // An index past the stored palette gets colour word 0, black, so every index in the pixels
        // has an entry in the PNG.
        for (std::size_t k = 0; k <= top; ++k)
            Channels(k < picture.palette.size() ? picture.palette[k] : 0, levels, png.palette.data() + 3 * k);
        // Narrows 16-bit values to bytes, which relies on an 8-bit picture holding no index above
        // 255.
        png.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    } else {
        png.pixels.resize(picture.pixels.size() * 3);
        for (std::size_t k = 0; k < picture.pixels.size(); ++k)
            Channels(picture.pixels[k], levels, png.pixels.data() + 3 * k);
    }
    PngExtras extras;
    extras.significantBits = 5;
    // An aspect needs both numbers, so if either is zero or negative both fields keep their
    // defaults.
    if (info.horizontalDensity > 0 && info.verticalDensity > 0) {
        extras.aspectX = static_cast<std::uint32_t>(info.horizontalDensity);
        extras.aspectY = static_cast<std::uint32_t>(info.verticalDensity);
    }
    extras.texts = std::move(texts);
    return WritePng(png, file, error, extras);
}

bool ThumbnailPng(const yrv::Picture& picture, Levels levels, int side, std::vector<std::uint8_t>& file,
                  std::string& error)
{
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t height = static_cast<std::size_t>(picture.height);
    const std::size_t longer = std::max(width, height);
    const std::size_t target = std::min<std::size_t>(longer, static_cast<std::size_t>(side));
    PngPicture small;
    // The longer side becomes target and the other shrinks in proportion: 640 x 200 with side 128
    // gives 128 x 40. A very thin picture would round down to 0, hence the minimum of 1. The
    // picture must not be empty, as longer is the divisor.
    small.width = static_cast<std::uint32_t>(std::max<std::size_t>(1, width * target / longer));
    small.height = static_cast<std::uint32_t>(std::max<std::size_t>(1, height * target / longer));
    small.pixels.resize(std::size_t{small.width} * small.height * 3);
    for (std::size_t y = 0; y < small.height; ++y) {
        // Each block ends where the next begins, so every source row counts once: 10 rows into 4
        // start at 0, 2, 5 and 7.
        const std::size_t top = y * height / small.height;
        const std::size_t bottom = std::max(top + 1, (y + 1) * height / small.height);
        for (std::size_t x = 0; x < small.width; ++x) {
            const std::size_t left = x * width / small.width;
            const std::size_t right = std::max(left + 1, (x + 1) * width / small.width);
            std::uint64_t sum[3] = {};
            for (std::size_t v = top; v < bottom; ++v) {
                for (std::size_t u = left; u < right; ++u) {
                    const std::uint16_t value = picture.pixels[v * width + u];
                    std::uint8_t rgb[3];
                    // Indices are turned into colours before summing, because a mean of indices
                    // would be no colour.
                    Channels(picture.depth == 8 ? (value < picture.palette.size() ? picture.palette[value] : 0) : value,
                             levels, rgb);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgb[c];
                }
            }
            const std::uint64_t count = (bottom - top) * (right - left);
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
            for (int c = 0; c < 3; ++c)
                small.pixels[(y * small.width + x) * 3 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    PngExtras extras;
    // significantBits is not set here, since means can fall between the five-bit levels.
    extras.compressionLevel = 9;
    return WritePng(small, file, error, extras);
}
