// SPDX-License-Identifier: MIT
// GetPicture as a host calls it: file mode at any offset and memory mode,
// the reserved name, and every way the call can fail. After a failure the
// host's handle variables hold what they held before, and no block, buffer
// or file of the plug-in is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/blocks.h"
#include "support/stream_builder.h"
#include "support/temp_dir.h"
#include "support/yrv_file.h"

namespace {

using host::instrumented::Operation;

IfyrvBlock const kUntouched = reinterpret_cast<IfyrvBlock>(0x5A5A5A5A);

struct Decoded {
    int32_t result;
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
};

class PictureTest : public testing::Test {
protected:
    void SetUp() override
    {
        blocks_ = host::instrumented::LiveBlocks();
        scratch_ = host::instrumented::LiveScratchBuffers();
    }
    void TearDown() override
    {
        host::instrumented::ClearFaults();
        EXPECT_EQ(host::instrumented::LiveBlocks(), blocks_);
        EXPECT_EQ(host::instrumented::LiveScratchBuffers(), scratch_);
        EXPECT_EQ(host::instrumented::OpenFiles(), 0);
    }

    // Calls GetPicture; on success takes both blocks, on failure checks the
    // handle variables kept their values.
    static Decoded Call(const char* source, int32_t lengthOrOffset, uint32_t flags,
                        ProgressCallback progress = nullptr, int32_t userData = 0)
    {
        IfyrvBlock info = kUntouched;
        IfyrvBlock bits = kUntouched;
        Decoded out{GetPicture(source, lengthOrOffset, flags, &info, &bits, progress, userData), {}, {}};
        if (out.result == 0) {
            out.info = TakeBlock(info);
            out.bits = TakeBlock(bits);
        } else {
            EXPECT_EQ(info, kUntouched);
            EXPECT_EQ(bits, kUntouched);
        }
        return out;
    }

    static Decoded CallMemory(const std::vector<uint8_t>& data, ProgressCallback progress = nullptr,
                              int32_t userData = 0)
    {
        return Call(reinterpret_cast<const char*>(data.data()), static_cast<int32_t>(data.size()), 1, progress,
                    userData);
    }

    TempDir dir_;

private:
    int blocks_ = 0;
    int scratch_ = 0;
};

// A 3 x 2 palette picture: 10 11 12 / 10 11 12 (literals, then a copy of the
// row above), with colour-table entries 10 to 12 red, green and blue.
std::vector<uint8_t> SmallPalettePicture()
{
    YrvFileLayout layout;
    layout.width = 3;
    layout.height = 2;
    layout.hasColourTable = true;
    layout.entryCount = 13;
    layout.colourTable.assign(26, 0);
    const uint16_t colours[3] = {0x001F, 0x03E0, 0x7C00};
    for (int k = 0; k < 3; ++k) {
        layout.colourTable[static_cast<size_t>(20 + 2 * k)] = static_cast<uint8_t>(colours[k]);
        layout.colourTable[static_cast<size_t>(21 + 2 * k)] = static_cast<uint8_t>(colours[k] >> 8);
    }
    layout.stream = StreamBuilder().PutLiteral(10).PutLiteral(11).PutLiteral(12).PutCopyAbove(0, 3).Build();
    return MakeYrvFile(layout);
}

TEST_F(PictureTest, EightBitPictureFromMemory)
{
    const std::vector<uint8_t> data = SmallPalettePicture();
    const std::vector<uint8_t> before = data;
    const Decoded d = CallMemory(data);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(data, before); // the host's buffer is only read
    ASSERT_EQ(d.info.size(), 1068u);
    EXPECT_EQ(d.info[14], 8); // biBitCount
    EXPECT_EQ(d.info[32], 0); // biClrUsed = 256, low byte
    EXPECT_EQ(d.info[33], 1);
    const uint8_t red[4] = {0, 0, 0xF8, 0};
    const uint8_t blue[4] = {0xF8, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&d.info[40 + 4 * 10], red, 4), 0);
    EXPECT_EQ(std::memcmp(&d.info[40 + 4 * 12], blue, 4), 0);
    const std::vector<uint8_t> rows = {10, 11, 12, 0, 10, 11, 12, 0};
    EXPECT_EQ(d.bits, rows);
}

