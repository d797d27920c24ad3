// SPDX-License-Identifier: MIT
// The tool's boundary to the operating system, beside files.h: the entry
// point and its arguments, names as paths, the standard streams, threads.
// system_posix.cpp implements it for Linux and other POSIX systems,
// system_windows.cpp for Windows with the wide-character calls, so that
// names outside the ANSI code page work there. Above the boundary every
// name is a std::string: the bytes as given on POSIX, UTF-8 on Windows.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The tool itself (main.cpp), called by the platform's entry point once the
// process is set up: on Windows the standard streams are binary (no newline
// translation, so every output is byte for byte the POSIX tool's) and the
// arguments come from the wide command line, with * and ? expanded as
// Windows programs do. arguments[0] is the program.
int RunTool(const std::vector<std::string>& arguments);

// A name as a path for std::filesystem, and a path back as a name. (On
// Windows a std::string converts through the ANSI code page, which loses
// characters, so every conversion goes through these.)
std::filesystem::path PathOf(const std::string& name);
std::string NameOfPath(const std::filesystem::path& path);

// The same key for two names of one file, as far as names tell: the
// absolute, normal form; on Windows also in one case, as its file systems
// compare names.
std::string FileKey(const std::string& name);

enum class Stream { Output, Error };

// Writes text to standard output or error through stdio. A Windows console
// gets it as UTF-16, so that every character of a name shows; a file or pipe
// gets the bytes.
void WriteText(Stream stream, std::string_view text);

// Whether the stream is a terminal that takes the progress line's escape
// codes (on Windows, a console with virtual terminal sequences on).
bool IsTerminal(Stream stream);

// The number of processors the tool may use, at least 1.
int CoreCount();

// Runs work(0) to work(count - 1), each on a thread of its own, and returns
// once all have. work must not throw.
void RunOnThreads(int count, const std::function<void(int)>& work);

// A mutual exclusion lock, for std::lock_guard. (The C++ runtime of Debian's
// mingw-w64 compiler is built for Windows's own threads and has no
// std::mutex or std::thread.)
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock();

private:
    struct State;
    State* state;
};
