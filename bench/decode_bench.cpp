// decode_bench: the product decoder against the codecs a user would use
// instead, on the same pixels, in one run.
//
// For each picture (bench/make_pictures.sh makes them; each as 8-bit and as
// 15-bit YRV, encoded here by the project's encoder) it times:
//   yrv        DecodeImageStream alone, into a warm buffer
//   getpicture the whole GetPicture export in memory mode: work buffer,
//              decode, 15-to-24-bit expansion, both blocks, bottom-up rows
//   png        libpng decoding the picture saved as PNG with default settings
//   zlib       zlib inflate of the decoded bytes compressed at level 9
//   libdeflate libdeflate decompressing the same at its level 9
//   lz4        LZ4 decompressing the same compressed by LZ4 HC at level 9
//   memcpy     a copy of the decoded size: the bandwidth limit
//   encode     the project's encoder on the source pixels
// Every decoder's output is checked (CRC-32 against the source pixels, or the
// bitmap they make) before anything is timed; a mismatch ends the run. Then
// it prints a table of speeds and of speed ratios (product / anchor: above 1
// the product is faster) and of file sizes against PNG at zlib level 9 and
// the same PNG deflated by libdeflate at level 12.
//
// Usage:
//   decode_bench --pictures=DIR [--summary=FILE] [benchmark flags]
//   decode_bench --pictures=DIR --decode-only=NAME --repeat=N
// The second form decodes one picture N times and nothing else, for
// instruction counts under callgrind (bench/callgrind.sh).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap/colour_convert.h"
#include "format/encoder.h"
#include "format/header.h"
#include "format/stream_decoder.h"
#include "ifyrv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
    std::exit(1);
}

std::uint32_t Crc(const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}
std::uint32_t Crc(const Bytes& data) { return Crc(data.data(), data.size()); }

// ---------------------------------------------------------------------------
// PNG in memory, through libpng's ordinary API.

struct PngPixels {
    std::uint32_t width = 0, height = 0;
    bool palette = false;
    Bytes pixels;         // indices, or RGB
    std::vector<png_color> colours;
};

struct MemoryReader {
    const Bytes* data;
    std::size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + count > reader->data->size()) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, reader->data->data() + reader->at, count);
    reader->at += count;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void FlushNothing(png_structp) {}

// Decodes a PNG the way a viewer would: indices stay indices (packed ones
// widened to a byte), truecolour comes out as bgr when asked. Returns false
// on any libpng error.
bool DecodePng(const Bytes& file, PngPixels& result, bool bgr, Bytes& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    std::vector<png_bytep> rowPointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    result.width = width;
    result.height = height;
    result.palette = type == PNG_COLOR_TYPE_PALETTE;
    if (result.palette) {
        png_set_packing(png);
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        result.colours.assign(colours, colours + count);
    } else {
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png);
        }
        png_set_strip_alpha(png);
        png_set_strip_16(png);
        if (bgr) {
            png_set_bgr(png);
        }
    }
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    rows.resize(rowBytes * height);
    rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rowPointers[y] = rows.data() + y * rowBytes;
    }
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// level -1 leaves libpng's defaults alone.
Bytes EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool palette,
                const std::vector<png_color>& colours, int level)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        Fail("libpng could not write a picture");
    }
    png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
    if (level >= 0) {
        png_set_compression_level(png, level);
    }
    png_set_IHDR(png, info, width, height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    }
    png_write_info(png, info);
    const std::size_t rowBytes = palette ? width : width * 3u;
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, pixels + y * rowBytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::uint32_t BigEndian32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The size of png with its IDAT data (the filtered rows libpng chose)
// deflated again by libdeflate at level 12, in one IDAT chunk.
std::size_t PngSizeWithLibdeflate(const Bytes& png, std::size_t rawBytes)
{
    Bytes idat;
    std::size_t other = 8; // signature
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian32(&png[at]);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        } else {
            other += 12 + length;
        }
        at += 12 + length;
    }
    Bytes filtered(rawBytes * 2 + 4096);
    uLongf filteredSize = static_cast<uLongf>(filtered.size());
    if (uncompress(filtered.data(), &filteredSize, idat.data(), static_cast<uLong>(idat.size())) != Z_OK) {
        Fail("could not inflate a PNG's IDAT");
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    Bytes deflated(libdeflate_zlib_compress_bound(compressor, filteredSize));
    const std::size_t size =
        libdeflate_zlib_compress(compressor, filtered.data(), filteredSize, deflated.data(), deflated.size());
    libdeflate_free_compressor(compressor);
    return other + 12 + size;
}

