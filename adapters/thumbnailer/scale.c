/* SPDX-License-Identifier: MIT */
/* The source and the scaled picture are laid on one grid: a source pixel is
 * dst_width x dst_height units, a scaled one src_width x src_height, so every
 * overlap is a whole number of units and the mean is exact. As the scaled
 * picture is never larger, a source column (row) meets at most two scaled
 * columns (rows): each is split once, by the weights worked out up front. */
#include "scale.h"

#include <stdlib.h>
#include <string.h>

void thumbnail_fit(uint32_t width, uint32_t height, uint32_t max_side, uint32_t *out_width,
                   uint32_t *out_height)
{
    if (max_side == 0)
        max_side = 1;
    if (width <= max_side && height <= max_side) {
        *out_width = width;
        *out_height = height;
        return;
    }
    const uint64_t longer = width >= height ? width : height;
    const uint64_t shorter = width >= height ? height : width;
    uint64_t scaled = (2 * shorter * max_side + longer) / (2 * longer);
    if (scaled == 0)
        scaled = 1;
    *out_width = width >= height ? max_side : (uint32_t)scaled;
    *out_height = width >= height ? (uint32_t)scaled : max_side;
}

struct box_scaler {
    uint32_t src_width, src_height, dst_width, dst_height;
    /* For source column x: the scaled column it starts in and the units of
     * it that fall there; the rest (dst_width minus that) fall in the next. */
    uint32_t *column;
    uint32_t *column_weight;
    /* One source row summed across: dst_width x 3, at most 255 x src_width. */
    uint32_t *row_sums;
    /* The scaled row being gathered: dst_width x 3, at most 255 x src_width x
     * src_height. */
    uint64_t *sums;
    uint8_t *pixels;
    uint32_t rows_done; /* source rows */
};

box_scaler *box_scaler_create(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height)
{
    if (src_width == 0 || src_height == 0 || src_width > 65535 || src_height > 65535 || dst_width == 0 ||
        dst_height == 0 || dst_width > src_width || dst_height > src_height)
        return NULL;
    box_scaler *scaler = calloc(1, sizeof *scaler);
    if (!scaler)
        return NULL;
    scaler->src_width = src_width;
    scaler->src_height = src_height;
    scaler->dst_width = dst_width;
    scaler->dst_height = dst_height;
    scaler->column = malloc(src_width * sizeof *scaler->column);
    scaler->column_weight = malloc(src_width * sizeof *scaler->column_weight);
    scaler->row_sums = malloc((size_t)dst_width * 3 * sizeof *scaler->row_sums);
    scaler->sums = calloc((size_t)dst_width * 3, sizeof *scaler->sums);
    scaler->pixels = calloc((size_t)dst_width * dst_height, 3);
    if (!scaler->column || !scaler->column_weight || !scaler->row_sums || !scaler->sums || !scaler->pixels) {
        box_scaler_destroy(scaler);
        return NULL;
    }
    for (uint32_t x = 0; x < src_width; ++x) {
        const uint64_t start = (uint64_t)x * dst_width;
        const uint32_t i = (uint32_t)(start / src_width);
        const uint64_t end = start + dst_width;
        const uint64_t boundary = (uint64_t)(i + 1) * src_width;
        scaler->column[x] = i;
        scaler->column_weight[x] = (uint32_t)((end < boundary ? end : boundary) - start);
    }
    return scaler;
}

void box_scaler_destroy(box_scaler *scaler)
{
    if (!scaler)
        return;
    free(scaler->column);
    free(scaler->column_weight);
    free(scaler->row_sums);
    free(scaler->sums);
    free(scaler->pixels);
    free(scaler);
}

static void sum_row(const box_scaler *scaler, const uint8_t *row)
{
    uint32_t *sums = scaler->row_sums;
    const uint32_t full = scaler->dst_width;
    memset(sums, 0, (size_t)scaler->dst_width * 3 * sizeof *sums);
    for (uint32_t x = 0; x < scaler->src_width; ++x, row += 3) {
        uint32_t *to = sums + (size_t)scaler->column[x] * 3;
        const uint32_t weight = scaler->column_weight[x];
        to[0] += row[0] * weight;
        to[1] += row[1] * weight;
        to[2] += row[2] * weight;
        if (weight != full) {
            const uint32_t rest = full - weight;
            to[3] += row[0] * rest;
            to[4] += row[1] * rest;
            to[5] += row[2] * rest;
        }
    }
}

static void gather(box_scaler *scaler, uint32_t weight)
{
    const size_t count = (size_t)scaler->dst_width * 3;
    for (size_t k = 0; k < count; ++k)
        scaler->sums[k] += (uint64_t)scaler->row_sums[k] * weight;
}

/* Every source pixel has been weighed into scaled row j: each sum is the
 * area-weighted total over src_width x src_height units. */
static void emit(box_scaler *scaler, uint32_t j)
{
    const uint64_t area = (uint64_t)scaler->src_width * scaler->src_height;
    const size_t count = (size_t)scaler->dst_width * 3;
    uint8_t *out = scaler->pixels + (size_t)j * count;
    for (size_t k = 0; k < count; ++k)
        out[k] = (uint8_t)((scaler->sums[k] + area / 2) / area);
    memset(scaler->sums, 0, count * sizeof *scaler->sums);
}

int box_scaler_add_rows(box_scaler *scaler, uint32_t first_row, uint32_t count, const uint8_t *rows,
                        size_t stride)
{
    if (first_row != scaler->rows_done || count > scaler->src_height - first_row)
        return 0;
    const uint64_t h = scaler->dst_height, H = scaler->src_height;
    for (uint32_t r = 0; r < count; ++r) {
        const uint64_t y = (uint64_t)first_row + r;
        sum_row(scaler, rows + r * stride);
        const uint64_t start = y * h, end = start + h;
        const uint32_t j = (uint32_t)(start / H);
        const uint64_t boundary = (uint64_t)(j + 1) * H;
        if (end < boundary) {
            gather(scaler, (uint32_t)h);
        } else {
            gather(scaler, (uint32_t)(boundary - start));
            emit(scaler, j);
            if (end > boundary)
                gather(scaler, (uint32_t)(end - boundary));
        }
    }
    scaler->rows_done += count;
    return 1;
}

const uint8_t *box_scaler_pixels(const box_scaler *scaler)
{
    return scaler->pixels;
}

uint32_t box_scaler_rows_done(const box_scaler *scaler)
{
    return scaler->rows_done;
}
