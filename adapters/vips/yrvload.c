/* SPDX-License-Identifier: MIT */
/* yrvload, yrvload_buffer and yrvload_source: YRV pictures for libvips, over
 * libyrv's C interface, so the pixels are the ones a Susie viewer gets.
 *
 * All three read through a VipsSource (a file or a buffer is made into
 * one), so there is one reader. The header comes from libyrv's row decoder
 * fed a few kilobytes at a time until it has the header and colour table:
 * nothing of the stream is decoded for it, so vipsheader costs no decode.
 * The pixels are a sequential pipeline: a thread reads the source and feeds
 * the decoder, which hands each row over as soon as it is final, into a
 * queue of a few strips that the pipeline's strips take from, so a picture
 * of any size loads in the decoder's window, the queue and the strips in
 * flight, whatever its stream is like.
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
 * With fail_on=truncated (or stricter) it is an error instead, from the load
 * itself (see decode_whole). */
#include <string.h>

#include <vips/vips.h>

#include <yrv/yrv.h>

#include "yrv_vips.h"

/* What each read from the source asks for, and the most given to the
 * decoder at once. */
#define READ_BYTES (64 * 1024)
#define FEED_BYTES (4 * 1024)
/* The rows the decoding thread may be ahead of the strips libvips asks
 * for: a few strips' worth, and about 2 MiB for wide pictures. */
#define QUEUE_BYTES (2 * 1024 * 1024)
#define QUEUE_MIN_ROWS 64
#define STRIP_ROWS 16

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

    /* The pixels: a thread of their own reads the source and feeds the
     * decoder, whose callback puts each row in a queue of queue_capacity
     * rows and waits while it is full, so that a few bytes that make a
     * great many rows (a long fill) never make them all at once; the
     * strips take rows from the queue in order. */
    GThread *thread;
    GMutex lock;
    GCond changed;
    guchar *queue;
    size_t queue_capacity; /* rows */
    size_t queue_start;    /* the oldest row's slot */
    size_t queue_rows;
    gboolean cancelled;    /* the load is going away: stop decoding */
    gboolean done;         /* the thread has finished decoding, or failed */
    gboolean failed;       /* and failed: the error is in vips' buffer */
    yrv_decode_result result;
    int next_row;          /* the first row no strip has taken */
    guchar *whole;         /* with fail_on=truncated: the whole picture */
} VipsForeignLoadYrv;

typedef VipsForeignLoadClass VipsForeignLoadYrvClass;

G_DEFINE_ABSTRACT_TYPE(VipsForeignLoadYrv, vips_foreign_load_yrv, VIPS_TYPE_FOREIGN_LOAD)

static void
vips_foreign_load_yrv_dispose(GObject *gobject)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)gobject;

    if (yrv->thread) {
        g_mutex_lock(&yrv->lock);
        yrv->cancelled = TRUE;
        g_cond_broadcast(&yrv->changed);
        g_mutex_unlock(&yrv->lock);
        g_thread_join(yrv->thread);
        yrv->thread = NULL;
    }
    g_clear_pointer(&yrv->decoder, yrv_decoder_destroy);
    g_clear_pointer(&yrv->queue, g_free);
    g_clear_pointer(&yrv->whole, g_free);
    g_clear_pointer(&yrv->input, g_free);
    VIPS_UNREF(yrv->source);

    G_OBJECT_CLASS(vips_foreign_load_yrv_parent_class)->dispose(gobject);
}

static void
vips_foreign_load_yrv_finalize(GObject *gobject)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)gobject;

    g_mutex_clear(&yrv->lock);
    g_cond_clear(&yrv->changed);
    G_OBJECT_CLASS(vips_foreign_load_yrv_parent_class)->finalize(gobject);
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

/* The decoder's callback, on the decoding thread: each row into the queue,
 * waiting for room. */
