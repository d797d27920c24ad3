/* SPDX-License-Identifier: MIT */
/* yrvload, yrvload_buffer and yrvload_source: YRV pictures for libvips, over
 * libyrv's C interface, so the pixels are the ones a Susie viewer gets.
 *
 * All three read through a VipsSource (a file or a buffer is made into
 * one), so there is one reader. The header comes from libyrv's row decoder
 * fed a few kilobytes at a time until it has the header and colour table:
 * nothing of the stream is decoded for it, so vipsheader costs no decode.
 * The pixels are a sequential pipeline: each strip libvips asks for is
 * decoded from the bytes read since the last one, and the decoder hands
 * its rows over as soon as they are final, so a picture of any size loads
 * in the decoder's window of rows plus the rows of the strips in flight.
 *
 * Both depths load as 3-band uchar sRGB, the viewer's colours: an 8-bit
 * picture's palette is applied here, as every other adapter shows it, and
 * "yrv-depth" says which depth the file has. The resolution is libvips'
 * own for pictures that have none, 1 pixel per millimetre both ways: the
 * header stores no densities (libyrv's 1:2 for 15-bit pictures follows
 * from the pixel format alone), and every Susie host shows square pixels.
 *
 * libvips sets no pixel limit of its own, so libyrv's defaults apply (2^28
 * pixels, 1 GiB of decoded pixels), checked from the header before anything
 * is allocated; "unlimited" lifts them, leaving the format's own limit.
 *
 * A file cut short loads as the plug-in shows it, the missing data reading
 * as zero: libvips' warning says so, and "yrv-truncated" is set to the first
 * pixel (counted row by row from the top left) that came from missing data.
 * With fail_on=truncated (or stricter) it is an error instead. */
#include <string.h>

#include <vips/vips.h>

#include <yrv/yrv.h>

#include "yrv_vips.h"

/* What each read from the source asks for, and the most given to the
 * decoder at once: a small piece, so that the rows one feed makes past the
 * strip being filled stay few. */
#define READ_BYTES (64 * 1024)
#define FEED_BYTES (4 * 1024)

typedef struct _VipsForeignLoadYrv {
    VipsForeignLoad parent_object;

    /* Set by each subclass before the base class's build. */
    VipsSource *source;
    gboolean unlimited;

    yrv_decoder *decoder;
    yrv_info info;
    size_t row_bytes;

    /* Bytes read from the source and not yet fed. */
    guchar *input;
    size_t input_start, input_end;
    gboolean source_ended;

    /* Rows the decoder has made and no strip has taken yet: rows
     * backlog_first onwards, backlog_rows of them, from
     * backlog + backlog_start x row_bytes. */
    guchar *backlog;
    size_t backlog_capacity; /* in rows */
    size_t backlog_start;
    size_t backlog_rows;
    int backlog_first;
    gboolean backlog_failed; /* no memory for a row the decoder made */
    int next_row;            /* the first row no strip has taken */

    gboolean finished;
} VipsForeignLoadYrv;

typedef VipsForeignLoadClass VipsForeignLoadYrvClass;

G_DEFINE_ABSTRACT_TYPE(VipsForeignLoadYrv, vips_foreign_load_yrv, VIPS_TYPE_FOREIGN_LOAD)

static void
vips_foreign_load_yrv_dispose(GObject *gobject)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)gobject;

    g_clear_pointer(&yrv->decoder, yrv_decoder_destroy);
    g_clear_pointer(&yrv->input, g_free);
    g_clear_pointer(&yrv->backlog, g_free);
    VIPS_UNREF(yrv->source);

    G_OBJECT_CLASS(vips_foreign_load_yrv_parent_class)->dispose(gobject);
}

static VipsForeignFlags
vips_foreign_load_yrv_get_flags(VipsForeignLoad *load)
{
    (void)load;
    return VIPS_FOREIGN_SEQUENTIAL;
}

