// SPDX-License-Identifier: MIT
// The POSIX work behind the portable platform layer, under names of its own
// so that both the plain layer (portable_services.cpp, which the native
// library and the tool link) and the tests' instrumented layer can forward
// to the same code.
//
// It mirrors what the Windows calls do where the plug-in relies on it: a
// negative seek is refused and leaves the position alone, a read past the
// end is short, and blocks are zero-initialised and movable in the sense
// that only a lock yields their address.
#pragma once

#include "platform/host_services.h"

namespace host::posix {

FileRef OpenFileForReading(const char* path);
FileRef OpenFileForReadingWide(const wchar_t* path);
bool QueryFileSize(FileRef file, std::uint32_t* size);
void SeekFile(FileRef file, std::int64_t offset);
bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
// True when the descriptor was closed.
bool CloseFile(FileRef file);

void* AllocateScratch(std::size_t size);
void FreeScratch(void* memory);

BlockRef AllocateBlock(std::size_t size);
void* LockBlock(BlockRef block);
void FreeBlock(BlockRef block);
std::size_t BlockSize(BlockRef block);

} // namespace host::posix
