// SPDX-License-Identifier: MIT
// The C interface through the shipped libyrv.so: every layout of every
// fixture against the bitmap beside it (the exact DIB a host receives), the
// checks on strides, sizes, pointers and struct sizes (a refused call writes
// nothing), the reasons it gives, and encoding round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "yrv/yrv.h"
#include "support/read_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kValid = std::filesystem::path(YRV_TEST_DATA) / "valid";


// Reads four bytes, lowest first, as in a BMP header: 36 04 00 00 gives 0x436, which is 1078. The
// caller must have at + 3 inside the vector.
std::uint32_t U32(const Bytes& bytes, std::size_t at)
{
    // The top byte is widened to unsigned before its shift. A byte promotes to signed int, and
    // 0x80 or more shifted by 24 would reach the sign bit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// A fixture's expected bitmap: a BMP file whose two blocks are GetPicture's.
struct Bitmap {
    // The header and colour table, without the 14-byte file header in front of them, so an offset
    // here is the file's offset minus 14.
    Bytes info;
    // The pixel rows as stored: the bottom row first, each padded to a multiple of four bytes.
    Bytes bits;
    std::uint32_t width, height, bitCount;
    std::size_t stride;

    // Splits the file at the offset that bytes 10 to 13 of a BMP give for its pixels. What lies
    // between the file header and that offset becomes info, the rest becomes bits. Nothing is
    // checked here, so a fixture must be a whole BMP.
    explicit Bitmap(const Bytes& bmp)
    {
        const std::uint32_t bitsAt = U32(bmp, 10);
        info.assign(bmp.begin() + 14, bmp.begin() + bitsAt);
        bits.assign(bmp.begin() + bitsAt, bmp.end());
        width = U32(info, 4);
        height = U32(info, 8);
        // The low byte of the 16-bit bit count is enough, because the tests meet 8 and 24 here.
        bitCount = info[14];
        // Rounds a row up to four bytes. Width 7 at 24 bits gives 21 + 3 = 24, which stays 24;
        // width 3 at 8 bits gives 3 + 3 = 6, which the mask brings down to 4.
        stride = (width * (bitCount / 8) + 3) & ~std::size_t{3};
    }

    // Pixel (x, y), y from the top, as blue, green, red.
    const std::uint8_t* Bgr(std::uint32_t x, std::uint32_t y) const
    {
        // The rows are stored bottom-up, so y = 0 is found at row height - 1.
        const std::uint8_t* row = &bits[(height - 1 - y) * stride];
        // The colour table starts after the 40-byte header, four bytes an entry in the order blue,
        // green, red, reserved. The 24-bit rows already hold blue, green, red, so both branches
        // hand back the same order.
        return bitCount == 8 ? &info[40 + 4 * row[x]] : row + 3 * x;
    }
    // Makes sense for an 8-bit bitmap, where one byte is one pixel. At 24 bits the same arithmetic
    // would land inside some other pixel.
    std::uint8_t Index(std::uint32_t x, std::uint32_t y) const { return bits[(height - 1 - y) * stride + x]; }

    // The picture in a layout other than the DIB, rows top-down without
    // padding.
    Bytes Expected(yrv_pixel_layout layout) const
    {
        // Leans on the order of the enum: after INDEX8 is taken out, what is not above BGR24 has
        // three bytes a pixel and the rest has four. A layout added between them would get a wrong
        // step.
        const std::size_t step = layout == YRV_LAYOUT_INDEX8 ? 1 : layout <= YRV_LAYOUT_BGR24 ? 3 : 4;
        const bool blueFirst = layout == YRV_LAYOUT_BGR24 || layout == YRV_LAYOUT_BGRA32;
        // The width is widened first, so the product is formed in size_t and not in 32 bits.
        Bytes out(std::size_t{width} * height * step);
        std::uint8_t* at = out.data();
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x, at += step) {
                if (step == 1) {
                    at[0] = Index(x, y);
                    continue;
                }
                const std::uint8_t* bgr = Bgr(x, y);
                // Bgr gives blue first, so the layouts that start with red take its bytes 2, 1, 0.
                // Green stays in the middle either way.
                at[0] = blueFirst ? bgr[0] : bgr[2];
                at[1] = bgr[1];
                at[2] = blueFirst ? bgr[2] : bgr[0];
                if (step == 4)
                    at[3] = 255;
            }
        }
        return out;
    }
};

