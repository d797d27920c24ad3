// spi_host: a Windows host of our own for the ifyrv import plug-in, in
// either of its forms: ifyrv.spi (32-bit) or ifyrv.sph (64-bit). The program
// is built for the same architecture as the module it loads.
//
//   spi_host check PLUGIN [FIXTURE_DIR]
//       every check, and with FIXTURE_DIR every NAME.yrv there against its
//       NAME.bmp; exit 0 only if all pass
//   spi_host show PLUGIN [--bmp DIR] FILE...
//       what the plug-in says about each file and the picture it decodes;
//       with --bmp each picture is also written as DIR/NAME.bmp
//
// It loads the plug-in by path, finds the five exports and their five wide
// twins by their plain names and calls them the way the strictest viewers
// do, comparing every result code and every byte written with what the
// interface promises. The interface is declared here a second time on
// purpose: a host reads it from the outside, and sharing the plug-in's
// headers would copy a layout mistake into both sides where no test could
// see it. For the same reason the DIB each test picture must become is
// worked out here from its pixels, not by asking the plug-in's own code.
//
// Why a faulty plug-in cannot fool it or take it down silently:
// - every byte handed to the plug-in ends at a no-access page and sits on
//   read-only pages, so reading one byte too far or writing the host's input
//   faults at once instead of passing by luck;
// - every output buffer sits inside canary-filled space and every handle
//   variable starts as a canary filling all its bytes, so a write one byte
//   too long, a handle written only in part, or any write on a failure path,
//   is seen;
// - every block handed over is checked the way hosts use it (valid, movable,
//   unlocked, freed with LocalFree) before its bytes are compared;
// - after every file-mode call the file is opened exclusively, which fails if
//   the plug-in left a handle open, and every heap of the process is walked
//   around a few hundred calls, which shows a leaked buffer;
// - the arguments that are pointer-sized only in the 64-bit form (offsets,
//   lengths, the callback's value, the probe) are given values whose low 32
//   bits alone would mean something else, so a plug-in that cuts them to 32
//   bits gives a wrong answer instead of a lucky right one;
// - a fault, or a call that has not returned after kHangSeconds, is reported
//   against the check that was running, followed by the summary line, and
//   the exit code is non-zero.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The plug-in interface as a host sees it. The 64-bit form widens the
// length or offset, the callback's value and IsSupported's probe to pointer
// size, and moves the text handle of PictureInfo to offset 24 with two
// padding bytes before it; the 32-bit form keeps LONG, DWORD and 26 bytes.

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

const char* DescribeResult(int result)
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
Plugin LoadPlugin(const std::string& path)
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
bool HasAnsiExports(const Plugin& plugin)
{
    return plugin.getPluginInfo && plugin.isSupported && plugin.getPictureInfo &&
           plugin.getPicture && plugin.getPreview;
}

// The checks call the wide twins too.
bool HasAllExports(const Plugin& plugin)
{
    return HasAnsiExports(plugin) && plugin.getPluginInfoW && plugin.isSupportedW &&
           plugin.getPictureInfoW && plugin.getPictureW && plugin.getPreviewW;
}

// CTest hands over build paths in Unix form. Under Wine, kernel32 exports a
// translator; on Windows it is absent and the argument is used as given.
std::string ToWindowsPath(const char* argument)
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

// ANSI text as the system reads it, through the ANSI code page.
std::wstring Widen(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();  // the NUL the count included
    return wide;
}

// What an ANSI host passes for a wide name: the ANSI code page's best
// effort, with '?' for every character it lacks. *lossy tells whether any
// character was lost that way.
std::string ToAnsiCodePage(const std::wstring& text, bool* lossy)
{
    BOOL usedDefault = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, &usedDefault);
    if (length <= 0) {
        *lossy = true;
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), length, nullptr,
                        &usedDefault);
    narrow.pop_back();
    *lossy = usedDefault != FALSE;
    return narrow;
}

// All the bits of a pointer-sized value, so a value cut to 32 bits looks
// different from the one sent.
std::string HexOf(ULONG_PTR value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 8 * static_cast<int>(sizeof value) - 4; shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0xF];
    }
    return text;
}

// ---------------------------------------------------------------------------
// Reporting. One Check is one line of the summary: it gathers every mismatch
// of one case and prints them together, so a failing case costs one line
// however many of its bytes are wrong.

struct Tally {
    int passed = 0;
    int failed = 0;
};

// Shared with the fault filter and the watchdog thread. The watchdog reads
// gCheckName only after the main thread has been stuck inside one call for
// kHangSeconds, so the name is not being written at that moment.
Tally gTally;
char gCheckName[200] = "start-up";
volatile LONG gHeartbeat = 0;
bool gSummaryOnExit = false;  // check mode: a fatal report ends with the summary line
constexpr int kHangSeconds = 60;

void PrintSummary()
{
    std::printf("host checks: %d passed, %d failed\n", gTally.passed, gTally.failed);
}

void ReportFatal(const char* what)
{
    if (gSummaryOnExit) {
        std::printf("FAIL %s: %s\n", gCheckName, what);
        ++gTally.failed;
        PrintSummary();
    } else {
        std::printf("error in %s: %s\n", gCheckName, what);
    }
    std::fflush(stdout);
    ExitProcess(1);
}

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    char text[200];
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        std::snprintf(text, sizeof text, "access violation at %p, %s address %p",
                      record.ExceptionAddress,
                      kind == 0 ? "reading" : (kind == 1 ? "writing" : "executing"),
                      reinterpret_cast<void*>(record.ExceptionInformation[1]));
    } else {
        std::snprintf(text, sizeof text, "exception 0x%08lX at %p",
                      static_cast<unsigned long>(record.ExceptionCode), record.ExceptionAddress);
    }
    ReportFatal(text);
    return EXCEPTION_EXECUTE_HANDLER;
}

void BeginStep(const std::string& name)
{
    std::snprintf(gCheckName, sizeof gCheckName, "%s", name.c_str());
    InterlockedIncrement(&gHeartbeat);
}

DWORD WINAPI WatchForHangs(void*)
{
    LONG seen = InterlockedCompareExchange(&gHeartbeat, 0, 0);
    int idleSeconds = 0;
    for (;;) {
        Sleep(1000);
        const LONG now = InterlockedCompareExchange(&gHeartbeat, 0, 0);
        if (now != seen) {
            seen = now;
            idleSeconds = 0;
        } else if (++idleSeconds >= kHangSeconds) {
            char text[64];
            std::snprintf(text, sizeof text, "the call did not return within %d seconds",
                          kHangSeconds);
            ReportFatal(text);
        }
    }
}

// At most 40 bytes from `from` on, fewer near the end.
std::span<const BYTE> Window(std::span<const BYTE> bytes, std::size_t from)
{
    from = std::min(from, bytes.size());
    return bytes.subspan(from, std::min<std::size_t>(40, bytes.size() - from));
}

