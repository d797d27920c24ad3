// SPDX-License-Identifier: MIT
// PNG reading and writing in memory through libpng.
//
// Reading gives what the picture holds, alpha included; the caller
// composites it (raster.h).
//
// Safe with libpng's error handling: libpng reports errors by longjmp to the
// setjmp in ReadPngCore or WritePngCore. Those functions own no C++ object
// that lives across a libpng call (the one string ReadPngCore makes is gone
// before libpng is called again): every vector lives in the caller's PngJob
// or picture, and the callbacks between the setjmp and the longjmp (reads,
// writes, errors) hold nothing with a destructor. Locals that the core functions set after their setjmp are not
// read after a longjmp. Reads are bounded by the input span, and a picture's
// size is checked against the limits before its rows are allocated.
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Everything one read or write needs that outlives a longjmp.
struct PngJob {
    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    std::vector<std::uint8_t>* output = nullptr;
    std::vector<png_bytep> rows;
    char message[200] = "";
    bool outOfMemory = false;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "bad PNG: %s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromSpan(png_structp png, png_bytep out, png_size_t count)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (count > job->input.size() - job->at)
        png_error(png, "the file ends early");
    std::memcpy(out, job->input.data() + job->at, count);
    job->at += count;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t count)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    try {
        job->output->insert(job->output->end(), data, data + count);
    } catch (const std::bad_alloc&) {
        job->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

void FlushNothing(png_structp) {}

// Sizes the pixel buffer and the row pointers into it; false when memory
// runs out. No exception leaves it, so libpng's frames never see one.
bool AllocateRows(PngJob& job, PngPicture& picture, std::size_t rowBytes)
{
    try {
        picture.pixels.assign(rowBytes * picture.height, 0);
        job.rows.resize(picture.height);
        for (std::uint32_t y = 0; y < picture.height; ++y)
            job.rows[y] = picture.pixels.data() + rowBytes * y;
        return true;
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
        return false;
    }
}

bool ReadPngCore(png_structp png, png_infop info, PngJob& job, const ReadOptions& options, Raster& picture)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, &job, ReadFromSpan);
    png_read_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    {
        // Gone before libpng is called again, so no longjmp passes it.
        const std::string tooLarge = CheckRasterSize(picture.width, picture.height, options);
        if (!tooLarge.empty()) {
            std::snprintf(job.message, sizeof job.message, "%s", tooLarge.c_str());
            return false;
        }
    }
    const int colourType = png_get_color_type(png, info);
    picture.indexed = options.keepIndices && colourType == PNG_COLOR_TYPE_PALETTE;
    if (picture.indexed) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0)
            png_error(png, "palette PNG without a palette");
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
            png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        picture.alpha = alphaCount > 0;
        const int entry = picture.alpha ? 4 : 3;
        try {
            picture.palette.resize(static_cast<std::size_t>(count) * entry);
        } catch (const std::bad_alloc&) {
            job.outOfMemory = true;
            return false;
        }
        for (int k = 0; k < count; ++k) {
            picture.palette[entry * k] = entries[k].red;
            picture.palette[entry * k + 1] = entries[k].green;
            picture.palette[entry * k + 2] = entries[k].blue;
            if (picture.alpha)
                picture.palette[entry * k + 3] = k < alphaCount ? alphas[k] : 255;
        }
        png_set_packing(png); // 1, 2 and 4-bit indices to one byte each
    } else {
        png_set_expand(png);   // palette to RGB, low-depth grey to 8 bits, a transparent colour to alpha
        png_set_scale_16(png); // 16-bit channels to the nearest 8-bit value
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (!picture.indexed)
        picture.alpha = channels == 4;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != std::size_t{picture.width} * (picture.indexed ? 1 : picture.alpha ? 4 : 3) ||
        (picture.indexed && channels != 1))
        png_error(png, "unexpected row layout");
    if (!AllocateRows(job, picture, rowBytes))
        return false;
    png_read_image(png, job.rows.data());
    png_read_end(png, nullptr);
    return true;
}

bool WritePngCore(png_structp png, png_infop info, PngJob& job, const PngPicture& picture)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_write_fn(png, &job, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, picture.width, picture.height, 8,
                 picture.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.indexed) {
        png_color entries[256];
        const auto count = static_cast<int>(picture.palette.size() / 3);
        for (int k = 0; k < count; ++k)
            entries[k] = png_color{picture.palette[3 * k], picture.palette[3 * k + 1], picture.palette[3 * k + 2]};
        png_set_PLTE(png, info, entries, count);
    }
    png_write_info(png, info);
    png_write_image(png, job.rows.data());
    png_write_end(png, info);
    return true;
}

} // namespace

bool ReadPng(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error)
{
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    PngJob job;
    job.input = file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr)
        ok = ReadPngCore(png, info, job, options, picture);
    else
        job.outOfMemory = true;
    png_destroy_read_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr, nullptr);
    if (!ok) {
        error = job.outOfMemory ? "out of memory" : job.message;
        return false;
    }
    PadPalette(picture);
    return true;
}

bool WritePng(const PngPicture& picture, std::vector<std::uint8_t>& file, std::string& error)
{
    PngJob job;
    job.output = &file;
    file.clear();
    const std::size_t rowBytes = std::size_t{picture.width} * (picture.indexed ? 1 : 3);
    try {
        job.rows.resize(picture.height);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    for (std::uint32_t y = 0; y < picture.height; ++y)
        job.rows[y] = const_cast<png_bytep>(picture.pixels.data() + rowBytes * y); // libpng only reads them
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr)
        ok = WritePngCore(png, info, job, picture);
    else
        job.outOfMemory = true;
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (!ok) {
        file.clear();
        error = job.outOfMemory ? "out of memory" : job.message;
    }
    return ok;
}
