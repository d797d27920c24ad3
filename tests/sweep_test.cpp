// SPDX-License-Identifier: MIT
// The truncation and corruption sweep, and the resource limits.
//
// Every prefix of every picture (the made ones and the fixtures), and every
// picture with single bytes changed at many positions, goes through
// GetPictureInfo and GetPicture in memory mode, and a share of them in file
// mode too. The data ends at an inaccessible page and is read-only, so an
// over-read or a write to the host's buffer faults even without a sanitizer.
//
// The result is not merely "some code": the header alone decides it. Past a
// valid header every stream decodes (missing bytes read as zero), so a call
// succeeds exactly when the header parses and the picture's buffers can be
// had; file mode must agree with memory mode byte for byte. No call may ask
// for a buffer larger than its picture needs, and nothing may be left
// behind.
//
// Large fixtures make every decode costly, so each picture gets a budget of
// decoded pixels: prefixes that end inside the header and colour table are
// all tried (they decode nothing), the rest are spread evenly to fit it; the
// header fields are changed in every picture, other bytes as the budget
// allows (in small pictures, every byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "format/header.h"
#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/guarded_bytes.h"
#include "support/sample_pictures.h"
#include "support/temp_dir.h"
#include "support/yrv_file.h"

namespace {

IfyrvBlock const kUntouched = reinterpret_cast<IfyrvBlock>(0x5A5A5A5A);

// No single buffer of the plug-in may exceed this during the sweep, so that a
// changed size byte (a picture 65,535 pixels wide) fails at once instead of
// decoding millions of pixels. Every fixture fits: the largest buffer is the
// 921,600-byte bits block of the 640 x 480 15-bit one.
constexpr std::size_t kAllocationCap = std::size_t{1} << 20;
// Pixels a sweep may decode for one picture, over all its cases.
constexpr std::uint64_t kPixelBudget = std::uint64_t{8} << 20;

struct Need {
    bool parses = false;
    std::uint64_t largest = 0; // the largest buffer the picture needs; 0 if it cannot be had at all
    std::uint32_t infoSize = 0;
    std::uint64_t bitsSize = 0;
};

// What a picture may need at most, stated from its pixels: a decoding window
// no larger than its decoded size (one byte per pixel, two for 15-bit
// pictures, which widen to three only in the bitmap), the info block, and
// the bits block of padded rows.
Need NeedOf(const uint8_t* data, std::size_t size)
{
    Need need;
    ImageDescriptor d;
    need.parses = ParseImageHeader({data, size}, d) == ResultSuccess;
    if (!need.parses || d.decodedSize < 0)
        return need;
    const std::uint64_t pixels = std::uint64_t(d.width) * std::uint64_t(d.height);
    const std::uint64_t rowBytes = std::uint64_t(d.width) * (d.bitDepth == 24 ? 3 : 1);
    need.infoSize = d.bitDepth == 24 ? 44 : 1068;
    need.bitsSize = ((rowBytes + 3) & ~std::uint64_t{3}) * std::uint64_t(d.height);
    const std::uint64_t work = pixels * (d.bitDepth == 24 ? 2 : 1);
    if (work > std::uint64_t{std::numeric_limits<std::int32_t>::max()})
        return need;
    need.largest = std::max({work, need.bitsSize, std::uint64_t{need.infoSize}});
    return need;
}

struct Blocks {
    int32_t result = -100;
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
};

Blocks TakeResult(int32_t result, IfyrvBlock info, IfyrvBlock bits)
{
    Blocks out;
    out.result = result;
    if (result != 0) {
        EXPECT_EQ(info, kUntouched);
        EXPECT_EQ(bits, kUntouched);
        return out;
    }
    for (auto [block, copy] : {std::pair{info, &out.info}, std::pair{bits, &out.bits}}) {
        EXPECT_EQ(host::instrumented::LockCount(block), 0) << "handed over locked";
        const auto* bytes = static_cast<const uint8_t*>(IfyrvLockBlock(block));
        copy->assign(bytes, bytes + IfyrvBlockSize(block));
        IfyrvUnlockBlock(block);
        IfyrvFreeBlock(block);
    }
    return out;
}

class Sweep : public testing::Test {
protected:
    void SetUp() override { host::instrumented::LimitAllocation(kAllocationCap); }
    void TearDown() override
    {
        host::instrumented::LimitAllocation(0);
        host::instrumented::ClearFaults();
    }

