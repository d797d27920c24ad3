// SPDX-License-Identifier: MIT
// The WIC bitmap decoder and its one frame. Initialize reads and decodes the
// whole picture (ReadPicture), so every error a picture can have comes out of
// CreateDecoderFromStream and friends, where programs look for it; after
// that the decoder and its frames only read the shared Picture, so calls
// from several threads at once need no lock. Initialize publishes the
// picture with one compare-and-swap: a second Initialize is refused, also
// when two race.
//
// What a frame reports: the picture's size; 8bppIndexed with its 256
// colours, or 24bppBGR for 15-bit pictures; 96 dpi both ways (see
// GetResolution); the pixels of any rectangle at any stride. YRV has no
// metadata, colour profile, preview or embedded thumbnail, and those calls
// say so with WIC's codes.
#include <windows.h>
#include <wincodec.h>

#include <new>

#include "wic/codec.h"
#include "wic/guids.h"
#include "wic/com_object.h"
#include "wic/picture.h"

namespace {

// What YRV does not have: the answer, with nothing (or none) in the caller's
// out parameter, which may be null.
template <typename Value>
HRESULT Without(Value* out, HRESULT answer)
{
    if (out != nullptr)
        *out = Value{};
    return answer;
}

class Frame final : public ComObject<IWICBitmapFrameDecode> {
public:
    explicit Frame(Picture* picture) : picture_(picture) { picture_->AddRef(); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        const bool known = interfaceId == __uuidof(IUnknown) || interfaceId == __uuidof(IWICBitmapSource) ||
                           interfaceId == __uuidof(IWICBitmapFrameDecode);
        return Answer(known ? static_cast<IWICBitmapFrameDecode*>(this) : nullptr, object);
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override
    {
        if (width == nullptr || height == nullptr)
            return E_INVALIDARG;
        *width = picture_->Width();
        *height = picture_->Height();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (format == nullptr)
            return E_INVALIDARG;
        *format = picture_->PixelFormat();
        return S_OK;
    }
    // The header holds no resolution. Its reader gives 15-bit pictures a
    // vertical density of 2, but from the pixel format alone, the same for
    // every such picture, so it says nothing about any one of them; the DIB
    // every Susie host shows has equal resolutions both ways, and pictures
    // encoded from square-pixel images look right only at 1:1. Half the
    // vertical dpi would make WPF, Direct2D and Office draw every 15-bit
    // picture twice as tall as a Susie viewer does; 96 dpi, the Windows
    // default, draws one pixel per screen pixel at 100% scaling.
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override
    {
        if (dpiX == nullptr || dpiY == nullptr)
            return E_INVALIDARG;
        *dpiX = 96.0;
        *dpiY = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override
    {
        if (palette == nullptr)
            return E_INVALIDARG;
        const WICColor* colours = picture_->Palette();
        if (colours == nullptr)
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return palette->InitializeCustom(const_cast<WICColor*>(colours), 256);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rectangle, UINT stride, UINT bufferSize, BYTE* buffer) override
    {
        return picture_->CopyRectangle(rectangle, stride, bufferSize, buffer);
    }

    // IWICBitmapFrameDecode
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        return Without(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actualCount) override
    {
        return Without(actualCount, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        return Without(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
    }

private:
    ~Frame() { picture_->Release(); }

    Picture* const picture_;
};

class Decoder final : public ComObject<IWICBitmapDecoder> {
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        const bool known = interfaceId == __uuidof(IUnknown) || interfaceId == __uuidof(IWICBitmapDecoder);
        return Answer(known ? static_cast<IWICBitmapDecoder*>(this) : nullptr, object);
    }

    // IWICBitmapDecoder
    // Arbitration between decoders that match the signature: a header this
    // codec accepts is one it decodes whole; anything else it cannot decode
    // at all. Only a failing stream is an error.
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override
    {
        if (stream == nullptr || capability == nullptr)
            return E_INVALIDARG;
        bool decodable = false;
        const HRESULT result = ProbePicture(stream, &decodable);
        if (FAILED(result))
            return result;
        *capability = decodable ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override
    {
        if (stream == nullptr)
            return E_INVALIDARG;
        if (Held() != nullptr)
            return WINCODEC_ERR_WRONGSTATE;
        Picture* picture = nullptr;
        const HRESULT result = ReadPicture(stream, &picture);
        if (FAILED(result))
            return result;
        if (InterlockedCompareExchangePointer(&picture_, picture, nullptr) != nullptr) {
            picture->Release();
            return WINCODEC_ERR_WRONGSTATE;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override
    {
        if (format == nullptr)
            return E_INVALIDARG;
        *format = kContainerFormatYrv;
        return S_OK;
    }
    // What WIC knows of this codec comes from its registration.
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override
    {
        if (info == nullptr)
            return E_INVALIDARG;
        *info = nullptr;
        IWICImagingFactory* factory = nullptr;
        HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
        if (FAILED(result))
            return result;
        IWICComponentInfo* component = nullptr;
        result = factory->CreateComponentInfo(kClsidYrvDecoder, &component);
        factory->Release();
        if (FAILED(result))
            return result;
        result = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo), reinterpret_cast<void**>(info));
        component->Release();
        return result;
    }
    // The colour table is the frame's.
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        return Without(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override
    {
        return Without(preview, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actualCount) override
    {
        return Without(actualCount, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override
    {
        return Without(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        if (count == nullptr)
            return E_INVALIDARG;
        if (Held() == nullptr)
            return WINCODEC_ERR_NOTINITIALIZED;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        if (frame == nullptr)
            return E_INVALIDARG;
        *frame = nullptr;
        Picture* picture = Held();
        if (picture == nullptr)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (index != 0)
            return WINCODEC_ERR_FRAMEMISSING;
        return CreateFrame(picture, frame);
    }

private:
    ~Decoder()
    {
        if (Picture* picture = Held())
            picture->Release();
    }

    // Once set, the picture stays until the decoder goes. Read with a full
    // barrier, so a thread that sees it sees the picture's bytes too.
    Picture* Held() { return static_cast<Picture*>(InterlockedCompareExchangePointer(&picture_, nullptr, nullptr)); }

    PVOID volatile picture_ = nullptr; // a Picture
};

} // namespace

HRESULT CreateDecoder(REFIID interfaceId, void** object)
{
    return Create<Decoder>(interfaceId, object);
}

HRESULT CreateFrame(Picture* picture, IWICBitmapFrameDecode** frame)
{
    if (frame == nullptr)
        return E_POINTER;
    *frame = new (std::nothrow) Frame(picture);
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
}
