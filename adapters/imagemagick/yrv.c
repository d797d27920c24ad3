/* SPDX-License-Identifier: MIT */
/* The YRV coder module for ImageMagick 6 (MagickCore), over libyrv's C
 * interface: convert, identify, mogrify and every program on MagickCore
 * or MagickWand read and write YRV pictures with the pixels a Susie viewer
 * shows.
 *
 * Reading feeds the blob to libyrv's row decoder in pieces and sets each
 * row into the pixel cache as soon as it is final, so the coder itself
 * holds a window of rows and no copy of the file. ImageMagick's resource
 * policy (width, height, area) becomes libyrv's limits, checked from the
 * header before the pixel cache is sized. 8-bit pictures are PseudoClass
 * with the colour table, 15-bit ones DirectClass; both keep 8 bits a
 * channel, the colours the viewer shows (a 5-bit field 31 is 0xF8, not the
 * 0xFF that ImageMagick's own 5-bit scaling would make of it).
 *
 * Writing follows libyrv's one rule (yrv_encode_pixels) unless the image
 * is PseudoClass with at most 256 opaque colours, which keep their own
 * table and indices, as the other adapters keep a picture's palette. The
 * file is made in memory and only then written, so a picture the format
 * cannot hold leaves no output behind. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <magick/MagickCore.h>
#include <yrv/yrv.h>

/* ImageMagick 6 keeps its blob input and output, which every coder reads
 * and writes through (files, standard input, pipes and blobs in memory
 * alike), in a header it does not install (magick/blob-private.h). The
 * functions are exported all the same, with these prototypes and modes
 * throughout MagickCore 6.9. */
typedef enum { YRVReadBinaryBlobMode = 2, YRVWriteBinaryBlobMode = 4 } YRVBlobMode;
extern MagickBooleanType OpenBlob(const ImageInfo *, Image *, const YRVBlobMode, ExceptionInfo *);
extern MagickBooleanType CloseBlob(Image *);
extern ssize_t ReadBlob(Image *, const size_t, unsigned char *);
extern ssize_t WriteBlob(Image *, const size_t, const unsigned char *);

/* Between the format's 8 bits a channel and the quantum, as ImageMagick's
 * own (private) scaling does it: exact both ways at every quantum depth. */
static Quantum FromChar(uint8_t value)
{
    return (Quantum) (value * (QuantumRange / 255));
}

static uint8_t ToChar(Quantum value)
{
    return (uint8_t) (((unsigned long) value * 255 + QuantumRange / 2) / QuantumRange);
}

/* How much of the blob goes to the decoder at a time. */
#define YRV_READ_CHUNK 65536
/* The header byte that says 8-bit (1) or 15-bit (2). */
#define YRV_PIXEL_FORMAT_AT 0x10

static MagickBooleanType IsYRV(const unsigned char *magick, const size_t length)
{
    return length >= 2 && magick[0] == 0x83 && magick[1] == 0xA1 ? MagickTrue : MagickFalse;
}

/* Which of ImageMagick's severities a libyrv fault is: limits and memory
 * are resource faults, as ImageMagick's own coders report them, a bad file
 * is corrupt, and the rest are the coder's. */
static ExceptionType ReadSeverity(yrv_status status)
{
    switch (status) {
    case YRV_STATUS_LIMIT_EXCEEDED:
    case YRV_STATUS_TOO_LARGE:
    case YRV_STATUS_NO_MEMORY:
        return ResourceLimitError;
    case YRV_STATUS_TRUNCATED_HEADER:
    case YRV_STATUS_BAD_SIGNATURE:
    case YRV_STATUS_ZERO_WIDTH:
    case YRV_STATUS_ZERO_HEIGHT:
    case YRV_STATUS_BAD_PIXEL_FORMAT:
        return CorruptImageError;
    default:
        return CoderError;
    }
}

/* ImageMagick's own words for its own faults, in the user's language. */
static const char *Tag(ExceptionType severity, const char *tag)
{
    return GetLocaleExceptionMessage(severity, tag);
}

