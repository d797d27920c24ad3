// SPDX-License-Identifier: MIT
// The yrv library against the plug-in: over every fixture, Decode and
// DecodeBmp must give what GetPicture gives a host; every refusal must name
// its reason and byte and map to the code the exports return; and Encode's
// files must decode to their pictures through the public API.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ifyrv.h"
#include "format/result_code.h"
#include "support/blocks.h"
#include "support/instrumented_services.h"
#include "support/yrv_file.h"
#include "yrv.h"
#include "support/read_bytes.h"

namespace {


// Info and bits are filled only when result is 0, so a refused file leaves both empty. A caller
// must look at result before it reads either of them.
struct HostDib {
    std::int32_t result = -100;
    std::vector<std::uint8_t> info;
    std::vector<std::uint8_t> bits;
};

// What a host gets from GetPicture in memory mode.
HostDib GetPictureFromMemory(const std::vector<std::uint8_t>& file)
{
    // The length goes through a 32-bit cast, so a test file has to stay below 2 GiB. The blocks
    // are turned into vectors only after a result of 0; on a refusal they are not touched.
    HostDib dib;
    IfyrvBlock info = nullptr;
    IfyrvBlock bits = nullptr;
    dib.result = GetPicture(reinterpret_cast<const char*>(file.data()), static_cast<std::int32_t>(file.size()), 1,
                            &info, &bits, nullptr, 0);
    if (dib.result == 0) {
        dib.info = TakeBlock(info);
        dib.bits = TakeBlock(bits);
    }
    return dib;
}

// A BMP file of the host's two blocks: what DecodeBmp must write.
std::vector<std::uint8_t> BmpOf(const HostDib& dib)
{
    // The file header is 14 bytes and starts as zeros, which is what the reserved bytes 6 to 9
    // must hold. The info block then follows unchanged, since its header and colour table already
    // have the layout a BMP file uses.
    std::vector<std::uint8_t> file(14, 0);
    // Writes the value as four bytes, low byte first, as BMP needs on a host of either byte order:
    // 1082 becomes 3A 04 00 00.
    const auto put = [&](std::size_t at, std::size_t value) {
        for (int k = 0; k < 4; ++k)
            file[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, 14 + dib.info.size() + dib.bits.size());
    // The pixel offset is worked out from the info block's actual size, so it holds with or
    // without a colour table. An info block of 1,068 bytes puts the pixels at 14 + 1068 = 1082.
    put(10, 14 + dib.info.size());
    file.insert(file.end(), dib.info.begin(), dib.info.end());
    file.insert(file.end(), dib.bits.begin(), dib.bits.end());
    return file;
}

std::vector<std::filesystem::path> Fixtures()
{
    std::vector<std::filesystem::path> files;
    // The iterator throws if the folder does not exist. A folder without .yrv files gives an empty
    // list instead, which the caller has to reject.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(YRV_TEST_DATA) / "valid")) {
        if (entry.path().extension() == ".yrv")
            files.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting keeps the order of the checks the same on every
    // system.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(YrvLib, DecodesEveryFixtureExactlyAsGetPicture)
{
    const std::vector<std::filesystem::path> fixtures = Fixtures();
    // With an empty list the loop below would run zero times and the test would pass without
    // checking anything.
    ASSERT_FALSE(fixtures.empty()) << "no fixtures in " << YRV_TEST_DATA << "/valid";
    for (const auto& path : fixtures) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<std::uint8_t> file = ReadBytes(path);
        const HostDib host = GetPictureFromMemory(file);
        ASSERT_EQ(host.result, 0);

        // replace_extension changes the path it is called on, so it works on a copy. The stored
        // .bmp beside the fixture is a third witness: without it, a mistake shared by the plug-in
        // and the library would go unnoticed.
        std::filesystem::path bmp = path;
        EXPECT_EQ(BmpOf(host), ReadBytes(bmp.replace_extension(".bmp")));
        std::vector<std::uint8_t> direct;
        // Starts at 0 so that the -1 expected below can only come from DecodeBmp itself. An Error
        // tests true when it holds a failure, so ASSERT_FALSE means the call succeeded.
        std::int64_t missing = 0;
        ASSERT_FALSE(yrv::DecodeBmp(file, direct, &missing));
        EXPECT_EQ(direct, BmpOf(host));
        EXPECT_EQ(missing, -1);

        // The picture, pixel by pixel, against the host's bottom-up rows
        // and colour table.
        yrv::Picture picture;
        ASSERT_FALSE(yrv::Decode(file, picture));
        EXPECT_EQ(picture.firstMissingPixel, -1);
        yrv::Info info;
        ASSERT_FALSE(yrv::ReadInfo(file, info));
        EXPECT_EQ(info.width, picture.width);
        EXPECT_EQ(info.height, picture.height);
        EXPECT_EQ(info.depth, picture.depth);
        const std::size_t bytesPerPixel = picture.depth == 8 ? 1 : 3;
        // Rows of a DIB are padded to a multiple of four bytes. A width of 17 gives 17 -> 20 bytes
        // at depth 8, and 51 -> 52 bytes at three bytes per pixel.
        const std::size_t stride = (picture.width * bytesPerPixel + 3) & ~std::size_t{3};
        // This has to stop the test on failure, because the row pointers below index into bits on
        // the strength of this size.
        ASSERT_EQ(host.bits.size(), stride * picture.height);
        if (picture.depth == 8) {
            ASSERT_EQ(picture.palette.size(), 256u);
            for (std::size_t k = 0; k < 256; ++k) {
                const yrv::Rgb rgb = yrv::RgbOf(picture.palette[k]);
                // The colour table starts after the 40-byte bitmap header, with four bytes per
                // colour in the order blue, green, red, reserved. Colour 2 is therefore at byte
                // 48.
                const std::uint8_t* quad = &host.info[40 + 4 * k];
                ASSERT_EQ((std::vector<int>{quad[0], quad[1], quad[2]}), (std::vector<int>{rgb.blue, rgb.green, rgb.red}))
                    << "colour " << k;
            }
        }
        for (int y = 0; y < picture.height; ++y) {
            // The host's rows run bottom-up and the library's top-down. In a picture 20 rows high,
            // y = 0 is found at row 19 of bits and y = 19 at row 0.
            const std::uint8_t* row = &host.bits[(picture.height - 1 - y) * stride];
            for (int x = 0; x < picture.width; ++x) {
                const std::uint16_t value = picture.pixels[y * picture.width + x];
                if (picture.depth == 8) {
                    ASSERT_EQ(row[x], value) << "pixel " << x << "," << y;
                } else {
                    // A 15-bit picture reaches the host as 24-bit pixels, so the library's word is
                    // expanded with RgbOf before it is compared.
                    const yrv::Rgb rgb = yrv::RgbOf(value);
                    const std::uint8_t* bgr = row + 3 * x;
                    ASSERT_EQ((std::vector<int>{bgr[0], bgr[1], bgr[2]}), (std::vector<int>{rgb.blue, rgb.green, rgb.red}))
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

// The stream is only four zero bytes whatever the size, so even a 65535 x 65535 picture is a tiny
// file. That suits tests that are decided by the header alone.
YrvFileLayout Header(std::uint8_t format, std::uint16_t width, std::uint16_t height)
{
    YrvFileLayout layout;
    layout.pixelFormat = format;
    layout.width = width;
    layout.height = height;
    layout.stream = {0, 0, 0, 0};
    return layout;
}

// A case passes only if Decode, DecodeBmp and ReadInfo agree on the kind, apart from the size
// limit, and that kind maps to the code GetPicture returns for the same bytes.
TEST(YrvLib, RefusesBadFilesPreciselyAndAsThePlugInDoes)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        yrv::ErrorKind kind;
        // For Truncated this is the number of bytes the data needed, not the place where it ended:
        // 31 bytes report 0x20. For the other kinds it is the position of the offending field.
        std::uint64_t offset;
    };
    std::vector<std::uint8_t> badSignature = MakeYrvFile(Header(1, 4, 4));
    badSignature[1] = 0xA2;
    YrvFileLayout tableCutShort = Header(1, 4, 4);
    tableCutShort.hasColourTable = true;
    tableCutShort.entryCount = 256;
    std::vector<std::uint8_t> shortTable = MakeYrvFile(tableCutShort);
    // The table needs 256 x 2 = 512 bytes from 0x24 on, so 548 in all; the file is cut to 136,
    // inside the table.
    shortTable.resize(0x24 + 100);
    std::vector<std::uint8_t> shortHeader = MakeYrvFile(Header(1, 4, 4));
    shortHeader.resize(31);
    const Case cases[] = {
        {"one byte", {0x83}, yrv::ErrorKind::Truncated, 2},
        {"bad signature", badSignature, yrv::ErrorKind::BadSignature, 0},
        {"31 bytes", shortHeader, yrv::ErrorKind::Truncated, 0x20},
        {"table cut short", shortTable, yrv::ErrorKind::Truncated, 0x24 + 512},
        {"zero width", MakeYrvFile(Header(1, 0, 4)), yrv::ErrorKind::ZeroWidth, 0x1C},
        {"zero height", MakeYrvFile(Header(1, 4, 0)), yrv::ErrorKind::ZeroHeight, 0x1E},
        {"format 3", MakeYrvFile(Header(3, 4, 4)), yrv::ErrorKind::BadPixelFormat, 0x10},
        // Its header is fine, but the plug-in's decode buffer would pass 2 GiB.
        {"65535 x 65535 colours", MakeYrvFile(Header(2, 65535, 65535)), yrv::ErrorKind::TooLarge, 0x1C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yrv::Picture picture;
        const yrv::Error error = yrv::Decode(c.file, picture);
        EXPECT_EQ(error.kind, c.kind) << yrv::Describe(error);
        EXPECT_EQ(error.offset, c.offset);
        std::vector<std::uint8_t> bmp;
        EXPECT_EQ(yrv::DecodeBmp(c.file, bmp).kind, c.kind);
        EXPECT_EQ(yrv::ResultCodeOf(c.kind), GetPictureFromMemory(c.file).result);
        yrv::Info info;
        // ReadInfo allocates no picture and does not apply the size limit, so the header that
        // Decode calls TooLarge is still reported as good.
        EXPECT_EQ(yrv::ReadInfo(c.file, info).kind, c.kind == yrv::ErrorKind::TooLarge ? yrv::ErrorKind::None : c.kind);
    }
    // The offset is worded by kind: a field position is shown in hex, while the length a truncated
    // file needed is a decimal count.
    EXPECT_EQ(yrv::Describe({yrv::ErrorKind::ZeroWidth, 0x1C}), "width is zero (byte 0x1c)");
    EXPECT_EQ(yrv::Describe({yrv::ErrorKind::Truncated, 548}),
              "data ends inside the header or colour table, which need 548 bytes");
}

// A file cut short decodes, as the plug-in decodes it, and says from which
// pixel on the data was missing; both calls agree.
TEST(YrvLib, TellsAFileCutShortFromAWholeOne)
{
    const std::vector<std::uint8_t> whole = ReadBytes(std::filesystem::path(YRV_TEST_DATA) / "valid" / "c15-w17-gradient.yrv");
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    yrv::Picture picture;
    ASSERT_FALSE(yrv::Decode(cut, picture));
    // Strictly between the ends: -1 would mean a whole file, 0 that no pixel was decoded, and 17 *
    // 20 = 340 is one past the last pixel.
    EXPECT_GT(picture.firstMissingPixel, 0);
    EXPECT_LT(picture.firstMissingPixel, 17 * 20);
    std::vector<std::uint8_t> bmp;
    // The test has just required a value above 0, so this 0 cannot match by accident if DecodeBmp
    // fails to set it.
    std::int64_t missing = 0;
    ASSERT_FALSE(yrv::DecodeBmp(cut, bmp, &missing));
    EXPECT_EQ(missing, picture.firstMissingPixel);
    EXPECT_EQ(bmp, BmpOf(GetPictureFromMemory(cut)));
}

// At the largest picture the plug-in decodes, and one row past it, for both
// depths: the library refuses exactly the pictures GetPicture refuses before
// allocating anything as too large, and the rest by its default limits,
// with the code GetPicture gives when it cannot get its memory. An
// allocation cap keeps GetPicture from committing gigabytes.
TEST(YrvLib, SizeLimitIsTheOneGetPictureApplies)
{
    struct Case {
        std::uint8_t format;
        std::uint16_t height; // width 65535
        bool inside;
    };
    // At depth 8, 65535 x 32768 is 2,147,450,880 bytes, just under 2 GiB (2,147,483,648), and one
    // more row gives 2,147,516,415. Format 2 takes two bytes per pixel, so its limit comes at half
    // the height.
    const Case cases[] = {{1, 32768, true}, {1, 32769, false}, {2, 16384, true}, {2, 16385, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << ", 65535 x " << c.height);
        const std::vector<std::uint8_t> file = MakeYrvFile(Header(c.format, 65535, c.height));
        host::instrumented::LimitAllocation(std::size_t{64} << 20);
        // The order matters: the record is cleared right before GetPicture and read right after
        // it, so it covers this call alone. The cap is set back to 0 before DecodeBmp, whose
        // refusal must come from its own limits.
        host::instrumented::ResetLargestRequest();
        const HostDib host = GetPictureFromMemory(file);
        const std::size_t asked = host::instrumented::LargestRequest();
        host::instrumented::LimitAllocation(0);
        std::vector<std::uint8_t> bmp;
        const yrv::Error error = yrv::DecodeBmp(file, bmp);

        EXPECT_EQ(host.result, ResultNoMemory);
        // Both kinds of refusal return ResultNoMemory, so the code cannot tell them apart. Whether
        // any memory was requested does: inside the limit GetPicture asks and is turned down, past
        // it nothing is asked for.
        EXPECT_EQ(asked > 0, c.inside) << "GetPicture asked for " << asked << " bytes";
        EXPECT_EQ(error.kind, c.inside ? yrv::ErrorKind::LimitExceeded : yrv::ErrorKind::TooLarge);
        EXPECT_EQ(yrv::ResultCodeOf(error.kind), host.result);
    }
}

TEST(YrvLib, InfoReportsTheHeader)
{
    YrvFileLayout indexed = Header(1, 300, 200);
    indexed.hasColourTable = true;
    indexed.entryCount = 101;
    // The entry count is the product 101 x 3 = 303. The table ends at 36 + 606 = 642, and the
    // stream is expected at 644, the next multiple of four.
    indexed.multiplier = 3; // 303 entries: 606 bytes, the stream at 0x284
    yrv::Info info;
    ASSERT_FALSE(yrv::ReadInfo(MakeYrvFile(indexed), info));
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.height, 200);
    EXPECT_EQ(info.depth, 8);
    EXPECT_EQ(info.bitmapDepth, 8);
    EXPECT_EQ(info.verticalDensity, 1);
    EXPECT_TRUE(info.hasColourTable);
    EXPECT_EQ(info.colourTableEntries, 303u);
    EXPECT_EQ(info.dataOffset, 0x284u);
    EXPECT_EQ(info.streamSize, 4u);

    // The same info is used again on purpose of the checks below: the colour table flag and count
    // left by the indexed picture must be overwritten, not kept.
    ASSERT_FALSE(yrv::ReadInfo(MakeYrvFile(Header(2, 7, 9)), info));
    EXPECT_EQ(info.depth, 15);
    EXPECT_EQ(info.bitmapDepth, 24);
    EXPECT_EQ(info.horizontalDensity, 1);
    EXPECT_EQ(info.verticalDensity, 2);
    EXPECT_FALSE(info.hasColourTable);
    EXPECT_EQ(info.colourTableEntries, 0u);
    EXPECT_EQ(info.dataOffset, 0x20u);
    EXPECT_EQ(info.streamSize, 4u);
}

TEST(YrvLib, EncodedPicturesDecodeToThemselves)
{
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const yrv::Parse parse : {yrv::Parse::Greedy, yrv::Parse::Lazy, yrv::Parse::Optimal}) {
        for (const int depth : {8, 15}) {
            yrv::Picture picture;
            picture.width = 37;
            picture.height = 23;
            picture.depth = depth;
            if (depth == 8)
                picture.palette = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x1234}; // indices 5 and up show black
            for (int k = 0; k < picture.width * picture.height; ++k) {
                const auto r = static_cast<std::uint16_t>(rng());
                // Mixes three kinds of data: every fifth pixel is random, the rest are zero up to
                // pixel 40 and then count 0 to 6 over and over. So pixel 41 is 6, 42 is 0 and 45
                // is random.
                const auto value = static_cast<std::uint16_t>(k % 5 == 0 ? r : k > 40 ? k % 7 : 0);
                // Encode refuses values outside the depth's range, so the random words are masked
                // first: 0x9234 becomes 0x34 at depth 8 and 0x1234 at depth 15.
                picture.pixels.push_back(depth == 8 ? value & 0xFF : value & 0x7FFF);
            }
            std::vector<std::uint8_t> file;
            ASSERT_FALSE(yrv::Encode(picture, file, {parse}));
            yrv::Picture back;
            ASSERT_FALSE(yrv::Decode(file, back));
            EXPECT_EQ(back.width, picture.width);
            EXPECT_EQ(back.height, picture.height);
            EXPECT_EQ(back.depth, depth);
            EXPECT_EQ(back.pixels, picture.pixels);
            if (depth == 8) {
                std::vector<std::uint16_t> palette = picture.palette;
                // Decode returns a full table of 256 colours, so the five given here are padded
                // with 0, which is black, before the comparison.
                palette.resize(256, 0);
                EXPECT_EQ(back.palette, palette);
            } else {
                EXPECT_TRUE(back.palette.empty());
            }
        }
    }
}

TEST(YrvLib, RefusesPicturesItCannotWrite)
{
    struct Case {
        const char* name;
        int width, height, depth;
        std::size_t pixels, paletteEntries;
        std::uint16_t value; // every pixel's value
        yrv::ErrorKind kind;
        // What it counts depends on the kind: the number of pixels or colours supplied for the two
        // length errors, the index of the first bad pixel for PixelOutOfRange, and 0 for the
        // others.
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"depth 24", 2, 2, 24, 4, 0, 0, yrv::ErrorKind::BadDepth, 0},
        {"width 0", 0, 2, 8, 0, 0, 0, yrv::ErrorKind::BadSize, 0},
        {"width 65536", 65536, 1, 8, 65536, 0, 0, yrv::ErrorKind::BadSize, 0},
        {"pixels short", 3, 3, 8, 8, 0, 0, yrv::ErrorKind::PixelCountMismatch, 8},
        {"257 colours", 3, 3, 8, 9, 257, 0, yrv::ErrorKind::PaletteTooLong, 257},
        {"colour table on 15-bit", 3, 3, 15, 9, 2, 0, yrv::ErrorKind::PaletteOnColourPicture, 0},
        {"index 256", 3, 3, 8, 9, 0, 256, yrv::ErrorKind::PixelOutOfRange, 0},
        {"bit 15", 3, 3, 15, 9, 0, 0x8000, yrv::ErrorKind::PixelOutOfRange, 0},
        // 65535 x 16385 x 2 bytes pass 2 GiB; refused before the pixels are counted.
        {"too large", 65535, 16385, 15, 0, 0, 0, yrv::ErrorKind::TooLarge, 0},
    };
    for (const Case& c : cases) {
        yrv::Picture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.depth = c.depth;
        picture.pixels.assign(c.pixels, c.value);
        picture.palette.assign(c.paletteEntries, 0);
        // Filled beforehand, so the check for an empty file shows that a refused Encode clears the
        // output rather than leaving old bytes in it.
        std::vector<std::uint8_t> file = {1, 2, 3};
        const yrv::Error error = yrv::Encode(picture, file);
        EXPECT_EQ(error.kind, c.kind) << c.name << ": " << yrv::Describe(error);
        EXPECT_EQ(error.offset, c.offset) << c.name;
        EXPECT_TRUE(file.empty()) << c.name;
    }
}

TEST(YrvLib, ColourRuleRoundTripsEveryWord)
{
    // Covers all 32,768 values of 15 bits. ASSERT stops at the first bad word instead of reporting
    // thousands.
    for (std::uint32_t word = 0; word < 0x8000; ++word) {
        const yrv::Rgb rgb = yrv::RgbOf(static_cast<std::uint16_t>(word));
        ASSERT_EQ(yrv::ColourOf(rgb), word);
        // Five bits widen to eight by a shift of three, with the low bits left at zero. Full white
        // is therefore 0xF8 per channel and not 0xFF, a sum of 744.
        ASSERT_EQ(rgb.red & 7, 0);
    }
    const yrv::Rgb white = yrv::RgbOf(0x7FFF);
    EXPECT_EQ(white.red + white.green + white.blue, 3 * 0xF8);
    // Blue sits in the top five of the 15 bits: 0x7C00 >> 10 is 31, and 31 x 8 = 0xF8. A swap of
    // red and blue would survive the round trip above but fails here.
    const yrv::Rgb blue = yrv::RgbOf(0x7C00);
    EXPECT_EQ((std::vector<int>{blue.red, blue.green, blue.blue}), (std::vector<int>{0, 0, 0xF8}));
}

} // namespace