static void
yrv_vips_error(VipsForeignLoadYrv *yrv, const yrv_error *fault)
{
    vips_error(VIPS_OBJECT_GET_CLASS(yrv)->nickname, "%s", fault->message);
}

/* Reads the next bytes from the source into the input buffer, once it is
 * empty; 0 at the end of the data, -1 on an error. */
static int
read_input(VipsForeignLoadYrv *yrv)
{
    if (yrv->input_start < yrv->input_end)
        return 1;
    if (yrv->source_ended)
        return 0;
    if (!yrv->input)
        yrv->input = g_malloc(READ_BYTES);
    gint64 got = vips_source_read(yrv->source, yrv->input, READ_BYTES);
    if (got < 0)
        return -1;
    yrv->input_start = 0;
    yrv->input_end = (size_t)got;
    if (got == 0) {
        yrv->source_ended = TRUE;
        return 0;
    }
    return 1;
}

/* Gives the decoder its next piece of input. */
static int
feed_piece(VipsForeignLoadYrv *yrv)
{
    size_t size = MIN(yrv->input_end - yrv->input_start, (size_t)FEED_BYTES);
    yrv_error fault = {.struct_size = sizeof fault};

    if (yrv_decoder_feed(yrv->decoder, yrv->input + yrv->input_start, size, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }
    yrv->input_start += size;
    return 0;
}

/* The image the picture's header describes: both the header's and the
 * one the pixels are made on. */
static int
set_header(VipsForeignLoadYrv *yrv, VipsImage *image)
{
    const yrv_info *info = &yrv->info;

    vips_image_init_fields(image, (int)info->width, (int)info->height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, NULL))
        return -1;
    vips_image_set_int(image, "yrv-depth", (int)info->depth);
    return 0;
}

static int
vips_foreign_load_yrv_header(VipsForeignLoad *load)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)load;
    yrv_error fault = {.struct_size = sizeof fault};
    yrv_limits limits = {.struct_size = sizeof limits};

    if (yrv->unlimited)
        limits.max_pixels = limits.max_bytes = UINT64_MAX;
    if (yrv_decoder_create(YRV_LAYOUT_RGB24, &limits, &yrv->decoder, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }

    /* A fault in the header, or a picture past the limits, is reported by
     * the feed that brings the header in. */
    yrv->info.struct_size = sizeof yrv->info;
    for (;;) {
        yrv_status status = yrv_decoder_info(yrv->decoder, &yrv->info, &fault);
        if (status == YRV_STATUS_OK)
            break;
        if (status != YRV_STATUS_TRUNCATED_HEADER) {
            yrv_vips_error(yrv, &fault);
            return -1;
        }
        int more = read_input(yrv);
        if (more < 0)
            return -1;
        if (more == 0) {
            yrv_vips_error(yrv, &fault);
            return -1;
        }
        if (feed_piece(yrv))
            return -1;
    }

    yrv->row_bytes = yrv_min_stride(yrv->info.width, 15, YRV_LAYOUT_RGB24);
    if (set_header(yrv, load->out))
        return -1;
    /* What vipsheader and the "filename" field name: the file, for a
     * source that has one. */
    const char *filename = vips_connection_filename(VIPS_CONNECTION(yrv->source));
    if (filename)
        VIPS_SETSTR(load->out->filename, filename);

    /* Nothing more is read until the pixels are asked for, which may be
     * never (vipsheader): close the file meanwhile. */
    vips_source_minimise(yrv->source);
    return 0;
}

