// SPDX-License-Identifier: MIT
// decode_bench: the product against the codecs a user would use instead, on
// the same pixels, measured in interleaved rounds (bench/interleave.py).
//
// Two kinds of contest, each output checked by CRC before anything is timed:
// - The decoder alone, into a warm buffer, against anchors that decode the
//   same decoded bytes (1 byte a pixel, or 2 for 15-bit colour words):
//     yrv         DecodeImageStream, whole
//     strips      StreamDecoder through the window GetPicture uses (no output)
//     libdeflate  libdeflate's raw deflate call on the bytes deflated at level 9
//     zlib        zlib's raw inflate (reset, not re-created) on the same stream
//     lz4         LZ4 on the bytes compressed by LZ4 HC at level 9
//     memcpy      a copy of the decoded size
// - The display-ready bitmap, as a host gets it: every contestant obtains a
//   fresh zero-initialised block of the bitmap's size (as GetPicture's bits
//   block), writes the same bytes into it (rows bottom-up, padded, 8-bit
//   indices or blue-green-red) and frees it:
//     getpicture  the whole GetPicture export in memory mode
//     floor       the block obtained, written once with a fill, freed
//     png         libpng decoding the PNG of the same colours (a palette PNG
//                 whenever the picture has at most 256 colours)
//     libdeflate-dib, zlib-dib
//                 the same two inflaters on the bitmap's bytes deflated at 9
//     webp        libwebp decoding the lossless WebP of the same colours
//                 (blue-green-red, flipped bottom-up; for an 8-bit picture
//                 that is 3 bytes a pixel, not its indices)
//   and encode, the project's encoder on the picture.
// - libyrv's C interface into a warm buffer it reuses, each output checked
//   against the layout made here from the prepared units and colour words:
//     capi-index8 (8-bit pictures), capi-rgb24, capi-bgr24, capi-rgba32,
//     capi-bgra32, capi-dib
//                 yrv_decode in that layout, at the smallest stride
//     capi-feed   yrv_decoder_* in RGBA32, the file fed in 64 KiB pieces,
//                 into the same buffer
//
// Usage:
//   decode_bench --prepare PICTURES OUT   encodes every picture into OUT once:
//                                          the YRV, PNG, WebP, deflate and LZ4
//                                          files, and prepared.tsv with sizes
//                                          and the CRC of each right output
//   decode_bench --serve OUT [BEFORE...]  checks every contestant, prints
//                                          "ready", then answers lines
//                                          "time CONTESTANT PICTURE" with the
//                                          median nanoseconds of one call, the
//                                          page faults per call and the calls;
//                                          BEFORE, the libifyrv.so and (or) the
//                                          libyrv.so.1 of an earlier version,
//                                          adds getpicture-before and (or)
//                                          capi-LAYOUT-before
//   decode_bench --decode-only OUT NAME N  DecodeImageStream N times on NAME,
//                                          nothing else (for callgrind)
//   decode_bench --capi-only OUT NAME LAYOUT N [LIBYRV]
//                                          yrv_decode N times on NAME in LAYOUT
//                                          (1 to 6) into one buffer: this
//                                          program's, or LIBYRV's (a libyrv.so.1,
//                                          of any version), for callgrind
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <dlfcn.h>
#include <png.h>
#include <sys/resource.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/bitmap_builder.h"
#include "bitmap/colour_convert.h"
#include "format/encoder.h"
#include "format/header.h"
#include "format/stream_decoder.h"
#include "ifyrv.h"
#include "platform/host_services.h"
#include "yrv/yrv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Prints the message to stderr and ends the process with status 1. Keeping it off stdout matters
// in Serve, whose stdout is a line protocol. Being noreturn, it lets callers go on after a failed
// test without a fallback value.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
    std::exit(1);
}

// Starts zlib's CRC-32 from 0, so an empty buffer gives 0, the same value a contestant returns for
// a failed run. The length is narrowed to zlib's uInt, so a buffer has to fit that type.
std::uint32_t Crc(const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}
std::uint32_t Crc(const Bytes& data) { return Crc(data.data(), data.size()); }

// Ends the program when the file cannot be opened; an empty file gives an empty vector. The braces
// still pick the iterator-range constructor, because stream iterators do not convert to bytes.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path.string());
    }
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        Fail("cannot write " + path.string());
    }
}

// ---------------------------------------------------------------------------
// PNG in memory, through libpng's ordinary API.

struct MemoryReader {
    // Borrowed, not owned: the file's bytes must outlive the libpng read that uses this reader.
    const Bytes* data;
    // Offset of the next unread byte. It moves only after a successful copy, so it does not pass
    // the end of data.
    std::size_t at;
};

// libpng calls this for its input and expects exactly count bytes. There is no way to report a
// short read, so a truncated file leaves through png_error, which does not return but jumps back
// to the setjmp in DecodePng.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + count > reader->data->size()) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, reader->data->data() + reader->at, count);
    reader->at += count;
}

// Appends to the vector that EncodePng registered as the I/O pointer, so the PNG grows in memory
// in the order libpng emits it.
void WriteToMemory(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// libpng's stdio default would treat the I/O pointer as a FILE, but here it is a vector. A flush
// function that does nothing has to be given along with WriteToMemory.
void FlushNothing(png_structp) {}

// Decodes a PNG as a viewer would want its pixels: a palette PNG as its
// indices when indices is set, else as blue-green-red (bgr) or
// red-green-blue; row y goes to rows + y x stride, so a negative stride from
// the last row lays them out bottom-up. Returns false on any libpng error.
bool DecodePng(const Bytes& file, std::uint8_t* rows, std::ptrdiff_t stride, bool indices, bool bgr,
               std::vector<png_color>* palette = nullptr, std::uint32_t* width = nullptr,
               std::uint32_t* height = nullptr)
{
    // The null handlers leave libpng's own error handling in place: it prints the message and then
    // jumps to the setjmp below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    std::vector<png_bytep> rowPointers;
    // setjmp returns 0 on the first pass and nonzero when libpng jumps back here after an error.
    // Rows decoded before the error stay written in the caller's buffer, so its contents mean
    // nothing once this returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    // Width and height go together: a caller that passes width must pass height as well, since
    // only width is tested.
    if (width != nullptr) {
        *width = w;
        *height = h;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        if (palette != nullptr) {
            palette->assign(colours, colours + count);
        }
        // Palette PNGs may pack 1, 2 or 4 bits a pixel. This unpacks them to one byte per index,
        // so a row of indices takes exactly width bytes.
        png_set_packing(png);
        if (!indices) {
            png_set_palette_to_rgb(png);
        }
    } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // Everything but raw indices ends up as three 8-bit channels: alpha is dropped and 16-bit
    // samples are cut to 8. The indices flag has no effect on a PNG without a palette, whose rows
    // need 3 bytes a pixel whatever the caller asked for.
    if (!(type == PNG_COLOR_TYPE_PALETTE && indices)) {
        png_set_strip_alpha(png);
        png_set_strip_16(png);
        if (bgr) {
            png_set_bgr(png);
        }
    }
    // Has to come after the transformations are chosen and before rows are read, because it makes
    // libpng work out the row layout they lead to.
    png_read_update_info(png, info);
    // Prepare relies on this early exit: its first call passes no rows and learns the size and
    // palette, then it allocates the buffer and calls again for the pixels.
    if (rows == nullptr) { // only the header and palette were wanted
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    rowPointers.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) {
        // With a negative stride the caller passes the address of the last slot. For three rows
        // and a stride of -8, rows starts at base + 16 and the picture's rows 0, 1 and 2 go to
        // base + 16, base + 8 and base.
        rowPointers[y] = rows + static_cast<std::ptrdiff_t>(y) * stride;
    }
    // Reads the picture in one call, which also takes care of the several passes of an interlaced
    // PNG; that is why the pointers to the rows are all made first.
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
    // A write error ends the program here instead of being returned, so the caller can use the
    // result without a test.
    if (setjmp(png_jmpbuf(png))) {
        Fail("libpng could not write a picture");
    }
    // Must come before the first write, since the PNG signature already goes through
    // WriteToMemory.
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
    // Input rows are packed without padding: one index a pixel for a palette picture, otherwise
    // three bytes, red first.
    const std::size_t rowBytes = palette ? width : width * 3u;
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + y * rowBytes));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---------------------------------------------------------------------------
// Preparing the pictures: everything a contestant decodes, made once.

