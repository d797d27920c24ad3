/* SPDX-License-Identifier: MIT */
/* libyrv: read, decode and write YRV pictures, from C or from any language
 * that can call C.
 *
 * Every function works on bytes in memory, keeps no state between calls
 * and may be called from several threads at once. Nothing is thrown and
 * nothing is printed: each call that can fail returns a yrv_status, and
 * when given a yrv_error it also says exactly what went wrong.
 *
 * The decoder is the one the Susie plug-in ifyrv runs, so a picture decodes
 * here exactly as a viewer shows it. A file cut short still decodes (the
 * missing data reads as zero, as the plug-in has it), and the decode result
 * says so.
 *
 * Memory: pixel buffers are the caller's, and the library writes nothing
 * outside [pixels, pixels + pixels_size). What yrv_decode_alloc and the
 * encoders return is freed with yrv_free.
 *
 * Structs that grow. Each struct passed in starts with struct_size, which
 * the caller sets to sizeof the struct as its header declares it:
 *
 *     yrv_info info = {.struct_size = sizeof info};      (C)
 *     yrv_info info{}; info.struct_size = sizeof info;   (C++)
 *
 * A later version of this header may add fields at the end, never move or
 * remove one. The library refuses a struct_size smaller than the first
 * version's (the YRV_*_SIZE_V1 numbers below) with
 * YRV_STATUS_INVALID_ARGUMENT, reads and writes only the fields it knows
 * and writes no byte at or past struct_size. A program built against a newer
 * header that runs on an older library therefore finds the newer fields as
 * it set them: zero-initialise the struct, as above, and a field the
 * library did not fill reads as zero. yrv_version tells which library runs.
 * Every struct has the same layout in 32-bit and 64-bit programs.
 *
 * A yrv_error whose struct_size is too small is treated the same way: the
 * call returns YRV_STATUS_INVALID_ARGUMENT and writes nothing to it.
 */
#ifndef YRV_YRV_H
#define YRV_YRV_H

#include <stddef.h>
#include <stdint.h>

#include "yrv/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* (major << 16) | (minor << 8) | patch of the library that runs; compare
 * with YRV_VERSION, the version of this header. */
uint32_t yrv_version(void);
/* "major.minor.patch" */
const char *yrv_version_string(void);

/* The values never change; new ones are added at the end. */
typedef enum yrv_status {
    YRV_STATUS_OK = 0,
    /* Reading. The error's offset is the byte at fault. */
    YRV_STATUS_TRUNCATED_HEADER = 1, /* the data ends inside the header or colour table;
                                        offset: the size they need */
    YRV_STATUS_BAD_SIGNATURE = 2,    /* no 83 A1 at byte 0: not a YRV picture */
    YRV_STATUS_ZERO_WIDTH = 3,
    YRV_STATUS_ZERO_HEIGHT = 4,
    YRV_STATUS_BAD_PIXEL_FORMAT = 5, /* byte 0x10 is neither 1 (8-bit) nor 2 (15-bit) */
    /* Reading or writing: the decoded pixels (width x height bytes, x 2 for
     * 15-bit pictures) would take 2 GiB or more, which the plug-in refuses. */
    YRV_STATUS_TOO_LARGE = 6,
    /* Writing. The offset is the pixel or count at fault. */
    YRV_STATUS_BAD_DEPTH = 7,
    YRV_STATUS_BAD_SIZE = 8, /* width or height outside 1 to 65535 */
    YRV_STATUS_PIXEL_COUNT_MISMATCH = 9,
    YRV_STATUS_PALETTE_TOO_LONG = 10, /* more than 256 colours; offset: the count */
    YRV_STATUS_PALETTE_ON_COLOUR_PICTURE = 11,
    YRV_STATUS_PIXEL_OUT_OF_RANGE = 12,
    /* Either. */
    YRV_STATUS_NO_MEMORY = 13,
    YRV_STATUS_INTERNAL = 14, /* a fault in the library, not in the input */
    /* The call itself: a null pointer, a struct_size too small, an unknown
     * layout or parse mode, a stride shorter than a row, or a layout the
     * picture cannot have. */
    YRV_STATUS_INVALID_ARGUMENT = 15,
    /* A caller's buffer cannot hold what it must; offset: the bytes needed
     * (UINT64_MAX when that does not fit 64 bits). */
    YRV_STATUS_BUFFER_TOO_SMALL = 16
} yrv_status;

