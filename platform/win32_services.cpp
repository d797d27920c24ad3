// SPDX-License-Identifier: MIT
// The platform layer on Windows: the file and local-memory calls exactly as
// hosts expect a plug-in to make them. This is the only file of the plug-in
// that includes windows.h.
#include "platform/host_services.h"

#include <windows.h>

#include <cstdlib>

namespace host {

static HANDLE HandleOf(FileRef file) { return reinterpret_cast<HANDLE>(file); }

FileRef OpenFileForReading(const char* path)
{
    if (path == nullptr)
        return kNoFile;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileRef>(file);
}

FileRef OpenFileForReadingWide(const wchar_t* path)
{
    if (path == nullptr)
        return kNoFile;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileRef>(file);
}

bool QueryFileSize(FileRef file, std::uint32_t* size)
{
    const DWORD low = GetFileSize(HandleOf(file), nullptr);
    if (low == INVALID_FILE_SIZE)
        return false;
    *size = low;
    return true;
}

void SeekFile(FileRef file, std::int64_t offset)
{
    // A negative offset fails with ERROR_NEGATIVE_SEEK and leaves the
    // position unchanged, which is what the callers rely on. Only the 64-bit
    // interface has offsets beyond a LONG.
    if (offset >= INT32_MIN && offset <= INT32_MAX) {
        SetFilePointer(HandleOf(file), static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    } else {
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        SetFilePointerEx(HandleOf(file), distance, nullptr, FILE_BEGIN);
    }
}

bool ReadFileOnce(FileRef file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    DWORD got = 0;
    const BOOL ok = ReadFile(HandleOf(file), buffer, count, &got, nullptr);
    *bytesRead = ok ? got : 0;
    return ok != FALSE;
}

void CloseFile(FileRef file) { CloseHandle(HandleOf(file)); }

void* AllocateScratch(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void FreeScratch(void* memory) { std::free(memory); }

BlockRef AllocateBlock(std::size_t size) { return LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size); }

void* LockBlock(BlockRef block) { return LocalLock(static_cast<HLOCAL>(block)); }

void UnlockBlock(BlockRef block) { LocalUnlock(static_cast<HLOCAL>(block)); }

void FreeBlock(BlockRef block)
{
    if (block != nullptr)
        LocalFree(static_cast<HLOCAL>(block));
}

std::size_t BlockSize(BlockRef block) { return LocalSize(static_cast<HLOCAL>(block)); }

} // namespace host