static MagickSizeType ResourceLimit(ResourceType type)
{
    return GetMagickResourceLimit(type);
}

/* What the rows callback needs: the image, its colour table for 8-bit
 * pictures, and the first fault, after which the rest of the rows are
 * dropped (the callback cannot stop the decoder). */
typedef struct YRVReadState {
    Image *image;
    ExceptionInfo *exception;
    MagickBooleanType indexed;
    unsigned int highest_index;
    MagickBooleanType failed;
} YRVReadState;

static void SetRows(void *user, uint32_t first_row, uint32_t row_count, const uint8_t *rows, size_t stride)
{
    YRVReadState *state = (YRVReadState *) user;
    Image *image = state->image;
    for (uint32_t r = 0; r < row_count && state->failed == MagickFalse; r++) {
        const uint8_t *row = rows + (size_t) r * stride;
        PixelPacket *q = QueueAuthenticPixels(image, 0, (ssize_t) (first_row + r), image->columns, 1, state->exception);
        if (q == (PixelPacket *) NULL) {
            state->failed = MagickTrue;
            return;
        }
        if (state->indexed != MagickFalse) {
            IndexPacket *indexes = GetAuthenticIndexQueue(image);
            for (size_t x = 0; x < image->columns; x++) {
                const unsigned int index = row[x];
                if (index > state->highest_index)
                    state->highest_index = index;
                SetPixelIndex(indexes + x, index);
                SetPixelRGBO(q + x, image->colormap + index);
            }
        } else {
            for (size_t x = 0; x < image->columns; x++) {
                SetPixelRed(q + x, FromChar(row[3 * x]));
                SetPixelGreen(q + x, FromChar(row[3 * x + 1]));
                SetPixelBlue(q + x, FromChar(row[3 * x + 2]));
                SetPixelOpacity(q + x, OpaqueOpacity);
            }
        }
        if (SyncAuthenticPixels(image, state->exception) == MagickFalse) {
            state->failed = MagickTrue;
            return;
        }
        if (SetImageProgress(image, "Load/Image", (MagickOffsetType) (first_row + r), image->rows) == MagickFalse) {
            state->failed = MagickTrue;
            return;
        }
    }
}

/* The header, told by the decoder itself: it takes the blob in pieces and
 * answers once the header and the colour table are in, whatever their
 * length. Returns the status of the last call: TRUNCATED_HEADER when the
 * blob ended first. */
static yrv_status FeedHeader(Image *image, yrv_decoder *decoder, unsigned char *chunk, yrv_info *info,
                             yrv_error *error)
{
    for (;;) {
        yrv_status status = yrv_decoder_info(decoder, info, error);
        if (status != YRV_STATUS_TRUNCATED_HEADER)
            return status;
        const ssize_t count = ReadBlob(image, YRV_READ_CHUNK, chunk);
        if (count <= 0)
            return status;
        status = yrv_decoder_feed(decoder, chunk, (size_t) count, error);
        if (status != YRV_STATUS_OK)
            return status;
    }
}

