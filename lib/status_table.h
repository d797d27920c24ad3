// SPDX-License-Identifier: MIT
// The library's faults, one line each: number, name, and the short message
// yrv_status_string gives. yrv_status (include/yrv/yrv.h) and yrv::ErrorKind
// (include/yrv.h) are held to it at compile time (c_interface.cpp), the
// bindings' kinds by the test that reads them all (tests/status_table_check.py),
// and the bindings take the names and messages from the library itself
// (yrv_status_name, yrv_status_string). New faults go at the end.
#pragma once

#define YRV_STATUS_TABLE(X)                                                                         \
    X(0, OK, None, "no error")                                                                      \
    X(1, TRUNCATED_HEADER, Truncated, "data ends inside the header or colour table")                \
    X(2, BAD_SIGNATURE, BadSignature, "not a YRV picture")                                          \
    X(3, ZERO_WIDTH, ZeroWidth, "width is zero")                                                    \
    X(4, ZERO_HEIGHT, ZeroHeight, "height is zero")                                                 \
    X(5, BAD_PIXEL_FORMAT, BadPixelFormat, "unknown pixel format")                                  \
    X(6, TOO_LARGE, TooLarge, "picture too large")                                                  \
    X(7, BAD_DEPTH, BadDepth, "depth is neither 8 nor 15")                                          \
    X(8, BAD_SIZE, BadSize, "width or height is outside 1 to 65535")                                \
    X(9, PIXEL_COUNT_MISMATCH, PixelCountMismatch, "pixel count differs from width x height")       \
    X(10, PALETTE_TOO_LONG, PaletteTooLong, "colour table longer than 256 entries")                 \
    X(11, PALETTE_ON_COLOUR_PICTURE, PaletteOnColourPicture, "colour table on a 15-bit picture")    \
    X(12, PIXEL_OUT_OF_RANGE, PixelOutOfRange, "pixel value out of range")                          \
    X(13, NO_MEMORY, NoMemory, "out of memory")                                                     \
    X(14, INTERNAL, Internal, "internal error")                                                     \
    X(15, INVALID_ARGUMENT, InvalidArgument, "invalid argument")                                    \
    X(16, BUFFER_TOO_SMALL, BufferTooSmall, "buffer too small")                                     \
    X(17, LIMIT_EXCEEDED, LimitExceeded, "picture past the limits set")
