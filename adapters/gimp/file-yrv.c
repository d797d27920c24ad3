/* SPDX-License-Identifier: MIT */
/* file-yrv: a GIMP 2.10 file plug-in for YRV pictures, over libyrv's C
 * interface.
 *
 * Loading decodes through libyrv's row decoder, each run of rows going into
 * the layer's buffer as soon as it is final, so the plug-in holds no copy
 * of the picture beside GIMP's own. 8-bit pictures become indexed images
 * with the colour table the viewer uses, 15-bit ones RGB images. Export
 * writes indexed images with their own palette and everything else by
 * libyrv's one rule (yrv_encode_pixels), alpha and all, so that GIMP writes
 * the bytes every other writer of the project writes for the same pixels.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <yrv/yrv.h>

#define LOAD_PROC "file-yrv-load"
#define SAVE_PROC "file-yrv-save"
#define PLUG_IN_BINARY "file-yrv"
#define PLUG_IN_ROLE "gimp-file-yrv"

/* What the export dialog asks, kept between exports with gimp_set_data
 * under SAVE_PROC. */
typedef struct {
    gint32 depth; /* 0 (automatic), 8 or 15: yrv_encode_options.depth */
    gint32 parse; /* a yrv_parse */
} ExportValues;

static const ExportValues export_defaults = {0, YRV_PARSE_OPTIMAL};

/* Pieces the file is read and fed in: the decoder's own window is about
 * this size, so larger reads would only grow the plug-in's memory. */
#define READ_PIECE 65536

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void)
{
    static const GimpParamDef load_args[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, "filename", "The name of the file to load"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
    };
    static const GimpParamDef load_return_vals[] = {
        {GIMP_PDB_IMAGE, "image", "Output image"},
    };
    static const GimpParamDef save_args[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
        {GIMP_PDB_STRING, "filename", "The name of the file to export the image in"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
        {GIMP_PDB_INT32, "depth",
         "0: automatic (8-bit when the pixels have at most 256 colours at five bits a channel, else 15-bit), "
         "8: 8-bit indexed, 15: 15-bit colour; indexed images are written with their palette unless 15"},
        {GIMP_PDB_INT32, "parse", "How the encoder chooses its tokens: 0 optimal (smallest), 1 lazy, 2 greedy (fastest)"},
    };

    gimp_install_procedure(LOAD_PROC, "Loads YRV pictures",
                           "Loads 8-bit indexed YRV pictures as indexed images with their colour table and "
                           "15-bit ones as RGB images, with the pixels a Susie viewer shows. A file cut short "
                           "loads as the viewer shows it, with a warning.",
                           "The ifyrv authors", "The ifyrv authors", "2027", "YRV picture", NULL, GIMP_PLUGIN,
                           G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return_vals), load_args, load_return_vals);
    gimp_register_file_handler_mime(LOAD_PROC, "image/x-yrv");
    /* 83 A1: the signature, so a picture under another name opens too. */
    gimp_register_magic_load_handler(LOAD_PROC, "yrv", "", "0,string,\\203\\241");

    gimp_install_procedure(SAVE_PROC, "Exports YRV pictures",
                           "Exports the image as a YRV picture: indexed images as 8-bit pictures with their "
                           "palette, others 8-bit when they have at most 256 colours at five bits a channel, "
                           "else 15-bit; transparent pixels are put on white.",
                           "The ifyrv authors", "The ifyrv authors", "2027", "YRV picture", "INDEXED*, RGB*, GRAY*",
                           GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, NULL);
    gimp_register_file_handler_mime(SAVE_PROC, "image/x-yrv");
    gimp_register_save_handler(SAVE_PROC, "yrv", "");
}

/* The pieces a load keeps while the decoder hands it rows. */
typedef struct {
    GeglBuffer *buffer;
    const Babl *format;
    guint32 width;
    guint32 height;
    guint8 highest_index; /* 8-bit pictures: the largest index seen */
} LoadRows;

static void put_rows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
    LoadRows *load = user;
    gegl_buffer_set(load->buffer, GEGL_RECTANGLE(0, (gint)first_row, (gint)load->width, (gint)row_count), 0,
                    load->format, rows, (gint)stride);
    if (load->format != NULL && babl_format_is_palette(load->format)) {
        for (uint32_t row = 0; row < row_count; ++row) {
            const uint8_t *index = rows + (size_t)row * stride;
            for (uint32_t x = 0; x < load->width; ++x)
                if (index[x] > load->highest_index)
                    load->highest_index = index[x];
        }
    }
    gimp_progress_update((gdouble)(first_row + row_count) / load->height);
}

