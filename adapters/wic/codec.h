// SPDX-License-Identifier: MIT
// The codec's COM classes as the rest of the module creates them: the WIC
// decoder, a frame over a picture, and Explorer's thumbnail provider. Each
// returns the interface asked for, or an error with *object null.
#pragma once

#include <windows.h>
#include <wincodec.h>

class Picture;

HRESULT CreateDecoder(REFIID interfaceId, void** object);
// The frame takes a reference of its own to the picture.
HRESULT CreateFrame(Picture* picture, IWICBitmapFrameDecode** frame);
HRESULT CreateThumbnailProvider(REFIID interfaceId, void** object);
