// SPDX-License-Identifier: MIT
// The instrumented platform layer: every call of the boundary checks its
// fault, counts, and then does what the plain portable layer does. The
// counters are atomic and the block registry is locked, so that decoding on
// several threads at once keeps them exact.
#include "support/instrumented_services.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/posix_host.h"

namespace host {
namespace {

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
std::atomic<int> liveScratch{0};
std::atomic<int> openFiles{0};
Fault& FaultOf(instrumented::Operation operation) { return faults[static_cast<int>(operation)]; }

std::atomic<std::size_t> allocationCap{0}; // 0: no cap
constexpr unsigned char kScratchJunk = 0xA5;
std::atomic<std::size_t> largestRequest{0};
std::atomic<std::size_t> largestScratchRequest{0};

void Raise(std::atomic<std::size_t>& largest, std::size_t size)
{
    std::size_t seen = largest.load();
    while (seen < size && !largest.compare_exchange_weak(seen, size)) {
    }
}

// Live blocks and how often each is locked now.
std::mutex blocksLock;
std::unordered_map<BlockRef, int>& LiveBlockTable()
{
    static std::unordered_map<BlockRef, int> table;
    return table;
}

// Records the request and says whether the heap may be asked at all.
bool AdmitAllocation(std::size_t size)
{
    Raise(largestRequest, size);
    if (FaultOf(instrumented::Operation::Allocate).Strikes())
        return false;
    const std::size_t cap = allocationCap.load();
    return cap == 0 || size <= cap;
}

// The lock count of a live block; aborts on any other handle.
int& LocksOf(BlockRef block)
{
    const auto found = LiveBlockTable().find(block);
    if (found == LiveBlockTable().end())
        std::abort(); // a handle that this layer never handed out, or freed
    return found->second;
}

} // namespace

FileRef OpenFileForReading(const char* path)
{
    if (FaultOf(instrumented::Operation::Open).Strikes())
        return kNoFile;
    const FileRef file = posix::OpenFileForReading(path);
    if (file != kNoFile)
        ++openFiles;
    return file;
}

FileRef OpenFileForReadingWide(const wchar_t* path)
{
    if (FaultOf(instrumented::Operation::Open).Strikes())
        return kNoFile;
    const FileRef file = posix::OpenFileForReadingWide(path);
    if (file != kNoFile)
        ++openFiles;
    return file;
}

bool QueryFileSize(FileRef file, std::uint32_t* size)
{
    if (FaultOf(instrumented::Operation::FileSize).Strikes())
        return false;
    return posix::QueryFileSize(file, size);
}

void SeekFile(FileRef file, std::int64_t offset) { posix::SeekFile(file, offset); }

bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    if (FaultOf(instrumented::Operation::Read).Strikes()) {
        *bytesRead = 0;
        return false;
    }
    return posix::ReadFileOnce(file, buffer, count, bytesRead);
}

void CloseFile(FileRef file)
{
    if (posix::CloseFile(file))
        --openFiles;
}

void* AllocateScratch(std::size_t size)
{
    Raise(largestScratchRequest, size);
    if (!AdmitAllocation(size))
        return nullptr;
    void* memory = posix::AllocateScratch(size);
    if (memory != nullptr) {
        ++liveScratch;
        // Scratch comes without a zero fill; junk shows a caller that reads
        // what it has not written.
        std::memset(memory, kScratchJunk, size);
    }
    return memory;
}

void FreeScratch(void* memory)
{
    if (memory == nullptr)
        return;
    posix::FreeScratch(memory);
    --liveScratch;
}

BlockRef AllocateBlock(std::size_t size)
{
    if (!AdmitAllocation(size))
        return nullptr;
    BlockRef block = posix::AllocateBlock(size);
    if (block != nullptr) {
        const std::lock_guard<std::mutex> hold(blocksLock);
        LiveBlockTable()[block] = 0;
    }
    return block;
}

void* LockBlock(BlockRef block)
{
    const std::lock_guard<std::mutex> hold(blocksLock);
    ++LocksOf(block);
    return posix::LockBlock(block);
}

void UnlockBlock(BlockRef block)
{
    const std::lock_guard<std::mutex> hold(blocksLock);
    int& locks = LocksOf(block);
    if (locks > 0)
        --locks;
}

void FreeBlock(BlockRef block)
{
    if (block == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> hold(blocksLock);
        LocksOf(block);
        LiveBlockTable().erase(block);
    }
    posix::FreeBlock(block);
}

std::size_t BlockSize(BlockRef block)
{
    {
        const std::lock_guard<std::mutex> hold(blocksLock);
        LocksOf(block);
    }
    return posix::BlockSize(block);
}

namespace instrumented {

void FailOperation(Operation operation, int nth) { FaultOf(operation).countdown.store(nth < 0 ? 0 : nth); }

void ClearFaults()
{
    for (Fault& fault : faults)
        fault.countdown.store(0);
}

int PendingFault(Operation operation) { return FaultOf(operation).countdown.load(); }

void LimitAllocation(std::size_t maxBytes) { allocationCap.store(maxBytes); }
std::size_t LargestRequest() { return largestRequest.load(); }
std::size_t LargestScratchRequest() { return largestScratchRequest.load(); }
void ResetLargestRequest()
{
    largestRequest.store(0);
    largestScratchRequest.store(0);
}

int LiveBlocks()
{
    const std::lock_guard<std::mutex> hold(blocksLock);
    return static_cast<int>(LiveBlockTable().size());
}
int LiveScratchBuffers() { return liveScratch.load(); }
int OpenFiles() { return openFiles.load(); }

int LockCount(BlockRef block)
{
    const std::lock_guard<std::mutex> hold(blocksLock);
    return LocksOf(block);
}

} // namespace instrumented
} // namespace host
