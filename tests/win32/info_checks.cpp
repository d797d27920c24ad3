// SPDX-License-Identifier: MIT
// Host checks, picture-information area: GetPictureInfo and GetPictureInfoW
// on headers that pass or fail for one stated reason, from memory (on
// guarded pages) and from files at offsets inside, at and past the end,
// with every spelling of the mode flags, and from a file the host holds
// open. Every record is compared byte for byte, canary tail included; on
// failure nothing may be written. Lengths and offsets with bits above the
// low 32 are in win64_checks.cpp.
#include "host_checks.h"

#include <cstdio>

namespace {

// Header cases that must come out the same from memory and from a file at
// offset 0, since both read the same first bytes.
struct HeaderCase {
    const char* name;
    std::vector<BYTE> bytes;
    int expected;
    ExpectedInfo info;
};

std::vector<HeaderCase> MakeHeaderCases()
{
    const ImageFields table3{.colourTable = true, .entryCount = 3};
    const ImageFields tableEmpty{.colourTable = true, .entryCount = 0};
    const ImageFields tableFull{.colourTable = true, .entryCount = 256};
    const ImageFields tableOverPalette{.colourTable = true, .entryCount = 300};
    const ImageFields tableHuge{.colourTable = true, .entryCount = 0xFFFF, .multiplier = 0xFF};
    return {
        {"8-bit, 32 bytes", MakeImage(kImage8Bit, 32), ResultSuccess, kInfo8Bit},
        {"24-bit, 32 bytes", MakeImage(kImage24Bit, 32), ResultSuccess, kInfo24Bit},
        {"8-bit, 40 bytes", MakeImage(kImage8Bit, 40), ResultSuccess, kInfo8Bit},
        {"31 bytes starting with a valid header", MakeImage(kImage8Bit, 31), ResultUnsupported,
         {}},
        {"colour table of 3 entries", MakeImage(table3, 0x2C + 8), ResultSuccess, kInfo8Bit},
        {"colour table flag with 0 entries", MakeImage(tableEmpty, 0x24 + 8), ResultSuccess,
         kInfo8Bit},
        {"colour table of 256 entries", MakeImage(tableFull, 0x224 + 8), ResultSuccess,
         kInfo8Bit},
        {"width 65535, height 1", MakeImage({.width = 65535, .height = 1}, 32), ResultSuccess,
         {65535, 1, 1, 8}},
        {"24-bit, width 1, height 65535",
         MakeImage({.pixelFormat = 2, .width = 1, .height = 65535}, 32), ResultSuccess,
         {1, 65535, 2, 24}},
        {"signature swapped", MakeImage({.signature = {0xA1, 0x83}}, 40), ResultUnsupported, {}},
        {"signature second byte wrong", MakeImage({.signature = {0x83, 0xA0}}, 40),
         ResultUnsupported, {}},
        {"width 0", MakeImage({.width = 0}, 40), ResultUnsupported, {}},
        {"height 0", MakeImage({.height = 0}, 40), ResultUnsupported, {}},
        {"pixel format 0", MakeImage({.pixelFormat = 0}, 40), ResultUnsupported, {}},
        {"pixel format 3", MakeImage({.pixelFormat = 3}, 40), ResultUnsupported, {}},
        {"pixel format 0x12 (low bits 2)", MakeImage({.pixelFormat = 0x12}, 40),
         ResultUnsupported, {}},
        {"pixel format 0x81 (low bits 1)", MakeImage({.pixelFormat = 0x81}, 40),
         ResultUnsupported, {}},
        // Larger than the 256-entry palette: refusing or cutting are both fine.
        {"colour table of 300 entries", MakeImage(tableOverPalette, 0x24 + 600 + 8),
         kEitherResult, kInfo8Bit},
        // A table far larger than the data and than the 2,048-byte probe.
        {"colour table of 65535 x 255 entries, 64 bytes", MakeImage(tableHuge, 64),
         kEitherResult, kInfo8Bit},
    };
}

// Memory mode is the same for both twins: the source is the data.
void CheckPictureInfoMemory(CheckContext& context)
{
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        for (const HeaderCase& entry : MakeHeaderCases()) {
            Check check(std::string(InfoCallName(twin)) + " in memory: " + entry.name);
            const GuardedInput memory(entry.bytes);
            CheckInfoCall(check, context.plugin, memory.Source(),
                          static_cast<PluginLong>(entry.bytes.size()), kMemoryMode,
                          entry.expected, entry.info, twin);
        }
    }