    // One case: the first size bytes of data, in memory mode, through both
    // exports; in file mode too when withFile. Returns false at the first
    // case that fails, so one fault does not print a thousand lines.
    bool Check(const std::string& what, const uint8_t* data, std::size_t size, bool withFile)
    {
        ++cases_;
        const Need need = NeedOf(data, size);
        const uint8_t* held = guarded_.HoldReadOnly(data, size);
        const auto* source = reinterpret_cast<const char*>(held);
        const auto length = static_cast<int32_t>(size);

        PictureInfo record;
        std::memset(&record, 0xCD, sizeof record);
        const int32_t infoResult = GetPictureInfo(source, length, 1, &record);
        EXPECT_EQ(infoResult, need.parses && size >= 32 ? 0 : 2) << what;

        host::instrumented::ResetLargestRequest();
        IfyrvBlock info = kUntouched;
        IfyrvBlock bits = kUntouched;
        const int32_t memoryResult = GetPicture(source, length, 1, &info, &bits, nullptr, 0);
        const Blocks memory = TakeResult(memoryResult, info, bits);
        const bool fits = need.largest != 0 && need.largest <= kAllocationCap;
        EXPECT_EQ(memory.result, !need.parses ? 2 : fits ? 0 : 4) << what;
        EXPECT_LE(host::instrumented::LargestRequest(), need.largest) << what << ": asked for more than the picture needs";
        if (memory.result == 0) {
            EXPECT_EQ(memory.info.size(), need.infoSize) << what;
            EXPECT_EQ(memory.bits.size(), need.bitsSize) << what;
        }

        if (withFile) {
            ++fileCases_;
            const std::string path = dir_.Write("case.yrv", std::vector<uint8_t>(data, data + size));
            info = kUntouched;
            bits = kUntouched;
            const int32_t fileResult = GetPicture(path.c_str(), 0, 0, &info, &bits, nullptr, 0);
            const Blocks file = TakeResult(fileResult, info, bits);
            EXPECT_EQ(file.result, memory.result) << what << " from a file";
            EXPECT_TRUE(file.info == memory.info && file.bits == memory.bits) << what << ": file and memory differ";
            // From a file the header is read into a zero-filled 2,048-byte
            // probe, so a table cut short by the end of the file reads as zeros.
            std::vector<uint8_t> probe(data, data + std::min<std::size_t>(size, 2048));
            probe.resize(2048, 0);
            const bool probeParses = NeedOf(probe.data(), probe.size()).parses;
            std::memset(&record, 0xCD, sizeof record);
            EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &record), probeParses && size >= 32 ? 0 : 2)
                << what << " from a file";
        }

        EXPECT_EQ(host::instrumented::LiveBlocks(), 0) << what;
        EXPECT_EQ(host::instrumented::LiveScratchBuffers(), 0) << what;
        EXPECT_EQ(host::instrumented::OpenFiles(), 0) << what;
        return !testing::Test::HasFailure();
    }

    GuardedBytes guarded_;
    TempDir dir_;
    int cases_ = 0;
    int fileCases_ = 0;
};

// Where the colour table ends, or 0x24 without one: prefixes below this are
// refused by the header and cost nothing to try.
std::size_t HeaderEnd(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 0x24 || bytes[0x11] == 0)
        return std::min<std::size_t>(bytes.size(), 0x24);
    const std::size_t table = std::size_t(bytes[0x20] | bytes[0x21] << 8) * bytes[0x22] * 2;
    return std::min(bytes.size(), 0x24 + table);
}

// Cases one picture can afford past its header.
std::size_t Affordable(const std::vector<uint8_t>& bytes)
{
    const Need need = NeedOf(bytes.data(), bytes.size());
    const std::uint64_t pixels = std::max<std::uint64_t>(need.bitsSize, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(kPixelBudget / pixels, 32, 1u << 20));
}

TEST_F(Sweep, EveryPrefixGivesTheCodeItsHeaderDecides)
{
    const std::vector<SamplePicture> pictures = AllSamplePictures(YRV_TEST_DATA "/valid");
    ASSERT_FALSE(pictures.empty());
    int full = 0;
    for (const SamplePicture& picture : pictures) {
        const std::vector<uint8_t>& bytes = picture.bytes;
        const std::size_t headerEnd = HeaderEnd(bytes);
        const std::size_t rest = bytes.size() + 1 - headerEnd;
        const std::size_t affordable = Affordable(bytes);
        full += rest <= affordable;
        for (std::size_t n = 0; n < headerEnd; ++n)
            ASSERT_TRUE(Check(picture.name + " cut to " + std::to_string(n), bytes.data(), n, n % 7 == 0));
        // Evenly spread over [headerEnd, size], both ends included.
        const std::size_t count = std::min(rest, affordable);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = count == 1 ? bytes.size() : headerEnd + k * (rest - 1) / (count - 1);
            ASSERT_TRUE(Check(picture.name + " cut to " + std::to_string(n), bytes.data(), n, k % 29 == 0));
        }
    }
    std::printf("sweep: %d prefixes (%d also from files) of %zu pictures, every prefix of %d\n", cases_,
                fileCases_, pictures.size(), full);
}

