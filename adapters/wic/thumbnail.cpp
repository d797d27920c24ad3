// SPDX-License-Identifier: MIT
// File Explorer's thumbnail provider for .yrv files. Explorer hands it the
// file as a stream (IInitializeWithStream) and asks for a bitmap that fits
// a square of cx pixels. The picture comes from the codec's own decoder,
// not through the registry, so thumbnails do not depend on WIC picking this
// codec; WIC's format converter and its Fant scaler, which averages every
// source pixel into the thumbnail, do the rest, as for any WIC picture.
#include <windows.h>
#include <wincodec.h>
#include <propsys.h>
#include <thumbcache.h>

#include "wic/codec.h"
#include "wic/com_object.h"
#include "wic/picture.h"

namespace {

// Releases a COM pointer when it goes out of scope.
template <typename Interface>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    Interface** out() { return &pointer_; }
    void** outVoid() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

// The picture's shape in a cx-pixel square: the longer side cx, the other
// in proportion, rounded, and at least one pixel.
void FitInSquare(UINT width, UINT height, UINT cx, UINT* fitWidth, UINT* fitHeight)
{
    const UINT64 longer = width > height ? width : height;
    const auto scaled = [&](UINT side) {
        const UINT64 fit = (UINT64{side} * cx + longer / 2) / longer;
        return static_cast<UINT>(fit > 0 ? fit : 1);
    };
    *fitWidth = scaled(width);
    *fitHeight = scaled(height);
}

class ThumbnailProvider final : public ComObject<IInitializeWithStream, IThumbnailProvider> {
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (interfaceId == __uuidof(IUnknown) || interfaceId == __uuidof(IInitializeWithStream))
            return Answer(static_cast<IInitializeWithStream*>(this), object);
        return Answer(interfaceId == __uuidof(IThumbnailProvider) ? static_cast<IThumbnailProvider*>(this) : nullptr,
                      object);
    }

    // IInitializeWithStream: once per object, as the shell calls it.
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override
    {
        if (stream == nullptr)
            return E_INVALIDARG;
        stream->AddRef();
        if (InterlockedCompareExchangePointer(&stream_, stream, nullptr) != nullptr) {
            stream->Release();
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        }
        return S_OK;
    }

    // IThumbnailProvider
    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override
    {
        if (bitmap == nullptr || alpha == nullptr || cx == 0)
            return E_INVALIDARG;
        *bitmap = nullptr;
        auto* stream = static_cast<IStream*>(InterlockedCompareExchangePointer(&stream_, nullptr, nullptr));
        if (stream == nullptr)
            return E_UNEXPECTED;

        Picture* picture = nullptr;
        HRESULT result = ReadPicture(stream, &picture);
        if (FAILED(result))
            return result;
        Held<IWICBitmapFrameDecode> frame;
        result = CreateFrame(picture, frame.out());
        const UINT width = picture->Width();
        const UINT height = picture->Height();
        picture->Release();
        if (FAILED(result))
            return result;

        UINT fitWidth;
        UINT fitHeight;
        FitInSquare(width, height, cx, &fitWidth, &fitHeight);
        const UINT64 stride = UINT64{fitWidth} * 4;
        if (stride * fitHeight > 0x7FFFFFFF)
            return E_INVALIDARG;

        Held<IWICImagingFactory> factory;
        Held<IWICFormatConverter> converter;
        Held<IWICBitmapScaler> scaler;
        result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                  factory.outVoid());
        if (SUCCEEDED(result))
            result = factory->CreateFormatConverter(converter.out());
        if (SUCCEEDED(result))
            result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                           0.0, WICBitmapPaletteTypeCustom);
        if (SUCCEEDED(result))
            result = factory->CreateBitmapScaler(scaler.out());
        if (SUCCEEDED(result))
            result = scaler->Initialize(converter.get(), fitWidth, fitHeight, WICBitmapInterpolationModeFant);
        if (FAILED(result))
            return result;

        // Top-down rows of blue, green, red and an opaque alpha.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = static_cast<LONG>(fitWidth);
        info.bmiHeader.biHeight = -static_cast<LONG>(fitHeight);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (made == nullptr)
            return E_OUTOFMEMORY;
        result = scaler->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(stride * fitHeight),
                                    static_cast<BYTE*>(bits));
        if (FAILED(result)) {
            DeleteObject(made);
            return result;
        }
        *bitmap = made;
        *alpha = WTSAT_RGB; // YRV pictures have no transparency
        return S_OK;
    }

private:
    ~ThumbnailProvider()
    {
        if (stream_ != nullptr)
            static_cast<IStream*>(stream_)->Release();
    }

    PVOID volatile stream_ = nullptr; // an IStream, set once
};

} // namespace

HRESULT CreateThumbnailProvider(REFIID interfaceId, void** object)
{
    return Create<ThumbnailProvider>(interfaceId, object);
}
