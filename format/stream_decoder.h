// SPDX-License-Identifier: MIT
// DecodeImageStream: expands the compressed pixel stream of a YRV picture
// into raw top-down pixels, whole or (StreamDecoder) a strip of rows at a
// time through a window that holds only the rows a copy can still reach.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/image_descriptor.h"

// What a decode found out about its input.
struct StreamOutcome {
    // The output byte position of the first token that wanted input past the
    // end of the data: from there on the picture came from zero bytes and
    // zero bits. -1 when the picture was complete before the data ran out.
    // (A file cut short still decodes; hosts rely on that. This lets a
    // caller tell it apart from a whole one.)
    std::int64_t missingFrom = -1;
};

// imageData is the picture from its first header byte to the end of what is
// available; descriptor comes from ParseImageHeader on the same bytes.
//
// Decodes the first min(decodedSize, pixelsOut.size()) bytes, rounded down to
// whole pixels (the limit), and writes nothing else. For every input, valid or
// not, it never reads imageData or pixelsOut out of bounds: missing input
// reads as zero bytes and zero bits, and a copy source before the first pixel
// or at or past the limit reads as zero.
StreamOutcome DecodeImageStream(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                const ImageDescriptor& descriptor);

// The same decoder with its portable fast loop, whatever the processor has.
// DecodeImageStream picks a second build of that loop on processors that
// have BMI2; the tests run both, since a machine runs only one of them.
StreamOutcome DecodeImageStreamPortably(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                        const ImageDescriptor& descriptor);

namespace stream_detail {

// The decoder's state between two strips. Only stream_decoder.cpp reads or
// writes it; it is here so that a caller can hold it without allocating.
struct State {
    std::uint8_t* out;        // the window
    std::ptrdiff_t p;         // output byte position in the window, a multiple of the unit
    std::ptrdiff_t limit;     // where this strip stops, in the window: p never passes it
    std::int64_t base;        // the picture's byte position of out[0], a multiple of the row
    std::int64_t total;       // the picture's decoded bytes
    const std::uint8_t* ip;   // input cursor
    const std::uint8_t* end;  // end of input
    std::uintptr_t cur;       // bits left of the current bit byte, then a sentinel 1
    std::int32_t width;
    std::int32_t unit;
    std::array<std::uint16_t, 256> colours; // dictionary entries, in output byte order
    std::uint8_t position;                  // dictionary insertion position
    bool portable;                          // the portable fast loop, whatever the processor has
    std::int64_t missingFrom;               // picture position of the first read past the end, or -1
    std::uint32_t pendingUnits;             // what is left of a copy that the last strip cut
    std::ptrdiff_t pendingDelta;            // its source distance in bytes
    // Per picture: the copy tokens' fields for each value of their first 11
    // bits (see stream_decoder.cpp). Pointer-sized: no widening per token.
    std::array<std::ptrdiff_t, 2048> tokens;
};

} // namespace stream_detail

// A decode in strips of whole rows. The caller owns the window; each call of
// DecodeRows decodes as many further rows as fit behind the rows that copies
// may still reach, and hands them over (top-down, width x unit bytes each,
// valid until the next call). Gives the same pixels and the same outcome as
// DecodeImageStream into an area of the decoded size, for any window from
// RowsKept + 1 rows up.
class StreamDecoder {
public:
    // Rows a window keeps behind the next one: the farthest source a copy
    // can name lies 17 rows and 31 pixels back, so 18 rows on a picture 32
    // or more pixels wide, more on narrower ones.
    static std::int32_t RowsKept(std::int32_t width);

    // The window for strips of stripRows rows (at least 1): the rows kept
    // and the strip, or the whole decoded size when that is smaller. 0 for a
    // descriptor without a decodable size.
    static std::size_t WindowBytes(const ImageDescriptor& descriptor, std::int32_t stripRows);

    // window holds WindowBytes(descriptor, n) bytes for some n >= 1; its
    // contents do not matter. The descriptor's size must be decodable
    // (decodedSize > 0).
    StreamDecoder(std::span<const std::uint8_t> imageData, const ImageDescriptor& descriptor,
                  std::span<std::uint8_t> window, bool portable = false);

    struct Rows {
        const std::uint8_t* bytes; // row `first`, then the next ones
        std::int32_t first;        // top-down index of the first row
        std::int32_t count;        // 0 once every row has been handed over
    };
    // At most maxRows rows (maxRows >= 1); the window moves only when full,
    // so short strips cost no more moves than long ones.
    Rows DecodeRows(std::int32_t maxRows = INT32_MAX);

    StreamOutcome Outcome() const { return {state_.missingFrom}; }

    // Decoding while the data is still arriving. A strip decoded from data
    // that ran out is not final: the caller restores the mark it saved
    // before the strip, and decodes the strip again once more data is in.
    // Save makes the window move the next strip would make (so the rows
    // last handed over are no longer valid); a strip then writes only after
    // the mark's position, and the rows before it stay as they were.
    struct Mark {
        std::ptrdiff_t p;
        std::int64_t base;
        std::uint64_t input; // the file position of the input cursor
        std::uintptr_t cur;
        std::array<std::uint16_t, 256> colours;
        std::uint8_t position;
        std::int64_t missingFrom;
        std::uint32_t pendingUnits;
        std::ptrdiff_t pendingDelta;
        std::int32_t nextRow;
    };
    Mark Save();
    void Restore(const Mark& mark);
    // The data, now input.size() bytes from file position origin on, with
    // the input cursor at file position `position` (origin <= position <=
    // origin + input.size()). A mark's position must lie inside it when
    // restored.
    void SetInput(std::span<const std::uint8_t> input, std::uint64_t origin, std::uint64_t position);
    // The file position of the input cursor: the first byte not yet read.
    std::uint64_t InputPosition() const;
    std::int32_t RowsDone() const { return nextRow_; }

private:
    stream_detail::State state_;
    const std::uint8_t* inputBegin_; // file position origin_
    std::uint64_t origin_ = 0;
    std::int32_t rowBytes_;
    std::int32_t windowRows_; // whole rows the window holds
    std::int32_t keptRows_;
    std::int32_t height_;
    std::int32_t nextRow_ = 0; // the first row not yet handed over
};
