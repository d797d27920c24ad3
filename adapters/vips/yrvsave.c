/* SPDX-License-Identifier: MIT */
/* yrvsave and yrvsave_buffer: YRV pictures from libvips,
 * by libyrv's one rule for pixels (yrv_encode_pixels), as every writer of
 * the project: an 8-bit picture when the image has at most 256 colours as
 * the format keeps them (five bits a channel), its colour table in the
 * order the colours first appear, else a 15-bit one; alpha, which the
 * format lacks, is put onto white by libyrv.
 *
 * libvips hands the saver 8-bit sRGB with 3 or 4 bands (grey is made
 * colour, other formats cast to uchar). The encoder needs the whole
 * picture, so the image is rendered to memory first; the file is created
 * only once the encoded bytes are there, so a picture the format cannot
 * hold (more than 65535 pixels across) leaves no file behind. That is also
 * why there is no target saver: libvips would prefer it for files, and
 * create the file before the saver runs. */
#include <glib/gstdio.h>
#include <vips/vips.h>

#include <yrv/yrv.h>

#include "yrv_vips.h"

typedef VipsForeignSave VipsForeignSaveYrv;
typedef VipsForeignSaveClass VipsForeignSaveYrvClass;

G_DEFINE_ABSTRACT_TYPE(VipsForeignSaveYrv, vips_foreign_save_yrv, VIPS_TYPE_FOREIGN_SAVE)

static VipsBandFormat bandfmt_yrv[10] = {
    /* Band format:  UC  C   US  S   UI  I   F   X   D   DX */
    /* Promotion: */ VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR};

/* Encodes the saver's ready image; *file_out is freed with yrv_free. */
static int
encode(VipsForeignSave *save, uint8_t **file_out, size_t *file_size)
{
    const char *nickname = VIPS_OBJECT_GET_CLASS(save)->nickname;
    VipsImage *ready = save->ready;
    yrv_error fault = {.struct_size = sizeof fault};

    if (ready->Bands != 3 && ready->Bands != 4) {
        vips_error(nickname, "%d bands: libvips should have made 3 or 4", ready->Bands);
        return -1;
    }
    size_t size;
    void *pixels = vips_image_write_to_memory(ready, &size);
    if (!pixels)
        return -1;
    yrv_status status = yrv_encode_pixels((uint32_t)ready->Xsize, (uint32_t)ready->Ysize,
                                          ready->Bands == 3 ? YRV_LAYOUT_RGB24 : YRV_LAYOUT_RGBA32, pixels, size,
                                          0, NULL, file_out, file_size, NULL, &fault);
    g_free(pixels);
    if (status != YRV_STATUS_OK) {
        vips_error(nickname, "%s", fault.message);
        return -1;
    }
    return 0;
}

/* Encodes and writes to the target that make_target gives once the bytes
 * are there: 0, or -1 when nothing was written, -2 when the target was
 * made but writing to it failed. */
static int
save_to(VipsForeignSave *save, VipsTarget *(*make_target)(VipsForeignSave *), VipsTarget **target_out)
{
    uint8_t *file;
    size_t size;

    if (encode(save, &file, &size))
        return -1;
    VipsTarget *target = make_target(save);
    if (!target) {
        yrv_free(file);
        return -1;
    }
    int failed = vips_target_write(target, file, size) || vips_target_end(target);
    yrv_free(file);
    if (target_out && !failed)
        *target_out = target;
    else
        VIPS_UNREF(target);
    return failed ? -2 : 0;
}

static void
vips_foreign_save_yrv_class_init(VipsForeignSaveYrvClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;
    VipsForeignClass *foreign_class = (VipsForeignClass *)class;
    VipsForeignSaveClass *save_class = (VipsForeignSaveClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvsave_base";
    object_class->description = "save YRV pictures";

    foreign_class->suffs = yrv_vips_suffixes;
    save_class->saveable = VIPS_SAVEABLE_RGBA_ONLY;
    save_class->format_table = bandfmt_yrv;
}

static void
vips_foreign_save_yrv_init(VipsForeignSaveYrv *save)
{
    (void)save;
}

/* yrvsave */

typedef struct _VipsForeignSaveYrvFile {
    VipsForeignSave parent_object;
    char *filename;
} VipsForeignSaveYrvFile;

typedef VipsForeignSaveClass VipsForeignSaveYrvFileClass;

G_DEFINE_TYPE(VipsForeignSaveYrvFile, vips_foreign_save_yrv_file, vips_foreign_save_yrv_get_type())

static VipsTarget *
file_target(VipsForeignSave *save)
{
    return vips_target_new_to_file(((VipsForeignSaveYrvFile *)save)->filename);
}

static int
vips_foreign_save_yrv_file_build(VipsObject *object)
{
    if (VIPS_OBJECT_CLASS(vips_foreign_save_yrv_file_parent_class)->build(object))
        return -1;
    int status = save_to((VipsForeignSave *)object, file_target, NULL);
    /* A full disc: no half-written picture stays behind. */
    if (status == -2)
        g_unlink(((VipsForeignSaveYrvFile *)object)->filename);
    return status ? -1 : 0;
}

static void
vips_foreign_save_yrv_file_class_init(VipsForeignSaveYrvFileClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvsave";
    object_class->description = "save a YRV picture to a file";
    object_class->build = vips_foreign_save_yrv_file_build;

    VIPS_ARG_STRING(class, "filename", 1, "Filename", "Filename to save to", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignSaveYrvFile, filename), NULL);
}

static void
vips_foreign_save_yrv_file_init(VipsForeignSaveYrvFile *save)
{
    (void)save;
}

/* yrvsave_buffer */

typedef struct _VipsForeignSaveYrvBuffer {
    VipsForeignSave parent_object;
    VipsArea *buf;
} VipsForeignSaveYrvBuffer;

typedef VipsForeignSaveClass VipsForeignSaveYrvBufferClass;

G_DEFINE_TYPE(VipsForeignSaveYrvBuffer, vips_foreign_save_yrv_buffer, vips_foreign_save_yrv_get_type())

static VipsTarget *
memory_target(VipsForeignSave *save)
{
    (void)save;
    return vips_target_new_to_memory();
}

static int
vips_foreign_save_yrv_buffer_build(VipsObject *object)
{
    VipsTarget *target;
    VipsBlob *blob;

    if (VIPS_OBJECT_CLASS(vips_foreign_save_yrv_buffer_parent_class)->build(object) ||
        save_to((VipsForeignSave *)object, memory_target, &target))
        return -1;
    g_object_get(target, "blob", &blob, NULL);
    g_object_set(object, "buffer", blob, NULL);
    vips_area_unref(VIPS_AREA(blob));
    VIPS_UNREF(target);
    return 0;
}

static void
vips_foreign_save_yrv_buffer_class_init(VipsForeignSaveYrvBufferClass *class)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(class);
    VipsObjectClass *object_class = (VipsObjectClass *)class;

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;

    object_class->nickname = "yrvsave_buffer";
    object_class->description = "save a YRV picture to a buffer";
    object_class->build = vips_foreign_save_yrv_buffer_build;

    VIPS_ARG_BOXED(class, "buffer", 1, "Buffer", "Buffer to save to", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VipsForeignSaveYrvBuffer, buf), VIPS_TYPE_BLOB);
}

static void
vips_foreign_save_yrv_buffer_init(VipsForeignSaveYrvBuffer *save)
{
    (void)save;
}

void
yrv_vips_register_savers(void)
{
    vips_foreign_save_yrv_file_get_type();
    vips_foreign_save_yrv_buffer_get_type();
}
