// SPDX-License-Identifier: MIT
// Host checks, decode area: GetPicture and GetPictureW on pictures made
// here and on the fixtures, from files (also at offset 512 behind filler)
// and from memory on guarded pages, with every block checked as hosts use it
// and compared byte for byte with the DIB worked out here; every failure
// code, with nothing written to the handle variables; the reserved name; and
// the habits of particular hosts (NeeView, runspi, Tera Term). Offsets and
// lengths with bits above the low 32 are in win64_checks.cpp.
#include "host_checks.h"

#include <algorithm>
#include <climits>

namespace {

// File mode from a path, at offset 512 behind filler, and memory mode from
// read-only pages that end at a no-access page, which must be left as they
// were; memory mode through both twins, which take the data alike.
void CheckDecodes(CheckContext& context, const std::string& label, const std::string& path,
                  std::span<const BYTE> file, const Dib& wanted)
{
    {
        Check check(label + ": file mode");
        ExpectPicture(check, context.plugin, {path.c_str(), 0, kFileMode}, {ResultSuccess},
                      &wanted);
        check.Expect(IsFileClosed(path), "the file is still open after the call");
    }
    {
        Check check(label + ": file mode at offset 512");
        const std::vector<BYTE> filler(512, 0xEE);
        const std::string name = "at512-" + std::to_string(context.filesWritten++) + ".bin";
        const std::string embedded = context.scratch.Write(name.c_str(), Concatenate({filler, file}));
        ExpectPicture(check, context.plugin, {embedded.c_str(), 512, kFileMode}, {ResultSuccess},
                      &wanted);
        check.Expect(IsFileClosed(embedded), "the file is still open after the call");
    }
    Check check(label + ": memory mode, GetPicture and GetPictureW");
    const GuardedInput memory(file);
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        ExpectPicture(check, context.plugin,
                      {.source = memory.Source(),
                       .lengthOrOffset = static_cast<PluginLong>(file.size()),
                       .modeFlags = kMemoryMode,
                       .twin = twin},
                      {ResultSuccess}, &wanted);
    }
    check.ExpectBytes("the host's buffer after the calls", file, memory.Held());
}

void CheckDecodablePictures(CheckContext& context)
{
    for (const Picture& picture : MakeDecodablePictures()) {
        const std::string name = "picture-" + std::to_string(context.filesWritten++) + ".yrv";
        const std::string path = context.scratch.Write(name.c_str(), picture.file);
        CheckDecodes(context, "GetPicture: " + picture.name, path, picture.file, picture.dib);
    }
}

void CheckFixtures(CheckContext& context)
{
    if (context.fixtureFolder.empty()) {
        return;
    }
    const std::vector<std::string> stems = ListFixtures(context.fixtureFolder);
    {
        Check check("fixtures in " + context.fixtureFolder);
        check.Expect(!stems.empty(), "no NAME.yrv there: a wrong folder would pass silently");
    }
    for (const std::string& stem : stems) {
        const std::string path = context.fixtureFolder + "\\" + stem + ".yrv";
        std::vector<BYTE> file;
        std::vector<BYTE> bmp;
        Dib wanted;
        if (!ReadWholeFile(path, file) ||
            !ReadWholeFile(context.fixtureFolder + "\\" + stem + ".bmp", bmp) ||
            !SplitBmp(bmp, wanted)) {
            Check check("fixture " + stem);
            check.Expect(false, "cannot read " + stem + ".yrv, or " + stem +
                                    ".bmp is missing or not a BMP file");
            continue;
        }
        // Decode a private copy: other test programs read the fixtures at the
        // same time, and the check that the plug-in closed its file needs a
        // file nobody else holds open.
        const std::string copy = context.scratch.Write((stem + ".yrv").c_str(), file);
        CheckDecodes(context, "fixture " + stem, copy, file, wanted);
    }
}