/* A short, fixed name for the status, e.g. "width is zero"; never null. */
const char *yrv_status_string(yrv_status status);

typedef struct yrv_error {
    uint32_t struct_size; /* the caller's sizeof(yrv_error) */
    yrv_status status;
    uint64_t offset; /* as each status says; else 0 */
    /* One line of English, NUL-terminated, e.g. "width is zero (byte 0x1c)". */
    char message[160];
} yrv_error;
#define YRV_ERROR_SIZE_V1 176

/* What the header says. */
typedef struct yrv_info {
    uint32_t struct_size;
    uint32_t width;        /* 1 to 65535 */
    uint32_t height;       /* 1 to 65535 */
    uint32_t depth;        /* 8: palette indices; 15: colour words */
    uint32_t bitmap_depth; /* 8 or 24: the depth of the bitmap a viewer gets */
    uint32_t horizontal_density;
    uint32_t vertical_density;
    uint32_t has_colour_table; /* 0 or 1 */
    /* Entries as stored; only the first 256 name colours, and indices past
     * the end show black. */
    uint32_t colour_table_entries;
    uint32_t data_offset; /* where the compressed stream starts */
    uint64_t stream_size; /* bytes from there to the end of the data */
} yrv_info;
#define YRV_INFO_SIZE_V1 48

/* Reads the header and the colour table; the stream is not looked at, so
 * data may end right after them. */
yrv_status yrv_read_info(const uint8_t *data, size_t size, yrv_info *info, yrv_error *error);

/* How decoded pixels are laid out in the caller's buffer. Rows are top row
 * first, except in YRV_LAYOUT_DIB. Every layout of 8-bit pictures goes
 * through the colour table; colours are the viewer's: each 5-bit field
 * becomes the top five bits of its channel (31 gives 0xF8). */
typedef enum yrv_pixel_layout {
    YRV_LAYOUT_INDEX8 = 1, /* one palette index a pixel; 8-bit pictures only */
    YRV_LAYOUT_RGB24 = 2,
    YRV_LAYOUT_BGR24 = 3,
    YRV_LAYOUT_RGBA32 = 4, /* alpha 255 */
    YRV_LAYOUT_BGRA32 = 5, /* alpha 255 */
    /* The rows of the bitmap GetPicture hands a host: bottom row first, 8-bit
     * indices for 8-bit pictures and blue-green-red for 15-bit ones. With a
     * stride of the row bytes rounded up to 4 and the buffer zeroed first,
     * the buffer is GetPicture's bits block byte for byte (see also
     * yrv_dib_info). */
    YRV_LAYOUT_DIB = 6
} yrv_pixel_layout;

/* The bytes of one row of a picture of this width and depth (8 or 15) in
 * this layout: the smallest stride. 0 when there is no such row: a width
 * outside 1 to 65535, another depth, an unknown layout, or INDEX8 for a
 * 15-bit picture. */
size_t yrv_min_stride(uint32_t width, uint32_t depth, yrv_pixel_layout layout);

typedef struct yrv_decode_result {
    uint32_t struct_size;
    uint32_t width;
    uint32_t height;
    uint32_t depth; /* 8 or 15 */
    /* 1 when the data ended before the picture was complete: from
     * first_missing_pixel on, the pixels are what zero bytes decode to. */
    uint32_t truncated;
    /* 8-bit pictures: the colour table entries the file stores, at most
     * 256; the palette's later entries are black. 15-bit pictures: 0. */
    uint32_t palette_count;
    /* -1 when the data held the whole picture; else the first pixel,
     * counted row by row from the top left, that came from data past the
     * end. */
    int64_t first_missing_pixel;
    /* 8-bit pictures: red, green, blue, 255 for each index; all zero for
     * 15-bit pictures. */
    uint8_t palette[256][4];
} yrv_decode_result;
#define YRV_DECODE_RESULT_SIZE_V1 1056

