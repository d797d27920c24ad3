// SPDX-License-Identifier: MIT
// Reading a YRV picture through an IStream and handing out its pixels the
// way WIC wants them. The format's own code does the work: CheckImageHeader
// decides the header, DecodeImageStream the pixels, ConvertPalette and
// ConvertColourRow the colours, so a WIC program gets the same pixels as a
// Susie host.
//
// Safe for any stream: the stream is read in bounded steps into one block
// that grows only by what has arrived, never by what a header claims; it
// is read no further than the stream bytes a picture of that size can use
// (kStreamBytesPerOutputByte), so an endless stream ends too; and nothing
// here throws into the host program (plain malloc, every failure an
// HRESULT). Every size is checked before it is used, in 64 bits.
#include "wic/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "bitmap/colour_convert.h"
#include "format/header.h"
#include "format/layout.h"
#include "format/stream_decoder.h"

namespace {

// The largest input block: what a 32-bit process can address in one piece.
constexpr std::uint64_t kMaxInputBytes = 0x7FFFFFFF;
// A bound on the stream bytes per byte of output: every token writes at
// least one byte, and the longest (a copy from rows above with a 30-bit
// gamma length, 72 bits) takes at most 9 new bit bytes; a literal takes at
// most 3. Bytes beyond dataOffset + 9 x decodedSize are never decoded, so
// reading stops there (with room to spare, at 16 x).
constexpr std::uint64_t kStreamBytesPerOutputByte = 16;
// One Read call asks for at most this much.
constexpr std::size_t kReadStep = 1 << 20;

// The bytes read so far.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes() { std::free(data_); }

    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
    bool Ended() const { return ended_; }

    // Reads on until it holds `wanted` bytes (at most kMaxInputBytes) or the
    // stream has ended.
    HRESULT ReadUpTo(IStream* stream, std::uint64_t wanted)
    {
        wanted = std::min(wanted, kMaxInputBytes);
        while (size_ < wanted && !ended_) {
            if (size_ == capacity_) {
                const auto grown = static_cast<std::size_t>(
                    std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{capacity_} * 2, 4096), wanted));
                void* moved = std::realloc(data_, grown);
                if (moved == nullptr)
                    return E_OUTOFMEMORY;
                data_ = static_cast<std::uint8_t*>(moved);
                capacity_ = grown;
            }
            const auto ask = static_cast<ULONG>(std::min(capacity_ - size_, kReadStep));
            ULONG got = 0;
            const HRESULT read = stream->Read(data_ + size_, ask, &got);
            if (FAILED(read))
                return read;
            if (got > ask)
                return WINCODEC_ERR_STREAMREAD;
            // A short read (S_OK or S_FALSE) may still be followed by more;
            // only a read that brings nothing ends the stream.
            ended_ = got == 0;
            size_ += got;
        }
        return S_OK;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool ended_ = false;
};

// Reads until the header can be decided. The checker asks for more only when
// the bytes ran out, each time for more than before (2, 0x20, 0x23, the end
// of the colour table), so there are at most four rounds.
HRESULT ReadHeader(IStream* stream, InputBytes& input, ImageDescriptor& descriptor)
{
    HRESULT result = input.ReadUpTo(stream, layout::kTableAt);
    HeaderCheck check{};
    while (SUCCEEDED(result)) {
        check = CheckImageHeader(input.Bytes(), descriptor);
        if (check.fault != HeaderFault::Truncated || input.Ended())
            break;
        result = input.ReadUpTo(stream, check.offset);
    }
    if (FAILED(result))
        return result;
    switch (check.fault) {
    case HeaderFault::None: break;
    case HeaderFault::BadSignature: return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case HeaderFault::Truncated:
        // Too short to show the signature is not a YRV picture at all.
        return input.Bytes().size() < 2 ? WINCODEC_ERR_UNKNOWNIMAGEFORMAT : WINCODEC_ERR_BADHEADER;
    default: return WINCODEC_ERR_BADHEADER;
    }
    // The parser marks a picture whose decoded units would pass 2^31 - 1
    // bytes; the plug-in refuses the same ones.
    return descriptor.decodedSize > 0 ? S_OK : WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
}

// The picture starts where the stream does (WIC's signature patterns count
// from there too; a picture inside a larger stream comes as a stream over
// its region). A stream that cannot seek is read from where it stands.
void SeekToStart(IStream* stream)
{
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
}

} // namespace