/* Keeps each run of rows the decoder makes until a strip takes it. */
static void
keep_rows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
    VipsForeignLoadYrv *yrv = user;

    if (yrv->backlog_failed)
        return;
    if (yrv->backlog_rows == 0) {
        yrv->backlog_start = 0;
        yrv->backlog_first = (int)first_row;
    }
    size_t needed = yrv->backlog_start + yrv->backlog_rows + row_count;
    if (needed > yrv->backlog_capacity && yrv->backlog_start > 0) {
        memmove(yrv->backlog, yrv->backlog + yrv->backlog_start * yrv->row_bytes,
                yrv->backlog_rows * yrv->row_bytes);
        yrv->backlog_start = 0;
        needed = yrv->backlog_rows + row_count;
    }
    if (needed > yrv->backlog_capacity) {
        size_t capacity = MAX(needed, yrv->backlog_capacity * 2);
        guchar *grown = g_try_realloc_n(yrv->backlog, capacity, yrv->row_bytes);
        if (!grown) {
            yrv->backlog_failed = TRUE;
            return;
        }
        yrv->backlog = grown;
        yrv->backlog_capacity = capacity;
    }
    guchar *to = yrv->backlog + (yrv->backlog_start + yrv->backlog_rows) * yrv->row_bytes;
    for (uint32_t row = 0; row < row_count; row++)
        memcpy(to + row * yrv->row_bytes, rows + row * stride, yrv->row_bytes);
    yrv->backlog_rows += row_count;
}

/* The data has ended, or every row is in: the decoder's last rows, and
 * what a file cut short means here. */
static int
finish(VipsForeignLoadYrv *yrv)
{
    VipsForeignLoad *load = (VipsForeignLoad *)yrv;
    const char *nickname = VIPS_OBJECT_GET_CLASS(yrv)->nickname;
    yrv_decode_result result = {.struct_size = sizeof result};
    yrv_error fault = {.struct_size = sizeof fault};

    yrv->finished = TRUE;
    if (yrv_decoder_finish(yrv->decoder, &result, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }
    if (!result.truncated)
        return 0;
    uint64_t pixels = (uint64_t)result.width * result.height;
    uint64_t missing_rows = (pixels - (uint64_t)result.first_missing_pixel + result.width - 1) / result.width;
    if (load->fail_on >= VIPS_FAIL_ON_TRUNCATED) {
        vips_error(nickname, "the stream ends early; the last %" G_GUINT64_FORMAT " rows are missing",
                   missing_rows);
        return -1;
    }
    g_warning("%s: the stream ends early; the last %" G_GUINT64_FORMAT " rows are missing (decoded as black)",
              nickname, missing_rows);
    /* Only this loader's images hold the field, and nothing reads them
     * while their pixels are made (the sequential pipeline holds its lock). */
    vips_image_set_int(load->out, "yrv-truncated", (int)result.first_missing_pixel);
    vips_image_set_int(load->real, "yrv-truncated", (int)result.first_missing_pixel);
    return 0;
}

/* Until the decoder has made row y: more of the source, piece by piece. */
static int
decode_to_row(VipsForeignLoadYrv *yrv, int y)
{
    const char *nickname = VIPS_OBJECT_GET_CLASS(yrv)->nickname;

    while (yrv->backlog_rows == 0 || y >= yrv->backlog_first + (int)yrv->backlog_rows) {
        if (yrv->backlog_failed) {
            vips_error(nickname, "out of memory for the decoded rows");
            return -1;
        }
        if (yrv->finished) {
            vips_error(nickname, "no row %d from the decoder", y);
            return -1;
        }
        if (yrv_decoder_rows_done(yrv->decoder) == yrv->info.height) {
            if (finish(yrv))
                return -1;
            continue;
        }
        int more = read_input(yrv);
        if (more < 0)
            return -1;
        if (more == 0 ? finish(yrv) : feed_piece(yrv))
            return -1;
    }
    return 0;
}

static int
vips_foreign_load_yrv_generate(VipsRegion *out_region, void *seq, void *a, void *b, gboolean *stop)
{
    VipsForeignLoadYrv *yrv = a;
    const VipsRect *r = &out_region->valid;
    (void)seq;
    (void)b;
    (void)stop;

    /* The sequential pipeline asks for whole rows, in order, each once. */
    if (r->left != 0 || r->width != (int)yrv->info.width || r->top != yrv->next_row) {
        vips_error(VIPS_OBJECT_GET_CLASS(yrv)->nickname, "out of order read at line %d", r->top);
        return -1;
    }
    for (int y = r->top; y < VIPS_RECT_BOTTOM(r); y++) {
        if (decode_to_row(yrv, y))
            return -1;
        memcpy(VIPS_REGION_ADDR(out_region, 0, y), yrv->backlog + yrv->backlog_start * yrv->row_bytes,
               yrv->row_bytes);
        yrv->backlog_start++;
        yrv->backlog_rows--;
        yrv->backlog_first++;
        yrv->next_row++;
    }
    return 0;
}

static int
vips_foreign_load_yrv_load(VipsForeignLoad *load)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)load;
    VipsImage **t = (VipsImage **)vips_object_local_array(VIPS_OBJECT(load), 2);
    yrv_error fault = {.struct_size = sizeof fault};

    if (yrv_decoder_set_callback(yrv->decoder, keep_rows, yrv, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }
    t[0] = vips_image_new();
    if (set_header(yrv, t[0]) ||
        vips_image_generate(t[0], NULL, vips_foreign_load_yrv_generate, NULL, yrv, NULL) ||
        vips_sequential(t[0], &t[1], "tile_height", 16, NULL) || vips_image_write(t[1], load->real))
        return -1;
    return 0;
}

