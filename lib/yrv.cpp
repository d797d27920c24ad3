// SPDX-License-Identifier: MIT
// The yrv C++ library, on the layers of format/ and bitmap/ alone: Decode
// and DecodeBmp run the row decoder (row_decoder.cpp) that yrv_decode runs,
// so what they give is what the C interface and a viewer give.
//
// Safe: every size is checked against the format's own limit
// (layout::IsDecodable) and the caller's Limits before anything is
// allocated, so no picture can ask for more than those allow, and the
// layers never read outside the spans they are given. std::bad_alloc is
// caught at each entry point and becomes ErrorKind::NoMemory.
#include "yrv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "bitmap/bitmap_builder.h"
#include "format/colour_word.h"
#include "format/encoder.h"
#include "format/header.h"
#include "format/result_code.h"
#include "format/stream_decoder.h"
#include "internal.h"
#include "row_decoder.h"

namespace yrv {
namespace {

// An offset for a message, in lowercase hex without padding: 10 gives 0xa. The prefix, at most 16
// digits and the terminator take 19 bytes, so the 24 below never cut a value short.
std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Low byte first, as BMP fields are stored, whatever the host's byte order: 0x436 is written as 36
// 04 00 00. The four bytes from at on must already exist, since nothing is grown here.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// A BMP file of the given info and bits block sizes, zero but for its
// BITMAPFILEHEADER: "BM", the file size, two reserved words, and where the
// rows start, right after the info block. Precondition: the size fits 32
// bits.
// Made at its full size and then filled: growing it by insert at the end
// draws a false -Warray-bounds from GCC 12 at -O3.
constexpr std::size_t kBmpFileHeader = 14;
std::vector<std::uint8_t> BmpFile(std::size_t infoSize, std::size_t bitsSize)
{
    std::vector<std::uint8_t> file(kBmpFileHeader + infoSize + bitsSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    // With infoSize 1064 and bitsSize 100 the size field holds 1178 and the row offset at byte 10
    // holds 14 + 1064 = 1078.
    PutU32(file, 2, static_cast<std::uint32_t>(file.size()));
    PutU32(file, 10, static_cast<std::uint32_t>(kBmpFileHeader + infoSize));
    return file;
}

} // namespace

namespace internal {

// Carries a parser fault over with its offset. Success is the empty Error, which tests false; the
// callers' "if (const Error error = ...)" depends on that.
Error FromHeader(const HeaderCheck& check)
{
    switch (check.fault) {
    case HeaderFault::None: return {};
    case HeaderFault::Truncated: return {ErrorKind::Truncated, check.offset};
    case HeaderFault::BadSignature: return {ErrorKind::BadSignature, check.offset};
    case HeaderFault::ZeroWidth: return {ErrorKind::ZeroWidth, check.offset};
    case HeaderFault::ZeroHeight: return {ErrorKind::ZeroHeight, check.offset};
    case HeaderFault::BadPixelFormat: return {ErrorKind::BadPixelFormat, check.offset};
    }
    // Reached only by a value that no case names. The switch has no default, so a compiler can
    // warn when a new fault is left out.
    return {ErrorKind::Internal, 0};
}

// Some kinds change name on the way: the caller of Encode gave a depth and a size, not a pixel
// format, so the fault is told in those terms. The offset is kept only where Describe prints it: a
// count of pixels or palette entries, or the index of the bad pixel.
Error FromEncoder(const EncodeCheck& check)
{
    switch (check.fault) {
    case EncodeFault::None: return {};
    case EncodeFault::BadPixelFormat: return {ErrorKind::BadDepth, 0};
    case EncodeFault::ZeroSize: return {ErrorKind::BadSize, 0};
    case EncodeFault::PixelCountMismatch: return {ErrorKind::PixelCountMismatch, check.offset};
    case EncodeFault::TooLarge: return {ErrorKind::TooLarge, 0};
    case EncodeFault::PaletteTooLong: return {ErrorKind::PaletteTooLong, check.offset};
    case EncodeFault::PaletteOnColourPicture: return {ErrorKind::PaletteOnColourPicture, 0};
    case EncodeFault::ColourOutOfRange: return {ErrorKind::PixelOutOfRange, check.offset};
    }
    return {ErrorKind::Internal, 0};
}

// The header check plus the size limit. With TooLarge the descriptor is still filled in, and
// RowDecoder::TakeHeader relies on this to record the picture's information before it fails.
Error CheckForDecoding(std::span<const std::uint8_t> file, ImageDescriptor& descriptor)
{
    if (const Error error = FromHeader(CheckImageHeader(file, descriptor)))
        return error;
    // The parser marks a picture past the size limit.
    if (descriptor.decodedSize < 0)
        return {ErrorKind::TooLarge, layout::kWidthAt};
    return {};
}

// Precondition: the file has passed the header check, as the fields are read here without a bounds
// test.
std::uint32_t ColourTableEntries(std::span<const std::uint8_t> file)
{
    // The parser has checked that the table fields lie inside the data.
    using namespace layout;
    if (file[kTableFlagAt] == 0)
        return 0;
    // A 16-bit count, low byte first, times a one-byte multiplier: bytes 00 01 with multiplier 1
    // give 256. The largest product, 65535 x 255 = 16711425, fits 32 bits.
    return (file[kTableEntriesAt] | std::uint32_t{file[kTableEntriesAt + 1]} << 8) *
           std::uint32_t{file[kTableMultiplierAt]};
}

} // namespace internal

// What the offset means depends on the kind: a byte position for a bad header field, the bytes
// needed for Truncated, a count for a wrong number of pixels or entries, a pixel's index for
// PixelOutOfRange, and the picture's need for LimitExceeded. Code that makes an Error must fill it
// to match.
std::string Describe(const Error& error)
{
    const std::uint64_t at = error.offset;
    switch (error.kind) {
    case ErrorKind::None: return "no error";
    case ErrorKind::Truncated:
        return "data ends inside the header or colour table, which need " + std::to_string(at) + " bytes";
    case ErrorKind::BadSignature: return "not a YRV picture (no 83 A1 signature at byte 0)";
    case ErrorKind::ZeroWidth: return "width is zero (byte " + Hex(at) + ")";
    case ErrorKind::ZeroHeight: return "height is zero (byte " + Hex(at) + ")";
    case ErrorKind::BadPixelFormat:
        return "pixel format (byte " + Hex(at) + ") is neither 1 (8-bit) nor 2 (15-bit)";
    case ErrorKind::TooLarge:
        return "picture too large: its decoded pixels take 2 GiB or more, which the plug-in refuses";
    case ErrorKind::BadDepth: return "depth is neither 8 nor 15";
    case ErrorKind::BadSize: return "width or height is outside 1 to 65535";
    case ErrorKind::PixelCountMismatch:
        return std::to_string(at) + " pixel values given, but width x height differs";
    case ErrorKind::PaletteTooLong: return "colour table has " + std::to_string(at) + " entries, more than 256";
    case ErrorKind::PaletteOnColourPicture: return "a 15-bit picture carries no colour table";
    case ErrorKind::PixelOutOfRange:
        return "pixel " + std::to_string(at) + " is out of range (an index above 255, or a colour word with bit 15 set)";
    case ErrorKind::NoMemory: return "out of memory";
    case ErrorKind::Internal: return "internal error";
    case ErrorKind::InvalidArgument: return "invalid argument";
    case ErrorKind::BufferTooSmall: return "buffer too small";
    // The Error holds the need but not which limit it passed, so the text has to name both units.
    // RowDecoder::DescribeFault has the descriptor at hand and uses DescribeLimits instead.
    case ErrorKind::LimitExceeded:
        return "picture too large for the limits set: it needs " + std::to_string(at) +
               " (pixels, or bytes in the layout asked for), more than allowed";
    }
    return "unknown error";
}

// Folds the kinds into four codes, so a kind can't be recovered from its code.
std::int32_t ResultCodeOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::None: return ResultSuccess;
    case ErrorKind::Truncated:
    case ErrorKind::BadSignature:
    case ErrorKind::ZeroWidth:
    case ErrorKind::ZeroHeight:
    case ErrorKind::BadPixelFormat:
        return ResultUnsupported;
    case ErrorKind::TooLarge:
    case ErrorKind::NoMemory:
    case ErrorKind::LimitExceeded:
        return ResultNoMemory; // GetPicture cannot get its memory
    case ErrorKind::BadDepth:
    case ErrorKind::BadSize:
    case ErrorKind::PixelCountMismatch:
    case ErrorKind::PaletteTooLong:
    case ErrorKind::PaletteOnColourPicture:
    case ErrorKind::PixelOutOfRange:
        return ResultUnsupported; // not a picture the format can hold
    case ErrorKind::Internal:
    case ErrorKind::InvalidArgument:
    case ErrorKind::BufferTooSmall:
        return ResultInternalError;
    }
    // For a number outside the enumeration, which a cast can produce.
    return ResultInternalError;
}