static void set_libyrv_error(GError **error, const gchar *filename, const yrv_error *failure)
{
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "'%s' is not a YRV picture GIMP can open: %s",
                gimp_filename_to_utf8(filename), failure->message);
}

/* Reads the header and colour table into head, as far as the file has
 * them, so that the decoder can be made for the picture's layout. */
static gboolean read_head(FILE *file, const gchar *filename, GByteArray *head, yrv_info *info, GError **error)
{
    guint8 piece[READ_PIECE];
    for (;;) {
        /* The colour table can claim far more than the file holds: read
         * only what is there, a piece at a time. */
        size_t got = fread(piece, 1, sizeof piece, file);
        if (ferror(file)) {
            g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Could not read '%s': %s",
                        gimp_filename_to_utf8(filename), g_strerror(errno));
            return FALSE;
        }
        g_byte_array_append(head, piece, (guint)got);

        yrv_error failure = {.struct_size = sizeof failure};
        yrv_status status = yrv_read_info(head->data, head->len, info, &failure);
        if (status == YRV_STATUS_OK)
            return TRUE;
        if (status != YRV_STATUS_TRUNCATED_HEADER || feof(file)) {
            set_libyrv_error(error, filename, &failure);
            return FALSE;
        }
    }
}

static gint32 load_image(const gchar *filename, GError **error)
{
    FILE *file = g_fopen(filename, "rb");
    if (file == NULL) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Could not open '%s' for reading: %s",
                    gimp_filename_to_utf8(filename), g_strerror(errno));
        return -1;
    }
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));

    gint32 image = -1;
    yrv_decoder *decoder = NULL;
    LoadRows load = {0};
    GByteArray *head = g_byte_array_new();
    yrv_info info = {.struct_size = sizeof info};
    yrv_error failure = {.struct_size = sizeof failure};
    yrv_decode_result result = {.struct_size = sizeof result};
    guint8 *piece = g_malloc(READ_PIECE);
    gboolean ok = FALSE;

    if (!read_head(file, filename, head, &info, error))
        goto done;
    /* The decoder checks the limits (libyrv's defaults) as the header comes
     * in: a small file claiming a huge picture fails here, before GIMP is
     * asked for an image. */
    if (yrv_decoder_create(info.depth == 8 ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_RGB24, NULL, &decoder, &failure) !=
            YRV_STATUS_OK ||
        yrv_decoder_feed(decoder, head->data, head->len, &failure) != YRV_STATUS_OK ||
        yrv_decoder_info(decoder, &info, &failure) != YRV_STATUS_OK) {
        set_libyrv_error(error, filename, &failure);
        goto done;
    }

    image = gimp_image_new((gint)info.width, (gint)info.height, info.depth == 8 ? GIMP_INDEXED : GIMP_RGB);
    if (image == -1) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not create a new image of %u x %u pixels",
                    info.width, info.height);
        goto done;
    }
    gimp_image_set_filename(image, filename);
    guint8 colormap[256 * 3] = {0};
    if (info.depth == 8) {
        /* Every index gets its viewer's colour, black past the table, until
         * the decode shows how many entries the pixels use. */
        for (guint i = 0; i < info.palette_count; ++i)
            memcpy(colormap + i * 3, info.palette[i], 3);
        gimp_image_set_colormap(image, colormap, 256);
    }
    gint32 layer = gimp_layer_new(image, "Background", (gint)info.width, (gint)info.height,
                                  info.depth == 8 ? GIMP_INDEXED_IMAGE : GIMP_RGB_IMAGE, 100,
                                  gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);

    load.buffer = gimp_drawable_get_buffer(layer);
    load.format = info.depth == 8 ? gimp_drawable_get_format(layer) : babl_format("R'G'B' u8");
    load.width = info.width;
    load.height = info.height;
    if (yrv_decoder_set_callback(decoder, put_rows, &load, &failure) != YRV_STATUS_OK) {
        set_libyrv_error(error, filename, &failure);
        goto done;
    }
    for (;;) {
        size_t got = fread(piece, 1, READ_PIECE, file);
        if (got == 0)
            break;
        if (yrv_decoder_feed(decoder, piece, got, &failure) != YRV_STATUS_OK) {
            set_libyrv_error(error, filename, &failure);
            goto done;
        }
    }
    if (ferror(file)) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Could not read '%s': %s",
                    gimp_filename_to_utf8(filename), g_strerror(errno));
        goto done;
    }
    if (yrv_decoder_finish(decoder, &result, &failure) != YRV_STATUS_OK) {
        set_libyrv_error(error, filename, &failure);
        goto done;
    }
    /* The rows reach GIMP when the buffer goes, before its colour map
     * changes under it. */
    g_clear_object(&load.buffer);

    if (info.depth == 8) {
        /* The table as stored, and as many black entries past it as the
         * pixels use: the viewer's colours, with no entry GIMP would offer
         * that the picture does not have. */
        guint count = MAX(info.palette_count, (guint)load.highest_index + 1);
        gimp_image_set_colormap(image, colormap, (gint)count);
    }
    /* The densities are the pixels' shape: 1:2 (15-bit pictures) has them
     * twice as wide as tall, that is 72 x 144 dpi. */
    if (info.horizontal_density >= 1 && info.vertical_density >= 1 && info.horizontal_density <= 1000 &&
        info.vertical_density <= 1000)
        gimp_image_set_resolution(image, 72.0 * info.horizontal_density, 72.0 * info.vertical_density);
    if (result.truncated) {
        uint64_t row = (uint64_t)result.first_missing_pixel / info.width;
        g_message("'%s' ends early: from row %" G_GUINT64_FORMAT " of %u on, the picture is as a viewer shows "
                  "it, from data that is missing.",
                  gimp_filename_to_utf8(filename), (guint64)row + 1, info.height);
    }
    gimp_progress_update(1.0);
    ok = TRUE;