Picture::~Picture() { std::free(units_); }

void Picture::Release()
{
    if (InterlockedDecrement(&references_) == 0)
        delete this;
}

const GUID& Picture::PixelFormat() const
{
    return IsIndexed() ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
}

HRESULT ReadPicture(IStream* stream, Picture** picture)
{
    if (stream == nullptr || picture == nullptr)
        return E_INVALIDARG;
    SeekToStart(stream);
    InputBytes input;
    ImageDescriptor descriptor;
    HRESULT result = ReadHeader(stream, input, descriptor);
    if (FAILED(result))
        return result;
    const auto decodedSize = static_cast<std::uint64_t>(descriptor.decodedSize);
    result = input.ReadUpTo(stream, std::uint64_t(descriptor.dataOffset) + kStreamBytesPerOutputByte * decodedSize);
    if (FAILED(result))
        return result;

    Picture* made = new (std::nothrow) Picture;
    if (made == nullptr)
        return E_OUTOFMEMORY;
    made->descriptor_ = descriptor;
    // No zero fill: the decoder writes every byte of an area of the decoded
    // size, a cut file's missing tail as well.
    made->units_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(decodedSize)));
    if (made->units_ == nullptr) {
        made->Release();
        return E_OUTOFMEMORY;
    }
    DecodeImageStream({made->units_, static_cast<std::size_t>(decodedSize)}, input.Bytes(), descriptor);
    if (made->IsIndexed()) {
        RgbQuad table[256];
        ConvertPalette(descriptor, table);
        for (int k = 0; k < 256; ++k)
            made->palette_[k] = 0xFF000000u | UINT{table[k].rgbRed} << 16 | UINT{table[k].rgbGreen} << 8 |
                                table[k].rgbBlue;
    }
    *picture = made;
    return S_OK;
}

HRESULT ProbePicture(IStream* stream, bool* decodable)
{
    if (stream == nullptr || decodable == nullptr)
        return E_INVALIDARG;
    LARGE_INTEGER none{};
    ULARGE_INTEGER was{};
    HRESULT result = stream->Seek(none, STREAM_SEEK_CUR, &was);
    if (FAILED(result))
        return result;
    SeekToStart(stream);
    InputBytes input;
    ImageDescriptor descriptor;
    result = ReadHeader(stream, input, descriptor);
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
    const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
    // A header the codec refuses is an answer; a failing stream is not.
    const bool answered = SUCCEEDED(result) || result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT ||
                          result == WINCODEC_ERR_BADHEADER || result == WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (!answered)
        return result;
    *decodable = SUCCEEDED(result);
    return restored;
}

HRESULT Picture::CopyRectangle(const WICRect* rectangle, UINT stride, UINT bufferSize, BYTE* buffer) const
{
    const auto width = static_cast<INT>(Width());
    const auto height = static_cast<INT>(Height());
    const WICRect whole{0, 0, width, height};
    const WICRect& r = rectangle != nullptr ? *rectangle : whole;
    // In this order, no sum can overflow: 0 <= X <= width, 0 <= Width.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || r.X > width || r.Y > height ||
        r.Width > width - r.X || r.Height > height - r.Y)
        return E_INVALIDARG;
    if (r.Width == 0 || r.Height == 0)
        return S_OK;
    const std::uint64_t pixelBytes = IsIndexed() ? 1 : 3;
    const std::uint64_t rowBytes = std::uint64_t(r.Width) * pixelBytes;
    if (buffer == nullptr || stride < rowBytes)
        return E_INVALIDARG;
    if (bufferSize < std::uint64_t{stride} * std::uint64_t(r.Height - 1) + rowBytes)
        return WINCODEC_ERR_INSUFFICIENTBUFFER;

    const std::size_t unit = IsIndexed() ? 1 : 2;
    for (INT y = 0; y < r.Height; ++y) {
        const std::uint8_t* from = units_ + (std::size_t(r.Y + y) * std::size_t(width) + std::size_t(r.X)) * unit;
        BYTE* to = buffer + std::size_t{stride} * std::size_t(y);
        if (IsIndexed())
            std::memcpy(to, from, static_cast<std::size_t>(rowBytes));
        else
            ConvertColourRow(from, to, r.Width);
    }
    return S_OK;
}
