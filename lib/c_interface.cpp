// SPDX-License-Identifier: MIT
// The C interface (include/yrv/yrv.h) over the same checks, decoder, bitmap
// layer and encoder as the C++ one.
//
// Safe: each entry point checks, in this order and before it writes
// anything, its structs' sizes, its pointers, its enums, the picture (the
// header parser and the plug-in's size limit), and then every buffer size
// in 64-bit arithmetic that cannot wrap: a need past 2^64 is reported as
// too large for any buffer. Only then is the caller's memory written, so a
// refused call leaves it as it was. Nothing is thrown out: std::bad_alloc
// becomes YRV_STATUS_NO_MEMORY and anything else YRV_STATUS_INTERNAL.
// Fast: an 8-bit picture decoded to tight indices goes straight into the
// caller's buffer; every other layout decodes once into a work buffer of
// the decoded size and is converted row by row.
#include "yrv/yrv.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bitmap/bitmap_builder.h"
#include "format/encoder.h"
#include "format/layout.h"
#include "format/stream_decoder.h"
#include "internal.h"
#include "pixel_rows.h"
#include "yrv.h"

// The layouts are part of the interface: the same on every platform.
static_assert(sizeof(yrv_status) == 4 && sizeof(yrv_pixel_layout) == 4 && sizeof(yrv_parse) == 4);
// Offsets are pinned beside the sizes because swapping or regrouping fields could keep a struct's
// size and still move what a compiled caller reads.
static_assert(sizeof(yrv_error) == YRV_ERROR_SIZE_V1 && offsetof(yrv_error, offset) == 8 &&
              offsetof(yrv_error, message) == 16);
static_assert(sizeof(yrv_info) == YRV_INFO_SIZE_V1 && offsetof(yrv_info, stream_size) == 40);
static_assert(sizeof(yrv_decode_result) == YRV_DECODE_RESULT_SIZE_V1 &&
              offsetof(yrv_decode_result, first_missing_pixel) == 24 && offsetof(yrv_decode_result, palette) == 32);
static_assert(sizeof(yrv_encode_options) == YRV_ENCODE_OPTIONS_SIZE_V1);
static_assert(YRV_VERSION_MAJOR < 256 && YRV_VERSION_MINOR < 256 && YRV_VERSION_PATCH < 256);

namespace {

using yrv::internal::RowBytesOf;

// Doubles as a sentinel: BytesNeeded returns it for a need that cannot be met, so the largest real
// need is 2^64 - 2.
constexpr std::uint64_t kNoFit = std::numeric_limits<std::uint64_t>::max();

// Maps the C++ interface's error kinds one to one onto the C statuses. A new ErrorKind needs a
// case here and a text in yrv_status_string.
yrv_status StatusOf(yrv::ErrorKind kind)
{
    switch (kind) {
    case yrv::ErrorKind::None: return YRV_STATUS_OK;
    case yrv::ErrorKind::Truncated: return YRV_STATUS_TRUNCATED_HEADER;
    case yrv::ErrorKind::BadSignature: return YRV_STATUS_BAD_SIGNATURE;
    case yrv::ErrorKind::ZeroWidth: return YRV_STATUS_ZERO_WIDTH;
    case yrv::ErrorKind::ZeroHeight: return YRV_STATUS_ZERO_HEIGHT;
    case yrv::ErrorKind::BadPixelFormat: return YRV_STATUS_BAD_PIXEL_FORMAT;
    case yrv::ErrorKind::TooLarge: return YRV_STATUS_TOO_LARGE;
    case yrv::ErrorKind::BadDepth: return YRV_STATUS_BAD_DEPTH;
    case yrv::ErrorKind::BadSize: return YRV_STATUS_BAD_SIZE;
    case yrv::ErrorKind::PixelCountMismatch: return YRV_STATUS_PIXEL_COUNT_MISMATCH;
    case yrv::ErrorKind::PaletteTooLong: return YRV_STATUS_PALETTE_TOO_LONG;
    case yrv::ErrorKind::PaletteOnColourPicture: return YRV_STATUS_PALETTE_ON_COLOUR_PICTURE;
    case yrv::ErrorKind::PixelOutOfRange: return YRV_STATUS_PIXEL_OUT_OF_RANGE;
    case yrv::ErrorKind::NoMemory: return YRV_STATUS_NO_MEMORY;
    case yrv::ErrorKind::Internal: return YRV_STATUS_INTERNAL;
    }
    // Reached by a value outside the cases above. With no default in the switch, compilers that
    // check enum switches can still point out a forgotten kind.
    return YRV_STATUS_INTERNAL;
}

// Where a call reports: the caller's yrv_error, already checked to be large
// enough, or nowhere. Writes only the first version's fields.
class Report {
public:
    // A null error is allowed: the writers below test for it and still return the status, so
    // callers need no branch of their own.
    explicit Report(yrv_error* error) : error_(error) {}

