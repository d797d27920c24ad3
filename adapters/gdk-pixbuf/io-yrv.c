/* SPDX-License-Identifier: MIT */
/* libpixbufloader-yrv.so: YRV pictures for gdk-pixbuf, and so for every
 * program that reads pictures through it (GNOME's and Xfce's viewers, file
 * managers and thumbnailers), over libyrv's C interface: the pixels are the
 * ones a Susie viewer gets.
 *
 * Loading is incremental, as gdk-pixbuf asks: every chunk goes straight to
 * libyrv's row decoder. As soon as the header and colour table are in, the
 * size is announced and the pixbuf is prepared (zero-filled, so a viewer
 * that draws it early shows black, not garbage); the decoder then writes
 * each row into the pixbuf's own pixels as soon as the bytes it comes from
 * have arrived, and every chunk that finished rows is followed by an
 * "updated" for them. A size request other than the picture's own is left
 * to gdk-pixbuf, which scales the finished picture.
 *
 * gdk-pixbuf sets no limit of its own, so the library's defaults apply: a
 * picture of more than 2^28 pixels or 1 GiB of pixels (which a 47-byte
 * file can claim) is refused from its header, before anything is
 * allocated for it; its size is still announced, so that a program that
 * asks only for the size gets it.
 *
 * A file cut short decodes as the plug-in decodes it, the missing data
 * reading as zero; the pixbuf then carries the option "yrv::truncated", the
 * first pixel (counted row by row from the top left) that came from missing
 * data. Only a fault in the header, a picture past the limits or a lack of
 * memory is an error.
 *
 * Saving goes through libyrv's one rule for pixels: an 8-bit picture when
 * the pixbuf has at most 256 colours as the format keeps them (five bits a
 * channel), else a 15-bit one, and alpha, which the format lacks, put onto
 * white. */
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

    yrv_decoder *decoder;
    gboolean sized;     /* the header is in and size_func has been called */
    gboolean size_only; /* the caller asked for a size of 0 x 0: no pixels */
    gboolean failed;    /* an error has been reported */
    GdkPixbuf *pixbuf;  /* the decoder's output once the picture is prepared */
    guint rows_shown;   /* rows already announced through updated_func */
} YrvContext;