TEST_F(Sweep, ChangedBytesGiveTheCodeTheirHeaderDecides)
{
    const std::vector<SamplePicture> pictures = AllSamplePictures(YRV_TEST_DATA "/valid");
    ASSERT_FALSE(pictures.empty());
    // One bit low and high, a nibble, and every bit: sizes and flags change
    // by small and large steps, stream bits flip the token kinds.
    const uint8_t masks[] = {0x01, 0x80, 0x0F, 0xFF};
    // The bytes the header parser reads, for every picture.
    const std::size_t fields[] = {0x00, 0x01, 0x10, 0x11, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};
    for (const SamplePicture& picture : pictures) {
        std::vector<uint8_t> bytes = picture.bytes;
        std::vector<std::size_t> positions;
        for (const std::size_t at : fields) {
            if (at < bytes.size())
                positions.push_back(at);
        }
        // Then, as the picture's budget allows, positions spread over the
        // whole file, so small pictures get every byte.
        const std::size_t spread = std::min(bytes.size(), Affordable(bytes) / std::size(masks));
        for (std::size_t k = 0; k < spread; ++k) {
            const std::size_t at = k * bytes.size() / spread;
            if (std::find(std::begin(fields), std::end(fields), at) == std::end(fields))
                positions.push_back(at);
        }
        // A large picture that cannot afford every mask on every field gets
        // the two extremes there: one low bit, and all bits.
        const bool costly = Affordable(bytes) < std::size(fields) * std::size(masks);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const std::size_t at = positions[k];
            for (const uint8_t mask : masks) {
                if (costly && k < std::size(fields) && mask != 0x01 && mask != 0xFF)
                    continue;
                bytes[at] ^= mask;
                ASSERT_TRUE(Check(picture.name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask),
                                  bytes.data(), bytes.size(), at % 13 == 0 && mask == 0xFF));
                bytes[at] ^= mask;
            }
        }
    }
    std::printf("sweep: %d changed pictures (%d also from files) of %zu pictures\n", cases_, fileCases_,
                pictures.size());
}

YrvFileLayout Header(uint8_t format, uint16_t width, uint16_t height)
{
    YrvFileLayout layout;
    layout.pixelFormat = format;
    layout.width = width;
    layout.height = height;
    layout.stream.assign(8, 0); // a 40-byte file
    return layout;
}

// The largest headers a 40-byte file can carry. Nothing bounds the pixels a
// short stream may produce (one copy can fill 2^31 of them), so the plug-in
// cannot refuse them for their size alone; it must instead ask for no more
// than the picture needs, and fail cleanly when that cannot be had.
TEST_F(Sweep, LargestHeadersFailCleanlyWithoutAskingForMore)
{
    constexpr std::size_t kCap = std::size_t{64} << 20;
    host::instrumented::LimitAllocation(kCap);
    TempDir dir;
    enum Expect {
        Refused,  // more than 2^31 - 1 decoded bytes: nothing may be asked for
        AskedOver // must ask for a buffer it needs, which the cap refuses
    };
    const struct {
        YrvFileLayout layout;
        Expect expect;
    } cases[] = {
        {Header(1, 65535, 65535), Refused},
        {Header(2, 65535, 65535), Refused},
        {Header(2, 65535, 16385), Refused},
        // The decoded size fits in 31 bits; the bitmap's widened rows do not.
        {Header(2, 65535, 16384), AskedOver},
        // The largest whose buffers fit in 31 bits.
        {Header(1, 65535, 32768), AskedOver},
        {Header(2, 65535, 10922), AskedOver},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> file = MakeYrvFile(c.layout);
        ASSERT_EQ(file.size(), 40u);
        const std::string what = std::to_string(c.layout.width) + "x" + std::to_string(c.layout.height) + " format " +
                                 std::to_string(c.layout.pixelFormat);
        // The padded rows of the bitmap: the largest buffer any of these needs.
        const std::uint64_t rowBytes = std::uint64_t{c.layout.width} * (c.layout.pixelFormat == 2 ? 3 : 1);
        const std::uint64_t need = ((rowBytes + 3) & ~std::uint64_t{3}) * c.layout.height;
        const std::string path = dir.Write("large.yrv", file);
        for (const bool memoryMode : {true, false}) {
            host::instrumented::ResetLargestRequest();
            IfyrvBlock info = kUntouched;
            IfyrvBlock bits = kUntouched;
            const int32_t result =
                memoryMode ? GetPicture(reinterpret_cast<const char*>(file.data()), 40, 1, &info, &bits, nullptr, 0)
                           : GetPicture(path.c_str(), 0, 0, &info, &bits, nullptr, 0);
            EXPECT_EQ(result, 4) << what;
            EXPECT_TRUE(info == kUntouched && bits == kUntouched) << what;
            // File mode first asks for the 40-byte input.
            const std::uint64_t asked = host::instrumented::LargestRequest();
            if (c.expect == Refused) {
                EXPECT_EQ(asked, memoryMode ? 0u : 40u) << what;
            } else {
                EXPECT_LE(asked, need) << what;
            }
            if (c.expect == AskedOver) {
                EXPECT_GT(asked, kCap) << what;
            }
            EXPECT_EQ(host::instrumented::LiveBlocks() + host::instrumented::LiveScratchBuffers() + host::instrumented::OpenFiles(), 0)
                << what;
        }
        PictureInfo record;
        EXPECT_EQ(GetPictureInfo(reinterpret_cast<const char*>(file.data()), 40, 1, &record), 0) << what;
        EXPECT_EQ(record.pixelWidth, c.layout.width);
    }
}

} // namespace
