// spi_host: a Windows host of our own for the ifyrv.spi import plug-in.
//
//   spi_host check PLUGIN.spi          every check; exit 0 only if all pass
//   spi_host show PLUGIN.spi FILE...   what the plug-in says about each file
//
// It loads the plug-in by path, finds the five exports by their plain names
// and calls them the way the strictest viewers do, comparing every result
// code and every byte written with what the interface promises. The
// interface is declared here a second time on purpose: a host reads it from
// the outside, and sharing the plug-in's headers would copy a layout mistake
// into both sides where no test could see it.
//
// Why a faulty plug-in cannot fool it or take it down silently:
// - every byte handed to the plug-in ends at a no-access page and sits on
//   read-only pages, so reading one byte too far or writing the host's input
//   faults at once instead of passing by luck;
// - every output buffer sits inside canary-filled space, so a write one byte
//   too long, or any write on a failure path, is seen;
// - after every file-mode call the file is opened exclusively, which fails if
//   the plug-in left a handle open;
// - a fault, or a call that has not returned after kHangSeconds, is reported
//   against the check that was running, followed by the summary line, and
//   the exit code is non-zero.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

static_assert(sizeof(void*) == 4, "the plug-in is a 32-bit module; so is its host");

// ---------------------------------------------------------------------------
// The plug-in interface as a host sees it.

#pragma pack(push, 1)
struct PictureInfo {
    LONG leftEdge;
    LONG topEdge;
    LONG pixelWidth;
    LONG pixelHeight;
    WORD horizontalDensity;
    WORD verticalDensity;
    SHORT colourDepth;
    HLOCAL textInfo;  // 32-bit form: no padding before it (the 64-bit form has two bytes)
};
#pragma pack(pop)

static_assert(sizeof(PictureInfo) == 26);
static_assert(offsetof(PictureInfo, pixelWidth) == 8);
static_assert(offsetof(PictureInfo, horizontalDensity) == 16);
static_assert(offsetof(PictureInfo, colourDepth) == 20);
static_assert(offsetof(PictureInfo, textInfo) == 22);

using ProgressCallback = int(WINAPI*)(int currentRow, int lastRow, LONG userData);
using GetPluginInfoFunction = int(WINAPI*)(int infoIndex, char* textOut, int textOutSize);
// probe: a pointer when its upper 16 bits are nonzero, else a file handle.
using IsSupportedFunction = int(WINAPI*)(const char* fileName, DWORD probe);
using GetPictureInfoFunction = int(WINAPI*)(const char* source, LONG lengthOrOffset,
                                            UINT modeFlags, PictureInfo* info);
using GetPictureFunction = int(WINAPI*)(const char* source, LONG lengthOrOffset, UINT modeFlags,
                                        HLOCAL* infoOut, HLOCAL* bitsOut,
                                        ProgressCallback progress, LONG userData);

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
    return plugin;
}

bool HasAllExports(const Plugin& plugin)
{
    return plugin.getPluginInfo && plugin.isSupported && plugin.getPictureInfo &&
           plugin.getPicture && plugin.getPreview;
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
        std::snprintf(text, sizeof text, "access violation at %p, %s address 0x%08lX",
                      record.ExceptionAddress,
                      kind == 0 ? "reading" : (kind == 1 ? "writing" : "executing"),
                      static_cast<unsigned long>(record.ExceptionInformation[1]));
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

class Check {
public:
    explicit Check(std::string name) : name_(std::move(name)) { BeginStep(name_); }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    ~Check()
    {
        if (problems_.empty()) {
            ++gTally.passed;
        } else {
            ++gTally.failed;
            std::printf("FAIL %s: %s\n", name_.c_str(), problems_.c_str());
        }
    }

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
    // is what one needs to see which field went wrong.
    void ExpectBytes(const char* what, std::span<const BYTE> expected, std::span<const BYTE> got)
    {
        if (expected.size() == got.size() &&
            std::memcmp(expected.data(), got.data(), got.size()) == 0) {
            return;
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
    }

    void ExpectResult(const char* call, int expected, int got)
    {
        Expect(expected == got, std::string(call) + " returned " + std::to_string(got) + " (" +
                                    DescribeResult(got) + "), expected " +
                                    std::to_string(expected) + " (" + DescribeResult(expected) +
                                    ")");
    }

private:
    std::string name_;
    std::string problems_;
};

// ---------------------------------------------------------------------------
// Memory handed to the plug-in.

// A copy of some bytes that ends exactly at a no-access page and lies on
// read-only pages. Reading past the end or writing anywhere faults.
// Worst case the copy spans size / page + 2 pages.
class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const BYTE> bytes)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::size_t page = system.dwPageSize;
        const std::size_t dataPages = (bytes.size() + page - 1) / page + 1;
        reserved_ = (dataPages + 1) * page;
        base_ = static_cast<BYTE*>(
            VirtualAlloc(nullptr, reserved_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) {
            ReportFatal("VirtualAlloc failed in the host");
        }
        data_ = base_ + dataPages * page - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
        DWORD old = 0;
        VirtualProtect(base_, dataPages * page, PAGE_READONLY, &old);
        VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }

    const char* Source() const { return reinterpret_cast<const char*>(data_); }
    DWORD Probe() const { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(data_)); }

