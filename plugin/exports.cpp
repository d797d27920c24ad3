// SPDX-License-Identifier: MIT
// The exports the host finds by name: the five of the interface and their
// wide twins. Each one only turns its flag argument into a mode and calls its
// worker; the twins differ in nothing but the kind of path they pass on.
#include <cstddef>

#include "ifyrv.h"
#include "plugin/workers.h"

#if defined(_WIN32)
#define IFYRV_EXPORT // the module definition file names the exports
#else
#define IFYRV_EXPORT __attribute__((visibility("default")))
#endif

static_assert(sizeof(IfyrvBlock) == sizeof(host::BlockRef));
#if defined(_WIN32)
// The layouts hosts compile against: 26 bytes in the 32-bit interface, and
// in the 64-bit one the handle moved to offset 24.
constexpr std::size_t kTextInfoOffset = sizeof(void*) == 4 ? 22 : 24;
static_assert(sizeof(PictureInfo) == kTextInfoOffset + sizeof(void*));
static_assert(offsetof(PictureInfo, pixelWidth) == 8);
static_assert(offsetof(PictureInfo, pixelHeight) == 12);
static_assert(offsetof(PictureInfo, horizontalDensity) == 16);
static_assert(offsetof(PictureInfo, verticalDensity) == 18);
static_assert(offsetof(PictureInfo, colourDepth) == 20);
static_assert(offsetof(PictureInfo, textInfo) == kTextInfoOffset);
static_assert(sizeof(IfyrvLong) == sizeof(void*));
#endif

namespace {

PictureSource SourceOf(const void* source, IfyrvLong lengthOrOffset, uint32_t modeFlags, bool widePath)
{
    return {InputModeFromFlags(modeFlags), source, widePath, lengthOrOffset};
}

} // namespace

extern "C" {

IFYRV_EXPORT int32_t IFYRV_CALL GetPluginInfo(int32_t infoIndex, char* textOut, int32_t textOutSize)
{
    return CopyPluginInfo(infoIndex, textOut, textOutSize);
}

IFYRV_EXPORT int32_t IFYRV_CALL IsSupported(const char* /*fileName: the data alone decides*/,
                                            uintptr_t probe)
{
    return CheckSignature(probe);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPictureInfo(const char* source, IfyrvLong lengthOrOffset,
                                               uint32_t modeFlags, PictureInfo* info)
{
    return QueryPictureInfo(SourceOf(source, lengthOrOffset, modeFlags, false), info);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPicture(const char* source, IfyrvLong lengthOrOffset,
                                           uint32_t modeFlags, IfyrvBlock* infoHandleOut,
                                           IfyrvBlock* bitsHandleOut, ProgressCallback progress,
                                           IfyrvLong userData)
{
    return DecodePicture(SourceOf(source, lengthOrOffset, modeFlags, false), infoHandleOut, bitsHandleOut,
                         progress, userData);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPreview(const char*, IfyrvLong, uint32_t, IfyrvBlock*, IfyrvBlock*,
                                           ProgressCallback, IfyrvLong)
{
    return ResultNotImplemented;
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPluginInfoW(int32_t infoIndex, wchar_t* textOut, int32_t textOutSize)
{
    return CopyPluginInfo(infoIndex, textOut, textOutSize);
}

IFYRV_EXPORT int32_t IFYRV_CALL IsSupportedW(const wchar_t*, uintptr_t probe) { return CheckSignature(probe); }

IFYRV_EXPORT int32_t IFYRV_CALL GetPictureInfoW(const wchar_t* source, IfyrvLong lengthOrOffset,
                                                uint32_t modeFlags, PictureInfo* info)
{
    return QueryPictureInfo(SourceOf(source, lengthOrOffset, modeFlags, true), info);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPictureW(const wchar_t* source, IfyrvLong lengthOrOffset,
                                            uint32_t modeFlags, IfyrvBlock* infoHandleOut,
                                            IfyrvBlock* bitsHandleOut, ProgressCallback progress,
                                            IfyrvLong userData)
{
    return DecodePicture(SourceOf(source, lengthOrOffset, modeFlags, true), infoHandleOut, bitsHandleOut,
                         progress, userData);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPreviewW(const wchar_t*, IfyrvLong, uint32_t, IfyrvBlock*, IfyrvBlock*,
                                            ProgressCallback, IfyrvLong)
{
    return ResultNotImplemented;
}

#if !defined(_WIN32)
IFYRV_EXPORT void* IfyrvLockBlock(IfyrvBlock block) { return host::LockBlock(block); }
IFYRV_EXPORT void IfyrvUnlockBlock(IfyrvBlock block) { host::UnlockBlock(block); }
IFYRV_EXPORT void IfyrvFreeBlock(IfyrvBlock block) { host::FreeBlock(block); }
IFYRV_EXPORT size_t IfyrvBlockSize(IfyrvBlock block) { return host::BlockSize(block); }
#endif

} // extern "C"