static void
queue_rows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
    VipsForeignLoadYrv *yrv = user;
    (void)first_row;

    g_mutex_lock(&yrv->lock);
    for (uint32_t row = 0; row < row_count; row++) {
        while (yrv->queue_rows == yrv->queue_capacity && !yrv->cancelled)
            g_cond_wait(&yrv->changed, &yrv->lock);
        if (yrv->cancelled)
            break;
        size_t slot = (yrv->queue_start + yrv->queue_rows) % yrv->queue_capacity;
        memcpy(yrv->queue + slot * yrv->row_bytes, rows + row * stride, yrv->row_bytes);
        yrv->queue_rows++;
        g_cond_broadcast(&yrv->changed);
    }
    g_mutex_unlock(&yrv->lock);
}

/* The decoding thread: the rest of the source through the decoder, then
 * the decoder's last rows (those of a file cut short read as zero). */
static void *
decode_all(void *data)
{
    VipsForeignLoadYrv *yrv = data;
    yrv_error fault = {.struct_size = sizeof fault};
    /* Here, not before the thread starts: it hands over at once the rows
     * of the bytes the header brought in, which may be more than the queue
     * holds. */
    gboolean failed = yrv_decoder_set_callback(yrv->decoder, queue_rows, yrv, &fault) != YRV_STATUS_OK;
    if (failed)
        yrv_vips_error(yrv, &fault);

    while (!failed) {
        g_mutex_lock(&yrv->lock);
        gboolean cancelled = yrv->cancelled;
        g_mutex_unlock(&yrv->lock);
        if (cancelled)
            break;
        int more = read_input(yrv);
        if (more < 0 || (more > 0 && feed_piece(yrv))) {
            failed = TRUE;
            break;
        }
        if (more == 0) {
            yrv->result.struct_size = sizeof yrv->result;
            if (yrv_decoder_finish(yrv->decoder, &yrv->result, &fault) != YRV_STATUS_OK) {
                yrv_vips_error(yrv, &fault);
                failed = TRUE;
            }
            break;
        }
    }
    g_mutex_lock(&yrv->lock);
    yrv->done = TRUE;
    yrv->failed = failed;
    g_cond_broadcast(&yrv->changed);
    g_mutex_unlock(&yrv->lock);
    return NULL;
}

/* After the last row: what a file cut short means here. */
static int
check_complete(VipsForeignLoadYrv *yrv)
{
    VipsForeignLoad *load = (VipsForeignLoad *)yrv;
    const char *nickname = VIPS_OBJECT_GET_CLASS(yrv)->nickname;
    const yrv_decode_result *result = &yrv->result;

    if (!result->truncated)
        return 0;
    uint64_t pixels = (uint64_t)result->width * result->height;
    uint64_t missing_rows = (pixels - (uint64_t)result->first_missing_pixel + result->width - 1) / result->width;
    if (load->fail_on >= VIPS_FAIL_ON_TRUNCATED) {
        vips_error(nickname, "the stream ends early; the last %" G_GUINT64_FORMAT " rows are missing",
                   missing_rows);
        return -1;
    }
    g_warning("%s: the stream ends early; the last %" G_GUINT64_FORMAT " rows are missing (decoded as black)",
              nickname, missing_rows);
    /* Only this loader's images hold the field, and nothing reads them
     * while their pixels are made (the sequential pipeline holds its lock). */
    vips_image_set_int(load->out, "yrv-truncated", (int)result->first_missing_pixel);
    vips_image_set_int(load->real, "yrv-truncated", (int)result->first_missing_pixel);
    return 0;
}