// ---------------------------------------------------------------------------
// Pictures

struct Picture {
    std::string name; // "photo-coffee/8" or ".../15"
    int format = 1;   // 1: 8-bit indexed, 2: 15-bit colour
    std::uint16_t width = 0, height = 0;
    Bytes pixels;                    // what DecodeImageStream yields
    std::vector<std::uint16_t> palette;
    Bytes yrv;
    EncodeStats stats;
    Bytes png;                 // default settings
    std::size_t png9Size = 0;  // zlib level 9
    std::size_t pngLibdeflate12Size = 0;
    Bytes pngRows;             // what libpng yields: indices, or blue-green-red
    Bytes zlib9, libdeflate9, lz4hc9;
    Bytes bitmap;              // the bits block GetPicture must hand over
};

std::uint16_t ColourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return static_cast<std::uint16_t>((blue >> 3) << 10 | (green >> 3) << 5 | red >> 3);
}

// The channel rule of the bitmap: each 5-bit field in the top of its byte.
png_color ColourOfWord(std::uint16_t word)
{
    return png_color{static_cast<png_byte>((word << 3) & 0xF8), static_cast<png_byte>((word >> 2) & 0xF8),
                     static_cast<png_byte>((word >> 7) & 0xF8)};
}

Picture LoadPicture(const std::filesystem::path& file, const std::string& name, int format)
{
    Bytes data;
    {
        std::FILE* in = std::fopen(file.string().c_str(), "rb");
        if (in == nullptr) {
            Fail("cannot open " + file.string() + " (run bench/make_pictures.sh)");
        }
        std::uint8_t chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            data.insert(data.end(), chunk, chunk + got);
        }
        std::fclose(in);
    }
    PngPixels source;
    Bytes rows;
    if (!DecodePng(data, source, false, rows)) {
        Fail("cannot decode " + file.string());
    }
    if (source.width > 65535 || source.height > 65535) {
        Fail(file.string() + " is too large");
    }
    Picture picture;
    picture.name = name + (format == 1 ? "/8" : "/15");
    picture.format = format;
    picture.width = static_cast<std::uint16_t>(source.width);
    picture.height = static_cast<std::uint16_t>(source.height);
    const std::size_t count = std::size_t{source.width} * source.height;

    // The pixels as the format holds them, and as PNG holds the same colours.
    Bytes pngInput;
    std::vector<png_color> pngColours;
    if (format == 1) {
        if (!source.palette) {
            Fail(file.string() + " is not a palette picture");
        }
        picture.pixels = rows;
        for (const png_color& c : source.colours) {
            picture.palette.push_back(ColourWord(c.red, c.green, c.blue));
            pngColours.push_back(ColourOfWord(picture.palette.back()));
        }
        pngInput = picture.pixels;
    } else {
        if (source.palette) {
            Fail(file.string() + " is not a truecolour picture");
        }
        picture.pixels.resize(count * 2);
        pngInput.resize(count * 3);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint16_t word = ColourWord(rows[3 * k], rows[3 * k + 1], rows[3 * k + 2]);
            picture.pixels[2 * k] = static_cast<std::uint8_t>(word >> 8);
            picture.pixels[2 * k + 1] = static_cast<std::uint8_t>(word);
            const png_color c = ColourOfWord(word);
            pngInput[3 * k] = c.red;
            pngInput[3 * k + 1] = c.green;
            pngInput[3 * k + 2] = c.blue;
        }
    }

    EncodeRequest request;
    request.pixelFormat = static_cast<std::uint8_t>(format);
    request.width = picture.width;
    request.height = picture.height;
    request.pixels = picture.pixels;
    request.palette = picture.palette;
    const EncodeCheck check = EncodeImage(request, picture.yrv, &picture.stats);
    if (check.fault != EncodeFault::None) {
        Fail(picture.name + ": the encoder refused it: " + DescribeEncodeFault(check.fault));
    }

    picture.png = EncodePng(pngInput.data(), source.width, source.height, format == 1, pngColours, -1);
    const Bytes png9 = EncodePng(pngInput.data(), source.width, source.height, format == 1, pngColours, 9);
    picture.png9Size = png9.size();
    picture.pngLibdeflate12Size = PngSizeWithLibdeflate(png9, pngInput.size() + picture.height);

    // What the PNG decoder must give: the same indices, or the bitmap's
    // blue-green-red of the decoded words.
    if (format == 1) {
        picture.pngRows = picture.pixels;
    } else {
        picture.pngRows.resize(count * 3);
        ConvertColourRow(picture.pixels.data(), picture.pngRows.data(), static_cast<std::int32_t>(count));
    }

    const auto raw = picture.pixels;
    Bytes buffer(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(buffer.size());
    if (compress2(buffer.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        Fail("zlib could not compress " + picture.name);
    }
    picture.zlib9.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    buffer.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
    picture.libdeflate9.assign(buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(libdeflate_zlib_compress(
                                                    compressor, raw.data(), raw.size(), buffer.data(), buffer.size())));
    libdeflate_free_compressor(compressor);
    buffer.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int lz4Size = LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(buffer.data()),
                                        static_cast<int>(raw.size()), static_cast<int>(buffer.size()), 9);
    picture.lz4hc9.assign(buffer.begin(), buffer.begin() + lz4Size);

    // The bits block: rows bottom-up, each padded to four bytes.
    const std::size_t rowBytes = format == 1 ? picture.width : picture.width * 3u;
    const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
    picture.bitmap.assign(stride * picture.height, 0);
    for (std::size_t y = 0; y < picture.height; ++y) {
        std::memcpy(&picture.bitmap[(picture.height - 1 - y) * stride], &picture.pngRows[y * rowBytes], rowBytes);
    }
    return picture;
}

