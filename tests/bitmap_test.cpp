// SPDX-License-Identifier: MIT
// The two blocks BuildBitmap hands over, read back through the instrumented
// platform layer: row geometry, bottom-up order and zero padding, the exact
// header bytes, the progress sequence, and that a cancel or a failed
// allocation hands nothing over and leaves no block alive.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "plugin/bitmap_blocks.h"
#include "support/expand_pixels.h"
#include "support/instrumented_services.h"

namespace {

using host::BlockRef;
using host::instrumented::LiveBlocks;
using host::instrumented::LockCount;

// What the progress callback saw, and the call (1 = first) at which it
// asks to cancel; 0 never cancels. The callback has no context argument
// besides userData, which the tests check, so this lives at file scope.
std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> progressCalls;
std::size_t cancelAtCall = 0;

std::int32_t IFYRV_CALL RecordProgress(std::int32_t current, std::int32_t last, std::int32_t userData)
{
    progressCalls.emplace_back(current, last, userData);
    return progressCalls.size() == cancelAtCall ? 1 : 0;
}

constexpr std::int32_t kUserData = -123456789; // sign and every byte must survive

ImageDescriptor MakeDescriptor(std::int32_t width, std::int32_t height, std::int32_t bitDepth)
{
    ImageDescriptor descriptor{};
    descriptor.width = width;
    descriptor.height = height;
    descriptor.bitDepth = bitDepth;
    descriptor.colourCount = bitDepth == 8 ? 256 : 1 << 24;
    descriptor.horizontalDensity = 1;
    descriptor.verticalDensity = bitDepth == 8 ? 1 : 2;
    return descriptor;
}

std::vector<std::uint8_t> ReadBlock(BlockRef block)
{
    const auto* bytes = static_cast<const std::uint8_t*>(host::LockBlock(block));
    std::vector<std::uint8_t> copy(bytes, bytes + host::BlockSize(block));
    host::UnlockBlock(block);
    return copy;
}

class BitmapTest : public testing::Test {
protected:
    void SetUp() override
    {
        host::instrumented::ClearFaults();
        progressCalls.clear();
        cancelAtCall = 0;
        liveAtStart = LiveBlocks();
    }

    void TearDown() override
    {
        host::instrumented::ClearFaults();
        EXPECT_EQ(LiveBlocks(), liveAtStart) << "a block leaked or a test did not free one";
    }

    // Builds with handles preset to sentinels, so that a test can tell
    // "untouched" from "written".
    ResultCode Build(const ImageDescriptor& descriptor, const std::vector<std::uint8_t>& pixels,
                     ProgressCallback progress = nullptr)
    {
        info = &infoSentinel;
        bits = &bitsSentinel;
        return BuildBitmap(descriptor, pixels.data(), progress, kUserData, &info, &bits);
    }

    void ExpectUntouched() const
    {
        EXPECT_EQ(info, &infoSentinel);
        EXPECT_EQ(bits, &bitsSentinel);
        EXPECT_EQ(LiveBlocks(), liveAtStart);
    }

    void FreeBoth() const
    {
        host::FreeBlock(info);
        host::FreeBlock(bits);
    }

    int liveAtStart = 0;
    char infoSentinel = 0;
    char bitsSentinel = 0;
    BlockRef info = nullptr;
    BlockRef bits = nullptr;
};

struct GeometryCase {
    std::int32_t bitDepth;
    std::int32_t width;
    std::int32_t rowBytes, rowPad, stride;
};

constexpr GeometryCase kGeometryCases[] = {
    {8, 1, 1, 3, 4},  {8, 3, 3, 1, 4},  {8, 4, 4, 0, 4},     {8, 5, 5, 3, 8},
    {24, 1, 3, 1, 4}, {24, 4, 12, 0, 12}, {24, 5, 15, 1, 16},
};

TEST_F(BitmapTest, RowsGoBottomUpWithZeroPadding)
{
    constexpr std::int32_t kHeight = 3;
    for (const GeometryCase& c : kGeometryCases) {
        SCOPED_TRACE(testing::Message() << c.bitDepth << "-bit, width " << c.width);
        const ImageDescriptor descriptor = MakeDescriptor(c.width, kHeight, c.bitDepth);
        const RowGeometry geometry = RowGeometryOf(descriptor);
        EXPECT_EQ(geometry.rowBytes, c.rowBytes);
        EXPECT_EQ(geometry.rowPad, c.rowPad);
        EXPECT_EQ(geometry.stride, c.stride);

        // Byte c of source row r is (r+1) << 4 | (c+1): never zero, and it
        // names its row and column (rowBytes <= 15).
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.rowBytes * kHeight));
        for (std::int32_t r = 0; r < kHeight; ++r)
            for (std::int32_t b = 0; b < c.rowBytes; ++b)
                pixels[static_cast<std::size_t>(r * c.rowBytes + b)] = static_cast<std::uint8_t>((r + 1) << 4 | (b + 1));