void CheckPictureFailures(CheckContext& context)
{
    ScratchFolder& scratch = context.scratch;
    const NestedPictures nested = MakeNestedPictures();
    const Picture& first = nested.first;
    const Picture& second = nested.second;
    const LONG nestedSize = static_cast<LONG>(nested.file.size());
    const std::string nestedPath = scratch.Write("nested-pictures.bin", nested.file);
    // Header and colour table intact, the stream stops after its first bytes.
    const std::vector<BYTE> cut(first.file.begin(), first.file.begin() + 0x24 + 32 + 4);
    const std::string cutPath = scratch.Write("cut-stream.yrv", cut);
    const std::string emptyPath = scratch.Write("empty.yrv", {});
    const std::string shortPath = scratch.Write("short.yrv", MakeImage(kImage8Bit, 31));
    const std::string swappedPath =
        scratch.Write("swapped.yrv", MakeImage({.signature = {0xA1, 0x83}}, 64));
    const std::string noWidthPath = scratch.Write("no-width.yrv", MakeImage({.width = 0}, 64));
    const std::string format3Path =
        scratch.Write("format3.yrv", MakeImage({.pixelFormat = 3}, 64));
    // 65535 x 32000 bytes are under 2^31 but cannot be had in a 32-bit
    // process (a 64-bit one may well decode them, at 2 GB a block: not a
    // case for this host); 65535 x 65535 does not fit 32 bits at all.
#ifndef _WIN64
    const std::string hugePath =
        scratch.Write("huge.yrv", MakeImage({.width = 65535, .height = 32000}, 64));
#endif
    const std::vector<BYTE> largest = MakeImage({.width = 65535, .height = 65535}, 64);
    const std::vector<BYTE> largest24 =
        MakeImage({.pixelFormat = 2, .width = 65535, .height = 65535}, 64);
    const std::string missingPath = scratch.PathOf("missing.yrv");
    const std::string missingFolder = scratch.PathOf("no folder\\picture.yrv");

    struct FileCase {
        const char* name;
        const std::string& path;
        PluginLong offset;
        UINT modeFlags;
        Accepted accepted;
        const Dib* wanted;
    };
    const FileCase kFileCases[] = {
        {"offset 512 of a file with a picture there", nestedPath, 512, kFileMode,
         {ResultSuccess}, &second.dib},
        {"offset 0 of the same file", nestedPath, 0, kFileMode, {ResultSuccess}, &first.dib},
        {"offset -1 decodes the picture at the start", nestedPath, -1, kFileMode,
         {ResultSuccess}, &first.dib},
        {"offset -512", nestedPath, -512, kFileMode, {ResultSuccess}, &first.dib},
        {"offset 0x80000000", nestedPath, LONG_MIN, kFileMode, {ResultSuccess}, &first.dib},
        {"mode flags 2", nestedPath, 0, 2, {ResultSuccess}, &first.dib},
        {"mode flags 0xFFFFFFF8, offset 512", nestedPath, 512, 0xFFFFFFF8u, {ResultSuccess}, &second.dib},
        {"offset 100, filler there", nestedPath, 100, kFileMode, {ResultUnsupported}, nullptr},
        {"offset at the end of the file", nestedPath, nestedSize, kFileMode,
         {ResultUnsupported}, nullptr},
        {"offset one past the end of the file", nestedPath, nestedSize + 1, kFileMode,
         {ResultNoMemory}, nullptr},
        {"offset 0x7FFFFFFF", nestedPath, LONG_MAX, kFileMode, {ResultNoMemory}, nullptr},
        {"stream cut short", cutPath, 0, kFileMode, {ResultSuccess, ResultUnsupported}, nullptr},
        {"empty file", emptyPath, 0, kFileMode, {ResultUnsupported}, nullptr},
        {"31-byte file", shortPath, 0, kFileMode, {ResultUnsupported}, nullptr},
        {"signature swapped", swappedPath, 0, kFileMode, {ResultUnsupported}, nullptr},
        {"width 0", noWidthPath, 0, kFileMode, {ResultUnsupported}, nullptr},
        {"pixel format 3", format3Path, 0, kFileMode, {ResultUnsupported}, nullptr},
#ifndef _WIN64
        {"65535 x 32000, more than a 32-bit process can hold", hugePath, 0, kFileMode,
         {ResultNoMemory}, nullptr},
#endif
        {"missing file", missingPath, 0, kFileMode, {ResultReadError}, nullptr},
        {"missing folder", missingFolder, 0, kFileMode, {ResultReadError}, nullptr},
        {"a folder, not a file", scratch.Folder(), 0, kFileMode, {ResultReadError}, nullptr},
    };
    for (const FileCase& entry : kFileCases) {
        Check check(std::string("GetPicture from a file: ") + entry.name);
        ExpectPictureFromFile(check, context.plugin, entry.path, entry.offset, entry.modeFlags,
                              entry.accepted, entry.wanted);
    }

    const std::vector<BYTE> valid = first.file;
    struct MemoryCase {
        const char* name;
        std::span<const BYTE> bytes;
        PluginLong length;
        UINT modeFlags;
        Accepted accepted;
        const Dib* wanted;
    };
    const MemoryCase kMemoryCases[] = {
        {"mode flags 0x101", valid, static_cast<LONG>(valid.size()), 0x101, {ResultSuccess},
         &first.dib},
        {"stream cut short", cut, static_cast<LONG>(cut.size()), kMemoryMode,
         {ResultSuccess, ResultUnsupported}, nullptr},
        {"header and colour table only", std::span(valid).first(0x24 + 32),
         static_cast<LONG>(0x24 + 32), kMemoryMode, {ResultSuccess, ResultUnsupported}, nullptr},
        {"31 bytes", std::span(valid).first(31), 31, kMemoryMode, {ResultUnsupported}, nullptr},
        {"length 0", valid, 0, kMemoryMode, {ResultUnsupported}, nullptr},
        {"length -1 (lengths are signed)", valid, -1, kMemoryMode, {ResultUnsupported}, nullptr},
        {"65535 x 65535", largest, static_cast<LONG>(largest.size()), kMemoryMode,
         {ResultNoMemory, ResultUnsupported}, nullptr},
        {"24-bit 65535 x 65535", largest24, static_cast<LONG>(largest24.size()), kMemoryMode,
         {ResultNoMemory, ResultUnsupported}, nullptr},
    };
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        for (const MemoryCase& entry : kMemoryCases) {
            Check check(std::string(PictureCallName(twin)) + " in memory: " + entry.name);
            ExpectPictureFromMemory(check, context.plugin, twin, entry.bytes, entry.length,
                                    entry.modeFlags, entry.accepted, entry.wanted);
        }
    }
}