    // Success overwrites all three fields, so a yrv_error reused from a failed call does not keep
    // its old offset or message.
    yrv_status Ok() { return Set(YRV_STATUS_OK, 0, "no error"); }

    // The library's own reasons, in the words the C++ interface uses.
    yrv_status Fail(const yrv::Error& error)
    {
        // Worked out before the try so that the handler below can still report the right status.
        const yrv_status status = StatusOf(error.kind);
        try {
            // Describe builds its text at run time and may throw, for instance when memory has run
            // out. The handler then falls back on a string literal, which needs no allocation.
            return Set(status, error.offset, yrv::Describe(error).c_str());
        } catch (...) {
            return Set(status, error.offset, yrv_status_string(status));
        }
    }

    // The attribute counts the implicit this as argument 1, which makes format the 4th and the
    // first variadic argument the 5th.
    [[gnu::format(printf, 4, 5)]] yrv_status Fail(yrv_status status, std::uint64_t offset, const char* format, ...)
    {
        if (error_ != nullptr) {
            std::va_list arguments;
            va_start(arguments, format);
            // vsnprintf cuts a long text to the size of message and still ends it with a zero
            // byte.
            std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
            va_end(arguments);
            error_->status = status;
            error_->offset = offset;
        }
        return status;
    }

    yrv_status NullArgument(const char* name)
    {
        return Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "%s is null", name);
    }

    // A struct_size above the least is accepted, so a caller may pass a longer struct; the extra
    // bytes are neither read nor written here.
    yrv_status SmallStruct(const char* name, std::uint32_t size, std::uint32_t least)
    {
        return Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "%s->struct_size is %u, less than %u", name, size, least);
    }

private:
    // The text goes through "%s" and not as the format itself, so a percent sign in it is copied
    // as it stands.
    yrv_status Set(yrv_status status, std::uint64_t offset, const char* message)
    {
        if (error_ != nullptr) {
            error_->status = status;
            error_->offset = offset;
            std::snprintf(error_->message, sizeof error_->message, "%s", message);
        }
        return status;
    }

    // Borrowed from the caller for the length of one call; may be null.
    yrv_error* error_;
};

// Runs an entry point's body: refuses an error struct too small to write
// to, and turns every exception into a status.
template <typename Body>
yrv_status Guarded(yrv_error* error, Body&& body)
{
    // Returns without a Report, since a struct this short may end before the fields a Report
    // writes. The caller gets the status alone.
    if (error != nullptr && error->struct_size < YRV_ERROR_SIZE_V1)
        return YRV_STATUS_INVALID_ARGUMENT;
    Report report(error);
    try {
        return body(report);
    } catch (const std::bad_alloc&) {
        // Memory may still be short here, which is why this goes through the Fail overload that
        // can do without a built message.
        return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
    } catch (...) {
        // Catching everything matters because the entry points have C linkage and their callers
        // may have no way to handle a C++ exception.
        return report.Fail(YRV_STATUS_INTERNAL, 0, "internal error: an unexpected exception");
    }
}