        ASSERT_EQ(Build(descriptor, pixels), ResultSuccess);
        EXPECT_EQ(LockCount(info), 0);
        EXPECT_EQ(LockCount(bits), 0);
        EXPECT_EQ(host::BlockSize(info), InfoBlockSize(descriptor));
        const std::vector<std::uint8_t> out = ReadBlock(bits);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.stride * kHeight));
        for (std::int32_t slot = 0; slot < kHeight; ++slot) {
            const std::int32_t sourceRow = kHeight - 1 - slot;
            for (std::int32_t b = 0; b < c.stride; ++b) {
                const std::uint8_t expected =
                    b < c.rowBytes ? pixels[static_cast<std::size_t>(sourceRow * c.rowBytes + b)] : 0;
                EXPECT_EQ(out[static_cast<std::size_t>(slot * c.stride + b)], expected)
                    << "slot " << slot << ", byte " << b;
            }
        }
        FreeBoth();
    }
}

// GetPicture hands BuildBitmap the decoded colour words of a 15-bit picture,
// widened row by row while they are copied. Every width from 1 to 40 meets
// each step width of the row conversion (8 pixels with SSSE3, 4 without)
// with every tail, and every row pad; the bits must be exactly those of the
// plain in-place widening followed by a copy of its rows.
TEST_F(BitmapTest, ColourWordsWidenRowByRowAsTheyAreCopied)
{
    constexpr std::int32_t kHeight = 3;
    std::uint32_t state = 12345;
    for (std::int32_t width = 1; width <= 40; ++width) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const auto count = static_cast<std::size_t>(width * kHeight);
        std::vector<std::uint8_t> words(2 * count);
        for (std::uint8_t& byte : words) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(state >> 23);
        }
        std::vector<std::uint8_t> widened(3 * count);
        std::copy(words.begin(), words.end(), widened.begin());
        ExpandPixels(widened.data(), static_cast<std::int32_t>(count));

        const ImageDescriptor descriptor = MakeDescriptor(width, kHeight, 24);
        info = bits = nullptr;
        ASSERT_EQ(BuildBitmap(descriptor, widened.data(), nullptr, 0, &info, &bits), ResultSuccess);
        const std::vector<std::uint8_t> expected = ReadBlock(bits);
        FreeBoth();
        ASSERT_EQ(BuildBitmap(descriptor, words.data(), nullptr, 0, &info, &bits, SourcePixels::ColourWords),
                  ResultSuccess);
        EXPECT_EQ(ReadBlock(bits), expected);
        FreeBoth();
    }
}

TEST_F(BitmapTest, EightBitInfoBlockBytes)
{
    ImageDescriptor descriptor = MakeDescriptor(0x0102, 3, 8);
    descriptor.palette[0] = 0xFF; // entry 0: 0x7FFF, white
    descriptor.palette[1] = 0x7F;
    descriptor.palette[510] = 0x1F; // entry 255: 0x001F, red
    const std::vector<std::uint8_t> pixels(0x0102 * 3);
    ASSERT_EQ(Build(descriptor, pixels), ResultSuccess);
    const std::vector<std::uint8_t> out = ReadBlock(info);
    FreeBoth();

    ASSERT_EQ(out.size(), 1068u);
    const std::uint8_t header[40] = {
        0x28, 0, 0, 0,    // biSize 40
        0x02, 0x01, 0, 0, // biWidth 0x102
        0x03, 0, 0, 0,    // biHeight 3, positive: bottom-up
        0x01, 0,          // biPlanes
        0x08, 0,          // biBitCount
        0, 0, 0, 0,       // biCompression BI_RGB
        0, 0, 0, 0,       // biSizeImage
        0x01, 0, 0, 0,    // biXPelsPerMeter
        0x01, 0, 0, 0,    // biYPelsPerMeter
        0x00, 0x01, 0, 0, // biClrUsed 256
        0, 0, 0, 0,       // biClrImportant
    };
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 40),
              std::vector<std::uint8_t>(std::begin(header), std::end(header)));
    const std::vector<std::uint8_t> first = {0xF8, 0xF8, 0xF8, 0x00};
    const std::vector<std::uint8_t> last = {0x00, 0x00, 0xF8, 0x00};
    const std::vector<std::uint8_t> zeros(4, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 40, out.begin() + 44), first);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 44, out.begin() + 48), zeros); // entry 1: black
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1060, out.begin() + 1064), last);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1064, out.end()), zeros);
}