std::uint16_t ColourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // Blue lands in bits 10 to 14, green in 5 to 9 and red in 0 to 4, and the low three bits of
    // each channel are lost. Red 200, green 100, blue 50 become 25, 12 and 6, so the word is 6144
    // + 384 + 25 = 6553.
    return static_cast<std::uint16_t>((blue >> 3) << 10 | (green >> 3) << 5 | red >> 3);
}

// The channel rule of the bitmap: each 5-bit field in the top of its byte.
png_color ColourOfWord(std::uint16_t word)
{
    // Undoes ColourWord except for the lost low bits, which come back as zero: 6553 gives red 200,
    // green 96 and blue 48. A full field of 31 gives 248, not 255, and bit 15 is masked away.
    return png_color{static_cast<png_byte>((word << 3) & 0xF8), static_cast<png_byte>((word >> 2) & 0xF8),
                     static_cast<png_byte>((word >> 7) & 0xF8)};
}

// Produces a bare deflate stream with no zlib header or checksum, which is what both inflaters
// here are set up to read. The output is first sized to the worst case and then cut to the length
// actually written.
Bytes DeflateRaw(const Bytes& raw, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, raw.size()));
    out.resize(libdeflate_deflate_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Bytes EncodeWebpLossless(const Bytes& rgb, std::uint32_t width, std::uint32_t height)
{
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        Fail("libwebp: wrong version");
    }
    // The smallest lossless file: what cwebp -lossless -z 9 asks for.
    WebPConfigLosslessPreset(&config, 9);
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Keeps the picture as ARGB. Without it the import would convert to YUV with reduced colour
    // resolution, and the result could not match the source pixels exactly.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3))) {
        Fail("libwebp could not import a picture");
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) {
        Fail("libwebp could not encode a picture");
    }
    // Copied out before the writer is cleared below, because clearing frees the memory that holds
    // the encoded file.
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return out;
}

// The bits block for rows of rowBytes, top-down in rows: bottom-up, padded.
Bytes BitmapOf(const Bytes& rows, std::size_t rowBytes, std::size_t height)
{
    // Rounds the row up to a multiple of four: 10 bytes become 13 & ~3 = 12, and 12 stays 12.
    const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
    Bytes bitmap(stride * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        // Source row 0 goes to the last slot. The padding keeps the zeros the vector was filled
        // with, and it counts: the CRC is taken over the whole block, so a contestant must leave
        // zeros there too.
        std::memcpy(&bitmap[(height - 1 - y) * stride], &rows[y * rowBytes], rowBytes);
    }
    return bitmap;
}

// Each name is prepared twice, from NAME-8.png and NAME-24.png in the source folder, which makes
// twelve pictures. A missing source file stops the preparation.
const char* const kPictureNames[] = {"photo-coffee", "photo-astronaut", "graphic", "cartoon", "texture", "dithered"};

// One line of prepared.tsv.
struct Prepared {
    std::string name; // "photo-coffee/8"; files are photo-coffee-8.*
    // 1 means one palette index a pixel; 2 means one 15-bit colour word a pixel in two bytes.
    int format = 1;
    std::uint32_t width = 0, height = 0;
    // decodedBytes counts the bare pixels. bitsBytes is the padded bitmap in the picture's display
    // form, indices or blue-green-red, and bgrBitsBytes the padded bitmap at 3 bytes a pixel for
    // either format. An 8-bit picture of 10 by 4 has 40, 48 and 128.
    std::size_t decodedBytes = 0, bitsBytes = 0, bgrBitsBytes = 0;
    // The expected results, in the same order as the three sizes above; Serve compares the
    // contestants' outputs with them.
    std::uint32_t crcUnits = 0, crcBits = 0, crcBgrBits = 0;
    // Distinct indices used in an 8-bit picture, or distinct colour words in a 15-bit one, where
    // 257 means more than 256.
    int colours = 0;
    bool palettePng = false;
    // File sizes in bytes. png9Size belongs to a PNG compressed at level 9 that is measured here
    // but not written to the folder.
    std::size_t yrvSize = 0, pngSize = 0, png9Size = 0, webpSize = 0;
};

// Turns the slash into a dash so that the name does not point into a subfolder: "photo-coffee/8"
// becomes "photo-coffee-8".
std::string FileStem(const std::string& name)
{
    std::string stem = name;
    std::replace(stem.begin(), stem.end(), '/', '-');
    return stem;
}

