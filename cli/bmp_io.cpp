// SPDX-License-Identifier: MIT
// A reader of uncompressed BMP files, written for the tool.
//
// Safe: the file header and the info header are read only after their size
// is checked against the file; the colour table and every row are checked to
// lie inside the file, with sizes in 64-bit arithmetic, before anything is
// allocated, and the picture's size against the caller's limits. Nothing is
// read outside the span after that: a row is `stride` bytes from its start,
// of which the pixels use the first ceil(width x depth / 8), and the last
// row needs only those.
//
// Layout (all fields little-endian):
//   0   "BM"; 10: offset of the rows (u32)
//   14  header size (u32): 12 for the core header, 40 for the info header,
//       52, 56, 108 or 124 for the V2 to V5 headers that extend it
//   core: 18 width (u16), 20 height (u16), 24 bits per pixel (u16)
//   info: 18 width (s32), 22 height (s32; negative: top-down), 28 bits per
//         pixel (u16), 30 compression (u32), 46 colours used (u32); V2+:
//         the red, green, blue masks at 54, 58, 62, and V3+ alpha at 66
//   a 40-byte header with BI_BITFIELDS is followed by the masks instead
//   then the colour table: 3 bytes an entry (blue, green, red) after a core
//   header, else 4 (blue, green, red, unused)
#include "bmp_io.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

std::uint32_t U16(std::span<const std::uint8_t> file, std::size_t at)
{
    return file[at] | std::uint32_t{file[at + 1]} << 8;
}

std::uint32_t U32(std::span<const std::uint8_t> file, std::size_t at)
{
    return U16(file, at) | U16(file, at + 2) << 16;
}

// A channel's mask: where its bits are and how many there are (0 for a
// channel the picture does not have).
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

bool MakeMask(std::uint32_t mask, Mask& out)
{
    out = {};
    if (mask == 0)
        return true;
    out.mask = mask;
    out.shift = std::countr_zero(mask);
    const std::uint64_t run = mask >> out.shift;
    out.bits = std::popcount(mask);
    return (run & (run + 1)) == 0; // one contiguous run of ones
}

// The channel scaled to 8 bits: wider fields keep their top 8 bits,
// narrower ones are stretched so that all ones gives 255.
std::uint8_t Channel(std::uint32_t pixel, const Mask& mask)
{
    if (mask.bits == 0)
        return 0;
    const std::uint32_t value = (pixel & mask.mask) >> mask.shift;
    if (mask.bits >= 8)
        return static_cast<std::uint8_t>(value >> (mask.bits - 8));
    const std::uint32_t top = (1u << mask.bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

std::string CompressionName(std::uint32_t compression)
{
    switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 11: return "CMYK";
    case 12: return "CMYK RLE8";
    case 13: return "CMYK RLE4";
    }
    return std::to_string(compression);
}

} // namespace