TEST_F(PictureTest, FifteenBitPictureBecomesTwentyFourBit)
{
    YrvFileLayout layout;
    layout.pixelFormat = 2;
    layout.width = 2;
    layout.height = 1;
    layout.stream = StreamBuilder().PutColour(0x7C00).PutColour(0x001F).Build();
    const Decoded d = CallMemory(MakeYrvFile(layout));
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.info.size(), 44u);
    EXPECT_EQ(d.info[14], 24);
    const std::vector<uint8_t> rows = {0xF8, 0, 0, 0, 0, 0xF8, 0, 0};
    EXPECT_EQ(d.bits, rows);
}

TEST_F(PictureTest, PicturesLargerThanVgaDecode)
{
    YrvFileLayout layout;
    layout.pixelFormat = 2;
    layout.width = 1000;
    layout.height = 700;
    layout.stream = StreamBuilder().PutColour(0x1234).PutNearCopy(1, 1000 * 700 - 1).Build();
    const Decoded d = CallMemory(MakeYrvFile(layout));
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.bits.size(), 3000u * 700u);
    const uint8_t pixel[3] = {0x20, 0x88, 0xA0}; // 0x1234 by the channel rule
    EXPECT_EQ(std::memcmp(&d.bits[d.bits.size() - 3], pixel, 3), 0);
}

// No buffer of the whole picture: besides the two blocks and, in file mode,
// the file's bytes, GetPicture holds one window of 36 rows (the 17 rows and
// 32 pixels a copy can reach, and a strip of as many), however tall the
// picture; a copy that runs over nearly all of it crosses every strip.
TEST_F(PictureTest, DecodesThroughAWindowOfRowsNotAWholeBuffer)
{
    YrvFileLayout layout;
    layout.pixelFormat = 2;
    layout.width = 1000;
    layout.height = 700;
    layout.stream = StreamBuilder().PutColour(0x1234).PutNearCopy(1, 1000 * 700 - 2).PutColour(0x0421).Build();
    TempDir dir;
    const std::vector<uint8_t> file = MakeYrvFile(layout);
    const std::string path = dir.Write("tall.yrv", file);
    for (const bool memory : {true, false}) {
        host::instrumented::ResetLargestRequest();
        const Decoded d = memory ? CallMemory(file) : Call(path.c_str(), 0, 0);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(host::instrumented::LargestScratchRequest(), 36u * 2000u); // the file is far smaller
        const uint8_t first[3] = {0x20, 0x88, 0xA0}; // 0x1234, the top row's first pixel, in the last slot
        const uint8_t last[3] = {0x08, 0x08, 0x08};  // 0x0421, the picture's last pixel, ends slot 0
        EXPECT_EQ(std::memcmp(&d.bits[d.bits.size() - 3000], first, 3), 0);
        EXPECT_EQ(std::memcmp(&d.bits[2997], last, 3), 0);
        EXPECT_EQ(d.bits[2994], 0x20); // the copy's last pixel, before it
    }
}

TEST_F(PictureTest, FileModeAtOffsetsMatchesMemoryMode)
{
    const std::vector<uint8_t> picture = SmallPalettePicture();
    const Decoded reference = CallMemory(picture);
    ASSERT_EQ(reference.result, 0);

    std::vector<uint8_t> nested(512 + picture.size(), 0xEE);
    std::copy(picture.begin(), picture.end(), nested.begin() + 512);
    const std::string alone = dir_.Write("alone.yrv", picture);
    const std::string inside = dir_.Write("inside.bin", nested);

    struct Case {
        const std::string* path;
        int32_t offset;
        uint32_t flags;
        int32_t result;
    } cases[] = {
        {&alone, 0, 0, 0},
        {&alone, 0, 0x10 | 2, 0},  // every mode but 1 reads a file
        {&inside, 512, 0, 0},
        {&alone, -1, 0, 0},        // refused seek: the picture at the start
        {&alone, INT32_MIN, 0, 0}, // and no giant buffer for it
        {&inside, 0, 0, 2},
        {&alone, static_cast<int32_t>(picture.size()), 0, 2}, // nothing left to read
        {&alone, static_cast<int32_t>(picture.size()) + 1, 0, 4},
    };
    for (const Case& c : cases) {
        const Decoded d = Call(c.path->c_str(), c.offset, c.flags);
        EXPECT_EQ(d.result, c.result) << *c.path << "@" << c.offset;
        if (d.result == 0) {
            EXPECT_EQ(d.info, reference.info);
            EXPECT_EQ(d.bits, reference.bits);
        }
    }
}