std::string HexBytes(std::span<const BYTE> bytes)
{
    std::string text;
    char cell[4];
    for (BYTE b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// What went wrong in one case, gathered so that it can be reported as one
// line. Worker threads keep their own and hand the text over when joined.
class Findings {
public:
    bool Empty() const { return problems_.empty(); }
    const std::string& Text() const { return problems_; }

    void Expect(bool ok, const std::string& problem)
    {
        if (!ok) {
            problems_ += problems_.empty() ? "" : "; ";
            problems_ += problem;
        }
    }

    void ExpectEqual(const char* what, long long expected, long long got)
    {
        Expect(expected == got,
               std::string(what) + ": expected " + std::to_string(expected) + ", got " +
                   std::to_string(got));
    }

    // Reports where the first difference is and the bytes around it, which
    // is what one needs to see which field went wrong. Returns that offset,
    // or kNoDifference.
    static constexpr std::size_t kNoDifference = static_cast<std::size_t>(-1);
    std::size_t ExpectBytes(const char* what, std::span<const BYTE> expected,
                            std::span<const BYTE> got)
    {
        if (expected.size() == got.size() &&
            std::memcmp(expected.data(), got.data(), got.size()) == 0) {
            return kNoDifference;
        }
        std::size_t first = 0;
        while (first < expected.size() && first < got.size() && expected[first] == got[first]) {
            ++first;
        }
        const std::size_t from = first < 8 ? 0 : first - 8;
        Expect(false, std::string(what) + " differ from byte " + std::to_string(first) +
                          "; from byte " + std::to_string(from) + " expected [" +
                          HexBytes(Window(expected, from)) + "] got [" +
                          HexBytes(Window(got, from)) + "]");
        return first;
    }

    void ExpectResult(const char* call, int expected, int got)
    {
        Expect(expected == got, std::string(call) + " returned " + std::to_string(got) + " (" +
                                    DescribeResult(got) + "), expected " +
                                    std::to_string(expected) + " (" + DescribeResult(expected) +
                                    ")");
    }

    // For inputs where the plug-in may choose between two results.
    void ExpectResultIn(const char* call, int expected, int alternative, int got)
    {
        if (got != alternative) {
            ExpectResult(call, expected, got);
        }
    }

private:
    std::string problems_;
};

// One line of the summary.
class Check : public Findings {
public:
    explicit Check(std::string name) : name_(std::move(name)) { BeginStep(name_); }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    ~Check()
    {
        if (Empty()) {
            ++gTally.passed;
        } else {
            ++gTally.failed;
            std::printf("FAIL %s: %s\n", name_.c_str(), Text().c_str());
        }
    }

private:
    std::string name_;
};

// ---------------------------------------------------------------------------
// Memory handed to the plug-in.

// A copy of some bytes that ends exactly at a no-access page and lies on
// read-only pages. Reading past the end or writing anywhere faults.
// Worst case the copy spans size / page + 2 pages. Given `at`, the pages are
// reserved there (rounded down to the allocation granularity) or not at all,
// which Placed() tells; without it, anywhere, and failing is fatal.
class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const BYTE> bytes, void* at = nullptr)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::size_t page = system.dwPageSize;
        const std::size_t dataPages = (bytes.size() + page - 1) / page + 1;
        reserved_ = (dataPages + 1) * page;
        base_ = static_cast<BYTE*>(
            VirtualAlloc(at, reserved_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) {
            if (at != nullptr) {
                return;
            }
            ReportFatal("VirtualAlloc failed in the host");
        }
        data_ = base_ + dataPages * page - bytes.size();
        size_ = bytes.size();
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
        DWORD old = 0;
        VirtualProtect(base_, dataPages * page, PAGE_READONLY, &old);
        VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes()
    {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }

    bool Placed() const { return base_ != nullptr; }
    const char* Source() const { return reinterpret_cast<const char*>(data_); }
    ProbeValue Probe() const { return reinterpret_cast<ProbeValue>(data_); }
    std::span<const BYTE> Bytes() const { return {data_, size_}; }

private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
};

// Output space the plug-in may write the first `size` bytes of; the rest is
// a tail of canary bytes that must come back as they went.
constexpr BYTE kCanary = 0xCD;
constexpr std::size_t kCanaryTail = 16;

// Values in the two handle variables before a call; on failure they must
// still be there. Two different canaries, so a swapped write shows too, and
// both fill every byte of the variable, so a handle written only in its low
// 32 bits shows on 64-bit.
struct HandlePreset {
    HLOCAL info;
    HLOCAL bits;
};
constexpr UINT_PTR kCanaryWord = static_cast<UINT_PTR>(0xCDCDCDCDCDCDCDCDull);
const HandlePreset kCanaryHandles{
    reinterpret_cast<HLOCAL>((kCanaryWord & ~UINT_PTR{0xFFFF}) | 0x1111),
    reinterpret_cast<HLOCAL>((kCanaryWord & ~UINT_PTR{0xFFFF}) | 0x2222)};
const HandlePreset kInvalidHandles{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};  // runspi
const HandlePreset kNullHandles{nullptr, nullptr};                                // NeeView

// ---------------------------------------------------------------------------
// Scratch files, in a folder of their own under the temporary directory.

class ScratchFolder {
public:
    bool Create()
    {
        char temp[MAX_PATH];
        const DWORD length = GetTempPathA(sizeof temp, temp);
        if (length == 0 || length >= sizeof temp) {
            return false;
        }
        for (DWORD attempt = 0; attempt < 100; ++attempt) {
            char name[MAX_PATH + 64];
            std::snprintf(name, sizeof name, "%sspi_host-%lu-%lu", temp,
                          static_cast<unsigned long>(GetCurrentProcessId()),
                          static_cast<unsigned long>(GetTickCount() + attempt));
            if (CreateDirectoryA(name, nullptr)) {
                folder_ = name;
                return true;
            }
        }
        return false;
    }

    const std::string& Folder() const { return folder_; }

    // The full path of `name` in the folder, whether or not it exists.
    std::string PathOf(const char* name) const { return folder_ + "\\" + name; }

    std::string Write(const char* name, std::span<const BYTE> bytes)
    {
        const std::string path = PathOf(name);
        if (!WriteAndClose(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr),
                           bytes)) {
            ReportFatal(("cannot write scratch file " + path).c_str());
        }
        files_.push_back(path);
        return path;
    }

    // The same for a name that may lie outside the ANSI code page.
    std::wstring PathOfWide(const wchar_t* name) const
    {
        return Widen(folder_) + L"\\" + name;
    }

    std::wstring WriteWide(const wchar_t* name, std::span<const BYTE> bytes)
    {
        const std::wstring path = PathOfWide(name);
        if (!WriteAndClose(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr),
                           bytes)) {
            ReportFatal("cannot write a scratch file with a wide name");
        }
        wideFiles_.push_back(path);
        return path;
    }

    // False if anything could not be removed, which after the checks means a
    // file is still held open.
    bool Remove()
    {
        bool ok = true;
        for (const std::string& path : files_) {
            ok = DeleteFileA(path.c_str()) && ok;
        }
        files_.clear();
        for (const std::wstring& path : wideFiles_) {
            ok = DeleteFileW(path.c_str()) && ok;
        }
        wideFiles_.clear();
        if (!folder_.empty()) {
            ok = RemoveDirectoryA(folder_.c_str()) && ok;
            folder_.clear();
        }
        return ok;
    }

private:
    static bool WriteAndClose(HANDLE file, std::span<const BYTE> bytes)
    {
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD written = 0;
        const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                  nullptr) &&
                        written == bytes.size();
        return CloseHandle(file) && ok;
    }

    std::string folder_;
    std::vector<std::string> files_;
    std::vector<std::wstring> wideFiles_;
};

// True if nobody else holds the file open: an exclusive open fails with a
// sharing violation while any other handle is alive.
bool IsFileClosed(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    CloseHandle(file);
    return true;
}

bool IsFileClosed(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    CloseHandle(file);
    return true;
}

// ---------------------------------------------------------------------------
// YRV pictures, as far as a host needs them: a header that passes or fails
// for one stated reason. Bytes the reader is not meant to look at hold 0x5A,
// so a reader that does look at them is caught.

struct ImageFields {
    BYTE pixelFormat = 1;
    WORD width = 320;
    WORD height = 200;
    bool colourTable = false;
    WORD entryCount = 0;
    BYTE multiplier = 1;
    BYTE signature[2] = {0x83, 0xA1};
};

void PutLittleEndian(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int k = 0; k < count; ++k) {
        bytes[at + k] = static_cast<BYTE>(value >> (8 * k));
    }
}

// The header, the colour table if any, then zero stream bytes; cut or
// zero-extended to exactly `size` bytes.
std::vector<BYTE> MakeImage(const ImageFields& fields, std::size_t size)
{
    std::vector<BYTE> bytes(std::max<std::size_t>(size, 0x24), 0);
    std::memset(bytes.data(), 0x5A, 0x20);
    bytes[0] = fields.signature[0];
    bytes[1] = fields.signature[1];
    bytes[0x10] = fields.pixelFormat;
    bytes[0x11] = fields.colourTable ? 1 : 0;
    PutLittleEndian(bytes, 0x1C, fields.width, 2);
    PutLittleEndian(bytes, 0x1E, fields.height, 2);
    if (fields.colourTable) {
        PutLittleEndian(bytes, 0x20, fields.entryCount, 2);
        bytes[0x22] = fields.multiplier;
        bytes[0x23] = 0x5A;
        // The table as far as `size` reaches; the stream after it is zero.
        const std::size_t tableBytes = std::size_t{fields.entryCount} * fields.multiplier * 2;
        for (std::size_t k = 0; k < tableBytes && 0x24 + k < bytes.size(); ++k) {
            bytes[0x24 + k] = static_cast<BYTE>(k * 7 + 1);
        }
    }
    bytes.resize(size);
    return bytes;
}

// Little-endian record bytes, built field by field rather than through the
// struct, so that the struct's own layout is checked as well.
struct ExpectedInfo {
    LONG width;
    LONG height;
    WORD verticalDensity;
    SHORT colourDepth;
};

std::vector<BYTE> RecordBytes(const ExpectedInfo& info)
{
    std::vector<BYTE> bytes(kRecordSize, 0);
    PutLittleEndian(bytes, 8, static_cast<std::uint32_t>(info.width), 4);
    PutLittleEndian(bytes, 12, static_cast<std::uint32_t>(info.height), 4);
    PutLittleEndian(bytes, 16, 1, 2);
    PutLittleEndian(bytes, 18, info.verticalDensity, 2);
    PutLittleEndian(bytes, 20, static_cast<std::uint16_t>(info.colourDepth), 2);
    // The edges at 0 and 4, the padding at 22 (64-bit form) and the text
    // handle at kTextInfoOffset stay zero.
    return bytes;
}

constexpr ExpectedInfo kInfo8Bit{320, 200, 1, 8};
constexpr ExpectedInfo kInfo24Bit{640, 480, 2, 24};

const ImageFields kImage8Bit{};
const ImageFields kImage24Bit{.pixelFormat = 2, .width = 640, .height = 480};

// ---------------------------------------------------------------------------
// Checks: each group is one function over a table of cases.

struct CheckContext {
    Plugin plugin;
    std::string pluginPath;
    std::string fixtureFolder;  // empty: none given
    ScratchFolder scratch;
    int filesWritten = 0;       // numbers scratch files that need a name of their own
};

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
        const GuardedBytes probe(bytes);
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
    std::unique_ptr<GuardedBytes> probe;
    const BYTE signature[] = {0x83, 0xA1};
    for (ULONG_PTR step = 1; step < 256 && probe == nullptr; ++step) {
#ifdef _WIN64
        const ULONG_PTR base = step << 32;
#else
        const ULONG_PTR base = step << 16;
#endif
        probe = std::make_unique<GuardedBytes>(signature, reinterpret_cast<void*>(base));
        if (!probe->Placed()) {
            probe.reset();
        }
    }
    if (probe == nullptr) {
        check.Expect(false, "host error: no such address could be reserved");
        return;
    }
#ifdef _WIN64
    const bool kindWanted = (probe->Probe() >> 32) != 0 && (probe->Probe() & 0xFFFF0000u) == 0;
#else
    const bool kindWanted = (probe->Probe() >> 16) != 0 && (probe->Probe() >> 16) < 256;