private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
    std::size_t reserved_ = 0;
};

// Output space the plug-in may write the first `size` bytes of; the rest is
// a tail of canary bytes that must come back as they went.
constexpr BYTE kCanary = 0xCD;
constexpr std::size_t kCanaryTail = 16;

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
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool ok = file != INVALID_HANDLE_VALUE &&
                        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                  nullptr) &&
                        written == bytes.size();
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (!ok) {
            ReportFatal(("cannot write scratch file " + path).c_str());
        }
        files_.push_back(path);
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
        if (!folder_.empty()) {
            ok = RemoveDirectoryA(folder_.c_str()) && ok;
            folder_.clear();
        }
        return ok;
    }

private:
    std::string folder_;
    std::vector<std::string> files_;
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
    std::vector<BYTE> bytes(sizeof(PictureInfo), 0);
    PutLittleEndian(bytes, 8, static_cast<std::uint32_t>(info.width), 4);
    PutLittleEndian(bytes, 12, static_cast<std::uint32_t>(info.height), 4);
    PutLittleEndian(bytes, 16, 1, 2);
    PutLittleEndian(bytes, 18, info.verticalDensity, 2);
    PutLittleEndian(bytes, 20, static_cast<std::uint16_t>(info.colourDepth), 2);
    return bytes;  // offsets 0, 4 (edges) and 22 (text handle) stay zero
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
    ScratchFolder scratch;
};

void CheckExports(CheckContext& context)
{
    // Hosts find the exports by name; the ordinals follow the names'
    // alphabetical order, which the module definition pins.
    struct Export {
        const char* name;
        WORD ordinal;
    };
    static const Export kExports[] = {{"GetPicture", 1},
                                      {"GetPictureInfo", 2},
                                      {"GetPluginInfo", 3},
                                      {"GetPreview", 4},
                                      {"IsSupported", 5}};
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

void CheckPluginInfo(CheckContext& context)
{
    // Every size against every index: a string and its NUL fit, only the NUL
    // is cut (5 for "00IN" less one), the string is cut (10), nothing fits.
    static const int kSizes[] = {-1, 0, 4, 5, 10, 100};
    for (int index = -1; index <= 4; ++index) {
        for (int size : kSizes) {
            Check check("GetPluginInfo(" + std::to_string(index) + ", buffer of " +
                        std::to_string(size) + ")");
            BYTE buffer[100 + kCanaryTail];
            std::memset(buffer, kCanary, sizeof buffer);
            const int got =
                context.plugin.getPluginInfo(index, reinterpret_cast<char*>(buffer), size);

            std::vector<BYTE> expected(sizeof buffer, kCanary);
            int expectedCount = 0;
            if (index >= 0 && index < 4 && size > 0) {
                const char* text = kInfoStrings[index];
                expectedCount = std::min(static_cast<int>(std::strlen(text)) + 1, size);
                std::memcpy(expected.data(), text, static_cast<std::size_t>(expectedCount));
            }
            check.ExpectEqual("result", expectedCount, got);
            check.ExpectBytes("buffer bytes", expected, buffer);
        }
    }

    // The way NeeView lists a plug-in: index after index with a 1,024-byte
    // buffer until the result is 0 or less. Exactly the four strings.
    Check check("GetPluginInfo enumerated with a 1,024-byte buffer");
    int index = 0;
    for (; index < 16; ++index) {
        char buffer[1024];
        std::memset(buffer, kCanary, sizeof buffer);
        const int got = context.plugin.getPluginInfo(index, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        if (index < 4) {
            const int length = static_cast<int>(std::strlen(kInfoStrings[index])) + 1;
            check.Expect(got == length && std::memcmp(buffer, kInfoStrings[index],
                                                      static_cast<std::size_t>(length)) == 0,
                         "string " + std::to_string(index) + " is wrong");
        }
    }
    check.ExpectEqual("strings listed", 4, index);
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
        check.Expect((probe.Probe() & 0xFFFF0000u) != 0, "host error: pointer below 64 KiB");
        check.ExpectResult("IsSupported", entry.expected,
                           context.plugin.isSupported(entry.fileName, probe.Probe()));
    }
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
        const DWORD probe = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(file));
        check.Expect((probe & 0xFFFF0000u) == 0, "host error: handle value has upper bits set");
        if (entry.position != 0 &&
            SetFilePointer(file, entry.position, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
            check.Expect(false, "host error: cannot seek");
        }
        check.ExpectResult("IsSupported", entry.expected,
                           context.plugin.isSupported("picture.yrv", probe));
        CloseHandle(file);
    }
}