static Image *ReadYRVImage(const ImageInfo *image_info, ExceptionInfo *exception)
{
    Image *image = AcquireImage(image_info);
    if (OpenBlob(image_info, image, YRVReadBinaryBlobMode, exception) == MagickFalse)
        return DestroyImageList(image);

    /* ImageMagick's policy (policy.xml, -limit, MAGICK_AREA_LIMIT) as
     * libyrv's limits: the area as the pixel count, and the bytes any
     * picture within it takes in its layout, so that the area alone
     * decides, as it does for ImageMagick's own coders. The decoder's own
     * memory is a window of rows, whatever the picture. */
    const MagickSizeType area = ResourceLimit(AreaResource);
    const MagickSizeType width_limit = ResourceLimit(WidthResource);
    const MagickSizeType height_limit = ResourceLimit(HeightResource);
    yrv_limits limits = {.struct_size = sizeof limits};
    limits.max_pixels = area == 0 ? 1 : (uint64_t) area;
    limits.max_bytes = limits.max_pixels > UINT64_MAX / 3 ? UINT64_MAX : limits.max_pixels * 3;
    /* Ping (identify) allocates nothing for the pixels, so it shows what a
     * header claims, whatever the limits. */
    if (image_info->ping != MagickFalse)
        limits.max_pixels = limits.max_bytes = UINT64_MAX;

    yrv_error error = {.struct_size = sizeof error};
    yrv_info info = {.struct_size = sizeof info};
    yrv_decoder *decoder = NULL;
    unsigned char *chunk = (unsigned char *) AcquireQuantumMemory(YRV_READ_CHUNK, 1);
    if (chunk == (unsigned char *) NULL) {
        ThrowMagickException(exception, GetMagickModule(), ResourceLimitError, Tag(ResourceLimitError, "MemoryAllocationFailed"), "`%s'",
                             image_info->filename);
        return DestroyImageList(image);
    }
    /* The layout follows the pixel format byte: indices for 8-bit
     * pictures, RGB for 15-bit ones. A file too short to hold that byte, or
     * with another value there, goes to the decoder all the same, which
     * names the fault. */
    ssize_t count = ReadBlob(image, YRV_PIXEL_FORMAT_AT + 1, chunk);
    const yrv_pixel_layout layout =
        count > YRV_PIXEL_FORMAT_AT && chunk[YRV_PIXEL_FORMAT_AT] == 2 ? YRV_LAYOUT_RGB24 : YRV_LAYOUT_INDEX8;
    yrv_status status = yrv_decoder_create(layout, &limits, &decoder, &error);
    if (status == YRV_STATUS_OK && count > 0)
        status = yrv_decoder_feed(decoder, chunk, (size_t) count, &error);
    if (status == YRV_STATUS_OK)
        status = FeedHeader(image, decoder, chunk, &info, &error);
    if (status != YRV_STATUS_OK) {
        ThrowMagickException(exception, GetMagickModule(), ReadSeverity(status), error.message, "`%s'",
                             image_info->filename);
        yrv_decoder_destroy(decoder);
        chunk = (unsigned char *) RelinquishMagickMemory(chunk);
        return DestroyImageList(image);
    }

    image->columns = info.width;
    image->rows = info.height;
    image->depth = 8;
    (void) SetImageProperty(image, "yrv:depth", info.depth == 8 ? "8" : "15");
    if (info.horizontal_density != 0 && info.vertical_density != 0) {
        /* The format keeps the pixels' aspect, not a resolution. */
        image->x_resolution = (double) info.horizontal_density;
        image->y_resolution = (double) info.vertical_density;
        image->units = UndefinedResolution;
    }
    /* Also refused by the pixel cache, but only after the cache has been
     * asked for the picture; here before anything is allocated for it. */
    if (image_info->ping == MagickFalse &&
        ((MagickSizeType) info.width > width_limit || (MagickSizeType) info.height > height_limit)) {
        ThrowMagickException(exception, GetMagickModule(), ResourceLimitError, Tag(ImageError, "WidthOrHeightExceedsLimit"), "`%s'",
                             image_info->filename);
        yrv_decoder_destroy(decoder);
        chunk = (unsigned char *) RelinquishMagickMemory(chunk);
        return DestroyImageList(image);
    }
    YRVReadState state = {image, exception, info.depth == 8 ? MagickTrue : MagickFalse, 0, MagickFalse};
    if (state.indexed != MagickFalse) {
        /* All 256 entries, so that every index has one: those past the
         * stored table are black, as the viewer shows them. The count is
         * cut to the entries used once the rows are in. Set here, not
         * through AcquireImageColormap, which sizes the pixel cache and so
         * would refuse to ping a picture past the limits. */
        image->colormap = (PixelPacket *) AcquireQuantumMemory(256, sizeof *image->colormap);
        if (image->colormap == (PixelPacket *) NULL) {
            ThrowMagickException(exception, GetMagickModule(), ResourceLimitError, Tag(ResourceLimitError, "MemoryAllocationFailed"), "`%s'",
                                 image_info->filename);
            state.failed = MagickTrue;
        } else {
            for (unsigned int i = 0; i < 256; i++) {
                image->colormap[i].red = FromChar(info.palette[i][0]);
                image->colormap[i].green = FromChar(info.palette[i][1]);
                image->colormap[i].blue = FromChar(info.palette[i][2]);
                image->colormap[i].opacity = OpaqueOpacity;
            }
            image->colors = 256;
            image->storage_class = PseudoClass;
        }
    }
    if (state.failed != MagickFalse || image_info->ping != MagickFalse) {
        if (state.indexed != MagickFalse && state.failed == MagickFalse)
            image->colors = info.palette_count == 0 ? 1 : info.palette_count;
        yrv_decoder_destroy(decoder);
        chunk = (unsigned char *) RelinquishMagickMemory(chunk);
        (void) CloseBlob(image);
        if (state.failed != MagickFalse)
            return DestroyImageList(image);
        return GetFirstImageInList(image);
    }

    if (SetImageExtent(image, image->columns, image->rows) == MagickFalse) {
        InheritException(exception, &image->exception);
        state.failed = MagickTrue;
    }
    yrv_decode_result result = {.struct_size = sizeof result};
    if (state.failed == MagickFalse) {
        status = yrv_decoder_set_callback(decoder, SetRows, &state, &error);
        while (status == YRV_STATUS_OK && state.failed == MagickFalse) {
            count = ReadBlob(image, YRV_READ_CHUNK, chunk);
            if (count <= 0)
                break;
            status = yrv_decoder_feed(decoder, chunk, (size_t) count, &error);
        }
        if (status == YRV_STATUS_OK && state.failed == MagickFalse)
            status = yrv_decoder_finish(decoder, &result, &error);
        if (status != YRV_STATUS_OK) {
            ThrowMagickException(exception, GetMagickModule(), ReadSeverity(status), error.message, "`%s'",
                                 image_info->filename);
            state.failed = MagickTrue;
        }
    }
    yrv_decoder_destroy(decoder);
    chunk = (unsigned char *) RelinquishMagickMemory(chunk);
    (void) CloseBlob(image);
    if (state.failed != MagickFalse)
        return DestroyImageList(image);

    if (state.indexed != MagickFalse) {
        const size_t used = (size_t) state.highest_index + 1;
        image->colors = used > info.palette_count ? used : (info.palette_count == 0 ? 1 : info.palette_count);
    }
    if (result.truncated != 0) {
        /* As a viewer shows it, and as the other adapters mark it: the
         * first pixel that came from missing data. */
        char first[32];
        (void) snprintf(first, sizeof first, "%lld", (long long) result.first_missing_pixel);
        (void) SetImageProperty(image, "yrv:truncated", first);
        const uint64_t missing_rows =
            info.height - (uint64_t) result.first_missing_pixel / info.width;
        char reason[128];
        (void) snprintf(reason, sizeof reason, "the stream ends early; the last %llu rows are missing (decoded as black)",
                        (unsigned long long) missing_rows);
        ThrowMagickException(exception, GetMagickModule(), CorruptImageWarning, reason, "`%s'", image_info->filename);
    }
    return GetFirstImageInList(image);
}

