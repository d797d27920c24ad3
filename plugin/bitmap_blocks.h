// SPDX-License-Identifier: MIT
// The two movable blocks GetPicture hands to the host, the info block and
// the bits block, filled by the bitmap layer, with the host's progress
// callback called once per row and its cancel honoured. GetPicture builds
// them straight from the stream (BuildBitmapFromStream); BuildBitmap builds
// the same blocks from pixels decoded beforehand.
#pragma once

#include <cstdint>
#include <span>

#include "bitmap/bitmap_builder.h"
#include "format/image_descriptor.h"
#include "format/result_code.h"
#include "format/stream_decoder.h"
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

// The same blocks straight from the picture's stream: it is decoded in
// strips through window (DecodeWindowBytes(descriptor) bytes: the fast
// window; the caller's scratch) and each row goes into the bits block as soon as it is finished,
// so the progress calls come as the rows are decoded (a cancel stops the
// decoding too). outcome, when given, is written on success.
ResultCode BuildBitmapFromStream(const ImageDescriptor& descriptor, std::span<const std::uint8_t> imageData,
                                 std::span<std::uint8_t> window, ProgressCallback progress, IfyrvLong userData,
                                 host::BlockRef* infoHandleOut, host::BlockRef* bitsHandleOut,
                                 StreamOutcome* outcome = nullptr);