// ---------------------------------------------------------------------------
// The contestants. Each decodes into out and returns the bytes it produced;
// the checks call them once and compare CRCs.

struct Codec {
    const char* name;
    std::function<std::size_t(const Picture&, Bytes& out)> run;
    std::function<std::uint32_t(const Picture&)> expected; // CRC of a right output
};

std::size_t RunYrv(const Picture& picture, Bytes& out)
{
    ImageDescriptor descriptor;
    if (ParseImageHeader(picture.yrv, descriptor) != ResultSuccess) {
        return 0;
    }
    DecodeImageStream(out, picture.yrv, descriptor);
    return static_cast<std::size_t>(descriptor.decodedSize);
}

std::size_t RunGetPicture(const Picture& picture, Bytes& out)
{
    IfyrvBlock info = nullptr;
    IfyrvBlock bits = nullptr;
    const std::int32_t result = GetPicture(reinterpret_cast<const char*>(picture.yrv.data()),
                                           static_cast<std::int32_t>(picture.yrv.size()), 1, &info, &bits, nullptr, 0);
    if (result != 0) {
        return 0;
    }
    // Only the checks look at the bits; a timed run just frees them.
    std::size_t size = IfyrvBlockSize(bits);
    if (out.size() >= size) {
        std::memcpy(out.data(), IfyrvLockBlock(bits), size);
        IfyrvUnlockBlock(bits);
    } else {
        size = 0;
    }
    IfyrvFreeBlock(info);
    IfyrvFreeBlock(bits);
    return size;
}