// For each picture, reads the source PNG, reduces its colours to 15 bits, derives from that one
// set of pixels the input of each codec and the right outputs, and then writes the files and one
// table line. Since the reduction comes first, the codecs carry identical colours and a lossless
// decode can be compared byte for byte.
void Prepare(const fs::path& sources, const fs::path& out)
{
    fs::create_directories(out);
    std::ofstream table(out / "prepared.tsv");
    for (const char* base : kPictureNames) {
        for (const int format : {1, 2}) {
            const fs::path source = sources / (std::string(base) + (format == 1 ? "-8.png" : "-24.png"));
            const Bytes sourceFile = ReadFile(source);
            Prepared p;
            p.name = std::string(base) + (format == 1 ? "/8" : "/15");
            p.format = format;
            std::vector<png_color> sourcePalette;
            // First pass: just the size and the palette. The palette stays empty when the PNG has
            // none, which the 8-bit branch below tests.
            if (!DecodePng(sourceFile, nullptr, 0, true, false, &sourcePalette, &p.width, &p.height)) {
                Fail("cannot read " + source.string());
            }
            const std::size_t count = std::size_t{p.width} * p.height;
            Bytes rows(count * (format == 1 ? 1 : 3));
            if (!DecodePng(sourceFile, rows.data(), static_cast<std::ptrdiff_t>(format == 1 ? p.width : p.width * 3),
                           format == 1, false)) {
                Fail("cannot decode " + source.string());
            }

            // The pixels as the format holds them, their colours as a viewer
            // shows them (red-green-blue, for PNG and WebP), and the bitmap.
            Bytes units;
            std::vector<std::uint16_t> palette;
            Bytes rgb(count * 3);
            Bytes indices; // of the PNG, when it is a palette one
            std::vector<png_color> pngColours;
            if (format == 1) {
                if (sourcePalette.empty()) {
                    Fail(source.string() + " is not a palette picture");
                }
                units = rows;
                // The palette is reduced to 15-bit words and then expanded again for the PNG. Two
                // source colours may fall together, but they keep separate entries, so the indices
                // need no change.
                for (const png_color& c : sourcePalette) {
                    palette.push_back(ColourWord(c.red, c.green, c.blue));
                    pngColours.push_back(ColourOfWord(palette.back()));
                }
                indices = units;
                for (std::size_t k = 0; k < count; ++k) {
                    const png_color c = pngColours[units[k]];
                    rgb[3 * k] = c.red;
                    rgb[3 * k + 1] = c.green;
                    rgb[3 * k + 2] = c.blue;
                }
            } else {
                units.resize(count * 2);
                std::map<std::uint16_t, std::uint8_t> seen;
                for (std::size_t k = 0; k < count; ++k) {
                    const std::uint16_t word = ColourWord(rows[3 * k], rows[3 * k + 1], rows[3 * k + 2]);
                    // Units hold each word high byte first: 6553 is 0x1999 and is stored as 0x19,
                    // 0x99. The code that reads units back in this program joins them in the same
                    // order.
                    units[2 * k] = static_cast<std::uint8_t>(word >> 8);
                    units[2 * k + 1] = static_cast<std::uint8_t>(word);
                    const png_color c = ColourOfWord(word);
                    rgb[3 * k] = c.red;
                    rgb[3 * k + 1] = c.green;
                    rgb[3 * k + 2] = c.blue;
                    // Gives each new colour the next index in order of first appearance and stops
                    // looking once a 257th has been found. That entry gets no palette colour, and
                    // its index, wrapped to 0, is not used, because the size test after the loop
                    // then rejects the palette form.
                    if (seen.size() <= 256 && seen.find(word) == seen.end()) {
                        if (seen.size() < 256) {
                            pngColours.push_back(c);
                        }
                        seen.emplace(word, static_cast<std::uint8_t>(seen.size()));
                    }
                }
                // Exactly 256 colours still fit one-byte indices. With 257 in the map, indices
                // stays empty and the colours collected so far are dropped, so the PNG is written
                // as red-green-blue.
                if (seen.size() <= 256) {
                    indices.resize(count);
                    for (std::size_t k = 0; k < count; ++k) {
                        indices[k] = seen[static_cast<std::uint16_t>(units[2 * k] << 8 | units[2 * k + 1])];
                    }
                } else {
                    pngColours.clear();
                }
                p.colours = static_cast<int>(std::min<std::size_t>(seen.size(), 257));
            }
            if (format == 1) {
                // Counts the indices that occur in the pixels, not the length of the palette; two
                // entries of the same colour count as two.
                std::set<std::uint8_t> used(units.begin(), units.end());
                p.colours = static_cast<int>(used.size());
            }
            // An 8-bit picture reuses its own indices, and a 15-bit one has them when it has at
            // most 256 colours.
            p.palettePng = !indices.empty();

            EncodeRequest request;
            request.pixelFormat = static_cast<std::uint8_t>(format);
            // The format request takes 16-bit sides, so the source picture may be at most 65,535
            // pixels wide or high.
            request.width = static_cast<std::uint16_t>(p.width);
            request.height = static_cast<std::uint16_t>(p.height);
            request.pixels = units;
            request.palette = palette;
            Bytes yrv;
            const EncodeCheck check = EncodeImage(request, yrv);
            if (check.fault != EncodeFault::None) {
                Fail(p.name + ": the encoder refused it: " + DescribeEncodeFault(check.fault));
            }

            const Bytes& pngPixels = p.palettePng ? indices : rgb;
            // Two compression settings of the same pixels: libpng's default is the file that gets
            // timed, while level 9 below only supplies a size for the table.
            const Bytes png = EncodePng(pngPixels.data(), p.width, p.height, p.palettePng, pngColours, -1);
            const Bytes png9 = EncodePng(pngPixels.data(), p.width, p.height, p.palettePng, pngColours, 9);
            const Bytes webp = EncodeWebpLossless(rgb, p.width, p.height);

            // What a host gets: the indices, or the colours blue-green-red.
            Bytes display;
            if (format == 1) {
                display = units;
            } else {
                display.resize(count * 3);
                // The whole picture is converted as if it were one row of count pixels, which
                // works because units have no padding. The png contestant is checked against this
                // result although its file came from ColourOfWord, so the two conversions have to
                // agree.
                ConvertColourRow(units.data(), display.data(), static_cast<std::int32_t>(count));
            }
            const Bytes bits = BitmapOf(display, format == 1 ? p.width : p.width * 3, p.height);
            Bytes bgr(count * 3);
            for (std::size_t k = 0; k < count; ++k) {
                bgr[3 * k] = rgb[3 * k + 2];
                bgr[3 * k + 1] = rgb[3 * k + 1];
                bgr[3 * k + 2] = rgb[3 * k];
            }
            // Made for 8-bit pictures as well, since the webp contestant writes three bytes a
            // pixel for either format and needs its own expected CRC.
            const Bytes bgrBits = BitmapOf(bgr, p.width * 3, p.height);

            // Sized to LZ4's worst case, then cut to the length the compressor returns. LZ4 counts
            // in int, so the units have to fit one.
            Bytes lz4(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(units.size()))));
            lz4.resize(static_cast<std::size_t>(LZ4_compress_HC(reinterpret_cast<const char*>(units.data()),
                                                                reinterpret_cast<char*>(lz4.data()),
                                                                static_cast<int>(units.size()),
                                                                static_cast<int>(lz4.size()), 9)));

            const std::string stem = FileStem(p.name);
            WriteFile(out / (stem + ".yrv"), yrv);
            WriteFile(out / (stem + ".png"), png);
            WriteFile(out / (stem + ".webp"), webp);
            WriteFile(out / (stem + ".deflate"), DeflateRaw(units, 9));
            // The bitmap is deflated separately from the units: its rows are bottom-up and padded,
            // so the -dib contestants can inflate straight into the final block with no further
            // pass.
            WriteFile(out / (stem + "-dib.deflate"), DeflateRaw(bits, 9));
            WriteFile(out / (stem + ".lz4"), lz4);
            WriteFile(out / (stem + ".units"), units); // the encoder's input, for its timing
            p.decodedBytes = units.size();
            p.bitsBytes = bits.size();
            p.bgrBitsBytes = bgrBits.size();
            p.crcUnits = Crc(units);
            p.crcBits = Crc(bits);
            p.crcBgrBits = Crc(bgrBits);
            p.yrvSize = yrv.size();
            p.pngSize = png.size();
            p.png9Size = png9.size();
            p.webpSize = webp.size();
            // ReadPrepared reads these columns by position, so a change of order or number here
            // needs the same change there, and old folders must be prepared again.
            table << p.name << '\t' << p.format << '\t' << p.width << '\t' << p.height << '\t' << p.decodedBytes << '\t'
                  << p.bitsBytes << '\t' << p.bgrBitsBytes << '\t' << p.crcUnits << '\t' << p.crcBits << '\t'
                  << p.crcBgrBits << '\t' << p.colours << '\t' << (p.palettePng ? 1 : 0) << '\t' << p.yrvSize << '\t'
                  << p.pngSize << '\t' << p.png9Size << '\t' << p.webpSize << '\n';
            std::fprintf(stderr, "decode_bench: prepared %s\n", p.name.c_str());
        }
    }
}