/* -define yrv:depth=8|15 and -define yrv:parse=optimal|lazy|greedy. */
static MagickBooleanType ReadOptions(const ImageInfo *image_info, Image *image, yrv_encode_options *options)
{
    const char *depth = GetImageOption(image_info, "yrv:depth");
    if (depth != (const char *) NULL) {
        if (strcmp(depth, "8") == 0)
            options->depth = 8;
        else if (strcmp(depth, "15") == 0)
            options->depth = 15;
        else if (strcmp(depth, "auto") != 0) {
            ThrowMagickException(&image->exception, GetMagickModule(), OptionError, Tag(OptionError, "UnrecognizedOption"),
                                 "`yrv:depth=%s' (8, 15 or auto)", depth);
            return MagickFalse;
        }
    }
    const char *parse = GetImageOption(image_info, "yrv:parse");
    if (parse != (const char *) NULL) {
        if (LocaleCompare(parse, "optimal") == 0)
            options->parse = YRV_PARSE_OPTIMAL;
        else if (LocaleCompare(parse, "lazy") == 0)
            options->parse = YRV_PARSE_LAZY;
        else if (LocaleCompare(parse, "greedy") == 0)
            options->parse = YRV_PARSE_GREEDY;
        else {
            ThrowMagickException(&image->exception, GetMagickModule(), OptionError, Tag(OptionError, "UnrecognizedOption"),
                                 "`yrv:parse=%s' (optimal, lazy or greedy)", parse);
            return MagickFalse;
        }
    }
    return MagickTrue;
}