std::size_t RunGetPictureTimed(const Picture& picture)
{
    IfyrvBlock info = nullptr;
    IfyrvBlock bits = nullptr;
    const std::int32_t result = GetPicture(reinterpret_cast<const char*>(picture.yrv.data()),
                                           static_cast<std::int32_t>(picture.yrv.size()), 1, &info, &bits, nullptr, 0);
    if (result != 0) {
        return 0;
    }
    IfyrvFreeBlock(info);
    IfyrvFreeBlock(bits);
    return 1;
}

std::size_t RunPng(const Picture& picture, Bytes& out)
{
    PngPixels result;
    return DecodePng(picture.png, result, true, out) ? out.size() : 0;
}

std::size_t RunZlib(const Picture& picture, Bytes& out)
{
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, picture.zlib9.data(), static_cast<uLong>(picture.zlib9.size())) == Z_OK
               ? size
               : 0;
}

libdeflate_decompressor* Decompressor()
{
    static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    return decompressor;
}

std::size_t RunLibdeflate(const Picture& picture, Bytes& out)
{
    std::size_t size = 0;
    return libdeflate_zlib_decompress(Decompressor(), picture.libdeflate9.data(), picture.libdeflate9.size(),
                                      out.data(), out.size(), &size) == LIBDEFLATE_SUCCESS
               ? size
               : 0;
}

std::size_t RunLz4(const Picture& picture, Bytes& out)
{
    const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(picture.lz4hc9.data()),
                                         reinterpret_cast<char*>(out.data()), static_cast<int>(picture.lz4hc9.size()),
                                         static_cast<int>(out.size()));
    return size < 0 ? 0 : static_cast<std::size_t>(size);
}

std::size_t RunMemcpy(const Picture& picture, Bytes& out)
{
    std::memcpy(out.data(), picture.pixels.data(), picture.pixels.size());
    return picture.pixels.size();
}

const std::vector<Codec>& Codecs()
{
    static const std::vector<Codec> codecs = {
        {"yrv", RunYrv, [](const Picture& p) { return Crc(p.pixels); }},
        {"getpicture", RunGetPicture, [](const Picture& p) { return Crc(p.bitmap); }},
        {"png", RunPng, [](const Picture& p) { return Crc(p.pngRows); }},
        {"zlib", RunZlib, [](const Picture& p) { return Crc(p.pixels); }},
        {"libdeflate", RunLibdeflate, [](const Picture& p) { return Crc(p.pixels); }},
        {"lz4", RunLz4, [](const Picture& p) { return Crc(p.pixels); }},
        {"memcpy", RunMemcpy, [](const Picture& p) { return Crc(p.pixels); }},
    };
    return codecs;
}

// Output room for any contestant: the 24-bit bitmap is the largest.
std::size_t OutputRoom(const Picture& picture) { return picture.bitmap.size() + picture.pngRows.size() + 64; }

void CheckOutputs(const Picture& picture)
{
    for (const Codec& codec : Codecs()) {
        Bytes out(OutputRoom(picture), 0xA5);
        const std::size_t size = codec.run(picture, out);
        if (size == 0 || Crc(out.data(), size) != codec.expected(picture)) {
            Fail(picture.name + ": " + codec.name + " gave a wrong output");
        }
    }
}

// ---------------------------------------------------------------------------
// Collecting the medians for the table.

std::map<std::string, double> medianNanoseconds; // "codec:picture" -> ns per call

class TableReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: scripts/bench.sh keeps the output in a file.
    TableReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medianNanoseconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * TimeUnitFactor(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double TimeUnitFactor(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }
};

double Nanoseconds(const std::string& codec, const Picture& picture)
{
    const auto found = medianNanoseconds.find(codec + ":" + picture.name);
    return found == medianNanoseconds.end() ? NAN : found->second;
}

double GeometricMean(const std::vector<double>& values)
{
    double logs = 0;
    for (const double v : values) {
        logs += std::log(v);
    }
    return values.empty() ? NAN : std::exp(logs / static_cast<double>(values.size()));
}

