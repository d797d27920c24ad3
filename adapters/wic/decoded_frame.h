// SPDX-License-Identifier: MIT
// The codec's picture with no Windows in it: read from a stream through a
// read function, decoded by libyrv's row decoder as the bytes arrive, and
// handed out by rectangle in the layout of the frame (palette indices for
// 8-bit pictures, blue-green-red for 15-bit ones). It builds natively too,
// so the native tests and the fuzz target drive the very code the codec
// runs. Its results are HRESULTs as numbers: the codes a WIC program gets,
// which picture.cpp checks against Windows' own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yrv/yrv.h"

namespace wic {

using Result = std::int32_t; // an HRESULT

inline constexpr Result kOk = 0;
inline constexpr Result kUnexpected = static_cast<Result>(0x8000FFFFu);          // E_UNEXPECTED
inline constexpr Result kOutOfMemory = static_cast<Result>(0x8007000Eu);         // E_OUTOFMEMORY
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057u);     // E_INVALIDARG
inline constexpr Result kUnknownImageFormat = static_cast<Result>(0x88982F07u);  // WINCODEC_ERR_UNKNOWNIMAGEFORMAT
inline constexpr Result kInternalError = static_cast<Result>(0x88982F48u);       // WINCODEC_ERR_INTERNALERROR
inline constexpr Result kImageSizeOutOfRange = static_cast<Result>(0x88982F51u); // WINCODEC_ERR_IMAGESIZEOUTOFRANGE
inline constexpr Result kBadHeader = static_cast<Result>(0x88982F61u);           // WINCODEC_ERR_BADHEADER
inline constexpr Result kStreamRead = static_cast<Result>(0x88982F72u);          // WINCODEC_ERR_STREAMREAD
inline constexpr Result kInsufficientBuffer = static_cast<Result>(0x88982F8Cu);  // WINCODEC_ERR_INSUFFICIENTBUFFER

constexpr bool Failed(Result result) { return result < 0; }

// The two bytes every YRV file starts with: the pattern WIC matches.
inline constexpr std::uint8_t kSignature[2] = {0x83, 0xA1};

// What the codec answers for each of the library's statuses, in this one
// place: a header that is not YRV's, one the format refuses (or that the
// data ends inside), a picture past the format's size or the limits, no
// memory. The rest would be a fault of the codec or the library, not of
// the picture.
Result ResultOf(yrv_status status);

// Where the bytes come from: read puts up to `wanted` bytes at `into` and
// their count in *got; a count of 0 means the stream has ended, while a
// short one may be followed by more. A failure is the stream's own result.
struct ByteSource {
    Result (*read)(void* context, std::uint8_t* into, std::size_t wanted, std::size_t* got);
    void* context;
};

// A rectangle of the frame, as WICRect has it.
struct Rectangle {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

class DecodedFrame {
public:
    DecodedFrame() = default;
    ~DecodedFrame();
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;

    // Reads the picture from the source's next byte on and decodes it,
    // within the limits (null: the library's defaults). Reading stops when
    // every row is final or the stream ends; a stream that ends inside the
    // pixel data gives the rest as zero bytes decode, as every Susie host
    // shows it. On failure the frame stays empty (Width() 0) and the
    // result says why: kUnknownImageFormat, kBadHeader,
    // kImageSizeOutOfRange, kOutOfMemory, or the stream's own failure.
    // Once only.
    Result Read(ByteSource source, const yrv_limits* limits);

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    bool IsIndexed() const { return indexed_; }
    // The 256 colours of an 8-bit picture as 0xAARRGGBB, opaque (past the
    // colour table, black); null for a 15-bit one.
    const std::uint32_t* Palette() const { return indexed_ ? palette_ : nullptr; }
    // The whole picture, top row first, Stride() bytes a row with no
    // padding: palette indices, or blue-green-red.
    const std::uint8_t* Pixels() const { return pixels_; }
    std::size_t Stride() const { return stride_; }

    // CopyPixels: any rectangle inside the frame (null: all of it) into
    // rows `stride` bytes apart, top row first; only the rectangle's own
    // bytes of each row are written, and nothing on an error.
    Result CopyRectangle(const Rectangle* rectangle, std::uint32_t stride, std::uint32_t bufferSize,
                         std::uint8_t* buffer) const;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool indexed_ = false;
    std::uint8_t* pixels_ = nullptr;
    std::size_t stride_ = 0;
    std::uint32_t palette_[256]{};
};

// Reads the header and colour table only: kOk when Read would take the
// picture (with the same limits), else what Read would refuse it with; a
// failing stream gives its own failure. For QueryCapability.
Result ProbeFrame(ByteSource source, const yrv_limits* limits);

} // namespace wic