done:
    g_clear_object(&load.buffer);
    yrv_decoder_destroy(decoder);
    g_byte_array_unref(head);
    g_free(piece);
    fclose(file);
    if (!ok && image != -1) {
        gimp_image_delete(image);
        image = -1;
    }
    return image;
}

static void set_encode_error(GError **error, const yrv_error *failure)
{
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "The image cannot be written as a YRV picture: %s",
                failure->message);
}

static gboolean save_image(const gchar *filename, gint32 image, gint32 drawable, const ExportValues *values,
                           GError **error)
{
    gint width = gimp_drawable_width(drawable);
    gint height = gimp_drawable_height(drawable);
    /* Before the pixels are fetched: GIMP's images can be far larger. */
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "The image cannot be written as a YRV picture: %s (it is %d x %d pixels)",
                    yrv_status_string(YRV_STATUS_BAD_SIZE), width, height);
        return FALSE;
    }
    gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(filename));

    yrv_encode_options options = {.struct_size = sizeof options,
                                  .parse = (yrv_parse)values->parse,
                                  .depth = (uint32_t)values->depth};
    yrv_error failure = {.struct_size = sizeof failure};
    uint8_t *file_data = NULL;
    size_t file_size = 0;
    yrv_status status;
    /* An indexed image keeps its palette and indices; with alpha it goes
     * through the one rule, which puts it on white. */
    gboolean indexed = gimp_drawable_type(drawable) == GIMP_INDEXED_IMAGE && values->depth != 15;
    gboolean alpha = gimp_drawable_has_alpha(drawable);
    const Babl *format = indexed ? gimp_drawable_get_format(drawable)
                                 : babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
    gsize pixel_bytes = indexed ? 1 : alpha ? 4 : 3;
    gsize size = (gsize)width * (gsize)height * pixel_bytes;
    guint8 *pixels = g_try_malloc(size);
    if (pixels == NULL) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "Not enough memory for the image's %" G_GSIZE_FORMAT
                    " bytes of pixels", size);
        return FALSE;
    }
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format, pixels, GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    gimp_progress_update(0.5);

    if (indexed) {
        gint colours = 0;
        guchar *colormap = gimp_image_get_colormap(image, &colours);
        status = yrv_encode_indexed((uint32_t)width, (uint32_t)height, pixels, size, 0, colormap,
                                    (uint32_t)colours, &options, &file_data, &file_size, &failure);
        g_free(colormap);
    } else {
        status = yrv_encode_pixels((uint32_t)width, (uint32_t)height, alpha ? YRV_LAYOUT_RGBA32 : YRV_LAYOUT_RGB24,
                                   pixels, size, 0, &options, &file_data, &file_size, NULL, &failure);
    }
    g_free(pixels);
    if (status != YRV_STATUS_OK) {
        set_encode_error(error, &failure);
        return FALSE;
    }
    /* Written beside the file and renamed over it: a failure leaves no
     * half-written picture, nor takes the old one away. */
    gboolean written = g_file_set_contents(filename, (const gchar *)file_data, (gssize)file_size, error);
    yrv_free(file_data);
    gimp_progress_update(1.0);
    return written;
}