// "dummy.dat" as a bare name, in any letter case, is refused in file mode
// before the file system is asked; a path with a directory part is not.
void CheckReservedName(CheckContext& context)
{
    const Picture picture = MakePatternPicture("reserved", {.width = 6, .height = 2});
    const std::string path = context.scratch.Write("DUMMY.DAT", picture.file);
    char previous[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof previous, previous);
    {
        Check check("reserved name: the host enters the folder holding DUMMY.DAT");
        check.Expect(length > 0 && length < sizeof previous &&
                         SetCurrentDirectoryA(context.scratch.Folder().c_str()),
                     "host error: cannot change the current directory");
        // Without this the refusals below would prove nothing.
        check.Expect(GetFileAttributesA("dummy.dat") != INVALID_FILE_ATTRIBUTES,
                     "host error: the bare name does not reach the file");
    }
    const std::string lowerPath = context.scratch.PathOf("dummy.dat");
    struct Case {
        std::string source;
        int expected;
    };
    const Case kCases[] = {
        {"dummy.dat", ResultUnsupported},
        {"DUMMY.DAT", ResultUnsupported},
        {"Dummy.Dat", ResultUnsupported},
        {"dUMMY.dAT", ResultUnsupported},
        {".\\dummy.dat", ResultSuccess},
        {path, ResultSuccess},
        {lowerPath, ResultSuccess},
        // Compared as a whole name: neither a suffix nor a prefix matches.
        {"xdummy.dat", ResultReadError},
        {"dummy.datx", ResultReadError},
    };
    for (const Case& entry : kCases) {
        Check check("GetPicture by the name \"" + entry.source + "\"");
        ExpectPicture(check, context.plugin, {entry.source.c_str(), 0, kFileMode},
                      {entry.expected}, &picture.dib);
        check.Expect(IsFileClosed(path), "DUMMY.DAT is still open after the call");
    }
    // GetPictureW matches the same way, a wide character at a time: only
    // the 26 ASCII letters fold. A character whose low byte spells the
    // letter is another character, so the name is not reserved and, with no
    // such file, cannot be opened.
    const std::wstring widePath = Widen(path);
    struct WideCase {
        const wchar_t* source;
        const char* shown;
        int expected;
    };
    const WideCase kWideCases[] = {
        {L"dummy.dat", "dummy.dat", ResultUnsupported},
        {L"DUMMY.DAT", "DUMMY.DAT", ResultUnsupported},
        {L"dUmMy.DaT", "dUmMy.DaT", ResultUnsupported},
        {L".\\dummy.dat", ".\\dummy.dat", ResultSuccess},
        {widePath.c_str(), "the full path", ResultSuccess},
        {L"dummy.d\u0161t", "dummy.d<U+0161>t, low byte 'a'", ResultReadError},
        {L"\u0144UMMY.DAT", "<U+0144>UMMY.DAT, low byte 'D'", ResultReadError},
        {L"dummy.dat\u0100", "dummy.dat<U+0100>, low byte NUL", ResultReadError},
    };
    for (const WideCase& entry : kWideCases) {
        Check check(std::string("GetPictureW by the name \"") + entry.shown + "\"");
        ExpectPicture(check, context.plugin,
                      {.source = entry.source, .lengthOrOffset = 0, .modeFlags = kFileMode,
                       .twin = Twin::Wide},
                      {entry.expected}, &picture.dib);
        check.Expect(IsFileClosed(path), "DUMMY.DAT is still open after the call");
    }
    Check check("reserved name: the host goes back to its directory");
    check.Expect(length > 0 && length < sizeof previous && SetCurrentDirectoryA(previous),
                 "host error: cannot go back to " + std::string(previous));
}