// Bytes a buffer of height rows, stride bytes apart, must hold: the last
// row needs only its own bytes. kNoFit when that is 2^64 - 1 or more, which
// no buffer holds (see Holds). Precondition: height >= 1 and stride >=
// rowBytes.
std::uint64_t BytesNeeded(std::size_t stride, std::uint32_t height, std::size_t rowBytes)
{
    // In 32 bits a height of 0 would wrap to 4294967295 here, hence the precondition.
    const std::uint64_t rowsBefore = height - 1;
    const std::uint64_t step = stride;
    // Divides instead of multiplying, so the test itself cannot overflow. With stride 2^63 and
    // height 3, rowsBefore is 2 and the quotient is just below 2^63, so the result is kNoFit. The
    // check for 0 keeps a one-row picture from dividing by zero.
    if (rowsBefore != 0 && step > (kNoFit - rowBytes) / rowsBefore)
        return kNoFit;
    // Stride 10, height 3 and rowBytes 6 give 10 x 2 + 6 = 26, not 30: the padding after the last
    // row is not asked for.
    return step * rowsBefore + rowBytes;
}

// The sentinel is tested by itself because a caller may claim a size of 2^64 - 1, which would
// otherwise compare as large enough.
bool Holds(std::size_t size, std::uint64_t needed)
{
    return needed != kNoFit && needed <= size;
}

// The error's offset field carries the bytes needed, so a caller can size its buffer from it and
// try again. For a need that cannot be met it holds kNoFit.
yrv_status TooSmall(Report& report, const char* name, std::size_t given, std::uint64_t needed)
{
    if (needed == kNoFit)
        return report.Fail(YRV_STATUS_BUFFER_TOO_SMALL, needed, "%s is %zu bytes; the rows need more than 2^64",
                           name, given);
    return report.Fail(YRV_STATUS_BUFFER_TOO_SMALL, needed, "%s is %zu bytes; the rows need %llu", name, given,
                       static_cast<unsigned long long>(needed));
}

// A range test, so it relies on INDEX8 having the lowest value, DIB the highest, and the other
// layouts lying between. A layout added outside that range would be refused until the bounds move.
bool IsLayout(yrv_pixel_layout layout)
{
    return layout >= YRV_LAYOUT_INDEX8 && layout <= YRV_LAYOUT_DIB;
}

// A file that decodes, with the layout its pixels go out in.
struct Decoding {
    // A view of the caller's bytes, not a copy; they must stay in place until Run returns.
    std::span<const std::uint8_t> file;
    ImageDescriptor descriptor;
    yrv_pixel_layout layout;
    // 8 or 15, the depth in the interface's terms, which differs from the descriptor's bitDepth of
    // 24 for colour pictures.
    std::uint32_t depth;
    // The bytes of pixels in one output row, without padding; the smallest stride a decode
    // accepts.
    std::size_t rowBytes;
};

// The checks every decode makes before it touches the caller's memory.
yrv_status Prepare(Report& report, const std::uint8_t* data, std::size_t size, yrv_pixel_layout layout,
                   yrv_decode_result* result, Decoding& decoding)
{
    // Null data is refused even with a size of 0, before the parser sees it. A null result, by
    // contrast, means the caller does not want one.
    if (data == nullptr)
        return report.NullArgument("data");
    if (result != nullptr && result->struct_size < YRV_DECODE_RESULT_SIZE_V1)
        return report.SmallStruct("result", result->struct_size, YRV_DECODE_RESULT_SIZE_V1);
    // Has to come before RowBytesOf, which answers 0 for an unknown layout; the message about
    // palette indices below would then be wrong.
    if (!IsLayout(layout))
        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "layout %d is no yrv_pixel_layout",
                           static_cast<int>(layout));
    decoding.file = {data, size};
    // An Error tests true when it holds a fault. On success the call has filled in the descriptor
    // that the rest of this function and Run depend on.
    if (const yrv::Error error = yrv::internal::CheckForDecoding(decoding.file, decoding.descriptor))
        return report.Fail(error);
    decoding.layout = layout;
    // The descriptor says 24 for colour pictures, whose decoded units are 15-bit colour words of
    // two bytes; every other picture is treated as 8-bit indices.
    decoding.depth = decoding.descriptor.bitDepth == 24 ? 15 : 8;
    decoding.rowBytes = RowBytesOf(static_cast<std::uint32_t>(decoding.descriptor.width), decoding.depth, layout);
    // RowBytesOf gives 0 for INDEX8 at depth 15, so this refuses the one pairing of a valid layout
    // and depth that has no meaning.
    if (decoding.rowBytes == 0)
        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0,
                           "a 15-bit picture has no palette indices: YRV_LAYOUT_INDEX8 is for 8-bit pictures");
    return YRV_STATUS_OK;
}

