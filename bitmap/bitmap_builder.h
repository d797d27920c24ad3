// BuildBitmap: turns decoded top-down rows into the two movable blocks handed
// to the host, a BITMAPINFOHEADER with its colour table and the bottom-up,
// four-byte-padded rows, reporting progress once per row.
#pragma once

#include <cstdint>

#include "host_services.h"
#include "ifyrv.h"
#include "image_descriptor.h"
#include "result_code.h"

struct RowGeometry {
    std::int32_t rowBytes; // width, or width x 3 for 24-bit pictures
    std::int32_t rowPad;   // 0 to 3 zero bytes that make the stride a multiple of 4
    std::int32_t stride;
};

RowGeometry RowGeometryOf(const ImageDescriptor& descriptor);

// Size in bytes of the info block for this picture.
std::uint32_t InfoBlockSize(const ImageDescriptor& descriptor);

// What the pixels given to BuildBitmap are: rows as the bitmap holds them
// (palette indices, or blue-green-red after ExpandPixels), or, for a 24-bit
// picture, the decoded colour words (two bytes a pixel, high byte first),
// which are then converted as each row is copied: one pass fewer.
enum class SourcePixels { BitmapRows, ColourWords };

// pixels holds height rows of rowBytes each (width x 2 for ColourWords), top
// row first. Returns ResultSuccess, ResultCancelled or ResultNoMemory
// (ResultInternalError for a descriptor no header can produce); the two
// handles are written only on success, and on any other result no block
// survives.
ResultCode BuildBitmap(const ImageDescriptor& descriptor, const std::uint8_t* pixels,
                       ProgressCallback progress, IfyrvLong userData,
                       host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut,
                       SourcePixels source = SourcePixels::BitmapRows);