static int
make_strip(VipsRegion *out_region, VipsForeignLoadYrv *yrv)
{
    const VipsRect *r = &out_region->valid;
    const char *nickname = VIPS_OBJECT_GET_CLASS(yrv)->nickname;

    /* The sequential pipeline asks for whole rows, in order, each once. */
    if (r->left != 0 || r->width != (int)yrv->info.width || r->top != yrv->next_row) {
        vips_error(nickname, "out of order read at line %d", r->top);
        return -1;
    }
    if (yrv->whole) {
        for (int y = r->top; y < VIPS_RECT_BOTTOM(r); y++)
            memcpy(VIPS_REGION_ADDR(out_region, 0, y), yrv->whole + (size_t)y * yrv->row_bytes, yrv->row_bytes);
        yrv->next_row = VIPS_RECT_BOTTOM(r);
        return 0;
    }
    g_mutex_lock(&yrv->lock);
    for (int y = r->top; y < VIPS_RECT_BOTTOM(r); y++) {
        while (yrv->queue_rows == 0 && !yrv->done)
            g_cond_wait(&yrv->changed, &yrv->lock);
        if (yrv->queue_rows == 0) {
            g_mutex_unlock(&yrv->lock);
            if (!yrv->failed)
                vips_error(nickname, "no row %d from the decoder", y);
            return -1;
        }
        memcpy(VIPS_REGION_ADDR(out_region, 0, y), yrv->queue + yrv->queue_start * yrv->row_bytes,
               yrv->row_bytes);
        yrv->queue_start = (yrv->queue_start + 1) % yrv->queue_capacity;
        yrv->queue_rows--;
        yrv->next_row++;
        g_cond_broadcast(&yrv->changed);
    }
    /* The last row: the decoder's result follows it. */
    gboolean last = yrv->next_row == (int)yrv->info.height;
    while (last && !yrv->done)
        g_cond_wait(&yrv->changed, &yrv->lock);
    g_mutex_unlock(&yrv->lock);
    if (last && (yrv->failed || check_complete(yrv)))
        return -1;
    return 0;
}

static int
vips_foreign_load_yrv_generate(VipsRegion *out_region, void *seq, void *a, void *b, gboolean *stop)
{
    VipsForeignLoadYrv *yrv = a;
    (void)seq;
    (void)b;
    (void)stop;

    return make_strip(out_region, yrv);
}

/* With fail_on=truncated (or stricter), a file cut short must fail the
 * load, not a late strip: libvips' strip cache turns a strip's error into a
 * black strip and a stop, which a saver may take for the end. So the
 * picture is decoded whole here first (the limits allow that much memory),
 * and the strips copy from it. */
static int
decode_whole(VipsForeignLoadYrv *yrv)
{
    const char *nickname = VIPS_OBJECT_GET_CLASS(yrv)->nickname;
    yrv_error fault = {.struct_size = sizeof fault};
    size_t size = yrv->row_bytes * yrv->info.height;

    if (!(yrv->whole = g_try_malloc(size))) {
        vips_error(nickname, "out of memory for %" G_GSIZE_FORMAT " bytes of pixels", size);
        return -1;
    }
    if (yrv_decoder_set_output(yrv->decoder, yrv->whole, size, 0, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }
    for (;;) {
        int more = read_input(yrv);
        if (more < 0 || (more > 0 && feed_piece(yrv)))
            return -1;
        if (more == 0)
            break;
    }
    yrv->result.struct_size = sizeof yrv->result;
    if (yrv_decoder_finish(yrv->decoder, &yrv->result, &fault) != YRV_STATUS_OK) {
        yrv_vips_error(yrv, &fault);
        return -1;
    }
    return check_complete(yrv);
}

static int
vips_foreign_load_yrv_load(VipsForeignLoad *load)
{
    VipsForeignLoadYrv *yrv = (VipsForeignLoadYrv *)load;
    VipsImage **t = (VipsImage **)vips_object_local_array(VIPS_OBJECT(load), 2);

    if (load->fail_on >= VIPS_FAIL_ON_TRUNCATED) {
        if (decode_whole(yrv))
            return -1;
    }
    else {

        yrv->queue_capacity = MAX(QUEUE_MIN_ROWS, QUEUE_BYTES / yrv->row_bytes);
        yrv->queue = g_try_malloc_n(yrv->queue_capacity, yrv->row_bytes);
        if (!yrv->queue) {
            vips_error(VIPS_OBJECT_GET_CLASS(yrv)->nickname, "out of memory");
            return -1;
        }
        if (!(yrv->thread = vips_g_thread_new("yrvload", decode_all, yrv)))
            return -1;
    }
    t[0] = vips_image_new();
    if (set_header(yrv, t[0]) ||
        vips_image_generate(t[0], NULL, vips_foreign_load_yrv_generate, NULL, yrv, NULL) ||
        vips_sequential(t[0], &t[1], "tile_height", STRIP_ROWS, NULL) || vips_image_write(t[1], load->real))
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
    gobject_class->finalize = vips_foreign_load_yrv_finalize;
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
    g_mutex_init(&yrv->lock);
    g_cond_init(&yrv->changed);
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