// Decodes into memory the caller has checked: stride >= rowBytes and
// stride x (height - 1) + rowBytes bytes at pixels.
yrv_status Run(Report& report, const Decoding& decoding, std::uint8_t* pixels, std::size_t stride,
               yrv_decode_result* result)
{
    const ImageDescriptor& descriptor = decoding.descriptor;
    const auto decodedSize = static_cast<std::size_t>(descriptor.decodedSize); // at most 2^31 - 1
    StreamOutcome outcome;
    // The decoder writes rows back to back, so the direct path needs a stride equal to the row. A
    // picture 5 pixels wide with stride 8 takes the other branch, where the rows are spread out.
    if (decoding.layout == YRV_LAYOUT_INDEX8 && stride == decoding.rowBytes) {
        // The decoder writes every byte of its output, so the caller's
        // memory needs no zero fill first.
        outcome = DecodeImageStream({pixels, decodedSize}, decoding.file, descriptor);
    } else {
        // The array is left uninitialised, as the decoder fills it. If new throws, the caller's
        // pixels are still untouched and Guarded reports YRV_STATUS_NO_MEMORY.
        const std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[decodedSize]);
        outcome = DecodeImageStream({work.get(), decodedSize}, decoding.file, descriptor);
        // Writes rowBytes bytes in each row and leaves the gap up to the stride as it was. For
        // YRV_LAYOUT_DIB the rows go out bottom up.
        yrv::internal::WriteLayoutRows(descriptor, work.get(), decoding.layout, pixels, stride);
    }
    // Filled in after the pixels, so a decode that fails for lack of memory leaves the result
    // alone. struct_size stays as the caller set it.
    if (result != nullptr) {
        result->width = static_cast<std::uint32_t>(descriptor.width);
        result->height = static_cast<std::uint32_t>(descriptor.height);
        result->depth = decoding.depth;
        // Data that ends early is not an error: the call still returns YRV_STATUS_OK, and this
        // flag together with first_missing_pixel tells the caller.
        result->truncated = outcome.missingFrom >= 0 ? 1 : 0;
        const std::uint32_t entries = yrv::internal::ColourTableEntries(decoding.file);
        // The stored count is a product and can exceed the 256 entries the palette array holds:
        // 1024 is reported as 256, 16 as 16, and a colour picture gets 0.
        result->palette_count = decoding.depth == 8 ? (entries < 256 ? entries : 256) : 0;
        // The outcome counts bytes, the result counts pixels: with two-byte units, a missingFrom
        // of 7 gives pixel 3, the one whose second byte is missing.
        result->first_missing_pixel = yrv::internal::FirstMissingPixel(outcome, descriptor);
        // Sets all 256 entries whatever palette_count says, and zeroes them for a colour picture.
        yrv::internal::PaletteRgba(descriptor, result->palette);
    }
    return report.Ok();
}

// Compares with each name instead of a range, so it does not depend on how the values are
// numbered. A new parse must be added here and in Encode.
bool IsParse(yrv_parse parse)
{
    return parse == YRV_PARSE_OPTIMAL || parse == YRV_PARSE_LAZY || parse == YRV_PARSE_GREEDY;
}