/* A PseudoClass image whose table the format can hold as it is: at most
 * 256 entries, all opaque (the format has no alpha, and putting a
 * translucent entry on white is the one rule's business). */
static MagickBooleanType KeepsItsTable(const Image *image, const yrv_encode_options *options)
{
    if (image->storage_class != PseudoClass || image->colormap == (PixelPacket *) NULL || image->colors == 0 ||
        image->colors > 256 || options->depth == 15)
        return MagickFalse;
    if (image->matte != MagickFalse)
        for (size_t i = 0; i < image->colors; i++)
            if (image->colormap[i].opacity != OpaqueOpacity)
                return MagickFalse;
    return MagickTrue;
}

static yrv_status EncodeIndexed(Image *image, const yrv_encode_options *options, uint8_t **file, size_t *size,
                                yrv_error *error)
{
    const size_t pixels = image->columns * image->rows;
    uint8_t *indices = (uint8_t *) AcquireQuantumMemory(pixels, 1);
    if (indices == (uint8_t *) NULL)
        return YRV_STATUS_NO_MEMORY;
    uint8_t palette[256][3];
    for (size_t i = 0; i < image->colors; i++) {
        palette[i][0] = ToChar(image->colormap[i].red);
        palette[i][1] = ToChar(image->colormap[i].green);
        palette[i][2] = ToChar(image->colormap[i].blue);
    }
    yrv_status status = YRV_STATUS_OK;
    for (size_t y = 0; y < image->rows && status == YRV_STATUS_OK; y++) {
        const PixelPacket *p = GetVirtualPixels(image, 0, (ssize_t) y, image->columns, 1, &image->exception);
        const IndexPacket *index = GetVirtualIndexQueue(image);
        if (p == (const PixelPacket *) NULL || index == (const IndexPacket *) NULL) {
            status = YRV_STATUS_NO_MEMORY;
            break;
        }
        for (size_t x = 0; x < image->columns; x++) {
            const size_t value = (size_t) GetPixelIndex(index + x);
            if (value >= image->colors) {
                /* A table that does not name every pixel: not one to keep. */
                status = YRV_STATUS_PIXEL_OUT_OF_RANGE;
                break;
            }
            indices[y * image->columns + x] = (uint8_t) value;
        }
    }
    if (status == YRV_STATUS_OK)
        status = yrv_encode_indexed((uint32_t) image->columns, (uint32_t) image->rows, indices, pixels, 0,
                                    &palette[0][0], (uint32_t) image->colors, options, file, size, error);
    indices = (uint8_t *) RelinquishMagickMemory(indices);
    return status;
}

static yrv_status EncodePixels(Image *image, const yrv_encode_options *options, uint8_t **file, size_t *size,
                               yrv_error *error)
{
    const MagickBooleanType alpha = image->matte;
    const size_t channels = alpha != MagickFalse ? 4 : 3;
    const size_t pixels = image->columns * image->rows;
    uint8_t *rows = (uint8_t *) AcquireQuantumMemory(pixels, channels);
    if (rows == (uint8_t *) NULL)
        return YRV_STATUS_NO_MEMORY;
    yrv_status status = YRV_STATUS_NO_MEMORY;
    if (ExportImagePixels(image, 0, 0, image->columns, image->rows, alpha != MagickFalse ? "RGBA" : "RGB", CharPixel,
                          rows, &image->exception) != MagickFalse)
        status = yrv_encode_pixels((uint32_t) image->columns, (uint32_t) image->rows,
                                   alpha != MagickFalse ? YRV_LAYOUT_RGBA32 : YRV_LAYOUT_RGB24, rows,
                                   pixels * channels, 0, options, file, size, NULL, error);
    rows = (uint8_t *) RelinquishMagickMemory(rows);
    return status;
}

