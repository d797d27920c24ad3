// SPDX-License-Identifier: MIT
// The tool's boundary on Windows. Names are UTF-16 there and UTF-8 in the
// tool: the command line arrives wide (wmain) and every name goes back to
// the system wide, so a name outside the ANSI code page survives the trip.
// The conversion is WTF-8: a lone surrogate, which Windows names may hold,
// is encoded like any other code point, so that every wide name comes back
// exactly (and `info --json` shows it as U+FFFD with its bytes, as it does a
// POSIX name that is not UTF-8).
//
// Threads are the C runtime's (_beginthreadex) and the lock a slim
// reader/writer lock: the C++ runtime of Debian's mingw-w64 compiler has no
// std::thread or std::mutex.
#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

// Expand * and ? in the arguments, as Windows programs do: the shell there
// leaves them to the program (mingw-w64's start-up code reads this).
extern "C" {
int _dowildcard = -1;
}

namespace {

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Utf8Of(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (std::size_t at = 0; at < wide.size(); ++at) {
        char32_t code = wide[at];
        if (code >= 0xD800 && code <= 0xDBFF && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 &&
            wide[at + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[at + 1] - 0xDC00);
            ++at;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// Any byte that does not begin a well-formed sequence becomes U+FFFD (the
// tool's own names never hold one; a name from elsewhere might).
std::wstring WideOf(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        char32_t code = length == 1 ? lead : lead & (0xFFu >> (length + 1));
        bool wellFormed = length > 0 && at + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            const unsigned next = static_cast<unsigned char>(text[at + k]);
            wellFormed = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        wellFormed = wellFormed && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (!wellFormed) {
            out += L'\xFFFD';
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        at += length;
    }
    return out;
}

HANDLE HandleOf(Stream stream) { return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// Whether the handle is a console; mode gets its mode when it is.
bool IsConsole(HANDLE handle, DWORD& mode)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return IsConsole(handle, mode);
}

// The console modes as the tool found them, put back at exit once the
// progress line has turned escape codes on.
struct ConsoleMode {
    HANDLE handle = nullptr;
    DWORD mode = 0;
};
ConsoleMode restoreModes[2];

void RestoreConsoleModes()
{
    for (const ConsoleMode& saved : restoreModes) {
        if (saved.handle != nullptr)
            SetConsoleMode(saved.handle, saved.mode);
    }
}

struct ThreadStart {
    const std::function<void(int)>* work;
    int index;
};

unsigned __stdcall ThreadMain(void* argument)
{
    const auto* start = static_cast<const ThreadStart*>(argument);
    (*start->work)(start->index);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    for (FILE* stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
    std::vector<std::string> arguments;
    for (int k = 0; k < argc; ++k)
        arguments.push_back(Utf8Of(argv[k]));
    return RunTool(arguments);
}

std::filesystem::path PathOf(const std::string& name) { return std::filesystem::path(WideOf(name)); }

std::string NameOfPath(const std::filesystem::path& path) { return Utf8Of(path.native()); }

std::string FileKey(const std::string& name)
{
    std::wstring key = std::filesystem::absolute(PathOf(name)).lexically_normal().native();
    if (!key.empty()) {
        std::wstring upper(key.size(), L'\0');
        const int size = static_cast<int>(key.size());
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), size, upper.data(), size, nullptr,
                          nullptr, 0) == size)
            key = std::move(upper);
    }
    return Utf8Of(key);
}

void WriteText(Stream stream, std::string_view text)
{
    FILE* file = stream == Stream::Output ? stdout : stderr;
    const HANDLE handle = HandleOf(stream);
    if (!IsConsole(handle)) {
        std::fwrite(text.data(), 1, text.size(), file);
        return;
    }
    std::fflush(file);
    const std::wstring wide = WideOf(text);
    for (std::size_t done = 0; done < wide.size();) {
        DWORD wrote = 0;
        const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (WriteConsoleW(handle, wide.data() + done, count, &wrote, nullptr) == 0 || wrote == 0)
            return;
        done += wrote;
    }
}

bool IsTerminal(Stream stream)
{
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    if (!IsConsole(handle, mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    // Consoles before Windows 10 know no escape codes: no progress line.
    if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        return false;
    ConsoleMode& saved = restoreModes[stream == Stream::Output ? 0 : 1];
    if (saved.handle == nullptr) {
        saved = {handle, mode};
        std::atexit(RestoreConsoleModes);
    }
    return true;
}

int CoreCount()
{
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<int>(count) : 1;
}

void RunOnThreads(int count, const std::function<void(int)>& work)
{
    std::vector<ThreadStart> starts(static_cast<std::size_t>(count));
    std::vector<HANDLE> threads;
    std::vector<int> unstarted;
    for (int k = 0; k < count; ++k) {
        starts[k] = {&work, k};
        const std::uintptr_t thread = _beginthreadex(nullptr, 0, ThreadMain, &starts[k], 0, nullptr);
        if (thread != 0)
            threads.push_back(reinterpret_cast<HANDLE>(thread));
        else
            unstarted.push_back(k);
    }
    // Fewer threads only share the work out more slowly.
    for (int k : unstarted)
        work(k);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

struct Lock::State {
    SRWLOCK lock = SRWLOCK_INIT;
};

Lock::Lock() : state(new State) {}
Lock::~Lock() { delete state; }
void Lock::lock() { AcquireSRWLockExclusive(&state->lock); }
void Lock::unlock() { ReleaseSRWLockExclusive(&state->lock); }
