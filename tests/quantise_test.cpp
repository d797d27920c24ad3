// SPDX-License-Identifier: MIT
// The tool's quantiser on pictures whose best palette is known, its
// nearest-colour mapping against a scan of the whole palette, its two
// dithers on a grey that lies halfway between the only two colours, and
// Floyd-Steinberg on a ramp across a few levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/quantise.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::tuple<int, int, int> Key(const Colour& c) { return {c.red, c.green, c.blue}; }

void Put(Bytes& rgb, int r, int g, int b)
{
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
}

bool Shown(const Colour& c)
{
    return c.red % 8 == 0 && c.green % 8 == 0 && c.blue % 8 == 0 && c.red <= 248 && c.green <= 248 && c.blue <= 248;
}

TEST(Quantise, FindsThe256ClustersOfA300ColourPicture)
{
    // 256 centres, shown colours 32 or 64 apart; each pixel thrice, and 44
    // of them with a neighbour 3 levels off in two channels, once: 300
    // colours whose best 256-colour palette is the centres (each cluster's
    // mean is within 1 of its centre, so rounds to it).
    Bytes rgb;
    std::vector<Colour> centreOf; // per pixel
    std::set<std::tuple<int, int, int>> centres;
    int cluster = 0;
    for (int r = 0; r < 256; r += 32)
        for (int g = 0; g < 256; g += 32)
            for (int b = 0; b < 256; b += 64, ++cluster) {
                const Colour centre{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b)};
                centres.insert(Key(centre));
                for (int k = 0; k < 3; ++k) {
                    Put(rgb, r, g, b);
                    centreOf.push_back(centre);
                }
                if (cluster < 44) {
                    Put(rgb, r + 3, g, b + 3);
                    centreOf.push_back(centre);
                }
            }
    ASSERT_EQ(centreOf.size(), 256u * 3 + 44);
    const std::vector<Colour> palette = ChoosePalette(rgb, 256);
    std::set<std::tuple<int, int, int>> found;
    for (const Colour& c : palette)
        found.insert(Key(c));
    EXPECT_EQ(found, centres);
    EXPECT_EQ(palette.size(), 256u);

    // Laid out as a picture of 28 rows of 29: every pixel goes to its
    // centre, with or without Floyd-Steinberg (whose error of at most 3
    // cannot carry a pixel 16 levels towards another cluster).
    for (Dither dither : {Dither::None, Dither::FloydSteinberg}) {
        const std::vector<std::uint8_t> indices = MapToPalette(rgb, 29, 28, palette, dither);
        for (std::size_t k = 0; k < indices.size(); ++k)
            ASSERT_EQ(Key(palette[indices[k]]), Key(centreOf[k])) << "pixel " << k;
    }
}

TEST(Quantise, ATwoColourPictureAskedForTwoColoursIsExact)
{
    // A checkerboard of two shown colours with a stripe of one of them.
    const Colour dark{8, 16, 24};
    const Colour light{200, 96, 48};
    Bytes rgb;
    std::vector<int> which;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            const int k = x == 5 ? 1 : (x + y) % 2;
            const Colour& c = k == 0 ? dark : light;
            Put(rgb, c.red, c.green, c.blue);
            which.push_back(k);
        }
    const std::vector<Colour> palette = ChoosePalette(rgb, 2);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ((std::set<std::tuple<int, int, int>>{Key(palette[0]), Key(palette[1])}),
              (std::set<std::tuple<int, int, int>>{Key(dark), Key(light)}));
    for (Dither dither : {Dither::None, Dither::FloydSteinberg}) {
        const std::vector<std::uint8_t> indices = MapToPalette(rgb, 13, 9, palette, dither);
        for (std::size_t k = 0; k < indices.size(); ++k)
            ASSERT_EQ(Key(palette[indices[k]]), Key(which[k] == 0 ? dark : light)) << "pixel " << k;
    }

    // Asked for more, it gives only what there is.
    EXPECT_EQ(ChoosePalette(rgb, 256).size(), 2u);
}

TEST(Quantise, OnePixelOrOneColourGivesOneShownColour)
{
    // 255 shows as 248, the brightest level; 3 rounds down to 0 and 5 up to 8.
    for (const Bytes& rgb : {Bytes{255, 3, 5}, Bytes(3 * 50, 200)}) {
        const std::vector<Colour> palette = ChoosePalette(rgb, 256);
        ASSERT_EQ(palette.size(), 1u);
        EXPECT_TRUE(Shown(palette[0]));
        if (rgb.size() == 3) {
            EXPECT_EQ(Key(palette[0]), std::make_tuple(248, 0, 8));
        }
        for (Dither dither : {Dither::None, Dither::FloydSteinberg, Dither::Ordered}) {
            const std::vector<std::uint8_t> indices =
                MapToPalette(rgb, static_cast<std::uint32_t>(rgb.size() / 3), 1, palette, dither);
            EXPECT_EQ(indices, std::vector<std::uint8_t>(rgb.size() / 3, 0));
        }
    }
    EXPECT_TRUE(ChoosePalette({}, 256).empty());
}

