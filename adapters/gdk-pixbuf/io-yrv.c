/* SPDX-License-Identifier: MIT */
/* libpixbufloader-yrv.so: YRV pictures for gdk-pixbuf, and so for every
 * program that reads pictures through it (GNOME's and Xfce's viewers, file
 * managers and thumbnailers), over libyrv's C interface: the pixels are the
 * ones a Susie viewer gets.
 *
 * Loading is incremental, as gdk-pixbuf asks: the bytes are kept as they
 * arrive, and as soon as the header and colour table are in, the size is
 * announced and the pixbuf is prepared (zero-filled, so a viewer that draws
 * it early shows black, not garbage). libyrv decodes a whole file in one
 * call, so the pixels are decoded when the data ends, at stop_load, straight
 * into the pixbuf's rows, followed by one "updated" for the whole picture.
 * A size request other than the picture's own is left to gdk-pixbuf, which
 * scales the finished picture (the module has no cheaper way to scale).
 *
 * A file cut short decodes as the plug-in decodes it, the missing data
 * reading as zero; the pixbuf then carries the option "yrv::truncated", the
 * first pixel (counted row by row from the top left) that came from missing
 * data. Only a fault in the header or a lack of memory is an error.
 *
 * Saving writes an 8-bit picture when the pixbuf has at most 256 colours as
 * the format keeps them (five bits a channel), else a 15-bit one; either
 * way the picture reads back as the colours the format can hold. Alpha is
 * dropped: the format has none. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <string.h>

#include <yrv/yrv.h>

#define TRUNCATED_OPTION "yrv::truncated"

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;

    GByteArray *data;
    /* The bytes the header and colour table need, as libyrv last said;
     * until they are in, there is no point in asking again. */
    guint64 header_needs;
    gboolean sized;  /* the header is in and size_func has been called */
    gboolean failed; /* an error has been reported */
    GdkPixbuf *pixbuf; /* NULL when the caller asked for a size of 0 x 0 */
} YrvContext;

/* The bytes so far; never null, which libyrv refuses even for no bytes. */
static const uint8_t *
bytes_of (const YrvContext *context)
{
    static const uint8_t none[1];
    return context->data->len > 0 ? context->data->data : none;
}

static gint
error_code_of (yrv_status status)
{
    switch (status) {
    case YRV_STATUS_TRUNCATED_HEADER:
    case YRV_STATUS_ZERO_WIDTH:
    case YRV_STATUS_ZERO_HEIGHT:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case YRV_STATUS_BAD_SIGNATURE:
    case YRV_STATUS_BAD_PIXEL_FORMAT:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case YRV_STATUS_TOO_LARGE:
    case YRV_STATUS_NO_MEMORY:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default:
        return GDK_PIXBUF_ERROR_FAILED;
    }
}

static void
set_yrv_error (GError **error, const yrv_error *fault)
{
    g_set_error_literal (error, GDK_PIXBUF_ERROR, error_code_of (fault->status), fault->message);
}

static gpointer
yrv_begin_load (GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error)
{
    (void) error;
    YrvContext *context = g_new0 (YrvContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->data = g_byte_array_new ();
    return context;
}

static void
free_context (YrvContext *context)
{
    g_byte_array_unref (context->data);
    g_clear_object (&context->pixbuf);
    g_free (context);
}

static void
free_pixels (guchar *pixels, gpointer data)
{
    (void) data;
    g_free (pixels);
}

/* The header and colour table are in: announce the size and, unless the
 * caller wants none, prepare the pixbuf the pixels will go to. */
static gboolean
begin_picture (YrvContext *context, const yrv_info *info, GError **error)
{
    yrv_error fault = {.struct_size = sizeof fault};
    /* The one size limit the library keeps is checked with the header
     * alone by yrv_dib_info, which asked for no output reports either the
     * limit or the (expected) shortage of room. */
    if (yrv_dib_info (bytes_of (context), context->data->len, NULL, 0, NULL, &fault) == YRV_STATUS_TOO_LARGE) {
        set_yrv_error (error, &fault);
        return FALSE;
    }

    /* 1 to 65535 each, as the header parser guarantees. */
    gint width = (gint) info->width;
    gint height = (gint) info->height;
    if (context->size_func != NULL) {
        context->size_func (&width, &height, context->user_data);
        /* 0 x 0 means the caller wanted only the size. */
        if (width == 0 || height == 0)
            return TRUE;
    }

    /* Rows padded to 4 bytes, as gdk-pixbuf lays them out; zeroed pages
     * cost nothing until the decoder writes them. */
    const gsize rowstride = ((gsize) info->width * 3 + 3) & ~(gsize) 3;
    guchar *pixels = g_try_malloc0_n (info->height, rowstride);
    if (pixels == NULL) {
        g_set_error (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "not enough memory for a %u x %u picture", info->width, info->height);
        return FALSE;
    }
    context->pixbuf = gdk_pixbuf_new_from_data (pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int) info->width,
                                                (int) info->height, (int) rowstride,
                                                free_pixels, NULL);
    if (context->prepared_func != NULL)
        context->prepared_func (context->pixbuf, NULL, context->user_data);
    return TRUE;
}