// The iterator gives files in no fixed order, so they are sorted to make runs and their traces
// comparable. A missing folder throws, while an empty one gives an empty list, which the caller
// has to check.
std::vector<std::filesystem::path> Fixtures()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kValid)) {
        if (entry.path().extension() == ".yrv")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A zeroed struct of the header's size, as a caller makes one.
template <typename Struct>
Struct Sized()
{
    // The braces zero every field, so options that a test does not set are passed as zero.
    Struct value{};
    value.struct_size = sizeof value;
    return value;
}

// Fills the struct with 0xEE before setting its size, so a field the library leaves alone does not
// pass for a plausible zero. The size must be set after the fill, which would overwrite it.
yrv_error NewError()
{
    yrv_error error;
    std::memset(&error, 0xEE, sizeof error);
    error.struct_size = sizeof error;
    return error;
}

// Dirty on purpose like NewError. The tests can then tell a written zero or -1 from a field nobody
// touched, and can compare a refused result with a copy taken earlier.
yrv_decode_result NewResult()
{
    yrv_decode_result result;
    std::memset(&result, 0xEE, sizeof result);
    result.struct_size = sizeof result;
    return result;
}

// INDEX8 is in the list although it does not apply to 15-bit pictures; the loop over the layouts
// checks that its stride is 0 there and moves on.
constexpr yrv_pixel_layout kLayouts[] = {YRV_LAYOUT_INDEX8, YRV_LAYOUT_RGB24,  YRV_LAYOUT_BGR24,
                                         YRV_LAYOUT_RGBA32, YRV_LAYOUT_BGRA32, YRV_LAYOUT_DIB};
// Put into buffers before a call, so a byte written where none should be shows up as a changed
// value.
constexpr std::uint8_t kCanary = 0xA5;

// Rows of rowBytes, stride apart, out of a buffer.
Bytes Rows(const Bytes& buffer, std::size_t rowBytes, std::size_t stride, std::uint32_t height)
{
    Bytes rows;
    // Copies rowBytes from each row start and drops the gap. The last row is read no further than
    // its own bytes, so the buffer may end there without a final gap.
    for (std::uint32_t y = 0; y < height; ++y)
        rows.insert(rows.end(), buffer.begin() + y * stride, buffer.begin() + y * stride + rowBytes);
    return rows;
}

// Takes each fixture through the reading calls in turn: the info, the DIB header, a decode into
// the caller's buffer and a decode the library allocates. All are held against the same bitmap, so
// the two ways of decoding are also held to each other.
TEST(CInterface, EveryLayoutGivesTheFixturesPixels)
{
    const std::vector<std::filesystem::path> fixtures = Fixtures();
    // Without this an empty folder would let the loop run zero times and the test pass.
    ASSERT_FALSE(fixtures.empty()) << "no fixtures in " << kValid;
    for (const auto& path : fixtures) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = ReadBytes(path);
        std::filesystem::path bmpPath = path;
        // replace_extension changes the path in place and returns it, which is why a copy of the
        // constant path is used.
        const Bitmap bitmap(ReadBytes(bmpPath.replace_extension(".bmp")));
        // A 24-bit bitmap stands for a 15-bit picture. The info therefore reports two numbers:
        // depth is 15 where bitmap_depth is 24, and both are 8 for an indexed picture.
        const std::uint32_t depth = bitmap.bitCount == 8 ? 8 : 15;

        yrv_info info = Sized<yrv_info>();
        ASSERT_EQ(yrv_read_info(file.data(), file.size(), &info, nullptr), YRV_STATUS_OK);
        EXPECT_EQ(info.width, bitmap.width);
        EXPECT_EQ(info.height, bitmap.height);
        EXPECT_EQ(info.depth, depth);
        EXPECT_EQ(info.bitmap_depth, bitmap.bitCount);

        Bytes dibInfo(YRV_DIB_INFO_MAX_SIZE);
        std::size_t written = 0;
        ASSERT_EQ(yrv_dib_info(file.data(), file.size(), dibInfo.data(), dibInfo.size(), &written, nullptr),
                  YRV_STATUS_OK);
        // The buffer has the maximum size, so it is cut to the reported length first; otherwise
        // its unused tail would make the comparison fail.
        dibInfo.resize(written);
        EXPECT_EQ(dibInfo, bitmap.info);

        for (const yrv_pixel_layout layout : kLayouts) {
            SCOPED_TRACE(testing::Message() << "layout " << layout);
            const std::size_t rowBytes = yrv_min_stride(bitmap.width, depth, layout);
            if (layout == YRV_LAYOUT_INDEX8 && depth == 15) {
                // Zero is how yrv_min_stride says that a layout does not fit the depth. There is
                // nothing to decode then.
                EXPECT_EQ(rowBytes, 0u);
                continue;
            }
            // A padded stride: the bytes between rows stay as they were.
            // The DIB's stride of GetPicture, on a zeroed buffer, gives its
            // bits block.
            const bool dib = layout == YRV_LAYOUT_DIB;
            const Bytes expected = dib ? bitmap.bits : bitmap.Expected(layout);
            // For the other layouts the stride is three bytes more than a row, which makes gaps to
            // watch. At width 7 in RGB24, rows of 21 bytes start 24 apart.
            const std::size_t stride = dib ? bitmap.stride : rowBytes + 3;
            // Ends with the last row's own bytes, without a gap after them: 7 x 18 in RGB24 takes
            // 24 x 17 + 21 = 429 bytes. The DIB buffer starts at zero because its row pads are
            // compared too and decoding does not fill them.
            Bytes buffer(stride * (bitmap.height - 1) + rowBytes, dib ? 0 : kCanary);
            yrv_decode_result result = NewResult();
            yrv_error error = NewError();
            ASSERT_EQ(yrv_decode(file.data(), file.size(), layout, buffer.data(), buffer.size(), stride, &result,
                                 &error),
                      YRV_STATUS_OK)
                << error.message;
            // The error struct is written on success as well: the status must have changed from
            // its 0xEE fill to OK.
            EXPECT_EQ(error.status, YRV_STATUS_OK);
            EXPECT_EQ(result.width, bitmap.width);
            EXPECT_EQ(result.height, bitmap.height);
            EXPECT_EQ(result.depth, depth);
            EXPECT_EQ(result.truncated, 0u);
            // -1 means that no pixel is missing. Zero could not serve, since it would name the
            // first pixel.
            EXPECT_EQ(result.first_missing_pixel, -1);
            // All 256 entries are compared for both depths. At 15 bits there is no palette, and
            // each entry must come back as four zeros, alpha included.
            for (std::size_t k = 0; k < 256; ++k) {
                std::vector<int> colour = {0, 0, 0, 0};
                if (depth == 8) {
                    const std::uint8_t* quad = &bitmap.info[40 + 4 * k];
                    // The bitmap's table has blue first and a reserved fourth byte, while the
                    // result has red first and an alpha of 255.
                    colour = {quad[2], quad[1], quad[0], 255};
                }
                ASSERT_EQ(std::vector<int>(result.palette[k], result.palette[k] + 4), colour) << "entry " << k;
            }
            if (dib) {
                // The bits block of the bitmap counts the last row's padding, which the decoder
                // does not ask for. Growing the buffer with zeros makes the two lengths equal.
                buffer.resize(bitmap.bits.size(), 0); // the last row's pad
                EXPECT_EQ(buffer, expected);
            } else {
                EXPECT_EQ(Rows(buffer, rowBytes, stride, bitmap.height), expected);
                // Starts at the first gap and goes on by one stride. After the last row the
                // position equals the buffer's size, so the loop ends and each gap looked at is
                // three whole bytes.
                for (std::size_t at = rowBytes; at < buffer.size(); at += stride)
                    ASSERT_TRUE(std::all_of(&buffer[at], &buffer[at] + 3, [](int b) { return b == kCanary; }));
            }

            std::uint8_t* pixels = nullptr;
            std::size_t allocatedStride = 0;
            ASSERT_EQ(yrv_decode_alloc(file.data(), file.size(), layout, &pixels, &allocatedStride, nullptr, nullptr),
                      YRV_STATUS_OK);
            // Left to itself the library packs rows tightly, except for the DIB, whose rows are
            // rounded up to four bytes.
            EXPECT_EQ(allocatedStride, dib ? bitmap.stride : rowBytes);
            // Copied out before the free, so the comparison reads memory the test owns and a
            // mismatch leaks nothing. The allocated block spans stride x height, with the last
            // row's padding.
            const Bytes allocated(pixels, pixels + allocatedStride * bitmap.height);
            yrv_free(pixels);
            EXPECT_EQ(allocated, expected);
        }
    }
}