void PrintTable(const std::vector<Picture>& pictures, const std::string& summaryPath)
{
    std::printf("\nSpeed (median of the repetitions). MB/s and ns/px are of the decoded stream (1 or 2 bytes a pixel);\n"
                "ratios are speed over speed on the same picture, product / anchor (above 1: the product is faster);\n"
                "getpicture is its time over the decoder's alone.\n\n");
    std::printf("%-22s %8s %7s %9s %7s %7s %8s %7s %7s %9s\n", "picture", "yrv MB/s", "ns/px", "getpic/yrv",
                "/png", "/zlib", "/deflate", "/lz4", "/memcpy", "libdef MB/s");
    std::vector<double> vsDeflate, vsPng, getPicture, vsDeflate8, vsDeflate15;
    double worstVsPng = INFINITY;
    for (const Picture& p : pictures) {
        const double yrv = Nanoseconds("yrv", p);
        const double pixels = double(p.width) * p.height;
        const double bytes = double(p.pixels.size());
        const double ratio[] = {Nanoseconds("png", p) / yrv, Nanoseconds("zlib", p) / yrv,
                                Nanoseconds("libdeflate", p) / yrv, Nanoseconds("lz4", p) / yrv,
                                Nanoseconds("memcpy", p) / yrv};
        const double whole = Nanoseconds("getpicture", p) / yrv;
        std::printf("%-22s %8.0f %7.2f %9.2f %7.2f %7.2f %8.2f %7.2f %7.2f %9.0f\n", p.name.c_str(),
                    bytes / yrv * 1e3, yrv / pixels, whole, ratio[0], ratio[1], ratio[2], ratio[3], ratio[4],
                    bytes / Nanoseconds("libdeflate", p) * 1e3);
        vsPng.push_back(ratio[0]);
        vsDeflate.push_back(ratio[2]);
        (p.format == 1 ? vsDeflate8 : vsDeflate15).push_back(ratio[2]);
        getPicture.push_back(whole);
        worstVsPng = std::min(worstVsPng, ratio[0]);
    }
    std::printf("\ngeometric mean: yrv/libdeflate %.2f (8-bit %.2f, 15-bit %.2f), yrv/png %.2f (slowest picture %.2f);"
                " getpicture/yrv %.2f (worst %.2f)\n",
                GeometricMean(vsDeflate), GeometricMean(vsDeflate8), GeometricMean(vsDeflate15), GeometricMean(vsPng),
                worstVsPng, GeometricMean(getPicture), *std::max_element(getPicture.begin(), getPicture.end()));

    std::printf("\nSize and encoder. png9: libpng at zlib level 9; png-ld12: the same PNG with its data deflated by\n"
                "libdeflate at level 12. Token shares are of the pixels each kind produced.\n\n");
    std::printf("%-22s %8s %8s %8s %8s %9s %9s %10s %7s  %s\n", "picture", "yrv", "png", "png9", "png-ld12", "yrv/png9",
                "yrv/ld12", "encode ms", "px/tok", "lit/ref/near/above/up %");
    std::vector<double> vsPng9, vsLd12;
    double slowestEncode = 0;
    for (const Picture& p : pictures) {
        const double encode = Nanoseconds("encode", p);
        double produced = 0;
        double tokens = 0;
        for (int kind = 0; kind < TokenKinds; ++kind) {
            produced += double(p.stats.pixels[kind]);
            tokens += double(p.stats.tokens[kind]);
        }
        std::string shares;
        for (int kind = 0; kind < TokenKinds; ++kind) {
            char share[16];
            std::snprintf(share, sizeof share, "%s%.0f", kind == 0 ? "" : "/", 100.0 * double(p.stats.pixels[kind]) / produced);
            shares += share;
        }
        const double a = double(p.yrv.size()) / double(p.png9Size);
        const double b = double(p.yrv.size()) / double(p.pngLibdeflate12Size);
        std::printf("%-22s %8zu %8zu %8zu %8zu %9.3f %9.3f %10.1f %7.2f  %s\n", p.name.c_str(), p.yrv.size(),
                    p.png.size(), p.png9Size, p.pngLibdeflate12Size, a, b, encode / 1e6, produced / tokens,
                    shares.c_str());
        vsPng9.push_back(a);
        vsLd12.push_back(b);
        slowestEncode = std::max(slowestEncode, encode);
    }
    std::printf("\ngeometric mean: yrv/png9 %.3f, yrv/png-ld12 %.3f; slowest encode %.1f ms\n", GeometricMean(vsPng9),
                GeometricMean(vsLd12), slowestEncode / 1e6);

    if (!summaryPath.empty()) {
        std::FILE* summary = std::fopen(summaryPath.c_str(), "w");
        if (summary == nullptr) {
            Fail("cannot write " + summaryPath);
        }
        for (const Picture& p : pictures) {
            std::fprintf(summary, "%s\t%.1f\t%.1f\n", p.name.c_str(), Nanoseconds("yrv", p),
                         Nanoseconds("getpicture", p));
        }
        std::fclose(summary);
    }
}