Error ReadInfo(std::span<const std::uint8_t> file, Info& info)
{
    ImageDescriptor descriptor;
    // Calls the header check directly and not CheckForDecoding, so a picture past the size limit
    // still gives its information.
    if (const Error error = internal::FromHeader(CheckImageHeader(file, descriptor)))
        return error;
    Info result;
    result.width = descriptor.width;
    result.height = descriptor.height;
    // The descriptor holds the bitmap's depth, where a 15-bit picture is expanded to 24 bits;
    // depth is the picture's own.
    result.depth = descriptor.bitDepth == 24 ? 15 : 8;
    result.bitmapDepth = descriptor.bitDepth;
    result.horizontalDensity = descriptor.horizontalDensity;
    result.verticalDensity = descriptor.verticalDensity;
    result.hasColourTable = file[layout::kTableFlagAt] != 0;
    result.colourTableEntries = internal::ColourTableEntries(file);
    result.dataOffset = static_cast<std::uint32_t>(descriptor.dataOffset);
    // Compared before subtracting, because the difference is unsigned: 800 bytes with a data
    // offset of 1000 must give 0 and not wrap to a huge size.
    result.streamSize = file.size() > result.dataOffset ? file.size() - result.dataOffset : 0;
    // Written only on success; after a fault the caller's info is as it was.
    info = result;
    return {};
}

