// SPDX-License-Identifier: MIT
// The imlib2 loader through imlib2's public API, as feh and other programs
// use it: imlib2 finds the built module through IMLIB2_LOADER_PATH (set
// here, so the test runs the same from ctest and by hand) and chooses it
// itself, by extension or by contents.
//
// Every fixture must load as the bitmap beside it; the size is known from
// the header alone; a cut file keeps its picture and says where it was cut;
// progress reports rows that are final; faults, bombs and other formats
// take imlib2's error path with fitting errors, bombs within a bound on
// memory; and truncations and changed bytes of a picture each load as
// libyrv says of the same bytes.
// The X11 half of imlib2 is of no use here, and its macros (None, Bool)
// would clash with GoogleTest.
#define X_DISPLAY_MISSING
#include <Imlib2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "yrv/yrv.h"
#include "support/read_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kData = YRV_TEST_DATA;


std::uint32_t U32(const Bytes& data, std::size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | std::uint32_t{data[at + 3]} << 24;
}

std::vector<fs::path> Files(const char* folder)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(kData / folder))
        if (entry.path().extension() == ".yrv")
            out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A picture as imlib2 holds it: 0xAARRGGBB words, top row first.
struct Argb {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    bool operator==(const Argb&) const = default;
};

// The bitmap a viewer gets, 8-bit with its table or 24-bit, bottom row first.
Argb ReadBmp(const fs::path& path)
{
    const Bytes bmp = ReadBytes(path);
    const std::uint32_t bitsAt = U32(bmp, 10);
    Argb out{static_cast<int>(U32(bmp, 18)), static_cast<int>(U32(bmp, 22)), {}};
    const int bitCount = bmp[28];
    const std::size_t stride = (std::size_t(out.width) * (bitCount / 8) + 3) & ~std::size_t{3};
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* row = &bmp[bitsAt + (out.height - 1 - y) * stride];
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* bgr = bitCount == 8 ? &bmp[14 + 40 + 4 * row[x]] : row + 3 * x;
            out.pixels.push_back(0xFF000000u | std::uint32_t{bgr[2]} << 16 | bgr[1] << 8 | bgr[0]);
        }
    }
    return out;
}

// What libyrv decodes from the same bytes, in the layout the loader asks for.
struct Decoded {
    yrv_status status;
    Argb argb;
    yrv_decode_result result{};
};

Decoded Decode(const Bytes& data)
{
    Decoded out{};
    out.result.struct_size = sizeof out.result;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    out.status = yrv_decode_alloc_limited(data.data(), data.size(), YRV_LAYOUT_RGBA32, nullptr, &pixels, &stride,
                                          &out.result, nullptr);
    if (out.status == YRV_STATUS_OK) {
        out.argb.width = static_cast<int>(out.result.width);
        out.argb.height = static_cast<int>(out.result.height);
        for (std::size_t i = 0; i < std::size_t(out.argb.width) * out.argb.height; ++i) {
            const std::uint8_t* p = pixels + 4 * i;
            out.argb.pixels.push_back(std::uint32_t{p[3]} << 24 | p[0] << 16 | p[1] << 8 | p[2]);
        }
    }
    yrv_free(pixels);
    return out;
}

// The context's image, read through the public API.
Argb Pixels()
{
    Argb out{imlib_image_get_width(), imlib_image_get_height(), {}};
    const std::uint32_t* data = imlib_image_get_data_for_reading_only();
    if (data != nullptr)
        out.pixels.assign(data, data + std::size_t(out.width) * out.height);
    return out;
}

