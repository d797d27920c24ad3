/* SPDX-License-Identifier: MIT */
// yrv: read, decode and write YRV pictures from C++, for tools other than
// Windows viewers. It runs on the plug-in's own core: Decode and DecodeDib
// go through the header parser and stream decoder that GetPicture uses
// (DecodeDib through GetPicture's own driver), so what they return is what
// a viewer shows.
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
// cut short says so through firstMissingPixel.
Error Decode(std::span<const std::uint8_t> file, Picture& picture);

// The two blocks GetPicture hands to a host: the info block (the
// BITMAPINFOHEADER, the colour table of 8-bit pictures and four zero bytes)
// and the bits block (rows bottom-up, each padded to four bytes).
struct Dib {
    std::vector<std::uint8_t> info;
    std::vector<std::uint8_t> bits;
    std::int64_t firstMissingPixel = -1; // as in Picture
};

Error DecodeDib(std::span<const std::uint8_t> file, Dib& dib);

// A BMP file: a 14-byte file header, then the two blocks as they are.
std::vector<std::uint8_t> MakeBmpFile(const Dib& dib);

// The most pixels a picture of this depth (8 or 15) may have: the plug-in
// keeps a picture's decoded pixels below 2 GiB and refuses larger ones
// (TooLarge). 0 for any other depth. Readers of other formats check a size
// against it before they allocate pixels for a picture Encode would refuse.
std::uint64_t MaxPixels(int depth);

// The same file as MakeBmpFile of DecodeDib, decoded straight into bmp in
// strips of rows (through GetPicture's own strip decoder and row writer),
// so the picture's rows are held once: the memory this takes is the file
// and the input, and a window of 36 rows or 16 KiB, whichever is larger
// (and at most the decoded picture). firstMissingPixel, when given, is set as in Picture.
Error DecodeBmp(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bmp,
                std::int64_t* firstMissingPixel = nullptr);

// How the encoder chooses its tokens: Optimal writes the smallest files;
// Greedy is several times faster, and its files are a few percent larger.
enum class Parse { Greedy, Lazy, Optimal };

struct EncodeOptions {
    Parse parse = Parse::Optimal;
};

// Writes a YRV file that decodes to exactly picture's pixels. On an error
// file is left empty.
Error Encode(const Picture& picture, std::vector<std::uint8_t>& file, const EncodeOptions& options = {});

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
