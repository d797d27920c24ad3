// SPDX-License-Identifier: MIT
// Host checks, surface area: what a host sees before it asks for a
// picture. The exports by name and ordinal, the information strings at every
// buffer size, IsSupported with a pointer and with a file handle, GetPreview
// (not implemented, for any arguments), and unloading and loading again.
#include "host_checks.h"

#include <algorithm>
#include <cstring>

void CheckExports(CheckContext& context)
{
    // Hosts find the exports by name; the ordinals follow the names'
    // alphabetical order, the five of the interface first and their wide
    // twins after them, which the module definition pins.
    struct Export {
        const char* name;
        WORD ordinal;
    };
    static const Export kExports[] = {
        {"GetPicture", 1},      {"GetPictureInfo", 2}, {"GetPluginInfo", 3},
        {"GetPreview", 4},      {"IsSupported", 5},    {"GetPictureInfoW", 6},
        {"GetPictureW", 7},     {"GetPluginInfoW", 8}, {"GetPreviewW", 9},
        {"IsSupportedW", 10}};
    for (const Export& entry : kExports) {
        Check check(std::string("export ") + entry.name);
        const FARPROC byName = GetProcAddress(context.plugin.module, entry.name);
        const FARPROC byOrdinal =
            GetProcAddress(context.plugin.module, MAKEINTRESOURCEA(entry.ordinal));
        check.Expect(byName != nullptr, "not exported under its plain name");
        check.Expect(byName == nullptr || byName == byOrdinal,
                     "ordinal " + std::to_string(entry.ordinal) + " names another function");
    }
}

namespace {

const char* const kInfoStrings[] = {"00IN", "YRV to DIB filter Ver 0.01 by nelbo", "*.YRV",
                                    "YRV ImageFile"};

// One body for GetPluginInfo and GetPluginInfoW: the same strings, sizes
// and counts, in bytes for the one and in wide characters for the other.
template <typename Char, typename Function>
void CheckPluginInfoOf(const char* call, Function getPluginInfo)
{
    // Every size against every index: a string and its NUL fit, only the NUL
    // is cut (5 for "00IN" less one), the string is cut (10), nothing fits.
    static const int kSizes[] = {-1, 0, 4, 5, 10, 100};
    for (int index = -1; index <= 4; ++index) {
        for (int size : kSizes) {
            Check check(std::string(call) + "(" + std::to_string(index) + ", buffer of " +
                        std::to_string(size) + ")");
            Char buffer[100 + kCanaryTail];
            std::memset(buffer, kCanary, sizeof buffer);
            const int got = getPluginInfo(index, buffer, size);

            // The canary pattern of the untouched part, then the string's
            // characters over its front.
            Char expected[100 + kCanaryTail];
            std::memset(expected, kCanary, sizeof expected);
            int expectedCount = 0;
            if (index >= 0 && index < 4 && size > 0) {
                const char* text = kInfoStrings[index];
                expectedCount = std::min(static_cast<int>(std::strlen(text)) + 1, size);
                for (int k = 0; k < expectedCount; ++k) {
                    expected[k] = static_cast<Char>(text[k]);
                }
            }
            check.ExpectEqual("result", expectedCount, got);
            check.ExpectBytes("buffer bytes",
                              {reinterpret_cast<const BYTE*>(expected), sizeof expected},
                              {reinterpret_cast<const BYTE*>(buffer), sizeof buffer});
        }
    }

    // The way NeeView lists a plug-in: index after index with a 1,024-unit
    // buffer until the result is 0 or less. Exactly the four strings.
    Check check(std::string(call) + " enumerated with a 1,024-character buffer");
    int index = 0;
    for (; index < 16; ++index) {
        Char buffer[1024];
        std::memset(buffer, kCanary, sizeof buffer);
        const int got = getPluginInfo(index, buffer, 1024);
        if (got <= 0) {
            break;
        }
        if (index < 4) {
            const char* text = kInfoStrings[index];
            const int length = static_cast<int>(std::strlen(text)) + 1;
            bool same = got == length;
            for (int k = 0; same && k < length; ++k) {
                same = buffer[k] == static_cast<Char>(text[k]);
            }
            check.Expect(same, "string " + std::to_string(index) + " is wrong");
        }
    }
    check.ExpectEqual("strings listed", 4, index);
}

void CheckPluginInfo(CheckContext& context)
{
    CheckPluginInfoOf<char>("GetPluginInfo", context.plugin.getPluginInfo);
    CheckPluginInfoOf<wchar_t>("GetPluginInfoW", context.plugin.getPluginInfoW);
}

void CheckIsSupportedPointer(CheckContext& context)
{
    // Hosts pass the first 2,048 bytes of the file, zero-padded; the plug-in
    // may rely on only two. The file name must play no part.
    struct Case {
        const char* name;
        std::vector<BYTE> start;
        std::size_t readable;
        const char* fileName;
        int expected;
    };
    const std::vector<BYTE> header = MakeImage(kImage8Bit, 32);
    const Case kCases[] = {
        {"signature, .yrv name", {0x83, 0xA1}, 2048, "picture.yrv", 1},
        {"signature, .txt name", {0x83, 0xA1}, 2048, "notes.txt", 1},
        {"signature, null name", {0x83, 0xA1}, 2048, nullptr, 1},
        {"signature in the only two readable bytes", {0x83, 0xA1}, 2, "picture.yrv", 1},
        {"signature with a header that GetPictureInfo would refuse",
         MakeImage({.width = 0}, 32), 2048, "picture.yrv", 1},
        {"whole valid header", header, 2048, "picture.yrv", 1},
        {"signature bytes swapped", {0xA1, 0x83}, 2048, "picture.yrv", 0},
        {"first signature byte alone", {0x83, 0x00}, 2048, "picture.yrv", 0},
        {"second signature byte alone", {0x00, 0xA1}, 2048, "picture.yrv", 0},
        {"all zero, .yrv name", {}, 2048, "picture.yrv", 0},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("IsSupported with a pointer: ") + entry.name);
        std::vector<BYTE> bytes(entry.readable, 0);
        std::memcpy(bytes.data(), entry.start.data(), std::min(entry.start.size(), bytes.size()));
        const GuardedInput probe(bytes);
        check.Expect((probe.Probe() & ~ProbeValue{0xFFFF}) != 0,
                     "host error: pointer below 64 KiB");
        check.ExpectEqual("IsSupported", entry.expected,
                          context.plugin.isSupported(entry.fileName, probe.Probe()));
        const std::wstring wideName = entry.fileName ? Widen(entry.fileName) : std::wstring();
        check.ExpectEqual("IsSupportedW", entry.expected,
                          context.plugin.isSupportedW(entry.fileName ? wideName.c_str() : nullptr,
                                                      probe.Probe()));
    }

