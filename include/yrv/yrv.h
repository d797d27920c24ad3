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
    YRV_STATUS_BUFFER_TOO_SMALL = 16,
    /* Reading: the picture is one the format allows, but it has more pixels
     * or needs more bytes than the caller's yrv_limits (or their defaults)
     * allow; refused before anything is allocated for it. offset: the pixel
     * count or the bytes, whichever is past its limit. */
    YRV_STATUS_LIMIT_EXCEEDED = 17
} yrv_status;

/* A short, fixed name for the status, e.g. "width is zero"; never null. */
const char *yrv_status_string(yrv_status status);
/* The enumerator's name without its prefix, e.g. "ZERO_WIDTH", for
 * bindings that name their errors after it; "UNKNOWN" for a number that is
 * no status. Never null. */
const char *yrv_status_name(yrv_status status);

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
    /* From here on: version 2 (struct_size YRV_INFO_SIZE_V2 or more). */
    /* 1 when the format's size limit allows the picture (else decoding
     * gives YRV_STATUS_TOO_LARGE), and 1 when the limits given to the call
     * (or the defaults) allow it in its own layout, INDEX8 for 8-bit
     * pictures and RGB24 for 15-bit ones (else YRV_STATUS_LIMIT_EXCEEDED). */
    uint32_t decodable;
    uint32_t within_limits;
    uint64_t pixel_count; /* width x height */
    /* layout_bytes[L]: the bytes the whole picture takes in layout L at its
     * smallest stride (for YRV_LAYOUT_DIB, rows padded to 4 bytes: the
     * bits block), 0 where the picture has no such layout; [0] and [7] are
     * 0. Exact: at most about 12.9 GB. */
    uint64_t layout_bytes[8];
    /* The colour table as the viewer shows it: red, green, blue, 255 for
     * each of the first palette_count entries (at most 256); the rest, and
     * all of a 15-bit picture's, are zero. */
    uint32_t palette_count;
    uint32_t reserved; /* 0 */
    uint8_t palette[256][4];
} yrv_info;
#define YRV_INFO_SIZE_V1 48
#define YRV_INFO_SIZE_V2 1160

/* What a caller allows a picture to take, checked from the header alone,
 * before anything is allocated for it. A field of 0 takes the default;
 * UINT64_MAX means no limit. A null yrv_limits means the defaults.
 *
 * The defaults, 2^28 pixels (268 million: 16384 x 16384) and 2^30 bytes
 * (1 GiB), are far beyond ordinary pictures (a 71-megapixel photograph, or
 * an A4 page scanned at 1200 dpi, 140 million pixels) yet far below what
 * the format allows (2^31 pixels), which a 47-byte file can claim. */
typedef struct yrv_limits {
    uint32_t struct_size;
    uint32_t reserved;   /* 0 */
    uint64_t max_pixels; /* width x height */
    /* The bytes of the decoded picture in the layout it is decoded to:
     * stride x height, the memory a host allocates for it. */
    uint64_t max_bytes;
} yrv_limits;
#define YRV_LIMITS_SIZE_V1 24
#define YRV_DEFAULT_MAX_PIXELS ((uint64_t)1 << 28)
#define YRV_DEFAULT_MAX_BYTES ((uint64_t)1 << 30)

/* Reads the header and the colour table; the stream is not looked at, so
 * data may end right after them. A picture past the size limit or the
 * default limits still gives its information (decodable and within_limits
 * say so). */
yrv_status yrv_read_info(const uint8_t *data, size_t size, yrv_info *info, yrv_error *error);

/* The same, with within_limits decided by the caller's limits (null: the
 * defaults). */
yrv_status yrv_read_info_limited(const uint8_t *data, size_t size, const yrv_limits *limits, yrv_info *info,
                                 yrv_error *error);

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

/* yrv_decode and yrv_decode_alloc with the caller's limits (null: the
 * defaults, which the two above apply). */
yrv_status yrv_decode_limited(const uint8_t *data, size_t size, yrv_pixel_layout layout, const yrv_limits *limits,
                              uint8_t *pixels, size_t pixels_size, size_t stride, yrv_decode_result *result,
                              yrv_error *error);
yrv_status yrv_decode_alloc_limited(const uint8_t *data, size_t size, yrv_pixel_layout layout,
                                    const yrv_limits *limits, uint8_t **pixels_out, size_t *stride_out,
                                    yrv_decode_result *result, yrv_error *error);

/* A decoder that is given the file's bytes as they arrive, in pieces of any
 * size, and hands out each row as soon as the bytes it comes from are in:
 * for programs that load from a network or a slow disk, or show a picture
 * while it loads. Every other decode in this library runs on it, so the
 * pixels, the truncated flag and the first missing pixel are the same as
 * yrv_decode's for the same bytes, however they were cut.
 *
 *     yrv_decoder_create          the layout and the limits
 *     yrv_decoder_feed ...        until yrv_decoder_info answers OK
 *     yrv_decoder_info            the picture's size: allocate its rows
 *     yrv_decoder_set_output      or yrv_decoder_set_callback
 *     yrv_decoder_feed ...        rows are final as they arrive
 *     yrv_decoder_finish          the data has ended: the rest of the rows
 *     yrv_decoder_destroy
 *
 * Its own memory is a window of rows (about 64 KiB, or the decoded picture
 * when that is smaller) and the bytes given to it that it has not decoded
 * yet. Rows are final in decoding order, from the top; yrv_decoder_rows_done
 * tells how many. A fault in the header, or a picture past the size limit or
 * the limits, is reported by the feed that brings the header in, and again
 * by every later call; a decoder is for one picture and one thread at a
 * time. */
