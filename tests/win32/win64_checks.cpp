// SPDX-License-Identifier: MIT
// Host checks, 64-bit area, built only for ifyrv.sph: the arguments that are
// pointer-sized only in the 64-bit form (lengths and offsets, the
// callback's value) given values whose low 32 bits alone would mean
// something else, so a plug-in that cuts them to 32 bits gives a wrong
// answer instead of a lucky right one. Each case belongs with its area's
// table, and the check names are the same as there.
#include "host_checks.h"

#include <limits>

#ifndef _WIN64
#error "the 64-bit checks are built for the 64-bit module only"
#endif

namespace {

void CheckPictureInfoValues(CheckContext& context)
{
    {
        // Negative as a whole, 32 in its low half: only a plug-in that cuts
        // the length to 32 bits would accept it.
        const std::vector<BYTE> valid = MakeImage(kImage8Bit, 32);
        for (Twin twin : {Twin::Ansi, Twin::Wide}) {
            Check check(std::string(InfoCallName(twin)) +
                        " in memory: length 0xFFFFFFFF00000020");
            const GuardedInput memory(valid);
            CheckInfoCall(check, context.plugin, memory.Source(),
                          static_cast<PluginLong>(0xFFFFFFFF00000020ull), kMemoryMode,
                          ResultUnsupported, kInfo8Bit, twin);
        }
    }

    // Offsets whose low 32 bits alone would name the other picture or the
    // start of the file.
    const std::string nestedPath = context.scratch.Write("nested.bin", MakeNestedHeaders());
    struct Case {
        const char* name;
        PluginLong offset;
        int expected;
        ExpectedInfo info;
    };
    const Case kCases[] = {
        {"offset 0x100000200, past the end", static_cast<PluginLong>(0x100000200ull),
         ResultUnsupported, {}},
        {"offset 0x100000000, past the end", static_cast<PluginLong>(0x100000000ull),
         ResultUnsupported, {}},
        {"offset 0xFFFFFFFF00000200, negative: reads from the start",
         static_cast<PluginLong>(0xFFFFFFFF00000200ull), ResultSuccess, kInfo8Bit},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("GetPictureInfo from a file: ") + entry.name);
        CheckInfoCall(check, context.plugin, nestedPath.c_str(), entry.offset, kFileMode,
                      entry.expected, entry.info);
        check.Expect(IsFileClosed(nestedPath), "the file is still open after the call");
    }
}

void CheckPictureValues(CheckContext& context)
{
    const NestedPictures nested = MakeNestedPictures();
    const std::string nestedPath = context.scratch.Write("nested-pictures.bin", nested.file);
    // Offsets whose low 32 bits alone would name the other picture or the
    // start of the file.
    struct FileCase {
        const char* name;
        PluginLong offset;
        Accepted accepted;
        const Dib* wanted;
    };
    const FileCase kFileCases[] = {
        {"offset 0x100000000, past the end", static_cast<PluginLong>(0x100000000ull),
         {ResultNoMemory}, nullptr},
        {"offset 0x100000200, past the end", static_cast<PluginLong>(0x100000200ull),
         {ResultNoMemory}, nullptr},
        {"offset 0xFFFFFFFF00000200, negative: decodes the picture at the start",
         static_cast<PluginLong>(0xFFFFFFFF00000200ull), {ResultSuccess}, &nested.first.dib},
        {"offset 0x8000000000000000", std::numeric_limits<PluginLong>::min(), {ResultSuccess},
         &nested.first.dib},
    };
    for (const FileCase& entry : kFileCases) {
        Check check(std::string("GetPicture from a file: ") + entry.name);
        ExpectPictureFromFile(check, context.plugin, nestedPath, entry.offset, kFileMode,
                              entry.accepted, entry.wanted);
    }

    // Negative as a whole; its low half is the picture's own length.
    const std::vector<BYTE>& valid = nested.first.file;
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        Check check(std::string(PictureCallName(twin)) +
                    " in memory: length 0xFFFFFFFF00000000 + the picture's length");
        ExpectPictureFromMemory(check, context.plugin, twin, valid,
                                static_cast<PluginLong>(0xFFFFFFFF00000000ull | valid.size()),
                                kMemoryMode, {ResultUnsupported}, nullptr);
    }
}

void CheckProgressValues(CheckContext& context)
{
    // The value is a LONG_PTR here: every bit of it comes back.
    const ProgressPictures pictures = MakeProgressPictures();
    const std::string sevenPath =
        context.scratch.Write("seven-rows.yrv", pictures.sevenRows.file);
    const ProgressCase kCases[] = {
        {"height 3, value 0x123456789ABCDEF0", pictures.threeRows, false,
         static_cast<PluginLong>(0x123456789ABCDEF0ull), -1, 0},
        {"height 7, value 0x0000000180000000, file mode", pictures.sevenRows, true,
         static_cast<PluginLong>(0x180000000ull), -1, 0},
    };
    for (const ProgressCase& entry : kCases) {
        CheckProgressCase(context.plugin, entry, sevenPath);
    }
}

const CheckGroup kGroups[] = {
    {"GetPictureInfo lengths and offsets above 32 bits", CheckPictureInfoValues},
    {"GetPicture lengths and offsets above 32 bits", CheckPictureValues},
    {"GetPicture progress values above 32 bits", CheckProgressValues},
};

}  // namespace

std::span<const CheckGroup> Win64Checks()
{
    return kGroups;
}
