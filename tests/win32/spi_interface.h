// SPDX-License-Identifier: MIT
// The import plug-in interface as a host sees it, for the project's Windows
// host programs (spi_host, spi_show, spi_sweep): the export types, the
// PictureInfo record in both its forms, the progress callback, the result
// codes, and loading a module by path and finding its exports by name.
//
// These programs stand for a host that knows only the interface, so this
// header is the host's own second statement of it and deliberately includes
// neither ifyrv.h nor any core header: sharing the plug-in's declarations
// would copy a layout mistake into both sides, where no test could see it.
//
// Also here, because every one of these programs needs it: the bytes a host
// hands over, held on guarded pages (support/guarded_bytes.h) so that an
// over-read or a write to the host's buffer faults at once.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/guarded_bytes.h"

// ---------------------------------------------------------------------------
// The 64-bit form widens the length or offset, the callback's value and
// IsSupported's probe to pointer size, and moves the text handle of
// PictureInfo to offset 24 with two padding bytes before it; the 32-bit form
// keeps LONG, DWORD and 26 bytes.

#ifdef _WIN64
using PluginLong = LONG_PTR;  // lengthOrOffset and the callback's userData
using ProbeValue = ULONG_PTR; // IsSupported's pointer or handle
constexpr std::size_t kTextInfoOffset = 24;
#else
using PluginLong = LONG;
using ProbeValue = DWORD;
constexpr std::size_t kTextInfoOffset = 22;
#endif
static_assert(sizeof(PluginLong) == sizeof(void*) && sizeof(ProbeValue) == sizeof(void*));

#pragma pack(push, 1)
struct PictureInfo {
    LONG leftEdge;
    LONG topEdge;
    LONG pixelWidth;
    LONG pixelHeight;
    WORD horizontalDensity;
    WORD verticalDensity;
    SHORT colourDepth;
#ifdef _WIN64
    BYTE padding[2];
#endif
    HLOCAL textInfo;
};
#pragma pack(pop)

constexpr std::size_t kRecordSize = kTextInfoOffset + sizeof(HLOCAL);  // 26 or 32
static_assert(sizeof(PictureInfo) == kRecordSize);
static_assert(offsetof(PictureInfo, pixelWidth) == 8);
static_assert(offsetof(PictureInfo, pixelHeight) == 12);
static_assert(offsetof(PictureInfo, horizontalDensity) == 16);
static_assert(offsetof(PictureInfo, verticalDensity) == 18);
static_assert(offsetof(PictureInfo, colourDepth) == 20);
static_assert(offsetof(PictureInfo, textInfo) == kTextInfoOffset);

using ProgressCallback = int(WINAPI*)(int currentRow, int lastRow, PluginLong userData);
using GetPluginInfoFunction = int(WINAPI*)(int infoIndex, char* textOut, int textOutSize);
// probe: a pointer when any bit above the low 16 is set, else a file handle.
using IsSupportedFunction = int(WINAPI*)(const char* fileName, ProbeValue probe);
using GetPictureInfoFunction = int(WINAPI*)(const char* source, PluginLong lengthOrOffset,
                                            UINT modeFlags, PictureInfo* info);
using GetPictureFunction = int(WINAPI*)(const char* source, PluginLong lengthOrOffset,
                                        UINT modeFlags, HLOCAL* infoOut, HLOCAL* bitsOut,
                                        ProgressCallback progress, PluginLong userData);
// The wide twins: text counted in wide characters, a UTF-16 path in file
// mode; in memory mode `source` is the data, as in the ANSI ones.
using GetPluginInfoWFunction = int(WINAPI*)(int infoIndex, wchar_t* textOut, int textOutSize);
using IsSupportedWFunction = int(WINAPI*)(const wchar_t* fileName, ProbeValue probe);
using GetPictureInfoWFunction = int(WINAPI*)(const wchar_t* source, PluginLong lengthOrOffset,
                                             UINT modeFlags, PictureInfo* info);
using GetPictureWFunction = int(WINAPI*)(const wchar_t* source, PluginLong lengthOrOffset,
                                         UINT modeFlags, HLOCAL* infoOut, HLOCAL* bitsOut,
                                         ProgressCallback progress, PluginLong userData);

constexpr int ResultNotImplemented = -1;
constexpr int ResultSuccess = 0;
constexpr int ResultCancelled = 1;
constexpr int ResultUnsupported = 2;
constexpr int ResultNoMemory = 4;
constexpr int ResultReadError = 6;
constexpr int ResultInternalError = 8;

// Low three bits of modeFlags: 1 is memory, every other value is file.
constexpr UINT kFileMode = 0;
constexpr UINT kMemoryMode = 1;

