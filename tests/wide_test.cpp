// SPDX-License-Identifier: MIT
// The wide twins of the exports: the same answers as the ANSI ones, with the
// strings widened and the path taken as wide text, so a file whose name has
// characters outside any ANSI code page still opens.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/blocks.h"
#include "support/stream_builder.h"
#include "support/temp_dir.h"
#include "support/yrv_file.h"

namespace {

TEST(GetPluginInfoW, CountsWideCharactersByTheSameRules)
{
    const struct {
        int32_t index;
        int32_t size;
        int32_t expected;
        const wchar_t* text;
    } cases[] = {
        {0, 100, 5, L"00IN"},  {0, 5, 5, L"00IN"},   {0, 4, 4, L"00IN"},
        {0, 0, 0, L""},        {1, 10, 10, L"YRV to DIB"}, {3, 100, 14, L"YRV ImageFile"},
        {4, 100, 0, L""},      {-1, 100, 0, L""},
    };
    for (const auto& c : cases) {
        std::array<wchar_t, 64> buffer;
        buffer.fill(L'#');
        const int32_t n = GetPluginInfoW(c.index, buffer.data(), c.size);
        EXPECT_EQ(n, c.expected) << c.index << "/" << c.size;
        EXPECT_EQ(std::wmemcmp(buffer.data(), c.text, static_cast<size_t>(n)), 0);
        for (size_t i = static_cast<size_t>(n); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], L'#');
    }
}

std::vector<uint8_t> SmallPicture()
{
    YrvFileLayout layout;
    layout.pixelFormat = 2;
    layout.width = 3;
    layout.height = 2;
    layout.stream = StreamBuilder().PutColour(0x7FFF).PutColour(0x0001).PutReference(1).PutCopyAbove(0, 3).Build();
    return MakeYrvFile(layout);
}

// A Japanese name: no Western ANSI code page can spell it.
TEST(WideEntryPoints, OpenNonAsciiNamesAndAnswerLikeTheAnsiTwins)
{
    TempDir dir;
    const std::vector<uint8_t> picture = SmallPicture();
    dir.Write("\xE5\x86\x99\xE7\x9C\x9F.yrv", picture); // 写真.yrv in UTF-8
    const std::wstring wide = std::wstring(dir.Path().wstring()) + L"/\u5199\u771F.yrv";
    const std::string ascii = dir.Write("plain.yrv", picture);

    PictureInfo fromWide{};
    PictureInfo fromAnsi{};
    ASSERT_EQ(GetPictureInfoW(wide.c_str(), 0, 0, &fromWide), 0);
    ASSERT_EQ(GetPictureInfo(ascii.c_str(), 0, 0, &fromAnsi), 0);
    EXPECT_EQ(std::memcmp(&fromWide, &fromAnsi, sizeof fromWide), 0);

    IfyrvBlock info[2] = {};
    IfyrvBlock bits[2] = {};
    ASSERT_EQ(GetPictureW(wide.c_str(), 0, 0, &info[0], &bits[0], nullptr, 0), 0);
    ASSERT_EQ(GetPicture(ascii.c_str(), 0, 0, &info[1], &bits[1], nullptr, 0), 0);
    EXPECT_EQ(TakeBlock(info[0]), TakeBlock(info[1]));
    EXPECT_EQ(TakeBlock(bits[0]), TakeBlock(bits[1]));

    // Memory mode passes the data through whichever twin is called.
    IfyrvBlock memInfo = nullptr;
    IfyrvBlock memBits = nullptr;
    ASSERT_EQ(GetPictureW(reinterpret_cast<const wchar_t*>(picture.data()), static_cast<IfyrvLong>(picture.size()),
                          1, &memInfo, &memBits, nullptr, 0),
              0);
    TakeBlock(memInfo);
    TakeBlock(memBits);

    std::vector<uint8_t> probe = picture;
    probe.resize(2048);
    EXPECT_EQ(IsSupportedW(L"\u5199\u771F.txt", reinterpret_cast<uintptr_t>(probe.data())), 1);
    EXPECT_EQ(GetPreviewW(wide.c_str(), 0, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(host::instrumented::LiveBlocks(), 0);
    EXPECT_EQ(host::instrumented::OpenFiles(), 0);
}

TEST(WideEntryPoints, ReservedNameAndMissingFiles)
{
    IfyrvBlock info = reinterpret_cast<IfyrvBlock>(0x77);
    IfyrvBlock bits = reinterpret_cast<IfyrvBlock>(0x77);
    for (const wchar_t* name : {L"dummy.dat", L"DUMMY.DAT", L"DuMmY.dAt"})
        EXPECT_EQ(GetPictureW(name, 0, 0, &info, &bits, nullptr, 0), 2);
    // A wide character whose low byte spells a letter is not that letter.
    EXPECT_EQ(GetPictureW(L"dummy.d\u0161t", 0, 0, &info, &bits, nullptr, 0), 6);
    EXPECT_EQ(GetPictureW(L"/no/such/\u5199\u771F.yrv", 0, 0, &info, &bits, nullptr, 0), 6);
    PictureInfo record{};
    EXPECT_EQ(GetPictureInfoW(L"/no/such/\u5199\u771F.yrv", 0, 0, &record), 6);
    EXPECT_EQ(info, reinterpret_cast<IfyrvBlock>(0x77));
    EXPECT_EQ(bits, reinterpret_cast<IfyrvBlock>(0x77));
}

} // namespace