bool ReadBmp(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error)
{
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    if (file.size() < 18) {
        error = "bad BMP: the file ends inside its header";
        return false;
    }
    const std::uint64_t rowsAt = U32(file, 10);
    const std::uint32_t headerSize = U32(file, 14);
    const bool core = headerSize == 12;
    if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124) {
        error = "bad BMP: a header of " + std::to_string(headerSize) +
                " bytes is not one the tool reads (12, 40, 52, 56, 108 or 124)";
        return false;
    }
    if (file.size() < 14 + std::uint64_t{headerSize}) {
        error = "bad BMP: the file ends inside its header";
        return false;
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t coloursUsed = 0;
    if (core) {
        width = U16(file, 18);
        height = U16(file, 20);
        depth = U16(file, 24);
    } else {
        width = static_cast<std::int32_t>(U32(file, 18));
        height = static_cast<std::int32_t>(U32(file, 22));
        depth = U16(file, 28);
        compression = U32(file, 30);
        coloursUsed = U32(file, 46);
    }
    const bool topDown = height < 0;
    const std::uint64_t rows = static_cast<std::uint64_t>(topDown ? -height : height); // INT32_MIN fits in 64 bits
    if (width < 0) {
        error = "bad BMP: the width is negative";
        return false;
    }
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        error = "bad BMP: " + std::to_string(depth) + "-bit pictures are not read (1, 4, 8, 16, 24 and 32-bit are)";
        return false;
    }
    const bool fields = compression == kBitFields || compression == kAlphaBitFields;
    if (compression != kRgb && !fields) {
        error = "BMP compression " + CompressionName(compression) + " is not read: only uncompressed BMP files are";
        return false;
    }
    if (fields && depth != 16 && depth != 32) {
        error = "bad BMP: bit fields on a " + std::to_string(depth) + "-bit picture";
        return false;
    }
    error = CheckRasterSize(static_cast<std::uint64_t>(width), rows, options);
    if (!error.empty())
        return false;

    // The masks, and where the colour table starts.
    std::uint64_t tableAt = 14 + std::uint64_t{headerSize};
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (fields) {
        const std::size_t count = compression == kAlphaBitFields || headerSize >= 56 ? 4 : 3;
        const std::uint64_t masksAt = 54;
        if (headerSize == 40)
            tableAt += 4 * count;
        if (file.size() < masksAt + 4 * count) {
            error = "bad BMP: the file ends inside its bit fields";
            return false;
        }
        for (std::size_t k = 0; k < count; ++k)
            masks[k] = U32(file, masksAt + 4 * k);
    } else if (depth == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (depth == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF; // the fourth byte is unused
    }
    Mask channel[4];
    for (int k = 0; k < 4; ++k) {
        if (!MakeMask(masks[k], channel[k])) {
            error = "bad BMP: a bit field mask is not one run of bits";
            return false;
        }
    }

    const bool indexed = depth <= 8;
    std::uint64_t entries = 0;
    const std::uint64_t entrySize = core ? 3 : 4;
    if (indexed) {
        const std::uint64_t most = std::uint64_t{1} << depth;
        entries = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
        // Some writers store fewer entries than the depth allows and say so
        // only through where the rows start.
        if (rowsAt > tableAt)
            entries = std::min(entries, (rowsAt - tableAt) / entrySize);
        if (entries == 0 || file.size() < tableAt + entries * entrySize) {
            error = "bad BMP: the colour table is missing or runs past the end of the file";
            return false;
        }
    }

    const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * depth;
    const std::uint64_t stride = (rowBits + 31) / 32 * 4;
    const std::uint64_t needed = stride * (rows - 1) + (rowBits + 7) / 8;
    if (rowsAt > file.size() || file.size() - rowsAt < needed) {
        error = "bad BMP: the file ends early: its rows need " + std::to_string(needed) + " bytes from byte " +
                std::to_string(rowsAt) + ", and it has " +
                std::to_string(rowsAt > file.size() ? 0 : file.size() - rowsAt);
        return false;
    }

    Raster result;
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(rows);
    result.indexed = indexed;
    result.alpha = !indexed && channel[3].bits > 0;
    const std::size_t bytesPerPixel = indexed ? 1 : result.alpha ? 4 : 3;
    try {
        result.pixels.resize(std::size_t{result.width} * result.height * bytesPerPixel);
        if (indexed)
            result.palette.resize(3 * static_cast<std::size_t>(entries));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t at = static_cast<std::size_t>(tableAt + k * entrySize);
        result.palette[3 * k] = file[at + 2];
        result.palette[3 * k + 1] = file[at + 1];
        result.palette[3 * k + 2] = file[at];
    }

    bool anyAlpha = false;
    const std::size_t w = result.width;
    for (std::size_t y = 0; y < result.height; ++y) {
        const std::size_t from = static_cast<std::size_t>(rowsAt + stride * (topDown ? y : result.height - 1 - y));
        const std::uint8_t* row = file.data() + from;
        std::uint8_t* out = result.pixels.data() + y * w * bytesPerPixel;
        if (indexed) {
            const unsigned top = (1u << depth) - 1;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t bit = x * depth;
                const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
                out[x] = static_cast<std::uint8_t>((row[bit / 8] >> shift) & top);
            }
        } else if (depth == 24) {
            for (std::size_t x = 0; x < w; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t pixel = depth == 16 ? U16(file, from + 2 * x) : U32(file, from + 4 * x);
                std::uint8_t* p = out + bytesPerPixel * x;
                p[0] = Channel(pixel, channel[0]);
                p[1] = Channel(pixel, channel[1]);
                p[2] = Channel(pixel, channel[2]);
                if (result.alpha) {
                    p[3] = Channel(pixel, channel[3]);
                    anyAlpha |= p[3] != 0;
                }
            }
        }
    }
    // An alpha mask over bytes that are all zero is a writer that did not
    // use them, not a picture that is all transparent.
    if (result.alpha && !anyAlpha) {
        for (std::size_t k = 3; k < result.pixels.size(); k += 4)
            result.pixels[k] = 255;
    }
    PadPalette(result);
    picture = std::move(result);
    error.clear();
    return true;
}
