// SPDX-License-Identifier: MIT
// RowDecoder: the library's one road from a file's bytes to rows of pixels.
// yrv_decode, yrv_decoder_* and the C++ Decode and DecodeBmp all run on it.
// Bytes come in pieces of any size; the header is parsed and the limits are
// checked as soon as the header and colour table are in, before anything is
// allocated for the picture; then each row goes out, in the caller's layout,
// as soon as the bytes it comes from have arrived. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/image_descriptor.h"
#include "format/stream_decoder.h"
#include "pixel_rows.h"
#include "yrv.h"
#include "yrv/yrv.h"

namespace yrv::internal {

struct Limits {
    std::uint64_t maxPixels = YRV_DEFAULT_MAX_PIXELS;
    std::uint64_t maxBytes = YRV_DEFAULT_MAX_BYTES;
};

// The bytes the whole picture takes in the layout at its smallest stride
// (the DIB's rows padded to 4 bytes); 0 where it has no such layout.
std::uint64_t LayoutBytes(const ImageDescriptor& descriptor, yrv_pixel_layout layout);

// LimitExceeded (offset: the pixel count or the bytes) when the picture is
// past either limit in this layout.
Error CheckLimits(const ImageDescriptor& descriptor, yrv_pixel_layout layout, const Limits& limits);

// What CheckLimits found, in words: which limit, the picture's need and
// the limit, e.g. "65535 x 32768 pixels (2147450880), more than the limit
// of 268435456".
std::string DescribeLimits(const ImageDescriptor& descriptor, yrv_pixel_layout layout, const Limits& limits);

// The rows in the decoder's own units, for the C++ interface: palette
// indices, or colour words high byte first. Not a yrv_pixel_layout.
inline constexpr auto kUnitsLayout = static_cast<yrv_pixel_layout>(0);

class RowDecoder {
public:
    // Called with count rows from row first (top-down) on, stride bytes
    // apart, valid during the call.
    using Sink = void (*)(void* user, std::int32_t first, std::int32_t count, const std::uint8_t* rows,
                          std::size_t stride);

    // layout: a yrv_pixel_layout or kUnitsLayout.
    RowDecoder(yrv_pixel_layout layout, const Limits& limits);
    ~RowDecoder();
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    // The next bytes of the file. A fault (of the header, of the size or
    // the limits, or no memory) is kept and returned by every later call.
    Error Feed(std::span<const std::uint8_t> bytes);

    // The whole file at once, borrowed rather than copied: it must outlive
    // the decoder. Only as the first input.
    Error Borrow(std::span<const std::uint8_t> file);

    bool HasHeader() const { return header_.has_value(); }
    // Before the header: the bytes the header and colour table need so far.
    std::uint64_t HeaderBytesNeeded() const { return needed_; }
    const ImageDescriptor& Descriptor() const { return header_->descriptor; }
    // What yrv::ReadInfo says of the header, with the stream so far.
    Info HeaderInfo() const;
    std::uint32_t ColourTableEntries() const { return header_->tableEntries; }
    std::uint64_t BytesFed() const { return fed_; }
    // The bytes of one row in the layout.
    std::size_t RowBytes() const { return rowBytes_; }
    Error Fault() const { return fault_; }
    const Limits& Allowed() const { return limits_; }
    // The fault in words, as yrv::Describe gives it, or for a limit with
    // the picture's need and the limit.
    std::string DescribeFault() const;

    // Where the rows go; once, after the header, before Finish. The caller
    // has checked the buffer: stride >= RowBytes(), and stride x (height -
    // 1) + RowBytes() bytes at pixels.
    Error SetOutput(std::uint8_t* pixels, std::size_t stride);
    Error SetSink(Sink sink, void* user);
    bool HasOutput() const { return pixels_ != nullptr || sink_ != nullptr; }

    // The data has ended: decodes the rows left (missing data reads as
    // zero) and says where the data ran out.
    Error Finish(StreamOutcome& outcome);
    bool Finished() const { return finished_; }

    std::int32_t RowsDone() const { return rowsOut_; }

private:
    struct Header {
        ImageDescriptor descriptor;
        std::uint32_t tableEntries;
        Info info;
    };

    Error TakeHeader(std::span<const std::uint8_t> file);
    // The checks SetOutput and SetSink share; given: their argument is one.
    Error PrepareOutput(bool given);
    Error Fail(Error error);
    void Start();
    void Advance();
    void Emit(const StreamDecoder::Rows& rows);
    void Compact();
    std::span<const std::uint8_t> Input() const;

    yrv_pixel_layout layout_;
    Limits limits_;
    Error fault_;
    std::optional<Header> header_;
    std::uint64_t needed_ = 0;
    std::uint64_t fed_ = 0;
    std::size_t rowBytes_ = 0;

    // The bytes not yet decoded, from file position origin_ on: copies of
    // what was fed, or the borrowed file (origin 0).
    std::vector<std::uint8_t> kept_;
    std::span<const std::uint8_t> borrowed_;
    std::uint64_t origin_ = 0;

    std::uint8_t* pixels_ = nullptr;
    std::size_t stride_ = 0;
    Sink sink_ = nullptr;
    void* user_ = nullptr;
    std::unique_ptr<LayoutWriter> writer_;
    std::vector<std::uint8_t> scratch_; // a strip in the layout, for a sink

    // Not zeroed: the strip decoder writes each byte before it reads it,
    // and filling 64 KiB on every call cost the flat pictures up to a
    // tenth of their decode.
    std::unique_ptr<std::uint8_t[]> window_;
    std::optional<StreamDecoder> decoder_;
    std::int32_t stripRows_ = 1;
    std::int32_t rowsOut_ = 0;
    std::uint64_t retryAt_ = 0; // fed_ at which a strip that ran out is tried again
    bool finished_ = false;
};

} // namespace yrv::internal