// The checks both encoders make on what every picture has, then the stride
// and the size of the pixels: rowBytes per row. *fileOut and *fileSize are
// cleared first, so a refused call leaves no stale pointer behind.
yrv_status PrepareEncode(Report& report, std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat,
                         const std::uint8_t* pixels, std::size_t pixelsSize, std::size_t& stride,
                         const yrv_encode_options* options, std::uint8_t** fileOut, std::size_t* fileSize)
{
    // Both pointers are checked before either is cleared, so a null file_size leaves *file_out
    // untouched.
    if (fileOut == nullptr)
        return report.NullArgument("file_out");
    if (fileSize == nullptr)
        return report.NullArgument("file_size");
    *fileOut = nullptr;
    *fileSize = 0;
    if (pixels == nullptr)
        return report.NullArgument(pixelFormat == layout::kIndexed8 ? "indices" : "rgb");
    // Null options are valid and mean the defaults; Encode then picks YRV_PARSE_OPTIMAL.
    if (options != nullptr) {
        if (options->struct_size < YRV_ENCODE_OPTIONS_SIZE_V1)
            return report.SmallStruct("options", options->struct_size, YRV_ENCODE_OPTIONS_SIZE_V1);
        if (!IsParse(options->parse))
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "parse %d is no yrv_parse",
                               static_cast<int>(options->parse));
    }
    // Bounds both sides first, which the later steps rely on: the row size fits in 32 bits, height
    // - 1 cannot wrap, and the casts to 16 bits in the encoders lose nothing.
    if (width < 1 || width > layout::kMaxSide || height < 1 || height > layout::kMaxSide)
        return report.Fail(yrv::Error{yrv::ErrorKind::BadSize, 0});
    if (!layout::IsDecodable(width, height, pixelFormat))
        return report.Fail(yrv::Error{yrv::ErrorKind::TooLarge, 0});
    // The caller's colour pixels are three bytes each, although the encoder is later given
    // two-byte words.
    const std::size_t rowBytes = std::size_t{width} * (pixelFormat == layout::kIndexed8 ? 1 : 3);
    // stride is a reference, so the caller goes on with the resolved value. For colour at width
    // 10, 0 becomes 30, 32 is kept, and 29 is refused below.
    if (stride == 0)
        stride = rowBytes;
    if (stride < rowBytes)
        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "stride %zu is less than a row's %zu bytes", stride,
                           rowBytes);
    // The checks above meet BytesNeeded's precondition. Colour at width 10, height 4 and stride 32
    // needs 32 x 3 + 30 = 126 bytes.
    const std::uint64_t needed = BytesNeeded(stride, height, rowBytes);
    if (!Holds(pixelsSize, needed))
        return TooSmall(report, pixelFormat == layout::kIndexed8 ? "indices_size" : "rgb_size", pixelsSize, needed);
    return YRV_STATUS_OK;
}

// The last step of both encoders, run after PrepareEncode has cleared the outputs. The request
// holds views, so the memory behind its pixels and palette must live until this returns.
yrv_status Encode(Report& report, EncodeRequest& request, const yrv_encode_options* options,
                  std::uint8_t** fileOut, std::size_t* fileSize)
{
    const yrv_parse parse = options != nullptr ? options->parse : YRV_PARSE_OPTIMAL;
    // What is neither greedy nor lazy becomes Optimal; IsParse has already refused unknown values.
    request.strategy = parse == YRV_PARSE_GREEDY ? ParseStrategy::Greedy
                       : parse == YRV_PARSE_LAZY ? ParseStrategy::Lazy
                                                 : ParseStrategy::Optimal;
    std::vector<std::uint8_t> file;
    if (const yrv::Error error = yrv::internal::FromEncoder(EncodeImage(request, file)))
        return report.Fail(error);
    // The bytes are copied out of the vector because its memory cannot be handed over, while a
    // malloc block can be released through yrv_free. malloc reports failure with null, not an
    // exception, hence the test that follows.
    auto* out = static_cast<std::uint8_t*>(std::malloc(file.size()));
    if (out == nullptr)
        return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
    std::memcpy(out, file.data(), file.size());
    *fileOut = out;
    *fileSize = file.size();
    return report.Ok();
}

} // namespace

