/* SPDX-License-Identifier: MIT */
/* A thumbnail made while the file's bytes arrive: libyrv's row decoder hands
 * each row over as soon as it is final, and the scaler folds it into the
 * thumbnail, so the whole picture is never held. */
#ifndef YRV_THUMBNAILER_THUMBNAIL_H
#define YRV_THUMBNAILER_THUMBNAIL_H

#include <stddef.h>
#include <stdint.h>

#include "yrv/yrv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct thumbnail thumbnail;

typedef struct thumbnail_picture {
    uint32_t source_width, source_height;
    uint32_t width, height; /* the thumbnail's */
    const uint8_t *pixels;  /* RGB24, width x 3 bytes a row; owned by the thumbnail */
    int truncated;          /* the file ended before the picture did */
} thumbnail_picture;

/* A thumbnail whose longer side is max_side (1 or more; see thumbnail_fit)
 * of a picture within the limits (null: the library's defaults, which the
 * program keeps, as every program that opens YRV pictures does); null when
 * out of memory. */
thumbnail *thumbnail_create(uint32_t max_side, const yrv_limits *limits);
void thumbnail_destroy(thumbnail *thumb);

/* The next size bytes of the file. 0 on a fault in the file, or a picture
 * past the limits, with the reason in message (NUL-terminated; the library's
 * words when it is the one refusing); then nothing more is of use. */
int thumbnail_feed(thumbnail *thumb, const uint8_t *data, size_t size, char *message, size_t message_size);

/* The file has ended: the rest of the rows (a file cut short reads as the
 * viewer shows it) and the thumbnail. 0 with the reason, as above. */
int thumbnail_finish(thumbnail *thumb, thumbnail_picture *picture, char *message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