namespace {

// Two types share the name Limits, the public one and the decoder's. The values go over by
// position, so their order must follow the fields of internal::Limits.
internal::Limits LimitsOf(const Limits& limits)
{
    return {limits.maxPixels, limits.maxBytes};
}

} // namespace

// Borrow parses the header and checks the limits, SetSink names the receiver, and Finish then
// decodes every row through it; the decoder refuses any other order. A stream that ends early is
// no fault: its missing data reads as zeros and firstMissingPixel reports it.
Error Decode(std::span<const std::uint8_t> file, Picture& picture, const Limits& limits)
{
    try {
        internal::RowDecoder decoder(internal::kUnitsLayout, LimitsOf(limits));
        if (const Error error = decoder.Borrow(file))
            return error;
        const ImageDescriptor& descriptor = decoder.Descriptor();
        Picture result;
        result.width = descriptor.width;
        result.height = descriptor.height;
        result.depth = descriptor.bitDepth == 24 ? 15 : 8;
        // Must follow Borrow, which has by now checked the limits. LayoutBytes counts two bytes a
        // pixel for this layout, just what this allocation takes: 614400 bytes for 640 x 480.
        result.pixels.resize(std::size_t(descriptor.width) * std::size_t(descriptor.height));
        // The sink is a plain function pointer, so the lambda can capture nothing and gets its
        // state through this struct. It holds a raw pointer into result.pixels, which must not be
        // resized before Finish returns.
        struct Target {
            std::uint16_t* pixels;
            std::size_t width;
            bool words;
        } target{result.pixels.data(), static_cast<std::size_t>(descriptor.width), result.depth == 15};
        const auto sink = [](void* user, std::int32_t first, std::int32_t count, const std::uint8_t* rows,
                             std::size_t stride) {
            const auto& to = *static_cast<Target*>(user);
            for (std::int32_t r = 0; r < count; ++r) {
                const std::uint8_t* row = rows + static_cast<std::size_t>(r) * stride;
                // first counts rows of the whole picture from the top, r those of this strip: with
                // width 100, first 20 and r 3, the row starts at pixel 2300.
                std::uint16_t* out = to.pixels + (static_cast<std::size_t>(first) + r) * to.width;
                if (to.words) {
                    // Decoded words are high byte first.
                    for (std::size_t x = 0; x < to.width; ++x)
                        out[x] = static_cast<std::uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
                } else {
                    // Each one-byte index widens to a 16-bit value.
                    std::copy(row, row + to.width, out);
                }
            }
        };
        if (const Error error = decoder.SetSink(sink, &target))
            return error;
        StreamOutcome outcome;
        if (const Error error = decoder.Finish(outcome))
            return error;
        result.firstMissingPixel = internal::FirstMissingPixel(outcome, descriptor);
        // An 8-bit picture gets all 256 entries however short its own table is, so any index can
        // be looked up; a 15-bit picture's palette stays empty.
        if (result.depth == 8) {
            result.palette.resize(256);
            for (std::size_t k = 0; k < 256; ++k)
                result.palette[k] = PaletteWord(descriptor, k);
        }
        // Moved out last, so a failure on the way leaves the caller's picture untouched.
        picture = std::move(result);
        return {};
    } catch (const std::bad_alloc&) {
        return {ErrorKind::NoMemory, 0};
    }
}

