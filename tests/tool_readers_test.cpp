// SPDX-License-Identifier: MIT
// The tool's own BMP reader on hand-built files (every kind it reads, and
// one file per fault), its PNG reader on pictures of awkward sizes,
// interlaced or not, compositing onto a background, and colour names.
#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "cli/bmp_io.h"
#include "cli/png_io.h"
#include "cli/raster.h"
#include "support/bmp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ReadCase {
    const char* name;
    BmpFields fields;
    bool indexed;
    Bytes palette; // RGB, as read
    Bytes pixels;  // top row first
    bool alpha = false;
};

// A 4-entry table as stored (blue, green, red, unused).
const Bytes kTable4 = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0, 0x90, 0x80, 0x70, 0, 0xC0, 0xB0, 0xA0, 0};
const Bytes kPalette4 = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};

TEST(BmpReader, ReadsEveryKindItTakes)
{
    const ReadCase cases[] = {
        // 3 x 2, 8-bit: rows padded to 4 bytes; bottom-up, so the file's
        // first row is the picture's last.
        {"8-bit bottom-up", {40, 3, 2, 8, 0, 0, {}, kTable4, {2, 3, 0, 0xEE, 0, 1, 2, 0xEE}}, true, kPalette4,
         {0, 1, 2, 2, 3, 0}},
        {"8-bit top-down", {40, 3, -2, 8, 0, 0, {}, kTable4, {2, 3, 0, 0xEE, 0, 1, 2, 0xEE}}, true, kPalette4,
         {2, 3, 0, 0, 1, 2}},
        // Two entries used; index 3 has none and shows black.
        {"8-bit short table", {40, 2, 1, 8, 0, 2, {}, Bytes(kTable4.begin(), kTable4.begin() + 8), {1, 3, 0, 0}},
         true, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0, 0, 0, 0, 0}, {1, 3}},
        // 10 x 1, 1-bit: the first pixel in the top bit.
        {"1-bit", {40, 10, 1, 1, 0, 2, {}, Bytes(kTable4.begin(), kTable4.begin() + 8), {0xA5, 0x80, 0, 0}}, true,
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 0}},
        {"4-bit", {40, 3, 1, 4, 0, 4, {}, kTable4, {0x31, 0x20, 0, 0}}, true, kPalette4, {3, 1, 2}},
        // The core header: 16-bit sizes, 3-byte entries.
        {"core 8-bit", {12, 2, 1, 8, 0, 0, {}, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}, {1, 0, 0, 0}}, true,
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, {1, 0}},
        // 2 x 2, 24-bit: blue, green, red; rows of 6 bytes padded to 8.
        {"24-bit", {40, 2, 2, 24, 0, 0, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}, false, {},
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        // 32-bit BI_RGB: the fourth byte is unused, whatever it holds.
        {"32-bit", {40, 2, 1, 32, 0, 0, {}, {}, {1, 2, 3, 0x00, 4, 5, 6, 0x7F}}, false, {}, {3, 2, 1, 6, 5, 4}},
        // V5 with an alpha mask: alpha as stored.
        {"32-bit alpha", {124, 2, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {}, {1, 2, 3, 0x80, 4, 5, 6, 0xFF}},
         false, {}, {3, 2, 1, 0x80, 6, 5, 4, 0xFF}, true},
        // An alpha mask over zero bytes: a writer that did not use them.
        {"32-bit zero alpha", {124, 2, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {}, {1, 2, 3, 0, 4, 5, 6, 0}},
         false, {}, {3, 2, 1, 0xFF, 6, 5, 4, 0xFF}, true},
        // Masks swapped around: red in the low byte.
        {"32-bit bit fields", {40, 1, 1, 32, 3, 0, {0xFF, 0xFF00, 0xFF0000}, {}, {1, 2, 3, 4}}, false, {}, {1, 2, 3}},
        // 16-bit 5-6-5 after a 40-byte header: 31 and 63 stretch to 255;
        // 0x8410 is red 16, green 32, blue 16.
        {"16-bit 565", {40, 2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0xFF, 0xFF, 0x10, 0x84}}, false, {},
         {255, 255, 255, 132, 130, 132}},
        // 16-bit BI_RGB is 5-5-5: 0x7C00 is red.
        {"16-bit 555", {40, 1, 1, 16, 0, 0, {}, {}, {0x00, 0x7C, 0, 0}}, false, {}, {255, 0, 0}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raster raster;
        std::string error;
        ASSERT_TRUE(ReadBmp(MakeBmp(c.fields), ReadOptions{}, raster, error)) << error;
        EXPECT_EQ(raster.width, static_cast<std::uint32_t>(c.fields.width));
        EXPECT_EQ(raster.height, static_cast<std::uint32_t>(c.fields.height < 0 ? -c.fields.height : c.fields.height));
        EXPECT_EQ(raster.indexed, c.indexed);
        EXPECT_EQ(raster.alpha, c.alpha);
        EXPECT_EQ(raster.palette, c.palette);
        EXPECT_EQ(raster.pixels, c.pixels);
    }
}