// ---------------------------------------------------------------------------
// Habits of particular hosts that a plug-in has to survive.

void CheckHostHabits(CheckContext& context)
{
    const Picture picture = MakePatternPicture(
        "host", {.width = 9, .height = 4, .colourTable = true, .entryCount = 5});
    const std::string path = context.scratch.Write("host-habits.yrv", picture.file);
    const std::string missing = context.scratch.PathOf("host-missing.yrv");
    {
        // NeeView's variables start at 0 and it unlocks and frees both after
        // every call, failed or not.
        Check check("NeeView: LocalUnlock and LocalFree on both variables after a failed call");
        const GuardedInput bad(MakeImage({.height = 0}, 64));
        const PictureCall failing[] = {
            {missing.c_str(), 0, kFileMode},
            {bad.Source(), 64, kMemoryMode},
        };
        for (const PictureCall& call : failing) {
            HLOCAL info = nullptr;
            HLOCAL bits = nullptr;
            const int result = context.plugin.getPicture(static_cast<const char*>(call.source),
                                                         call.lengthOrOffset,
                                                         call.modeFlags, &info, &bits,
                                                         nullptr, 0);
            check.Expect(result != ResultSuccess, "the call was expected to fail");
            check.Expect(info == nullptr && bits == nullptr,
                         "a variable was written although the call failed");
            if (result != ResultSuccess) {
                LocalUnlock(info);
                LocalFree(info);
                LocalUnlock(bits);
                LocalFree(bits);
            }
        }
        ExpectPicture(check, context.plugin,
                      {path.c_str(), 0, kFileMode, nullptr, 0, kNullHandles}, {ResultSuccess},
                      &picture.dib);
    }
    {
        // runspi: INVALID_HANDLE_VALUE beforehand, file mode, then memory mode.
        Check check("runspi: file mode, then memory mode, variables preset to INVALID_HANDLE_VALUE");
        const GuardedInput memory(picture.file);
        ExpectPicture(check, context.plugin,
                      {path.c_str(), 0, kFileMode, nullptr, 0, kInvalidHandles}, {ResultSuccess},
                      &picture.dib);
        ExpectPicture(check, context.plugin,
                      {memory.Source(), static_cast<PluginLong>(picture.file.size()), kMemoryMode,
                       nullptr, 0, kInvalidHandles},
                      {ResultSuccess}, &picture.dib);
    }
    // Tera Term passes max(size, 2048) bytes and unloads the plug-in at once;
    // the blocks must outlive the module.
    Check check("Tera Term: FreeLibrary right after GetPicture, the blocks used afterwards");
    std::vector<BYTE> padded = picture.file;
    padded.resize(std::max<std::size_t>(padded.size(), 2048), 0);
    const GuardedInput memory(padded);
    HLOCAL info = kCanaryHandles.info;
    HLOCAL bits = kCanaryHandles.bits;
    const int result =
        context.plugin.getPicture(memory.Source(), static_cast<PluginLong>(padded.size()),
                                  kMemoryMode, &info, &bits, nullptr, 0);
    check.Expect(FreeLibrary(context.plugin.module) != FALSE, "FreeLibrary failed");
    context.plugin = Plugin{};
    check.Expect(GetModuleHandleA(context.pluginPath.c_str()) == nullptr,
                 "host error: the plug-in is still loaded, so this proves nothing");
    check.ExpectResult("GetPicture", ResultSuccess, result);
    if (result == ResultSuccess) {
        CompareDib(check, picture.dib, TakeBlocks(check, info, bits));
    }
    ReloadPlugin(check, context);
}

const CheckGroup kGroups[] = {
    {"GetPicture on pictures made here", CheckDecodablePictures},
    {"GetPicture on the fixtures", CheckFixtures},
    {"GetPicture offsets, lengths and failures", CheckPictureFailures},
    {"GetPicture and the reserved name", CheckReservedName},
    {"host habits", CheckHostHabits},
};

}  // namespace

std::span<const CheckGroup> DecodeChecks()
{
    return kGroups;
}
