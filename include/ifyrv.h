/* SPDX-License-Identifier: MIT */
/* ifyrv: a YRV picture import plug-in with the "00IN" plug-in interface.
 *
 * On Windows this is the interface of ifyrv.spi (32-bit) and ifyrv.sph
 * (64-bit): five stdcall exports found by their plain names, and their wide
 * twins, which take a UTF-16 path in file mode. The same functions, with C
 * linkage, are exported by libifyrv.so on Linux, where the returned blocks
 * are not HLOCALs; a Linux host reaches them through the IfyrvBlock
 * functions declared at the end.
 */
#ifndef IFYRV_H
#define IFYRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define IFYRV_CALL __stdcall
#else
#define IFYRV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An HLOCAL on Windows; an opaque block on Linux. */
typedef void *IfyrvBlock;

/* The length or offset argument and the callback's user value: a LONG in
 * the 32-bit interface, a LONG_PTR in the 64-bit one. */
#if defined(_WIN64)
typedef intptr_t IfyrvLong;
#else
typedef int32_t IfyrvLong;
#endif

/* Called after each output row with (row, last row index, userData); a
 * nonzero result cancels the decoding. */
typedef int32_t(IFYRV_CALL *ProgressCallback)(int32_t current, int32_t last, IfyrvLong userData);

#pragma pack(push, 1)
typedef struct PictureInfo {
    int32_t leftEdge;
    int32_t topEdge;
    int32_t pixelWidth;
    int32_t pixelHeight;
    uint16_t horizontalDensity;
    uint16_t verticalDensity;
    int16_t colourDepth;
#if defined(_WIN64)
    uint8_t alignment[2]; /* the 64-bit form puts the handle at offset 24 */
#endif
    IfyrvBlock textInfo;
} PictureInfo;
#pragma pack(pop)

int32_t IFYRV_CALL GetPluginInfo(int32_t infoIndex, char *textOut, int32_t textOutSize);
/* probe: a pointer to the first bytes of the file, or an open file handle
 * (a HANDLE on Windows, a file descriptor on Linux) whose bits above the low
 * 16 are all zero. */
int32_t IFYRV_CALL IsSupported(const char *fileName, uintptr_t probe);
int32_t IFYRV_CALL GetPictureInfo(const char *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                                  PictureInfo *info);
int32_t IFYRV_CALL GetPicture(const char *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                              IfyrvBlock *infoHandleOut, IfyrvBlock *bitsHandleOut,
                              ProgressCallback progress, IfyrvLong userData);
int32_t IFYRV_CALL GetPreview(const char *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                              IfyrvBlock *infoHandleOut, IfyrvBlock *bitsHandleOut,
                              ProgressCallback progress, IfyrvLong userData);

/* The wide twins. Text sizes count wide characters; in file mode source is
 * a NUL-terminated wide path (UTF-16 on Windows; on Linux a wchar_t string,
 * converted to UTF-8 to open the file). Memory mode is the same as above. */
int32_t IFYRV_CALL GetPluginInfoW(int32_t infoIndex, wchar_t *textOut, int32_t textOutSize);
int32_t IFYRV_CALL IsSupportedW(const wchar_t *fileName, uintptr_t probe);
int32_t IFYRV_CALL GetPictureInfoW(const wchar_t *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                                   PictureInfo *info);
int32_t IFYRV_CALL GetPictureW(const wchar_t *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                               IfyrvBlock *infoHandleOut, IfyrvBlock *bitsHandleOut,
                               ProgressCallback progress, IfyrvLong userData);
int32_t IFYRV_CALL GetPreviewW(const wchar_t *source, IfyrvLong lengthOrOffset, uint32_t modeFlags,
                               IfyrvBlock *infoHandleOut, IfyrvBlock *bitsHandleOut,
                               ProgressCallback progress, IfyrvLong userData);

#ifndef _WIN32
/* The Linux counterparts of LocalLock, LocalUnlock, LocalFree and LocalSize
 * for the blocks GetPicture returns. */
void *IfyrvLockBlock(IfyrvBlock block);
void IfyrvUnlockBlock(IfyrvBlock block);
void IfyrvFreeBlock(IfyrvBlock block);
size_t IfyrvBlockSize(IfyrvBlock block);
#endif

#ifdef __cplusplus
}
#endif

#endif
