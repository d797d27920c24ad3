// SPDX-License-Identifier: MIT
// Files through POSIX descriptors and blocks from the C heap. A block is a
// small header followed by its bytes, and its handle is the header's
// address, never the bytes' address, so a host that forgets to lock reads
// garbage rather than a picture that merely looks right.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace host::posix {
namespace {

struct Block {
    std::size_t size;
    alignas(16) unsigned char bytes[1];
};

constexpr std::size_t kBlockHeader = offsetof(Block, bytes);

Block* BlockOf(BlockRef block) { return static_cast<Block*>(block); }

} // namespace

FileRef OpenFileForReading(const char* path)
{
    if (path == nullptr)
        return kNoFile;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kNoFile;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

FileRef OpenFileForReadingWide(const wchar_t* path)
{
    if (path == nullptr)
        return kNoFile;
    // File names here are bytes; wide names are taken as Unicode and opened
    // by their UTF-8 form. A character that is not Unicode cannot name a file.
    std::string utf8;
    for (const wchar_t* c = path; *c != 0; ++c) {
        const auto code = static_cast<std::uint32_t>(*c);
        if (code >= 0xD800 && code < 0xE000)
            return kNoFile;
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | code >> 6);
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x110000) {
            utf8 += static_cast<char>(0xF0 | code >> 18);
            utf8 += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            return kNoFile;
        }
    }
    return OpenFileForReading(utf8.c_str());
}

bool QueryFileSize(FileRef file, std::uint32_t* size)
{
    struct stat st {};
    if (::fstat(static_cast<int>(file), &st) != 0)
        return false;
    // The Windows call reports sizes of 4 GiB and more only through its high
    // word, which the plug-in does not ask for; such files cannot be read.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) >= 0xFFFFFFFFu)
        return false;
    *size = static_cast<std::uint32_t>(st.st_size);
    return true;
}

void SeekFile(FileRef file, std::int64_t offset)
{
    if (offset >= 0)
        ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET);
}

bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    *bytesRead = 0;
    // One call in the host's sense: keep reading until the count is met or
    // the file ends, as ReadFile does for a disk file.
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(static_cast<int>(file), out + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<std::uint32_t>(got);
    }
    *bytesRead = done;
    return true;
}

bool CloseFile(FileRef file) { return ::close(static_cast<int>(file)) == 0; }

void* AllocateScratch(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void FreeScratch(void* memory) { std::free(memory); }

BlockRef AllocateBlock(std::size_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - kBlockHeader)
        return nullptr;
    void* memory = std::calloc(1, kBlockHeader + (size == 0 ? 1 : size));
    if (memory == nullptr)
        return nullptr;
    BlockOf(memory)->size = size;
    return memory;
}

void* LockBlock(BlockRef block) { return block == nullptr ? nullptr : BlockOf(block)->bytes; }

void FreeBlock(BlockRef block) { std::free(block); }

std::size_t BlockSize(BlockRef block) { return block == nullptr ? 0 : BlockOf(block)->size; }

} // namespace host::posix