static gint
error_code_of (yrv_status status)
{
    switch (status) {
    case YRV_STATUS_TRUNCATED_HEADER:
    case YRV_STATUS_ZERO_WIDTH:
    case YRV_STATUS_ZERO_HEIGHT:
    /* A size the format itself does not allow: no YRV picture is that. */
    case YRV_STATUS_TOO_LARGE:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case YRV_STATUS_BAD_SIGNATURE:
    case YRV_STATUS_BAD_PIXEL_FORMAT:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    /* A legal picture, but more memory than a picture may take here. */
    case YRV_STATUS_LIMIT_EXCEEDED:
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
    yrv_decoder *decoder = NULL;
    yrv_error fault = {.struct_size = sizeof fault};
    /* Null limits: the library's defaults. */
    if (yrv_decoder_create (YRV_LAYOUT_RGB24, NULL, &decoder, &fault) != YRV_STATUS_OK) {
        set_yrv_error (error, &fault);
        return NULL;
    }
    YrvContext *context = g_new0 (YrvContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->decoder = decoder;
    return context;
}

static void
free_context (YrvContext *context)
{
    /* The decoder writes into the pixbuf's rows: it goes first. */
    yrv_decoder_destroy (context->decoder);
    g_clear_object (&context->pixbuf);
    g_free (context);
}

static void
free_pixels (guchar *pixels, gpointer data)
{
    (void) data;
    g_free (pixels);
}

/* The picture is refused: say which, and why in libyrv's words. */
static void
refuse_picture (const yrv_info *info, const yrv_error *fault, GError **error)
{
    g_set_error (error, GDK_PIXBUF_ERROR, error_code_of (fault->status), "%u x %u %u-bit YRV picture: %s",
                 info->width, info->height, info->depth, fault->message);
}

/* The header and colour table are in: announce the size and, unless the
 * caller wants none, prepare the pixbuf the decoder writes its rows to.
 * status is what the feed that brought the header in said of it. */
static gboolean
begin_picture (YrvContext *context, const yrv_info *info, yrv_status status, const yrv_error *fault,
               GError **error)
{
    context->sized = TRUE;
    /* 1 to 65535 each, as the header parser guarantees. */
    gint width = (gint) info->width;
    gint height = (gint) info->height;
    if (context->size_func != NULL) {
        context->size_func (&width, &height, context->user_data);
        /* 0 x 0 means the caller wanted only the size, which even a picture
         * past the limits has. */
        if (width == 0 || height == 0) {
            context->size_only = TRUE;
            return TRUE;
        }
    }

    if (status != YRV_STATUS_OK) {
        refuse_picture (info, fault, error);
        return FALSE;
    }
    if (!info->decodable || !info->within_limits) {
        /* The decoder has refused such a picture with its header already;
         * this is the same answer, should the two ever part. */
        const yrv_status refusal = info->decodable ? YRV_STATUS_LIMIT_EXCEEDED : YRV_STATUS_TOO_LARGE;
        g_set_error (error, GDK_PIXBUF_ERROR, error_code_of (refusal), "%u x %u %u-bit YRV picture: %s",
                     info->width, info->height, info->depth, yrv_status_string (refusal));
        return FALSE;
    }

    /* Rows padded to 4 bytes, as gdk-pixbuf lays them out. gdk-pixbuf keeps
     * the rowstride, and computes the pixels' byte length, in an int: the
     * limits keep both far below G_MAXINT, but nothing past it may reach
     * gdk-pixbuf, where it would wrap. */
    const guint64 rowstride = ((guint64) info->width * 3 + 3) & ~(guint64) 3;
    const guint64 pixels_size = rowstride * (info->height - 1) + (guint64) info->width * 3;
    if (pixels_size > G_MAXINT) {
        g_set_error (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "%u x %u %u-bit YRV picture: its %" G_GUINT64_FORMAT " bytes of pixels are more than a pixbuf holds",
                     info->width, info->height, info->depth, pixels_size);
        return FALSE;
    }
    /* Zeroed pages cost nothing until the decoder writes them. */
    guchar *pixels = g_try_malloc0_n (info->height, (gsize) rowstride);
    if (pixels == NULL) {
        g_set_error (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "not enough memory for a %u x %u picture", info->width, info->height);
        return FALSE;
    }
    context->pixbuf = gdk_pixbuf_new_from_data (pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int) info->width,
                                                (int) info->height, (int) rowstride, free_pixels, NULL);
    /* "prepared" comes first: until rows are announced the pixbuf is the
     * program's to fill (geeqie clears it), so nothing is decoded into it
     * before. */
    if (context->prepared_func != NULL)
        context->prepared_func (context->pixbuf, NULL, context->user_data);
    yrv_error output_fault = {.struct_size = sizeof output_fault};
    /* The rows whose bytes are in already are decoded here. */
    if (yrv_decoder_set_output (context->decoder, pixels, (size_t) pixels_size, (size_t) rowstride, &output_fault) !=
        YRV_STATUS_OK) {
        set_yrv_error (error, &output_fault);
        return FALSE;
    }
    return TRUE;
}

/* "updated" for the rows the decoder has finished since the last time. */
static void
show_rows (YrvContext *context, guint rows_done)
{
    if (rows_done <= context->rows_shown)
        return;
    if (context->updated_func != NULL)
        context->updated_func (context->pixbuf, 0, (int) context->rows_shown, gdk_pixbuf_get_width (context->pixbuf),
                               (int) (rows_done - context->rows_shown), context->user_data);
    context->rows_shown = rows_done;
}

static gboolean
yrv_load_increment (gpointer data, const guchar *buf, guint size, GError **error)
{
    YrvContext *context = data;
    if (context->failed)
        return FALSE;
    if (context->size_only)
        return TRUE; /* the rest of the file is of no use */

    yrv_error fault = {.struct_size = sizeof fault};
    const yrv_status status = yrv_decoder_feed (context->decoder, size > 0 ? buf : NULL, size, &fault);
    if (!context->sized) {
        yrv_info info = {.struct_size = sizeof info};
        yrv_error info_fault = {.struct_size = sizeof info_fault};
        const yrv_status info_status = yrv_decoder_info (context->decoder, &info, &info_fault);
        if (info_status == YRV_STATUS_OK) {
            if (!begin_picture (context, &info, status, &fault, error)) {
                context->failed = TRUE;
                return FALSE;
            }
        } else if (status != YRV_STATUS_OK || info_status != YRV_STATUS_TRUNCATED_HEADER) {
            /* A fault in the header. */
            set_yrv_error (error, status != YRV_STATUS_OK ? &fault : &info_fault);
            context->failed = TRUE;
            return FALSE;
        }
    } else if (status != YRV_STATUS_OK) {
        set_yrv_error (error, &fault);
        context->failed = TRUE;
        return FALSE;
    }
    if (context->pixbuf != NULL)
        show_rows (context, yrv_decoder_rows_done (context->decoder));
    return TRUE;
}

static gboolean
finish_picture (YrvContext *context, GError **error)
{
    yrv_decode_result result = {.struct_size = sizeof result};
    yrv_error fault = {.struct_size = sizeof fault};
    if (yrv_decoder_finish (context->decoder, &result, &fault) != YRV_STATUS_OK) {
        set_yrv_error (error, &fault);
        return FALSE;
    }
    if (result.truncated) {
        gchar *first = g_strdup_printf ("%" G_GINT64_FORMAT, (gint64) result.first_missing_pixel);
        gdk_pixbuf_set_option (context->pixbuf, TRUNCATED_OPTION, first);
        g_free (first);
    }
    show_rows (context, (guint) gdk_pixbuf_get_height (context->pixbuf));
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
        /* The data ended inside the header: say what it lacks (an empty
         * feed makes the decoder look, should nothing have come at all). */
        yrv_info info = {.struct_size = sizeof info};
        yrv_error fault = {.struct_size = sizeof fault};
        yrv_decoder_feed (context->decoder, NULL, 0, NULL);
        yrv_decoder_info (context->decoder, &info, &fault);
        set_yrv_error (error, &fault);
        ok = FALSE;
    } else if (context->pixbuf != NULL) {
        ok = finish_picture (context, error);
    }
    free_context (context);
    return ok;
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
    const gboolean alpha = gdk_pixbuf_get_has_alpha (pixbuf);
    const int channels = gdk_pixbuf_get_n_channels (pixbuf);
    if (gdk_pixbuf_get_colorspace (pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample (pixbuf) != 8 ||
        channels != (alpha ? 4 : 3)) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                             "only 8-bit RGB pixbufs can be saved as YRV");
        return FALSE;
    }
    const int width = gdk_pixbuf_get_width (pixbuf);
    const int height = gdk_pixbuf_get_height (pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride (pixbuf);
    if (width < 1 || height < 1 || rowstride < 1) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                             "an empty pixbuf cannot be saved as YRV");
        return FALSE;
    }
    /* The pixels' length, counted here: gdk_pixbuf_get_byte_length works in
     * an int, which a large pixbuf overflows. */
    gsize pixels_size = 0;
    const gboolean sized = g_size_checked_mul (&pixels_size, (gsize) rowstride, (gsize) (height - 1)) &&
                           g_size_checked_add (&pixels_size, pixels_size, (gsize) width * (gsize) channels);

    /* The smallest file, at the depth the rule gives. */
    const yrv_encode_options options = {.struct_size = sizeof options};
    yrv_error fault = {.struct_size = sizeof fault};
    uint8_t *file = NULL;
    size_t file_size = 0;
    gboolean ok = FALSE;
    if (!sized) {
        g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                             "the pixbuf is larger than memory can hold");
    } else if (yrv_encode_pixels ((uint32_t) width, (uint32_t) height, alpha ? YRV_LAYOUT_RGBA32 : YRV_LAYOUT_RGB24,
                                  gdk_pixbuf_read_pixels (pixbuf), pixels_size, (size_t) rowstride, &options,
                                  &file, &file_size, NULL, &fault) != YRV_STATUS_OK) {
        /* A pixbuf the format cannot hold (a side past 65535) is the
         * operation's fault, not the picture's. */
        g_set_error_literal (error, GDK_PIXBUF_ERROR,
                             fault.status == YRV_STATUS_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                                  : GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                             fault.message);
    } else {
        ok = save_func ((const gchar *) file, file_size, error, user_data);
    }
    yrv_free (file);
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