int gCallbackCalls = 0;

int WINAPI CountingCallback(int, int, LONG)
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
        LONG lengthOrOffset;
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
        Check check(std::string("GetPreview: ") + entry.name);
        const HLOCAL canary = reinterpret_cast<HLOCAL>(static_cast<UINT_PTR>(0xCDCDCDCD));
        HLOCAL info = canary;
        HLOCAL bits = canary;
        gCallbackCalls = 0;
        const int got = entry.outputs
                            ? context.plugin.getPreview(entry.source, entry.lengthOrOffset,
                                                        entry.modeFlags, &info, &bits,
                                                        CountingCallback, 77)
                            : context.plugin.getPreview(entry.source, entry.lengthOrOffset,
                                                        entry.modeFlags, nullptr, nullptr,
                                                        nullptr, 0);
        check.ExpectResult("GetPreview", ResultNotImplemented, got);
        check.Expect(info == canary && bits == canary, "handle variables were written");
        check.ExpectEqual("callback calls", 0, gCallbackCalls);
        check.Expect(IsFileClosed(path), "the picture file is still open");
    }
}

// One GetPictureInfo call into canary-filled space, then the verdict: on
// success the exact 26 bytes, on failure nothing at all. `expected` of
// kEitherResult admits success or ResultUnsupported, for inputs whose
// treatment is the plug-in's choice; what it then writes must still be right.
constexpr int kEitherResult = 1000;