#endif
    check.Expect(kindWanted, "host error: the pointer is not of the kind wanted");
    check.ExpectEqual(("IsSupported at " + HexOf(probe->Probe())).c_str(), 1,
                      context.plugin.isSupported("picture.yrv", probe->Probe()));
    check.ExpectEqual(("IsSupportedW at " + HexOf(probe->Probe())).c_str(), 1,
                      context.plugin.isSupportedW(L"picture.yrv", probe->Probe()));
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
    const GuardedBytes memory(picture);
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

// Which of the twins a call goes to. In file mode the source is then an
// ANSI or a wide path; in memory mode it is the data either way.
enum class Twin { Ansi, Wide };

const char* InfoCallName(Twin twin)
{
    return twin == Twin::Wide ? "GetPictureInfoW" : "GetPictureInfo";
}

// One GetPictureInfo (or GetPictureInfoW) call into canary-filled space, then
// the verdict: on success the exact kRecordSize bytes, on failure nothing at
// all. `expected` of kEitherResult admits success or ResultUnsupported, for
// inputs whose treatment is the plug-in's choice; what it then writes must
// still be right. Returns the result and fills *space when given.
constexpr int kEitherResult = 1000;

int CheckInfoCall(Check& check, const Plugin& plugin, const void* source,
                  PluginLong lengthOrOffset, UINT modeFlags, int expected,
                  const ExpectedInfo& info, Twin twin = Twin::Ansi,
                  std::vector<BYTE>* written = nullptr)
{
    BYTE space[kRecordSize + kCanaryTail];
    std::memset(space, kCanary, sizeof space);
    auto* record = reinterpret_cast<PictureInfo*>(space);
    const int got =
        twin == Twin::Wide
            ? plugin.getPictureInfoW(static_cast<const wchar_t*>(source), lengthOrOffset,
                                     modeFlags, record)
            : plugin.getPictureInfo(static_cast<const char*>(source), lengthOrOffset, modeFlags,
                                    record);
    const char* call = InfoCallName(twin);
    if (expected == kEitherResult) {
        check.Expect(got == ResultSuccess || got == ResultUnsupported,
                     std::string(call) + " returned " + std::to_string(got) + " (" +
                         DescribeResult(got) + "), expected 0 or 2");
    } else {
        check.ExpectResult(call, expected, got);
    }
    std::vector<BYTE> wanted(sizeof space, kCanary);
    if (got == ResultSuccess) {
        const std::vector<BYTE> bytes = RecordBytes(info);
        std::memcpy(wanted.data(), bytes.data(), bytes.size());
        check.ExpectBytes((std::string(call) + " record bytes").c_str(), wanted, space);
    } else {
        check.ExpectBytes(
            (std::string(call) + " record bytes (to be left alone on failure)").c_str(), wanted,
            space);
    }
    if (written != nullptr) {
        written->assign(space, space + sizeof space);
    }
    return got;
}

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
            const GuardedBytes memory(entry.bytes);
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
#ifdef _WIN64
        // Negative as a whole, 32 in its low half: only a plug-in that cuts
        // the length to 32 bits would accept it.
        {"length 0xFFFFFFFF00000020", valid, static_cast<PluginLong>(0xFFFFFFFF00000020ull),
         kMemoryMode, ResultUnsupported},
#endif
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
            const GuardedBytes memory(entry.bytes);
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

    // An 8-bit picture at 0, then filler, then a 24-bit picture at 512: the
    // record says which one was read.
    std::vector<BYTE> nested = MakeImage(kImage8Bit, 40);
    nested.resize(512, 0xEE);
    const std::vector<BYTE> inner = MakeImage(kImage24Bit, 96);
    nested.insert(nested.end(), inner.begin(), inner.end());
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
#ifdef _WIN64
        // Offsets whose low 32 bits alone would name the other picture or
        // the start of the file.
        {"offset 0x100000200, past the end", nestedPath,
         static_cast<PluginLong>(0x100000200ull), kFileMode, ResultUnsupported, {}},
        {"offset 0x100000000, past the end", nestedPath,
         static_cast<PluginLong>(0x100000000ull), kFileMode, ResultUnsupported, {}},
        {"offset 0xFFFFFFFF00000200, negative: reads from the start", nestedPath,
         static_cast<PluginLong>(0xFFFFFFFF00000200ull), kFileMode, ResultSuccess, kInfo8Bit},
#endif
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

// Two threads ask at once about different pictures. All state of a call is
// its own, so each must always get its own answer; a shared buffer inside
// the plug-in shows up as a wrong record now and then.
struct ConcurrentAsker {
    const Plugin* plugin;
    const GuardedBytes* picture;
    ExpectedInfo info;
    int rounds;
    int wrong;
};

DWORD WINAPI AskRepeatedly(void* parameter)
{
    auto& asker = *static_cast<ConcurrentAsker*>(parameter);
    const std::vector<BYTE> expected = RecordBytes(asker.info);
    for (int round = 0; round < asker.rounds; ++round) {
        BYTE record[sizeof(PictureInfo)];
        std::memset(record, kCanary, sizeof record);
        const int got = asker.plugin->getPictureInfo(asker.picture->Source(), 32, kMemoryMode,
                                                     reinterpret_cast<PictureInfo*>(record));
        if (got != ResultSuccess || std::memcmp(record, expected.data(), sizeof record) != 0) {
            ++asker.wrong;
        }
        InterlockedIncrement(&gHeartbeat);
    }
    return 0;
}

void CheckConcurrentCalls(CheckContext& context)
{
    Check check("GetPictureInfo from two threads at once");
    const std::vector<BYTE> bytes8 = MakeImage(kImage8Bit, 32);
    const std::vector<BYTE> bytes24 = MakeImage(kImage24Bit, 32);
    const GuardedBytes picture8(bytes8);
    const GuardedBytes picture24(bytes24);
    ConcurrentAsker askers[2] = {{&context.plugin, &picture8, kInfo8Bit, 20000, 0},
                                 {&context.plugin, &picture24, kInfo24Bit, 20000, 0}};
    HANDLE threads[2] = {};
    for (int k = 0; k < 2; ++k) {
        threads[k] = CreateThread(nullptr, 0, AskRepeatedly, &askers[k], 0, nullptr);
        check.Expect(threads[k] != nullptr, "host error: CreateThread failed");
    }
    for (HANDLE thread : threads) {
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    check.ExpectEqual("wrong answers on the 8-bit thread", 0, askers[0].wrong);
    check.ExpectEqual("wrong answers on the 24-bit thread", 0, askers[1].wrong);
}

void CheckReload(CheckContext& context)
{
    // NeeView and Tera Term unload the plug-in between calls; it keeps no
    // state, so a fresh load behaves the same.
    Check check("unload and load again");
    check.Expect(FreeLibrary(context.plugin.module) != FALSE, "FreeLibrary failed");
    context.plugin = LoadPlugin(context.pluginPath);
    if (!HasAllExports(context.plugin)) {
        check.Expect(false, "the plug-in did not load again with all ten exports");
        ReportFatal("cannot go on without the plug-in");
    }
    char buffer[16];
    const int got = context.plugin.getPluginInfo(0, buffer, sizeof buffer);
    check.Expect(got == 5 && std::memcmp(buffer, "00IN", 5) == 0, "index 0 is not \"00IN\"");
}

// ---------------------------------------------------------------------------
// Pictures that decode, made here, and the DIB each must become. The streams
// are literals only, so the pixels are known without a decoder: one flag
// byte 0x00 (eight literal tokens) and then eight units. Two short streams
// with copies and dictionary codes show the Windows build decodes those too.

struct Dib {
    std::vector<BYTE> info;
    std::vector<BYTE> bits;
};

struct Picture {
    std::string name;
    std::vector<BYTE> file;
    LONG width;
    LONG height;
    Dib dib;
};

// Rows are padded to a multiple of four bytes.
std::size_t StrideOf(std::uint32_t width, std::uint32_t bitCount)
{
    return (std::size_t{width} * (bitCount / 8) + 3) & ~std::size_t{3};
}

std::uint32_t ReadLittleEndian(std::span<const BYTE> bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int k = count - 1; k >= 0; --k) {
        value = value << 8 | bytes[at + k];
    }
    return value;
}

// Each 5-bit field of a colour word lands in the top of its byte: blue, green, red.
void PutBlueGreenRed(BYTE* out, unsigned word)
{
    out[0] = static_cast<BYTE>((word >> 7) & 0xF8);
    out[1] = static_cast<BYTE>((word >> 2) & 0xF8);
    out[2] = static_cast<BYTE>((word << 3) & 0xF8);
}

