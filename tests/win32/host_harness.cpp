// SPDX-License-Identifier: MIT
// The harness of the Windows host programs: the report of each check, the
// fault and hang watch, and the checks' scratch files. What each part
// guards against is told in host_harness.h.
#include "host_harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Text.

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
// Reporting.

namespace {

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
const char* gSummaryTitle = nullptr;  // checks: a fatal report ends with the summary line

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

// The C runtime's abort, which is how a helper that cannot set up its case
// (support/guarded_bytes.h) refuses to go on.
void ReportAbort(int)
{
    ReportFatal("the host aborted: it could not set up the case");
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

}  // namespace

bool PrintSummary()
{
    std::printf("%s: %d passed, %d failed\n", gSummaryTitle ? gSummaryTitle : "host checks",
                gTally.passed, gTally.failed);
    return gTally.failed == 0;
}

void ReportFatal(const char* what)
{
    if (gSummaryTitle != nullptr) {
        std::printf("FAIL %s: %s\n", gCheckName, what);
        ++gTally.failed;
        PrintSummary();
    } else {
        std::printf("error in %s: %s\n", gCheckName, what);
    }
    std::fflush(stdout);
    ExitProcess(1);
}

void BeginStep(const std::string& name)
{
    std::snprintf(gCheckName, sizeof gCheckName, "%s", name.c_str());
    InterlockedIncrement(&gHeartbeat);
}

void Heartbeat()
{
    InterlockedIncrement(&gHeartbeat);
}

void StartHostWatch(const char* summaryTitle)
{
    gSummaryTitle = summaryTitle;
    // Unbuffered: the CRT has no line buffering, and a report written just
    // before a fault must not be lost with the buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SetUnhandledExceptionFilter(ReportFault);
    std::signal(SIGABRT, ReportAbort);
    // No "cannot find DLL" or "file not found" message boxes: a failure must
    // come back as a result, or the run would wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE watchdog = CreateThread(nullptr, 0, WatchForHangs, nullptr, 0, nullptr);
    if (watchdog != nullptr) {
        CloseHandle(watchdog);
    }
}

// ---------------------------------------------------------------------------
// Findings and checks.

void Findings::Expect(bool ok, const std::string& problem)
{
    if (!ok) {
        problems_ += problems_.empty() ? "" : "; ";
        problems_ += problem;
    }
}

void Findings::ExpectEqual(const char* what, long long expected, long long got)
{
    Expect(expected == got,
           std::string(what) + ": expected " + std::to_string(expected) + ", got " +
               std::to_string(got));
}

std::size_t Findings::ExpectBytes(const char* what, std::span<const BYTE> expected,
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

void Findings::ExpectResult(const char* call, int expected, int got)
{
    Expect(expected == got, std::string(call) + " returned " + std::to_string(got) + " (" +
                                DescribeResult(got) + "), expected " +
                                std::to_string(expected) + " (" + DescribeResult(expected) +
                                ")");
}

void Findings::ExpectResultIn(const char* call, int expected, int alternative, int got)
{
    if (got != alternative) {
        ExpectResult(call, expected, got);
    }
}

Check::Check(std::string name) : name_(std::move(name))
{
    BeginStep(name_);
}

Check::~Check()
{
    if (Empty()) {
        ++gTally.passed;
    } else {
        ++gTally.failed;
        std::printf("FAIL %s: %s\n", name_.c_str(), Text().c_str());
    }
}

// ---------------------------------------------------------------------------
// Files and the plug-in.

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

void ReloadPlugin(Check& check, CheckContext& context)
{
    context.plugin = LoadPlugin(context.pluginPath);
    if (!HasAllExports(context.plugin)) {
        check.Expect(false, "the plug-in did not load again with all ten exports");
        ReportFatal("cannot go on without the plug-in");
    }
}