typedef struct yrv_decoder yrv_decoder;

/* layout as for yrv_decode; limits may be null (the defaults) and is
 * copied. *decoder_out is null on an error. */
yrv_status yrv_decoder_create(yrv_pixel_layout layout, const yrv_limits *limits, yrv_decoder **decoder_out,
                              yrv_error *error);

/* Null is allowed. Frees the decoder, never the caller's rows. */
void yrv_decoder_destroy(yrv_decoder *decoder);

/* The next size bytes of the file (data may be null when size is 0). */
yrv_status yrv_decoder_feed(yrv_decoder *decoder, const uint8_t *data, size_t size, yrv_error *error);

/* The picture's information (as yrv_read_info_limited gives it, with
 * stream_size counting the bytes fed so far) once the header and the
 * colour table are in; until then YRV_STATUS_TRUNCATED_HEADER, whose
 * offset is the bytes needed so far. */
yrv_status yrv_decoder_info(const yrv_decoder *decoder, yrv_info *info, yrv_error *error);

/* Where the rows go, once the information is known, at most once, and not
 * after yrv_decoder_set_callback: the caller's buffer, as for yrv_decode
 * (stride 0: the smallest; YRV_LAYOUT_DIB places each row from the bottom
 * of the buffer up). The buffer must stay until the decoder is finished or
 * destroyed. */
yrv_status yrv_decoder_set_output(yrv_decoder *decoder, uint8_t *pixels, size_t pixels_size, size_t stride,
                                  yrv_error *error);

/* Or to a function of the caller's, called during yrv_decoder_feed and
 * yrv_decoder_finish with each run of rows that became final: row_count
 * rows from first_row (counted from the top) on, stride bytes apart, in the
 * layout, valid only during the call. */
typedef void (*yrv_rows_callback)(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows,
                                  size_t stride);
yrv_status yrv_decoder_set_callback(yrv_decoder *decoder, yrv_rows_callback callback, void *user,
                                    yrv_error *error);

/* Rows final so far, counted from the top: 0 to height. */
uint32_t yrv_decoder_rows_done(const yrv_decoder *decoder);

/* The data has ended: decodes the rows that are left (a file cut short
 * reads as zero from there, as in yrv_decode) and fills result (may be
 * null). Needs an output or a callback. After it, only yrv_decoder_destroy
 * and yrv_decoder_info are of use. */
yrv_status yrv_decoder_finish(yrv_decoder *decoder, yrv_decode_result *result, yrv_error *error);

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
    /* From here on: version 2, read by yrv_encode_pixels alone. */
    /* 0: automatic, the one rule every writer of this project follows: an
     * 8-bit picture when the pixels hold at most 256 colours as the format
     * keeps them (five bits a channel), its colour table in the order the
     * colours first appear, else a 15-bit one. 8 or 15: that depth (8 with
     * more than 256 colours is YRV_STATUS_PALETTE_TOO_LONG; reducing the
     * colours is the caller's). */
    uint32_t depth;
    /* What pixels that are not opaque are put on, the format having no
     * alpha: YRV_BACKGROUND(r, g, b), or 0 for white. Each channel becomes
     * (c x a + b x (255 - a) + 127) / 255. */
    uint32_t background;
} yrv_encode_options;
#define YRV_ENCODE_OPTIONS_SIZE_V1 8
#define YRV_ENCODE_OPTIONS_SIZE_V2 16
#define YRV_BACKGROUND(r, g, b) (0x1000000u | (uint32_t)(r) << 16 | (uint32_t)(g) << 8 | (uint32_t)(b))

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

/* What yrv_encode_pixels chose. */
typedef struct yrv_encode_result {
    uint32_t struct_size;
    uint32_t depth;       /* 8 or 15 */
    uint32_t colours;     /* distinct colours as the format keeps them; 257 stands for more than 256 */
    uint32_t composited;  /* 1 when some pixel was not opaque and went onto the background */
} yrv_encode_result;
#define YRV_ENCODE_RESULT_SIZE_V1 16

/* Writes a YRV file from pixels in one of the layouts YRV_LAYOUT_RGB24,
 * BGR24, RGBA32 or BGRA32 (rows as for yrv_encode_rgb; stride 0: the
 * smallest), at the depth options->depth says (automatic by default), with
 * alpha put on the background. result may be null. */
yrv_status yrv_encode_pixels(uint32_t width, uint32_t height, yrv_pixel_layout layout, const uint8_t *pixels,
                             size_t pixels_size, size_t stride, const yrv_encode_options *options,
                             uint8_t **file_out, size_t *file_size, yrv_encode_result *result, yrv_error *error);

/* Frees what yrv_decode_alloc and the encoders return; null is allowed. */
void yrv_free(void *memory);

#ifdef __cplusplus
}
#endif

#endif