extern "C" {

uint32_t yrv_version(void)
{
    return YRV_VERSION;
}

const char* yrv_version_string(void)
{
    return YRV_VERSION_STRING;
}

// Returns string literals, so the pointer stays valid and must not be freed. Report::Fail relies
// on this needing no memory.
const char* yrv_status_string(yrv_status status)
{
    switch (status) {
    case YRV_STATUS_OK: return "no error";
    case YRV_STATUS_TRUNCATED_HEADER: return "data ends inside the header or colour table";
    case YRV_STATUS_BAD_SIGNATURE: return "not a YRV picture";
    case YRV_STATUS_ZERO_WIDTH: return "width is zero";
    case YRV_STATUS_ZERO_HEIGHT: return "height is zero";
    case YRV_STATUS_BAD_PIXEL_FORMAT: return "unknown pixel format";
    case YRV_STATUS_TOO_LARGE: return "picture too large";
    case YRV_STATUS_BAD_DEPTH: return "depth is neither 8 nor 15";
    case YRV_STATUS_BAD_SIZE: return "width or height is outside 1 to 65535";
    case YRV_STATUS_PIXEL_COUNT_MISMATCH: return "pixel count differs from width x height";
    case YRV_STATUS_PALETTE_TOO_LONG: return "colour table longer than 256 entries";
    case YRV_STATUS_PALETTE_ON_COLOUR_PICTURE: return "colour table on a 15-bit picture";
    case YRV_STATUS_PIXEL_OUT_OF_RANGE: return "pixel value out of range";
    case YRV_STATUS_NO_MEMORY: return "out of memory";
    case YRV_STATUS_INTERNAL: return "internal error";
    case YRV_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case YRV_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    }
    // A C caller can pass any integer as a status, so unlisted values get a text too, not a null
    // pointer.
    return "unknown status";
}

yrv_status yrv_read_info(const uint8_t* data, size_t size, yrv_info* info, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (data == nullptr)
            return report.NullArgument("data");
        if (info == nullptr)
            return report.NullArgument("info");
        if (info->struct_size < YRV_INFO_SIZE_V1)
            return report.SmallStruct("info", info->struct_size, YRV_INFO_SIZE_V1);
        // Read into a local first, so a header that fails to parse leaves the caller's struct as
        // it was.
        yrv::Info read;
        if (const yrv::Error fault = yrv::ReadInfo({data, size}, read))
            return report.Fail(fault);
        info->width = static_cast<std::uint32_t>(read.width);
        info->height = static_cast<std::uint32_t>(read.height);
        info->depth = static_cast<std::uint32_t>(read.depth);
        info->bitmap_depth = static_cast<std::uint32_t>(read.bitmapDepth);
        info->horizontal_density = static_cast<std::uint32_t>(read.horizontalDensity);
        info->vertical_density = static_cast<std::uint32_t>(read.verticalDensity);
        info->has_colour_table = read.hasColourTable ? 1 : 0;
        info->colour_table_entries = read.colourTableEntries;
        info->data_offset = read.dataOffset;
        info->stream_size = read.streamSize;
        return report.Ok();
    });
}

// Returns 0 where no row exists: width 0 or above the limit, a depth other than 8 or 15, or INDEX8
// at depth 15. The row is unpadded: width 10 at depth 15 gives 40 for RGBA32 and 30 for DIB, where
// yrv_decode_alloc would use a stride of 32.
size_t yrv_min_stride(uint32_t width, uint32_t depth, yrv_pixel_layout layout)
{
    return RowBytesOf(width, depth, layout);
}

yrv_status yrv_decode(const uint8_t* data, size_t size, yrv_pixel_layout layout, uint8_t* pixels, size_t pixels_size,
                      size_t stride, yrv_decode_result* result, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (pixels == nullptr)
            return report.NullArgument("pixels");
        Decoding decoding;
        // Must come before the stride is looked at, since rowBytes is known only once the header
        // has been parsed. Any status but YRV_STATUS_OK, which is zero, ends the call with the
        // report already made.
        if (const yrv_status status = Prepare(report, data, size, layout, result, decoding))
            return status;
        if (stride == 0)
            stride = decoding.rowBytes;
        // Besides refusing overlapping rows, this gives BytesNeeded the stride >= rowBytes it
        // requires.
        if (stride < decoding.rowBytes)
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "stride %zu is less than a row's %zu bytes", stride,
                               decoding.rowBytes);
        const std::uint64_t needed =
            BytesNeeded(stride, static_cast<std::uint32_t>(decoding.descriptor.height), decoding.rowBytes);
        if (!Holds(pixels_size, needed))
            return TooSmall(report, "pixels_size", pixels_size, needed);
        // By now the buffer is known to hold every row, which Run takes for granted and does not
        // check again.
        return Run(report, decoding, pixels, stride, result);
    });
}

