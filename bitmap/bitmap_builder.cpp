// Bitmap construction: the info block (BITMAPINFOHEADER, colour table, four
// trailing zero bytes) and the bits block (rows bottom-up, each padded to a
// multiple of four bytes), with one progress call per row.
//
// Safe: the descriptor is checked against its stated ranges before anything
// is sized, every block size is computed exactly in 64 bits and refused when
// it does not fit size_t, and each row copy is rowBytes into a slot of
// stride >= rowBytes inside a block of stride x height bytes. Every path out
// frees what it allocated unless it hands both blocks over, and the handle
// outputs are written only then.
// Fast: one memcpy per row (or, from colour words, one conversion per row
// instead of a separate widening pass); the block arrives zero-filled, so
// only the pad bytes are written besides the pixels.
#include "bitmap/bitmap_builder.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "bitmap/colour_convert.h"
#include "dib_layout.h"

namespace {

constexpr std::int32_t kMaxSide = 65535; // width and height are 16-bit in the file
constexpr std::uint32_t kHeaderBytes = sizeof(BitmapInfoHeader);
constexpr std::uint32_t kTrailerBytes = 4;
constexpr std::uint32_t kPaletteEntries = 256;

bool IsWellFormed(const ImageDescriptor& descriptor)
{
    return (descriptor.bitDepth == 8 || descriptor.bitDepth == 24) && descriptor.width >= 1 &&
           descriptor.width <= kMaxSide && descriptor.height >= 1 && descriptor.height <= kMaxSide;
}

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

} // namespace

RowGeometry RowGeometryOf(const ImageDescriptor& descriptor)
{
    if (!IsWellFormed(descriptor))
        return RowGeometry{0, 0, 0};
    // width <= 65535, so rowBytes <= 196605 and stride <= 196608: int32 holds both.
    const std::int32_t rowBytes = descriptor.bitDepth == 24 ? descriptor.width * 3 : descriptor.width;
    const std::int32_t rowPad = -rowBytes & 3;
    return RowGeometry{rowBytes, rowPad, rowBytes + rowPad};
}

std::uint32_t InfoBlockSize(const ImageDescriptor& descriptor)
{
    // A 24-bit bitmap needs no colour table, so biClrUsed is 0 and the block
    // is the header and the trailer alone. The colour count of 2^24 that a
    // 15-bit descriptor carries would make a 64 MiB table of zeros.
    switch (descriptor.bitDepth) {
    case 8:
        return kHeaderBytes + kPaletteEntries * sizeof(RgbQuad) + kTrailerBytes; // 1,068
    case 24:
        return kHeaderBytes + kTrailerBytes; // 44
    default:
        return 0;
    }
}

ResultCode BuildBitmap(const ImageDescriptor& descriptor, const std::uint8_t* pixels,
                       ProgressCallback progress, IfyrvLong userData,
                       host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut, SourcePixels source)
{
    // The header parser never yields a descriptor outside these ranges; one
    // that is outside is a fault in the caller, not in the picture.
    if (!IsWellFormed(descriptor) || pixels == nullptr || infoHandleOut == nullptr || bitsHandleOut == nullptr)
        return ResultInternalError;

    const RowGeometry geometry = RowGeometryOf(descriptor);
    const std::int32_t height = descriptor.height;
    // stride < 2^18 and height < 2^16, so the product is exact in 64 bits; it
    // reaches 12.9 GB at most, which a 32-bit size_t cannot represent.
    const std::uint64_t bitsSize = std::uint64_t{static_cast<std::uint32_t>(geometry.stride)} *
                                   static_cast<std::uint32_t>(height);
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

    BitmapInfoHeader header{};
    header.biSize = kHeaderBytes;
    header.biWidth = descriptor.width;
    header.biHeight = height; // positive: rows are stored bottom-up
    header.biPlanes = 1;
    header.biBitCount = static_cast<std::uint16_t>(descriptor.bitDepth);
    header.biCompression = kBiRgb;
    header.biSizeImage = 0;
    header.biXPelsPerMeter = 1;
    header.biYPelsPerMeter = 1;
    header.biClrUsed = descriptor.bitDepth == 8 ? kPaletteEntries : 0;
    header.biClrImportant = 0;
    std::memcpy(infoBytes, &header, sizeof header);
    // RgbQuad is packed to one byte, so any address is a valid one for it.
    ConvertPalette(descriptor, reinterpret_cast<RgbQuad*>(infoBytes + kHeaderBytes));
    std::memset(infoBytes + infoSize - kTrailerBytes, 0, kTrailerBytes);

    // Source row r goes to slot height-1-r: slot 0 is the bottom row.
    const auto rowBytes = static_cast<std::size_t>(geometry.rowBytes);
    const auto stride = static_cast<std::size_t>(geometry.stride);
    const bool words = source == SourcePixels::ColourWords && descriptor.bitDepth == 24;
    const std::size_t sourceRowBytes = words ? static_cast<std::size_t>(descriptor.width) * 2 : rowBytes;
    std::uint8_t* slot = bitsBytes;
    for (std::int32_t r = height - 1; r >= 0; --r) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(r) * sourceRowBytes;
        if (words)
            ConvertColourRow(row, slot, descriptor.width); // writes rowBytes exactly
        else
            std::memcpy(slot, row, rowBytes);
        std::memset(slot + rowBytes, 0, stride - rowBytes);
        slot += stride;
        // A cancel at r = 0, after the last row, still cancels.
        if (progress != nullptr && progress(r, height - 1, userData) != 0) {
            ReleaseBlocks(info, bits);
            return ResultCancelled;
        }
    }

    host::UnlockBlock(info);
    host::UnlockBlock(bits);
    *infoHandleOut = info;
    *bitsHandleOut = bits;
    return ResultSuccess;
}