// `units` are the decoded pixels, top row first: palette indices for depth
// 8, colour words for depth 24. `table` holds the file's colour words (depth
// 8 only); entries it does not reach are black. The info block is the
// header, 256 entries for depth 8 and none for depth 24, then four zero
// bytes; rows go bottom-up.
Dib MakeDib(int depth, LONG width, LONG height, std::span<const WORD> table,
            std::span<const WORD> units)
{
    const std::size_t colours = depth == 8 ? 256 : 0;
    Dib dib;
    std::vector<BYTE>& header = dib.info;
    header.assign(40 + 4 * colours + 4, 0);
    PutLittleEndian(header, 0, 40, 4);
    PutLittleEndian(header, 4, static_cast<std::uint32_t>(width), 4);
    PutLittleEndian(header, 8, static_cast<std::uint32_t>(height), 4);
    PutLittleEndian(header, 12, 1, 2);
    PutLittleEndian(header, 14, static_cast<std::uint32_t>(depth), 2);
    // 16 biCompression (BI_RGB) and 20 biSizeImage stay 0.
    PutLittleEndian(header, 24, 1, 4);
    PutLittleEndian(header, 28, 1, 4);
    PutLittleEndian(header, 32, static_cast<std::uint32_t>(colours), 4);
    for (std::size_t k = 0; k < table.size() && k < colours; ++k) {
        PutBlueGreenRed(&header[40 + 4 * k], table[k]);
    }
    const std::size_t stride =
        StrideOf(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(depth));
    dib.bits.assign(stride * static_cast<std::size_t>(height), 0);
    for (LONG row = 0; row < height; ++row) {
        BYTE* slot = &dib.bits[static_cast<std::size_t>(height - 1 - row) * stride];
        for (LONG x = 0; x < width; ++x) {
            const WORD unit = units[static_cast<std::size_t>(row) * width + x];
            if (depth == 8) {
                slot[x] = static_cast<BYTE>(unit);
            } else {
                PutBlueGreenRed(slot + 3 * x, unit);
            }
        }
    }
    return dib;
}

// Colour words must stay below 0x8000: a first byte of 0x80 or more is a
// dictionary code, not a literal.
std::vector<BYTE> EncodeLiterals(BYTE pixelFormat, std::span<const WORD> units)
{
    std::vector<BYTE> stream;
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (k % 8 == 0) {
            stream.push_back(0x00);
        }
        if (pixelFormat == 2) {
            stream.push_back(static_cast<BYTE>(units[k] >> 8));
        }
        stream.push_back(static_cast<BYTE>(units[k]));
    }
    return stream;
}

// A picture of `fields` whose pixels are `units`; `stream` replaces the
// literal stream when given (it must decode to `units`).
Picture MakePicture(std::string name, const ImageFields& fields, std::span<const WORD> units,
                    std::span<const BYTE> stream = {})
{
    const std::size_t tableBytes =
        fields.colourTable ? std::size_t{fields.entryCount} * fields.multiplier * 2 : 0;
    const std::size_t dataOffset = fields.colourTable ? (0x24 + tableBytes + 3) & ~std::size_t{3}
                                                      : 0x20;
    Picture picture{std::move(name), MakeImage(fields, dataOffset), fields.width, fields.height,
                    {}};
    // The table as the file stores it, low byte first; a palette holds 256.
    std::vector<WORD> table;
    for (std::size_t k = 0; k < tableBytes / 2 && k < 256; ++k) {
        table.push_back(
            static_cast<WORD>(picture.file[0x24 + 2 * k] | picture.file[0x25 + 2 * k] << 8));
    }
    const std::vector<BYTE> literals = EncodeLiterals(fields.pixelFormat, units);
    if (stream.empty()) {
        stream = literals;
    }
    picture.file.insert(picture.file.end(), stream.begin(), stream.end());
    picture.dib = MakeDib(fields.pixelFormat == 1 ? 8 : 24, fields.width, fields.height, table,
                          units);
    return picture;
}

// Neighbouring pixels differ and every row differs from the ones above, so
// a row out of place or a column shifted shows.
std::vector<WORD> PatternUnits(const ImageFields& fields)
{
    std::vector<WORD> units;
    units.reserve(std::size_t{fields.width} * fields.height);
    for (unsigned y = 0; y < fields.height; ++y) {
        for (unsigned x = 0; x < fields.width; ++x) {
            units.push_back(fields.pixelFormat == 1
                                ? static_cast<WORD>((x * 31 + y * 17 + 5) & 0xFF)
                                : static_cast<WORD>((x * 0x123 + y * 0x2A5 + 0x1F) & 0x7FFF));
        }
    }
    return units;
}

Picture MakePatternPicture(std::string name, const ImageFields& fields)
{
    return MakePicture(std::move(name), fields, PatternUnits(fields));
}

std::vector<Picture> MakeDecodablePictures()
{
    std::vector<Picture> pictures;
    // Widths 3, 5, 4 and 1 give every row pad of 0 to 3 bytes at both depths.
    pictures.push_back(MakePatternPicture("8-bit 3 x 2, no colour table: all black",
                                          {.width = 3, .height = 2}));
    pictures.push_back(MakePatternPicture(
        "8-bit 5 x 3, 16-entry colour table",
        {.width = 5, .height = 3, .colourTable = true, .entryCount = 16}));
    pictures.push_back(MakePatternPicture(
        "8-bit 4 x 4, 256-entry colour table",
        {.width = 4, .height = 4, .colourTable = true, .entryCount = 256}));
    pictures.push_back(MakePatternPicture(
        "8-bit 1 x 1, 3-entry colour table",
        {.width = 1, .height = 1, .colourTable = true, .entryCount = 3}));
    pictures.push_back(MakePatternPicture(
        "8-bit 700 x 500, larger than 640 x 480",
        {.width = 700, .height = 500, .colourTable = true, .entryCount = 256}));
    pictures.push_back(
        MakePatternPicture("24-bit 1 x 1", {.pixelFormat = 2, .width = 1, .height = 1}));
    pictures.push_back(
        MakePatternPicture("24-bit 5 x 3", {.pixelFormat = 2, .width = 5, .height = 3}));
    pictures.push_back(MakePatternPicture(
        "24-bit 4 x 2 with a colour table it does not use",
        {.pixelFormat = 2, .width = 4, .height = 2, .colourTable = true, .entryCount = 2}));
    pictures.push_back(MakePatternPicture("24-bit 641 x 481, larger than 640 x 480",
                                          {.pixelFormat = 2, .width = 641, .height = 481}));
    const WORD fives[] = {5, 5, 5, 5, 5, 5, 5, 5};
    const BYTE nearCopy[] = {0x70, 0x05, 0xD8};
    pictures.push_back(MakePicture("8-bit 8 x 1, a literal and a near copy",
                                   {.width = 8, .height = 1}, fives, nearCopy));
    const WORD coded[] = {0x1111, 0x2222, 0x2222, 0x1111, 0x0000, 0x0001};
    const BYTE dictionary[] = {0x04, 0x11, 0x11, 0x22, 0x22, 0x80, 0x80, 0x81, 0x40, 0x81};
    pictures.push_back(MakePicture("24-bit 6 x 1, colour dictionary codes",
                                   {.pixelFormat = 2, .width = 6, .height = 1}, coded,
                                   dictionary));
    return pictures;
}

// ---------------------------------------------------------------------------
// One GetPicture call and what a host does with the result.

// `source` is an ANSI path for GetPicture in file mode, a wide one for
// GetPictureW, and the data for either in memory mode.
struct PictureCall {
    const void* source;
    PluginLong lengthOrOffset;
    UINT modeFlags;
    ProgressCallback progress = nullptr;
    PluginLong userData = 0;
    HandlePreset preset = kCanaryHandles;
    Twin twin = Twin::Ansi;
};

const char* PictureCallName(Twin twin)
{
    return twin == Twin::Wide ? "GetPictureW" : "GetPicture";
}

// What every host does with a block it was given, checking what it relies
// on meanwhile: a valid, unlocked, movable block (Dharl reads a movable
// handle as a pointer to the data pointer), then LocalFree returning NULL.
// Returns the block's LocalSize bytes.
std::vector<BYTE> TakeBlock(Findings& findings, const std::string& which, HLOCAL handle)
{
    std::vector<BYTE> bytes;
    const UINT flags = LocalFlags(handle);
    if (flags == LMEM_INVALID_HANDLE) {
        findings.Expect(false, which + " handle is not a local-memory block");
        return bytes;
    }
    findings.ExpectEqual((which + " block lock count when handed over").c_str(), 0,
                         flags & LMEM_LOCKCOUNT);
    findings.Expect((flags & LMEM_DISCARDED) == 0, which + " block is discarded");
    const SIZE_T size = LocalSize(handle);
    const void* data = LocalLock(handle);
    if (data == nullptr) {
        findings.Expect(false, which + " block cannot be locked");
    } else {
        findings.Expect(data != handle && *static_cast<void* const*>(handle) == data,
                        which + " block is not movable (LMEM_MOVEABLE)");
        bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        LocalUnlock(handle);
        findings.ExpectEqual((which + " block lock count after LocalUnlock").c_str(), 0,
                             LocalFlags(handle) & LMEM_LOCKCOUNT);
    }
    findings.Expect(LocalFree(handle) == nullptr, which + " block: LocalFree failed");
    return bytes;
}

