// SPDX-License-Identifier: MIT
// Header bytes to a descriptor or a refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/header.h"
#include "support/yrv_file.h"

namespace {

// One row of the table below: MakeYrvFile turns layout into bytes, and the parser must then report
// exactly this fault. Refused rows carry 0 as dataOffset, which is not compared.
struct HeaderCase {
    const char* name;
    YrvFileLayout layout;
    HeaderFault fault;
    std::int32_t dataOffset; // when valid
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as HeaderCase. Without it a failing row would be printed as raw bytes instead of its
// name.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ParsesOrRefuses)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> file = MakeYrvFile(c.layout);
    ImageDescriptor d{};
    const HeaderCheck check = CheckImageHeader(file, d);
    EXPECT_EQ(check.fault, c.fault);
    // The same bytes go through both entry points: whatever fault CheckImageHeader names,
    // ParseImageHeader reduces to ResultUnsupported. The field checks further down see the
    // descriptor as this second call left it.
    EXPECT_EQ(ParseImageHeader(file, d), c.fault == HeaderFault::None ? ResultSuccess : ResultUnsupported);
    if (c.fault != HeaderFault::None)
        return;
    EXPECT_EQ(d.width, c.layout.width);
    EXPECT_EQ(d.height, c.layout.height);
    EXPECT_EQ(d.dataOffset, c.dataOffset);
    // Format 2 doubles the decoded size and the vertical density: 3 x 5 gives 30 bytes, where
    // format 1 would give 15. The product is computed in int, so rows in this table must stay
    // small enough not to overflow it; the huge sizes have their own test.
    const bool wide = c.layout.pixelFormat == 2;
    EXPECT_EQ(d.decodedSize, c.layout.width * c.layout.height * (wide ? 2 : 1));
    EXPECT_EQ(d.horizontalDensity, 1);
    EXPECT_EQ(d.verticalDensity, wide ? 2 : 1);
    EXPECT_EQ(d.colourCount, wide ? 1 << 24 : 256);
    EXPECT_EQ(d.bitDepth, wide ? 24 : 8);
}

// Sets only the format and size and leaves other fields at their defaults. Values are not checked,
// so the refusal rows can pass a zero size or an unknown format.
YrvFileLayout Layout(std::uint8_t format, std::uint16_t w, std::uint16_t h)
{
    YrvFileLayout s;
    s.pixelFormat = format;
    s.width = w;
    s.height = h;
    return s;
}

// Takes the layout by value, so it can wrap Layout() inside a table row. The declared table takes
// entries * multiplier * 2 bytes; the contents are left for the caller to fill in where they
// matter.
YrvFileLayout WithTable(YrvFileLayout s, std::uint16_t entries, std::uint8_t multiplier)
{
    s.hasColourTable = true;
    s.entryCount = entries;
    s.multiplier = multiplier;
    return s;
}

// With a table, the stream starts at 0x24 plus the table's bytes, rounded up to a multiple of 4.
// Three entries end at 0x2A, giving 0x2C; 101 entries times 3 are 606 bytes, ending at 642 and
// giving 644, or 0x284. The 300-entry row shows that the offset counts the whole table, not just
// the 256 entries kept. Row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTable,
    testing::Values(
        HeaderCase{"Plain8Bit", Layout(1, 320, 200), HeaderFault::None, 0x20},
        HeaderCase{"Plain15Bit", Layout(2, 3, 5), HeaderFault::None, 0x20},
        HeaderCase{"WidestRow", Layout(1, 65535, 1), HeaderFault::None, 0x20},
        HeaderCase{"ZeroWidth", Layout(1, 0, 5), HeaderFault::ZeroWidth, 0},
        HeaderCase{"ZeroHeight", Layout(1, 5, 0), HeaderFault::ZeroHeight, 0},
        HeaderCase{"Format0", Layout(0, 5, 5), HeaderFault::BadPixelFormat, 0},
        HeaderCase{"Format3", Layout(3, 5, 5), HeaderFault::BadPixelFormat, 0},
        HeaderCase{"Format12h", Layout(0x12, 5, 5), HeaderFault::BadPixelFormat, 0},
        // An empty table still moves the stream past its preamble.
        HeaderCase{"EmptyTable", WithTable(Layout(1, 2, 2), 0, 1), HeaderFault::None, 0x24},
        HeaderCase{"ZeroMultiplier", WithTable(Layout(1, 2, 2), 16, 0), HeaderFault::None, 0x24},
        HeaderCase{"SixByteTableRoundsUp", WithTable(Layout(1, 2, 2), 3, 1), HeaderFault::None, 0x2C},
        HeaderCase{"FullTable", WithTable(Layout(1, 2, 2), 256, 1), HeaderFault::None, 0x224},
        HeaderCase{"OversizedTable", WithTable(Layout(1, 2, 2), 300, 1), HeaderFault::None, 0x27C},
        HeaderCase{"MultipliedTable", WithTable(Layout(2, 2, 2), 101, 3), HeaderFault::None, 0x284}),
    [](const testing::TestParamInfo<HeaderCase>& p) { return p.param.name; });

TEST(Header, SignatureIsBothBytesInOrder)
{
    // Swapped bytes, then a wrong second byte, then a wrong first byte, so a check that looked at
    // one byte only, or ignored order, would fail here.
    for (const auto& sig : {std::vector<std::uint8_t>{0xA1, 0x83}, {0x83, 0xA0}, {0x00, 0xA1}}) {
        std::vector<std::uint8_t> file = MakeYrvFile(Layout(1, 4, 4));
        file[0] = sig[0];
        file[1] = sig[1];
        ImageDescriptor d{};
        EXPECT_EQ(CheckImageHeader(file, d).fault, HeaderFault::BadSignature);
    }
}