static gboolean export_dialog(ExportValues *values)
{
    GtkWidget *dialog = gimp_export_dialog_new("YRV", PLUG_IN_BINARY, SAVE_PROC);
    GtkWidget *table = gtk_table_new(2, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(table), 12);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), table, TRUE, TRUE, 0);

    GtkWidget *depth = gimp_int_combo_box_new("Automatic (8-bit for at most 256 colours)", 0, "8-bit indexed", 8,
                                              "15-bit colour", 15, NULL);
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(depth), values->depth, G_CALLBACK(gimp_int_combo_box_get_active),
                               &values->depth);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, "_Depth:", 0.0, 0.5, depth, 1, FALSE);

    GtkWidget *parse = gimp_int_combo_box_new("Optimal (smallest file)", YRV_PARSE_OPTIMAL, "Lazy", YRV_PARSE_LAZY,
                                              "Greedy (fastest)", YRV_PARSE_GREEDY, NULL);
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(parse), values->parse, G_CALLBACK(gimp_int_combo_box_get_active),
                               &values->parse);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 1, "_Parse:", 0.0, 0.5, parse, 1, FALSE);

    gtk_widget_show_all(dialog);
    gboolean run = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return run;
}

static gboolean valid_values(const ExportValues *values)
{
    return (values->depth == 0 || values->depth == 8 || values->depth == 15) && values->parse >= YRV_PARSE_OPTIMAL &&
           values->parse <= YRV_PARSE_GREEDY;
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals)
{
    static GimpParam values[2];
    GError *error = NULL;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;

    gegl_init(NULL, NULL);
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;

    GimpRunMode run_mode = nparams > 0 ? (GimpRunMode)param[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
    if (strcmp(name, LOAD_PROC) == 0 && nparams >= 2) {
        gint32 image = load_image(param[1].data.d_string, &error);
        if (image != -1) {
            *nreturn_vals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        } else {
            status = GIMP_PDB_EXECUTION_ERROR;
        }
    } else if (strcmp(name, SAVE_PROC) == 0 && nparams >= 5) {
        gint32 image = param[1].data.d_int32;
        gint32 drawable = param[2].data.d_int32;
        GimpExportReturn export = GIMP_EXPORT_IGNORE;
        ExportValues chosen = export_defaults;

        switch (run_mode) {
        case GIMP_RUN_INTERACTIVE:
        case GIMP_RUN_WITH_LAST_VALS:
            gimp_get_data(SAVE_PROC, &chosen);
            if (!valid_values(&chosen))
                chosen = export_defaults;
            /* With the last values there is no dialog, and a batch run has no
             * display: the toolkit starts only where one is, for the
             * question gimp_export_image asks about a channel or mask. */
            if (run_mode == GIMP_RUN_INTERACTIVE || gtk_init_check(NULL, NULL))
                gimp_ui_init(PLUG_IN_BINARY, FALSE);
            export = gimp_export_image(&image, &drawable, "YRV",
                                       GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_INDEXED |
                                           GIMP_EXPORT_CAN_HANDLE_ALPHA);
            if (export == GIMP_EXPORT_CANCEL)
                status = GIMP_PDB_CANCEL;
            else if (run_mode == GIMP_RUN_INTERACTIVE && !export_dialog(&chosen))
                status = GIMP_PDB_CANCEL;
            break;
        default:
            /* Without the last two, the defaults: a batch that names only
             * the file gets what the dialog first offers. */
            if (nparams != 5 && nparams != 7) {
                status = GIMP_PDB_CALLING_ERROR;
                break;
            }
            if (nparams == 7) {
                chosen.depth = param[5].data.d_int32;
                chosen.parse = param[6].data.d_int32;
            }
            if (!valid_values(&chosen)) {
                g_set_error(&error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                            "depth must be 0, 8 or 15 and parse 0, 1 or 2, not %d and %d", chosen.depth,
                            chosen.parse);
                status = GIMP_PDB_CALLING_ERROR;
            }
            break;
        }
        if (status == GIMP_PDB_SUCCESS) {
            if (save_image(param[3].data.d_string, image, drawable, &chosen, &error)) {
                if (run_mode != GIMP_RUN_NONINTERACTIVE)
                    gimp_set_data(SAVE_PROC, &chosen, sizeof chosen);
            } else {
                status = GIMP_PDB_EXECUTION_ERROR;
            }
        }
        if (export == GIMP_EXPORT_EXPORT)
            gimp_image_delete(image);
    } else {
        status = GIMP_PDB_CALLING_ERROR;
    }

    if (status != GIMP_PDB_SUCCESS && error != NULL) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message; /* GIMP copies it before the next call */
    }
    values[0].data.d_status = status;
}