yrv_status yrv_decode_alloc(const uint8_t* data, size_t size, yrv_pixel_layout layout, uint8_t** pixels_out,
                            size_t* stride_out, yrv_decode_result* result, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        // Both output pointers are checked before either is cleared, and from then on a failed
        // call leaves null and 0 in them.
        if (pixels_out == nullptr)
            return report.NullArgument("pixels_out");
        if (stride_out == nullptr)
            return report.NullArgument("stride_out");
        *pixels_out = nullptr;
        *stride_out = 0;
        Decoding decoding;
        if (const yrv_status status = Prepare(report, data, size, layout, result, decoding))
            return status;
        // A DIB's rows are padded to 4 bytes, as GetPicture pads them, and
        // the pad is zero.
        const bool dib = layout == YRV_LAYOUT_DIB;
        // An 8-bit picture 5 pixels wide gets a stride of 8 as a DIB and 5 as INDEX8.
        const std::size_t stride =
            dib ? static_cast<std::size_t>(RowGeometryOf(decoding.descriptor).stride) : decoding.rowBytes;
        // stride < 2^18 and height < 2^16: exact in 64 bits, but not
        // always within a 32-bit size_t.
        const std::uint64_t bytes = std::uint64_t{stride} * static_cast<std::uint32_t>(decoding.descriptor.height);
        // Where size_t has 32 bits the cast below would cut the size and allocate too little, so a
        // picture that cannot be addressed is reported as out of memory.
        if (bytes > std::numeric_limits<std::size_t>::max())
            return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
        const auto total = static_cast<std::size_t>(bytes);
        // Holds the block with free as its deleter, so it is released if Run fails or throws. Only
        // the DIB layout is zeroed: its row padding is not written by Run, whereas the tight
        // layouts have no gaps.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels(
            static_cast<std::uint8_t*>(dib ? std::calloc(total, 1) : std::malloc(total)), &std::free);
        if (pixels == nullptr)
            return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
        const yrv_status status = Run(report, decoding, pixels.get(), stride, result);
        // Ownership passes to the caller here, who releases the block with yrv_free. Without
        // release() the smart pointer would free the memory just handed out.
        if (status == YRV_STATUS_OK) {
            *pixels_out = pixels.release();
            *stride_out = stride;
        }
        return status;
    });
}

yrv_status yrv_dib_info(const uint8_t* data, size_t size, uint8_t* out, size_t out_size, size_t* written,
                        yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (data == nullptr)
            return report.NullArgument("data");
        // A null out with out_size 0 is a size query, so it is let through to the point where
        // *written is set.
        if (out == nullptr && out_size != 0)
            return report.NullArgument("out");
        ImageDescriptor descriptor;
        if (const yrv::Error fault = yrv::internal::CheckForDecoding({data, size}, descriptor))
            return report.Fail(fault);
        const std::uint32_t blockSize = InfoBlockSize(descriptor);
        // Set before the size test so that a query learns the size even though it ends in
        // YRV_STATUS_BUFFER_TOO_SMALL.
        if (written != nullptr)
            *written = blockSize;
        if (out_size < blockSize)
            return TooSmall(report, "out_size", out_size, blockSize);
        // The span covers blockSize bytes, not out_size, so anything beyond the block in a larger
        // buffer is left alone.
        WriteBitmapInfo(descriptor, {out, blockSize});
        return report.Ok();
    });
}

