// SPDX-License-Identifier: MIT
// From a picture file to a yrv::Picture: read, composite, then keep the
// indices, keep the colours, or reduce them.
//
// An 8-bit picture keeps its palette and indices when its palette has at
// most the colours asked for. Otherwise its colours count: each cut to its
// top five bits a channel (what the format keeps, and what a PNG made by
// `decode` gives back exactly), and when there are at most that many the
// palette holds them in order of first appearance. Only a picture with more
// is reduced, by the quantiser, whose palette holds the shown colours
// nearest the source.
#include "encode.h"

#include <vector>

#include "picture_input.h"

namespace {

yrv::Rgb RgbAt(const std::vector<std::uint8_t>& bytes, std::size_t k)
{
    return {bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]};
}

// The colours cut to 15 bits, when there are at most `most` of them:
// indices into a palette in order of first appearance. False when more.
bool ExactPalette(const Raster& raster, int most, yrv::Picture& picture)
{
    std::vector<std::int16_t> indexOf(0x8000, -1);
    for (std::size_t k = 0; k < picture.pixels.size(); ++k) {
        const std::uint16_t colour = yrv::ColourOf(RgbAt(raster.pixels, k));
        if (indexOf[colour] < 0) {
            if (static_cast<int>(picture.palette.size()) == most)
                return false;
            indexOf[colour] = static_cast<std::int16_t>(picture.palette.size());
            picture.palette.push_back(colour);
        }
        picture.pixels[k] = static_cast<std::uint16_t>(indexOf[colour]);
    }
    return true;
}

} // namespace

std::uint64_t MostPixels(const EncodeSettings& settings) { return yrv::MaxPixels(settings.depth); }

std::string MakePicture(std::span<const std::uint8_t> file, const EncodeSettings& settings, yrv::Picture& picture,
                        std::string& note)
{
    ReadOptions options;
    options.keepIndices = settings.depth == 8;
    options.maxPixels = MostPixels(settings);
    Raster raster;
    std::string error;
    if (!ReadPicture(file, options, raster, error))
        return error;
    if (Composite(raster, settings.background))
        note = "transparent pixels put on " + settings.backgroundName + " (--background)";

    picture = {};
    picture.width = static_cast<int>(raster.width);
    picture.height = static_cast<int>(raster.height);
    picture.depth = settings.depth;
    const std::size_t count = std::size_t{raster.width} * raster.height;
    picture.pixels.resize(count);
    if (settings.depth == 15) {
        for (std::size_t k = 0; k < count; ++k)
            picture.pixels[k] = yrv::ColourOf(RgbAt(raster.pixels, k));
        return {};
    }
    if (raster.indexed && raster.palette.size() / 3 <= static_cast<std::size_t>(settings.colours)) {
        for (std::size_t k = 0; k < raster.palette.size(); k += 3)
            picture.palette.push_back(yrv::ColourOf({raster.palette[k], raster.palette[k + 1], raster.palette[k + 2]}));
        picture.pixels.assign(raster.pixels.begin(), raster.pixels.end());
        return {};
    }
    ExpandIndices(raster);
    if (ExactPalette(raster, settings.colours, picture))
        return {};

    picture.palette.clear();
    const std::vector<Colour> palette = ChoosePalette(raster.pixels, settings.colours);
    const std::vector<std::uint8_t> indices =
        MapToPalette(raster.pixels, raster.width, raster.height, palette, settings.dither);
    for (const Colour& colour : palette)
        picture.palette.push_back(yrv::ColourOf({colour.red, colour.green, colour.blue}));
    picture.pixels.assign(indices.begin(), indices.end());
    return {};
}