// An image loaded with its pixels, freed at the end of the scope.
struct Loaded {
    Imlib_Image image = nullptr;
    int error = 0;
    explicit Loaded(const std::string& path) { image = imlib_load_image_with_errno_return(path.c_str(), &error); }
    ~Loaded()
    {
        if (image != nullptr) {
            imlib_context_set_image(image);
            imlib_free_image_and_decache();
        }
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

// imlib2 reads its loader folders once, until the loaders are flushed.
void UseLoaders(const std::string& path)
{
    setenv("IMLIB2_LOADER_PATH", path.c_str(), 1);
    imlib_flush_loaders();
}

class Imlib2Loader : public testing::Test {
protected:
    void SetUp() override { UseLoaders(YRV_TEST_IMLIB2_LOADERS); }
};

TEST_F(Imlib2Loader, EveryFixtureAsItsBitmap)
{
    for (const fs::path& path : Files("valid")) {
        SCOPED_TRACE(path.filename().string());
        const Loaded loaded(path.string());
        ASSERT_NE(loaded.image, nullptr) << imlib_strerror(loaded.error);
        EXPECT_EQ(loaded.error, 0);
        imlib_context_set_image(loaded.image);
        EXPECT_STREQ(imlib_image_format(), "yrv");
        EXPECT_FALSE(imlib_image_has_alpha());
        EXPECT_EQ(Pixels(), ReadBmp(fs::path(path).replace_extension(".bmp")));
        EXPECT_EQ(imlib_image_get_attached_data("yrv::truncated"), nullptr);
    }
}

// By contents, with imlib2's own loaders beside this one: a YRV picture
// under another format's extension, or none, still loads, and the other
// formats still load through their own loaders.
TEST_F(Imlib2Loader, RecognisedByContents)
{
    UseLoaders(std::string(YRV_TEST_IMLIB2_LOADERS) + ":" + YRV_TEST_IMLIB2_SYSTEM_LOADERS);
    const fs::path picture = kData / "valid" / "t8-w33-rectangles.yrv";
    const Argb expected = ReadBmp(fs::path(picture).replace_extension(".bmp"));
    const TempDir dir;
    for (const char* name : {"picture.png", "picture.bmp", "picture"}) {
        SCOPED_TRACE(name);
        const Loaded loaded(dir.Write(name, ReadBytes(picture)));
        ASSERT_NE(loaded.image, nullptr) << imlib_strerror(loaded.error);
        imlib_context_set_image(loaded.image);
        EXPECT_STREQ(imlib_image_format(), "yrv");
        EXPECT_EQ(Pixels(), expected);
    }
    // A BMP named .yrv: this loader, tried first, passes it on.
    const Loaded bmp(dir.Write("bitmap.yrv", ReadBytes(fs::path(picture).replace_extension(".bmp"))));
    ASSERT_NE(bmp.image, nullptr) << imlib_strerror(bmp.error);
    imlib_context_set_image(bmp.image);
    EXPECT_STREQ(imlib_image_format(), "bmp");
    EXPECT_EQ(Pixels(), expected);
}

// imlib_load_image reads the header alone; the pixels come when asked for.
TEST_F(Imlib2Loader, SizeFromTheHeader)
{
    const TempDir dir;
    const Bytes data = ReadBytes(kData / "valid" / "t8-800x600-rings.yrv");
    yrv_info info{};
    info.struct_size = sizeof info;
    ASSERT_EQ(yrv_read_info(data.data(), data.size(), &info, nullptr), YRV_STATUS_OK);
    // Header and colour table alone: the size, and then the picture the
    // missing stream decodes to.
    const Bytes headerBytes(data.begin(), data.begin() + info.data_offset);
    const std::string header = dir.Write("header.yrv", headerBytes);
    Imlib_Image image = imlib_load_image(header.c_str());
    ASSERT_NE(image, nullptr);
    imlib_context_set_image(image);
    EXPECT_EQ(imlib_image_get_width(), 800);
    EXPECT_EQ(imlib_image_get_height(), 600);
    EXPECT_EQ(Pixels(), Decode(headerBytes).argb);
    EXPECT_EQ(imlib_image_get_attached_value("yrv::truncated"), 0);
    imlib_free_image_and_decache();
}

// Cut in half, the picture is what libyrv decodes of the bytes there are,
// and the image says from which pixel on they were missing.
TEST_F(Imlib2Loader, CutFileAsTheViewerShowsIt)
{
    Bytes cut = ReadBytes(kData / "valid" / "c15-640x480-gradient.yrv");
    cut.resize(cut.size() / 2);
    const Decoded decoded = Decode(cut);
    ASSERT_EQ(decoded.status, YRV_STATUS_OK);
    ASSERT_TRUE(decoded.result.truncated);
    const TempDir dir;
    const Loaded loaded(dir.Write("cut.yrv", cut));
    ASSERT_NE(loaded.image, nullptr) << imlib_strerror(loaded.error);
    imlib_context_set_image(loaded.image);
    EXPECT_EQ(Pixels(), decoded.argb);
    EXPECT_EQ(imlib_image_get_attached_value("yrv::truncated"), decoded.result.first_missing_pixel);
}

struct Progress {
    Argb expected;
    int calls = 0;
    int rowsDone = 0;
    int lastPercent = 0;
    bool rowsFinal = true;
    int stopAfter = -1; // calls; -1: never stop
};
Progress* progress = nullptr;

int OnProgress(Imlib_Image image, char percent, int x, int y, int w, int h)
{
    ++progress->calls;
    const Imlib_Image current = imlib_context_get_image();
    imlib_context_set_image(image);
    const std::uint32_t* data = imlib_image_get_data_for_reading_only();
    const int width = imlib_image_get_width();
    imlib_context_set_image(current);
    // Each report follows the last, over whole rows, and its rows are final.
    if (x != 0 || w != width || y != progress->rowsDone || h <= 0 || percent < progress->lastPercent)
        progress->rowsFinal = false;
    else if (!std::equal(data + std::size_t(y) * width, data + std::size_t(y + h) * width,
                         progress->expected.pixels.begin() + std::ptrdiff_t(y) * width))
        progress->rowsFinal = false;
    progress->rowsDone = y + h;
    progress->lastPercent = percent;
    return progress->calls == progress->stopAfter ? 0 : 1;
}

// Progress comes in rows from the top as they are decoded, to 100%; a
// program that stops the load keeps the rows so far, the rest black.
TEST_F(Imlib2Loader, ProgressInFinalRows)
{
    const fs::path path = kData / "valid" / "t8-800x600-rings.yrv";
    for (const int stopAfter : {-1, 1}) {
        SCOPED_TRACE(stopAfter);
        Progress watched{ReadBmp(fs::path(path).replace_extension(".bmp"))};
        watched.stopAfter = stopAfter;
        progress = &watched;
        imlib_context_set_progress_function(OnProgress);
        imlib_context_set_progress_granularity(10);
        Imlib_Image image = imlib_load_image_without_cache(path.c_str());
        imlib_context_set_progress_function(nullptr);
        progress = nullptr;
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(watched.rowsFinal);
        imlib_context_set_image(image);
        const Argb shown = Pixels();
        if (stopAfter < 0) {
            EXPECT_EQ(watched.rowsDone, 600);
            EXPECT_EQ(watched.lastPercent, 100);
            EXPECT_GT(watched.calls, 1);
            EXPECT_EQ(shown, watched.expected);
        } else {
            EXPECT_EQ(watched.calls, 1);
            ASSERT_GT(watched.rowsDone, 0);
            ASSERT_LT(watched.rowsDone, 600);
            const auto cut = shown.pixels.begin() + std::ptrdiff_t(watched.rowsDone) * 800;
            EXPECT_TRUE(std::equal(shown.pixels.begin(), cut, watched.expected.pixels.begin()));
            EXPECT_TRUE(std::all_of(cut, shown.pixels.end(), [](std::uint32_t p) { return p == 0; }));
        }
        imlib_free_image_and_decache();
    }
}

// A 47-byte file claiming a picture of the given size.
Bytes ClaimedPicture(std::uint32_t width, std::uint32_t height, std::uint8_t pixelFormat)
{
    Bytes out(47);
    out[0] = 0x83, out[1] = 0xA1, out[0x10] = pixelFormat;
    out[0x1C] = static_cast<std::uint8_t>(width), out[0x1D] = static_cast<std::uint8_t>(width >> 8);
    out[0x1E] = static_cast<std::uint8_t>(height), out[0x1F] = static_cast<std::uint8_t>(height >> 8);
    return out;
}

struct Refusal {
    std::string name;
    Bytes data;
    int error;                // imlib_load_image_with_errno_return's
    Imlib_Load_Error oldError; // the older imlib_load_image_with_error_return's
};

std::vector<Refusal> Refusals()
{
    std::vector<Refusal> out;
    const auto file = [](const char* name) { return ReadBytes(kData / name); };
    // Not YRV pictures: for another loader, and with none, no loader knows them.
    for (const char* name : {"invalid/bad-signature.yrv", "invalid/pixel-format-0.yrv", "invalid/pixel-format-3.yrv"})
        out.push_back({name, file(name), IMLIB_ERR_NO_LOADER, IMLIB_LOAD_ERROR_NO_LOADER_FOR_FILE_FORMAT});
    out.push_back({"a PNG", file("writers/two-colours.png"), IMLIB_ERR_NO_LOADER,
                   IMLIB_LOAD_ERROR_NO_LOADER_FOR_FILE_FORMAT});
    // YRV pictures whose header is at fault.
    for (const char* name : {"invalid/zero-width.yrv", "invalid/zero-height.yrv", "invalid/header-cut-at-31-bytes.yrv",
                             "invalid/colour-table-cut-short.yrv", "bombs/table-past-the-end.yrv"})
        out.push_back({name, file(name), IMLIB_ERR_BAD_IMAGE, IMLIB_LOAD_ERROR_IMAGE_READ});
    // Past the format's size limit, then past libyrv's default limits, which
    // a picture that imlib2 could hold (32767 a side) may be too.
    out.push_back({"65535 x 65535 15-bit", ClaimedPicture(65535, 65535, 2), IMLIB_ERR_BAD_IMAGE,
                   IMLIB_LOAD_ERROR_IMAGE_READ});
    for (const char* name : {"bombs/largest-8bit.yrv", "bombs/largest-15bit.yrv"})
        out.push_back({name, file(name), ENOMEM, IMLIB_LOAD_ERROR_OUT_OF_MEMORY});
    out.push_back({"32767 x 16384 8-bit", ClaimedPicture(32767, 16384, 1), ENOMEM, IMLIB_LOAD_ERROR_OUT_OF_MEMORY});
    // Within the limits, but wider than imlib2 holds.
    out.push_back({"40000 x 2 8-bit", ClaimedPicture(40000, 2, 1), IMLIB_ERR_BAD_IMAGE, IMLIB_LOAD_ERROR_IMAGE_READ});
    return out;
}

TEST_F(Imlib2Loader, FaultsTakeImlib2sErrorPath)
{
    const TempDir dir;
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.name);
        const std::string path = dir.Write("picture.yrv", refusal.data);
        const Loaded loaded(path);
        EXPECT_EQ(loaded.image, nullptr);
        EXPECT_EQ(loaded.error, refusal.error) << imlib_strerror(loaded.error);
        Imlib_Load_Error oldError = IMLIB_LOAD_ERROR_NONE;
        EXPECT_EQ(imlib_load_image_with_error_return(path.c_str(), &oldError), nullptr);
        EXPECT_EQ(oldError, refusal.oldError);
        // Nor from the header alone.
        EXPECT_EQ(imlib_load_image(path.c_str()), nullptr);
    }
}