// A minimum stride is the bytes of one row without padding, and 0 stands for a combination that
// cannot be decoded.
TEST(CInterface, MinimumStrides)
{
    struct Case {
        std::uint32_t width, depth;
        // An int, so the table can hold 0 and 7, which are not layouts; the cast is made at the
        // call.
        int layout;
        std::size_t stride;
    };
    // The DIB rows give 5 and 15, not 8 and 16: the minimum is not rounded to four bytes. Width
    // 65535 is the largest taken and gives 65535 x 4 = 262140, while widths 0 and 65536, depth 24
    // and the two unknown layouts give 0.
    const Case cases[] = {
        {5, 8, YRV_LAYOUT_INDEX8, 5},   {5, 15, YRV_LAYOUT_INDEX8, 0}, {5, 8, YRV_LAYOUT_RGB24, 15},
        {5, 15, YRV_LAYOUT_BGR24, 15},  {5, 8, YRV_LAYOUT_RGBA32, 20}, {5, 15, YRV_LAYOUT_BGRA32, 20},
        {5, 8, YRV_LAYOUT_DIB, 5},      {5, 15, YRV_LAYOUT_DIB, 15},   {65535, 15, YRV_LAYOUT_RGBA32, 262140},
        {0, 8, YRV_LAYOUT_RGB24, 0},    {65536, 8, YRV_LAYOUT_RGB24, 0}, {5, 24, YRV_LAYOUT_RGB24, 0},
        {5, 8, 0, 0},                   {5, 8, 7, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yrv_min_stride(c.width, c.depth, static_cast<yrv_pixel_layout>(c.layout)), c.stride)
            << c.width << " " << c.depth << " " << c.layout;
}

// Each case is a call that would succeed but for one argument. Beside the status it checks that
// the pixels and the result are left as they were, so a caller can repeat the call with the same
// structs.
TEST(CInterface, RefusesBadArgumentsBeforeWritingAnything)
{
    const Bytes file = ReadBytes(kValid / "c15-w07-checker.yrv"); // 7 x 18
    const Bytes indexed = ReadBytes(kValid / "t8-w03-noise.yrv");  // 3 x 21
    // Seventeen full strides and one last row: 21 x 17 + 21 = 378 bytes for the 7 x 18 picture in
    // RGB24.
    const std::size_t need = 7 * 3 * 17 + 21;                      // stride 21
    struct Case {
        const char* name;
        const Bytes* file;
        bool nullData, nullPixels;
        int layout;
        // What the call is told, not what is allocated. Stride 0 asks for tightly packed rows.
        std::size_t bufferSize, stride;
        std::uint32_t resultSize;
        yrv_status status;
        // For a buffer that is too small, error.offset carries the number of bytes needed, so the
        // caller can allocate from it. For a bad argument it is 0.
        std::uint64_t offset;
    };
    const std::uint32_t whole = sizeof(yrv_decode_result);
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // The needed sizes follow stride x (height - 1) + row. A stride of 24 needs 24 x 17 + 21 = 429
    // and is offered 428; RGBA needs 28 x 18 = 504. The indexed DIB needs 3 x 21 = 63, since
    // stride 0 means three bytes a row there and not the padded four.
    const Case cases[] = {
        {"data null", &file, true, false, YRV_LAYOUT_RGB24, need, 0, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"pixels null", &file, false, true, YRV_LAYOUT_RGB24, need, 0, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"layout 0", &file, false, false, 0, need, 0, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"layout 7", &file, false, false, 7, need, 0, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"indices of colours", &file, false, false, YRV_LAYOUT_INDEX8, need, 0, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"stride short", &file, false, false, YRV_LAYOUT_RGB24, need, 20, whole, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"result too small", &file, false, false, YRV_LAYOUT_RGB24, need, 0, whole - 1, YRV_STATUS_INVALID_ARGUMENT,
         0},
        {"one byte short", &file, false, false, YRV_LAYOUT_RGB24, need - 1, 0, whole, YRV_STATUS_BUFFER_TOO_SMALL, need},
        {"padded stride, exact minus one", &file, false, false, YRV_LAYOUT_RGB24, 24 * 17 + 21 - 1, 24, whole,
         YRV_STATUS_BUFFER_TOO_SMALL, 24 * 17 + 21},
        {"RGBA needs more", &file, false, false, YRV_LAYOUT_RGBA32, need, 0, whole, YRV_STATUS_BUFFER_TOO_SMALL,
         7 * 4 * 18},
        {"DIB of indices: stride 3", &indexed, false, false, YRV_LAYOUT_DIB, 3 * 21 - 1, 0, whole,
         YRV_STATUS_BUFFER_TOO_SMALL, 3 * 21},
        // In a 64-bit program stride x 17 passes 2^64: too small, not a
        // wrapped product. In a 32-bit one it passes the address space.
        {"stride SIZE_MAX", &file, false, false, YRV_LAYOUT_RGB24, huge, huge, whole, YRV_STATUS_BUFFER_TOO_SMALL,
         sizeof(std::size_t) == 8 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{huge} * 17 + 21},
        {"stride 2^60", &file, false, false, YRV_LAYOUT_RGB24, huge, std::size_t{1} << (sizeof(std::size_t) * 8 - 4),
         whole, YRV_STATUS_BUFFER_TOO_SMALL,
         sizeof(std::size_t) == 8 ? std::numeric_limits<std::uint64_t>::max()
                                  : (std::uint64_t{1} << 28) * 17 + 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Always 442 real bytes, whatever size the case declares. Even a case that claims SIZE_MAX
        // can be watched for stray writes this way.
        Bytes buffer(need + 64, kCanary); // a size of its own is declared
        yrv_decode_result result = NewResult();
        result.struct_size = c.resultSize;
        // Taken after struct_size is set, so the comparison below covers the whole struct, size
        // field included.
        const yrv_decode_result before = result;
        yrv_error error = NewError();
        const yrv_status status =
            yrv_decode(c.nullData ? nullptr : c.file->data(), c.file->size(), static_cast<yrv_pixel_layout>(c.layout),
                       c.nullPixels ? nullptr : buffer.data(), c.bufferSize, c.stride, &result, &error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_GT(std::strlen(error.message), 10u) << error.message;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int b) { return b == kCanary; }));
        EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0);
    }

    // Exactly enough: the last row needs only its own bytes.
    Bytes exact(24 * 17 + 21);
    EXPECT_EQ(yrv_decode(file.data(), file.size(), YRV_LAYOUT_RGB24, exact.data(), exact.size(), 24, nullptr,
                         nullptr),
              YRV_STATUS_OK);

    yrv_error error = NewError();
    // The buffer really has 429 bytes, but 100 are declared. The message must quote the declared
    // size and the 378 that tight rows need.
    yrv_decode(file.data(), file.size(), YRV_LAYOUT_RGB24, exact.data(), 100, 0, nullptr, &error);
    EXPECT_STREQ(error.message, "pixels_size is 100 bytes; the rows need 378");

    // Both outputs start with values that are neither null nor zero, so the checks below prove
    // that a refused call clears them. A caller may then pass the pointer to a clean-up path
    // without freeing something it does not own.
    std::uint8_t* pixels = exact.data();
    std::size_t stride = 99;
    EXPECT_EQ(yrv_decode_alloc(file.data(), file.size(), YRV_LAYOUT_INDEX8, &pixels, &stride, nullptr, nullptr),
              YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(stride, 0u);
    // Without a place to return the pixels the call has to refuse, because nobody could free them.
    EXPECT_EQ(yrv_decode_alloc(file.data(), file.size(), YRV_LAYOUT_RGB24, nullptr, &stride, nullptr, nullptr),
              YRV_STATUS_INVALID_ARGUMENT);

    std::size_t written = 0;
    // A null buffer of size 0 is how a caller asks for the length: the call fails as too small but
    // still sets written. Once the declared size is large enough, as in the next call, the null
    // pointer itself is the fault.
    EXPECT_EQ(yrv_dib_info(file.data(), file.size(), nullptr, 0, &written, nullptr), YRV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 44u);
    EXPECT_EQ(yrv_dib_info(file.data(), file.size(), nullptr, 44, &written, nullptr), YRV_STATUS_INVALID_ARGUMENT);
    yrv_info info = Sized<yrv_info>();
    EXPECT_EQ(yrv_read_info(nullptr, 0, &info, nullptr), YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(yrv_read_info(file.data(), file.size(), nullptr, nullptr), YRV_STATUS_INVALID_ARGUMENT);
}

// struct_size: too small is refused and nothing is written; larger (a newer
// caller) is served, and no byte past the first version's fields is touched.
TEST(CInterface, StructsGrowWithoutBeingOverrun)
{
    const Bytes file = ReadBytes(kValid / "n8-w03-ramp.yrv");
    // The extra bytes lie directly behind the known fields and stand for fields a newer header
    // might add.
    struct {
        yrv_error error;
        std::uint8_t later[16];
    } bigError;
    std::memset(&bigError, 0xEE, sizeof bigError);
    // Declares the known fields and the extra bytes together, so the library sees a size larger
    // than it knows and must still write no further than its own fields.
    bigError.error.struct_size = sizeof bigError;
    struct {
        yrv_info info;
        std::uint8_t later[16];
    } bigInfo;
    std::memset(&bigInfo, 0xEE, sizeof bigInfo);
    bigInfo.info.struct_size = sizeof bigInfo;
    ASSERT_EQ(yrv_read_info(file.data(), file.size(), &bigInfo.info, &bigError.error), YRV_STATUS_OK);
    EXPECT_EQ(bigInfo.info.width, 3u);
    EXPECT_STREQ(bigError.error.message, "no error");
    EXPECT_TRUE(std::all_of(std::begin(bigInfo.later), std::end(bigInfo.later), [](int b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(std::begin(bigError.later), std::end(bigError.later), [](int b) { return b == 0xEE; }));

    yrv_error small = NewError();
    // One byte below the smallest accepted size. The reason cannot be written into a struct of
    // unknown extent, so the returned status is all the caller gets.
    small.struct_size = YRV_ERROR_SIZE_V1 - 1;
    const yrv_error before = small;
    yrv_info info = Sized<yrv_info>();
    // Three bytes are no picture either, yet the answer is INVALID_ARGUMENT: the struct's size is
    // judged before the data is.
    EXPECT_EQ(yrv_read_info(file.data(), 3, &info, &small), YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&small, &before, sizeof small), 0);
    EXPECT_EQ(info.width, 0u);

    yrv_error error = NewError();
    // Now the error struct is good and the info struct is not, so the refusal can be explained,
    // with both the given size and the least accepted one.
    info.struct_size = 4;
    EXPECT_EQ(yrv_read_info(file.data(), file.size(), &info, &error), YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "info->struct_size is 4, less than 48");
    EXPECT_EQ(info.width, 0u);

    yrv_encode_options shortOptions = Sized<yrv_encode_options>();
    shortOptions.struct_size = 4;
    std::uint8_t* out = nullptr;
    std::size_t outSize = 0;
    // One index makes a valid 1 x 1 picture, which leaves the short options struct as the reason
    // to refuse.
    const std::uint8_t index = 0;
    EXPECT_EQ(yrv_encode_indexed(1, 1, &index, 1, 0, nullptr, 0, &shortOptions, &out, &outSize, nullptr),
              YRV_STATUS_INVALID_ARGUMENT);
}

// Builds headers by hand, each with one fault, and expects the same status from the calls that
// need the picture. The offset names the byte at fault, so a host can point to it.
TEST(CInterface, FaultsCarryTheirReasonAndByte)
{
    // 36 bytes with the signature 83 A1 at the start, pixel format 1 at 0x10, and width and height
    // 4 as 16-bit numbers, low byte first, at 0x1C and 0x1E.
    std::vector<std::uint8_t> header(0x24, 0);
    header[0] = 0x83;
    header[1] = 0xA1;
    header[0x10] = 1;
    header[0x1C] = 4;
    header[0x1E] = 4;
    // Copies the header before changing a byte, so the cases do not build on one another.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes bytes = header;
        bytes[at] = value;
        return bytes;
    };
    Bytes tooLarge = with(0x10, 2);
    // Both sides become 0xFFFF, or 65535. That is 4294836225 pixels, beyond 2 GiB even at one byte
    // each.
    tooLarge[0x1C] = tooLarge[0x1D] = tooLarge[0x1E] = tooLarge[0x1F] = 0xFF;
    struct Case {
        const char* name;
        Bytes file;
        yrv_status status;
        std::uint64_t offset;
        const char* message;
        // Whether yrv_read_info fails as well. The too-large picture has a well-formed header, so
        // its size can be read although decoding is refused.
        bool infoFails;
    };
    // In the first case the offset is not the place of a fault but the number of bytes needed, 2,
    // as for a buffer that is too small.
    const Case cases[] = {
        {"one byte", {0x83}, YRV_STATUS_TRUNCATED_HEADER, 2,
         "data ends inside the header or colour table, which need 2 bytes", true},
        {"bad signature", with(1, 0xA2), YRV_STATUS_BAD_SIGNATURE, 0,
         "not a YRV picture (no 83 A1 signature at byte 0)", true},
        {"zero width", with(0x1C, 0), YRV_STATUS_ZERO_WIDTH, 0x1C, "width is zero (byte 0x1c)", true},
        {"zero height", with(0x1E, 0), YRV_STATUS_ZERO_HEIGHT, 0x1E, "height is zero (byte 0x1e)", true},
        {"format 3", with(0x10, 3), YRV_STATUS_BAD_PIXEL_FORMAT, 0x10,
         "pixel format (byte 0x10) is neither 1 (8-bit) nor 2 (15-bit)", true},
        {"65535 x 65535 colours", tooLarge, YRV_STATUS_TOO_LARGE, 0x1C,
         "picture too large: its decoded pixels take 2 GiB or more, which the plug-in refuses", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yrv_error error = NewError();
        // Enough for 4 x 4 in RGB24, which takes 48 bytes, so the buffer is not what stops those
        // calls. For the 65535 x 65535 case it is far too small, and the expected TOO_LARGE shows
        // which check comes first.
        Bytes pixels(64);
        EXPECT_EQ(yrv_decode(c.file.data(), c.file.size(), YRV_LAYOUT_RGB24, pixels.data(), pixels.size(), 0,
                             nullptr, &error),
                  c.status);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_STREQ(error.message, c.message);
        std::uint8_t* allocated = nullptr;
        std::size_t stride = 0;
        EXPECT_EQ(yrv_decode_alloc(c.file.data(), c.file.size(), YRV_LAYOUT_RGB24, &allocated, &stride, nullptr,
                                   nullptr),
                  c.status);
        std::uint8_t dib[YRV_DIB_INFO_MAX_SIZE];
        EXPECT_EQ(yrv_dib_info(c.file.data(), c.file.size(), dib, sizeof dib, nullptr, nullptr), c.status);
        yrv_info info = Sized<yrv_info>();
        EXPECT_EQ(yrv_read_info(c.file.data(), c.file.size(), &info, nullptr),
                  c.infoFails ? c.status : YRV_STATUS_OK);
    }

    std::vector<std::string> names;
    // Counts through the enum, so it relies on the values being contiguous and on BUFFER_TOO_SMALL
    // being the last. A status added after it would not be checked until this bound moves.
    for (int status = YRV_STATUS_OK; status <= YRV_STATUS_BUFFER_TOO_SMALL; ++status)
        names.push_back(yrv_status_string(static_cast<yrv_status>(status)));
    // unique removes equal neighbours only, so the names must be sorted for a repeated one to be
    // found.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two statuses share a name";
    EXPECT_STREQ(yrv_status_string(static_cast<yrv_status>(31)), "unknown status");
}

// A file cut short decodes as the plug-in decodes it, and says from which
// pixel on the data was missing: before it, the pixels are the whole file's.
TEST(CInterface, TruncatedFileSaysWhereItEnds)
{
    for (const char* name : {"c15-w17-gradient.yrv", "t8-640x480-landscape.yrv"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadBytes(kValid / name);
        // Two thirds of the file keep the header and part of the pixel data. The cast gives the
        // iterator the signed distance it expects.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
        std::uint8_t* full = nullptr;
        std::uint8_t* part = nullptr;
        std::size_t stride = 0;
        yrv_decode_result result = NewResult();
        ASSERT_EQ(yrv_decode_alloc(whole.data(), whole.size(), YRV_LAYOUT_RGBA32, &full, &stride, &result, nullptr),
                  YRV_STATUS_OK);
        EXPECT_EQ(result.truncated, 0u);
        // The same result struct is used again: its size is still set, and the call replaces what
        // the whole file left in it.
        ASSERT_EQ(yrv_decode_alloc(cut.data(), cut.size(), YRV_LAYOUT_RGBA32, &part, &stride, &result, nullptr),
                  YRV_STATUS_OK);
        EXPECT_EQ(result.truncated, 1u);
        const std::int64_t count = std::int64_t{result.width} * result.height;
        // Strictly between the ends: some pixels were decoded and some were not. At 0 the
        // comparison below would compare nothing.
        EXPECT_GT(result.first_missing_pixel, 0);
        EXPECT_LT(result.first_missing_pixel, count);
        // RGBA rows have no gaps, so pixel n starts at byte 4n and one comparison covers
        // everything before the first missing pixel.
        EXPECT_EQ(std::memcmp(full, part, static_cast<std::size_t>(result.first_missing_pixel) * 4), 0);
        // The pictures must differ somewhere, or the cut would not have reached the pixels and the
        // test would show nothing.
        EXPECT_NE(std::memcmp(full, part, static_cast<std::size_t>(count) * 4), 0);
        yrv_free(full);
        yrv_free(part);
    }
}

// Encodes an indexed and a colour picture with each parse and decodes them again. The choice of
// parse may change the file but not the pixels.
TEST(CInterface, EncodedPicturesDecodeToThemselves)
{
    constexpr std::uint32_t kWidth = 37;
    constexpr std::uint32_t kHeight = 23;
    // 123 bytes between rows. An RGB row uses 111 of them and an index row 37; the rest keeps its
    // 0xCC fill, which would appear in the decoded rows if an encoder ignored the stride.
    constexpr std::size_t kStride = 41 * 3; // padded, for both encoders
    Bytes indices(kStride * kHeight, 0xCC);
    Bytes rgb(kStride * kHeight, 0xCC);
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise on
            // each run and machine.
            seed = seed * 1103515245 + 12345;
            // Every fourth pixel along a row is noise and the others repeat 0 to 5, so the encoder
            // meets both repeating and irregular bytes. The noise goes beyond the five palette
            // entries, and such indices must survive as well.
            indices[y * kStride + x] = static_cast<std::uint8_t>((x + y) % 4 == 0 ? seed >> 24 : x % 6);
            // Every fifth column is noise and the others hold y * 8 + c, at most 22 * 8 + 2 = 178.
            // For green and blue the low three bits are not zero, so the loss to five bits is
            // exercised.
            for (std::uint32_t c = 0; c < 3; ++c)
                rgb[y * kStride + 3 * x + c] = static_cast<std::uint8_t>(x % 5 == 0 ? seed >> (8 * c) : y * 8 + c);
        }
    }
    // Five entries. 17, 34, 51 is not exact at five bits and comes back as 16, 32, 48.
    const std::uint8_t palette[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 17, 34, 51, 248, 248, 248};
    for (const yrv_parse parse : {YRV_PARSE_OPTIMAL, YRV_PARSE_LAZY, YRV_PARSE_GREEDY}) {
        SCOPED_TRACE(testing::Message() << "parse " << parse);
        yrv_encode_options options = Sized<yrv_encode_options>();
        options.parse = parse;
        for (const bool colour : {false, true}) {
            // Not null and not a real address, so a successful call must have replaced it before
            // the file is read or freed.
            std::uint8_t* file = reinterpret_cast<std::uint8_t*>(1);
            std::size_t fileSize = 0;
            const yrv_status status =
                colour ? yrv_encode_rgb(kWidth, kHeight, rgb.data(), rgb.size(), kStride, &options, &file, &fileSize,
                                        nullptr)
                       : yrv_encode_indexed(kWidth, kHeight, indices.data(), indices.size(), kStride, palette, 5,
                                            &options, &file, &fileSize, nullptr);
            // Has to stop the test on failure, because the decode below reads through file.
            ASSERT_EQ(status, YRV_STATUS_OK);
            const yrv_pixel_layout layout = colour ? YRV_LAYOUT_RGB24 : YRV_LAYOUT_INDEX8;
            const std::size_t rowBytes = yrv_min_stride(kWidth, colour ? 15 : 8, layout);
            Bytes back(rowBytes * kHeight);
            yrv_decode_result result = NewResult();
            ASSERT_EQ(yrv_decode(file, fileSize, layout, back.data(), back.size(), 0, &result, nullptr),
                      YRV_STATUS_OK);
            yrv_free(file);
            EXPECT_EQ(result.depth, colour ? 15u : 8u);
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                for (std::size_t b = 0; b < rowBytes; ++b) {
                    const std::uint8_t given = (colour ? rgb : indices)[y * kStride + b];
                    // A colour channel keeps its top five bits, so 178 returns as 176. An index is
                    // a whole byte and must return unchanged.
                    ASSERT_EQ(back[y * rowBytes + b], colour ? given & 0xF8 : given) << "row " << y << " byte " << b;
                }
            }
            if (!colour) {
                // The count tells how many entries were given; the table itself still has 256, and
                // those past the count must be black.
                EXPECT_EQ(result.palette_count, 5u);
                for (std::size_t k = 0; k < 256; ++k) {
                    for (std::size_t c = 0; c < 3; ++c)
                        ASSERT_EQ(result.palette[k][c], k < 5 ? palette[3 * k + c] & 0xF8 : 0);
                }
            }
        }
    }
}