TEST(BmpReader, RefusesEachFaultWithItsReason)
{
    const BmpFields good{40, 2, 2, 24, 0, 0, {}, {}, Bytes(16, 0)};
    struct FaultCase {
        const char* name;
        Bytes file;
        const char* message;
    };
    const auto with = [&](auto change) {
        BmpFields fields = good;
        change(fields);
        return MakeBmp(fields);
    };
    Bytes cutRows = MakeBmp(good);
    cutRows.resize(cutRows.size() - 3); // the last row needs 6 bytes, and has 5
    Bytes cutHeader = MakeBmp(good);
    cutHeader.resize(30);
    Bytes noTable = with([](BmpFields& s) { s.depth = 8; });
    const FaultCase cases[] = {
        {"not a BMP", {'P', 'K', 3, 4}, "not a BMP file"},
        {"header cut", cutHeader, "ends inside its header"},
        {"OS/2 2.x header", with([](BmpFields& s) { s.headerSize = 64; }), "a header of 64 bytes is not one"},
        {"RLE8", with([](BmpFields& s) { s.depth = 8, s.compression = 1; }), "BMP compression RLE8 is not read"},
        {"RLE4", with([](BmpFields& s) { s.depth = 4, s.compression = 2; }), "BMP compression RLE4 is not read"},
        {"JPEG inside", with([](BmpFields& s) { s.compression = 4; }), "BMP compression JPEG is not read"},
        {"2-bit", with([](BmpFields& s) { s.depth = 2; }), "2-bit pictures are not read"},
        {"zero width", with([](BmpFields& s) { s.width = 0; }), "it has no pixels"},
        {"zero height", with([](BmpFields& s) { s.height = 0; }), "it has no pixels"},
        {"negative width", with([](BmpFields& s) { s.width = -2; }), "the width is negative"},
        {"wider than the format", with([](BmpFields& s) { s.width = 65536; }), "too large"},
        // 60000 x 60000 fits each side, not the pixel count; refused before
        // 10 GB are asked for.
        {"too many pixels", with([](BmpFields& s) { s.width = 60000, s.height = 60000; }), "too large"},
        {"rows cut", cutRows, "the file ends early"},
        {"table missing", noTable, "colour table is missing"},
        {"mask with a gap", with([](BmpFields& s) { s.depth = 32, s.compression = 3, s.masks = {0xF0F0, 0xFF0000, 0xFF}; }),
         "not one run of bits"},
        {"bit fields on 24-bit", with([](BmpFields& s) { s.compression = 3, s.masks = {0xFF, 0xFF00, 0xFF0000}; }),
         "bit fields on a 24-bit picture"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raster raster;
        raster.width = 7; // must be left alone
        std::string error;
        EXPECT_FALSE(ReadBmp(c.file, ReadOptions{}, raster, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(raster.width, 7u);
    }
}

void AppendPng(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void FlushPng(png_structp) {}

// An 8-bit RGB or palette PNG, Adam7-interlaced or not, written by libpng:
// pixels are RGB, or indices into palette (RGB).
Bytes WritePngFile(std::uint32_t width, std::uint32_t height, bool interlaced, const Bytes& palette,
                   const Bytes& pixels)
{
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(height);
    const std::size_t rowBytes = width * (palette.empty() ? 3 : 1);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + rowBytes * y);
    std::vector<png_color> entries;
    for (std::size_t k = 0; k + 2 < palette.size(); k += 3)
        entries.push_back({palette[k], palette[k + 1], palette[k + 2]});
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &file, AppendPng, FlushPng);
        png_set_IHDR(png, info, width, height, 8, palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!entries.empty())
            png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        png_write_info(png, info);
        png_write_image(png, rows.data()); // interlaced: each pass in turn
        png_write_end(png, info);
    } else {
        ADD_FAILURE() << "libpng could not write the test picture";
    }
    png_destroy_write_struct(&png, &info);
    return file;
}

TEST(PngReader, PutsEveryPassOfAnInterlacedPictureInPlace)
{
    // Sizes where some of the seven passes are empty (1 x 1 has only the
    // first), rows and columns not multiples of eight, one wide row, and
    // pictures of megabytes, whose passes are stored in steps (GrowRaster):
    // libpng writes a whole row's bytes for every row of a pass, which
    // must not run past a step.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {2, 1},  {1, 2},  {3, 5},     {5, 3},
                                                             {8, 8},   {9, 9},  {13, 17}, {33, 2},   {2, 33},
                                                             {1000, 1000}, {1500, 999}};
    for (const auto& [width, height] : sizes) {
        const std::size_t count = std::size_t{width} * height;
        Bytes rgb(3 * count);
        Bytes indices(count);
        for (std::size_t k = 0; k < count; ++k) {
            indices[k] = static_cast<std::uint8_t>((k * 7 + k / width) % 5);
            for (int c = 0; c < 3; ++c)
                rgb[3 * k + c] = static_cast<std::uint8_t>(k * 3 + c + 1);
        }
        const Bytes palette = {1, 2, 3, 40, 50, 60, 70, 80, 90, 100, 110, 120, 200, 210, 220};
        for (const bool interlaced : {false, true}) {
            for (const bool indexed : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + (interlaced ? " interlaced" : "") +
                             (indexed ? " palette" : " RGB"));
                const Bytes file = WritePngFile(width, height, interlaced, indexed ? palette : Bytes{},
                                                indexed ? indices : rgb);
                Raster raster;
                std::string error;
                ASSERT_TRUE(ReadPng(file, ReadOptions{}, raster, error)) << error;
                EXPECT_EQ(raster.width, width);
                EXPECT_EQ(raster.height, height);
                EXPECT_EQ(raster.indexed, indexed);
                EXPECT_FALSE(raster.alpha);
                EXPECT_EQ(raster.pixels, indexed ? indices : rgb);
                if (indexed) {
                    EXPECT_EQ(raster.palette, palette);
                }
            }
        }
    }
}