const char* const kPictureNames[] = {"photo-coffee", "photo-astronaut", "graphic", "cartoon", "texture", "dithered"};

std::string TakeFlag(int& argc, char** argv, const char* name)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], prefix.c_str(), prefix.size()) == 0) {
            std::string value = argv[k] + prefix.size();
            std::copy(argv + k + 1, argv + argc, argv + k);
            --argc;
            return value;
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = TakeFlag(argc, argv, "pictures");
    const std::string summary = TakeFlag(argc, argv, "summary");
    const std::string only = TakeFlag(argc, argv, "decode-only");
    const std::string repeat = TakeFlag(argc, argv, "repeat");
    if (folder.empty()) {
        Fail("usage: decode_bench --pictures=DIR [--summary=FILE] [benchmark flags]\n"
             "       decode_bench --pictures=DIR --decode-only=NAME/8 --repeat=N");
    }

    std::vector<Picture> pictures;
    for (const char* name : kPictureNames) {
        for (const int format : {1, 2}) {
            const std::string full = std::string(name) + (format == 1 ? "/8" : "/15");
            if (!only.empty() && only != full) {
                continue;
            }
            const std::filesystem::path file =
                std::filesystem::path(folder) / (std::string(name) + (format == 1 ? "-8.png" : "-24.png"));
            pictures.push_back(LoadPicture(file, name, format));
            CheckOutputs(pictures.back());
        }
    }

    if (!only.empty()) {
        // Nothing but the decoder, a known number of times.
        if (pictures.empty()) {
            Fail("no picture named " + only);
        }
        const long times = repeat.empty() ? 10 : std::strtol(repeat.c_str(), nullptr, 10);
        Bytes out(pictures[0].pixels.size());
        for (long k = 0; k < times; ++k) {
            RunYrv(pictures[0], out);
            benchmark::DoNotOptimize(out.data());
        }
        std::printf("%s %zu %ld\n", only.c_str(), out.size(), times);
        return 0;
    }

    for (const Picture& picture : pictures) {
        for (const Codec& codec : Codecs()) {
            const std::string name = std::string(codec.name) + ":" + picture.name;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&picture, &codec](benchmark::State& state) {
                                             Bytes out(OutputRoom(picture));
                                             const bool whole = std::strcmp(codec.name, "getpicture") == 0;
                                             for (auto _ : state) {
                                                 benchmark::DoNotOptimize(whole ? RunGetPictureTimed(picture)
                                                                                : codec.run(picture, out));
                                                 benchmark::ClobberMemory();
                                             }
                                             state.SetBytesProcessed(state.iterations() *
                                                                     static_cast<std::int64_t>(picture.pixels.size()));
                                         })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.05)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
        benchmark::RegisterBenchmark(("encode:" + picture.name).c_str(),
                                     [&picture](benchmark::State& state) {
                                         EncodeRequest request;
                                         request.pixelFormat = static_cast<std::uint8_t>(picture.format);
                                         request.width = picture.width;
                                         request.height = picture.height;
                                         request.pixels = picture.pixels;
                                         request.palette = picture.palette;
                                         Bytes file;
                                         for (auto _ : state) {
                                             EncodeImage(request, file);
                                             benchmark::DoNotOptimize(file.data());
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }

    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintTable(pictures, summary);
    return 0;
}
