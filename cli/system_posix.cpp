// SPDX-License-Identifier: MIT
// The tool's boundary on POSIX: names are the bytes the shell gave, which
// std::filesystem takes as they are; threads and the lock are the C++
// library's.
#include "system.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

int main(int argc, char** argv) { return RunTool(std::vector<std::string>(argv, argv + argc)); }

std::filesystem::path PathOf(const std::string& name) { return name; }

std::string NameOfPath(const std::filesystem::path& path) { return path.string(); }

std::string FileKey(const std::string& name) { return std::filesystem::absolute(name).lexically_normal().string(); }

void WriteText(Stream stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream == Stream::Output ? stdout : stderr);
}

bool IsTerminal(Stream stream) { return isatty(stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO) != 0; }

int CoreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void RunOnThreads(int count, const std::function<void(int)>& work)
{
    std::vector<std::thread> threads;
    std::vector<int> unstarted;
    threads.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            unstarted.push_back(k);
        }
    }
    // Fewer threads only share the work out more slowly.
    for (int k : unstarted)
        work(k);
    for (std::thread& thread : threads)
        thread.join();
}

struct Lock::State {
    std::mutex mutex;
};

Lock::Lock() : state(new State) {}
Lock::~Lock() { delete state; }
void Lock::lock() { state->mutex.lock(); }
void Lock::unlock() { state->mutex.unlock(); }