TEST_F(BitmapTest, TwentyFourBitInfoBlockHasNoColourTable)
{
    // A non-zero palette must not leak into a 24-bit bitmap.
    ImageDescriptor descriptor = MakeDescriptor(5, 2, 24);
    std::memset(descriptor.palette, 0x55, sizeof descriptor.palette);
    const std::vector<std::uint8_t> pixels(15 * 2);
    ASSERT_EQ(Build(descriptor, pixels), ResultSuccess);
    const std::vector<std::uint8_t> out = ReadBlock(info);
    FreeBoth();

    const std::vector<std::uint8_t> expected = {
        0x28, 0, 0, 0, // biSize 40
        0x05, 0, 0, 0, // biWidth
        0x02, 0, 0, 0, // biHeight
        0x01, 0,       // biPlanes
        0x18, 0,       // biBitCount 24
        0, 0, 0, 0,    // biCompression BI_RGB
        0, 0, 0, 0,    // biSizeImage
        0x01, 0, 0, 0, // biXPelsPerMeter: 1, not the descriptor's density
        0x01, 0, 0, 0, // biYPelsPerMeter: 1, not 2
        0, 0, 0, 0,    // biClrUsed 0: no table
        0, 0, 0, 0,    // biClrImportant
        0, 0, 0, 0,    // trailing zeros
    };
    EXPECT_EQ(out, expected);
}

TEST_F(BitmapTest, ProgressCountsDownOnceAfterEachRow)
{
    using Call = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    const struct {
        std::int32_t height;
        std::vector<Call> calls;
    } cases[] = {
        {1, {{0, 0, kUserData}}},
        {3, {{2, 2, kUserData}, {1, 2, kUserData}, {0, 2, kUserData}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        progressCalls.clear();
        const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * c.height));
        ASSERT_EQ(Build(MakeDescriptor(4, c.height, 8), pixels, RecordProgress), ResultSuccess);
        FreeBoth();
        EXPECT_EQ(progressCalls, c.calls);
    }
}

TEST_F(BitmapTest, CancelHandsNothingOver)
{
    // The third call comes after the last row is in place; it still cancels.
    for (const std::size_t call : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "cancel at call " << call);
        progressCalls.clear();
        cancelAtCall = call;
        const std::vector<std::uint8_t> pixels(4 * 3);
        EXPECT_EQ(Build(MakeDescriptor(4, 3, 8), pixels, RecordProgress), 1);
        EXPECT_EQ(progressCalls.size(), call);
        ExpectUntouched();
    }
}

TEST_F(BitmapTest, FailedAllocationHandsNothingOver)
{
    // The info block is allocated first, then the bits block.
    for (const int nth : {1, 2}) {
        SCOPED_TRACE(nth == 1 ? "info block fails" : "bits block fails");
        progressCalls.clear();
        host::instrumented::FailOperation(host::instrumented::Operation::Allocate, nth);
        const std::vector<std::uint8_t> pixels(3 * 2 * 2);
        EXPECT_EQ(Build(MakeDescriptor(2, 2, 24), pixels, RecordProgress), ResultNoMemory);
        EXPECT_TRUE(progressCalls.empty());
        ExpectUntouched();
        host::instrumented::ClearFaults();
    }
}

#if SIZE_MAX == UINT32_MAX
// Only a 32-bit size_t cannot hold this size, so only 32-bit builds have it.
TEST_F(BitmapTest, BitsSizeBeyondAddressSpaceIsNoMemory)
{
    // stride 65540 x height 65535 is 2^32 + 196,604 bytes: a 32-bit size
    // that wrapped would allocate 196,604 bytes and the copy would overrun.
    const std::vector<std::uint8_t> pixels(1);
    EXPECT_EQ(Build(MakeDescriptor(21846, 65535, 24), pixels), ResultNoMemory);
    ExpectUntouched();
}
#endif

TEST_F(BitmapTest, MalformedDescriptorIsAnInternalError)
{
    const std::vector<std::uint8_t> pixels(16);
    EXPECT_EQ(Build(MakeDescriptor(2, 2, 16), pixels), ResultInternalError);
    EXPECT_EQ(Build(MakeDescriptor(0, 2, 8), pixels), ResultInternalError);
    EXPECT_EQ(Build(MakeDescriptor(2, -1, 24), pixels), ResultInternalError);
    ExpectUntouched();
}

} // namespace
