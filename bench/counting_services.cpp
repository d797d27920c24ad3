// SPDX-License-Identifier: MIT
// The POSIX platform layer with a count of the bytes held: scratch buffers
// and blocks, now and at their peak. For bench_memory only; the shipped
// library and tool link the plain layer.
#include <cstddef>
#include <unordered_map>

#include "counting_services.h"
#include "platform/host_services.h"
#include "platform/posix_host.h"

namespace {

// Scratch buffers and blocks share this map, keyed by address. Hold adds an entry after a
// successful allocation and Release takes it out, so whoever frees must name the same counter that
// was raised.
std::unordered_map<const void*, std::size_t> sizes;
HeldBytes held;

// kind refers to one of the two running counters inside held, so it has to grow before the peaks
// are read. With 100 bytes of scratch and 50 of blocks held, a new 30-byte scratch buffer gives a
// peakScratch of at least 130 and a peakTotal of at least 180.
void Hold(const void* memory, std::size_t size, std::size_t& kind)
{
    sizes[memory] = size;
    kind += size;
    held.peakScratch = std::max(held.peakScratch, held.scratch);
    held.peakTotal = std::max(held.peakTotal, held.scratch + held.blocks);
}

void Release(const void* memory, std::size_t& kind)
{
    // An address that is not in the map, null included, leaves the counters as they are.
    const auto found = sizes.find(memory);
    if (found != sizes.end()) {
        kind -= found->second;
        sizes.erase(found);
    }
}

} // namespace

HeldBytes& Held() { return held; }

namespace host {

FileRef OpenFileForReading(const char* path) { return posix::OpenFileForReading(path); }
FileRef OpenFileForReadingWide(const wchar_t* path) { return posix::OpenFileForReadingWide(path); }
bool QueryFileSize(FileRef file, std::uint32_t* size) { return posix::QueryFileSize(file, size); }
void SeekFile(FileRef file, std::int64_t offset) { posix::SeekFile(file, offset); }
bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    return posix::ReadFileOnce(file, buffer, count, bytesRead);
}
void CloseFile(FileRef file) { posix::CloseFile(file); }

void* AllocateScratch(std::size_t size)
{
    void* memory = posix::AllocateScratch(size);
    // A failed allocation is not counted, so null never becomes a key.
    if (memory != nullptr)
        Hold(memory, size, held.scratch);
    return memory;
}
void FreeScratch(void* memory)
{
    // The entry goes before the memory does, while the address is still ours.
    Release(memory, held.scratch);
    posix::FreeScratch(memory);
}

BlockRef AllocateBlock(std::size_t size)
{
    BlockRef block = posix::AllocateBlock(size);
    if (block != nullptr)
        Hold(block, size, held.blocks);
    return block;
}
void* LockBlock(BlockRef block) { return posix::LockBlock(block); }
void UnlockBlock(BlockRef) {}
void FreeBlock(BlockRef block)
{
    Release(block, held.blocks);
    posix::FreeBlock(block);
}
std::size_t BlockSize(BlockRef block) { return posix::BlockSize(block); }

} // namespace host