/* Decodes into the caller's buffer. stride is the distance in bytes from
 * one row's start to the next; 0 means yrv_min_stride. Only each row's
 * bytes are written: the bytes between rows are left as they were. The
 * buffer must hold stride x (height - 1) bytes plus one row, else
 * YRV_STATUS_BUFFER_TOO_SMALL; every check is made before a byte is
 * written, so on any error the buffer is untouched. result may be null. */
yrv_status yrv_decode(const uint8_t *data, size_t size, yrv_pixel_layout layout, uint8_t *pixels,
                      size_t pixels_size, size_t stride, yrv_decode_result *result, yrv_error *error);

/* The same into a buffer the library allocates, of *stride_out x height
 * bytes; free it with yrv_free. The stride is the smallest one, except for
 * YRV_LAYOUT_DIB, whose rows are padded to 4 bytes with zeros: GetPicture's
 * bits block. On an error *pixels_out is null and *stride_out is 0. */
yrv_status yrv_decode_alloc(const uint8_t *data, size_t size, yrv_pixel_layout layout, uint8_t **pixels_out,
                            size_t *stride_out, yrv_decode_result *result, yrv_error *error);

/* The info block GetPicture hands a host, byte for byte: a
 * BITMAPINFOHEADER (40 bytes, little-endian), for 8-bit pictures a colour
 * table of 256 blue-green-red-zero entries, then four zero bytes: 1068
 * bytes for 8-bit pictures, 44 for 15-bit ones. Needs only the header.
 * *written (when written is not null) is the size of the block, also when
 * out_size is too small (YRV_STATUS_BUFFER_TOO_SMALL); out may be null
 * when out_size is 0. */
yrv_status yrv_dib_info(const uint8_t *data, size_t size, uint8_t *out, size_t out_size, size_t *written,
                        yrv_error *error);
#define YRV_DIB_INFO_MAX_SIZE 1068

/* How the encoder chooses its tokens: OPTIMAL writes the smallest files;
 * GREEDY is several times faster, and its files are a few percent larger. */
typedef enum yrv_parse {
    YRV_PARSE_OPTIMAL = 0,
    YRV_PARSE_LAZY = 1,
    YRV_PARSE_GREEDY = 2
} yrv_parse;

typedef struct yrv_encode_options {
    uint32_t struct_size;
    yrv_parse parse;
} yrv_encode_options;
#define YRV_ENCODE_OPTIONS_SIZE_V1 8

/* Writes an 8-bit YRV file. indices: height rows of width bytes, top row
 * first, stride bytes apart (0: width); indices_size must cover stride x
 * (height - 1) bytes plus one row. palette_rgb: palette_count (0 to 256)
 * red-green-blue triples, of which each channel keeps its top five bits;
 * indices past the end show black; may be null when palette_count is 0.
 * options may be null: the defaults. On success *file_out holds
 * *file_size bytes, to be freed with yrv_free; on an error it is null. */
yrv_status yrv_encode_indexed(uint32_t width, uint32_t height, const uint8_t *indices, size_t indices_size,
                              size_t stride, const uint8_t *palette_rgb, uint32_t palette_count,
                              const yrv_encode_options *options, uint8_t **file_out, size_t *file_size,
                              yrv_error *error);

/* Writes a 15-bit YRV file from red-green-blue pixels (3 bytes each, rows
 * as above; stride 0: width x 3). Each channel keeps its top five bits, so
 * a decoded picture encodes back to itself. */
yrv_status yrv_encode_rgb(uint32_t width, uint32_t height, const uint8_t *rgb, size_t rgb_size, size_t stride,
                          const yrv_encode_options *options, uint8_t **file_out, size_t *file_size,
                          yrv_error *error);

/* Frees what yrv_decode_alloc and the encoders return; null is allowed. */
void yrv_free(void *memory);

#ifdef __cplusplus
}
#endif

#endif