yrv_status yrv_encode_indexed(uint32_t width, uint32_t height, const uint8_t* indices, size_t indices_size,
                              size_t stride, const uint8_t* palette_rgb, uint32_t palette_count,
                              const yrv_encode_options* options, uint8_t** file_out, size_t* file_size,
                              yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = PrepareEncode(report, width, height, layout::kIndexed8, indices, indices_size,
                                                    stride, options, file_out, file_size))
            return status;
        // The offset field carries the count that was refused. This runs after PrepareEncode, so
        // the outputs are already null and 0.
        if (palette_count > layout::kPaletteEntries)
            return report.Fail(yrv::Error{yrv::ErrorKind::PaletteTooLong, palette_count});
        // No palette at all is allowed: a null pointer with a count of 0 passes and the request
        // gets an empty palette.
        if (palette_rgb == nullptr && palette_count != 0)
            return report.NullArgument("palette_rgb");

        std::vector<std::uint16_t> palette(palette_count);
        // Reads 3 x palette_count bytes, entry 2 from bytes 6 to 8. No length is passed for this
        // array, so the caller must supply that many.
        for (std::size_t k = 0; k < palette_count; ++k)
            palette[k] = yrv::ColourOf({palette_rgb[3 * k], palette_rgb[3 * k + 1], palette_rgb[3 * k + 2]});
        // The encoder takes the decoder's layout, which tight indices are.
        const std::size_t count = std::size_t{width} * height;
        std::vector<std::uint8_t> tight;
        // stride is no longer 0 here, as PrepareEncode replaced that with the width. Tight input
        // skips the copy and is encoded straight from the caller's memory.
        if (stride != width) {
            tight.resize(count);
            // y is a size_t so that y * stride is computed at full width; the padding at the end
            // of each row is skipped.
            for (std::size_t y = 0; y < height; ++y)
                std::memcpy(tight.data() + y * width, indices + y * stride, width);
        }
        EncodeRequest request;
        request.pixelFormat = layout::kIndexed8;
        request.width = static_cast<std::uint16_t>(width);
        request.height = static_cast<std::uint16_t>(height);
        // Either branch yields a view without copying. tight and palette are declared outside this
        // statement so that they outlive the encoder's use of them.
        request.pixels = stride == width ? std::span<const std::uint8_t>{indices, count} : tight;
        request.palette = palette;
        return Encode(report, request, options, file_out, file_size);
    });
}

yrv_status yrv_encode_rgb(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgb_size, size_t stride,
                          const yrv_encode_options* options, uint8_t** file_out, size_t* file_size, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = PrepareEncode(report, width, height, layout::kColour15, rgb, rgb_size, stride,
                                                    options, file_out, file_size))
            return status;
        // Colour words, high byte first, as the decoder writes them.
        std::vector<std::uint8_t> words(std::size_t{width} * height * 2);
        // Input rows are stride bytes apart and may carry padding; output rows are packed at 2 x
        // width bytes.
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = rgb + y * stride;
            std::uint8_t* out = words.data() + y * width * 2;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint16_t word = yrv::ColourOf({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
                // A word of 0x1234 goes out as 0x12 and then 0x34 whatever the machine's byte
                // order; the second cast drops the high byte.
                out[2 * x] = static_cast<std::uint8_t>(word >> 8);
                out[2 * x + 1] = static_cast<std::uint8_t>(word);
            }
        }
        // The palette is left unset, since a colour table on a 15-bit picture is an error of its
        // own, YRV_STATUS_PALETTE_ON_COLOUR_PICTURE.
        EncodeRequest request;
        request.pixelFormat = layout::kColour15;
        request.width = static_cast<std::uint16_t>(width);
        request.height = static_cast<std::uint16_t>(height);
        request.pixels = words;
        return Encode(report, request, options, file_out, file_size);
    });
}

// Matches the malloc and calloc calls in Encode and yrv_decode_alloc. Going through the library
// uses the same C runtime that allocated the block, which matters where a program loads more than
// one. Null is accepted and does nothing.
void yrv_free(void* memory)
{
    std::free(memory);
}

} // extern "C"
