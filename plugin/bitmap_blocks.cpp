// SPDX-License-Identifier: MIT
// The host's side of the bitmap: obtaining, locking and handing over the two
// blocks, and the progress and cancel rule. Every path out frees what it
// allocated unless it hands both blocks over, and the handle outputs are
// written only then.
#include "plugin/bitmap_blocks.h"

#include <limits>
#include <span>

namespace {

// Unlocks and frees whichever of the two blocks exist. Unlocking a block
// that is not locked is harmless on both platforms.
void ReleaseBlocks(host::BlockRef info, host::BlockRef bits)
{
    if (info != nullptr) {
        host::UnlockBlock(info);
        host::FreeBlock(info);
    }
    if (bits != nullptr) {
        host::UnlockBlock(bits);
        host::FreeBlock(bits);
    }
}

// Obtains both blocks, writes the info block, has writeRows(bits, onRow)
// fill the bits block row by row (onRow(r) reports a row and returns false
// to stop) and hands both over, or frees both. Precondition: a bitmap
// descriptor and both handle outputs.
template <typename WriteRows>
ResultCode BuildBlocks(const ImageDescriptor& descriptor, ProgressCallback progress, IfyrvLong userData,
                       host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut, WriteRows&& writeRows)
{
    const std::uint64_t bitsSize = BitsBlockSize(descriptor);
    if (bitsSize > std::numeric_limits<std::size_t>::max())
        return ResultNoMemory;
    const std::uint32_t infoSize = InfoBlockSize(descriptor);

    host::BlockRef info = host::AllocateBlock(infoSize);
    if (info == nullptr)
        return ResultNoMemory;
    host::BlockRef bits = host::AllocateBlock(static_cast<std::size_t>(bitsSize));
    if (bits == nullptr) {
        host::FreeBlock(info);
        return ResultNoMemory;
    }
    auto* infoBytes = static_cast<std::uint8_t*>(host::LockBlock(info));
    auto* bitsBytes = static_cast<std::uint8_t*>(host::LockBlock(bits));
    if (infoBytes == nullptr || bitsBytes == nullptr) {
        ReleaseBlocks(info, bits);
        return ResultNoMemory;
    }

    WriteBitmapInfo(descriptor, {infoBytes, infoSize});
    const std::int32_t lastRow = descriptor.height - 1;
    // A cancel at r = 0, after the last row, still cancels.
    const bool complete = writeRows(std::span<std::uint8_t>{bitsBytes, static_cast<std::size_t>(bitsSize)},
                                    [&](std::int32_t r) {
                                        return progress == nullptr || progress(r, lastRow, userData) == 0;
                                    });
    if (!complete) {
        ReleaseBlocks(info, bits);
        return ResultCancelled;
    }

    host::UnlockBlock(info);
    host::UnlockBlock(bits);
    *infoHandleOut = info;
    *bitsHandleOut = bits;
    return ResultSuccess;
}

} // namespace

ResultCode BuildBitmap(const ImageDescriptor& descriptor, const std::uint8_t* pixels,
                       ProgressCallback progress, IfyrvLong userData,
                       host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut, SourcePixels source)
{
    // The header parser never yields a descriptor outside these ranges; one
    // that is outside is a fault in the caller, not in the picture.
    if (!IsBitmapDescriptor(descriptor) || pixels == nullptr || infoHandleOut == nullptr || bitsHandleOut == nullptr)
        return ResultInternalError;
    return BuildBlocks(descriptor, progress, userData, infoHandleOut, bitsHandleOut,
                       [&](std::span<std::uint8_t> bits, auto&& onRow) {
                           return WriteBitmapRows(descriptor, pixels, source, bits, onRow);
                       });
}

ResultCode BuildBitmapFromStream(const ImageDescriptor& descriptor, std::span<const std::uint8_t> imageData,
                                 std::span<std::uint8_t> window, ProgressCallback progress, IfyrvLong userData,
                                 host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut,
                                 StreamOutcome* outcome)
{
    if (!IsBitmapDescriptor(descriptor) || window.size() != DecodeWindowBytes(descriptor) || window.empty() ||
        infoHandleOut == nullptr || bitsHandleOut == nullptr)
        return ResultInternalError;
    StreamOutcome decoded;
    const ResultCode result = BuildBlocks(descriptor, progress, userData, infoHandleOut, bitsHandleOut,
                                          [&](std::span<std::uint8_t> bits, auto&& onRow) {
                                              return DecodeBitmapRows(descriptor, imageData, window, bits, decoded,
                                                                      onRow);
                                          });
    if (result == ResultSuccess && outcome != nullptr)
        *outcome = decoded;
    return result;
}