// The most pixels the format's size limit allows at this depth, or 0 for a depth the format lacks.
// The caller's Limits play no part.
std::uint64_t MaxPixels(int depth)
{
    if (depth != 8 && depth != 15)
        return 0;
    const int unit = layout::UnitSizeOf(depth == 8 ? layout::kIndexed8 : layout::kColour15);
    // Rounds down to whole pixels: with two-byte units, 2147483647 bytes would hold 1073741823.
    return layout::kMaxDecodedBytes / static_cast<std::uint64_t>(unit);
}

// Builds the file in one buffer: file header, info block, then the rows, which the decoder writes
// straight into place. With the DIB layout, Emit puts the top row in the last slot, giving a BMP's
// bottom-up order. Neither bmp nor firstMissingPixel is written on failure.
Error DecodeBmp(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& bmp, std::int64_t* firstMissingPixel,
                const Limits& limits)
{
    try {
        internal::RowDecoder decoder(YRV_LAYOUT_DIB, LimitsOf(limits));
        if (const Error error = decoder.Borrow(file))
            return error;
        const ImageDescriptor& descriptor = decoder.Descriptor();
        const std::uint32_t infoSize = InfoBlockSize(descriptor);
        const RowGeometry geometry = RowGeometryOf(descriptor);
        const std::uint64_t bitsSize = BitsBlockSize(descriptor);
        // The file header holds the size in 32 bits (which also keeps it
        // within a 32-bit size_t).
        if (kBmpFileHeader + infoSize + bitsSize > 0xFFFFFFFFu)
            return {ErrorKind::NoMemory, 0};
        // Zero-filled: the rows' pad bytes are the bitmap's zeros.
        std::vector<std::uint8_t> out = BmpFile(infoSize, static_cast<std::size_t>(bitsSize));
        WriteBitmapInfo(descriptor, {out.data() + kBmpFileHeader, infoSize});
        // The stride includes the padding to 4 bytes, so an 8-bit row of 5 pixels takes 8. The
        // decoder keeps this raw pointer until Finish, so out must not be resized in between.
        if (const Error error =
                decoder.SetOutput(out.data() + kBmpFileHeader + infoSize, static_cast<std::size_t>(geometry.stride)))
            return error;
        StreamOutcome outcome;
        if (const Error error = decoder.Finish(outcome))
            return error;
        if (firstMissingPixel != nullptr)
            *firstMissingPixel = internal::FirstMissingPixel(outcome, descriptor);
        bmp = std::move(out);
        return {};
    } catch (const std::bad_alloc&) {
        return {ErrorKind::NoMemory, 0};
    }
}

