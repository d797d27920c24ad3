// SPDX-License-Identifier: MIT
// The exports as a host calls them: identity strings, the signature test
// from a pointer or a file handle, and the picture information in both
// modes. Every failure leaves the host's record as it was and no file open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/temp_dir.h"
#include "support/yrv_file.h"

namespace {

using host::instrumented::OpenFiles;

struct InfoCase {
    int32_t index;
    int32_t bufferSize;
    int32_t expected;
    const char* text; // the bytes expected in the buffer, `expected` of them
};

TEST(GetPluginInfo, CopiesWhatFitsAndNothingElse)
{
    const InfoCase cases[] = {
        {0, 100, 5, "00IN"},
        {0, 5, 5, "00IN"},
        {0, 4, 4, "00IN"},
        {0, 0, 0, ""},
        {0, -1, 0, ""},
        {1, 10, 10, "YRV to DIB"},
        {1, 100, 36, "YRV to DIB filter Ver 0.01 by nelbo"},
        {2, 100, 6, "*.YRV"},
        {3, 100, 14, "YRV ImageFile"},
        {4, 100, 0, ""},
        {-1, 100, 0, ""},
        {0x7FFFFFFF, 100, 0, ""},
    };
    for (const InfoCase& c : cases) {
        std::array<char, 128> buffer;
        buffer.fill('#');
        const int32_t n = GetPluginInfo(c.index, buffer.data(), c.bufferSize);
        EXPECT_EQ(n, c.expected) << c.index << "/" << c.bufferSize;
        EXPECT_EQ(std::memcmp(buffer.data(), c.text, static_cast<size_t>(n)), 0) << c.index << "/" << c.bufferSize;
        for (size_t i = static_cast<size_t>(n); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written for " << c.index << "/" << c.bufferSize;
    }
}

TEST(IsSupported, PointerDecidesOnTheTwoSignatureBytesAlone)
{
    std::vector<uint8_t> probe(2048, 0);
    probe[0] = 0x83;
    probe[1] = 0xA1;
    const auto address = reinterpret_cast<uintptr_t>(probe.data());
    ASSERT_NE(address & ~uintptr_t{0xFFFF}, 0u);
    EXPECT_EQ(IsSupported("notes.txt", address), 1);
    EXPECT_EQ(IsSupported(nullptr, address), 1);
    probe[0] = 0xA1;
    probe[1] = 0x83;
    EXPECT_EQ(IsSupported("picture.yrv", address), 0);
}

TEST(IsSupported, HandleReadsFromItsCurrentPosition)
{
    TempDir dir;
    std::vector<uint8_t> nested(600, 0x11);
    nested[512] = 0x83;
    nested[513] = 0xA1;
    struct Case {
        std::vector<uint8_t> bytes;
        off_t position;
        int32_t expected;
    } cases[] = {
        {{}, 0, 0},
        {{0x83}, 0, 0},
        {{0x83, 0xA1}, 0, 1},
        {nested, 0, 0},
        {nested, 512, 1},
    };
    for (const Case& c : cases) {
        const int fd = ::open(dir.Write("probe.bin", c.bytes).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_LT(fd, 0x10000);
        ::lseek(fd, c.position, SEEK_SET);
        EXPECT_EQ(IsSupported("probe.bin", static_cast<uintptr_t>(fd)), c.expected) << c.bytes.size() << "@" << c.position;
        ::close(fd);
    }
}

// Closes the descriptors it holds and restores the limit on open files,
// however the test ends.
struct DescriptorScope {
    rlimit saved;
    std::vector<int> open;

    ~DescriptorScope()
    {
        for (const int fd : open)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    void Close(int fd)
    {
        ::close(fd);
        open.erase(std::find(open.begin(), open.end(), fd));
    }
};

TEST(IsSupported, ProbeWithoutUpperBitsIsAHandleHoweverHigh)
{
    // Any of the upper 16 bits set makes the probe a pointer; none, a handle
    // (here a descriptor). 0x1000 and up to 0xFFFF have bits above the low
    // 12 but none above the low 16: descriptors that a test on the wrong bits
    // would take for addresses, and read from. The highest one opened is
    // 0xFFFF where the limit on open files can be raised that far; raising
    // the hard limit takes CAP_SYS_RESOURCE, which a container may drop, and
    // then the hard limit's last descriptor stands in for it. 0xFFFF with no
    // descriptor behind it is still a handle, whose read fails: 0.
    constexpr int kHighest = 0xFFFF;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit raised = saved;
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max <= kHighest)
        raised.rlim_max = kHighest + 1;
    raised.rlim_cur = raised.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        ASSERT_EQ(errno, EPERM) << std::strerror(errno);
        raised = saved;
        raised.rlim_cur = raised.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0) << std::strerror(errno);
    }
    DescriptorScope scope{saved, {}};
    const int high = raised.rlim_max == RLIM_INFINITY || raised.rlim_max > kHighest
                         ? kHighest
                         : static_cast<int>(raised.rlim_max) - 1;
    ASSERT_GE(high, 0x2000) << "the limit on open files leaves no descriptor well above 0x1000";

    TempDir dir;
    const std::string yrv = dir.Write("probe.yrv", MakeYrvFile(YrvFileLayout{}));
    const std::string text = dir.Write("probe.txt", {'Y', 'R', 'V', '\n'});
    struct Case {
        int fd;
        const std::string* path; // null: nothing open there
        int32_t expected;
    } cases[] = {
        {0x1000, &yrv, 1}, {0x1000, &text, 0}, {high, &yrv, 1}, {high, &text, 0}, {kHighest, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("descriptor " + std::to_string(c.fd) + ", " + (c.path != nullptr ? *c.path : "none"));
        ASSERT_EQ(::fcntl(c.fd, F_GETFD), -1) << "descriptor " << c.fd << " is already in use";
        if (c.path == nullptr) {
            EXPECT_EQ(IsSupported("probe", static_cast<uintptr_t>(c.fd)), c.expected);
            continue;
        }
        const int fd = ::open(c.path->c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        scope.open.push_back(fd);
        ASSERT_EQ(::dup2(fd, c.fd), c.fd) << std::strerror(errno);
        scope.open.push_back(c.fd);
        scope.Close(fd);
        EXPECT_EQ(IsSupported("probe", static_cast<uintptr_t>(c.fd)), c.expected);
        scope.Close(c.fd);
    }
}

TEST(GetPreview, IsNotImplemented)
{
    EXPECT_EQ(GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetPreview("x.yrv", -5, 1, nullptr, nullptr, nullptr, 7), -1);
}

// The exact 26 bytes a 32-bit host sees: left, top, width, height, the two
// densities, the depth and a null text handle.
std::vector<uint8_t> RecordBytes(const PictureInfo& info)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&info);
    return {p, p + 22};
}

std::vector<uint8_t> ExpectedRecord(int32_t width, int32_t height, uint16_t vdensity, int16_t depth)
{
    std::vector<uint8_t> bytes(22, 0);
    auto put = [&](size_t at, uint32_t value, int n) {
        for (int i = 0; i < n; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(8, static_cast<uint32_t>(width), 4);
    put(12, static_cast<uint32_t>(height), 4);
    put(16, 1, 2);
    put(18, vdensity, 2);
    put(20, static_cast<uint16_t>(depth), 2);
    return bytes;
}

PictureInfo Canary()
{
    PictureInfo info;
    std::memset(&info, 0xCD, sizeof info);
    return info;
}

bool Untouched(const PictureInfo& info)
{
    const PictureInfo canary = Canary();
    return std::memcmp(&info, &canary, sizeof info) == 0;
}

YrvFileLayout Picture(uint8_t format, uint16_t w, uint16_t h)
{
    YrvFileLayout s;
    s.pixelFormat = format;
    s.width = w;
    s.height = h;
    return s;
}

TEST(GetPictureInfo, MemoryMode)
{
    YrvFileLayout table = Picture(1, 7, 9);
    table.hasColourTable = true;
    table.entryCount = 3;
    const std::vector<uint8_t> picture8 = MakeYrvFile(Picture(1, 320, 200));
    const std::vector<uint8_t> picture15 = MakeYrvFile(Picture(2, 640, 480));
    const std::vector<uint8_t> withTable = MakeYrvFile(table);
    std::vector<uint8_t> badFormat = MakeYrvFile(Picture(3, 2, 2));

    struct Case {
        const std::vector<uint8_t>* data;
        int32_t length;
        uint32_t flags;
        int32_t result;
        std::vector<uint8_t> record;
    } cases[] = {
        {&picture8, 32, 1, 0, ExpectedRecord(320, 200, 1, 8)},
        {&picture8, 31, 1, 2, {}},
        {&picture8, -1, 1, 2, {}},
        {&picture8, 32, 0x100 | 1, 0, ExpectedRecord(320, 200, 1, 8)},
        {&picture15, 32, 1, 0, ExpectedRecord(640, 480, 2, 24)},
        {&withTable, static_cast<int32_t>(withTable.size()), 1, 0, ExpectedRecord(7, 9, 1, 8)},
        {&withTable, 40, 1, 2, {}}, // the table is cut off
        {&badFormat, 32, 1, 2, {}},
    };
    for (const Case& c : cases) {
        PictureInfo info = Canary();
        const int32_t result = GetPictureInfo(reinterpret_cast<const char*>(c.data->data()), c.length, c.flags, &info);
        EXPECT_EQ(result, c.result) << c.length;
        if (c.result == 0) {
            EXPECT_EQ(RecordBytes(info), c.record);
            const IfyrvBlock text = info.textInfo; // a packed field: copy, do not bind
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_TRUE(Untouched(info)) << c.length;
        }
    }
}

TEST(GetPictureInfo, FileMode)
{
    TempDir dir;
    std::vector<uint8_t> header = MakeYrvFile(Picture(1, 320, 200));
    std::vector<uint8_t> forty = header;
    forty.resize(40, 0x55);
    std::vector<uint8_t> nested(512, 0x11);
    const std::vector<uint8_t> inner = MakeYrvFile(Picture(2, 33, 44));
    nested.insert(nested.end(), inner.begin(), inner.end());

    const std::string p40 = dir.Write("forty.yrv", forty);
    const std::string p32 = dir.Write("thirtytwo.yrv", header);
    const std::string p31 = dir.Write("thirtyone.yrv", {header.begin(), header.end() - 1});
    const std::string pNested = dir.Write("nested.bin", nested);
    const std::string pMissing = (dir.Path() / "missing.yrv").string();

    struct Case {
        std::string path;
        int32_t offset;
        uint32_t flags;
        int32_t result;
        std::vector<uint8_t> record;
    } cases[] = {
        {p40, 0, 0, 0, ExpectedRecord(320, 200, 1, 8)},
        {p32, 0, 0, 0, ExpectedRecord(320, 200, 1, 8)},
        {p32, 0, 7, 0, ExpectedRecord(320, 200, 1, 8)}, // unassigned modes read files
        {p31, 0, 0, 2, {}},
        {pNested, 512, 0, 0, ExpectedRecord(33, 44, 2, 24)},
        {pNested, 0, 0, 2, {}},
        {p40, -100, 0, 0, ExpectedRecord(320, 200, 1, 8)}, // refused seek: read from the start
        {p40, 41, 0, 2, {}},
        {p40, 1 << 30, 0, 2, {}},
        {pMissing, 0, 0, 6, {}},
        {dir.Path().string(), 0, 0, 6, {}},
    };
    for (const Case& c : cases) {
        PictureInfo info = Canary();
        EXPECT_EQ(GetPictureInfo(c.path.c_str(), c.offset, c.flags, &info), c.result) << c.path << "@" << c.offset;
        if (c.result == 0)
            EXPECT_EQ(RecordBytes(info), c.record) << c.path;
        else
            EXPECT_TRUE(Untouched(info)) << c.path << "@" << c.offset;
        EXPECT_EQ(OpenFiles(), 0);
    }
}

TEST(GetPictureInfo, FailedOpenAndReadLeaveNothingOpen)
{
    TempDir dir;
    const std::string path = dir.Write("p.yrv", MakeYrvFile(Picture(1, 3, 3)));
    using host::instrumented::Operation;
    const std::pair<Operation, int32_t> faults[] = {{Operation::Open, 6}, {Operation::Read, 2}};
    for (const auto& [operation, result] : faults) {
        host::instrumented::FailOperation(operation, 1);
        PictureInfo info = Canary();
        EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), result);
        EXPECT_TRUE(Untouched(info));
        EXPECT_EQ(OpenFiles(), 0);
        host::instrumented::ClearFaults();
    }
}

} // namespace
