/* SPDX-License-Identifier: MIT */
// yrv: read, decode and write YRV pictures from C++, for the tool and the
// tests. It is the C interface's own core (lib/), on the same row decoder:
// what it returns is what yrv_decode returns, and what a viewer shows.
//
// Everything here works on bytes in memory, keeps no state between calls
// and may be called from several threads at once. Nothing is thrown: every
// function reports through an Error, running out of memory included.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace yrv {

enum class ErrorKind {
    None,
    // Reading a file. The offset is the byte at fault.
    Truncated,      // the data ends inside the header or colour table; offset: the size they need
    BadSignature,   // no 83 A1 at byte 0
    ZeroWidth,      // at 0x1C
    ZeroHeight,     // at 0x1E
    BadPixelFormat, // byte 0x10 is neither 1 (8-bit) nor 2 (15-bit)
    // Reading or writing: the plug-in refuses a picture whose decoded pixels
    // (width x height bytes, x 2 for 15-bit pictures) pass 2^31 - 1 bytes,
    // before it allocates anything.
    TooLarge,
    // Writing a picture. The offset is the pixel or the count at fault.
    BadDepth,               // neither 8 nor 15
    BadSize,                // width or height outside 1 to 65535
    PixelCountMismatch,     // pixels.size() is not width x height; offset: the size given
    PaletteTooLong,         // more than 256 entries; offset: the count given
    PaletteOnColourPicture, // a 15-bit picture carries no colour table
    PixelOutOfRange,        // an index above 255, or a colour word with bit 15 set; offset: the pixel
    // Either.
    NoMemory,
    Internal, // a fault in this library, not in the input
    // The call: as yrv_status says.
    InvalidArgument,
    BufferTooSmall,
    // Reading: past the caller's Limits; offset: the pixels or the bytes.
    LimitExceeded,
};
// Each kind is the yrv_status of the same number (include/yrv/yrv.h).

// What a decode may take, checked from the header before anything is
// allocated: as yrv_limits, with the same defaults.
struct Limits {
    std::uint64_t maxPixels = std::uint64_t{1} << 28;
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    std::uint64_t offset = 0;

    explicit operator bool() const { return kind != ErrorKind::None; }
};

// One line of English, e.g. "width is zero (byte 0x1c)".
std::string Describe(const Error& error);

// The result code the plug-in's exports give for the same fault: the one
// place where this library's precise reasons meet the hosts' few codes.
std::int32_t ResultCodeOf(ErrorKind kind);

// What the header says, without decoding.
struct Info {
    int width = 0;
    int height = 0;
    int depth = 0;       // 8: palette indices; 15: colour words
    int bitmapDepth = 0; // 8 or 24: the depth of the bitmap a viewer gets
    int horizontalDensity = 0;
    int verticalDensity = 0;
    bool hasColourTable = false;
    // Entries as stored (entry count x multiplier); only the first 256 are
    // used, and indices past the table show black.
    std::uint32_t colourTableEntries = 0;
    std::uint32_t dataOffset = 0; // where the compressed stream starts
    std::uint64_t streamSize = 0; // bytes from there to the end of the data
};

Error ReadInfo(std::span<const std::uint8_t> file, Info& info);

// A picture in memory, top row first.
//
// Colour words: bit 15 zero, bits 14-10 blue, 9-5 green, 4-0 red.
struct Picture {
    int width = 0;
    int height = 0;
    int depth = 8; // 8: indexed; 15: colour words
    // depth 8: the colour table. Decode always gives 256 entries (zero past
    // what the file stores); Encode takes 0 to 256 and indices past the end
    // show black. depth 15: empty.
    std::vector<std::uint16_t> palette;
    // width x height values: palette indices (0 to 255) or colour words.
    std::vector<std::uint16_t> pixels;
    // Decode: -1 when the stream held the whole picture; else the first
    // pixel (counted from the top-left, row by row) that came from data past
    // the end of the file, from which on the picture is what zero bytes make.
    std::int64_t firstMissingPixel = -1;
};

// A malformed stream does not fail: like the plug-in, the decoder reads
// missing data as zero, so the picture is what a viewer would show; a file
// cut short says so through firstMissingPixel. The limits count the
// picture's pixels at two bytes each.
Error Decode(std::span<const std::uint8_t> file, Picture& picture, const Limits& limits = {});

// The most pixels a picture of this depth (8 or 15) may have: the plug-in
// keeps a picture's decoded pixels below 2 GiB and refuses larger ones
// (TooLarge). 0 for any other depth. Readers of other formats check a size
// against it before they allocate pixels for a picture Encode would refuse.
std::uint64_t MaxPixels(int depth);

// A BMP file: a 14-byte file header, then the two blocks GetPicture hands a
// host, the info block (the BITMAPINFOHEADER, the colour table of 8-bit
// pictures and four zero bytes) and the bits block (rows bottom-up, each
// padded to four bytes), decoded straight into bmp by the row decoder, so
// the picture's rows are held once: the memory this takes is the file and
// the output, and a window of about 64 KiB (at most the decoded picture).
// firstMissingPixel, when given, is set as in Picture. The limits count the
// bits block.
Error DecodeBmp(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bmp,
                std::int64_t* firstMissingPixel = nullptr, const Limits& limits = {});

// How the encoder chooses its tokens: Optimal writes the smallest files;
// Greedy is several times faster, and its files are a few percent larger.
// In the order of yrv_parse.
enum class Parse { Optimal, Lazy, Greedy };

struct EncodeOptions {
    Parse parse = Parse::Optimal;
};

// Writes a YRV file that decodes to exactly picture's pixels. On an error
// file is left empty.
Error Encode(const Picture& picture, std::vector<std::uint8_t>& file, const EncodeOptions& options = {});

// Pixels as other programs hold them, for EncodePixels: three or four bytes
// a pixel, the fourth alpha.
enum class PixelOrder { Rgb, Bgr, Rgba, Bgra };

struct Pixels {
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::Rgb;
    std::span<const std::uint8_t> bytes; // rows top first, stride bytes apart
    std::size_t stride = 0;              // 0: width x bytes a pixel
};

struct PixelOptions {
    Parse parse = Parse::Optimal;
    // 0: automatic, 8-bit when the pixels hold at most 256 colours at five
    // bits a channel (the table in order of first appearance), else 15-bit;
    // or 8 or 15 (8 with more colours is PaletteTooLong).
    int depth = 0;
    // What pixels that are not opaque are put on:
    // (c x a + b x (255 - a) + 127) / 255 for each channel.
    std::uint8_t background[3] = {255, 255, 255};
};

struct PixelChoice {
    int depth = 0;
    unsigned colours = 0;    // distinct colours at five bits a channel; 257: more than 256
    bool composited = false; // some pixel was not opaque
};

// The one road from pixels to a file that every writer of this project
// takes (yrv_encode_pixels, the tool, the desktop modules, Python, npm), so
// the same pixels give the same file everywhere.
Error EncodePixels(const Pixels& pixels, std::vector<std::uint8_t>& file, const PixelOptions& options = {},
                   PixelChoice* choice = nullptr);

// The viewer's rule for colour words: each 5-bit field becomes the top five
// bits of its channel and the low three bits are zero (so 31 gives 0xF8).
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

Rgb RgbOf(std::uint16_t colour);

// The top five bits of each channel; RgbOf then ColourOf gives back the word
// (bit 15 cleared).
std::uint16_t ColourOf(Rgb rgb);

} // namespace yrv
