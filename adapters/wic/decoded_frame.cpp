// SPDX-License-Identifier: MIT
// Reading a YRV picture from a stream for the codec, on libyrv's row
// decoder: the header and colour table are read first, in chunks, until
// the library can say what the picture is; then a decoder in the frame's
// layout is given those bytes and each chunk after them as it arrives, and
// writes its rows straight into the frame's buffer.
//
// Safe for any stream: the limits are checked from the header alone,
// before the frame's buffer is allocated, so a tiny file that claims a
// huge picture costs a few reads and no memory; the bytes held besides the
// decoder's are the header's and one chunk; reading ends as soon as every
// row is final, so an endless stream ends too; and nothing here throws
// into the host program (plain malloc, every failure a result).
#include "wic/decoded_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace wic {
namespace {

// One read asks for at most this much.
constexpr std::size_t kChunk = std::size_t{64} << 10;
// A bound on the stream bytes a picture can use per byte of its decoded
// units (an index, or a two-byte colour word): every token writes at least
// one unit byte, and the longest takes at most 9 new bytes. The decoder has
// every row final well before this, so it only keeps a stream that never
// ends from being read for ever should that ever not hold.
constexpr std::uint64_t kStreamBytesPerUnitByte = 16;

// The bytes read and not yet handed on: the header while it is read, then
// one chunk at a time. Grows only by what has arrived.
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { std::free(data_); }

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    bool Ended() const { return ended_; }
    void Clear() { size_ = 0; }

    // One read of at most a chunk, after the bytes held.
    Result ReadChunk(ByteSource source)
    {
        if (capacity_ - size_ < kChunk) {
            if (size_ > std::numeric_limits<std::size_t>::max() - kChunk)
                return kOutOfMemory;
            const std::size_t grown = std::max(size_ + kChunk, capacity_ * 2);
            void* moved = std::realloc(data_, grown);
            if (moved == nullptr)
                return kOutOfMemory;
            data_ = static_cast<std::uint8_t*>(moved);
            capacity_ = grown;
        }
        std::size_t got = 0;
        const Result read = source.read(source.context, data_ + size_, kChunk, &got);
        if (Failed(read))
            return read;
        if (got > kChunk)
            return kStreamRead;
        ended_ = got == 0;
        size_ += got;
        return kOk;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool ended_ = false;
};

// Reads until the header and the colour table are in (or the stream ends)
// and says what the picture is: *status is OK for one the frame can be
// made of, else the refusal, a picture past the format's size or the
// limits included. The result is the stream's.
Result ReadHead(ByteSource source, const yrv_limits* limits, Held& held, yrv_info& info, yrv_status& status)
{
    info = yrv_info{};
    info.struct_size = sizeof info;
    yrv_error error{};
    error.struct_size = sizeof error;
    status = YRV_STATUS_TRUNCATED_HEADER;
    // The library says how many bytes it needs so far (the fixed header,
    // then the colour table, up to 33 MB): it is asked again only once they
    // are in, however small the pieces the stream gives.
    std::uint64_t needed = 0;
    while (status == YRV_STATUS_TRUNCATED_HEADER && !held.Ended()) {
        if (const Result read = held.ReadChunk(source); Failed(read))
            return read;
        if (held.Size() < needed && !held.Ended())
            continue;
        status = yrv_read_info_limited(held.Data(), held.Size(), limits, &info, &error);
        needed = error.offset;
    }
    // Too short to show a signature: not a YRV picture at all.
    if (status == YRV_STATUS_TRUNCATED_HEADER && held.Size() < sizeof kSignature)
        status = YRV_STATUS_BAD_SIGNATURE;
    else if (status == YRV_STATUS_OK && info.decodable == 0)
        status = YRV_STATUS_TOO_LARGE;
    else if (status == YRV_STATUS_OK && info.within_limits == 0)
        status = YRV_STATUS_LIMIT_EXCEEDED;
    return kOk;
}

class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { yrv_decoder_destroy(decoder_); }
    yrv_decoder* get() const { return decoder_; }
    yrv_decoder** out() { return &decoder_; }

private:
    yrv_decoder* decoder_ = nullptr;
};

} // namespace

Result ResultOf(yrv_status status)
{
    switch (status) {
    case YRV_STATUS_OK: return kOk;
    case YRV_STATUS_BAD_SIGNATURE: return kUnknownImageFormat;
    case YRV_STATUS_TRUNCATED_HEADER:
    case YRV_STATUS_ZERO_WIDTH:
    case YRV_STATUS_ZERO_HEIGHT:
    case YRV_STATUS_BAD_PIXEL_FORMAT: return kBadHeader;
    case YRV_STATUS_TOO_LARGE:
    case YRV_STATUS_LIMIT_EXCEEDED: return kImageSizeOutOfRange;
    case YRV_STATUS_NO_MEMORY: return kOutOfMemory;
    default: return kInternalError;
    }
}