TEST(Header, KeepsTableAsStoredAndCutsItAt256Entries)
{
    YrvFileLayout layout = WithTable(Layout(1, 2, 2), 300, 1);
    // 300 entries of two bytes each make 600 bytes, of which the palette keeps the first 512.
    for (int i = 0; i < 600; ++i)
        layout.colourTable.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const std::vector<std::uint8_t> file = MakeYrvFile(layout);
    ImageDescriptor d{};
    ASSERT_EQ(ParseImageHeader(file, d), ResultSuccess);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(d.palette[i], layout.colourTable[i]) << i;
}

TEST(Header, ShortTableLeavesTheRestOfThePaletteZero)
{
    YrvFileLayout layout = WithTable(Layout(1, 2, 2), 16, 1);
    layout.colourTable.assign(32, 0xFF);
    const std::vector<std::uint8_t> file = MakeYrvFile(layout);
    ImageDescriptor d;
    // Filled with a non-zero pattern first, so the zeros expected after byte 32 must have been
    // written by the parser.
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(ParseImageHeader(file, d), ResultSuccess);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(d.palette[i], i < 32 ? 0xFF : 0) << i;
}

TEST(Header, NoTableMeansAllBlackPaletteAndStreamAt20h)
{
    YrvFileLayout layout = Layout(1, 2, 2);
    layout.stream = {1, 2, 3, 4};
    const std::vector<std::uint8_t> file = MakeYrvFile(layout);
    ImageDescriptor d;
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(ParseImageHeader(file, d), ResultSuccess);
    EXPECT_EQ(d.dataOffset, 0x20);
    for (std::uint8_t byte : d.palette)
        ASSERT_EQ(byte, 0);
}

// Every prefix shorter than the header and its whole table is refused, and
// the parser reads nothing past the prefix (the sanitizers see to that).
TEST(Header, EveryTruncationIsRefused)
{
    YrvFileLayout layout = WithTable(Layout(2, 3, 3), 3, 1);
    layout.colourTable = {1, 2, 3, 4, 5, 6};
    const std::vector<std::uint8_t> file = MakeYrvFile(layout);
    // The table's unrounded end, 42 bytes. The padding up to the stream at 0x2C is not required,
    // so a 42-byte prefix already passes.
    const std::size_t needed = 0x24 + 6;
    for (std::size_t n = 0; n <= file.size(); ++n) {
        // A fresh vector of exactly n bytes, so that a read past the prefix leaves the allocation
        // and a sanitizer can catch it.
        const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        ImageDescriptor d{};
        const HeaderFault fault = CheckImageHeader(prefix, d).fault;
        EXPECT_EQ(fault, n < needed ? HeaderFault::Truncated : HeaderFault::None) << n;
    }
    // Without a table, 32 bytes are a whole header.
    const std::vector<std::uint8_t> plain = MakeYrvFile(Layout(1, 1, 1));
    ImageDescriptor d{};
    EXPECT_EQ(CheckImageHeader({plain.data(), 31}, d).fault, HeaderFault::Truncated);
    EXPECT_EQ(CheckImageHeader({plain.data(), 32}, d).fault, HeaderFault::None);
}

TEST(Header, ATableLongerThanTheDataIsRefusedEvenWhenCut)
{
    YrvFileLayout layout = WithTable(Layout(1, 2, 2), 300, 1);
    std::vector<std::uint8_t> file = MakeYrvFile(layout);
    // That is 558 bytes, while the declared table ends at 0x24 + 600 = 636. Having all 512 kept
    // bytes is not enough.
    file.resize(0x24 + 512 + 10); // holds the kept part, not the whole table
    ImageDescriptor d{};
    EXPECT_EQ(CheckImageHeader(file, d).fault, HeaderFault::Truncated);
}

// The largest sizes do not overflow: the width and height are reported, and
// the decoded size says it does not fit rather than wrapping.
TEST(Header, LargestPicturesDoNotOverflow)
{
    ImageDescriptor d{};
    const std::vector<std::uint8_t> big15 = MakeYrvFile(Layout(2, 65535, 65535));
    ASSERT_EQ(ParseImageHeader(big15, d), ResultSuccess);
    EXPECT_EQ(d.width, 65535);
    EXPECT_EQ(d.height, 65535);
    // Parsing still succeeds when the size does not fit; -1 in decodedSize is the only sign, so
    // callers must test it before allocating.
    EXPECT_EQ(d.decodedSize, -1);

    // The two heights straddle the signed 32-bit limit of 2,147,483,647: 65535 * 32769 is
    // 2,147,516,415 and gives -1, while 65535 * 32768 is 2,147,450,880 and still fits.
    const std::vector<std::uint8_t> big8 = MakeYrvFile(Layout(1, 65535, 32769));
    ASSERT_EQ(ParseImageHeader(big8, d), ResultSuccess);
    EXPECT_EQ(d.decodedSize, -1);

    const std::vector<std::uint8_t> fits = MakeYrvFile(Layout(1, 65535, 32768));
    ASSERT_EQ(ParseImageHeader(fits, d), ResultSuccess);
    EXPECT_EQ(d.decodedSize, 65535 * 32768);

    // The largest entry count and multiplier together: the offset comes to 33,422,888, far beyond
    // 16 bits, and must not wrap.
    YrvFileLayout table = WithTable(Layout(1, 1, 1), 65535, 255);
    std::vector<std::uint8_t> huge = MakeYrvFile(table);
    ASSERT_EQ(ParseImageHeader(huge, d), ResultSuccess);
    EXPECT_EQ(d.dataOffset, (0x24 + 65535 * 255 * 2 + 3) & ~3);
}

} // namespace