// The checks run from depth to size to count, as each needs the one before: the depth picks the
// pixel format, and the size gives the count to compare with.
Error Encode(const Picture& picture, std::vector<std::uint8_t>& file, const EncodeOptions& options)
{
    try {
        // Emptied first, so a picture refused by the checks below leaves no old bytes behind.
        file.clear();
        if (picture.depth != 8 && picture.depth != 15)
            return {ErrorKind::BadDepth, 0};
        // This range also makes the casts to 16 bits in the request lossless.
        if (picture.width < 1 || picture.width > 65535 || picture.height < 1 || picture.height > 65535)
            return {ErrorKind::BadSize, 0};
        // Widened before multiplying: 65535 x 65535 = 4294836225 is more than a signed 32-bit int
        // holds.
        const std::uint64_t count = std::uint64_t(picture.width) * std::uint64_t(picture.height);
        const std::uint32_t pixelFormat = picture.depth == 8 ? layout::kIndexed8 : layout::kColour15;
        if (!layout::IsDecodable(static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height),
                                 pixelFormat))
            return {ErrorKind::TooLarge, 0};
        if (picture.pixels.size() != count)
            return {ErrorKind::PixelCountMismatch, picture.pixels.size()};

        // The encoder takes the decoder's layout: one byte per index, or
        // one word per colour, high byte first.
        std::vector<std::uint8_t> units;
        if (picture.depth == 8) {
            units.resize(picture.pixels.size());
            for (std::size_t k = 0; k < units.size(); ++k) {
                // Tested before the cast, which would turn 256 into index 0. The fault carries the
                // pixel's index.
                if (picture.pixels[k] > 0xFF)
                    return {ErrorKind::PixelOutOfRange, k};
                units[k] = static_cast<std::uint8_t>(picture.pixels[k]);
            }
        } else {
            units.resize(2 * picture.pixels.size());
            // The reverse of Decode's sink: 0x7C1F becomes 7C 1F. The words' range is not tested
            // here; a ColourOutOfRange from EncodeImage comes back as PixelOutOfRange.
            for (std::size_t k = 0; k < picture.pixels.size(); ++k) {
                units[2 * k] = static_cast<std::uint8_t>(picture.pixels[k] >> 8);
                units[2 * k + 1] = static_cast<std::uint8_t>(picture.pixels[k]);
            }
        }
        EncodeRequest request;
        request.pixelFormat = static_cast<std::uint8_t>(pixelFormat);
        request.width = static_cast<std::uint16_t>(picture.width);
        request.height = static_cast<std::uint16_t>(picture.height);
        request.pixels = units;
        request.palette = picture.palette;
        // The cast carries only the number over, so the public parse options and ParseStrategy
        // must agree value for value.
        request.strategy = static_cast<ParseStrategy>(options.parse);
        return internal::FromEncoder(EncodeImage(request, file));
    } catch (const std::bad_alloc&) {
        // Memory can run out while EncodeImage is filling the file, so any part already written is
        // dropped.
        file.clear();
        return {ErrorKind::NoMemory, 0};
    }
}

Rgb RgbOf(std::uint16_t colour)
{
    return Rgb{RedOf(colour), GreenOf(colour), BlueOf(colour)};
}

// Keeps the top five bits of each channel, red lowest and blue highest, with bit 15 clear. Red
// 255, green 128, blue 8 give 31 + (16 << 5) + (1 << 10) = 0x61F. The low three bits are lost, so
// distinct colours can give the same word.
std::uint16_t ColourOf(Rgb rgb)
{
    return static_cast<std::uint16_t>((rgb.blue >> 3) << 10 | (rgb.green >> 3) << 5 | rgb.red >> 3);
}

} // namespace yrv