void CheckInfoCall(Check& check, const Plugin& plugin, const char* source, LONG lengthOrOffset,
                   UINT modeFlags, int expected, const ExpectedInfo& info)
{
    BYTE space[sizeof(PictureInfo) + kCanaryTail];
    std::memset(space, kCanary, sizeof space);
    const int got = plugin.getPictureInfo(source, lengthOrOffset, modeFlags,
                                          reinterpret_cast<PictureInfo*>(space));
    if (expected == kEitherResult) {
        check.Expect(got == ResultSuccess || got == ResultUnsupported,
                     "GetPictureInfo returned " + std::to_string(got) + " (" +
                         DescribeResult(got) + "), expected 0 or 2");
    } else {
        check.ExpectResult("GetPictureInfo", expected, got);
    }
    std::vector<BYTE> wanted(sizeof space, kCanary);
    if (got == ResultSuccess) {
        const std::vector<BYTE> record = RecordBytes(info);
        std::memcpy(wanted.data(), record.data(), record.size());
        check.ExpectBytes("record bytes", wanted, space);
    } else {
        check.ExpectBytes("record bytes (to be left alone on failure)", wanted, space);
    }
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

void CheckPictureInfoMemory(CheckContext& context)
{
    for (const HeaderCase& entry : MakeHeaderCases()) {
        Check check(std::string("GetPictureInfo in memory: ") + entry.name);
        const GuardedBytes memory(entry.bytes);
        CheckInfoCall(check, context.plugin, memory.Source(),
                      static_cast<LONG>(entry.bytes.size()), kMemoryMode, entry.expected,
                      entry.info);
    }

    // Cases where the length given differs from the bytes, or the mode bits
    // are dressed up.
    const ImageFields table3{.colourTable = true, .entryCount = 3};
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        LONG length;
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
    for (const Case& entry : kCases) {
        Check check(std::string("GetPictureInfo in memory: ") + entry.name);
        const GuardedBytes memory(entry.bytes);
        CheckInfoCall(check, context.plugin, memory.Source(), entry.length, entry.modeFlags,
                      entry.expected, kInfo8Bit);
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
        LONG offset;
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
        check.Expect(false, "the plug-in did not load again with all five exports");
        ReportFatal("cannot go on without the plug-in");
    }
    char buffer[16];
    const int got = context.plugin.getPluginInfo(0, buffer, sizeof buffer);
    check.Expect(got == 5 && std::memcmp(buffer, "00IN", 5) == 0, "index 0 is not \"00IN\"");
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
    {"reload", CheckReload},
};

int RunChecks(const std::string& pluginPath)
{
    gSummaryOnExit = true;
    CheckContext context;
    context.pluginPath = pluginPath;
    {
        Check check("load " + pluginPath);
        context.plugin = LoadPlugin(pluginPath);
        if (context.plugin.module == nullptr) {
            check.Expect(false, "LoadLibraryA failed with error " + std::to_string(GetLastError()));
        } else if (!HasAllExports(context.plugin)) {
            check.Expect(false, "one or more of the five exports is missing");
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

// What a viewer learns about one file before it decodes it: the 2,048-byte
// signature probe and the picture information. Returns false if the file
// cannot be read or the plug-in turns it down.
bool ShowFile(const Plugin& plugin, const std::string& path)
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
    const int result = plugin.getPictureInfo(path.c_str(), 0, kFileMode, &info);
    if (result != ResultSuccess) {
        std::printf("  GetPictureInfo: %d (%s)\n", result, DescribeResult(result));
        return false;
    }
    std::printf("  GetPictureInfo: %ld x %ld pixels, %d bits per pixel, density %u:%u, "
                "at %ld,%ld, text handle %p\n",
                static_cast<long>(info.pixelWidth), static_cast<long>(info.pixelHeight),
                info.colourDepth, info.horizontalDensity, info.verticalDensity,
                static_cast<long>(info.leftEdge), static_cast<long>(info.topEdge),
                static_cast<void*>(info.textInfo));
    return true;
}

int RunShow(const std::string& pluginPath, std::span<char*> files)
{
    BeginStep("loading " + pluginPath);
    const Plugin plugin = LoadPlugin(pluginPath);
    if (plugin.module == nullptr) {
        std::fprintf(stderr, "error: cannot load %s (error %lu)\n", pluginPath.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (!HasAllExports(plugin)) {
        std::fprintf(stderr, "error: %s lacks one or more of GetPluginInfo, IsSupported, "
                             "GetPictureInfo, GetPicture and GetPreview\n",
                     pluginPath.c_str());
        return 1;
    }
    std::printf("%s\n", pluginPath.c_str());
    BeginStep("GetPluginInfo");
    ShowPluginInfo(plugin);
    bool allShown = true;
    for (char* argument : files) {
        const std::string path = ToWindowsPath(argument);
        BeginStep(path);
        allShown = ShowFile(plugin, path) && allShown;
    }
    FreeLibrary(plugin.module);
    return allShown ? 0 : 1;
}

int PrintUsage()
{
    std::fprintf(stderr, "usage: spi_host check PLUGIN.spi\n"
                 "       spi_host show PLUGIN.spi FILE...\n");
    return 2;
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

    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        return RunChecks(ToWindowsPath(argv[2]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "show") == 0) {
        return RunShow(ToWindowsPath(argv[2]), std::span<char*>(argv + 3, argv + argc));
    }
    return PrintUsage();
}