// The program's address space, in bytes.
std::uint64_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// The bombs in a child whose address space is held to 128 MiB more than it
// has: refused by the limits, not by a failed allocation. The 49-byte
// long fill is a 16384 x 16384 picture, 1 GiB in imlib2, just within the
// limits: its size loads, from the header alone.
TEST_F(Imlib2Loader, BombsWithinAMemoryBound)
{
    const TempDir dir;
    const std::string ready = (kData / "valid" / "t8-w01-ramp.yrv").string();
    const struct {
        const char* name;
        int error;
        int width; // from the header alone; 0: refused
    } bombs[] = {
        {"largest-8bit.yrv", ENOMEM, 0},
        {"largest-15bit.yrv", ENOMEM, 0},
        {"table-past-the-end.yrv", IMLIB_ERR_BAD_IMAGE, 0},
        {"long-fill.yrv", 0, 16384},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const std::string path = (kData / "bombs" / bomb.name).string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loaders are read, and the module mapped, before the bound.
            imlib_context_set_image(imlib_load_image_immediately(ready.c_str()));
            imlib_free_image();
            const rlimit bound{AddressSpace() + (std::uint64_t{128} << 20), RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &bound) != 0)
                _exit(3);
            if (bomb.width != 0) {
                Imlib_Image image = imlib_load_image(path.c_str());
                if (image == nullptr)
                    _exit(4);
                imlib_context_set_image(image);
                _exit(imlib_image_get_width() == bomb.width ? 0 : 5);
            }
            int error = 0;
            _exit(imlib_load_image_with_errno_return(path.c_str(), &error) == nullptr && error == bomb.error ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Every truncation of a small picture and every byte of its header and
// stream changed: each loads as libyrv says of the same bytes, the same
// pixels or a refusal, never anything else.
TEST_F(Imlib2Loader, DamagedFilesAsLibyrvSays)
{
    const Bytes original = ReadBytes(kData / "valid" / "t8-w17-rings.yrv");
    std::vector<Bytes> cases;
    for (std::size_t size = 1; size < original.size(); size += 3)
        cases.emplace_back(original.begin(), original.begin() + std::ptrdiff_t(size));
    for (std::size_t at = 0; at < original.size(); at += 5) {
        Bytes changed = original;
        changed[at] ^= 0x5A;
        cases.push_back(changed);
    }
    const TempDir dir;
    int n = 0;
    for (const Bytes& data : cases) {
        SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(data.size()) + " bytes");
        const Decoded decoded = Decode(data);
        // A distinct name each: imlib2 caches by name.
        const Loaded loaded(dir.Write("case-" + std::to_string(n++) + ".yrv", data));
        const bool mine = data.size() >= 2 && data[0] == 0x83 && data[1] == 0xA1 &&
                          decoded.status != YRV_STATUS_BAD_PIXEL_FORMAT;
        if (decoded.status == YRV_STATUS_OK) {
            ASSERT_NE(loaded.image, nullptr) << imlib_strerror(loaded.error);
            imlib_context_set_image(loaded.image);
            EXPECT_EQ(Pixels(), decoded.argb);
        } else {
            EXPECT_EQ(loaded.image, nullptr);
            EXPECT_EQ(loaded.error, !mine                                              ? IMLIB_ERR_NO_LOADER
                                    : decoded.status == YRV_STATUS_LIMIT_EXCEEDED ? ENOMEM
                                                                                   : IMLIB_ERR_BAD_IMAGE);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("IMLIB2_LOADER_PATH", YRV_TEST_IMLIB2_LOADERS, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