// Holds both encoders to the same rule on failure: a status, a reason, and outputs set to null and
// 0.
TEST(CInterface, RefusesPicturesItCannotWrite)
{
    // 48 bytes, just what a 4 x 4 RGB picture needs. Cases with larger sides declare 16 bytes and
    // must be refused from the sides alone.
    const Bytes pixels(3 * 4 * 4);
    // One entry more than a palette may have, so the 257-colour case points at real memory.
    const std::uint8_t palette[3 * 257] = {};
    yrv_encode_options badParse = Sized<yrv_encode_options>();
    badParse.parse = static_cast<yrv_parse>(3);
    struct Case {
        const char* name;
        bool colour;
        std::uint32_t width, height;
        std::size_t size, stride;
        bool nullPixels, nullPalette;
        std::uint32_t paletteCount;
        const yrv_encode_options* options;
        yrv_status status;
        // The bytes needed when the input is short, or the given count when the palette is too
        // long, otherwise 0.
        std::uint64_t offset;
    };
    // 65535 x 16385 at two bytes a pixel is 2147581950, just past 2 GiB, where a height of 16384
    // would give 2147450880. The padded case needs 6 x 3 + 4 = 22 bytes.
    const Case cases[] = {
        {"width 0", false, 0, 4, 16, 0, false, false, 0, nullptr, YRV_STATUS_BAD_SIZE, 0},
        {"width 65536", true, 65536, 1, 16, 0, false, false, 0, nullptr, YRV_STATUS_BAD_SIZE, 0},
        {"too large", true, 65535, 16385, 16, 0, false, false, 0, nullptr, YRV_STATUS_TOO_LARGE, 0},
        {"257 colours", false, 4, 4, 16, 0, false, false, 257, nullptr, YRV_STATUS_PALETTE_TOO_LONG, 257},
        {"palette null", false, 4, 4, 16, 0, false, true, 2, nullptr, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"indices null", false, 4, 4, 16, 0, true, false, 0, nullptr, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"indices short", false, 4, 4, 15, 0, false, false, 0, nullptr, YRV_STATUS_BUFFER_TOO_SMALL, 16},
        {"padded, short", false, 4, 4, 20, 6, false, false, 0, nullptr, YRV_STATUS_BUFFER_TOO_SMALL, 22},
        {"stride short", true, 4, 4, 48, 11, false, false, 0, nullptr, YRV_STATUS_INVALID_ARGUMENT, 0},
        {"rgb short", true, 4, 4, 47, 0, false, false, 0, nullptr, YRV_STATUS_BUFFER_TOO_SMALL, 48},
        {"parse 3", true, 4, 4, 48, 0, false, false, 0, &badParse, YRV_STATUS_INVALID_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* file = reinterpret_cast<std::uint8_t*>(1);
        // Starts at 99, as file starts at a false address, so the zero expected below must come
        // from the call.
        std::size_t fileSize = 99;
        yrv_error error = NewError();
        const std::uint8_t* in = c.nullPixels ? nullptr : pixels.data();
        const yrv_status status =
            c.colour ? yrv_encode_rgb(c.width, c.height, in, c.size, c.stride, c.options, &file, &fileSize, &error)
                     : yrv_encode_indexed(c.width, c.height, in, c.size, c.stride, c.nullPalette ? nullptr : palette,
                                          c.paletteCount, c.options, &file, &fileSize, &error);
        EXPECT_EQ(status, c.status) << error.message;
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(fileSize, 0u);
    }
    EXPECT_EQ(yrv_encode_rgb(1, 1, pixels.data(), 3, 0, nullptr, nullptr, nullptr, nullptr),
              YRV_STATUS_INVALID_ARGUMENT);
}

TEST(CInterface, VersionIsTheProjects)
{
    EXPECT_EQ(yrv_version(), static_cast<std::uint32_t>(YRV_VERSION));
    // The number packs major, minor and patch as 16, 8 and 8 bits from the top: 0x010203 would
    // read 1.2.3. The shift binds tighter than the mask, so the middle part is shifted first.
    const std::string text = std::to_string(yrv_version() >> 16) + "." + std::to_string(yrv_version() >> 8 & 0xFF) +
                             "." + std::to_string(yrv_version() & 0xFF);
    EXPECT_EQ(text, yrv_version_string());
    // Compares the header's version with the one in the loaded library, which differ if the test
    // runs against another build.
    EXPECT_STREQ(YRV_VERSION_STRING, yrv_version_string());
}

} // namespace