    // A pointer with as few bits above the low 16 as can be had: on 64-bit
    // one just above 4 GiB, whose low 32 bits look like a handle to a plug-in
    // that cuts the probe to a DWORD; on 32-bit one just above 64 KiB.
    Check check("IsSupported with a pointer whose only high bits are few");
    GuardedInput probe;
    const BYTE signature[] = {0x83, 0xA1};
    bool placed = false;
    for (ULONG_PTR step = 1; step < 256 && !placed; ++step) {
#ifdef _WIN64
        const ULONG_PTR base = step << 32;
#else
        const ULONG_PTR base = step << 16;
#endif
        placed = probe.HoldReadOnlyAt(base, signature, sizeof signature) != nullptr;
    }
    if (!placed) {
        check.Expect(false, "host error: no such address could be reserved");
        return;
    }
#ifdef _WIN64
    const bool kindWanted = (probe.Probe() >> 32) != 0 && (probe.Probe() & 0xFFFF0000u) == 0;
#else
    const bool kindWanted = (probe.Probe() >> 16) != 0 && (probe.Probe() >> 16) < 256;
#endif
    check.Expect(kindWanted, "host error: the pointer is not of the kind wanted");
    check.ExpectEqual(("IsSupported at " + HexOf(probe.Probe())).c_str(), 1,
                      context.plugin.isSupported("picture.yrv", probe.Probe()));
    check.ExpectEqual(("IsSupportedW at " + HexOf(probe.Probe())).c_str(), 1,
                      context.plugin.isSupportedW(L"picture.yrv", probe.Probe()));
}

