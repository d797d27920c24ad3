// SPDX-License-Identifier: MIT
// The golden fixtures: every picture in tests/data/valid must decode, from
// memory and from its file, to exactly the bitmap stored beside it, which
// the fixture generator built from the source pixels without the plug-in.
// The CRCs must match tests/data/manifest.txt, so the manifest a reviewer
// reads is the one the tests hold the plug-in to. Each decode must leave the
// caller's buffer as it was and nothing allocated or open once the host has
// freed the two blocks. Every picture in tests/data/invalid, named after its
// fault, must be refused for exactly that fault.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "format/header.h"
#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/blocks.h"
#include "support/read_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kData = YRV_TEST_DATA;
const fs::path kValid = kData / "valid";
const fs::path kInvalid = kData / "invalid";


// The stems of valid/*.yrv, sorted.
std::vector<std::string> FixtureNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(kValid, error)) {
        if (entry.path().extension() == ".yrv")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct ManifestLine {
    std::int32_t result = -100;
    std::string infoCrc;
    std::string bitsCrc;
};

// "name result info-crc bits-crc description...", after '#' comment lines.
std::map<std::string, ManifestLine> ReadManifest()
{
    std::map<std::string, ManifestLine> lines;
    std::ifstream in(kData / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        ManifestLine entry;
        fields >> name >> entry.result >> entry.infoCrc >> entry.bitsCrc;
        lines[name] = entry;
    }
    return lines;
}

std::string Crc(const Bytes& bytes)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", crc & 0xFFFFFFFFul);
    return text;
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

struct Dib {
    Bytes info;
    Bytes bits;
};

// The .bmp is the 14-byte file header, the info block, then the bits block,
// which starts at the header's bfOffBits.
Dib SplitBmp(const Bytes& bmp)
{
    if (bmp.size() < 14 || bmp[0] != 'B' || bmp[1] != 'M' || Le32(bmp, 2) != bmp.size() ||
        Le32(bmp, 10) < 14 || Le32(bmp, 10) > bmp.size()) {
        ADD_FAILURE() << "not a BMP file as the generator writes them";
        return {};
    }
    const auto bitsAt = static_cast<std::ptrdiff_t>(Le32(bmp, 10));
    return {Bytes(bmp.begin() + 14, bmp.begin() + bitsAt), Bytes(bmp.begin() + bitsAt, bmp.end())};
}

// Equal, or where and how the first difference shows.
testing::AssertionResult SameBytes(const char* what, const Bytes& got, const Bytes& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const auto offset = static_cast<std::size_t>(at.first - got.begin());
    auto failure = testing::AssertionFailure();
    failure << what << ": " << got.size() << " bytes, expected " << expected.size() << "; first difference at byte "
            << offset;
    if (at.first != got.end() && at.second != expected.end())
        failure << " (" << int{*at.first} << ", expected " << int{*at.second} << ")";
    return failure;
}

struct Counters {
    int blocks = host::instrumented::LiveBlocks();
    int scratch = host::instrumented::LiveScratchBuffers();
    int files = host::instrumented::OpenFiles();
};

class Golden : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { host::instrumented::ClearFaults(); }

    // Decodes through GetPicture and holds the result to the stored bitmap
    // and the manifest.
    void CheckDecode(const char* mode, const char* source, std::int32_t lengthOrOffset, std::uint32_t flags,
                     const Dib& expected, const ManifestLine& manifest)
    {
        SCOPED_TRACE(mode);
        const Counters before;
        IfyrvBlock info = nullptr;
        IfyrvBlock bits = nullptr;
        ASSERT_EQ(GetPicture(source, lengthOrOffset, flags, &info, &bits, nullptr, 0), 0);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(IfyrvBlockSize(info), expected.info.size());
        EXPECT_EQ(IfyrvBlockSize(bits), expected.bits.size());
        const Bytes infoBytes = TakeBlock(info);
        const Bytes bitsBytes = TakeBlock(bits);
        EXPECT_TRUE(SameBytes("info block", infoBytes, expected.info));
        EXPECT_TRUE(SameBytes("bits block", bitsBytes, expected.bits));
        EXPECT_EQ(manifest.result, 0);
        EXPECT_EQ(Crc(infoBytes), manifest.infoCrc);
        EXPECT_EQ(Crc(bitsBytes), manifest.bitsCrc);

        const Counters after;
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.scratch, before.scratch);
        EXPECT_EQ(after.files, before.files);
    }
};

TEST_P(Golden, DecodesToTheStoredBitmapFromMemoryAndFromFile)
{
    const std::string& name = GetParam();
    const fs::path yrv = kValid / (name + ".yrv");
    const Bytes data = ReadBytes(yrv);
    ASSERT_FALSE(data.empty());
    const Dib expected = SplitBmp(ReadBytes(kValid / (name + ".bmp")));
    const std::map<std::string, ManifestLine> manifest = ReadManifest();
    const auto line = manifest.find(name);
    ASSERT_NE(line, manifest.end()) << name << " is not in the manifest";

    Bytes buffer = data;
    CheckDecode("memory mode", reinterpret_cast<const char*>(buffer.data()), static_cast<std::int32_t>(buffer.size()),
                1, expected, line->second);
    EXPECT_EQ(buffer, data) << "the caller's buffer was changed";

    CheckDecode("file mode", yrv.c_str(), 0, 0, expected, line->second);
}