static gboolean
yrv_load_increment (gpointer data, const guchar *buf, guint size, GError **error)
{
    YrvContext *context = data;
    /* A GByteArray holds less than 4 GiB; no picture's stream comes near. */
    if (size > G_MAXUINT - context->data->len) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                             "the file is larger than 4 GiB");
        context->failed = TRUE;
        return FALSE;
    }
    g_byte_array_append (context->data, buf, size);
    if (context->sized || context->failed || context->data->len < context->header_needs)
        return TRUE;

    yrv_info info = {.struct_size = sizeof info};
    yrv_error fault = {.struct_size = sizeof fault};
    const yrv_status status = yrv_read_info (bytes_of (context), context->data->len, &info, &fault);
    if (status == YRV_STATUS_TRUNCATED_HEADER) {
        context->header_needs = fault.offset;
        return TRUE;
    }
    if (status != YRV_STATUS_OK) {
        set_yrv_error (error, &fault);
        context->failed = TRUE;
        return FALSE;
    }
    context->sized = TRUE;
    if (!begin_picture (context, &info, error)) {
        context->failed = TRUE;
        return FALSE;
    }
    return TRUE;
}

static gboolean
finish_picture (YrvContext *context, GError **error)
{
    yrv_decode_result result = {.struct_size = sizeof result};
    yrv_error fault = {.struct_size = sizeof fault};
    GdkPixbuf *pixbuf = context->pixbuf;
    /* The pixbuf's byte length runs to the end of the last row's pixels,
     * not of its padding: stride x (height - 1) + one row, what libyrv asks
     * for. Its pixels are the rows begin_picture made, not a copy. */
    if (yrv_decode (bytes_of (context), context->data->len, YRV_LAYOUT_RGB24, gdk_pixbuf_get_pixels (pixbuf),
                    gdk_pixbuf_get_byte_length (pixbuf), (size_t) gdk_pixbuf_get_rowstride (pixbuf), &result,
                    &fault) != YRV_STATUS_OK) {
        set_yrv_error (error, &fault);
        return FALSE;
    }
    if (result.truncated) {
        gchar *first = g_strdup_printf ("%" G_GINT64_FORMAT, (gint64) result.first_missing_pixel);
        gdk_pixbuf_set_option (pixbuf, TRUNCATED_OPTION, first);
        g_free (first);
    }
    if (context->updated_func != NULL)
        context->updated_func (pixbuf, 0, 0, gdk_pixbuf_get_width (pixbuf), gdk_pixbuf_get_height (pixbuf),
                               context->user_data);
    return TRUE;
}

static gboolean
yrv_stop_load (gpointer data, GError **error)
{
    YrvContext *context = data;
    gboolean ok = TRUE;
    if (context->failed) {
        ok = FALSE; /* reported where it happened */
    } else if (!context->sized) {
        /* The data ended inside the header: say what it lacks. */
        yrv_info info = {.struct_size = sizeof info};
        yrv_error fault = {.struct_size = sizeof fault};
        yrv_read_info (bytes_of (context), context->data->len, &info, &fault);
        set_yrv_error (error, &fault);
        ok = FALSE;
    } else if (context->pixbuf != NULL) {
        ok = finish_picture (context, error);
    }
    free_context (context);
    return ok;
}

/* A pixel's colour at five bits a channel, as the format keeps it, made
 * into a 15-bit key for the slot table. Only a key: red is in its high bits,
 * so it is not the format's colour word, which has blue in bits 14-10. */
static guint
colour_word (const guchar *rgb)
{
    return (guint) (rgb[0] >> 3) << 10 | (guint) (rgb[1] >> 3) << 5 | (guint) (rgb[2] >> 3);
}

/* Encodes tight RGB rows: as an 8-bit picture when they hold at most 256
 * colour words, else as a 15-bit one. indices has a byte for each pixel
 * and slot one entry for each colour word, zeroed. */
