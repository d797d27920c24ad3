// SPDX-License-Identifier: MIT
// The one boundary between the plug-in and its platform: files and movable
// memory blocks. win32_services.cpp implements it with the Windows calls the
// hosts expect; portable_services.cpp implements it on POSIX for the native
// library and the tools; the tests and fuzzers link an instrumented form of
// the POSIX one (tests/support/instrumented_services.h) that can fail any
// call and counts what is held. Nothing above this boundary knows which one
// it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// A Win32 HANDLE, or a POSIX descriptor. Both fit a pointer-sized integer.
using FileRef = std::intptr_t;
inline constexpr FileRef kNoFile = -1;

// An HLOCAL, or a portable block. Null means no block.
using BlockRef = void*;

// Opens an existing file for reading, sharing read access; kNoFile on failure.
FileRef OpenFileForReading(const char* path);
// The same for a wide path: UTF-16 on Windows, a wchar_t string elsewhere.
FileRef OpenFileForReadingWide(const wchar_t* path);
// False when the size cannot be obtained.
bool QueryFileSize(FileRef file, std::uint32_t* size);
// Moves to an absolute position. A negative offset is refused and the
// position stays where it was; the outcome is not reported.
void SeekFile(FileRef file, std::int64_t offset);
// One read call of up to count bytes from the current position. A read past
// the end is short, not a failure.
bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
void CloseFile(FileRef file);

// Scratch memory for the length of one call, null on failure. Its contents
// are undefined: each caller writes what it later reads (a zero fill of
// memory written whole anyway would be one more pass over it).
void* AllocateScratch(std::size_t size);
void FreeScratch(void* memory);

// Movable, zero-initialised blocks that may be handed to the host.
BlockRef AllocateBlock(std::size_t size);
void* LockBlock(BlockRef block);
void UnlockBlock(BlockRef block);
void FreeBlock(BlockRef block);
std::size_t BlockSize(BlockRef block);

} // namespace host
