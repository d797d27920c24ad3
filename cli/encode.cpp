// SPDX-License-Identifier: MIT
// From a picture file to a YRV file: read, then let the library encode the
// pixels, keep the indices, or reduce the colours.
//
// The library's yrv::EncodePixels holds the one rule for pixels: each
// channel cut to its top five bits (what the format keeps, and what a PNG
// made by `decode` gives back exactly), alpha put on the background, and at
// most 256 colours numbered in order of first appearance. The tool takes it
// for --depth auto and --depth 15, and for an 8-bit picture of at most
// --colours colours, so those files are byte for byte what the C interface
// and every binding make of the same pixels. Two roads are the tool's own:
// a picture with a palette of at most --colours entries keeps that palette
// and its indices, and one with more colours is reduced by the quantiser,
// whose palette holds the shown colours nearest the source. Both need the
// composited colours themselves, which the library does not hand out, so
// they composite here (Composite, by the same formula).
#include "encode.h"

#include <vector>

#include "picture_input.h"

namespace {

yrv::Pixels PixelsOf(const Raster& raster)
{
    yrv::Pixels pixels;
    pixels.width = static_cast<int>(raster.width);
    pixels.height = static_cast<int>(raster.height);
    pixels.order = raster.alpha ? yrv::PixelOrder::Rgba : yrv::PixelOrder::Rgb;
    pixels.bytes = raster.pixels;
    return pixels;
}

// The library's rule at the depth given (0: its choice).
yrv::Error EncodeByRule(const Raster& raster, const EncodeSettings& settings, int depth,
                        std::vector<std::uint8_t>& output, yrv::PixelChoice& choice)
{
    yrv::PixelOptions options;
    options.parse = settings.parse;
    options.depth = depth;
    options.background[0] = settings.background.red;
    options.background[1] = settings.background.green;
    options.background[2] = settings.background.blue;
    return yrv::EncodePixels(PixelsOf(raster), output, options, &choice);
}

std::string Encode(const yrv::Picture& picture, const EncodeSettings& settings, std::vector<std::uint8_t>& output)
{
    if (const yrv::Error error = yrv::Encode(picture, output, {settings.parse}))
        return yrv::Describe(error);
    return {};
}

} // namespace

// Auto may still give 15 bits: the library refuses such a picture too
// large for them (TooLarge) once it has counted its colours.
std::uint64_t MostPixels(const EncodeSettings& settings)
{
    return yrv::MaxPixels(settings.depth == 15 ? 15 : 8);
}

std::string EncodeFile(std::vector<std::uint8_t>& file, const EncodeSettings& settings,
                       std::vector<std::uint8_t>& output, std::string& note)
{
    ReadOptions options;
    options.keepIndices = settings.depth == 8;
    options.maxPixels = MostPixels(settings);
    Raster raster;
    std::string error;
    const bool read = ReadPicture(file, options, raster, error);
    file = {};
    if (!read)
        return error;
    const std::string transparent = "transparent pixels put on " + settings.backgroundName + " (--background)";

    const std::size_t entry = raster.alpha ? 4 : 3;
    if (settings.depth == 8 && raster.indexed && raster.palette.size() / entry <= std::size_t(settings.colours)) {
        if (Composite(raster, settings.background))
            note = transparent;
        yrv::Picture picture;
        picture.width = static_cast<int>(raster.width);
        picture.height = static_cast<int>(raster.height);
        picture.depth = 8;
        for (std::size_t k = 0; k < raster.palette.size(); k += 3)
            picture.palette.push_back(yrv::ColourOf({raster.palette[k], raster.palette[k + 1], raster.palette[k + 2]}));
        picture.pixels.assign(raster.pixels.begin(), raster.pixels.end());
        raster = {};
        return Encode(picture, settings, output);
    }
    ExpandIndices(raster);

    yrv::PixelChoice choice;
    const yrv::Error byRule = EncodeByRule(raster, settings, settings.depth, output, choice);
    if (!byRule && (settings.depth != 8 || choice.colours <= unsigned(settings.colours))) {
        if (choice.composited)
            note = transparent;
        return {};
    }
    // More colours than an 8-bit picture may have: reduced. (With fewer
    // --colours than 256, a picture of between those and 256 was encoded
    // above for nothing but its count.)
    if (byRule && (settings.depth != 8 || byRule.kind != yrv::ErrorKind::PaletteTooLong))
        return yrv::Describe(byRule);
    output.clear();
    if (Composite(raster, settings.background))
        note = transparent;
    yrv::Picture picture;
    picture.width = static_cast<int>(raster.width);
    picture.height = static_cast<int>(raster.height);
    picture.depth = 8;
    const std::vector<Colour> palette = ChoosePalette(raster.pixels, settings.colours);
    const std::vector<std::uint8_t> indices =
        MapToPalette(raster.pixels, raster.width, raster.height, palette, settings.dither);
    raster = {};
    for (const Colour& colour : palette)
        picture.palette.push_back(yrv::ColourOf({colour.red, colour.green, colour.blue}));
    picture.pixels.assign(indices.begin(), indices.end());
    return Encode(picture, settings, output);
}