static void
vips_foreign_load_yrv_class_init(VipsForeignLoadYrvClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;
    VipsForeignClass *foreign_class = (VipsForeignClass *)class;
    VipsForeignLoadClass *load_class = (VipsForeignLoadClass *)class;

    gobject_class->dispose = vips_foreign_load_yrv_dispose;
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvload_base";
    object_class->description = "load YRV pictures";

    foreign_class->suffs = yrv_vips_suffixes;
    load_class->get_flags = vips_foreign_load_yrv_get_flags;
    load_class->header = vips_foreign_load_yrv_header;
    load_class->load = vips_foreign_load_yrv_load;

    VIPS_ARG_BOOL(class, "unlimited", 20, "Unlimited",
                  "Lift libyrv's limits (2^28 pixels, 1 GiB of pixels); the format's own still holds",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadYrv, unlimited), FALSE);
}

static void
vips_foreign_load_yrv_init(VipsForeignLoadYrv *yrv)
{
    (void)yrv;
}

static gboolean
is_yrv(const unsigned char *bytes, size_t size)
{
    return bytes && size >= 2 && bytes[0] == 0x83 && bytes[1] == 0xA1;
}

/* yrvload_source */

typedef struct _VipsForeignLoadYrvSource {
    VipsForeignLoadYrv parent_object;
    VipsSource *source;
} VipsForeignLoadYrvSource;

typedef VipsForeignLoadYrvClass VipsForeignLoadYrvSourceClass;

G_DEFINE_TYPE(VipsForeignLoadYrvSource, vips_foreign_load_yrv_source, vips_foreign_load_yrv_get_type())

static int
vips_foreign_load_yrv_source_build(VipsObject *object)
{
    VipsForeignLoadYrvSource *source = (VipsForeignLoadYrvSource *)object;
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)object;

    if (source->source) {
        yrv->source = source->source;
        g_object_ref(yrv->source);
    }
    return VIPS_OBJECT_CLASS(vips_foreign_load_yrv_source_parent_class)->build(object);
}

static gboolean
vips_foreign_load_yrv_source_is_a(VipsSource *source)
{
    return is_yrv(vips_source_sniff(source, 2), 2);
}

static void
vips_foreign_load_yrv_source_class_init(VipsForeignLoadYrvSourceClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;
    VipsOperationClass *operation_class = VIPS_OPERATION_CLASS(class);
    VipsForeignLoadClass *load_class = (VipsForeignLoadClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvload_source";
    object_class->description = "load a YRV picture from a source";
    object_class->build = vips_foreign_load_yrv_source_build;
    operation_class->flags |= VIPS_OPERATION_NOCACHE;
    load_class->is_a_source = vips_foreign_load_yrv_source_is_a;

    VIPS_ARG_OBJECT(class, "source", 1, "Source", "Source to load from", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadYrvSource, source), VIPS_TYPE_SOURCE);
}

