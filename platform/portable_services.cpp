// SPDX-License-Identifier: MIT
// The platform layer on POSIX, for the native library and the tools: the
// boundary's calls, each straight onto posix_host.cpp. Locks are not
// counted, as LocalLock's count is never read by the plug-in: a lock only
// yields the bytes.
#include "platform/host_services.h"
#include "platform/posix_host.h"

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

void* AllocateScratch(std::size_t size) { return posix::AllocateScratch(size); }
void FreeScratch(void* memory) { posix::FreeScratch(memory); }

BlockRef AllocateBlock(std::size_t size) { return posix::AllocateBlock(size); }
void* LockBlock(BlockRef block) { return posix::LockBlock(block); }
void UnlockBlock(BlockRef) {}
void FreeBlock(BlockRef block) { posix::FreeBlock(block); }
std::size_t BlockSize(BlockRef block) { return posix::BlockSize(block); }

} // namespace host
