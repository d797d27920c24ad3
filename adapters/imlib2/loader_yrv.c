/* SPDX-License-Identifier: MIT */
/* yrv.so: YRV pictures for imlib2, and so for feh and every other program
 * that opens pictures through it, over libyrv's C interface: the pixels are
 * the ones a Susie viewer gets.
 *
 * Built against the loader interface imlib2 installs (Imlib2_Loader.h):
 * imlib2 looks for the exported "loader" module, calls it with the file
 * mapped into memory, first for the header alone (the size), then, when the
 * program wants the pixels, for the whole picture. imlib2 tries the loader
 * whose extension matches first and then every other one, so the picture is
 * recognised by its contents: a file that does not start as a YRV picture
 * is "not mine" (LOAD_FAIL), and the next loader gets it.
 *
 * imlib2 sets no limit but its own (32767 pixels a side), so libyrv's
 * defaults apply: a picture of more than 2^28 pixels or 1 GiB of decoded
 * pixels, which a 47-byte file can claim, is refused from its header,
 * before anything is allocated for it, as imlib2's out of memory. A file cut
 * short decodes as the plug-in decodes it, the missing data reading as zero;
 * the image then carries the value "yrv::truncated", the first pixel
 * (counted row by row from the top left) that came from missing data. */
#include <Imlib2_Loader.h>

#include <yrv/yrv.h>

static const char *const formats[] = {"yrv"};

/* The bytes fed to the decoder between two reports of progress: a few
 * KiB, as a picture of a few hundred rows often takes no more than a few
 * dozen. */
#define FEED_BYTES ((size_t)4 * 1024)

static int
load_status_of(yrv_status status)
{
   switch (status)
     {
     case YRV_STATUS_OK:
        return LOAD_SUCCESS;
     /* Not a YRV picture: another loader may know it. */
     case YRV_STATUS_BAD_SIGNATURE:
     case YRV_STATUS_BAD_PIXEL_FORMAT:
        return LOAD_FAIL;
     /* A legal picture, but more memory than a picture may take here. */
     case YRV_STATUS_LIMIT_EXCEEDED:
     case YRV_STATUS_NO_MEMORY:
        return LOAD_OOM;
     default:
        return LOAD_BADIMAGE;
     }
}

/* imlib2's pixels are 32-bit words 0xAARRGGBB in the machine's byte
 * order, which no byte layout is on every machine: each row is composed
 * from the decoder's red-green-blue-alpha bytes. */
static void
store_rows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
   ImlibImage         *im = user;
   const size_t        width = (size_t)im->w;

   for (uint32_t r = 0; r < row_count; r++)
     {
        const uint8_t      *from = rows + r * stride;
        uint32_t           *to = im->data + ((size_t)first_row + r) * width;

        for (size_t x = 0; x < width; x++, from += 4)
           to[x] = PIXEL_ARGB((uint32_t)from[3], (uint32_t)from[0], (uint32_t)from[1], (uint32_t)from[2]);
     }
}

/* Tells imlib2's progress function of the rows finished since the last
 * time; nonzero when it asks to stop. */
static int
report_rows(ImlibImage * im, const yrv_decoder * decoder, uint32_t * reported)
{
   const uint32_t      done = yrv_decoder_rows_done(decoder);

   if (!im->lc || done <= *reported)
      return 0;
   const int           stop = __imlib_LoadProgressRows(im, (int)*reported, (int)(done - *reported));

   *reported = done;
   return stop;
}

static int
load(ImlibImage * im, int load_data)
{
   const uint8_t      *data = im->fi->fdata;
   const size_t        size = (size_t)im->fi->fsize;
   yrv_decoder        *decoder = NULL;
   yrv_info            info = {.struct_size = sizeof info };
   yrv_status          status;
   int                 rc;

   /* The signature, 83 A1; a shorter file is no YRV picture either. */
   if (!data || size < 2 || data[0] != 0x83 || data[1] != 0xA1)
      return LOAD_FAIL;
   status = yrv_read_info(data, size, &info, NULL);
   if (status != YRV_STATUS_OK)
      return load_status_of(status);

   /* The decoder judges the picture by its header and the layout it is
    * decoded to, before anything is allocated for it: fed the header and
    * colour table alone, it says whether the limits allow the picture. */
   status = yrv_decoder_create(YRV_LAYOUT_RGBA32, NULL, &decoder, NULL);
   if (status == YRV_STATUS_OK)
      status = yrv_decoder_feed(decoder, data, info.data_offset, NULL);
   if (status == YRV_STATUS_OK)
      status = yrv_decoder_info(decoder, &info, NULL);
   if (status != YRV_STATUS_OK)
      QUIT_WITH_RC(load_status_of(status));
   if (!info.decodable || !info.within_limits)
      QUIT_WITH_RC(info.decodable ? LOAD_OOM : LOAD_BADIMAGE);
   /* Up to 65535 a side, which imlib2 cannot hold past 32767. */
   if (!IMAGE_DIMENSIONS_OK(info.width, info.height))
      QUIT_WITH_RC(LOAD_BADIMAGE);

   im->w = (int)info.width;
   im->h = (int)info.height;
   im->has_alpha = 0;
   if (!load_data)
      QUIT_WITH_RC(LOAD_SUCCESS);

   if (!__imlib_AllocateData(im))
      QUIT_WITH_RC(LOAD_OOM);
   status = yrv_decoder_set_callback(decoder, store_rows, im, NULL);
   if (status != YRV_STATUS_OK)
      QUIT_WITH_RC(load_status_of(status));

   uint32_t            reported = 0;

   for (size_t at = info.data_offset; at < size;)
     {
        const size_t        piece = size - at < FEED_BYTES ? size - at : FEED_BYTES;

        status = yrv_decoder_feed(decoder, data + at, piece, NULL);
        if (status != YRV_STATUS_OK)
           QUIT_WITH_RC(load_status_of(status));
        at += piece;
        if (report_rows(im, decoder, &reported))
          {
             /* imlib2 keeps what has loaded: the rest is black, not
              * whatever the allocation held. */
             const size_t        done = yrv_decoder_rows_done(decoder);

             memset(im->data + done * (size_t)im->w, 0,
                    ((size_t)im->h - done) * (size_t)im->w * sizeof(uint32_t));
             QUIT_WITH_RC(LOAD_BREAK);
          }
     }

   yrv_decode_result   result = {.struct_size = sizeof result };

   status = yrv_decoder_finish(decoder, &result, NULL);
   if (status != YRV_STATUS_OK)
      QUIT_WITH_RC(load_status_of(status));
   /* The limits keep the pixel count far below INT_MAX. */
   if (result.truncated)
      __imlib_AttachTag(im, "yrv::truncated", (int)result.first_missing_pixel, NULL, NULL);
   if (report_rows(im, decoder, &reported))
      QUIT_WITH_RC(LOAD_BREAK);
   rc = LOAD_SUCCESS;

 quit:
   yrv_decoder_destroy(decoder);
   return rc;
}

IMLIB_LOADER(formats, load, NULL);