void CheckIsSupportedHandle(CheckContext& context)
{
    // A host may pass an open handle instead; the plug-in reads from the
    // handle's current position, not from the start of the file.
    std::vector<BYTE> junkThenPicture(512, 0xEE);
    const std::vector<BYTE> picture = MakeImage(kImage24Bit, 64);
    junkThenPicture.insert(junkThenPicture.end(), picture.begin(), picture.end());
    std::vector<BYTE> pictureThenJunk = MakeImage(kImage8Bit, 40);
    pictureThenJunk.resize(600, 0xEE);

    ScratchFolder& scratch = context.scratch;
    struct Case {
        const char* name;
        std::string path;
        LONG position;
        DWORD access;
        int expected;
    };
    const Case kCases[] = {
        {"empty file", scratch.Write("empty.bin", {}), 0, GENERIC_READ, 0},
        {"one byte 0x83", scratch.Write("one.bin", std::vector<BYTE>{0x83}), 0, GENERIC_READ, 0},
        {"two-byte file holding the signature",
         scratch.Write("two.bin", std::vector<BYTE>{0x83, 0xA1}), 0, GENERIC_READ, 1},
        {"40-byte picture", scratch.Write("forty.yrv", MakeImage(kImage8Bit, 40)), 0,
         GENERIC_READ, 1},
        {"picture at 512, handle at 512", scratch.Write("junk_first.bin", junkThenPicture), 512,
         GENERIC_READ, 1},
        {"picture at 512, handle at 0", scratch.PathOf("junk_first.bin"), 0, GENERIC_READ, 0},
        {"picture at 0, handle at 40", scratch.Write("junk_after.bin", pictureThenJunk), 40,
         GENERIC_READ, 0},
        {"handle at the end of the file", scratch.PathOf("junk_after.bin"), 600, GENERIC_READ, 0},
        {"handle without read access", scratch.PathOf("forty.yrv"), 0, GENERIC_WRITE, 0},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("IsSupported with a handle: ") + entry.name);
        HANDLE file = CreateFileA(entry.path.c_str(), entry.access, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            check.Expect(false, "host error: cannot open " + entry.path);
            continue;
        }
        const ProbeValue probe = reinterpret_cast<ProbeValue>(file);
        check.Expect((probe & ~ProbeValue{0xFFFF}) == 0,
                     "host error: handle value has bits above the low 16 set");
        // The read moves the position, so each twin gets it afresh.
        auto seek = [&] {
            if (SetFilePointer(file, entry.position, nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER) {
                check.Expect(false, "host error: cannot seek");
            }
        };
        seek();
        check.ExpectEqual("IsSupported", entry.expected,
                          context.plugin.isSupported("picture.yrv", probe));
        seek();
        check.ExpectEqual("IsSupportedW", entry.expected,
                          context.plugin.isSupportedW(L"picture.yrv", probe));
        CloseHandle(file);
    }

    // A handle value from 0x1000 up still has no bit above the low 16 set,
    // so it is a handle, though a rule of fewer bits (the low 12, say) would
    // take it for a pointer; the handles above are all far below it. Handle
    // values are handed out from the bottom in steps of 4, so duplicates of
    // one handle reach 0x1000 after about a thousand. All of them share the
    // file's position, which the plug-in's read must move.
    Check check("IsSupported with a handle: value 0x1000 or more, below 0x10000");
    const std::string path = scratch.Write("high_handle.yrv", MakeImage(kImage8Bit, 40));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<HANDLE> held;
    HANDLE high = nullptr;
    for (int k = 0; k < 0x4000 && file != INVALID_HANDLE_VALUE && high == nullptr; ++k) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            break;
        }
        held.push_back(copy);
        if (reinterpret_cast<ULONG_PTR>(copy) >= 0x1000) {
            high = copy;
        }
    }
    const ProbeValue probe = reinterpret_cast<ProbeValue>(high);
    if (high == nullptr || (probe & ~ProbeValue{0xFFFF}) != 0) {
        check.Expect(false, "host error: no handle value from 0x1000 to 0xFFFF could be had");
    } else {
        for (Twin twin : {Twin::Ansi, Twin::Wide}) {
            const char* call = twin == Twin::Wide ? "IsSupportedW" : "IsSupported";
            if (SetFilePointer(high, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
                check.Expect(false, "host error: cannot seek");
            }
            const int got = twin == Twin::Wide ? context.plugin.isSupportedW(L"picture.yrv", probe)
                                               : context.plugin.isSupported("picture.yrv", probe);
            check.ExpectEqual((std::string(call) + " with handle " + HexOf(probe)).c_str(), 1, got);
            const DWORD position = SetFilePointer(high, 0, nullptr, FILE_CURRENT);
            check.Expect(position != 0 && position != INVALID_SET_FILE_POINTER,
                         std::string(call) +
                             ": the file position did not move, so the value was not read "
                             "as a handle");
        }
    }
    for (HANDLE copy : held) {
        CloseHandle(copy);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    check.Expect(IsFileClosed(path), "host error: a duplicate of the handle is still open");
}

int gCallbackCalls = 0;

int WINAPI CountingCallback(int, int, PluginLong)
{
    ++gCallbackCalls;
    return 0;
}

void CheckGetPreview(CheckContext& context)
{
    // Not implemented, for any arguments: it writes nothing, opens nothing
    // and never calls back.
    const std::vector<BYTE> picture = MakeImage(kImage8Bit, 64);
    const std::string path = context.scratch.Write("preview.yrv", picture);
    const GuardedInput memory(picture);
    const std::string missing = context.scratch.PathOf("no such file.yrv");
    struct Case {
        const char* name;
        const char* source;
        PluginLong lengthOrOffset;
        UINT modeFlags;
        bool outputs;
    };
    const Case kCases[] = {
        {"all null", nullptr, 0, kFileMode, false},
        {"null memory", nullptr, 64, kMemoryMode, false},
        {"picture file", path.c_str(), 0, kFileMode, true},
        {"picture in memory", memory.Source(), 64, kMemoryMode, true},
        {"missing file", missing.c_str(), 0, kFileMode, true},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("GetPreview and GetPreviewW: ") + entry.name);
        // GetPreviewW takes a wide path in file mode and the data in memory mode.
        const std::wstring widePath =
            entry.source != nullptr && entry.modeFlags == kFileMode ? Widen(entry.source)
                                                                    : std::wstring();
        const wchar_t* wideSource = entry.modeFlags == kFileMode && entry.source != nullptr
                                        ? widePath.c_str()
                                        : reinterpret_cast<const wchar_t*>(entry.source);
        for (bool wide : {false, true}) {
            HLOCAL info = kCanaryHandles.info;
            HLOCAL bits = kCanaryHandles.bits;
            HLOCAL* infoOut = entry.outputs ? &info : nullptr;
            HLOCAL* bitsOut = entry.outputs ? &bits : nullptr;
            const ProgressCallback progress = entry.outputs ? CountingCallback : nullptr;
            gCallbackCalls = 0;
            const int got =
                wide ? context.plugin.getPreviewW(wideSource, entry.lengthOrOffset,
                                                  entry.modeFlags, infoOut, bitsOut, progress, 77)
                     : context.plugin.getPreview(entry.source, entry.lengthOrOffset,
                                                 entry.modeFlags, infoOut, bitsOut, progress, 77);
            const char* call = wide ? "GetPreviewW" : "GetPreview";
            check.ExpectResult(call, ResultNotImplemented, got);
            check.Expect(info == kCanaryHandles.info && bits == kCanaryHandles.bits,
                         std::string(call) + ": handle variables were written");
            check.ExpectEqual((std::string(call) + ": callback calls").c_str(), 0,
                              gCallbackCalls);
        }
        check.Expect(IsFileClosed(path), "the picture file is still open");
    }
}

void CheckReload(CheckContext& context)
{
    // NeeView and Tera Term unload the plug-in between calls; it keeps no
    // state, so a fresh load behaves the same.
    Check check("unload and load again");
    check.Expect(FreeLibrary(context.plugin.module) != FALSE, "FreeLibrary failed");
    ReloadPlugin(check, context);
    char buffer[16];
    const int got = context.plugin.getPluginInfo(0, buffer, sizeof buffer);
    check.Expect(got == 5 && std::memcmp(buffer, "00IN", 5) == 0, "index 0 is not \"00IN\"");
}

const CheckGroup kGroups[] = {
    {"exports", CheckExports},
    {"plug-in information", CheckPluginInfo},
    {"IsSupported with a pointer", CheckIsSupportedPointer},
    {"IsSupported with a handle", CheckIsSupportedHandle},
    {"GetPreview", CheckGetPreview},
    {"reload", CheckReload},
};

}  // namespace

std::span<const CheckGroup> SurfaceChecks()
{
    return kGroups;
}