// What particular hosts need of any DIB, whatever the picture.
void ExpectHostsAccept(Findings& findings, const Dib& dib)
{
    if (dib.info.size() < 40) {
        findings.Expect(false, "info block of " + std::to_string(dib.info.size()) +
                                   " bytes: runspi flags anything under 40");
        return;
    }
    const std::span<const BYTE> header(dib.info);
    const std::uint32_t width = ReadLittleEndian(header, 4, 4);
    const std::uint32_t height = ReadLittleEndian(header, 8, 4);
    const std::uint32_t bitCount = ReadLittleEndian(header, 14, 2);
    const std::uint32_t sizeImage = ReadLittleEndian(header, 20, 4);
    const std::uint32_t colourUsed = ReadLittleEndian(header, 32, 4);
    findings.ExpectEqual("biSize (Kirikiri takes 12 or 40, nxlib finds the colours after it)", 40,
                         ReadLittleEndian(header, 0, 4));
    findings.ExpectEqual("biPlanes", 1, ReadLittleEndian(header, 12, 2));
    findings.ExpectEqual("biCompression (BI_RGB)", 0, ReadLittleEndian(header, 16, 4));
    findings.Expect(bitCount == 8 || bitCount == 24,
                    "biBitCount " + std::to_string(bitCount) + " is neither 8 nor 24");
    // Hosts read biClrUsed entries, or 2^biBitCount when it is 0 at 8 bits or less.
    const std::uint64_t entries =
        bitCount <= 8 && colourUsed == 0 ? std::uint64_t{1} << bitCount : colourUsed;
    findings.Expect(entries <= 256, "biClrUsed " + std::to_string(colourUsed) +
                                        ": Kirikiri takes at most 256 colour entries");
    findings.Expect(dib.info.size() >= 40 + 4 * entries,
                    "the info block of " + std::to_string(dib.info.size()) +
                        " bytes is too short for its " + std::to_string(entries) + " colours");
    findings.Expect(sizeImage == 0 || sizeImage == dib.bits.size(),
                    "biSizeImage " + std::to_string(sizeImage) +
                        " is neither 0 nor the bits block's LocalSize (PPx compares them)");
    if ((bitCount == 8 || bitCount == 24) && static_cast<LONG>(width) > 0 &&
        static_cast<LONG>(height) > 0) {
        const std::uint64_t needed = std::uint64_t{StrideOf(width, bitCount)} * height;
        findings.Expect(dib.bits.size() >= needed,
                        "bits block of " + std::to_string(dib.bits.size()) +
                            " bytes, under the stride x height of " + std::to_string(needed) +
                            " (runspi)");
    }
}

Dib TakeBlocks(Findings& findings, HLOCAL info, HLOCAL bits)
{
    Dib dib;
    if (info == bits) {
        findings.Expect(false, "both handles name the same block");
        dib.info = TakeBlock(findings, "info", info);
        return dib;
    }
    dib.info = TakeBlock(findings, "info", info);
    dib.bits = TakeBlock(findings, "bits", bits);
    ExpectHostsAccept(findings, dib);
    return dib;
}

// Byte for byte; a bits mismatch is also told as a row and column, which
// tells a flipped row order from a wrong pixel.
void CompareDib(Findings& findings, const Dib& wanted, const Dib& got)
{
    findings.ExpectEqual("info block size (LocalSize)", static_cast<long long>(wanted.info.size()),
                         static_cast<long long>(got.info.size()));
    findings.ExpectBytes("info block bytes", wanted.info, got.info);
    findings.ExpectEqual("bits block size (LocalSize)", static_cast<long long>(wanted.bits.size()),
                         static_cast<long long>(got.bits.size()));
    const std::size_t first = findings.ExpectBytes("bits block bytes", wanted.bits, got.bits);
    if (first != Findings::kNoDifference && first < wanted.bits.size()) {
        const std::span<const BYTE> header(wanted.info);
        const std::uint32_t height = ReadLittleEndian(header, 8, 4);
        const std::size_t stride =
            StrideOf(ReadLittleEndian(header, 4, 4), ReadLittleEndian(header, 14, 2));
        const std::size_t slot = first / stride;
        findings.Expect(false, "(that is byte " + std::to_string(first % stride) +
                                   " of stored row " + std::to_string(slot) +
                                   ", picture row " + std::to_string(height - 1 - slot) +
                                   " from the top)");
    }
}

// One call. On failure both variables must hold their preset values; on
// success the blocks are checked, copied into *got and freed.
int CallGetPicture(Findings& findings, const Plugin& plugin, const PictureCall& call, Dib* got)
{
    HLOCAL info = call.preset.info;
    HLOCAL bits = call.preset.bits;
    const int result =
        call.twin == Twin::Wide
            ? plugin.getPictureW(static_cast<const wchar_t*>(call.source), call.lengthOrOffset,
                                 call.modeFlags, &info, &bits, call.progress, call.userData)
            : plugin.getPicture(static_cast<const char*>(call.source), call.lengthOrOffset,
                                call.modeFlags, &info, &bits, call.progress, call.userData);
    if (result != ResultSuccess) {
        findings.Expect(info == call.preset.info && bits == call.preset.bits,
                        "a handle variable was written although the call failed");
        return result;
    }
    Dib dib = TakeBlocks(findings, info, bits);
    if (got != nullptr) {
        *got = std::move(dib);
    }
    return result;
}

// The result a call must give, or where the plug-in may choose, either of two.
struct Accepted {
    int result;
    int alternative = kNoAlternative;
    static constexpr int kNoAlternative = -1000;
};

// `wanted` may be null where the pixels are the plug-in's choice.
void ExpectPicture(Findings& findings, const Plugin& plugin, const PictureCall& call,
                   Accepted accepted, const Dib* wanted)
{
    Dib got;
    const int result = CallGetPicture(findings, plugin, call, &got);
    findings.ExpectResultIn(PictureCallName(call.twin), accepted.result, accepted.alternative,
                            result);
    if (result == ResultSuccess && wanted != nullptr) {
        CompareDib(findings, *wanted, got);
    }
}

std::vector<BYTE> Concatenate(std::initializer_list<std::span<const BYTE>> parts)
{
    std::vector<BYTE> bytes;
    for (std::span<const BYTE> part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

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
    const GuardedBytes memory(file);
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        ExpectPicture(check, context.plugin,
                      {.source = memory.Source(),
                       .lengthOrOffset = static_cast<PluginLong>(file.size()),
                       .modeFlags = kMemoryMode,
                       .twin = twin},
                      {ResultSuccess}, &wanted);
    }
    check.ExpectBytes("the host's buffer after the calls", file, memory.Bytes());
}

void CheckDecodablePictures(CheckContext& context)
{
    for (const Picture& picture : MakeDecodablePictures()) {
        const std::string name = "picture-" + std::to_string(context.filesWritten++) + ".yrv";
        const std::string path = context.scratch.Write(name.c_str(), picture.file);
        CheckDecodes(context, "GetPicture: " + picture.name, path, picture.file, picture.dib);
    }
}

// ---------------------------------------------------------------------------
// Fixtures: NAME.yrv with NAME.bmp, the DIB it must become as a BMP file
// (14-byte file header, the info block, the bits block).

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        bytes.assign(size, 0);
        DWORD read = 0;
        ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

// Splits a BMP file at bfOffBits; false if it is not one.
bool SplitBmp(std::span<const BYTE> bmp, Dib& dib)
{
    if (bmp.size() < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') {
        return false;
    }
    const std::uint32_t bitsOffset = ReadLittleEndian(bmp, 10, 4);
    if (bitsOffset < 14 + 40 || bitsOffset > bmp.size()) {
        return false;
    }
    dib.info.assign(bmp.begin() + 14, bmp.begin() + bitsOffset);
    dib.bits.assign(bmp.begin() + bitsOffset, bmp.end());
    return true;
}

