// SPDX-License-Identifier: MIT
// Host checks, wide area: GetPictureInfoW and GetPictureW open a UTF-16
// path, so a name the ANSI code page cannot spell still reaches its file;
// apart from that they must act exactly as the ANSI entry points do on an
// ASCII name. And the same name through the ANSI entry points, as an ANSI
// host would pass it.
#include "host_checks.h"

namespace {

void CheckWidePaths(CheckContext& context)
{
    ScratchFolder& scratch = context.scratch;
    const Picture picture8 = MakePatternPicture(
        "8-bit", {.width = 5, .height = 3, .colourTable = true, .entryCount = 16});
    const Picture picture24 =
        MakePatternPicture("24-bit", {.pixelFormat = 2, .width = 6, .height = 4});
    const std::vector<BYTE> nested = Concatenate({std::vector<BYTE>(512, 0xEE), picture24.file});
    // "Shashin" (photograph) in kanji, and the same bytes under ASCII names.
    const std::wstring widePicture = scratch.WriteWide(L"\u5199\u771F.yrv", picture8.file);
    const std::wstring wideNested = scratch.WriteWide(L"\u5199\u771F-512.bin", nested);
    const std::string asciiPicture = scratch.Write("shashin.yrv", picture8.file);
    const std::string asciiNested = scratch.Write("shashin-512.bin", nested);

    struct Case {
        const char* name;
        const std::wstring& widePath;
        const std::string& asciiPath;
        PluginLong offset;
        int expected;
        ExpectedInfo info;
        const Dib* wanted;
    };
    const std::wstring wideMissing = scratch.PathOfWide(L"\u5199\u771F-missing.yrv");
    const std::string asciiMissing = scratch.PathOf("shashin-missing.yrv");
    const Case kCases[] = {
        {"picture", widePicture, asciiPicture, 0, ResultSuccess, {5, 3, 1, 8}, &picture8.dib},
        {"picture at offset 512", wideNested, asciiNested, 512, ResultSuccess, {6, 4, 2, 24},
         &picture24.dib},
        {"filler at offset 0", wideNested, asciiNested, 0, ResultUnsupported, {}, nullptr},
        {"missing file", wideMissing, asciiMissing, 0, ResultReadError, {}, nullptr},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("GetPictureInfoW and GetPictureW by a Japanese name against the "
                                "ANSI calls on an ASCII one: ") +
                    entry.name);
        // Each against the record and picture worked out here, and then
        // the twins byte for byte against each other.
        std::vector<BYTE> wideRecord;
        std::vector<BYTE> ansiRecord;
        const int wideInfo =
            CheckInfoCall(check, context.plugin, entry.widePath.c_str(), entry.offset, kFileMode,
                          entry.expected, entry.info, Twin::Wide, &wideRecord);
        const int ansiInfo =
            CheckInfoCall(check, context.plugin, entry.asciiPath.c_str(), entry.offset,
                          kFileMode, entry.expected, entry.info, Twin::Ansi, &ansiRecord);
        check.ExpectEqual("GetPictureInfoW result against GetPictureInfo's", ansiInfo, wideInfo);
        check.ExpectBytes("GetPictureInfoW record against GetPictureInfo's", ansiRecord,
                          wideRecord);

        Dib wideDib;
        Dib ansiDib;
        const int wideResult = CallGetPicture(
            check, context.plugin,
            {.source = entry.widePath.c_str(), .lengthOrOffset = entry.offset,
             .modeFlags = kFileMode, .twin = Twin::Wide},
            &wideDib);
        const int ansiResult = CallGetPicture(
            check, context.plugin,
            {.source = entry.asciiPath.c_str(), .lengthOrOffset = entry.offset,
             .modeFlags = kFileMode},
            &ansiDib);
        check.ExpectResult("GetPictureW", entry.expected, wideResult);
        check.ExpectResult("GetPicture", entry.expected, ansiResult);
        if (wideResult == ResultSuccess && entry.wanted != nullptr) {
            CompareDib(check, *entry.wanted, wideDib);
        }
        if (wideResult == ResultSuccess && ansiResult == ResultSuccess) {
            CompareDib(check, ansiDib, wideDib);
        }
        check.Expect(IsFileClosed(entry.widePath) && IsFileClosed(entry.asciiPath),
                     "a file is still open after the calls");
    }

    // The same Japanese name through an ANSI entry point, as an ANSI host
    // would pass it. Where the code page lacks those characters they become
    // '?', which no file name holds, and the file cannot be opened; on a
    // system whose code page has them the ANSI name reaches the file.
    bool lossy = false;
    const std::string ansiName = ToAnsiCodePage(widePicture, &lossy);
    Check check(lossy ? "GetPictureInfo and GetPicture cannot open the Japanese name through "
                        "the ANSI code page"
                      : "GetPictureInfo and GetPicture open the Japanese name through the ANSI "
                        "code page, which has its characters");
    const int expected = lossy ? ResultReadError : ResultSuccess;
    CheckInfoCall(check, context.plugin, ansiName.c_str(), 0, kFileMode, expected, {5, 3, 1, 8});
    ExpectPicture(check, context.plugin, {ansiName.c_str(), 0, kFileMode}, {expected},
                  &picture8.dib);
    check.Expect(IsFileClosed(widePicture), "the file is still open after the calls");
}

const CheckGroup kGroups[] = {
    {"wide paths", CheckWidePaths},
};

}  // namespace

std::span<const CheckGroup> WideChecks()
{
    return kGroups;
}