// Reads back what Prepare wrote, splitting at white space; this works because picture names
// contain none. A folder without the table ends the program with a hint to prepare it first.
std::vector<Prepared> ReadPrepared(const fs::path& folder)
{
    std::ifstream table(folder / "prepared.tsv");
    if (!table) {
        Fail("no " + (folder / "prepared.tsv").string() + " (run decode_bench --prepare)");
    }
    std::vector<Prepared> pictures;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        Prepared p;
        int palettePng = 0;
        fields >> p.name >> p.format >> p.width >> p.height >> p.decodedBytes >> p.bitsBytes >> p.bgrBitsBytes >>
            p.crcUnits >> p.crcBits >> p.crcBgrBits >> p.colours >> palettePng >> p.yrvSize >> p.pngSize >>
            p.png9Size >> p.webpSize;
        p.palettePng = palettePng != 0;
        pictures.push_back(p);
    }
    return pictures;
}

// ---------------------------------------------------------------------------
// The contestants.

struct Picture {
    Prepared facts;
    // The input files held in memory, so that no disk access falls inside a timed call. units is
    // both the encoder's input and the source of the plain copy.
    Bytes yrv, png, webp, deflate, dibDeflate, lz4, units;
    // Parsed once while loading. The yrv and strips contestants receive it ready-made, so their
    // times leave out this parsing, whereas GetPicture and yrv_decode are handed just the file's
    // bytes.
    ImageDescriptor descriptor;
    std::size_t stride = 0; // of the bitmap GetPicture makes
    std::size_t bgrStride = 0;
    // The colour words of an 8-bit picture, 256 of them; empty for a 15-bit picture, whose pixels
    // are words already.
    std::vector<std::uint16_t> palette;
    // The CRC of yrv_decode's output in each yrv_pixel_layout at the
    // smallest stride (0 where the picture has no such layout).
    std::uint32_t crcLayout[7] = {};
};

// Each layout made here from the units, by the bench's own channel rule,
// not by the library's code.
void LayoutCrcs(Picture& p)
{
    // Works in two steps: first the picture as red-green-blue, then each layout rearranged from
    // that and reduced to its CRC, so the pixels themselves are not kept. Entries that do not
    // apply keep their 0.
    const std::size_t width = p.facts.width;
    const std::size_t height = p.facts.height;
    const std::size_t count = width * height;
    const bool indexed = p.facts.format == 1;
    Bytes rgb(count * 3);
    for (std::size_t k = 0; k < count; ++k) {
        // An 8-bit pixel goes through the palette; a 15-bit one is joined from its two bytes, high
        // byte first, as Prepare stored them.
        const std::uint16_t word =
            indexed ? p.palette[p.units[k]] : static_cast<std::uint16_t>(p.units[2 * k] << 8 | p.units[2 * k + 1]);
        const png_color c = ColourOfWord(word);
        rgb[3 * k] = c.red;
        rgb[3 * k + 1] = c.green;
        rgb[3 * k + 2] = c.blue;
    }
    for (const int channels : {3, 4}) {
        for (const bool blueFirst : {false, true}) {
            Bytes out(count * static_cast<std::size_t>(channels));
            for (std::size_t k = 0; k < count; ++k) {
                std::uint8_t* at = &out[k * static_cast<std::size_t>(channels)];
                // Swapping offsets 0 and 2 is the whole difference between the red-first and
                // blue-first layouts; green stays in the middle.
                at[0] = rgb[3 * k + (blueFirst ? 2 : 0)];
                at[1] = rgb[3 * k + 1];
                at[2] = rgb[3 * k + (blueFirst ? 0 : 2)];
                if (channels == 4) {
                    // The pictures carry no transparency, so the fourth byte is expected to be
                    // fully opaque.
                    at[3] = 0xFF;
                }
            }
            const int layout = channels == 3 ? (blueFirst ? YRV_LAYOUT_BGR24 : YRV_LAYOUT_RGB24)
                                             : (blueFirst ? YRV_LAYOUT_BGRA32 : YRV_LAYOUT_RGBA32);
            p.crcLayout[layout] = Crc(out);
            // For a 15-bit picture the DIB layout is the blue-green-red one with its rows
            // reversed. They stay packed at width x 3 bytes, without the rounding to four that
            // BitmapOf does.
            if (layout == YRV_LAYOUT_BGR24 && !indexed) {
                const Bytes& bgr = out;
                Bytes dib(bgr.size());
                for (std::size_t y = 0; y < height; ++y) {
                    std::memcpy(&dib[(height - 1 - y) * width * 3], &bgr[y * width * 3], width * 3);
                }
                p.crcLayout[YRV_LAYOUT_DIB] = Crc(dib);
            }
        }
    }
    // An 8-bit picture is expected as its indices in both of these layouts: top-down for INDEX8,
    // which is the units unchanged, and bottom-up for DIB.
    if (indexed) {
        p.crcLayout[YRV_LAYOUT_INDEX8] = Crc(p.units);
        Bytes dib(count);
        for (std::size_t y = 0; y < height; ++y) {
            std::memcpy(&dib[(height - 1 - y) * width], &p.units[y * width], width);
        }
        p.crcLayout[YRV_LAYOUT_DIB] = Crc(dib);
    }
}

