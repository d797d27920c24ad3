// SPDX-License-Identifier: MIT
// Reading inputs and writing outputs whole.
//
// An output goes to a hidden temporary file in its own directory (so the
// rename stays within one file system), is flushed to the disk, and is
// renamed into place only once it is complete and closed; then the
// directory is flushed too, so that after a power cut the name holds either
// the old file or the whole new one. Without -f the rename is renameat2's
// RENAME_NOREPLACE, or link then unlink where the file system lacks it, so
// an existing file is never replaced. A temporary file whose write fails is
// removed at once (SIGXFSZ is ignored, so a file-size limit is a write that
// fails with EFBIG); one caught by SIGINT, SIGTERM or SIGHUP is removed by
// the handler, which reads only lock-free atomics and calls only unlink and
// raise.
//
// With -f, what is at the output decides: a regular file is replaced by a
// new one that keeps its permissions, and its owner and group where this
// process may give them (other hard links keep the old file); a symbolic
// link is followed, and what it names is written as if named itself; a
// FIFO, a device or anything else that is not a regular file is opened and
// written in place, never replaced; a directory is refused.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    std::signal(SIGXFSZ, SIG_IGN);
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

namespace {

std::string Exists(const std::string& path) { return path + " exists (use -f to overwrite)"; }

// Where -f writes for path, and what is there: a symbolic link is followed
// to what it names. "" or the message that says why nothing is written.
std::string ResolveOutput(const std::string& path, bool overwrite, std::string& target, bool& exists,
                          struct stat& status)
{
    target = path;
    exists = lstat(path.c_str(), &status) == 0;
    if (!exists)
        return {};
    if (S_ISLNK(status.st_mode)) {
        if (!overwrite)
            return Exists(path);
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return path + (errno == ENOENT ? " is a symbolic link to a file that does not exist"
                                           : " is a symbolic link that cannot be followed: " + Reason(errno));
        target = resolved;
        std::free(resolved);
        if (stat(target.c_str(), &status) != 0)
            return "cannot write " + path + ": " + Reason(errno);
    }
    if (S_ISDIR(status.st_mode))
        return path + " is a directory";
    if (!overwrite)
        return Exists(path);
    return {};
}

// Writes into what is at path without replacing it: a FIFO, a device. False
// with *wasRegular set when a regular file has taken its place meanwhile,
// which the caller then replaces as it would any.
bool WriteInPlace(const std::string& path, const std::string& target, std::span<const std::uint8_t> bytes,
                  bool& wasRegular, std::string& error)
{
    wasRegular = false;
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        close(fd);
        wasRegular = true;
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        error = "cannot write " + path + ": " + Reason(failure);
    return ok;
}

// Gives the new file the replaced one's permissions, and its owner and
// group when this process may: as root, or as the owner (whose choice of
// group the system may refuse, and then the group gets what others have,
// no more).
bool KeepAttributes(int fd, const struct stat& replaced)
{
    mode_t mode = replaced.st_mode & 0777;
    const uid_t self = geteuid();
    if (self == 0 || replaced.st_uid == self) {
        if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
            mode = (mode & 0707) | ((mode & 07) << 3);
    } else {
        mode = (mode & 0707) | ((mode & 07) << 3);
    }
    return fchmod(fd, mode) == 0;
}

// Flushes a directory's entries as far as the file system can: the new file
// is in place by now, so a failure here is not the write's.
void SyncDirectory(const std::string& directory)
{
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

std::string CheckOutput(const std::string& path, bool overwrite)
{
    if (path == "-")
        return {};
    std::string target;
    bool exists = false;
    struct stat status {};
    return ResolveOutput(path, overwrite, target, exists, status);
}

bool WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool overwrite, std::string& error,
                 const FileTime* modified)
{
    if (path == "-") {
        if (!WriteAll(STDOUT_FILENO, bytes)) {
            error = "cannot write to standard output: " + Reason(errno);
            return false;
        }
        return true;
    }
    std::string target;
    bool exists = false;
    struct stat replaced {};
    error = ResolveOutput(path, overwrite, target, exists, replaced);
    if (!error.empty())
        return false;
    if (exists && !S_ISREG(replaced.st_mode)) {
        bool wasRegular = false;
        if (WriteInPlace(path, target, bytes, wasRegular, error))
            return true;
        if (!wasRegular)
            return false;
        if (lstat(target.c_str(), &replaced) != 0)
            exists = false;
    }
    const std::filesystem::path into(target);
    std::filesystem::path directory = into.parent_path();
    if (directory.empty())
        directory = ".";
    // Short enough for any name limit, and hidden from directory listings.
    std::string temporary =
        (directory / ("." + into.filename().string().substr(0, 64) + ".part-XXXXXX")).string();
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
    bool ok = (exists && overwrite ? KeepAttributes(fd, replaced) : fchmod(fd, newFileMode) == 0) &&
              WriteAll(fd, bytes);
    if (ok && modified != nullptr) {
        const struct timespec times[2] = {{static_cast<time_t>(modified->seconds), modified->nanoseconds},
                                          {static_cast<time_t>(modified->seconds), modified->nanoseconds}};
        ok = futimens(fd, times) == 0;
    }
    ok = ok && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok) {
        ok = overwrite ? std::rename(temporary.c_str(), target.c_str()) == 0
                       : RenameNew(temporary.c_str(), target.c_str());
        failure = errno;
        if (!ok && failure == EEXIST)
            error = Exists(path);
        else if (!ok)
            error = "cannot write " + path + ": " + Reason(failure);
    } else {
        error = "cannot write " + path + ": " + Reason(failure);
    }
    if (!ok)
        unlink(temporary.c_str());
    forget();
    if (ok)
        SyncDirectory(directory.string());
    return ok;
}
