// BuildBitmap: the two movable blocks GetPicture hands to the host, the info
// block and the bits block, filled by the bitmap layer, with the host's
// progress callback called once per row and its cancel honoured.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_builder.h"
#include "format/image_descriptor.h"
#include "format/result_code.h"
#include "ifyrv.h"
#include "platform/host_services.h"

// pixels holds height rows, top row first, as SourceRowBytes says. Returns
// ResultSuccess, ResultCancelled or ResultNoMemory (ResultInternalError for
// a descriptor no header can produce); the two handles are written only on
// success, and on any other result no block survives.
ResultCode BuildBitmap(const ImageDescriptor& descriptor, const std::uint8_t* pixels,
                       ProgressCallback progress, IfyrvLong userData,
                       host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut,
                       SourcePixels source = SourcePixels::BitmapRows);
