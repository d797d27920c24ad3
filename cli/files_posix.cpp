// SPDX-License-Identifier: MIT
// Reading inputs and writing outputs whole.
//
// An output goes to a hidden temporary file in its own directory (so the
// rename stays within one file system) and is renamed into place only once
// it is complete and closed. Without -f the rename is renameat2's
// RENAME_NOREPLACE, or link then unlink where the file system lacks it, so
// an existing file is never replaced. A temporary file whose write fails is
// removed at once; one caught by SIGINT, SIGTERM or SIGHUP is removed by the
// handler, which reads only lock-free atomics and calls only unlink and raise.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

std::atomic<const char*> temporaries[kWriterSlots];
thread_local int writerSlot = 0;
mode_t newFileMode = 0644;

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

extern "C" void RemoveTemporariesAndStop(int signal)
{
    for (auto& temporary : temporaries) {
        if (const char* path = temporary.load())
            unlink(path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool ReadAll(int fd, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Renames without replacing: false with errno EEXIST when path exists.
bool RenameNew(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(from, to) != 0)
        return false;
    unlink(from);
    return true;
}

} // namespace

void PrepareFiles()
{
    const mode_t mask = umask(0);
    umask(mask);
    newFileMode = 0666 & ~mask;
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, RemoveTemporariesAndStop);
}

void SetWriterSlot(int slot) { writerSlot = slot; }

bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (path == "-") {
        if (!ReadAll(STDIN_FILENO, bytes)) {
            error = "cannot read standard input: " + Reason(errno);
            return false;
        }
        return true;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + Reason(errno);
        return false;
    }
    struct stat status {};
    bool ok = fstat(fd, &status) == 0;
    if (ok && S_ISDIR(status.st_mode)) {
        close(fd);
        error = "is a directory";
        return false;
    }
    if (ok && S_ISREG(status.st_mode))
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    ok = ok && ReadAll(fd, bytes);
    const int readError = errno;
    close(fd);
    if (!ok)
        error = "cannot read: " + Reason(readError);
    return ok;
}

bool OutputExists(const std::string& path)
{
    struct stat status {};
    return path != "-" && lstat(path.c_str(), &status) == 0;
}

bool WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool overwrite, std::string& error)
{
    if (path == "-") {
        if (!WriteAll(STDOUT_FILENO, bytes)) {
            error = "cannot write to standard output: " + Reason(errno);
            return false;
        }
        return true;
    }
    const std::filesystem::path target(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty())
        directory = ".";
    // Short enough for any name limit, and hidden from directory listings.
    std::string temporary =
        (directory / ("." + target.filename().string().substr(0, 64) + ".part-XXXXXX")).string();
    // Registered before it exists: a signal in between unlinks a name that
    // is not there yet, which is harmless.
    temporaries[writerSlot].store(temporary.c_str());
    const auto forget = [&] { temporaries[writerSlot].store(nullptr); };

    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot create a file in " + directory.string() + ": " + Reason(errno);
        forget();
        return false;
    }
    bool ok = fchmod(fd, newFileMode) == 0 && WriteAll(fd, bytes);
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok) {
        ok = overwrite ? std::rename(temporary.c_str(), path.c_str()) == 0 : RenameNew(temporary.c_str(), path.c_str());
        failure = errno;
        if (!ok && failure == EEXIST)
            error = path + " exists (use -f to overwrite)";
        else if (!ok)
            error = "cannot write " + path + ": " + Reason(failure);
    } else {
        error = "cannot write " + path + ": " + Reason(failure);
    }
    if (!ok)
        unlink(temporary.c_str());
    forget();
    return ok;
}