Picture LoadPicture(const fs::path& folder, const Prepared& facts)
{
    Picture p;
    p.facts = facts;
    const std::string stem = FileStem(facts.name);
    p.yrv = ReadFile(folder / (stem + ".yrv"));
    p.png = ReadFile(folder / (stem + ".png"));
    p.webp = ReadFile(folder / (stem + ".webp"));
    p.deflate = ReadFile(folder / (stem + ".deflate"));
    p.dibDeflate = ReadFile(folder / (stem + "-dib.deflate"));
    p.lz4 = ReadFile(folder / (stem + ".lz4"));
    p.units = ReadFile(folder / (stem + ".units"));
    if (ParseImageHeader(p.yrv, p.descriptor) != ResultSuccess) {
        Fail(facts.name + ": the prepared YRV does not parse");
    }
    // Recovers the padded row length from the block size. The division is exact because BitmapOf
    // makes height rows of equal length: 48 bytes over 4 rows gives 12.
    p.stride = p.facts.bitsBytes / p.facts.height;
    p.bgrStride = p.facts.bgrBitsBytes / p.facts.height;
    if (facts.format == 1) {
        // The descriptor's palette has the low byte of each word first, the opposite of the units,
        // so the shift is on the second byte here.
        for (std::size_t k = 0; k < 256; ++k) {
            p.palette.push_back(static_cast<std::uint16_t>(p.descriptor.palette[2 * k] | p.descriptor.palette[2 * k + 1] << 8));
        }
    }
    // Has to come last: it needs the units and, for an 8-bit picture, the complete palette.
    LayoutCrcs(p);
    return p;
}

// Warm buffers for the decoders alone.
struct Scratch {
    // Serve sizes both buffers for its largest picture before the first run; until then they are
    // empty. Contestants share them, so a run overwrites what the one before it left.
    Bytes out;
    Bytes window;
    libdeflate_decompressor* deflate = libdeflate_alloc_decompressor();
    z_stream zlib{};
    // The negative window size selects raw deflate with a 32 KiB window, matching DeflateRaw. The
    // stream is zeroed by its initialiser first, which makes zlib use its default allocator.
    Scratch() { inflateInit2(&zlib, -15); }
};

// Built on first use and kept to the end of the process, so setting up the two inflaters is not
// part of the later timed calls.
Scratch& Warm()
{
    static Scratch scratch;
    return scratch;
}

// A display contestant's output: a fresh zero-initialised block, as
// GetPicture's bits block is, written and then freed.
struct Block {
    // Must stay declared before bytes: members are initialised in order of declaration, and the
    // pointer comes from locking this block.
    host::BlockRef block;
    std::uint8_t* bytes;
    explicit Block(std::size_t size)
        : block(host::AllocateBlock(size)), bytes(static_cast<std::uint8_t*>(host::LockBlock(block)))
    {
    }
    ~Block() { host::FreeBlock(block); }
};

bool InflateZlib(const Bytes& in, std::uint8_t* out, std::size_t size)
{
    z_stream& z = Warm().zlib;
    // Keeps zlib's allocated state but clears its counters, which the total_out test below depends
    // on.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(size);
    // The whole input and the whole output are offered at once, so one call has to reach the end
    // of the stream. A stream that ends early, or that would need more room than size, counts as a
    // failure.
    return inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
}

bool InflateLibdeflate(const Bytes& in, std::uint8_t* out, std::size_t size)
{
    std::size_t actual = 0;
    // libdeflate reports the length it wrote through actual, and asking for the exact size turns a
    // short result into a failure.
    return libdeflate_deflate_decompress(Warm().deflate, in.data(), in.size(), out, size, &actual) ==
               LIBDEFLATE_SUCCESS &&
           actual == size;
}

// Each returns the CRC of what it produced when check is set (0 when it
// failed), else anything.
using Run = std::function<std::uint32_t(const Picture&, bool check)>;

struct Contestant {
    const char* name;
    Run run;
    // Also serves as a marker: Serve compares this pointer with ExpectNothing to find contestants
    // that have no output to check.
    std::uint32_t (*expected)(const Picture&);
    // Null: every picture; else those for which it says true.
    bool (*applies)(const Picture&) = nullptr;
};

bool Applies(const Contestant& contestant, const Picture& picture)
{
    return contestant.applies == nullptr || contestant.applies(picture);
}

// An earlier version's libraries, loaded beside this one: its plug-in
// (GetPicture) and its libyrv (yrv_decode), each by what it exports.
struct Before {
    // These five come from one library and are used together, because a block made by its
    // GetPicture must be measured, locked and freed by the same library's functions. Null means
    // that no such library was loaded.
    decltype(&GetPicture) getPicture = nullptr;
    decltype(&IfyrvLockBlock) lock = nullptr;
    decltype(&IfyrvUnlockBlock) unlock = nullptr;
    decltype(&IfyrvFreeBlock) free = nullptr;
    decltype(&IfyrvBlockSize) size = nullptr;
    decltype(&yrv_decode) decode = nullptr;
} before;

void LoadBefore(const std::string& path)
{
    // RTLD_LOCAL, and this program exports nothing: each library's calls
    // stay inside it.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The handle is not closed, since the function pointers taken from it stay in use until the
    // process ends.
    if (library == nullptr) {
        Fail("cannot load " + path + ": " + dlerror());
    }
    // A library that exports yrv_decode is taken as a libyrv and nothing else in it is looked up.
    // The two kinds fill separate members, so calling this once for each makes both available.
    if (void* decode = dlsym(library, "yrv_decode")) {
        before.decode = reinterpret_cast<decltype(&yrv_decode)>(decode);
        return;
    }
    before.getPicture = reinterpret_cast<decltype(&GetPicture)>(dlsym(library, "GetPicture"));
    before.lock = reinterpret_cast<decltype(&IfyrvLockBlock)>(dlsym(library, "IfyrvLockBlock"));
    before.unlock = reinterpret_cast<decltype(&IfyrvUnlockBlock)>(dlsym(library, "IfyrvUnlockBlock"));
    before.free = reinterpret_cast<decltype(&IfyrvFreeBlock)>(dlsym(library, "IfyrvFreeBlock"));
    before.size = reinterpret_cast<decltype(&IfyrvBlockSize)>(dlsym(library, "IfyrvBlockSize"));
    // The plug-in counts only when it has all five functions, so elsewhere a test of getPicture
    // alone is enough.
    if (!before.getPicture || !before.lock || !before.unlock || !before.free || !before.size) {
        Fail(path + " lacks the plug-in's functions and libyrv's");
    }
}

std::uint32_t ExpectUnits(const Picture& p) { return p.facts.crcUnits; }
std::uint32_t ExpectBits(const Picture& p) { return p.facts.crcBits; }
std::uint32_t ExpectBgrBits(const Picture& p) { return p.facts.crcBgrBits; }
// Stands for "nothing to verify"; Serve recognises it by address and skips the check, so its 0 is
// not compared with anything.
std::uint32_t ExpectNothing(const Picture&) { return 0; }

std::uint32_t CrcIf(bool check, bool ok, const std::uint8_t* data, std::size_t size)
{
    // Timed runs pass check as false, which keeps the checksum out of the measurement. Callers
    // that decode inside the argument list still do the work, since arguments are evaluated before
    // this test.
    return check && ok ? Crc(data, size) : 0;
}

template <yrv_pixel_layout Layout>
std::uint32_t ExpectLayout(const Picture& p)
{
    return p.crcLayout[Layout];
}

