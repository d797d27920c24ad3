// SPDX-License-Identifier: MIT
// The one translation unit that defines the GUIDs the system headers only
// declare (WIC's pixel formats, decoder category and factory class), so the
// module needs no import library for them.
#include <windows.h>

#include <initguid.h>

#include <wincodec.h>
