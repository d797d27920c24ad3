/* SPDX-License-Identifier: MIT */
#include "thumbnail.h"

#include <stdio.h>
#include <stdlib.h>

#include "scale.h"

/* Turns a YRV file's bytes into a small RGB24 picture without holding the decoded original.
   thumbnail_feed pushes bytes into the decoder and, until a scaler exists, also calls start, which
   needs the header to size one. From then on rows come back through on_rows, during the decoder's
   own calls, and go into the scaler. thumbnail_finish draws out the last rows, checks that the
   count is full and fills in the result. A null scaler therefore means that set-up is not done. */
struct thumbnail {
    uint32_t max_side;
    yrv_decoder *decoder;
    box_scaler *scaler;
    yrv_info info;
    int failed; /* the scaler refused rows: a fault of ours, never the file's */
};

thumbnail *thumbnail_create(uint32_t max_side, const yrv_limits *limits)
{
    thumbnail *thumb = calloc(1, sizeof *thumb);
    if (!thumb)
        return NULL;
    thumb->max_side = max_side == 0 ? 1 : max_side;
    /* Set once here, since start and thumbnail_finish both pass this same struct to
       yrv_decoder_info. */
    thumb->info.struct_size = sizeof thumb->info;
    if (yrv_decoder_create(YRV_LAYOUT_RGB24, limits, &thumb->decoder, NULL) != YRV_STATUS_OK) {
        free(thumb);
        return NULL;
    }
    return thumb;
}

void thumbnail_destroy(thumbnail *thumb)
{
    if (!thumb)
        return;
    /* The decoder goes first: its callback holds thumb and reaches the scaler through it. */
    yrv_decoder_destroy(thumb->decoder);
    box_scaler_destroy(thumb->scaler);
    free(thumb);
}

static void on_rows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
    thumbnail *thumb = user;
    /* The callback returns nothing, so a refusal is kept in the flag for feed or finish to report,
       and later rows are dropped. */
    if (!thumb->failed && !box_scaler_add_rows(thumb->scaler, first_row, row_count, rows, stride))
        thumb->failed = 1;
}

/* Returns 0 so that callers can fail in one statement; text too long for the buffer is cut, and a
   size of 0 leaves message untouched. */
static int say(char *message, size_t message_size, const char *text)
{
    if (message_size > 0)
        snprintf(message, message_size, "%s", text);
    return 0;
}

static int refused(yrv_status status, const yrv_error *error, char *message, size_t message_size)
{
    return say(message, message_size, error->message[0] ? error->message : yrv_status_string(status));
}

/* Once the header is in: the scaler, and the decoder's rows sent to it. */
static int start(thumbnail *thumb, char *message, size_t message_size)
{
    yrv_error error = {.struct_size = sizeof error};
    /* Any status but OK counts as waiting: the next feed asks again, and thumbnail_finish reports
       the reason if the file ends first. */
    if (yrv_decoder_info(thumb->decoder, &thumb->info, &error) != YRV_STATUS_OK)
        return 1; /* not yet */
    uint32_t width, height;
    thumbnail_fit(thumb->info.width, thumb->info.height, thumb->max_side, &width, &height);
    thumb->scaler = box_scaler_create(thumb->info.width, thumb->info.height, width, height);
    if (!thumb->scaler)
        return say(message, message_size, "out of memory");
    /* The scaler must exist by now, because setting the callback can deliver at once the rows of
       bytes already fed. */
    const yrv_status status = yrv_decoder_set_callback(thumb->decoder, on_rows, thumb, &error);
    if (status != YRV_STATUS_OK)
        return refused(status, &error, message, message_size);
    return 1;
}

int thumbnail_feed(thumbnail *thumb, const uint8_t *data, size_t size, char *message, size_t message_size)
{
    yrv_error error = {.struct_size = sizeof error};
    const yrv_status status = yrv_decoder_feed(thumb->decoder, data, size, &error);
    if (status != YRV_STATUS_OK)
        return refused(status, &error, message, message_size);
    if (!thumb->scaler && !start(thumb, message, message_size))
        return 0;
    /* Checked after start too, as rows may have been refused in there. */
    if (thumb->failed)
        return say(message, message_size, "internal error: rows out of order");
    return 1;
}

int thumbnail_finish(thumbnail *thumb, thumbnail_picture *picture, char *message, size_t message_size)
{
    yrv_error error = {.struct_size = sizeof error};
    if (!thumb->scaler) {
        /* The header never came in whole: the decoder says how it ends. */
        const yrv_status status = yrv_decoder_info(thumb->decoder, &thumb->info, &error);
        return status == YRV_STATUS_OK ? say(message, message_size, "internal error: no rows")
                                       : refused(status, &error, message, message_size);
    }
    yrv_decode_result result = {.struct_size = sizeof result};
    const yrv_status status = yrv_decoder_finish(thumb->decoder, &result, &error);
    if (status != YRV_STATUS_OK)
        return refused(status, &error, message, message_size);
    /* Only after the decoder's finish is the count final: a source 480 rows high needs 480 here,
       and 479 fails. */
    if (thumb->failed || box_scaler_rows_done(thumb->scaler) != thumb->info.height)
        return say(message, message_size, "internal error: rows missing");
    uint32_t width, height;
    /* The same inputs as in start, so the size matches the scaler's. */
    thumbnail_fit(thumb->info.width, thumb->info.height, thumb->max_side, &width, &height);
    picture->source_width = thumb->info.width;
    picture->source_height = thumb->info.height;
    picture->width = width;
    picture->height = height;
    picture->pixels = box_scaler_pixels(thumb->scaler);
    picture->truncated = result.truncated != 0;
    return 1;
}