    // Cases where the length given differs from the bytes, or the mode bits
    // are dressed up.
    const ImageFields table3{.colourTable = true, .entryCount = 3};
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        PluginLong length;
        UINT modeFlags;
        int expected;
    };
    const std::vector<BYTE> valid = MakeImage(kImage8Bit, 32);
    const Case kCases[] = {
        {"length -1 (lengths are signed)", valid, -1, kMemoryMode, ResultUnsupported},
        {"length 0", valid, 0, kMemoryMode, ResultUnsupported},
        {"length 31 of 32 valid bytes", MakeImage(kImage8Bit, 31), 31, kMemoryMode,
         ResultUnsupported},
        {"mode flags 0x101", valid, 32, 0x100 | kMemoryMode, ResultSuccess},
        {"mode flags 0xFFFFFFF9", valid, 32, 0xFFFFFFF9u, ResultSuccess},
        // The colour-table fields or the table itself lie past the data: the
        // plug-in may refuse or accept but must not read there.
        {"colour table fields past the end", MakeImage(table3, 32), 32, kMemoryMode,
         kEitherResult},
        {"colour table past the end", MakeImage(table3, 0x24), 0x24, kMemoryMode,
         kEitherResult},
    };
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        for (const Case& entry : kCases) {
            Check check(std::string(InfoCallName(twin)) + " in memory: " + entry.name);
            const GuardedInput memory(entry.bytes);
            CheckInfoCall(check, context.plugin, memory.Source(), entry.length,
                          entry.modeFlags, entry.expected, kInfo8Bit, twin);
        }
    }
}

void CheckPictureInfoFile(CheckContext& context)
{
    ScratchFolder& scratch = context.scratch;
    int fileNumber = 0;
    for (const HeaderCase& entry : MakeHeaderCases()) {
        Check check(std::string("GetPictureInfo from a file: ") + entry.name);
        const std::string name = "header" + std::to_string(fileNumber++) + ".yrv";
        const std::string path = scratch.Write(name.c_str(), entry.bytes);
        CheckInfoCall(check, context.plugin, path.c_str(), 0, kFileMode, entry.expected,
                      entry.info);
        check.Expect(IsFileClosed(path), "the file is still open after the call");
    }

    const std::vector<BYTE> nested = MakeNestedHeaders();
    const LONG nestedSize = static_cast<LONG>(nested.size());
    std::vector<BYTE> shortTail(512, 0xEE);
    const std::vector<BYTE> cut = MakeImage(kImage8Bit, 31);
    shortTail.insert(shortTail.end(), cut.begin(), cut.end());

    const std::string nestedPath = scratch.Write("nested.bin", nested);
    const std::string shortTailPath = scratch.Write("short_tail.bin", shortTail);
    const std::string plainPath = scratch.Write("plain.yrv", MakeImage(kImage8Bit, 32));
    // 40 bytes, table at 0x24..0x29: its last two bytes lie past the end of
    // the file and read as the probe buffer's zeros.
    const std::string tablePastEndPath =
        scratch.Write("table_past_end.yrv", MakeImage({.colourTable = true, .entryCount = 3}, 40));
    const std::string missingPath = scratch.PathOf("missing.yrv");

    struct Case {
        std::string name;
        std::string path;
        PluginLong offset;
        UINT modeFlags;
        int expected;
        ExpectedInfo info;
    };
    std::vector<Case> cases = {
        {"offset 512 of a file with a picture there", nestedPath, 512, kFileMode, ResultSuccess,
         kInfo24Bit},
        {"offset 0 of the same file", nestedPath, 0, kFileMode, ResultSuccess, kInfo8Bit},
        {"offset -512 reads from the start", nestedPath, -512, kFileMode, ResultSuccess,
         kInfo8Bit},
        {"offset -1 reads from the start", nestedPath, -1, kFileMode, ResultSuccess, kInfo8Bit},
        {"offset 100, filler there", nestedPath, 100, kFileMode, ResultUnsupported, {}},
        {"offset at the end of the file", nestedPath, nestedSize, kFileMode, ResultUnsupported,
         {}},
        {"offset past the end of the file", nestedPath, nestedSize + 1000, kFileMode,
         ResultUnsupported, {}},
        {"31 bytes left after the offset", shortTailPath, 512, kFileMode, ResultUnsupported, {}},
        {"colour table running past the end of the file", tablePastEndPath, 0, kFileMode,
         ResultSuccess, kInfo8Bit},
        {"missing file", missingPath, 0, kFileMode, ResultReadError, {}},
        {"missing folder", scratch.PathOf("no folder\\picture.yrv"), 0, kFileMode,
         ResultReadError, {}},
    };
    // Every low-bit value other than 1 is file mode, and upper bits never count.
    for (UINT flags : {0x100u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFF8u}) {
        char name[64];
        std::snprintf(name, sizeof name, "mode flags 0x%X", flags);
        cases.push_back({name, plainPath, 0, flags, ResultSuccess, kInfo8Bit});
    }
    for (const Case& entry : cases) {
        Check check("GetPictureInfo from a file: " + entry.name);
        CheckInfoCall(check, context.plugin, entry.path.c_str(), entry.offset, entry.modeFlags,
                      entry.expected, entry.info);
        check.Expect(IsFileClosed(entry.path), "the file is still open after the call");
    }

    // Viewers keep the file open while they ask, sharing it for reading only.
    Check check("GetPictureInfo from a file the host holds open for reading");
    HANDLE held = CreateFileA(plainPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    check.Expect(held != INVALID_HANDLE_VALUE, "host error: cannot open the file");
    CheckInfoCall(check, context.plugin, plainPath.c_str(), 0, kFileMode, ResultSuccess,
                  kInfo8Bit);
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
}

const CheckGroup kGroups[] = {
    {"GetPictureInfo in memory", CheckPictureInfoMemory},
    {"GetPictureInfo from a file", CheckPictureInfoFile},
};

}  // namespace

std::span<const CheckGroup> PictureInfoChecks()
{
    return kGroups;
}
