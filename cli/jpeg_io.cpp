// SPDX-License-Identifier: MIT
// JPEG reading in memory through libjpeg-turbo.
//
// Safe with libjpeg's error handling: libjpeg reports errors by calling
// error_exit, which here longjmps to the setjmp in ReadJpegCore. That
// function owns no C++ object that lives across a libjpeg call: the pixels
// and the row buffer belong to the caller's Raster and JpegJob, and the one
// string it makes is gone before libjpeg is called again. Warnings about
// the data take the same path (see jpeg_io.h), and so does a picture of
// more scans than any real one has, from the progress monitor, so a small
// file cannot make the decoder run over a large picture hundreds of times.
// The decompress struct is zeroed before the setjmp, so destroying it is
// safe however far its creation got. Reads are bounded by the memory source
// over the span; at its end libjpeg's source inserts an end marker and
// warns, which fails the read. The picture's rows are stored as they decode
// (GrowRaster), so a file that claims a large picture and ends early has
// held about what it gave.
#include "jpeg_io.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Real progressive pictures have about ten scans; the format allows many
// more, each a pass over the whole picture.
constexpr int kMaxScans = 500;

// Everything the callbacks and a longjmp reach; libjpeg's client_data
// points to it.
struct JpegJob {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    std::vector<std::uint8_t> row; // one CMYK row
    char message[JMSG_LENGTH_MAX + 64] = "";
    bool outOfMemory = false;
};

JpegJob* JobOf(j_common_ptr info) { return static_cast<JpegJob*>(info->client_data); }

[[noreturn]] void OnError(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    JpegJob* job = JobOf(info);
    std::snprintf(job->message, sizeof job->message, "bad JPEG: %s", text);
    std::longjmp(job->jump, 1);
}

// Level -1 is a warning, about damaged data; higher levels are traces.
void OnMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA)
        OnError(info);
}

void OnProgress(j_common_ptr info)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        JpegJob* job = JobOf(info);
        std::snprintf(job->message, sizeof job->message, "bad JPEG: more than %d scans", kMaxScans);
        std::longjmp(job->jump, 1);
    }
}

// libjpeg's own memory, past the small buffers of a few rows: a progressive
// picture keeps 2 bytes a sample for up to 4 components, blocks rounded up.
long MemoryLimit(const ReadOptions& options)
{
    const std::uint64_t limit = options.maxPixels * 10 + (std::uint64_t{64} << 20);
    return limit > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(limit);
}

// Grows the picture to hold `rows` rows; false when memory runs out.
bool Grow(JpegJob& job, Raster& picture, std::size_t rows)
{
    const std::size_t rowBytes = std::size_t{picture.width} * 3;
    try {
        GrowRaster(picture.pixels, rowBytes * rows, rowBytes * picture.height);
        return true;
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
        return false;
    }
}

bool ReadJpegCore(jpeg_decompress_struct& info, JpegJob& job, std::span<const std::uint8_t> file,
                  const ReadOptions& options, Raster& picture)
{
    if (setjmp(job.jump) != 0)
        return false;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = MemoryLimit(options);
    job.progress.progress_monitor = OnProgress;
    info.progress = &job.progress;
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    picture.width = info.image_width;
    picture.height = info.image_height;
    {
        const std::string tooLarge = CheckRasterSize(picture.width, picture.height, options);
        if (!tooLarge.empty()) {
            std::snprintf(job.message, sizeof job.message, "%s", tooLarge.c_str());
            return false;
        }
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const int components = cmyk ? 4 : 3;
    if (info.output_width != picture.width || info.output_height != picture.height ||
        info.output_components != components) {
        std::snprintf(job.message, sizeof job.message, "bad JPEG: unexpected output layout");
        return false;
    }
    try {
        job.row.assign(cmyk ? std::size_t{picture.width} * 4 : 0, 0);
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
        return false;
    }
    // Adobe's CMYK is stored inverted (0 is full ink), which makes each
    // channel the colour times the black, both as stored.
    const bool inverted = info.saw_Adobe_marker != 0;
    while (info.output_scanline < info.output_height) {
        if (!Grow(job, picture, std::size_t{info.output_scanline} + 1))
            return false;
        std::uint8_t* out = picture.pixels.data() + std::size_t{info.output_scanline} * picture.width * 3;
        JSAMPROW row = cmyk ? job.row.data() : out;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(job.message, sizeof job.message, "bad JPEG: no row came back");
            return false;
        }
        for (std::size_t x = 0; cmyk && x < picture.width; ++x) {
            const std::uint8_t* ink = &job.row[4 * x];
            for (int c = 0; c < 3; ++c) {
                const unsigned colour = inverted ? ink[c] : 255u - ink[c];
                const unsigned black = inverted ? ink[3] : 255u - ink[3];
                out[3 * x + c] = static_cast<std::uint8_t>((colour * black + 127) / 255);
            }
        }
    }
    // Not jpeg_finish_decompress: every row has been read, and what follows
    // the picture (a missing end marker included) does not change it.
    return true;
}

} // namespace

bool ReadJpeg(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error)
{
    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) {
        error = "not a JPEG file";
        return false;
    }
    JpegJob job;
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&job.errors);
    info.client_data = &job;
    job.errors.error_exit = OnError;
    job.errors.emit_message = OnMessage;
    Raster result;
    const bool ok = ReadJpegCore(info, job, file, options, result);
    jpeg_destroy_decompress(&info);
    if (!ok) {
        error = job.outOfMemory ? "out of memory" : job.message;
        return false;
    }
    picture = std::move(result);
    return true;
}
