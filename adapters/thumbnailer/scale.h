/* SPDX-License-Identifier: MIT */
/* Scaling a picture down as its rows arrive, by area: each pixel of the
 * smaller picture is the mean of the source pixels it covers, each weighted
 * by how much of it lies inside, exactly (in integers) and rounded to 8 bits.
 * Memory is the scaled picture and one row of accumulators, whatever the
 * source's size. */
#ifndef YRV_THUMBNAILER_SCALE_H
#define YRV_THUMBNAILER_SCALE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size a picture of width x height takes with its longer side at most
 * max_side: the longer side becomes max_side (rounded, half up, keeping the
 * aspect ratio, each side at least 1); a picture that already fits keeps
 * its size. max_side and both sides are at least 1. */
void thumbnail_fit(uint32_t width, uint32_t height, uint32_t max_side, uint32_t *out_width,
                   uint32_t *out_height);

typedef struct box_scaler box_scaler;

/* A scaler from src_width x src_height to dst_width x dst_height, neither
 * larger than the source's (1 to 65535 each); null when out of memory or
 * when the sizes are not such. */
box_scaler *box_scaler_create(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height);
void box_scaler_destroy(box_scaler *scaler);

/* The next count source rows, RGB24, stride bytes apart, in order from the
 * top: 0 when they are not the next ones or run past the bottom. */
int box_scaler_add_rows(box_scaler *scaler, uint32_t first_row, uint32_t count, const uint8_t *rows,
                        size_t stride);

/* The scaled picture, RGB24 rows of dst_width x 3 bytes; whole once every
 * source row has been added (box_scaler_rows_done equals src_height), the
 * rows not yet reached are zero until then. Owned by the scaler. */
const uint8_t *box_scaler_pixels(const box_scaler *scaler);
uint32_t box_scaler_rows_done(const box_scaler *scaler);

#ifdef __cplusplus
}
#endif

#endif