inline const char* DescribeResult(int result)
{
    switch (result) {
    case ResultNotImplemented: return "not implemented";
    case ResultSuccess: return "success";
    case ResultCancelled: return "cancelled";
    case ResultUnsupported: return "unsupported";
    case ResultNoMemory: return "no memory";
    case ResultReadError: return "read error";
    case ResultInternalError: return "internal error";
    default: return "not a result code";
    }
}

// ---------------------------------------------------------------------------
// Loading.

struct Plugin {
    HMODULE module = nullptr;
    GetPluginInfoFunction getPluginInfo = nullptr;
    IsSupportedFunction isSupported = nullptr;
    GetPictureInfoFunction getPictureInfo = nullptr;
    GetPictureFunction getPicture = nullptr;
    GetPictureFunction getPreview = nullptr;
    GetPluginInfoWFunction getPluginInfoW = nullptr;
    IsSupportedWFunction isSupportedW = nullptr;
    GetPictureInfoWFunction getPictureInfoW = nullptr;
    GetPictureWFunction getPictureW = nullptr;
    GetPictureWFunction getPreviewW = nullptr;
};

// GetProcAddress answers with a generic function pointer; going through
// void (*)() is the one cast both compilers accept without a warning.
template <typename Function>
Function FindExport(HMODULE module, LPCSTR nameOrOrdinal)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, nameOrOrdinal)));
}

// Fills in every export it finds; a missing one stays null.
inline Plugin LoadPlugin(const std::string& path)
{
    Plugin plugin;
    plugin.module = LoadLibraryA(path.c_str());
    if (plugin.module == nullptr) {
        return plugin;
    }
    plugin.getPluginInfo = FindExport<GetPluginInfoFunction>(plugin.module, "GetPluginInfo");
    plugin.isSupported = FindExport<IsSupportedFunction>(plugin.module, "IsSupported");
    plugin.getPictureInfo = FindExport<GetPictureInfoFunction>(plugin.module, "GetPictureInfo");
    plugin.getPicture = FindExport<GetPictureFunction>(plugin.module, "GetPicture");
    plugin.getPreview = FindExport<GetPictureFunction>(plugin.module, "GetPreview");
    plugin.getPluginInfoW = FindExport<GetPluginInfoWFunction>(plugin.module, "GetPluginInfoW");
    plugin.isSupportedW = FindExport<IsSupportedWFunction>(plugin.module, "IsSupportedW");
    plugin.getPictureInfoW =
        FindExport<GetPictureInfoWFunction>(plugin.module, "GetPictureInfoW");
    plugin.getPictureW = FindExport<GetPictureWFunction>(plugin.module, "GetPictureW");
    plugin.getPreviewW = FindExport<GetPictureWFunction>(plugin.module, "GetPreviewW");
    return plugin;
}

// What any viewer needs; `show` asks for no more.
inline bool HasAnsiExports(const Plugin& plugin)
{
    return plugin.getPluginInfo && plugin.isSupported && plugin.getPictureInfo &&
           plugin.getPicture && plugin.getPreview;
}

// The checks call the wide twins too.
inline bool HasAllExports(const Plugin& plugin)
{
    return HasAnsiExports(plugin) && plugin.getPluginInfoW && plugin.isSupportedW &&
           plugin.getPictureInfoW && plugin.getPictureW && plugin.getPreviewW;
}

// CTest hands over build paths in Unix form. Under Wine, kernel32 exports a
// translator; on Windows it is absent and the argument is used as given.
inline std::string ToWindowsPath(const char* argument)
{
    using TranslateFunction = WCHAR*(CDECL*)(const char*);
    std::string path = argument;
    if (path.empty() || path[0] != '/') {
        return path;
    }
    const auto translate = FindExport<TranslateFunction>(GetModuleHandleA("kernel32.dll"),
                                                         "wine_get_dos_file_name");
    if (translate == nullptr) {
        return path;
    }
    WCHAR* wide = translate(argument);
    if (wide == nullptr) {
        return path;
    }
    char narrow[MAX_PATH * 4];
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
        path = narrow;
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return path;
}

// ---------------------------------------------------------------------------
// Bytes handed to the plug-in, as the interface takes them: the data of a
// memory-mode call, or IsSupported's pointer probe. They end exactly at a
// no-access page and lie on read-only pages, so reading past the end or
// writing anywhere faults.
class GuardedInput : public GuardedBytes {
public:
    GuardedInput() = default;
    explicit GuardedInput(std::span<const BYTE> bytes) : GuardedBytes(bytes) {}

    const char* Source() const { return reinterpret_cast<const char*>(Held().data()); }
    ProbeValue Probe() const { return reinterpret_cast<ProbeValue>(Held().data()); }
};