template <yrv_pixel_layout Layout>
bool HasLayout(const Picture& p)
{
    // INDEX8 needs palette indices, which just the 8-bit pictures have; the other layouts apply to
    // both formats.
    return Layout != YRV_LAYOUT_INDEX8 || p.facts.format == 1;
}

std::size_t LayoutBytes(const Picture& p, yrv_pixel_layout layout)
{
    // Bytes of one output at the smallest stride. The --capi-only mode takes a result of 0 to mean
    // that the picture has no such layout.
    return yrv_min_stride(p.facts.width, p.facts.format == 1 ? 8 : 15, layout) * p.facts.height;
}

// yrv_decode of this library or of the earlier one, into the warm buffer at
// the smallest stride.
template <yrv_pixel_layout Layout, bool Earlier>
std::uint32_t DecodeLayout(const Picture& p, bool check)
{
    Bytes& out = Warm().out;
    const std::size_t size = LayoutBytes(p, Layout);
    // The loaded library's pointer is read at call time because LoadBefore sets it while the
    // program runs. It may be null, so Offered must be asked before such a contestant is run.
    const auto decode = Earlier ? before.decode : &yrv_decode;
    // The full size of the shared buffer is passed as capacity, although the CRC below covers only
    // the bytes of this layout.
    const bool ok = decode(p.yrv.data(), p.yrv.size(), Layout, out.data(), out.size(), 0, nullptr, nullptr) ==
                    YRV_STATUS_OK;
    return CrcIf(check, ok, out.data(), size);
}

// The row decoder given the file as a network would: 64 KiB at a time, the
// output set as soon as the header is in.
std::uint32_t DecodeFed(const Picture& p, bool check)
{
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    Bytes& out = Warm().out;
    yrv_decoder* decoder = nullptr;
    if (yrv_decoder_create(YRV_LAYOUT_RGBA32, nullptr, &decoder, nullptr) != YRV_STATUS_OK) {
        return 0;
    }
    bool ok = true;
    bool placed = false;
    // Stops at the first error. The last piece is whatever remains: a file of 150,000 bytes goes
    // in as 65,536, 65,536 and 18,928.
    for (std::size_t at = 0; ok && at < p.yrv.size(); at += kPiece) {
        ok = yrv_decoder_feed(decoder, p.yrv.data() + at, std::min(kPiece, p.yrv.size() - at), nullptr) ==
             YRV_STATUS_OK;
        if (ok && !placed) {
            yrv_info info{};
            // Set before the call so that the library knows how large the caller's structure is.
            info.struct_size = sizeof info;
            // A failure here is not treated as an error: the header may not be complete yet, so
            // the question is asked again after the next piece. Once it succeeds, the output is
            // set a single time.
            if (yrv_decoder_info(decoder, &info, nullptr) == YRV_STATUS_OK) {
                ok = yrv_decoder_set_output(decoder, out.data(), out.size(), 0, nullptr) == YRV_STATUS_OK;
                placed = true;
            }
        }
    }
    // A file that ended before its header was complete leaves placed false, and that counts as a
    // failure as well. The decoder is destroyed on either outcome.
    ok = ok && placed && yrv_decoder_finish(decoder, nullptr, nullptr) == YRV_STATUS_OK;
    yrv_decoder_destroy(decoder);
    return CrcIf(check, ok, out.data(), LayoutBytes(p, YRV_LAYOUT_RGBA32));
}

template <yrv_pixel_layout Layout>
void AddLayout(std::vector<Contestant>& all, const char* name, const char* earlier)
{
    // Both entries share the expected CRC and the test for the layout. The second is added even
    // when no library was loaded for it; Offered filters it out later.
    all.push_back({name, DecodeLayout<Layout, false>, ExpectLayout<Layout>, HasLayout<Layout>});
    all.push_back({earlier, DecodeLayout<Layout, true>, ExpectLayout<Layout>, HasLayout<Layout>});
}

bool IsEarlierCapi(const std::string& name)
{
    // The length test comes before the subtraction, which would wrap around for a name shorter
    // than the suffix.
    return name.rfind("capi-", 0) == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, "-before") == 0;
}

// Whether this process can run the contestant at all.
bool Offered(const std::string& name)
{
    if (name == "getpicture-before") {
        return before.getPicture != nullptr;
    }
    if (IsEarlierCapi(name)) {
        return before.decode != nullptr;
    }
    return true;
}

