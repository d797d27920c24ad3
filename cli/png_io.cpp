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
// size is checked against the limits before its rows are read.
//
// Memory follows the data: libpng passes over, storing nothing, every
// chunk but those the reader uses (IHDR, PLTE, tRNS, IDAT, IEND), so a
// chunk that claims a gigabyte costs nothing; it allocates at most
// kMaxChunkBytes for any one chunk; and the rows are stored as they decode
// (GrowRaster), so a file that claims a large picture or chunk and then ends
// has held little. An interlaced picture comes as seven passes, each a
// smaller picture; they are stored as they come and put in place at the end.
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
    std::vector<std::uint8_t> passes; // an interlaced picture's passes, one after another
    std::vector<std::uint8_t> row;    // one row of a pass, as libpng writes it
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

// More than any chunk the reader keeps needs (a palette is 768 bytes). Some
// builds of libpng also refuse a longer chunk of any kind at its header, so
// it leaves room for the profiles and text that photographs carry.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// Grows bytes to size (GrowRaster); false when memory runs out. No
// exception leaves it, so libpng's frames never see one.
bool Grow(PngJob& job, std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t whole)
{
    try {
        GrowRaster(bytes, size, whole);
        return true;
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
        return false;
    }
}

// Reads the rows of a picture that is not interlaced, each stored as it
// comes.
bool ReadRows(png_structp png, PngJob& job, Raster& picture, std::size_t rowBytes)
{
    const std::size_t whole = rowBytes * picture.height;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        if (!Grow(job, picture.pixels, rowBytes * (y + 1), whole))
            return false;
        png_read_row(png, picture.pixels.data() + rowBytes * y, nullptr);
    }
    return true;
}

// Reads the seven passes of an interlaced picture (libpng skips the empty
// ones, and so does this) one after another into job.passes, then puts each
// pixel in its place: held twice only once every pass has come. libpng
// writes as many bytes as a whole row of the picture, whatever the pass
// holds, so each row goes through job.row.
bool ReadPasses(png_structp png, PngJob& job, Raster& picture, std::size_t pixelBytes)
{
    const std::size_t whole = pixelBytes * picture.width * picture.height;
    try {
        job.row.assign(pixelBytes * picture.width, 0);
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
        return false;
    }
    std::size_t stored = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::size_t columns = PNG_PASS_COLS(picture.width, pass);
        const std::size_t rows = PNG_PASS_ROWS(picture.height, pass);
        for (std::size_t y = 0; columns > 0 && y < rows; ++y) {
            if (!Grow(job, job.passes, stored + columns * pixelBytes, whole))
                return false;
            png_read_row(png, job.row.data(), nullptr);
            std::memcpy(job.passes.data() + stored, job.row.data(), columns * pixelBytes);
            stored += columns * pixelBytes;
        }
    }
    if (!Grow(job, picture.pixels, whole, whole))
        return false;
    const std::uint8_t* from = job.passes.data();
    for (int pass = 0; pass < 7; ++pass) {
        const std::size_t columns = PNG_PASS_COLS(picture.width, pass);
        const std::size_t rows = PNG_PASS_ROWS(picture.height, pass);
        for (std::size_t y = 0; columns > 0 && y < rows; ++y) {
            std::uint8_t* row = picture.pixels.data() + PNG_ROW_FROM_PASS_ROW(y, pass) * pixelBytes * picture.width;
            for (std::size_t x = 0; x < columns; ++x, from += pixelBytes)
                std::memcpy(row + PNG_COL_FROM_PASS_COL(x, pass) * pixelBytes, from, pixelBytes);
        }
    }
    job.passes = {};
    return true;
}

bool ReadPngCore(png_structp png, png_infop info, PngJob& job, const ReadOptions& options, Raster& picture)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, &job, ReadFromSpan);
    png_set_user_limits(png, options.maxSide, options.maxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, 16);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread:
    // nothing else changes the pixels the tool takes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (!picture.indexed)
        picture.alpha = channels == 4;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != std::size_t{picture.width} * (picture.indexed ? 1 : picture.alpha ? 4 : 3) ||
        (picture.indexed && channels != 1))
        png_error(png, "unexpected row layout");
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (!(interlaced ? ReadPasses(png, job, picture, rowBytes / picture.width) : ReadRows(png, job, picture, rowBytes)))
        return false;
    png_read_end(png, nullptr);
    return true;
}

bool WritePngCore(png_structp png, png_infop info, PngJob& job, const PngPicture& picture, const PngExtras& extras,
                  std::vector<png_text>& texts)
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
    if (extras.significantBits > 0) {
        png_color_8 bits{};
        bits.red = bits.green = bits.blue = static_cast<png_byte>(extras.significantBits);
        png_set_sBIT(png, info, &bits);
    }
    if (extras.aspectX > 0 && extras.aspectY > 0)
        png_set_pHYs(png, info, extras.aspectX, extras.aspectY, PNG_RESOLUTION_UNKNOWN);
    if (!texts.empty())
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    if (extras.compressionLevel >= 0)
        png_set_compression_level(png, extras.compressionLevel);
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

bool WritePng(const PngPicture& picture, std::vector<std::uint8_t>& file, std::string& error, const PngExtras& extras)
{
    PngJob job;
    // Made before libpng is called, so that no longjmp passes them; libpng
    // copies what they point at and only reads it.
    std::vector<png_text> texts;
    try {
        for (const auto& [keyword, text] : extras.texts) {
            png_text chunk{};
            chunk.compression = PNG_TEXT_COMPRESSION_NONE;
            chunk.key = const_cast<png_charp>(keyword.c_str());
            chunk.text = const_cast<png_charp>(text.c_str());
            chunk.text_length = text.size();
            texts.push_back(chunk);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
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
        ok = WritePngCore(png, info, job, picture, extras, texts);
    else
        job.outOfMemory = true;
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (!ok) {
        file.clear();
        error = job.outOfMemory ? "out of memory" : job.message;
    }
    return ok;
}
