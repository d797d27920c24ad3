// SPDX-License-Identifier: MIT
// Reading inputs and writing outputs whole, on Windows, with the
// wide-character calls (names through PathOf, so any name works).
//
// As on POSIX, an output goes to a temporary file in its own folder, named
// after it with a leading dot, is flushed to the disk (FlushFileBuffers),
// and is renamed into place only once it is complete and closed, with
// MOVEFILE_WRITE_THROUGH so that the rename is on the disk too. Without -f the rename is MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which refuses an existing name in the same
// step, so an existing file is never replaced. A temporary file whose write
// fails is removed at once. Ctrl+C, Ctrl+Break and the closing of the
// console run the control handler on a thread of its own while the workers
// go on: it takes the lock that guards the list of temporaries and keeps it,
// so no worker registers or forgets one meanwhile, removes them (they are
// opened with FILE_SHARE_DELETE, so that works while a writer holds one) and
// ends the process with the status Ctrl+C gives.
//
// Messages give the same words as the POSIX tool for the same cause (the C
// library's for ENOENT, EACCES, ...), so both say the same; other failures
// are in Windows's own words.
#include "files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "system.h"

namespace {

SRWLOCK temporariesLock = SRWLOCK_INIT;
std::wstring temporaries[kWriterSlots]; // guarded by temporariesLock
thread_local int writerSlot = 0;

void SetTemporary(const std::wstring& path)
{
    AcquireSRWLockExclusive(&temporariesLock);
    temporaries[writerSlot] = path;
    ReleaseSRWLockExclusive(&temporariesLock);
}

// Ends the process as the console's own handler would, but at once, as a
// signal does on POSIX: ExitProcess would run the exit handlers while the
// workers it stopped may hold the heap.
BOOL WINAPI RemoveTemporariesAndStop(DWORD)
{
    AcquireSRWLockExclusive(&temporariesLock);
    for (const std::wstring& path : temporaries) {
        if (!path.empty())
            DeleteFileW(path.c_str());
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

std::string Reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_WRITE_PROTECT: return "Read-only file system";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "Broken pipe";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    case ERROR_DIRECTORY: return "Not a directory";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Cannot allocate memory";
    default: break;
    }
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(error);
    return NameOfPath(std::filesystem::path(wide));
}

bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (WriteFile(file, bytes.data() + done, count, &wrote, nullptr) == 0)
            return false;
        done += wrote;
    }
    return true;
}

// Reads to the end. A pipe whose writer has gone ends with
// ERROR_BROKEN_PIPE, which is its end of file.
bool ReadAll(HANDLE file, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t chunk[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file, chunk, sizeof chunk, &got, nullptr) == 0) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return true;
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Six letters and digits that no other writer picks: from a counter, the
// process, the thread and the clock, stirred (a clash only costs another
// try). Appended in place: GCC 12 sees a false overlap in a sum of strings.
void AppendUniqueSuffix(std::wstring& name)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = counter++ * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId() ^ GetTickCount64() << 20 ^
                      std::uint64_t{GetCurrentThreadId()} << 40;
    x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ x >> 27) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    for (int k = 0; k < 6; ++k, x /= 36)
        name += L"abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
}

} // namespace

void PrepareFiles() { SetConsoleCtrlHandler(RemoveTemporariesAndStop, TRUE); }

void SetWriterSlot(int slot) { writerSlot = slot; }

bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (path == "-") {
        if (!ReadAll(GetStdHandle(STD_INPUT_HANDLE), bytes)) {
            error = "cannot read standard input: " + Reason(GetLastError());
            return false;
        }
        return true;
    }
    // Backup semantics let a folder open too, so that it is told apart.
    const HANDLE file = CreateFileW(PathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open: " + Reason(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool ok = GetFileInformationByHandle(file, &information) != 0;
    if (ok && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        error = "is a directory";
        return false;
    }
    if (ok) {
        const std::uint64_t size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
        if (size <= bytes.max_size())
            bytes.reserve(static_cast<std::size_t>(size));
    }
    ok = ok && ReadAll(file, bytes);
    const DWORD readError = GetLastError();
    CloseHandle(file);
    if (!ok)
        error = "cannot read: " + Reason(readError);
    return ok;
}

std::string CheckOutput(const std::string& path, bool overwrite)
{
    if (path == "-")
        return {};
    const DWORD attributes = GetFileAttributesW(PathOf(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return path + " is a directory";
    return overwrite ? std::string() : path + " exists (use -f to overwrite)";
}

bool WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool overwrite, std::string& error,
                 const FileTime* modified)
{
    if (path == "-") {
        std::fflush(stdout);
        if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) {
            error = "cannot write to standard output: " + Reason(GetLastError());
            return false;
        }
        return true;
    }
    const std::filesystem::path target = PathOf(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty())
        directory = L".";
    const std::wstring stem = L"." + target.filename().native().substr(0, 64) + L".part-";

    // Registered before it exists: the handler then removes a name that
    // is not there yet, which is harmless.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD failure = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE && failure == ERROR_FILE_EXISTS; ++attempt) {
        std::wstring name = stem;
        AppendUniqueSuffix(name);
        temporary = (directory / name).native();
        SetTemporary(temporary);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            failure = GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file in " + NameOfPath(directory) + ": " + Reason(failure);
        SetTemporary({});
        return false;
    }
    bool ok = WriteAll(file, bytes);
    if (ok && modified != nullptr) {
        // FILETIME counts 100 ns steps from 1601.
        const std::uint64_t ticks = static_cast<std::uint64_t>(modified->seconds) * 10000000u +
                                    static_cast<std::uint64_t>(modified->nanoseconds) / 100u + 116444736000000000u;
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        ok = SetFileTime(file, nullptr, &time, &time) != 0;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    failure = GetLastError();
    if (CloseHandle(file) == 0 && ok) {
        ok = false;
        failure = GetLastError();
    }
    if (ok) {
        // Write-through: the rename is on the disk when the call returns.
        ok = MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
        failure = GetLastError();
        if (!ok && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS))
            error = path + " exists (use -f to overwrite)";
        else if (!ok)
            error = "cannot write " + path + ": " + Reason(failure);
    } else {
        error = "cannot write " + path + ": " + Reason(failure);
    }
    if (!ok)
        DeleteFileW(temporary.c_str());
    SetTemporary({});
    return ok;
}
