// SPDX-License-Identifier: MIT
// The codec's identities: what WIC, COM and File Explorer know it by. They
// are part of its interface, like the plug-in's export names: once a
// release has been registered on a machine they never change, or the old
// registration would name a class nobody serves.
#pragma once

#include <windows.h>

// The YRV container format, which GetContainerFormat reports and the
// registration's ContainerFormat names.
inline constexpr GUID kContainerFormatYrv = {0xD3CD39E9, 0xCB59, 0x4981, {0x9A, 0x48, 0xED, 0xBF, 0xA3, 0x36, 0x6A, 0x9D}};
// The decoder's class (IWICBitmapDecoder).
inline constexpr CLSID kClsidYrvDecoder = {0x08EEDD3D, 0x03B2, 0x4C0A, {0x86, 0x37, 0x85, 0x7E, 0x81, 0xA9, 0x08, 0xB4}};
// Explorer's thumbnail class (IThumbnailProvider with IInitializeWithStream).
inline constexpr CLSID kClsidYrvThumbnailProvider = {0x120B9ADE, 0x7D28, 0x4FFE, {0xA2, 0xD1, 0x75, 0x32, 0xAC, 0x6A, 0xD0, 0x65}};
// The vendor WIC lets a program ask for (CreateDecoderFromStream's
// pguidVendor).
inline constexpr GUID kVendorIfyrv = {0x6B537407, 0xA19B, 0x439E, {0x86, 0xBF, 0x99, 0xAF, 0x0E, 0x5D, 0x10, 0xD9}};