// Test names allow only letters, digits and underscores.
std::string TestNameOf(const testing::TestParamInfo<std::string>& fixture)
{
    std::string name = fixture.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, testing::ValuesIn(FixtureNames()), TestNameOf);
// An empty folder is reported by the manifest test below.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

TEST(GoldenManifest, ListsExactlyTheFixturesPresent)
{
    const std::vector<std::string> present = FixtureNames();
    ASSERT_FALSE(present.empty()) << "no fixtures in " << kValid;
    std::set<std::string> listed;
    for (const auto& [name, line] : ReadManifest())
        listed.insert(name);
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), listed)
        << "run scripts/update-manifest.sh";
    for (const std::string& name : present)
        EXPECT_TRUE(fs::exists(kValid / (name + ".bmp"))) << name << " has no expected bitmap";
}

// One file per fault, named after it: here a 2 x 2 picture of four
// literals with that one thing wrong, or cut short. The header check names
// the fault and where it lies (for a cut, the size the data would need), and
// GetPicture refuses it from memory and from the file's path, writing
// nothing to the host's variables and leaving nothing allocated or open.
// GetPictureInfo agrees, but for one case: from a path it parses a
// zero-filled 2,048-byte probe, in which a colour table cut short is whole,
// its missing entries black.
TEST(InvalidFixtures, EachIsRefusedForTheFaultItIsNamedAfter)
{
    struct Case {
        const char* name;
        HeaderFault fault;
        std::uint32_t offset;
        std::int32_t picture;      // GetPicture's result, in both modes
        std::int32_t infoFromPath; // GetPictureInfo's in file mode; in memory mode it is picture's
    };
    const Case cases[] = {
        {"bad-signature", HeaderFault::BadSignature, 0, 2, 2}, // A1 83: the signature's bytes swapped
        {"zero-width", HeaderFault::ZeroWidth, 0x1C, 2, 2},
        {"zero-height", HeaderFault::ZeroHeight, 0x1E, 2, 2},
        {"pixel-format-0", HeaderFault::BadPixelFormat, 0x10, 2, 2},
        {"pixel-format-3", HeaderFault::BadPixelFormat, 0x10, 2, 2},
        {"colour-table-cut-short", HeaderFault::Truncated, 0x2A, 2, 0}, // 3 entries from 0x24, 2 present
        {"header-cut-at-31-bytes", HeaderFault::Truncated, 0x20, 2, 2},
    };
    std::set<std::string> listed;
    std::set<std::string> present;
    for (const Case& c : cases)
        listed.insert(std::string(c.name) + ".yrv");
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(kInvalid, error))
        present.insert(entry.path().filename().string());
    EXPECT_FALSE(error) << kInvalid << ": " << error.message();
    EXPECT_EQ(present, listed) << "every file in " << kInvalid << " needs its fault in this table";

    IfyrvBlock const untouched = reinterpret_cast<IfyrvBlock>(0x5A5A5A5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = kInvalid / (std::string(c.name) + ".yrv");
        const Bytes data = ReadBytes(path);
        ASSERT_FALSE(data.empty());
        ImageDescriptor descriptor{};
        const HeaderCheck check = CheckImageHeader(data, descriptor);
        EXPECT_EQ(check.fault, c.fault) << "refused for: " << DescribeHeaderFault(check.fault) << "; expected: "
                                        << DescribeHeaderFault(c.fault);
        EXPECT_EQ(check.offset, c.offset);

        const Counters before;
        const auto* memory = reinterpret_cast<const char*>(data.data());
        const auto length = static_cast<std::int32_t>(data.size());
        for (const auto& [source, lengthOrOffset, flags] :
             {std::tuple{memory, length, 1u}, std::tuple{path.c_str(), 0, 0u}}) {
            SCOPED_TRACE(flags == 1 ? "memory mode" : "file mode");
            PictureInfo info;
            std::memset(&info, 0xCD, sizeof info);
            const PictureInfo canary = info;
            const std::int32_t infoResult = flags == 1 ? c.picture : c.infoFromPath;
            EXPECT_EQ(GetPictureInfo(source, lengthOrOffset, flags, &info), infoResult);
            if (infoResult != 0) {
                EXPECT_EQ(std::memcmp(&info, &canary, sizeof info), 0) << "the host's record was written";
            }
            IfyrvBlock infoBlock = untouched;
            IfyrvBlock bitsBlock = untouched;
            EXPECT_EQ(GetPicture(source, lengthOrOffset, flags, &infoBlock, &bitsBlock, nullptr, 0), c.picture);
            EXPECT_EQ(infoBlock, untouched);
            EXPECT_EQ(bitsBlock, untouched);
        }
        const Counters after;
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.scratch, before.scratch);
        EXPECT_EQ(after.files, before.files);
    }
}

} // namespace