std::vector<Contestant> MakeContestants()
{
    std::vector<Contestant> all = {
        {"yrv",
         [](const Picture& p, bool check) {
             Bytes& out = Warm().out;
             // No result is looked at here, hence the plain true below: the CRC of the buffer
             // decides whether the decode was right.
             DecodeImageStream({out.data(), p.facts.decodedBytes}, p.yrv, p.descriptor);
             return CrcIf(check, true, out.data(), p.facts.decodedBytes);
         },
         ExpectUnits},
        {"strips",
         [](const Picture& p, bool check) {
             Bytes& window = Warm().window;
             const std::size_t size = DecodeWindowBytes(p.descriptor);
             // A new decoder for each call, writing into the shared window; setting it up is
             // therefore part of the time.
             StreamDecoder decoder(p.yrv, p.descriptor, {window.data(), size});
             std::uint32_t crc = 0;
             const std::size_t rowBytes = p.facts.decodedBytes / p.facts.height;
             for (;;) {
                 const StreamDecoder::Rows rows = decoder.DecodeRows();
                 // Zero rows ends the loop. A decoder that stops too soon is caught because the
                 // CRC then covers too few bytes.
                 if (rows.count == 0) {
                     break;
                 }
                 if (check) {
                     // Strips reuse the window, so the CRC is carried from one to the next.
                     // Continuing it this way gives the same value as one pass over the whole
                     // picture, which allows the comparison with crcUnits.
                     crc = static_cast<std::uint32_t>(
                         crc32(crc, rows.bytes, static_cast<uInt>(rowBytes * static_cast<std::size_t>(rows.count))));
                 }
             }
             return crc;
         },
         ExpectUnits},
        {"libdeflate",
         [](const Picture& p, bool check) {
             Bytes& out = Warm().out;
             return CrcIf(check, InflateLibdeflate(p.deflate, out.data(), p.facts.decodedBytes), out.data(),
                          p.facts.decodedBytes);
         },
         ExpectUnits},
        {"zlib",
         [](const Picture& p, bool check) {
             Bytes& out = Warm().out;
             return CrcIf(check, InflateZlib(p.deflate, out.data(), p.facts.decodedBytes), out.data(),
                          p.facts.decodedBytes);
         },
         ExpectUnits},
        {"lz4",
         [](const Picture& p, bool check) {
             Bytes& out = Warm().out;
             const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(p.lz4.data()),
                                                  reinterpret_cast<char*>(out.data()), static_cast<int>(p.lz4.size()),
                                                  static_cast<int>(p.facts.decodedBytes));
             // LZ4 returns the number of bytes written, or a negative number on bad input, so one
             // comparison covers both errors and short output.
             return CrcIf(check, size == static_cast<int>(p.facts.decodedBytes), out.data(), p.facts.decodedBytes);
         },
         ExpectUnits},
        {"memcpy",
         [](const Picture& p, bool check) {
             Bytes& out = Warm().out;
             std::memcpy(out.data(), p.units.data(), p.facts.decodedBytes);
             return CrcIf(check, true, out.data(), p.facts.decodedBytes);
         },
         ExpectUnits},
        {"getpicture",
         [](const Picture& p, bool check) {
             IfyrvBlock info = nullptr;
             IfyrvBlock bits = nullptr;
             const std::int32_t result = GetPicture(reinterpret_cast<const char*>(p.yrv.data()),
                                                    static_cast<IfyrvLong>(p.yrv.size()), 1, &info, &bits, nullptr, 0);
             if (result != 0) {
                 // The type is spelled out because the lambda's return type is deduced, and each
                 // return in it must give the same one as crc.
                 return std::uint32_t{0};
             }
             std::uint32_t crc = 0;
             // The size is compared before the block is read, so the CRC does not run over a block
             // of another length. Timed runs skip this and do not lock the block.
             if (check && IfyrvBlockSize(bits) == p.facts.bitsBytes) {
                 crc = Crc(static_cast<const std::uint8_t*>(IfyrvLockBlock(bits)), p.facts.bitsBytes);
                 IfyrvUnlockBlock(bits);
             }
             // Both blocks belong to the caller after a successful call. Freeing them is part of
             // the timed work, as it is for the contestants that use Block.
             IfyrvFreeBlock(info);
             IfyrvFreeBlock(bits);
             return crc;
         },
         ExpectBits},
        {"getpicture-before",
         [](const Picture& p, bool check) {
             IfyrvBlock info = nullptr;
             IfyrvBlock bits = nullptr;
             if (before.getPicture(reinterpret_cast<const char*>(p.yrv.data()), static_cast<IfyrvLong>(p.yrv.size()),
                                   1, &info, &bits, nullptr, 0) != 0) {
                 return std::uint32_t{0};
             }
             std::uint32_t crc = 0;
             if (check && before.size(bits) == p.facts.bitsBytes) {
                 crc = Crc(static_cast<const std::uint8_t*>(before.lock(bits)), p.facts.bitsBytes);
                 before.unlock(bits);
             }
             before.free(info);
             before.free(bits);
             return crc;
         },
         ExpectBits},
        {"floor",
         [](const Picture& p, bool check) {
             const Block block(p.facts.bitsBytes);
             // Writing each byte makes the system supply the fresh block's pages, a cost the other
             // bitmap contestants bear too.
             std::memset(block.bytes, 0x5A, p.facts.bitsBytes);
             return CrcIf(check, false, nullptr, 0);
         },
         ExpectNothing},
        {"png",
         [](const Picture& p, bool check) {
             const Block block(p.facts.bitsBytes);
             // Bottom-up: the first row goes to the last slot.
             const auto stride = static_cast<std::ptrdiff_t>(p.stride);
             // Starts at the last slot and steps backwards, so decoding itself produces the
             // bottom-up order. DecodePng does not touch the row padding, which stays zero from
             // the fresh block.
             const bool ok = DecodePng(p.png, block.bytes + (p.facts.height - 1) * p.stride, -stride,
                                       p.facts.format == 1, true);
             return CrcIf(check, ok, block.bytes, p.facts.bitsBytes);
         },
         ExpectBits},
        {"libdeflate-dib",
         [](const Picture& p, bool check) {
             const Block block(p.facts.bitsBytes);
             return CrcIf(check, InflateLibdeflate(p.dibDeflate, block.bytes, p.facts.bitsBytes), block.bytes,
                          p.facts.bitsBytes);
         },
         ExpectBits},
        {"zlib-dib",
         [](const Picture& p, bool check) {
             const Block block(p.facts.bitsBytes);
             return CrcIf(check, InflateZlib(p.dibDeflate, block.bytes, p.facts.bitsBytes), block.bytes,
                          p.facts.bitsBytes);
         },
         ExpectBits},
        {"webp",
         [](const Picture& p, bool check) {
             const Block block(p.facts.bgrBitsBytes);
             WebPDecoderConfig config;
             WebPInitDecoderConfig(&config);
             config.output.colorspace = MODE_BGR;
             // libwebp writes straight into the block given below and allocates no output of its
             // own, so there is no decoder buffer to release afterwards.
             config.output.is_external_memory = 1;
             config.output.u.RGBA.rgba = block.bytes;
             config.output.u.RGBA.stride = static_cast<int>(p.bgrStride);
             config.output.u.RGBA.size = p.facts.bgrBitsBytes;
             config.options.flip = 1;
             const bool ok = WebPDecode(p.webp.data(), p.webp.size(), &config) == VP8_STATUS_OK;
             return CrcIf(check, ok, block.bytes, p.facts.bgrBitsBytes);
         },
         ExpectBgrBits},
        {"encode",
         [](const Picture& p, bool) {
             EncodeRequest request;
             request.pixelFormat = static_cast<std::uint8_t>(p.facts.format);
             request.width = static_cast<std::uint16_t>(p.facts.width);
             request.height = static_cast<std::uint16_t>(p.facts.height);
             request.pixels = p.units;
             request.palette = p.palette;
             // A fresh vector each time, so allocating the output is part of the encoder's time,
             // and so is filling in the request above.
             Bytes file;
             EncodeImage(request, file);
             return std::uint32_t{0};
         },
         ExpectNothing},
    };
    AddLayout<YRV_LAYOUT_INDEX8>(all, "capi-index8", "capi-index8-before");
    AddLayout<YRV_LAYOUT_RGB24>(all, "capi-rgb24", "capi-rgb24-before");
    AddLayout<YRV_LAYOUT_BGR24>(all, "capi-bgr24", "capi-bgr24-before");
    AddLayout<YRV_LAYOUT_RGBA32>(all, "capi-rgba32", "capi-rgba32-before");
    AddLayout<YRV_LAYOUT_BGRA32>(all, "capi-bgra32", "capi-bgra32-before");
    AddLayout<YRV_LAYOUT_DIB>(all, "capi-dib", "capi-dib-before");
    // No test is given, so it runs for both formats: RGBA32 exists for 8-bit and 15-bit pictures
    // alike.
    all.push_back({"capi-feed", DecodeFed, ExpectLayout<YRV_LAYOUT_RGBA32>});
    return all;
}

const std::vector<Contestant>& Contestants()
{
    // Built once and handed out by reference. Serve depends on that when it compares a search
    // result with end() from a separate call.
    static const std::vector<Contestant> all = MakeContestants();
    return all;
}

std::int64_t PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds the faults served from memory to those that needed the disk, for the whole process so
    // far; Time uses the difference between two readings.
    return usage.ru_minflt + usage.ru_majflt;
}