DecodedFrame::~DecodedFrame() { std::free(pixels_); }

Result DecodedFrame::Read(ByteSource source, const yrv_limits* limits)
{
    if (source.read == nullptr || pixels_ != nullptr)
        return kInvalidArgument;
    Held held;
    yrv_info info;
    yrv_status status;
    if (const Result read = ReadHead(source, limits, held, info, status); Failed(read))
        return read;
    if (status != YRV_STATUS_OK)
        return ResultOf(status);

    const yrv_pixel_layout layout = info.depth == 8 ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_BGR24;
    Decoder decoder;
    status = yrv_decoder_create(layout, limits, decoder.out(), nullptr);
    if (status == YRV_STATUS_OK)
        status = yrv_decoder_feed(decoder.get(), held.Data(), held.Size(), nullptr);
    // What the frame is, from the decoder that makes it.
    if (status == YRV_STATUS_OK)
        status = yrv_decoder_info(decoder.get(), &info, nullptr);
    if (status != YRV_STATUS_OK)
        return ResultOf(status);
    const std::uint64_t bytes = info.layout_bytes[layout];
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max())
        return kImageSizeOutOfRange;
    // No zero fill: the decoder writes every row, a cut file's missing
    // tail as well.
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (pixels == nullptr)
        return kOutOfMemory;
    status = yrv_decoder_set_output(decoder.get(), pixels, static_cast<std::size_t>(bytes), 0, nullptr);

    const std::uint64_t unitBytes = info.pixel_count * (info.depth == 8 ? 1 : 2);
    const std::uint64_t usable = info.data_offset + kStreamBytesPerUnitByte * unitBytes;
    std::uint64_t fed = held.Size();
    Result result = kOk;
    while (status == YRV_STATUS_OK && !held.Ended() && fed < usable &&
           yrv_decoder_rows_done(decoder.get()) < info.height) {
        held.Clear();
        result = held.ReadChunk(source);
        if (Failed(result))
            break;
        fed += held.Size();
        status = yrv_decoder_feed(decoder.get(), held.Data(), held.Size(), nullptr);
    }
    if (!Failed(result) && status == YRV_STATUS_OK)
        status = yrv_decoder_finish(decoder.get(), nullptr, nullptr);
    if (!Failed(result) && status != YRV_STATUS_OK)
        result = ResultOf(status);
    if (Failed(result)) {
        std::free(pixels);
        return result;
    }

    width_ = info.width;
    height_ = info.height;
    indexed_ = info.depth == 8;
    pixels_ = pixels;
    stride_ = yrv_min_stride(info.width, info.depth, layout);
    for (std::size_t k = 0; k < 256 && indexed_; ++k) {
        const std::uint8_t* rgba = info.palette[k];
        palette_[k] = 0xFF000000u | std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 | rgba[2];
    }
    return kOk;
}

Result DecodedFrame::CopyRectangle(const Rectangle* rectangle, std::uint32_t stride, std::uint32_t bufferSize,
                                   std::uint8_t* buffer) const
{
    const auto width = static_cast<std::int32_t>(width_);
    const auto height = static_cast<std::int32_t>(height_);
    const Rectangle whole{0, 0, width, height};
    const Rectangle& r = rectangle != nullptr ? *rectangle : whole;
    // In this order, no sum can overflow: 0 <= x <= width, 0 <= r.width.
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x > width || r.y > height ||
        r.width > width - r.x || r.height > height - r.y)
        return kInvalidArgument;
    if (r.width == 0 || r.height == 0)
        return kOk;
    const std::size_t pixelBytes = indexed_ ? 1 : 3;
    const std::uint64_t rowBytes = std::uint64_t(r.width) * pixelBytes;
    if (buffer == nullptr || stride < rowBytes)
        return kInvalidArgument;
    if (bufferSize < std::uint64_t{stride} * std::uint64_t(r.height - 1) + rowBytes)
        return kInsufficientBuffer;
    for (std::int32_t y = 0; y < r.height; ++y) {
        const std::uint8_t* from = pixels_ + std::size_t(r.y + y) * stride_ + std::size_t(r.x) * pixelBytes;
        std::memcpy(buffer + std::size_t{stride} * std::size_t(y), from, static_cast<std::size_t>(rowBytes));
    }
    return kOk;
}

Result ProbeFrame(ByteSource source, const yrv_limits* limits)
{
    if (source.read == nullptr)
        return kInvalidArgument;
    Held held;
    yrv_info info;
    yrv_status status;
    if (const Result read = ReadHead(source, limits, held, info, status); Failed(read))
        return read;
    return ResultOf(status);
}

} // namespace wic