TEST(Composite, MixesInProportionToAlphaAndKeepsIndices)
{
    // alpha 255, 0, 128 and 1 over a background of (200, 100, 0).
    Raster colours;
    colours.width = 4;
    colours.height = 1;
    colours.alpha = true;
    colours.pixels = {10, 20, 30, 255, 10, 20, 30, 0, 0, 255, 100, 128, 255, 255, 255, 1};
    EXPECT_TRUE(Composite(colours, Colour{200, 100, 0}));
    EXPECT_FALSE(colours.alpha);
    // Rounded to nearest: (0 x 128 + 200 x 127) / 255 = 99.6, (255 x 128 +
    // 100 x 127) / 255 = 177.8, 100 x 128 / 255 = 50.2; (255 + 200 x 254) /
    // 255 = 200.2.
    EXPECT_EQ(colours.pixels, (Bytes{10, 20, 30, 200, 100, 0, 100, 178, 50, 200, 101, 1}));

    // A transparent entry that no pixel uses leaves the picture opaque, but
    // every entry is mixed all the same.
    Raster indexed;
    indexed.width = 2;
    indexed.height = 1;
    indexed.indexed = true;
    indexed.alpha = true;
    indexed.palette = {1, 2, 3, 255, 9, 9, 9, 0};
    indexed.pixels = {0, 0};
    EXPECT_FALSE(Composite(indexed, Colour{255, 255, 255}));
    EXPECT_EQ(indexed.palette, (Bytes{1, 2, 3, 255, 255, 255}));
    EXPECT_EQ(indexed.pixels, (Bytes{0, 0}));
    indexed.alpha = true;
    indexed.palette = {1, 2, 3, 255, 9, 9, 9, 0};
    indexed.pixels = {0, 1};
    EXPECT_TRUE(Composite(indexed, Colour{0, 0, 0}));
    EXPECT_EQ(indexed.palette, (Bytes{1, 2, 3, 0, 0, 0}));
}

TEST(Colours, NamesAndHexForms)
{
    struct Case {
        const char* text;
        bool ok;
        Colour colour;
    };
    const Case cases[] = {
        {"white", true, {255, 255, 255}}, {"Black", true, {0, 0, 0}},      {"grey", true, {128, 128, 128}},
        {"#102030", true, {16, 32, 48}},  {"a0B0c0", true, {160, 176, 192}}, {"#f80", true, {255, 136, 0}},
        {"", false, {}},                  {"#12345", false, {}},           {"#12345g", false, {}},
        {"whitish", false, {}},           {"##123456", false, {}},
    };
    for (const Case& c : cases) {
        Colour colour{1, 2, 3};
        EXPECT_EQ(ParseColour(c.text, colour), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ((std::vector<int>{colour.red, colour.green, colour.blue}),
                      (std::vector<int>{c.colour.red, c.colour.green, c.colour.blue}))
                << c.text;
        }
    }
}

} // namespace