// The median of single calls: at least minCalls, and more until about 25 ms
// have passed (at most 4,000).
void Time(const Contestant& contestant, const Picture& picture, int minCalls)
{
    using Clock = std::chrono::steady_clock;
    // An untimed run first, so that one-off costs such as cold caches do not enter the samples.
    contestant.run(picture, false); // warm
    std::vector<double> times;
    const std::int64_t faultsBefore = PageFaults();
    const Clock::time_point start = Clock::now();
    // The minimum is honoured whatever the clock says. With a minimum of 5, a call of 10 ms runs 5
    // times, about 50 ms, while a call of 1 ms runs about 25 times. The cap of 4,000 limits only
    // the extra calls.
    while (static_cast<int>(times.size()) < minCalls ||
           (Clock::now() - start < std::chrono::milliseconds(25) && times.size() < 4000)) {
        const Clock::time_point t0 = Clock::now();
        contestant.run(picture, false);
        const Clock::time_point t1 = Clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    const double faults = double(PageFaults() - faultsBefore) / double(times.size());
    // Puts just the middle element in its place, without a full sort. For an even count it is the
    // upper of the two middle values: with 6 samples, index 3, the fourth smallest.
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    std::printf("%.1f %.2f %zu\n", times[times.size() / 2], faults, times.size());
    // When stdout is a pipe it is buffered in blocks, so without the flush the process that asked
    // would wait for a reply that is still in the buffer.
    std::fflush(stdout);
}

int Serve(const fs::path& folder)
{
    std::vector<Picture> pictures;
    std::size_t largest = 0;
    for (const Prepared& facts : ReadPrepared(folder)) {
        pictures.push_back(LoadPicture(folder, facts));
        // Four bytes a pixel covers the 32-bit layouts, and bgrBitsBytes covers row padding, which
        // can be larger for very narrow pictures: at width 1, a padded row takes 4 bytes either
        // way. Widening the width first keeps the product from overflowing 32 bits.
        largest = std::max({largest, facts.bgrBitsBytes, std::size_t{facts.width} * facts.height * 4});
    }
    // Assigning zeros also writes to the buffers' pages, so their first-touch cost is paid before
    // any timing. This must come before the checks below, which already run the contestants.
    Warm().out.assign(largest + 64, 0);
    Warm().window.assign(largest + 64, 0);
    for (const Picture& picture : pictures) {
        for (const Contestant& contestant : Contestants()) {
            if (!Offered(contestant.name) || !Applies(contestant, picture)) {
                continue;
            }
            // The address comparison comes first, so contestants without an expected output are
            // not even run here. One wrong output ends the program before "ready" is printed.
            if (contestant.expected != ExpectNothing && contestant.run(picture, true) != contestant.expected(picture)) {
                Fail(picture.facts.name + ": " + contestant.name + " gave a wrong output");
            }
        }
    }
    // The words after "ready" tell the driver which of the optional libraries were loaded.
    std::printf("ready%s%s\n", before.getPicture != nullptr ? " getpicture-before" : "",
                before.decode != nullptr ? " capi-before" : "");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb, name, pictureName;
        // A request may carry a fourth word, the minimum number of calls. Without it the stream is
        // already exhausted and the extraction leaves the 5 in place.
        int minCalls = 5;
        words >> verb >> name >> pictureName >> minCalls;
        if (verb == "quit") {
            break;
        }
        const auto contestant = std::find_if(Contestants().begin(), Contestants().end(),
                                             [&](const Contestant& c) { return name == c.name; });
        const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                          [&](const Picture& p) { return pictureName == p.facts.name; });
        // The two end() tests must stand before Applies, which dereferences both search results.
        if (verb != "time" || contestant == Contestants().end() || picture == pictures.end() || !Offered(name) ||
            !Applies(*contestant, *picture)) {
            // A bad request gets one reply line like a good one and the loop goes on, so requests
            // and replies stay in step.
            std::printf("error %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        Time(*contestant, *picture, minCalls);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--prepare") {
        Prepare(args[1], args[2]);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--serve") {
        // The libraries must be loaded before Serve starts, since its checks and its "ready" line
        // depend on what was found.
        for (std::size_t k = 2; k < args.size(); ++k) {
            LoadBefore(args[k]);
        }
        return Serve(args[1]);
    }
    if (args.size() == 4 && args[0] == "--decode-only") {
        // Nothing but the decoder, a known number of times.
        for (const Prepared& facts : ReadPrepared(args[1])) {
            if (facts.name != args[2]) {
                continue;
            }
            const Picture picture = LoadPicture(args[1], facts);
            const long times = std::strtol(args[3].c_str(), nullptr, 10);
            // A buffer of exactly the decoded size, made outside the loop, so the repeated part is
            // nothing but the decoder call.
            Bytes out(facts.decodedBytes);
            for (long k = 0; k < times; ++k) {
                DecodeImageStream(out, picture.yrv, picture.descriptor);
            }
            std::printf("%s %zu %ld\n", facts.name.c_str(), out.size(), times);
            // The exit status reports whether the buffer is right after the last round. A count of
            // 0, or text that is no number, runs no decode and leaves the buffer zeroed.
            return Crc(out) == facts.crcUnits ? 0 : 1;
        }
        Fail("no picture named " + args[2]);
    }
    if ((args.size() == 5 || args.size() == 6) && args[0] == "--capi-only") {
        // The comma makes LoadBefore run before the pointer is read. A plug-in given in place of a
        // libyrv loads without error but leaves the pointer null, which the next test reports.
        const auto decode = args.size() == 6 ? (LoadBefore(args[5]), before.decode) : &yrv_decode;
        if (decode == nullptr) {
            Fail(args[5] + " is no libyrv");
        }
        const auto layout = static_cast<yrv_pixel_layout>(std::strtol(args[3].c_str(), nullptr, 10));
        for (const Prepared& facts : ReadPrepared(args[1])) {
            if (facts.name != args[2]) {
                continue;
            }
            const Picture picture = LoadPicture(args[1], facts);
            const long times = std::strtol(args[4].c_str(), nullptr, 10);
            const std::size_t size = LayoutBytes(picture, layout);
            if (size == 0) {
                Fail(facts.name + " has no layout " + args[3]);
            }
            Bytes out(size);
            for (long k = 0; k < times; ++k) {
                // A stride of 0 asks for the smallest one, in agreement with the size from
                // LayoutBytes and with the CRCs made by LayoutCrcs.
                if (decode(picture.yrv.data(), picture.yrv.size(), layout, out.data(), out.size(), 0, nullptr,
                           nullptr) != YRV_STATUS_OK) {
                    Fail(facts.name + ": yrv_decode failed");
                }
            }
            std::printf("%s %zu %ld\n", facts.name.c_str(), out.size(), times);
            return Crc(out) == picture.crcLayout[layout] ? 0 : 1;
        }
        Fail("no picture named " + args[2]);
    }
    // Reached by arguments that fit none of the modes above, including a known option with the
    // wrong number of arguments.
    Fail("usage: decode_bench --prepare PICTURES OUT | --serve OUT [BEFORE...] | --decode-only OUT NAME TIMES | "
         "--capi-only OUT NAME LAYOUT TIMES [LIBYRV]");
}