static MagickBooleanType WriteYRVImage(const ImageInfo *image_info, Image *image)
{
    yrv_encode_options options = {.struct_size = sizeof options};
    if (ReadOptions(image_info, image, &options) == MagickFalse)
        return MagickFalse;
    /* libyrv says so too, but only after the pixels have been exported. */
    if (image->columns == 0 || image->rows == 0 || image->columns > 65535 || image->rows > 65535) {
        ThrowMagickException(&image->exception, GetMagickModule(), ImageError, Tag(ImageError, "WidthOrHeightExceedsLimit"),
                             "`%s': YRV pictures are 1 to 65535 pixels a side, this one is %lux%lu",
                             image->filename, (unsigned long) image->columns, (unsigned long) image->rows);
        return MagickFalse;
    }
    /* Nothing to do for sRGB images; grey and linear ones become the sRGB
     * colours the format holds. */
    (void) TransformImageColorspace(image, sRGBColorspace);

    yrv_error error = {.struct_size = sizeof error};
    uint8_t *file = NULL;
    size_t size = 0;
    yrv_status status;
    if (KeepsItsTable(image, &options) != MagickFalse) {
        status = EncodeIndexed(image, &options, &file, &size, &error);
        if (status == YRV_STATUS_PIXEL_OUT_OF_RANGE)
            status = EncodePixels(image, &options, &file, &size, &error);
    } else {
        status = EncodePixels(image, &options, &file, &size, &error);
    }
    if (status != YRV_STATUS_OK) {
        if (status == YRV_STATUS_NO_MEMORY && error.message[0] == '\0')
            ThrowMagickException(&image->exception, GetMagickModule(), ResourceLimitError, Tag(ResourceLimitError, "MemoryAllocationFailed"),
                                 "`%s'", image->filename);
        else
            ThrowMagickException(&image->exception, GetMagickModule(),
                                 status == YRV_STATUS_NO_MEMORY ? ResourceLimitError : ImageError, error.message,
                                 "`%s'", image->filename);
        return MagickFalse;
    }
    MagickBooleanType written = OpenBlob(image_info, image, YRVWriteBinaryBlobMode, &image->exception);
    if (written != MagickFalse) {
        written = WriteBlob(image, size, file) == (ssize_t) size ? MagickTrue : MagickFalse;
        if (written == MagickFalse)
            ThrowMagickException(&image->exception, GetMagickModule(), CoderError, Tag(CoderError, "UnableToWriteBlob"), "`%s'",
                                 image->filename);
        (void) CloseBlob(image);
    }
    yrv_free(file);
    return written;
}

ModuleExport size_t RegisterYRVImage(void)
{
    MagickInfo *entry = SetMagickInfo("YRV");
    entry->decoder = (DecodeImageHandler *) ReadYRVImage;
    entry->encoder = (EncodeImageHandler *) WriteYRVImage;
    entry->magick = (IsImageFormatHandler *) IsYRV;
    entry->adjoin = MagickFalse;
    entry->description = ConstantString("YRV picture (8-bit indexed or 15-bit colour)");
    entry->version = ConstantString(yrv_version_string());
    entry->mime_type = ConstantString("image/x-yrv");
    entry->magick_module = ConstantString("YRV");
    (void) RegisterMagickInfo(entry);
    return MagickImageCoderSignature;
}

ModuleExport void UnregisterYRVImage(void)
{
    (void) UnregisterMagickInfo("YRV");
}