TEST(Quantise, PalettesHoldOnlyShownColoursAndRepeatThemselves)
{
    std::mt19937 random(7);
    Bytes rgb(3 * 64 * 48);
    for (std::uint8_t& byte : rgb)
        byte = static_cast<std::uint8_t>(random());
    for (int colours : {2, 17, 256}) {
        const std::vector<Colour> palette = ChoosePalette(rgb, colours);
        EXPECT_EQ(palette.size(), static_cast<std::size_t>(colours));
        EXPECT_TRUE(std::all_of(palette.begin(), palette.end(), Shown)) << colours;
        for (Dither dither : {Dither::None, Dither::FloydSteinberg, Dither::Ordered}) {
            const std::vector<std::uint8_t> indices = MapToPalette(rgb, 64, 48, palette, dither);
            EXPECT_LT(*std::max_element(indices.begin(), indices.end()), colours);
            // Deterministic: nothing depends on addresses or leftover memory.
            EXPECT_EQ(MapToPalette(rgb, 64, 48, ChoosePalette(rgb, colours), dither), indices);
        }
    }
}

TEST(Quantise, MapsEachPixelToTheNearestColourExactly)
{
    // Any palette, shown colours or not, and pixels everywhere in the cube:
    // the per-block candidate lists must give what a scan of the whole
    // palette gives, the lowest index on a tie included (the palette
    // repeats some colours).
    std::mt19937 random(11);
    for (int size : {1, 3, 40, 256}) {
        std::vector<Colour> palette(static_cast<std::size_t>(size));
        for (Colour& c : palette)
            c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(random())};
        for (int k = 0; k + 1 < size; k += 7)
            palette[static_cast<std::size_t>(k) + 1] = palette[static_cast<std::size_t>(k)];
        Bytes rgb(3 * 100 * 100);
        for (std::uint8_t& byte : rgb)
            byte = static_cast<std::uint8_t>(random());
        const std::vector<std::uint8_t> indices = MapToPalette(rgb, 100, 100, palette, Dither::None);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            int best = 0;
            int bestDistance = 1 << 30;
            for (int p = 0; p < size; ++p) {
                const int dr = palette[p].red - rgb[3 * k], dg = palette[p].green - rgb[3 * k + 1],
                          db = palette[p].blue - rgb[3 * k + 2];
                const int distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = p;
                }
            }
            ASSERT_EQ(indices[k], best) << "palette of " << size << ", pixel " << k;
        }
    }
}

TEST(Quantise, DithersAHalfwayGreyIntoHalfBlackHalfWhite)
{
    const std::vector<Colour> palette = {{0, 0, 0}, {248, 248, 248}};
    const Bytes rgb(3 * 32 * 16, 124); // halfway between 0 and 248
    const auto whites = [](const std::vector<std::uint8_t>& indices, int x0, int y0, int side) {
        int count = 0;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                count += indices[static_cast<std::size_t>(y) * 32 + x];
        return count;
    };
    // Ordered: each 8 x 8 tile holds every threshold once, so exactly half.
    const std::vector<std::uint8_t> ordered = MapToPalette(rgb, 32, 16, palette, Dither::Ordered);
    for (int y = 0; y < 16; y += 8)
        for (int x = 0; x < 32; x += 8)
            EXPECT_EQ(whites(ordered, x, y, 8), 32) << x << "," << y;
    // Floyd-Steinberg: the error carried never exceeds one step, so the
    // whole comes within a pixel or two of half.
    const std::vector<std::uint8_t> diffused = MapToPalette(rgb, 32, 16, palette, Dither::FloydSteinberg);
    EXPECT_NEAR(whites(diffused, 0, 0, 16) + whites(diffused, 16, 0, 16), 256, 2);
    // Without dithering the grey is one colour: the nearer, or on this tie
    // the first.
    const std::vector<std::uint8_t> plain = MapToPalette(rgb, 32, 16, palette, Dither::None);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 32 * 16);
}

TEST(Quantise, FloydSteinbergKeepsARampsLocalMeanOnAFewLevels)
{
    // A grey ramp, 0 to 248 across 256 columns, on five greys 64 apart:
    // mapped alone, a pixel is up to 32 off and an 8 x 8 tile 26 on average.
    // The carried error pulls every tile's mean to within 3 of the ramp's in
    // each channel; with half of it lost (the 7/16 along the row, or all
    // that goes to the next row) some tiles are 10 to 15 off.
    const std::vector<Colour> palette = {{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {248, 248, 248}};
    constexpr int width = 256, height = 32, side = 8;
    Bytes rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Put(rgb, x * 248 / 255, x * 248 / 255, x * 248 / 255);
    // The largest distance between a tile's mean and the ramp's, over the
    // tiles and channels, and where it is.
    const auto worstTile = [&](Dither dither) {
        const std::vector<std::uint8_t> indices = MapToPalette(rgb, width, height, palette, dither);
        std::pair<double, std::string> worst{0.0, ""};
        for (int y0 = 0; y0 < height; y0 += side)
            for (int x0 = 0; x0 < width; x0 += side) {
                int error[3] = {0, 0, 0};
                for (int y = y0; y < y0 + side; ++y)
                    for (int x = x0; x < x0 + side; ++x) {
                        const std::size_t k = static_cast<std::size_t>(y) * width + x;
                        const Colour& shown = palette[indices[k]];
                        error[0] += shown.red - rgb[3 * k];
                        error[1] += shown.green - rgb[3 * k + 1];
                        error[2] += shown.blue - rgb[3 * k + 2];
                    }
                for (int c = 0; c < 3; ++c) {
                    const double mean = std::abs(error[c]) / double{side * side};
                    if (mean > worst.first)
                        worst = {mean, "tile at " + std::to_string(x0) + "," + std::to_string(y0) + ", channel " +
                                           std::to_string(c)};
                }
            }
        return worst;
    };
    const auto diffused = worstTile(Dither::FloydSteinberg);
    EXPECT_LE(diffused.first, 6.0) << diffused.second;
    EXPECT_GT(worstTile(Dither::None).first, 20.0); // the levels are coarse enough to tell
}

} // namespace
