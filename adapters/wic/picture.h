// SPDX-License-Identifier: MIT
// A YRV picture as the codec hands it out: read once from the IStream it is
// given, decoded once, then only read. The decoder, its frames and the
// thumbnail provider share one by counted reference, so every call after
// ReadPicture works on memory nobody writes and needs no lock.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "wic/decoded_frame.h"

class Picture {
public:
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    void AddRef() { InterlockedIncrement(&references_); }
    void Release();

    UINT Width() const { return frame_.Width(); }
    UINT Height() const { return frame_.Height(); }
    // GUID_WICPixelFormat8bppIndexed or GUID_WICPixelFormat24bppBGR.
    const GUID& PixelFormat() const;
    // The 256 colours of an 8-bit picture, opaque; null for a 15-bit one.
    const WICColor* Palette() const { return frame_.Palette(); }

    // CopyPixels for any rectangle inside the picture (null: all of it) into
    // rows `stride` bytes apart, top row first; only the rectangle's own bytes
    // of each row are written.
    HRESULT CopyRectangle(const WICRect* rectangle, UINT stride, UINT bufferSize, BYTE* buffer) const;

    friend HRESULT ReadPicture(IStream* stream, Picture** picture);

private:
    Picture() = default;
    ~Picture() = default;

    volatile LONG references_ = 1;
    wic::DecodedFrame frame_;
};

// Reads the picture from the start of the stream (or from where it stands,
// if it cannot seek), and decodes it with the library's default limits. On
// success *picture holds one reference; on failure it is left alone and the
// result says why: WINCODEC_ERR_UNKNOWNIMAGEFORMAT (no YRV signature),
// WINCODEC_ERR_BADHEADER (a header the format refuses, or one cut short),
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE (more than the format or the limits
// allow), E_OUTOFMEMORY, or the stream's own failure. A stream that ends
// inside the pixel data gives the picture with the rest zero, as every
// Susie host shows it.
HRESULT ReadPicture(IStream* stream, Picture** picture);

// Reads the header only and leaves the stream where it was: true when it
// is one ReadPicture accepts. For QueryCapability.
HRESULT ProbePicture(IStream* stream, bool* decodable);
