// SPDX-License-Identifier: MIT
// The codec's picture over an IStream: the stream as the byte source of
// wic::DecodedFrame (decoded_frame.cpp, which does the reading, decoding
// and copying, and builds natively for its tests), and its results as the
// HRESULTs they are.
#include "wic/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

// decoded_frame.h writes its results as numbers; they are these.
static_assert(wic::kUnexpected == E_UNEXPECTED);
static_assert(wic::kOutOfMemory == E_OUTOFMEMORY);
static_assert(wic::kInvalidArgument == E_INVALIDARG);
static_assert(wic::kUnknownImageFormat == WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
static_assert(wic::kInternalError == WINCODEC_ERR_INTERNALERROR);
static_assert(wic::kImageSizeOutOfRange == WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
static_assert(wic::kBadHeader == WINCODEC_ERR_BADHEADER);
static_assert(wic::kStreamRead == WINCODEC_ERR_STREAMREAD);
static_assert(wic::kInsufficientBuffer == WINCODEC_ERR_INSUFFICIENTBUFFER);
static_assert(sizeof(WICRect) == sizeof(wic::Rectangle) && offsetof(WICRect, X) == offsetof(wic::Rectangle, x) &&
              offsetof(WICRect, Y) == offsetof(wic::Rectangle, y) &&
              offsetof(WICRect, Width) == offsetof(wic::Rectangle, width) &&
              offsetof(WICRect, Height) == offsetof(wic::Rectangle, height));
static_assert(sizeof(WICColor) == sizeof(std::uint32_t));

// A short read (S_OK or S_FALSE) may still be followed by more; only a read
// that brings nothing ends the stream.
wic::Result ReadStream(void* context, std::uint8_t* into, std::size_t wanted, std::size_t* got)
{
    ULONG count = 0;
    const HRESULT result =
        static_cast<IStream*>(context)->Read(into, static_cast<ULONG>(std::min<std::size_t>(wanted, 0x7FFFFFFF)),
                                             &count);
    *got = count;
    return FAILED(result) ? result : S_OK;
}

wic::ByteSource SourceOf(IStream* stream)
{
    return {ReadStream, stream};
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

void Picture::Release()
{
    if (InterlockedDecrement(&references_) == 0)
        delete this;
}

const GUID& Picture::PixelFormat() const
{
    return frame_.IsIndexed() ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
}

HRESULT Picture::CopyRectangle(const WICRect* rectangle, UINT stride, UINT bufferSize, BYTE* buffer) const
{
    return frame_.CopyRectangle(reinterpret_cast<const wic::Rectangle*>(rectangle), stride, bufferSize, buffer);
}

HRESULT ReadPicture(IStream* stream, Picture** picture)
{
    if (stream == nullptr || picture == nullptr)
        return E_INVALIDARG;
    SeekToStart(stream);
    Picture* made = new (std::nothrow) Picture;
    if (made == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = made->frame_.Read(SourceOf(stream), nullptr);
    if (FAILED(result)) {
        made->Release();
        return result;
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
    result = wic::ProbeFrame(SourceOf(stream), nullptr);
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