TEST_F(PictureTest, ReservedNameOnlyAsABareName)
{
    const std::vector<uint8_t> picture = SmallPalettePicture();
    const std::string path = dir_.Write("DUMMY.DAT", picture);
    dir_.Write("dummy.dat", picture);
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    for (const char* name : {"dummy.dat", "DUMMY.DAT", "Dummy.Dat"})
        EXPECT_EQ(Call(name, 0, 0).result, 2) << name;
    EXPECT_EQ(Call("./DUMMY.DAT", 0, 0).result, 0);
    EXPECT_EQ(Call("dummy.dat ", 0, 0).result, 6); // no such file: compared whole
    ASSERT_EQ(chdir(cwd), 0);
    std::free(cwd);
    EXPECT_EQ(Call(path.c_str(), 0, 0).result, 0);
}

int32_t IFYRV_CALL CancelAt(int32_t current, int32_t, int32_t stopRow) { return current == stopRow ? 1 : 0; }

TEST_F(PictureTest, CancelHandsNothingOver)
{
    const std::vector<uint8_t> picture = SmallPalettePicture(); // rows reported 1, then 0
    EXPECT_EQ(CallMemory(picture, CancelAt, 1).result, 1);
    EXPECT_EQ(CallMemory(picture, CancelAt, 0).result, 1);
    EXPECT_EQ(CallMemory(picture, CancelAt, -1).result, 0);
}

TEST_F(PictureTest, EveryFailureHasItsCode)
{
    const std::vector<uint8_t> picture = SmallPalettePicture();
    const std::string path = dir_.Write("p.yrv", picture);
    const std::string missing = (dir_.Path() / "missing.yrv").string();
    std::vector<uint8_t> badFormat = picture;
    badFormat[0x10] = 3;
    // Bigger than any address space can hold at three bytes per pixel.
    YrvFileLayout huge;
    huge.pixelFormat = 2;
    huge.width = 65535;
    huge.height = 65535;

    EXPECT_EQ(Call(missing.c_str(), 0, 0).result, 6);
    EXPECT_EQ(CallMemory(badFormat).result, 2);
    EXPECT_EQ(CallMemory(std::vector<uint8_t>(picture.begin(), picture.begin() + 20)).result, 2);
    EXPECT_EQ(CallMemory(MakeYrvFile(huge)).result, 4);

    const struct {
        Operation operation;
        int nth;
        int32_t result;
    } faults[] = {
        {Operation::Open, 1, 6},
        {Operation::FileSize, 1, 8},
        {Operation::Read, 1, 6},
        {Operation::Allocate, 1, 4}, // input buffer
        {Operation::Allocate, 2, 4}, // strip window
        {Operation::Allocate, 3, 4}, // info block
        {Operation::Allocate, 4, 4}, // bits block
        {Operation::Allocate, 5, 0}, // nothing left to fail
    };
    for (const auto& f : faults) {
        host::instrumented::FailOperation(f.operation, f.nth);
        EXPECT_EQ(Call(path.c_str(), 0, 0).result, f.result) << static_cast<int>(f.operation) << "#" << f.nth;
        host::instrumented::ClearFaults();
    }
    host::instrumented::FailOperation(Operation::Allocate, 1); // memory mode has no input buffer
    EXPECT_EQ(CallMemory(picture).result, 4);
}

} // namespace
