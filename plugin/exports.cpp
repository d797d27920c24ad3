// The five exports the host finds by name. Each one only turns its flag
// argument into a mode and calls its worker; nothing else happens here.
#include "ifyrv.h"
#include "plugin/workers.h"

#if defined(_WIN32)
#define IFYRV_EXPORT // the module definition file names the exports
#else
#define IFYRV_EXPORT __attribute__((visibility("default")))
#endif

static_assert(sizeof(IfyrvBlock) == sizeof(host::BlockRef));
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PictureInfo) == 26);
static_assert(offsetof(PictureInfo, pixelWidth) == 8);
static_assert(offsetof(PictureInfo, pixelHeight) == 12);
static_assert(offsetof(PictureInfo, horizontalDensity) == 16);
static_assert(offsetof(PictureInfo, verticalDensity) == 18);
static_assert(offsetof(PictureInfo, colourDepth) == 20);
static_assert(offsetof(PictureInfo, textInfo) == 22);
#endif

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

IFYRV_EXPORT int32_t IFYRV_CALL GetPictureInfo(const char* source, int32_t lengthOrOffset,
                                               uint32_t modeFlags, PictureInfo* info)
{
    return QueryPictureInfo({InputModeFromFlags(modeFlags), source, lengthOrOffset}, info);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPicture(const char* source, int32_t lengthOrOffset,
                                           uint32_t modeFlags, IfyrvBlock* infoHandleOut,
                                           IfyrvBlock* bitsHandleOut, ProgressCallback progress,
                                           int32_t userData)
{
    return DecodePicture({InputModeFromFlags(modeFlags), source, lengthOrOffset}, infoHandleOut,
                         bitsHandleOut, progress, userData);
}

IFYRV_EXPORT int32_t IFYRV_CALL GetPreview(const char*, int32_t, uint32_t, IfyrvBlock*, IfyrvBlock*,
                                           ProgressCallback, int32_t)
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
