// The platform layer on POSIX, for the native library, the tools, the tests
// and the fuzzers. It mirrors what the Windows calls do where the plug-in
// relies on it: a negative seek is refused and leaves the position alone, a
// read past the end is short, and blocks are zero-initialised and movable in
// the sense that only a lock yields their address.
//
// For tests it can fail one chosen operation, refuse allocations above a cap,
// and it counts live blocks, scratch buffers and open files and remembers the
// largest allocation asked for. The counters are atomic so that decoding on
// several threads at once keeps them exact.
#include "portable_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace host {
namespace {

// A block is a header followed by its bytes; the handle is the header's
// address, never the bytes' address, so a host that forgets to lock is caught.
struct Block {
    std::size_t size;
    std::atomic<int> locks;
    std::uint64_t magic;
    alignas(16) unsigned char bytes[1];
};
constexpr std::uint64_t kBlockMagic = 0x6b636f6c42767279; // "yrvBlock"

struct Fault {
    std::atomic<int> countdown{0};

    // True when this call is the one chosen to fail.
    bool Strikes()
    {
        int left = countdown.load();
        while (left > 0) {
            if (countdown.compare_exchange_weak(left, left - 1))
                return left == 1;
        }
        return false;
    }
};

Fault faults[4];
std::atomic<int> liveBlocks{0};
std::atomic<int> liveScratch{0};
std::atomic<int> openFiles{0};
Fault& FaultOf(portable::Operation operation) { return faults[static_cast<int>(operation)]; }

std::atomic<std::size_t> allocationCap{0}; // 0: no cap
std::atomic<std::size_t> largestRequest{0};

// Records the request and says whether the heap may be asked at all.
bool AdmitAllocation(std::size_t size)
{
    std::size_t seen = largestRequest.load();
    while (seen < size && !largestRequest.compare_exchange_weak(seen, size)) {
    }
    if (FaultOf(portable::Operation::Allocate).Strikes())
        return false;
    const std::size_t cap = allocationCap.load();
    return cap == 0 || size <= cap;
}

Block* BlockOf(BlockRef block)
{
    auto* b = static_cast<Block*>(block);
    if (b == nullptr || b->magic != kBlockMagic)
        std::abort(); // a handle that this layer never handed out
    return b;
}

} // namespace

FileRef OpenFileForReading(const char* path)
{
    if (path == nullptr || FaultOf(portable::Operation::Open).Strikes())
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
    ++openFiles;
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
    if (FaultOf(portable::Operation::FileSize).Strikes())
        return false;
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
    if (FaultOf(portable::Operation::Read).Strikes())
        return false;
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

void CloseFile(FileRef file)
{
    if (::close(static_cast<int>(file)) == 0)
        --openFiles;
}

void* AllocateScratch(std::size_t size)
{
    if (!AdmitAllocation(size))
        return nullptr;
    void* memory = std::calloc(size == 0 ? 1 : size, 1);
    if (memory != nullptr)
        ++liveScratch;
    return memory;
}

void FreeScratch(void* memory)
{
    if (memory == nullptr)
        return;
    std::free(memory);
    --liveScratch;
}

BlockRef AllocateBlock(std::size_t size)
{
    if (!AdmitAllocation(size))
        return nullptr;
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block))
        return nullptr;
    void* memory = std::calloc(1, sizeof(Block) + size);
    if (memory == nullptr)
        return nullptr;
    auto* block = static_cast<Block*>(memory);
    block->size = size;
    block->locks.store(0);
    block->magic = kBlockMagic;
    ++liveBlocks;
    return block;
}

void* LockBlock(BlockRef block)
{
    Block* b = BlockOf(block);
    ++b->locks;
    return b->bytes;
}

void UnlockBlock(BlockRef block)
{
    Block* b = BlockOf(block);
    int locks = b->locks.load();
    while (locks > 0 && !b->locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

void FreeBlock(BlockRef block)
{
    if (block == nullptr)
        return;
    Block* b = BlockOf(block);
    b->magic = 0;
    std::free(b);
    --liveBlocks;
}

std::size_t BlockSize(BlockRef block) { return BlockOf(block)->size; }

namespace portable {

void FailOperation(Operation operation, int nth) { FaultOf(operation).countdown.store(nth < 0 ? 0 : nth); }

void ClearFaults()
{
    for (Fault& fault : faults)
        fault.countdown.store(0);
}

int PendingFault(Operation operation) { return FaultOf(operation).countdown.load(); }

void LimitAllocation(std::size_t maxBytes) { allocationCap.store(maxBytes); }
std::size_t LargestRequest() { return largestRequest.load(); }
void ResetLargestRequest() { largestRequest.store(0); }

int LiveBlocks() { return liveBlocks.load(); }
int LiveScratchBuffers() { return liveScratch.load(); }
int OpenFiles() { return openFiles.load(); }
int LockCount(BlockRef block) { return BlockOf(block)->locks.load(); }

} // namespace portable
} // namespace host