static void
vips_foreign_load_yrv_source_init(VipsForeignLoadYrvSource *source)
{
    (void)source;
}

/* yrvload */

typedef struct _VipsForeignLoadYrvFile {
    VipsForeignLoadYrv parent_object;
    char *filename;
} VipsForeignLoadYrvFile;

typedef VipsForeignLoadYrvClass VipsForeignLoadYrvFileClass;

G_DEFINE_TYPE(VipsForeignLoadYrvFile, vips_foreign_load_yrv_file, vips_foreign_load_yrv_get_type())

static int
vips_foreign_load_yrv_file_build(VipsObject *object)
{
    VipsForeignLoadYrvFile *file = (VipsForeignLoadYrvFile *)object;
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)object;

    if (file->filename && !(yrv->source = vips_source_new_from_file(file->filename)))
        return -1;
    return VIPS_OBJECT_CLASS(vips_foreign_load_yrv_file_parent_class)->build(object);
}

static gboolean
vips_foreign_load_yrv_file_is_a(const char *filename)
{
    VipsSource *source = vips_source_new_from_file(filename);
    if (!source) {
        vips_error_clear();
        return FALSE;
    }
    gboolean found = vips_foreign_load_yrv_source_is_a(source);
    VIPS_UNREF(source);
    return found;
}

static void
vips_foreign_load_yrv_file_class_init(VipsForeignLoadYrvFileClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;
    VipsForeignLoadClass *load_class = (VipsForeignLoadClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvload";
    object_class->description = "load a YRV picture from a file";
    object_class->build = vips_foreign_load_yrv_file_build;
    load_class->is_a = vips_foreign_load_yrv_file_is_a;

    VIPS_ARG_STRING(class, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadYrvFile, filename), NULL);
}

static void
vips_foreign_load_yrv_file_init(VipsForeignLoadYrvFile *file)
{
    (void)file;
}

/* yrvload_buffer */

typedef struct _VipsForeignLoadYrvBuffer {
    VipsForeignLoadYrv parent_object;
    VipsBlob *blob;
} VipsForeignLoadYrvBuffer;

typedef VipsForeignLoadYrvClass VipsForeignLoadYrvBufferClass;

G_DEFINE_TYPE(VipsForeignLoadYrvBuffer, vips_foreign_load_yrv_buffer, vips_foreign_load_yrv_get_type())

static int
vips_foreign_load_yrv_buffer_build(VipsObject *object)
{
    VipsForeignLoadYrvBuffer *buffer = (VipsForeignLoadYrvBuffer *)object;
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)object;

    if (buffer->blob && !(yrv->source = vips_source_new_from_blob(buffer->blob)))
        return -1;
    return VIPS_OBJECT_CLASS(vips_foreign_load_yrv_buffer_parent_class)->build(object);
}

static gboolean
vips_foreign_load_yrv_buffer_is_a(const void *data, size_t size)
{
    return is_yrv(data, size);
}

static void
vips_foreign_load_yrv_buffer_class_init(VipsForeignLoadYrvBufferClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;
    VipsForeignLoadClass *load_class = (VipsForeignLoadClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvload_buffer";
    object_class->description = "load a YRV picture from a buffer";
    object_class->build = vips_foreign_load_yrv_buffer_build;
    load_class->is_a_buffer = vips_foreign_load_yrv_buffer_is_a;

    VIPS_ARG_BOXED(class, "buffer", 1, "Buffer", "Buffer to load from", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(VipsForeignLoadYrvBuffer, blob), VIPS_TYPE_BLOB);
}

static void
vips_foreign_load_yrv_buffer_init(VipsForeignLoadYrvBuffer *buffer)
{
    (void)buffer;
}

void
yrv_vips_register_loaders(void)
{
    vips_foreign_load_yrv_file_get_type();
    vips_foreign_load_yrv_buffer_get_type();
    vips_foreign_load_yrv_source_get_type();
}
