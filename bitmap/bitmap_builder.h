// SPDX-License-Identifier: MIT
// The DIB a host receives, laid out on memory the caller owns: the info
// block (a BITMAPINFOHEADER, the colour table of 8-bit pictures and four
// zero bytes) and the bits block (the rows bottom-up, each padded to a
// multiple of four bytes).
//
// Pure: nothing here allocates, keeps state or knows the host. The caller
// obtains the blocks, and decides what each finished row means: the plug-in
// reports it to the host's progress callback and honours a cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/image_descriptor.h"
#include "format/stream_decoder.h"

struct RowGeometry {
    std::int32_t rowBytes; // width, or width x 3 for 24-bit pictures
    std::int32_t rowPad;   // 0 to 3 zero bytes that make the stride a multiple of 4
    std::int32_t stride;
};

// A descriptor with a bitmap depth of 8 or 24 and sides of 1 to 65535, as
// every parsed header has; the functions below give zeros for any other.
bool IsBitmapDescriptor(const ImageDescriptor& descriptor);

RowGeometry RowGeometryOf(const ImageDescriptor& descriptor);

// Size in bytes of the info block.
std::uint32_t InfoBlockSize(const ImageDescriptor& descriptor);

// Size in bytes of the bits block: stride x height, exact in 64 bits (up to
// 12.9 GB, which a 32-bit size_t cannot hold).
std::uint64_t BitsBlockSize(const ImageDescriptor& descriptor);

// What the pixels are: rows as the bitmap holds them (palette indices, or
// blue-green-red), or, for a 24-bit picture, the decoded colour words (two
// bytes a pixel, high byte first), converted as each row is written: one
// pass over the picture fewer.
enum class SourcePixels { BitmapRows, ColourWords };

// Writes the whole info block. Precondition: info.size() ==
// InfoBlockSize(descriptor) > 0.
void WriteBitmapInfo(const ImageDescriptor& descriptor, std::span<std::uint8_t> info);

// Writes source row r (top-down numbering) into its slot of the bits block,
// with its pad bytes. Precondition: bits.size() == BitsBlockSize(descriptor),
// 0 <= r < height, and sourceRow holds the row (width x 2 bytes for colour
// words, else rowBytes).
void WriteBitmapRow(const ImageDescriptor& descriptor, std::span<std::uint8_t> bits, std::int32_t r,
                    const std::uint8_t* sourceRow, SourcePixels source);

// WriteBitmapRow for count decoded rows (colour words) from row first on,
// laid out one after the other at rows; when first > 0 the row above them
// lies just before. A 24-bit row the same as the one above takes that row's
// slot as it is, which is cheaper than widening it again.
void WriteDecodedRows(const ImageDescriptor& descriptor, std::span<std::uint8_t> bits, std::int32_t first,
                      std::int32_t count, const std::uint8_t* rows);

// Bytes one source row takes in `pixels`.
std::size_t SourceRowBytes(const ImageDescriptor& descriptor, SourcePixels source);

// Writes every row, the last decoded one first (it is slot 0, the bottom of
// the picture), and after each calls onRow(r), which returns false to stop.
// Returns false when it was stopped, also after the last row. pixels holds
// height rows of SourceRowBytes each, top row first.
template <typename OnRow>
bool WriteBitmapRows(const ImageDescriptor& descriptor, const std::uint8_t* pixels, SourcePixels source,
                     std::span<std::uint8_t> bits, OnRow&& onRow)
{
    const std::size_t rowBytes = SourceRowBytes(descriptor, source);
    for (std::int32_t r = descriptor.height - 1; r >= 0; --r) {
        WriteBitmapRow(descriptor, bits, r, pixels + static_cast<std::size_t>(r) * rowBytes, source);
        if (!onRow(r))
            return false;
    }
    return true;
}

// The window that DecodeBitmapRows decodes through: the rows a copy can
// reach and a strip at least as long, together about budget bytes or more
// (a picture's rows decide), or the whole decoded size when that is
// smaller. 0 when the picture's size is not decodable. GetPicture's window
// is the fast one; the tool, whose output is in memory too, takes the small
// one (see bitmap_builder.cpp for what each costs).
inline constexpr std::size_t kFastWindow = std::size_t{64} << 10;
inline constexpr std::size_t kSmallWindow = std::size_t{16} << 10;
std::size_t DecodeWindowBytes(const ImageDescriptor& descriptor, std::size_t budget = kFastWindow);

// Decodes imageData's stream in strips through window (DecodeWindowBytes
// bytes for some budget; what it holds does not matter) and writes each finished row into
// its slot of the bits block as soon as it is decoded, colour words widened
// on the way, so no buffer of the whole picture is needed. After each row it
// calls onRow(r), r counting down from height - 1 to 0 as WriteBitmapRows
// does, which returns false to stop. Returns false when stopped, also after
// the last row, or when the window is too small (a caller's fault); outcome
// is what the decode found, once the rows are complete.
template <typename OnRow>
bool DecodeBitmapRows(const ImageDescriptor& descriptor, std::span<const std::uint8_t> imageData,
                      std::span<std::uint8_t> window, std::span<std::uint8_t> bits, StreamOutcome& outcome,
                      OnRow&& onRow)
{
    StreamDecoder decoder(imageData, descriptor, window);
    std::int32_t left = descriptor.height;
    while (left > 0) {
        const StreamDecoder::Rows rows = decoder.DecodeRows();
        if (rows.count == 0)
            return false;
        // A strip's rows in one go (the window keeps the row above them),
        // then a report for each: a host sees the same calls, and a cancel
        // at any of them still stops the decoding at this strip.
        WriteDecodedRows(descriptor, bits, rows.first, rows.count, rows.bytes);
        for (std::int32_t k = 0; k < rows.count; ++k) {
            if (!onRow(--left))
                return false;
        }
    }
    outcome = decoder.Outcome();
    return true;
}
