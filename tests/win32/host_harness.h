// SPDX-License-Identifier: MIT
// The harness of the Windows host programs: how a check reports, how a
// fault or a hang is caught and named, and what a case hands the plug-in
// besides its input (canary-filled output space, preset handle variables,
// scratch files).
//
// Why a faulty plug-in cannot fool a check or take the program down
// silently:
// - every output buffer sits inside canary-filled space and every handle
//   variable starts as a canary filling all its bytes, so a write one byte
//   too long, a handle written only in part, or any write on a failure path,
//   is seen;
// - after every file-mode call the file is opened exclusively, which fails if
//   the plug-in left a handle open;
// - a fault, or a call that has not returned after kHangSeconds, is reported
//   against the check that was running, followed by the summary line, and
//   the exit code is non-zero.
#pragma once

#include "spi_interface.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Text.

// ANSI text as the system reads it, through the ANSI code page.
std::wstring Widen(const std::string& text);

// What an ANSI host passes for a wide name: the ANSI code page's best
// effort, with '?' for every character it lacks. *lossy tells whether any
// character was lost that way.
std::string ToAnsiCodePage(const std::wstring& text, bool* lossy);

// All the bits of a pointer-sized value, so a value cut to 32 bits looks
// different from the one sent.
std::string HexOf(ULONG_PTR value);

// ---------------------------------------------------------------------------
// Reporting. One Check is one line of the summary: it gathers every mismatch
// of one case and prints them together, so a failing case costs one line
// however many of its bytes are wrong.

constexpr int kHangSeconds = 60;

// Makes the program report a fault, an abort or a call that hangs against
// the step running at the time, and exit non-zero; and keeps system message
// boxes away, so a failure comes back as a result instead of waiting for a
// click. Given a `summaryTitle` (the checks), that report is a FAIL line
// followed by the summary line under that title; without one (show), an
// error line.
void StartHostWatch(const char* summaryTitle);

// Names the step now running, for a fatal report, and tells the watchdog
// that the program moves.
void BeginStep(const std::string& name);

// Tells the watchdog that a long loop of calls still moves; safe from any
// thread.
void Heartbeat();

// Reports `what` against the running step and ends the program.
[[noreturn]] void ReportFatal(const char* what);

// The summary line of the checks run so far; true if none failed.
bool PrintSummary();

// What went wrong in one case, gathered so that it can be reported as one
// line. Worker threads keep their own and hand the text over when joined.
class Findings {
public:
    bool Empty() const { return problems_.empty(); }
    const std::string& Text() const { return problems_; }

    void Expect(bool ok, const std::string& problem);
    void ExpectEqual(const char* what, long long expected, long long got);

    // Reports where the first difference is and the bytes around it, which
    // is what one needs to see which field went wrong. Returns that offset,
    // or kNoDifference.
    static constexpr std::size_t kNoDifference = static_cast<std::size_t>(-1);
    std::size_t ExpectBytes(const char* what, std::span<const BYTE> expected,
                            std::span<const BYTE> got);

    void ExpectResult(const char* call, int expected, int got);

    // For inputs where the plug-in may choose between two results.
    void ExpectResultIn(const char* call, int expected, int alternative, int got);

private:
    std::string problems_;
};

// One line of the summary.
class Check : public Findings {
public:
    explicit Check(std::string name);
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    ~Check();

private:
    std::string name_;
};

// ---------------------------------------------------------------------------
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
inline const HandlePreset kCanaryHandles{
    reinterpret_cast<HLOCAL>((kCanaryWord & ~UINT_PTR{0xFFFF}) | 0x1111),
    reinterpret_cast<HLOCAL>((kCanaryWord & ~UINT_PTR{0xFFFF}) | 0x2222)};
inline const HandlePreset kInvalidHandles{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};  // runspi
inline const HandlePreset kNullHandles{nullptr, nullptr};                                // NeeView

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
bool IsFileClosed(const std::string& path);
bool IsFileClosed(const std::wstring& path);

// ---------------------------------------------------------------------------
// What every check group gets: the loaded plug-in, where it came from, the
// fixtures, and a scratch folder of its own.

struct CheckContext {
    Plugin plugin;
    std::string pluginPath;
    std::string fixtureFolder;  // empty: none given
    ScratchFolder scratch;
    int filesWritten = 0;       // numbers scratch files that need a name of their own
};

// Loads the plug-in again after a check unloaded it; the checks cannot go on
// without it.
void ReloadPlugin(Check& check, CheckContext& context);