static yrv_status
encode_rgb_rows (uint32_t width, uint32_t height, const guchar *rgb, guchar *indices, guint16 *slot,
                 uint8_t **file, size_t *file_size, yrv_error *fault)
{
    const gsize pixel_count = (gsize) width * height;
    guchar palette[256 * 3];
    guint colours = 0; /* slot[word] is the word's index + 1; 0: not met yet */
    for (gsize i = 0; i < pixel_count && colours <= 256; i++) {
        const guint word = colour_word (rgb + 3 * i);
        if (slot[word] == 0) {
            if (++colours > 256)
                break;
            slot[word] = (guint16) colours;
            memcpy (palette + 3 * (colours - 1), rgb + 3 * i, 3);
        }
        indices[i] = (guchar) (slot[word] - 1);
    }
    if (colours <= 256)
        return yrv_encode_indexed (width, height, indices, pixel_count, 0, palette, colours, NULL, file, file_size,
                                   fault);
    return yrv_encode_rgb (width, height, rgb, pixel_count * 3, 0, NULL, file, file_size, fault);
}

static gboolean
yrv_save_to_callback (GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf *pixbuf, gchar **keys,
                      gchar **values, GError **error)
{
    (void) values;
    if (keys != NULL && keys[0] != NULL) {
        g_set_error (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION, "YRV pictures take no option (\"%s\")",
                     keys[0]);
        return FALSE;
    }
    const int channels = gdk_pixbuf_get_n_channels (pixbuf);
    if (gdk_pixbuf_get_colorspace (pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample (pixbuf) != 8 ||
        (channels != 3 && channels != 4)) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                             "only 8-bit RGB pixbufs can be saved as YRV");
        return FALSE;
    }
    const int width = gdk_pixbuf_get_width (pixbuf);
    const int height = gdk_pixbuf_get_height (pixbuf);
    const gsize rowstride = (gsize) gdk_pixbuf_get_rowstride (pixbuf);
    const guchar *pixels = gdk_pixbuf_read_pixels (pixbuf);

    const gsize pixel_count = (gsize) width * (gsize) height;
    guchar *rgb = g_try_malloc_n (pixel_count, 3);
    guchar *indices = g_try_malloc (pixel_count);
    guint16 *slot = g_try_new0 (guint16, 1u << 15);
    gboolean ok = FALSE;
    if (rgb == NULL || indices == NULL || slot == NULL) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                             "not enough memory to save the picture");
    } else {
        for (int y = 0; y < height; y++) {
            const guchar *in = pixels + (gsize) y * rowstride;
            guchar *out = rgb + (gsize) y * (gsize) width * 3;
            for (int x = 0; x < width; x++, in += channels, out += 3)
                memcpy (out, in, 3);
        }
        yrv_error fault = {.struct_size = sizeof fault};
        uint8_t *file = NULL;
        size_t file_size = 0;
        if (encode_rgb_rows ((uint32_t) width, (uint32_t) height, rgb, indices, slot, &file, &file_size, &fault) !=
            YRV_STATUS_OK)
            set_yrv_error (error, &fault);
        else
            ok = save_func ((const gchar *) file, file_size, error, user_data);
        yrv_free (file);
    }
    g_free (slot);
    g_free (indices);
    g_free (rgb);
    return ok;
}

static gboolean
yrv_is_save_option_supported (const gchar *key)
{
    (void) key;
    return FALSE;
}

G_MODULE_EXPORT void fill_vtable (GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info (GdkPixbufFormat *info);

void
fill_vtable (GdkPixbufModule *module)
{
    module->begin_load = yrv_begin_load;
    module->stop_load = yrv_stop_load;
    module->load_increment = yrv_load_increment;
    module->save_to_callback = yrv_save_to_callback;
    module->is_save_option_supported = yrv_is_save_option_supported;
}

void
fill_info (GdkPixbufFormat *info)
{
    /* The signature at 0 and the pixel format byte at 0x10, 1 or 2; the
     * x bytes between them are ignored. */
    static GdkPixbufModulePattern signature[] = {
        {(char *) "\x83\xa1" "xxxxxxxxxxxxxx" "\x01", (char *) "  xxxxxxxxxxxxxx ", 100},
        {(char *) "\x83\xa1" "xxxxxxxxxxxxxx" "\x02", (char *) "  xxxxxxxxxxxxxx ", 100},
        {NULL, NULL, 0},
    };
    static gchar *mime_types[] = {(gchar *) "image/x-yrv", NULL};
    static gchar *extensions[] = {(gchar *) "yrv", NULL};

    info->name = (gchar *) "yrv";
    info->signature = signature;
    info->description = (gchar *) "YRV picture";
    info->mime_types = mime_types;
    info->extensions = extensions;
    /* Every call keeps its state in its context, and libyrv keeps none. */
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
}