void CheckFixtures(CheckContext& context)
{
    if (context.fixtureFolder.empty()) {
        return;
    }
    std::vector<std::string> stems;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((context.fixtureFolder + "\\*.yrv").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.size() > 4) {
                stems.push_back(name.substr(0, name.size() - 4));
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(stems.begin(), stems.end());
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

// ---------------------------------------------------------------------------
// Offsets, lengths and every failure code.

int WINAPI StopAtFirstRow(int, int, PluginLong) { return 1; }
int WINAPI StopAtLastRow(int row, int, PluginLong) { return row == 0 ? 1 : 0; }

void CheckPictureFailures(CheckContext& context)
{
    ScratchFolder& scratch = context.scratch;
    const Picture first = MakePatternPicture(
        "first", {.width = 7, .height = 5, .colourTable = true, .entryCount = 16});
    const Picture second =
        MakePatternPicture("second", {.pixelFormat = 2, .width = 5, .height = 4});
    std::vector<BYTE> nested = first.file;
    nested.resize(512, 0xEE);
    nested.insert(nested.end(), second.file.begin(), second.file.end());
    const LONG nestedSize = static_cast<LONG>(nested.size());
    const std::string nestedPath = scratch.Write("nested-pictures.bin", nested);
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
#else
        // Offsets whose low 32 bits alone would name the other picture or
        // the start of the file.
        {"offset 0x100000000, past the end", nestedPath, static_cast<PluginLong>(0x100000000ull),
         kFileMode, {ResultNoMemory}, nullptr},
        {"offset 0x100000200, past the end", nestedPath, static_cast<PluginLong>(0x100000200ull),
         kFileMode, {ResultNoMemory}, nullptr},
        {"offset 0xFFFFFFFF00000200, negative: decodes the picture at the start", nestedPath,
         static_cast<PluginLong>(0xFFFFFFFF00000200ull), kFileMode, {ResultSuccess}, &first.dib},
        {"offset 0x8000000000000000", nestedPath, std::numeric_limits<PluginLong>::min(), kFileMode,
         {ResultSuccess}, &first.dib},
#endif
        {"missing file", missingPath, 0, kFileMode, {ResultReadError}, nullptr},
        {"missing folder", missingFolder, 0, kFileMode, {ResultReadError}, nullptr},
        {"a folder, not a file", scratch.Folder(), 0, kFileMode, {ResultReadError}, nullptr},
    };
    for (const FileCase& entry : kFileCases) {
        Check check(std::string("GetPicture from a file: ") + entry.name);
        ExpectPicture(check, context.plugin, {entry.path.c_str(), entry.offset, entry.modeFlags},
                      entry.accepted, entry.wanted);
        if (entry.accepted.result != ResultSuccess) {
            // As runspi calls: both variables INVALID_HANDLE_VALUE beforehand.
            ExpectPicture(check, context.plugin,
                          {entry.path.c_str(), entry.offset, entry.modeFlags, nullptr, 0,
                           kInvalidHandles},
                          entry.accepted, entry.wanted);
        }
        check.Expect(IsFileClosed(entry.path), "the file is still open after the call");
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
#ifdef _WIN64
        // Negative as a whole; its low half is the picture's own length.
        {"length 0xFFFFFFFF00000000 + the picture's length", valid,
         static_cast<PluginLong>(0xFFFFFFFF00000000ull | valid.size()), kMemoryMode,
         {ResultUnsupported}, nullptr},
#endif
        {"65535 x 65535", largest, static_cast<LONG>(largest.size()), kMemoryMode,
         {ResultNoMemory, ResultUnsupported}, nullptr},
        {"24-bit 65535 x 65535", largest24, static_cast<LONG>(largest24.size()), kMemoryMode,
         {ResultNoMemory, ResultUnsupported}, nullptr},
    };
    for (Twin twin : {Twin::Ansi, Twin::Wide}) {
        for (const MemoryCase& entry : kMemoryCases) {
            Check check(std::string(PictureCallName(twin)) + " in memory: " + entry.name);
            const GuardedBytes memory(entry.bytes);
            ExpectPicture(check, context.plugin,
                          {memory.Source(), entry.length, entry.modeFlags, nullptr, 0,
                           kCanaryHandles, twin},
                          entry.accepted, entry.wanted);
            if (entry.accepted.result != ResultSuccess) {
                ExpectPicture(check, context.plugin,
                              {memory.Source(), entry.length, entry.modeFlags, nullptr, 0,
                               kInvalidHandles, twin},
                              entry.accepted, entry.wanted);
            }
            check.ExpectBytes("the host's buffer after the call", entry.bytes, memory.Bytes());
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
// Wide paths. The wide twins open a UTF-16 path, so a name the ANSI code
// page cannot spell still reaches its file; apart from that they must act
// exactly as the ANSI entry points do on an ASCII name.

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

// ---------------------------------------------------------------------------
// Progress: one call per row after its copy, rows counting down to 0, the
// last row index and the host's value passed unchanged; nonzero stops.

struct ProgressLog {
    std::vector<std::string> calls;  // "(row,last,value)"
    int stopAtCall = -1;             // index of the call that answers stopValue; -1: none
    int stopValue = 0;
    DWORD thread = 0;
    bool otherThread = false;
};
ProgressLog* gProgressLog = nullptr;  // main thread only

// The value in all its bits, so one cut to 32 bits on the way shows.
std::string FormatProgressCall(int row, int lastRow, PluginLong userData)
{
    return "(" + std::to_string(row) + "," + std::to_string(lastRow) + "," +
           HexOf(static_cast<ULONG_PTR>(userData)) + ")";
}

int WINAPI LogProgress(int row, int lastRow, PluginLong userData)
{
    ProgressLog& log = *gProgressLog;
    log.otherThread = log.otherThread || GetCurrentThreadId() != log.thread;
    log.calls.push_back(FormatProgressCall(row, lastRow, userData));
    return static_cast<int>(log.calls.size()) - 1 == log.stopAtCall ? log.stopValue : 0;
}

std::string JoinCalls(const std::vector<std::string>& calls)
{
    std::string text;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (k == 12 && calls.size() > 13) {
            return text + " ... (" + std::to_string(calls.size()) + " calls)";
        }
        text += (k == 0 ? "" : " ") + calls[k];
    }
    return text.empty() ? "none" : text;
}

void CheckProgress(CheckContext& context)
{
    const Picture oneRow = MakePatternPicture("one row", {.width = 5, .height = 1});
    const Picture threeRows =
        MakePatternPicture("three rows", {.pixelFormat = 2, .width = 3, .height = 3});
    const Picture sevenRows = MakePatternPicture("seven rows", {.width = 4, .height = 7});
    const std::string sevenPath = context.scratch.Write("seven-rows.yrv", sevenRows.file);
    const std::wstring sevenWidePath = Widen(sevenPath);
    struct Case {
        const char* name;
        const Picture& picture;
        bool fileMode;
        PluginLong userData;
        int stopAtCall;
        int stopValue;
        Twin twin = Twin::Ansi;
    };
    const Case kCases[] = {
        {"height 1", oneRow, false, 0x12345678, -1, 0},
        {"height 3", threeRows, false, 0x12345678, -1, 0},
        {"height 7, negative value", sevenRows, false, -5, -1, 0},
        {"height 7, value 0x80000000, file mode", sevenRows, true, LONG_MIN, -1, 0},
        {"height 1, stop at its only call", oneRow, false, 42, 0, 1},
        {"height 3, stop at the first call", threeRows, false, 42, 0, 1},
        {"height 3, stop at the last call (row 0) with -1", threeRows, false, 42, 2, -1},
        {"height 7, stop at the fourth call with 0x100", sevenRows, false, 42, 3, 0x100},
        {"height 7, stop at the first call, file mode", sevenRows, true, 42, 0, 1},
#ifdef _WIN64
        // The value is a LONG_PTR here: every bit of it comes back.
        {"height 3, value 0x123456789ABCDEF0", threeRows, false,
         static_cast<PluginLong>(0x123456789ABCDEF0ull), -1, 0},
        {"height 7, value 0x0000000180000000, file mode", sevenRows, true,
         static_cast<PluginLong>(0x180000000ull), -1, 0},
#endif
        {"height 3, memory mode through GetPictureW", threeRows, false, 0x12345678, -1, 0,
         Twin::Wide},
        {"height 7, stop at the fourth call, file mode through GetPictureW", sevenRows, true,
         -7, 3, 1, Twin::Wide},
    };
    for (const Case& entry : kCases) {
        Check check(std::string("GetPicture progress: ") + entry.name);
        ProgressLog log;
        log.stopAtCall = entry.stopAtCall;
        log.stopValue = entry.stopValue;
        log.thread = GetCurrentThreadId();
        gProgressLog = &log;
        const GuardedBytes memory(entry.picture.file);
        const void* filePath = entry.twin == Twin::Wide
                                   ? static_cast<const void*>(sevenWidePath.c_str())
                                   : sevenPath.c_str();
        const PictureCall call =
            entry.fileMode
                ? PictureCall{filePath, 0, kFileMode, LogProgress, entry.userData,
                              kCanaryHandles, entry.twin}
                : PictureCall{memory.Source(), static_cast<PluginLong>(entry.picture.file.size()),
                              kMemoryMode, LogProgress, entry.userData, kCanaryHandles,
                              entry.twin};
        const bool stops = entry.stopAtCall >= 0;
        ExpectPicture(check, context.plugin, call, {stops ? ResultCancelled : ResultSuccess},
                      &entry.picture.dib);
        gProgressLog = nullptr;

        const int last = static_cast<int>(entry.picture.height) - 1;
        std::vector<std::string> wanted;
        for (int row = last; row >= 0 && (!stops || last - row <= entry.stopAtCall); --row) {
            wanted.push_back(FormatProgressCall(row, last, entry.userData));
        }
        check.Expect(log.calls == wanted, "callback calls " + JoinCalls(log.calls) +
                                              ", expected " + JoinCalls(wanted));
        check.Expect(!log.otherThread, "the callback ran on another thread");
        if (entry.fileMode) {
            check.Expect(IsFileClosed(sevenPath), "the file is still open after the call");
        }
    }
}

// ---------------------------------------------------------------------------
// Eight threads at once. All state of a call is its own, so each thread
// must get exactly its own picture every time; shared scratch inside the
// plug-in shows up as a wrong pixel now and then.

struct DecodeWorker {
    DecodeWorker(const Plugin* plugin_, const Picture* picture_, std::string path_, int rounds_)
        : plugin(plugin_), picture(picture_), path(std::move(path_)), rounds(rounds_)
    {
    }

    const Plugin* plugin;
    const Picture* picture;
    std::string path;  // empty: memory mode
    int rounds;
    DWORD thread = 0;
    int rows = 0;
    bool otherThread = false;
    int wrong = 0;
    std::string firstProblem;
};

// The host's value carries the worker's address, which needs all of a
// LONG_PTR on 64-bit.
int WINAPI CountWorkerRows(int, int, PluginLong userData)
{
    auto& worker = *reinterpret_cast<DecodeWorker*>(static_cast<INT_PTR>(userData));
    worker.otherThread = worker.otherThread || GetCurrentThreadId() != worker.thread;
    ++worker.rows;
    return 0;
}

DWORD WINAPI DecodeRepeatedly(void* parameter)
{
    auto& worker = *static_cast<DecodeWorker*>(parameter);
    worker.thread = GetCurrentThreadId();
    const GuardedBytes memory(worker.picture->file);
    const auto self = static_cast<PluginLong>(reinterpret_cast<INT_PTR>(&worker));
    const PictureCall call =
        worker.path.empty()
            ? PictureCall{memory.Source(), static_cast<PluginLong>(worker.picture->file.size()),
                          kMemoryMode, CountWorkerRows, self}
            : PictureCall{worker.path.c_str(), 0, kFileMode, CountWorkerRows, self};
    for (int round = 0; round < worker.rounds; ++round) {
        Findings findings;
        worker.rows = 0;
        ExpectPicture(findings, *worker.plugin, call, {ResultSuccess}, &worker.picture->dib);
        findings.ExpectEqual("callback calls", worker.picture->height, worker.rows);
        findings.Expect(!worker.otherThread, "the callback ran on another thread");
        if (!findings.Empty()) {
            if (worker.wrong++ == 0) {
                worker.firstProblem = findings.Text();
            }
        }
        InterlockedIncrement(&gHeartbeat);
    }
    return 0;
}

void RunWorkers(Check& check, std::vector<DecodeWorker>& workers)
{
    std::vector<HANDLE> threads;
    for (DecodeWorker& worker : workers) {
        HANDLE thread = CreateThread(nullptr, 0, DecodeRepeatedly, &worker, 0, nullptr);
        check.Expect(thread != nullptr, "host error: CreateThread failed");
        if (thread != nullptr) {
            threads.push_back(thread);
        }
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (std::size_t k = 0; k < workers.size(); ++k) {
        const DecodeWorker& worker = workers[k];
        check.Expect(worker.wrong == 0,
                     "thread " + std::to_string(k) + " (" + worker.picture->name + ", " +
                         (worker.path.empty() ? "memory" : "file") + "): " +
                         std::to_string(worker.wrong) + " of " + std::to_string(worker.rounds) +
                         " calls wrong, first: " + worker.firstProblem);
    }
}

void CheckThreads(CheckContext& context)
{
    const Picture pictures[] = {
        MakePatternPicture("8-bit 61 x 47", {.width = 61,
                                             .height = 47,
                                             .colourTable = true,
                                             .entryCount = 256}),
        MakePatternPicture("24-bit 53 x 41", {.pixelFormat = 2, .width = 53, .height = 41}),
        MakePatternPicture("8-bit 64 x 3", {.width = 64, .height = 3}),
        MakePatternPicture("24-bit 7 x 90", {.pixelFormat = 2, .width = 7, .height = 90}),
    };
    std::string paths[4];
    for (int k = 0; k < 4; ++k) {
        paths[k] = context.scratch.Write(("thread-" + std::to_string(k) + ".yrv").c_str(),
                                         pictures[k].file);
    }
    constexpr int kRounds = 25;
    {
        Check check("GetPicture: the same picture on 8 threads at once");
        std::vector<DecodeWorker> workers;
        for (int k = 0; k < 8; ++k) {
            workers.emplace_back(&context.plugin, &pictures[1], k % 2 ? paths[1] : "", kRounds);
        }
        RunWorkers(check, workers);
        check.Expect(IsFileClosed(paths[1]), "the file is still open after the calls");
    }
    Check check("GetPicture: four pictures on 8 threads at once, from files and memory");
    std::vector<DecodeWorker> workers;
    for (int k = 0; k < 8; ++k) {
        workers.emplace_back(&context.plugin, &pictures[k % 4], k < 4 ? paths[k % 4] : "",
                             kRounds);
    }
    RunWorkers(check, workers);
}

// ---------------------------------------------------------------------------
// Leaks. Every heap of the process is walked, which sees the plug-in's C
// runtime buffers and local-memory blocks alike; committed private pages
// catch what bypasses the heaps.

struct MemoryUse {
    std::uint64_t heapBytes = 0;
    std::uint64_t committed = 0;
};

MemoryUse MeasureMemory()
{
    MemoryUse use;
    HANDLE heaps[256];
    const DWORD count = std::min<DWORD>(GetProcessHeaps(256, heaps), 256);
    for (DWORD k = 0; k < count; ++k) {
        if (!HeapLock(heaps[k])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[k], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                use.heapBytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[k]);
    }
    const BYTE* address = nullptr;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            use.committed += region.RegionSize;
        }
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) {
            break;
        }
        address = next;
    }
    return use;
}

void CheckNoLeaks(CheckContext& context)
{
    Check check("30 rounds of GetPicture and GetPictureW calls leave no memory and no open "
                "file behind");
    // Large enough that one leaked buffer per call stands far above the
    // tolerances: 64 x 48 x 3 bytes of work buffer, 1,068 bytes of info block.
    const Picture picture8 = MakePatternPicture(
        "8-bit", {.width = 64, .height = 48, .colourTable = true, .entryCount = 256});
    const Picture picture24 =
        MakePatternPicture("24-bit", {.pixelFormat = 2, .width = 64, .height = 48});
    const std::string path8 = context.scratch.Write("leak8.yrv", picture8.file);
    const std::string path24 = context.scratch.Write("leak24.yrv", picture24.file);
    const std::string badPath = context.scratch.Write("leak-bad.yrv", MakeImage({.width = 0}, 64));
    const std::string missingPath = context.scratch.PathOf("leak-missing.yrv");
    const std::wstring widePath8 = Widen(path8);
    const std::wstring widePath24 = Widen(path24);
    const std::wstring wideBadPath = Widen(badPath);
    const std::wstring wideMissingPath = Widen(missingPath);
    const GuardedBytes memory24(picture24.file);
    const auto size24 = static_cast<PluginLong>(picture24.file.size());
    constexpr Twin kWide = Twin::Wide;
    struct Case {
        PictureCall call;
        int expected;
        const Dib* wanted;
    };
    const Case kCases[] = {
        {{path8.c_str(), 0, kFileMode}, ResultSuccess, &picture8.dib},
        {{path24.c_str(), 0, kFileMode}, ResultSuccess, &picture24.dib},
        {{memory24.Source(), size24, kMemoryMode}, ResultSuccess, &picture24.dib},
        {{path8.c_str(), 0, kFileMode, StopAtFirstRow}, ResultCancelled, nullptr},
        {{path24.c_str(), 0, kFileMode, StopAtLastRow}, ResultCancelled, nullptr},
        {{memory24.Source(), size24, kMemoryMode, StopAtLastRow}, ResultCancelled, nullptr},
        {{badPath.c_str(), 0, kFileMode}, ResultUnsupported, nullptr},
        {{missingPath.c_str(), 0, kFileMode}, ResultReadError, nullptr},
        {{path8.c_str(), 1 << 20, kFileMode}, ResultNoMemory, nullptr},
        {{"DUMMY.DAT", 0, kFileMode, nullptr, 0, kNullHandles}, ResultUnsupported, nullptr},
        // The wide twin opens its files its own way.
        {{widePath24.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide}, ResultSuccess,
         &picture24.dib},
        {{widePath8.c_str(), 0, kFileMode, StopAtLastRow, 0, kCanaryHandles, kWide},
         ResultCancelled, nullptr},
        {{wideBadPath.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide},
         ResultUnsupported, nullptr},
        {{wideMissingPath.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide},
         ResultReadError, nullptr},
        {{L"dummy.dat", 0, kFileMode, nullptr, 0, kNullHandles, kWide}, ResultUnsupported,
         nullptr},
    };
    auto runRound = [&](Findings& findings) {
        for (const Case& entry : kCases) {
            ExpectPicture(findings, context.plugin, entry.call, {entry.expected}, entry.wanted);
        }
    };
    {
        Findings warmUp;  // the first calls may set up lasting state in the C runtime
        runRound(warmUp);
        check.Expect(warmUp.Empty(), warmUp.Text());
    }
    const MemoryUse before = MeasureMemory();
    Findings rounds;
    for (int round = 0; round < 30 && rounds.Empty(); ++round) {
        runRound(rounds);
        InterlockedIncrement(&gHeartbeat);
    }
    const MemoryUse after = MeasureMemory();
    check.Expect(rounds.Empty(), rounds.Text());
    // The walk is exact and the real plug-in leaves it unchanged to the
    // byte; the slack is for bookkeeping inside the system libraries.
    constexpr std::uint64_t kHeapTolerance = 4 * 1024;
    constexpr std::uint64_t kCommitTolerance = 1024 * 1024;
    check.Expect(after.heapBytes <= before.heapBytes + kHeapTolerance,
                 "heap blocks in use grew from " + std::to_string(before.heapBytes) + " to " +
                     std::to_string(after.heapBytes) + " bytes");
    check.Expect(after.committed <= before.committed + kCommitTolerance,
                 "committed private memory grew from " + std::to_string(before.committed) +
                     " to " + std::to_string(after.committed) + " bytes");
    for (const std::string& path : {path8, path24, badPath}) {
        check.Expect(IsFileClosed(path), path + " is still open after the calls");
    }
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
        const GuardedBytes bad(MakeImage({.height = 0}, 64));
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
        const GuardedBytes memory(picture.file);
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
    const GuardedBytes memory(padded);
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
    context.plugin = LoadPlugin(context.pluginPath);
    if (!HasAllExports(context.plugin)) {
        check.Expect(false, "the plug-in did not load again with all ten exports");
        ReportFatal("cannot go on without the plug-in");
    }
}

struct CheckGroup {
    const char* name;
    void (*run)(CheckContext&);
};

// In order; each group stands alone, so a new one goes anywhere after the
// exports.
const CheckGroup kCheckGroups[] = {
    {"exports", CheckExports},
    {"plug-in information", CheckPluginInfo},
    {"IsSupported with a pointer", CheckIsSupportedPointer},
    {"IsSupported with a handle", CheckIsSupportedHandle},
    {"GetPreview", CheckGetPreview},
    {"GetPictureInfo in memory", CheckPictureInfoMemory},
    {"GetPictureInfo from a file", CheckPictureInfoFile},
    {"concurrent calls", CheckConcurrentCalls},
    {"GetPicture on pictures made here", CheckDecodablePictures},
    {"GetPicture on the fixtures", CheckFixtures},
    {"GetPicture offsets, lengths and failures", CheckPictureFailures},
    {"GetPicture and the reserved name", CheckReservedName},
    {"wide paths", CheckWidePaths},
    {"GetPicture progress", CheckProgress},
    {"GetPicture on eight threads", CheckThreads},
    {"GetPicture leaks", CheckNoLeaks},
    {"host habits", CheckHostHabits},
    {"reload", CheckReload},
};

int RunChecks(const std::string& pluginPath, const std::string& fixtureFolder)
{
    gSummaryOnExit = true;
    CheckContext context;
    context.pluginPath = pluginPath;
    context.fixtureFolder = fixtureFolder;
    {
        Check check("load " + pluginPath);
        context.plugin = LoadPlugin(pluginPath);
        if (context.plugin.module == nullptr) {
            check.Expect(false, "LoadLibraryA failed with error " + std::to_string(GetLastError()));
        } else if (!HasAllExports(context.plugin)) {
            check.Expect(false, "one or more of the ten exports is missing");
        }
    }
    if (!HasAllExports(context.plugin)) {
        if (context.plugin.module != nullptr) {
            CheckExports(context);  // names the missing ones
        }
        PrintSummary();
        return 1;
    }
    {
        Check check("create a scratch folder");
        check.Expect(context.scratch.Create(), "cannot create a folder under GetTempPathA");
    }
    if (!context.scratch.Folder().empty()) {
        for (const CheckGroup& group : kCheckGroups) {
            BeginStep(group.name);
            group.run(context);
        }
        Check check("remove the scratch folder");
        check.Expect(context.scratch.Remove(), "a scratch file could not be removed: still open?");
    }
    FreeLibrary(context.plugin.module);
    PrintSummary();
    return gTally.failed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// show: what the plug-in tells a viewer about itself and about given files.

std::string Printable(const char* text, int count)
{
    std::string shown;
    for (int k = 0; k < count; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == 0 && k == count - 1) {
            break;  // the terminating NUL, counted in the result
        }
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

void ShowPluginInfo(const Plugin& plugin)
{
    // Index after index with a 1,024-byte buffer until the result is 0 or
    // less, as NeeView does; the cap only guards against a plug-in that
    // never says 0.
    for (int index = 0; index < 64; ++index) {
        char buffer[1024];
        const int count = plugin.getPluginInfo(index, buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        const bool terminated = buffer[std::min(count, 1024) - 1] == '\0';
        std::printf("  info %d: \"%s\"%s\n", index,
                    Printable(buffer, std::min(count, 1024)).c_str(),
                    terminated ? "" : " (no terminating NUL)");
    }
    std::printf("  (stopped at index 64: GetPluginInfo never returned 0)\n");
}

// The file's name without folder or extension, for the BMP written beside.
std::string StemOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// A BMP file is the 14-byte file header and then the two blocks as they
// are. It goes to a temporary name first and is renamed when complete, so
// a failure never leaves a partial picture under the final name.
bool WriteBmp(const std::string& path, const Dib& dib)
{
    std::vector<BYTE> header(14, 0);
    header[0] = 'B';
    header[1] = 'M';
    const std::uint64_t total = 14 + std::uint64_t{dib.info.size()} + dib.bits.size();
    if (total > 0xFFFFFFFFu) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    PutLittleEndian(header, 2, static_cast<std::uint32_t>(total), 4);
    PutLittleEndian(header, 10, static_cast<std::uint32_t>(14 + dib.info.size()), 4);
    const std::string partial = path + ".part";
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    const std::vector<BYTE>* const parts[] = {&header, &dib.info, &dib.bits};
    for (const std::vector<BYTE>* part : parts) {
        DWORD written = 0;
        ok = ok && WriteFile(file, part->data(), static_cast<DWORD>(part->size()), &written,
                             nullptr) &&
             written == part->size();
    }
    const DWORD error = GetLastError();
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        const DWORD reason = GetLastError() != ERROR_SUCCESS ? GetLastError() : error;
        DeleteFileA(partial.c_str());
        SetLastError(reason);
    }
    return ok;
}

// What a viewer does with one file: the 2,048-byte signature probe, the
// picture information, then the picture itself. Returns false if the file
// cannot be read, the plug-in turns it down, or the BMP cannot be written.
bool ShowFile(const Plugin& plugin, const std::string& path, const std::string& bmpFolder)
{
    std::printf("%s\n", path.c_str());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("  cannot open the file (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return false;
    }
    std::vector<BYTE> start(2048, 0);
    DWORD read = 0;
    const BOOL readOk = ReadFile(file, start.data(), 2048, &read, nullptr);
    CloseHandle(file);
    if (!readOk) {
        std::printf("  cannot read the file (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const GuardedBytes probe(start);
    const int supported = plugin.isSupported(path.c_str(), probe.Probe());
    std::printf("  IsSupported: %d (%s)\n", supported,
                supported == 1 ? "yes" : (supported == 0 ? "no" : "not 0 or 1"));

    PictureInfo info{};
    const int infoResult = plugin.getPictureInfo(path.c_str(), 0, kFileMode, &info);
    if (infoResult != ResultSuccess) {
        std::printf("  GetPictureInfo: %d (%s)\n", infoResult, DescribeResult(infoResult));
    } else {
        std::printf("  GetPictureInfo: %ld x %ld pixels, %d bits per pixel, density %u:%u, "
                    "at %ld,%ld, text handle %p\n",
                    static_cast<long>(info.pixelWidth), static_cast<long>(info.pixelHeight),
                    info.colourDepth, info.horizontalDensity, info.verticalDensity,
                    static_cast<long>(info.leftEdge), static_cast<long>(info.topEdge),
                    static_cast<void*>(info.textInfo));
    }

    HLOCAL infoBlock = nullptr;
    HLOCAL bitsBlock = nullptr;
    const int result =
        plugin.getPicture(path.c_str(), 0, kFileMode, &infoBlock, &bitsBlock, nullptr, 0);
    if (result != ResultSuccess) {
        std::printf("  GetPicture: %d (%s)\n", result, DescribeResult(result));
        return false;
    }
    Findings findings;
    const Dib dib = TakeBlocks(findings, infoBlock, bitsBlock);
    if (dib.info.size() < 40) {
        std::printf("  GetPicture: 0 (success), but the info block holds only %lu bytes\n",
                    static_cast<unsigned long>(dib.info.size()));
        return false;
    }
    const std::span<const BYTE> header(dib.info);
    std::printf("  GetPicture: 0 (success), %ld x %ld pixels, %lu bits per pixel; "
                "info block %lu bytes, bits block %lu bytes\n",
                static_cast<long>(ReadLittleEndian(header, 4, 4)),
                static_cast<long>(ReadLittleEndian(header, 8, 4)),
                static_cast<unsigned long>(ReadLittleEndian(header, 14, 2)),
                static_cast<unsigned long>(dib.info.size()),
                static_cast<unsigned long>(dib.bits.size()));
    bool ok = findings.Empty();
    if (!ok) {
        std::printf("  problems: %s\n", findings.Text().c_str());
    }
    if (!bmpFolder.empty()) {
        const char last = bmpFolder.back();
        const std::string target = bmpFolder + (last == '\\' || last == '/' ? "" : "\\") +
                                   StemOf(path) + ".bmp";
        if (WriteBmp(target, dib)) {
            std::printf("  wrote %s\n", target.c_str());
        } else {
            std::printf("  cannot write %s (error %lu)\n", target.c_str(),
                        static_cast<unsigned long>(GetLastError()));
            ok = false;
        }
    }
    return ok;
}

int PrintUsage()
{
    std::fprintf(stderr, "usage: spi_host check PLUGIN.spi [FIXTURE_DIR]\n"
                 "       spi_host show PLUGIN.spi [--bmp DIR] FILE...\n");
    return 2;
}

// arguments: [--bmp DIR] FILE..., the option anywhere among the files.
int RunShow(const std::string& pluginPath, std::span<char*> arguments)
{
    std::string bmpFolder;
    std::vector<std::string> files;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        if (std::strcmp(arguments[k], "--bmp") == 0) {
            if (k + 1 == arguments.size()) {
                return PrintUsage();
            }
            bmpFolder = ToWindowsPath(arguments[++k]);
        } else {
            files.push_back(ToWindowsPath(arguments[k]));
        }
    }
    if (!bmpFolder.empty()) {
        const DWORD attributes = GetFileAttributesA(bmpFolder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::fprintf(stderr, "error: %s is not a folder\n", bmpFolder.c_str());
            return 1;
        }
    }
    BeginStep("loading " + pluginPath);
    const Plugin plugin = LoadPlugin(pluginPath);
    if (plugin.module == nullptr) {
        std::fprintf(stderr, "error: cannot load %s (error %lu)\n", pluginPath.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (!HasAnsiExports(plugin)) {
        std::fprintf(stderr, "error: %s lacks one or more of GetPluginInfo, IsSupported, "
                             "GetPictureInfo, GetPicture and GetPreview\n",
                     pluginPath.c_str());
        return 1;
    }
    std::printf("%s\n", pluginPath.c_str());
    BeginStep("GetPluginInfo");
    ShowPluginInfo(plugin);
    bool allShown = true;
    for (const std::string& path : files) {
        BeginStep(path);
        allShown = ShowFile(plugin, path, bmpFolder) && allShown;
    }
    FreeLibrary(plugin.module);
    return allShown ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Unbuffered: the CRT has no line buffering, and a report written just
    // before a fault must not be lost with the buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SetUnhandledExceptionFilter(ReportFault);
    // No "cannot find DLL" or "file not found" message boxes: a failure must
    // come back as a result, or the run would wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE watchdog = CreateThread(nullptr, 0, WatchForHangs, nullptr, 0, nullptr);
    if (watchdog != nullptr) {
        CloseHandle(watchdog);
    }

    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "check") == 0) {
        return RunChecks(ToWindowsPath(argv[2]), argc == 4 ? ToWindowsPath(argv[3]) : "");
    }
    if (argc >= 3 && std::strcmp(argv[1], "show") == 0) {
        return RunShow(ToWindowsPath(argv[2]), std::span<char*>(argv + 3, argv + argc));
    }
    return PrintUsage();
}
