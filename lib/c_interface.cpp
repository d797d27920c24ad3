// SPDX-License-Identifier: MIT
// The C interface (include/yrv/yrv.h) over the C++ core: every decode runs
// the row decoder (row_decoder.cpp), every encode the encoder of format/.
//
// Safe: each entry point checks, in this order and before it writes
// anything, its structs' sizes, its pointers, its enums, the picture (the
// header parser, the format's size limit and the caller's limits), and then
// every buffer size in 64-bit arithmetic that cannot wrap: a need past 2^64
// is reported as too large for any buffer. Only then is the caller's memory
// written, so a refused call leaves it as it was. Nothing is thrown out:
// std::bad_alloc becomes YRV_STATUS_NO_MEMORY and anything else
// YRV_STATUS_INTERNAL.
// Fast: rows are decoded in strips and written in the layout while the
// strip is in cache; an 8-bit picture decoded to tight indices goes
// straight into the caller's buffer.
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
#include "row_decoder.h"
#include "status_table.h"
#include "yrv.h"

// The layouts are part of the interface: the same on every platform.
static_assert(sizeof(yrv_status) == 4 && sizeof(yrv_pixel_layout) == 4 && sizeof(yrv_parse) == 4);
// struct_size and status fill the first 8 bytes, so the 64-bit offset lands on 8 with no padding
// and the message follows at 16. Adding a field changes sizeof and stops the build here.
static_assert(sizeof(yrv_error) == YRV_ERROR_SIZE_V1 && offsetof(yrv_error, offset) == 8 &&
              offsetof(yrv_error, message) == 16);
static_assert(offsetof(yrv_info, stream_size) == 40);
// Six 32-bit fields take 24 bytes, so the 64-bit first_missing_pixel starts on a multiple of 8 and
// a compiler has no reason to insert padding before it. The palette follows at 24 + 8 = 32.
static_assert(sizeof(yrv_decode_result) == YRV_DECODE_RESULT_SIZE_V1 &&
              offsetof(yrv_decode_result, first_missing_pixel) == 24 && offsetof(yrv_decode_result, palette) == 32);
// decodable, the first field of the second version, must start exactly where the first version
// ends. FillInfo relies on that: it stops before decodable when the caller's struct_size is below
// YRV_INFO_SIZE_V2. Moving a field across this border would make it write past an older caller's
// struct.
static_assert(sizeof(yrv_info) == YRV_INFO_SIZE_V2 && offsetof(yrv_info, decodable) == YRV_INFO_SIZE_V1 &&
              offsetof(yrv_info, layout_bytes) == 64 && offsetof(yrv_info, palette) == 136);
static_assert(sizeof(yrv_limits) == YRV_LIMITS_SIZE_V1 && offsetof(yrv_limits, max_pixels) == 8);
// The first version ends after struct_size and parse; depth and background belong to the second.
// yrv_encode_pixels reads those two only when struct_size reaches YRV_ENCODE_OPTIONS_SIZE_V2.
static_assert(sizeof(yrv_encode_options) == YRV_ENCODE_OPTIONS_SIZE_V2 &&
              offsetof(yrv_encode_options, depth) == YRV_ENCODE_OPTIONS_SIZE_V1);
static_assert(sizeof(yrv_encode_result) == YRV_ENCODE_RESULT_SIZE_V1);
// Encode and yrv_encode_pixels turn a yrv_parse into the C++ enums with a plain static_cast, which
// keeps its meaning only while the numbers agree.
static_assert(static_cast<int>(ParseStrategy::Optimal) == YRV_PARSE_OPTIMAL &&
              static_cast<int>(ParseStrategy::Lazy) == YRV_PARSE_LAZY &&
              static_cast<int>(ParseStrategy::Greedy) == YRV_PARSE_GREEDY &&
              static_cast<int>(yrv::Parse::Greedy) == YRV_PARSE_GREEDY);
static_assert(YRV_VERSION_MAJOR < 256 && YRV_VERSION_MINOR < 256 && YRV_VERSION_PATCH < 256);

namespace {

using yrv::internal::RowBytesOf;

// Stands for a size that no buffer can have. BytesNeeded returns it instead of a wrapped product,
// Holds refuses it, and TooSmall words its message differently for it.
constexpr std::uint64_t kNoFit = std::numeric_limits<std::uint64_t>::max();

// yrv_status and yrv::ErrorKind are the table's, number for number.
#define YRV_CHECK_STATUS(number, name, kind, message)                                      \
    static_assert(YRV_STATUS_##name == (number) && static_cast<int>(yrv::ErrorKind::kind) == (number));
// Expands to one static_assert for each row of the table, so a row whose number differs from
// either enum stops the build. The cast in StatusOf depends on this.
YRV_STATUS_TABLE(YRV_CHECK_STATUS)
#undef YRV_CHECK_STATUS

yrv_status StatusOf(yrv::ErrorKind kind)
{
    // No lookup is needed, because the assertions made from YRV_STATUS_TABLE hold both enums to
    // the same numbers.
    return static_cast<yrv_status>(kind);
}

// Where a call reports: the caller's yrv_error, already checked to be large
// enough, or nowhere. Writes only the first version's fields.
class Report {
public:
    // Keeps the caller's pointer without owning it. With null, the methods still return their
    // status and simply write nothing.
    explicit Report(yrv_error* error) : error_(error) {}

    // Success is written too, so a yrv_error reused from an earlier failed call does not keep its
    // old status, offset and message.
    yrv_status Ok() { return Set(YRV_STATUS_OK, 0, "no error"); }

    // The library's own reasons, in the words the C++ interface uses.
    yrv_status Fail(const yrv::Error& error)
    {
        // Worked out before the try block, because the handler needs it as well.
        const yrv_status status = StatusOf(error.kind);
        // Describe builds a string and can run out of memory. This method is also called from a
        // handler in Guarded, where a second exception would escape into the C caller, so nothing
        // may be thrown from here.
        try {
            return Set(status, error.offset, yrv::Describe(error).c_str());
        } catch (...) {
            // The table's general text stands in for the detailed one. It needs no string to be
            // built, and the status and offset are still exact.
            return Set(status, error.offset, yrv_status_string(status));
        }
    }

    // The positions in the attribute are 4 and 5, not 3 and 4, because the hidden this pointer
    // counts as the first argument. With them the compiler checks the arguments against the
    // format.
    [[gnu::format(printf, 4, 5)]] yrv_status Fail(yrv_status status, std::uint64_t offset, const char* format, ...)
    {
        if (error_ != nullptr) {
            std::va_list arguments;
            va_start(arguments, format);
            // Text longer than the message array is cut, and the terminating zero is still written
            // within the array.
            std::vsnprintf(error_->message, sizeof error_->message, format, arguments);
            va_end(arguments);
            error_->status = status;
            error_->offset = offset;
        }
        // Returned whether or not there is a struct to fill, so a check can refuse and report in
        // one return statement.
        return status;
    }

    yrv_status NullArgument(const char* name)
    {
        // The name is the parameter's name in the C interface, so the message points the caller at
        // the argument to mend.
        return Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "%s is null", name);
    }

    yrv_status SmallStruct(const char* name, std::uint32_t size, std::uint32_t least)
    {
        return Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "%s->struct_size is %u, less than %u", name, size, least);
    }

private:
    // Shared by Ok and the Fail for library errors. It takes finished text, whereas the other Fail
    // takes a format.
    yrv_status Set(yrv_status status, std::uint64_t offset, const char* message)
    {
        if (error_ != nullptr) {
            error_->status = status;
            error_->offset = offset;
            // The text goes through "%s" so that a percent sign in it is printed and not read as a
            // conversion. Long text is cut to the array.
            std::snprintf(error_->message, sizeof error_->message, "%s", message);
        }
        return status;
    }

    yrv_error* error_;
};

// Runs an entry point's body: refuses an error struct too small to write
// to, and turns every exception into a status.
template <typename Body>
yrv_status Guarded(yrv_error* error, Body&& body)
{
    // The status is all the caller gets here, since a message could run past the end of a short
    // struct. A null error is accepted and means that no details are wanted.
    if (error != nullptr && error->struct_size < YRV_ERROR_SIZE_V1)
        return YRV_STATUS_INVALID_ARGUMENT;
    Report report(error);
    try {
        // The body runs to its end inside this try block, so lambdas that capture the entry
        // point's parameters by reference stay valid. What it returns is passed on as it is.
        return body(report);
    } catch (const std::bad_alloc&) {
        // Runs after the body's locals have been destroyed, so buffers they owned are released
        // before the fault is described.
        return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
    } catch (...) {
        // Uses the formatting overload with a fixed text, so no string has to be built while an
        // exception is being handled.
        return report.Fail(YRV_STATUS_INTERNAL, 0, "internal error: an unexpected exception");
    }
}

// Bytes a buffer of height rows, stride bytes apart, must hold: the last
// row needs only its own bytes. kNoFit when that is 2^64 - 1 or more, which
// no buffer holds (see Holds). Precondition: height >= 1 and stride >=
// rowBytes.
std::uint64_t BytesNeeded(std::size_t stride, std::uint32_t height, std::size_t rowBytes)
{
    // A height of 0 would wrap to 4294967295, hence the precondition; the callers have established
    // a real height by now. For 3 rows of 90 bytes with a stride of 100, rowsBefore is 2 and the
    // result is 2 * 100 + 90 = 290, not 300.
    const std::uint64_t rowsBefore = height - 1;
    const std::uint64_t step = stride;
    // Dividing the room left after the last row tests the product without computing it, so the
    // test itself cannot wrap. A single row has rowsBefore 0 and must skip the division. A sum of
    // exactly 2^64 - 1 passes this test, yet equals kNoFit and is refused by Holds all the same.
    if (rowsBefore != 0 && step > (kNoFit - rowBytes) / rowsBefore)
        return kNoFit;
    return step * rowsBefore + rowBytes;
}

bool Holds(std::size_t size, std::uint64_t needed)
{
    // The comparison alone is not enough: a caller that claims a size of 2^64 - 1 would satisfy
    // needed <= size even when needed is the kNoFit marker.
    return needed != kNoFit && needed <= size;
}

yrv_status TooSmall(Report& report, const char* name, std::size_t given, std::uint64_t needed)
{
    // The needed size also goes into the error's offset field, so a program can read it there
    // without parsing the message. In this case that field holds 2^64 - 1.
    if (needed == kNoFit)
        return report.Fail(YRV_STATUS_BUFFER_TOO_SMALL, needed, "%s is %llu bytes; the rows need more than 2^64",
                           name, static_cast<unsigned long long>(given));
    return report.Fail(YRV_STATUS_BUFFER_TOO_SMALL, needed, "%s is %llu bytes; the rows need %llu", name,
                       static_cast<unsigned long long>(given),
                       static_cast<unsigned long long>(needed));
}

// Sizes are printed as unsigned long long: the Windows C runtime the
// static builds use has no %zu.
yrv_status ShortStride(Report& report, std::size_t stride, std::size_t rowBytes)
{
    return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "stride %llu is less than a row's %llu bytes",
                       static_cast<unsigned long long>(stride), static_cast<unsigned long long>(rowBytes));
}

bool IsLayout(yrv_pixel_layout layout)
{
    // The value comes from C and can be any integer. The range test treats every number from
    // YRV_LAYOUT_INDEX8 to YRV_LAYOUT_DIB as a layout, so the enum must have no gaps between the
    // two.
    return layout >= YRV_LAYOUT_INDEX8 && layout <= YRV_LAYOUT_DIB;
}

// The caller's limits, or the defaults where a field is 0. False when the
// struct is too small.
bool LimitsOf(const yrv_limits* limits, yrv::internal::Limits& out)
{
    // Starting from a fresh Limits puts the defaults in place first; the fields below replace them
    // one by one. A null pointer therefore means the defaults for both.
    out = {};
    if (limits == nullptr)
        return true;
    if (limits->struct_size < YRV_LIMITS_SIZE_V1)
        return false;
    // Zero keeps the default, so a caller can set one limit and leave the other alone; a limit of
    // zero pixels cannot be asked for.
    if (limits->max_pixels != 0)
        out.maxPixels = limits->max_pixels;
    if (limits->max_bytes != 0)
        out.maxBytes = limits->max_bytes;
    return true;
}

// The checks every decode makes before it touches the caller's memory,
// with the header read by the decoder.
yrv_status Prepare(Report& report, const std::uint8_t* data, yrv_pixel_layout layout, const yrv_limits* limits,
                   yrv_decode_result* result, yrv::internal::Limits& checked)
{
    // The output pointers are not looked at here, because yrv_decode_limited and
    // yrv_decode_alloc_limited take different ones and check them before calling this.
    if (data == nullptr)
        return report.NullArgument("data");
    if (result != nullptr && result->struct_size < YRV_DECODE_RESULT_SIZE_V1)
        return report.SmallStruct("result", result->struct_size, YRV_DECODE_RESULT_SIZE_V1);
    if (!IsLayout(layout))
        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "layout %d is no yrv_pixel_layout",
                           static_cast<int>(layout));
    // LimitsOf returns false only for a struct that is there but too small, so limits is not null
    // when its struct_size is read for the message.
    if (!LimitsOf(limits, checked))
        return report.SmallStruct("limits", limits->struct_size, YRV_LIMITS_SIZE_V1);
    return YRV_STATUS_OK;
}

yrv_status NoIndices(Report& report)
{
    return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0,
                       "a 15-bit picture has no palette indices: YRV_LAYOUT_INDEX8 is for 8-bit pictures");
}

// The header's faults, the size limit and the limits, as the decoder found
// them; a 15-bit picture asked for indices.
yrv_status Refusal(Report& report, const yrv::internal::RowDecoder& decoder)
{
    // Borrow and Feed only signal that something failed; the fault itself is kept in the decoder
    // and fetched here. Call this only after one of them, or Fault, has shown that there is one.
    const yrv::Error error = decoder.Fault();
    // This kind is taken to mean one thing, palette indices asked of a 15-bit picture, and gets a
    // message that names the layout.
    if (error.kind == yrv::ErrorKind::InvalidArgument)
        return NoIndices(report);
    // The decoder describes this fault itself. Its text is passed as an argument to "%s", so it is
    // never read as a format.
    if (error.kind == yrv::ErrorKind::LimitExceeded)
        return report.Fail(YRV_STATUS_LIMIT_EXCEEDED, error.offset, "%s", decoder.DescribeFault().c_str());
    return report.Fail(error);
}

void FillResult(const yrv::internal::RowDecoder& decoder, const StreamOutcome& outcome, yrv_decode_result* result)
{
    // The result is optional in every call that offers one. When present, its struct_size was
    // checked before decoding began.
    if (result == nullptr)
        return;
    const ImageDescriptor& descriptor = decoder.Descriptor();
    // The descriptor gives the depth of the decoded bitmap, where a 15-bit picture counts as 24
    // bits. The interface reports the depth of the file, so 24 becomes 15 and the rest 8.
    const std::uint32_t depth = descriptor.bitDepth == 24 ? 15 : 8;
    result->width = static_cast<std::uint32_t>(descriptor.width);
    result->height = static_cast<std::uint32_t>(descriptor.height);
    result->depth = depth;
    // A negative missingFrom means that no data was missing. A picture with missing pixels can
    // thus end with YRV_STATUS_OK, and the caller has to look at truncated to tell.
    result->truncated = outcome.missingFrom >= 0 ? 1 : 0;
    const std::uint32_t entries = decoder.ColourTableEntries();
    // The palette array has 256 entries, so a larger count from the file is cut: 300 becomes 256,
    // while 16 stays 16. A 15-bit picture reports 0 even if its file has a colour table.
    result->palette_count = depth == 8 ? (entries < 256 ? entries : 256) : 0;
    result->first_missing_pixel = yrv::internal::FirstMissingPixel(outcome, descriptor);
    yrv::internal::PaletteRgba(descriptor, result->palette);
}

// Writes what the header says into the caller's struct, as far as its size
// reaches.
void FillInfo(const yrv::Info& read, const ImageDescriptor& descriptor, bool decodable,
              const yrv::internal::Limits& limits, yrv_info* info)
{
    // CheckInfoStruct must have passed, since the fields down to stream_size are written without
    // another test of struct_size.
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
    // A caller built against the first version has no memory behind stream_size. Writing the
    // fields below would overwrite whatever follows its struct.
    if (info->struct_size < YRV_INFO_SIZE_V2)
        return;
    // The limits depend on the size of the output, so a layout has to be picked for the check:
    // indices for an 8-bit picture and 3 bytes per pixel for a 15-bit one.
    const yrv_pixel_layout own = read.depth == 8 ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_RGB24;
    info->decodable = decodable ? 1 : 0;
    // CheckLimits returns an error that is true when a limit is exceeded, hence the negation. It
    // is skipped for a picture that cannot be decoded, which counts as not within the limits.
    info->within_limits = decodable && !yrv::internal::CheckLimits(descriptor, own, limits) ? 1 : 0;
    // One factor is widened before the multiplication, so the product is computed in 64 bits and
    // not in 32.
    info->pixel_count = std::uint64_t{info->width} * info->height;
    // The index is the layout's number. Slots whose number is no layout are set to 0, so the
    // caller finds no leftover bytes in them.
    for (int k = 0; k < 8; ++k)
        info->layout_bytes[k] = IsLayout(static_cast<yrv_pixel_layout>(k))
                                    ? yrv::internal::LayoutBytes(descriptor, static_cast<yrv_pixel_layout>(k))
                                    : 0;
    info->palette_count =
        read.depth == 8 ? (read.colourTableEntries < 256 ? read.colourTableEntries : 256) : 0;
    info->reserved = 0;
    yrv::internal::PaletteRgba(descriptor, info->palette);
    // Clears the entries past the count, so they read as zero whatever PaletteRgba put there. For
    // a 15-bit picture the count is 0 and the whole palette is cleared.
    for (std::uint32_t k = info->palette_count; k < 256; ++k)
        std::memset(info->palette[k], 0, 4);
}

yrv_status CheckInfoStruct(Report& report, const yrv_info* info)
{
    if (info == nullptr)
        return report.NullArgument("info");
    // Only the first version's size is required. FillInfo decides from the same field whether the
    // second version's fields are written as well.
    if (info->struct_size < YRV_INFO_SIZE_V1)
        return report.SmallStruct("info", info->struct_size, YRV_INFO_SIZE_V1);
    return YRV_STATUS_OK;
}

bool IsParse(yrv_parse parse)
{
    // A C caller can pass any integer. This test has to come before the casts to ParseStrategy and
    // yrv::Parse, which do no checking.
    return parse == YRV_PARSE_OPTIMAL || parse == YRV_PARSE_LAZY || parse == YRV_PARSE_GREEDY;
}

// The checks both encoders make on what every picture has, then the stride
// and the size of the pixels: rowBytes per row. *fileOut and *fileSize are
// cleared first, so a refused call leaves no stale pointer behind.
yrv_status PrepareEncode(Report& report, std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat,
                         const std::uint8_t* pixels, std::size_t pixelsSize, std::size_t& stride,
                         const yrv_encode_options* options, std::uint8_t** fileOut, std::size_t* fileSize)
{
    // Both output pointers are checked before either is written, so a call refused for one of them
    // leaves the other's target alone.
    if (fileOut == nullptr)
        return report.NullArgument("file_out");
    if (fileSize == nullptr)
        return report.NullArgument("file_size");
    *fileOut = nullptr;
    *fileSize = 0;
    // Both encoders share this function, so the pixel format decides which parameter name the
    // message uses.
    if (pixels == nullptr)
        return report.NullArgument(pixelFormat == layout::kIndexed8 ? "indices" : "rgb");
    if (options != nullptr) {
        if (options->struct_size < YRV_ENCODE_OPTIONS_SIZE_V1)
            return report.SmallStruct("options", options->struct_size, YRV_ENCODE_OPTIONS_SIZE_V1);
        if (!IsParse(options->parse))
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "parse %d is no yrv_parse",
                               static_cast<int>(options->parse));
    }
    // This must precede what relies on it: BytesNeeded requires a height of at least 1, and the
    // callers afterwards narrow both sides to 16 bits.
    if (width < 1 || width > layout::kMaxSide || height < 1 || height > layout::kMaxSide)
        return report.Fail(yrv::Error{yrv::ErrorKind::BadSize, 0});
    if (!layout::IsDecodable(width, height, pixelFormat))
        return report.Fail(yrv::Error{yrv::ErrorKind::TooLarge, 0});
    // Indices take 1 byte per pixel and RGB takes 3, so a row 10 pixels wide needs 10 or 30 bytes.
    const std::size_t rowBytes = std::size_t{width} * (pixelFormat == layout::kIndexed8 ? 1 : 3);
    // stride is a reference to the entry point's own parameter. Replacing 0 here means that the
    // caller's copying loops, which run after this returns, step by the real distance between
    // rows.
    if (stride == 0)
        stride = rowBytes;
    if (stride < rowBytes)
        return ShortStride(report, stride, rowBytes);
    const std::uint64_t needed = BytesNeeded(stride, height, rowBytes);
    if (!Holds(pixelsSize, needed))
        return TooSmall(report, pixelFormat == layout::kIndexed8 ? "indices_size" : "rgb_size", pixelsSize, needed);
    return YRV_STATUS_OK;
}

yrv_status Encode(Report& report, EncodeRequest& request, const yrv_encode_options* options,
                  std::uint8_t** fileOut, std::size_t* fileSize)
{
    // The options were checked in PrepareEncode, so parse is one of the three known values here
    // and the cast below is valid.
    const yrv_parse parse = options != nullptr ? options->parse : YRV_PARSE_OPTIMAL;
    request.strategy = static_cast<ParseStrategy>(parse);
    std::vector<std::uint8_t> file;
    // An Error counts as true when it holds a fault. The file is built in a local vector, so a
    // failed encode leaves the caller's pointers as PrepareEncode cleared them.
    if (const yrv::Error error = yrv::internal::FromEncoder(EncodeImage(request, file)))
        return report.Fail(error);
    // The caller gets a copy made with malloc, because a vector cannot hand its memory over and
    // yrv_free releases with std::free. The vector frees its own memory on return.
    auto* out = static_cast<std::uint8_t*>(std::malloc(file.size()));
    if (out == nullptr)
        return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
    // The outputs are set only after the copy is complete, so a non-null pointer goes together
    // with YRV_STATUS_OK.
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

const char* yrv_status_string(yrv_status status)
{
    // The cases are generated from the table, so a new status needs no change here. There is no
    // default label; numbers outside the table fall through to the text below.
    switch (status) {
#define YRV_STATUS_STRING(number, name, kind, message) \
    case YRV_STATUS_##name: return message;
        YRV_STATUS_TABLE(YRV_STATUS_STRING)
#undef YRV_STATUS_STRING
    }
    return "unknown status";
}

const char* yrv_status_name(yrv_status status)
{
    switch (status) {
#define YRV_STATUS_NAME(number, name, kind, message) \
    case YRV_STATUS_##name: return #name;
        YRV_STATUS_TABLE(YRV_STATUS_NAME)
#undef YRV_STATUS_NAME
    }
    // abi_description.c counts upwards from 0 and ends its list at the first name that starts with
    // "UNK". Changing this word would keep that loop from ending, and a status whose name starts
    // the same way would cut the list short.
    return "UNKNOWN";
}

yrv_status yrv_read_info(const uint8_t* data, size_t size, yrv_info* info, yrv_error* error)
{
    // Null limits make LimitsOf keep the defaults, so both versions run the same code.
    return yrv_read_info_limited(data, size, nullptr, info, error);
}

yrv_status yrv_read_info_limited(const uint8_t* data, size_t size, const yrv_limits* limits, yrv_info* info,
                                 yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (data == nullptr)
            return report.NullArgument("data");
        // The condition is true for any status but 0, so this form of early return, used
        // throughout, depends on YRV_STATUS_OK being 0.
        if (const yrv_status status = CheckInfoStruct(report, info))
            return status;
        yrv::internal::Limits checked;
        if (!LimitsOf(limits, checked))
            return report.SmallStruct("limits", limits->struct_size, YRV_LIMITS_SIZE_V1);
        yrv::Info read;
        // The header is read into a local first, so the caller's info is not touched when the
        // reading fails.
        if (const yrv::Error fault = yrv::ReadInfo({data, size}, read))
            return report.Fail(fault);
        ImageDescriptor descriptor;
        // A header that can be read but not decoded is no failure of this call. It returns
        // YRV_STATUS_OK with decodable set to 0, so callers have to look at that field.
        const bool decodable = !yrv::internal::CheckForDecoding({data, size}, descriptor);
        FillInfo(read, descriptor, decodable, checked, info);
        return report.Ok();
    });
}

size_t yrv_min_stride(uint32_t width, uint32_t depth, yrv_pixel_layout layout)
{
    return RowBytesOf(width, depth, layout);
}

yrv_status yrv_decode(const uint8_t* data, size_t size, yrv_pixel_layout layout, uint8_t* pixels, size_t pixels_size,
                      size_t stride, yrv_decode_result* result, yrv_error* error)
{
    return yrv_decode_limited(data, size, layout, nullptr, pixels, pixels_size, stride, result, error);
}

yrv_status yrv_decode_limited(const uint8_t* data, size_t size, yrv_pixel_layout layout, const yrv_limits* limits,
                              uint8_t* pixels, size_t pixels_size, size_t stride, yrv_decode_result* result,
                              yrv_error* error)
{
    // The work goes from checking the arguments, through Borrow reading the header and the tests
    // of stride and size that need it, to SetOutput and Finish, which do the decoding. The buffer
    // cannot be judged any earlier, because its needed size depends on the header.
    return Guarded(error, [&](Report& report) {
        if (pixels == nullptr)
            return report.NullArgument("pixels");
        yrv::internal::Limits checked;
        if (const yrv_status status = Prepare(report, data, layout, limits, result, checked))
            return status;
        yrv::internal::RowDecoder decoder(layout, checked);
        // A true result means a fault, which stays in the decoder; Refusal reads it from there and
        // picks the message.
        if (decoder.Borrow({data, size}))
            return Refusal(report, decoder);
        const std::size_t rowBytes = decoder.RowBytes();
        if (stride == 0)
            stride = rowBytes;
        if (stride < rowBytes)
            return ShortStride(report, stride, rowBytes);
        // Compared with pixels_size before SetOutput gets the pointer. For 4 rows of 10 bytes with
        // a stride of 16 the buffer must hold 3 * 16 + 10 = 58 bytes.
        const std::uint64_t needed =
            BytesNeeded(stride, static_cast<std::uint32_t>(decoder.Descriptor().height), rowBytes);
        if (!Holds(pixels_size, needed))
            return TooSmall(report, "pixels_size", pixels_size, needed);
        StreamOutcome outcome;
        if (const yrv::Error fault = decoder.SetOutput(pixels, stride))
            return report.Fail(fault);
        if (const yrv::Error fault = decoder.Finish(outcome))
            return report.Fail(fault);
        // Reached only when decoding succeeded, so a failed call leaves the caller's result
        // unchanged apart from nothing being filled in.
        FillResult(decoder, outcome, result);
        return report.Ok();
    });
}

yrv_status yrv_decode_alloc(const uint8_t* data, size_t size, yrv_pixel_layout layout, uint8_t** pixels_out,
                            size_t* stride_out, yrv_decode_result* result, yrv_error* error)
{
    return yrv_decode_alloc_limited(data, size, layout, nullptr, pixels_out, stride_out, result, error);
}

yrv_status yrv_decode_alloc_limited(const uint8_t* data, size_t size, yrv_pixel_layout layout,
                                    const yrv_limits* limits, uint8_t** pixels_out, size_t* stride_out,
                                    yrv_decode_result* result, yrv_error* error)
{
    // Follows the same path as yrv_decode_limited, but chooses the stride and owns the buffer
    // until the end. The outputs are cleared once both pointers are known to be valid, so later
    // failures leave null and 0.
    return Guarded(error, [&](Report& report) {
        if (pixels_out == nullptr)
            return report.NullArgument("pixels_out");
        if (stride_out == nullptr)
            return report.NullArgument("stride_out");
        *pixels_out = nullptr;
        *stride_out = 0;
        yrv::internal::Limits checked;
        if (const yrv_status status = Prepare(report, data, layout, limits, result, checked))
            return status;
        yrv::internal::RowDecoder decoder(layout, checked);
        if (decoder.Borrow({data, size}))
            return Refusal(report, decoder);
        // A DIB's rows are padded to 4 bytes, as GetPicture pads them, and
        // the pad is zero.
        const bool dib = layout == YRV_LAYOUT_DIB;
        // For a DIB a row of 9 bytes takes 12. The other layouts are tight, so their stride is the
        // row itself and there is no pad to clear.
        const std::size_t stride =
            dib ? static_cast<std::size_t>(RowGeometryOf(decoder.Descriptor()).stride) : decoder.RowBytes();
        // stride < 2^18 and height < 2^16: exact in 64 bits, but not
        // always within a 32-bit size_t.
        const std::uint64_t bytes = std::uint64_t{stride} * static_cast<std::uint32_t>(decoder.Descriptor().height);
        // Can be true only where size_t is narrower than 64 bits. A stride of 2^17 with 2^15 rows
        // makes 2^32 bytes, which a 32-bit size_t would turn into 0, and malloc would then return
        // far too little.
        if (bytes > std::numeric_limits<std::size_t>::max())
            return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
        const auto total = static_cast<std::size_t>(bytes);
        // The deleter is std::free, to match malloc and calloc, so each early return below and any
        // exception releases the buffer. calloc is used for a DIB because its row pads must be
        // zero.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels(
            static_cast<std::uint8_t*>(dib ? std::calloc(total, 1) : std::malloc(total)), &std::free);
        if (pixels == nullptr)
            return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
        StreamOutcome outcome;
        if (const yrv::Error fault = decoder.SetOutput(pixels.get(), stride))
            return report.Fail(fault);
        if (const yrv::Error fault = decoder.Finish(outcome))
            return report.Fail(fault);
        // The buffer is released to the caller after the last step that can fail. From then on it
        // belongs to the caller, who returns it through yrv_free.
        FillResult(decoder, outcome, result);
        *pixels_out = pixels.release();
        *stride_out = stride;
        return report.Ok();
    });
}

yrv_status yrv_dib_info(const uint8_t* data, size_t size, uint8_t* out, size_t out_size, size_t* written,
                        yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (data == nullptr)
            return report.NullArgument("data");
        // A null out with an out_size of 0 is let through as a question about the size: the call
        // then sets written and returns YRV_STATUS_BUFFER_TOO_SMALL.
        if (out == nullptr && out_size != 0)
            return report.NullArgument("out");
        ImageDescriptor descriptor;
        if (const yrv::Error fault = yrv::internal::CheckForDecoding({data, size}, descriptor))
            return report.Fail(fault);
        // The size depends on the picture, so the header has to be checked first. It is stored in
        // written before out_size is tested; the other way round, a caller asking for the size
        // would not get it.
        const std::uint32_t blockSize = InfoBlockSize(descriptor);
        if (written != nullptr)
            *written = blockSize;
        if (out_size < blockSize)
            return TooSmall(report, "out_size", out_size, blockSize);
        // The span covers exactly the block, even if the caller's buffer is longer, so bytes after
        // the block are not offered for writing.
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
        // The offset field of the error carries the count that was refused. The test comes before
        // the vector below is sized by that count.
        if (palette_count > layout::kPaletteEntries)
            return report.Fail(yrv::Error{yrv::ErrorKind::PaletteTooLong, palette_count});
        // A null palette is accepted together with a count of 0; the loop below then reads
        // nothing.
        if (palette_rgb == nullptr && palette_count != 0)
            return report.NullArgument("palette_rgb");

        std::vector<std::uint16_t> palette(palette_count);
        // Entry k takes bytes 3k to 3k + 2, so entry 2 is read from bytes 6, 7 and 8. ColourOf
        // turns the three into one 16-bit colour word.
        for (std::size_t k = 0; k < palette_count; ++k)
            palette[k] = yrv::ColourOf({palette_rgb[3 * k], palette_rgb[3 * k + 1], palette_rgb[3 * k + 2]});
        // The encoder takes the decoder's layout, which tight indices are.
        const std::size_t count = std::size_t{width} * height;
        std::vector<std::uint8_t> tight;
        // PrepareEncode has already replaced a stride of 0 by the width, so a difference here
        // means real gaps between rows. With width 5 and stride 8, row 2 moves from byte 16 to
        // byte 10. Tight input is used where it lies and tight stays empty.
        if (stride != width) {
            tight.resize(count);
            for (std::size_t y = 0; y < height; ++y)
                std::memcpy(tight.data() + y * width, indices + y * stride, width);
        }
        EncodeRequest request;
        request.pixelFormat = layout::kIndexed8;
        // PrepareEncode has held both sides to layout::kMaxSide before they are narrowed.
        request.width = static_cast<std::uint16_t>(width);
        request.height = static_cast<std::uint16_t>(height);
        // The span refers either to the caller's memory or to tight. Both tight and palette are
        // declared in this lambda, outside the if, so that they live until Encode has returned.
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
        // The two sides step differently: the input by stride, which may include a pad, and the
        // output by exactly 2 bytes per pixel. A row 10 pixels wide reads 30 bytes and writes 20.
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = rgb + y * stride;
            std::uint8_t* out = words.data() + y * width * 2;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint16_t word = yrv::ColourOf({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
                // The word 0x1234 is stored as 0x12 and then 0x34, whatever the byte order of the
                // machine.
                out[2 * x] = static_cast<std::uint8_t>(word >> 8);
                out[2 * x + 1] = static_cast<std::uint8_t>(word);
            }
        }
        EncodeRequest request;
        request.pixelFormat = layout::kColour15;
        request.width = static_cast<std::uint16_t>(width);
        request.height = static_cast<std::uint16_t>(height);
        request.pixels = words;
        return Encode(report, request, options, file_out, file_size);
    });
}

yrv_status yrv_encode_pixels(uint32_t width, uint32_t height, yrv_pixel_layout layout, const uint8_t* pixels,
                             size_t pixels_size, size_t stride, const yrv_encode_options* options,
                             uint8_t** file_out, size_t* file_size, yrv_encode_result* result, yrv_error* error)
{
    // Makes its own checks instead of calling PrepareEncode, since it accepts four layouts, the
    // longer options and a result. The outputs are cleared as there, once both pointers are known
    // not to be null.
    return Guarded(error, [&](Report& report) {
        if (file_out == nullptr)
            return report.NullArgument("file_out");
        if (file_size == nullptr)
            return report.NullArgument("file_size");
        *file_out = nullptr;
        *file_size = 0;
        if (pixels == nullptr)
            return report.NullArgument("pixels");
        if (result != nullptr && result->struct_size < YRV_ENCODE_RESULT_SIZE_V1)
            return report.SmallStruct("result", result->struct_size, YRV_ENCODE_RESULT_SIZE_V1);
        // Without options the library's own defaults in PixelOptions apply, and the same holds for
        // each field that is not set below.
        yrv::PixelOptions chosen;
        if (options != nullptr) {
            if (options->struct_size < YRV_ENCODE_OPTIONS_SIZE_V1)
                return report.SmallStruct("options", options->struct_size, YRV_ENCODE_OPTIONS_SIZE_V1);
            if (!IsParse(options->parse))
                return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "parse %d is no yrv_parse",
                                   static_cast<int>(options->parse));
            chosen.parse = static_cast<yrv::Parse>(options->parse);
            // Any struct_size short of the second version is treated as the first, so a size of 12
            // is accepted but its depth is ignored. Reading further would go past an older
            // caller's struct.
            if (options->struct_size >= YRV_ENCODE_OPTIONS_SIZE_V2) {
                // A depth of 0 is passed on as it is. For a refused value the offset field carries
                // the depth that was given.
                if (options->depth != 0 && options->depth != 8 && options->depth != 15)
                    return report.Fail(YRV_STATUS_BAD_DEPTH, options->depth, "depth %u is neither 0, 8 nor 15",
                                       options->depth);
                chosen.depth = static_cast<int>(options->depth);
                // Zero means that no background was given, which is why a real one needs a 1 in
                // its top byte: black is 0x01000000 and differs from 0. The value 0x01FF8000 gives
                // 255, 128 and 0, while 0xFF8000 without the mark is refused.
                if (options->background != 0) {
                    if ((options->background >> 24) != 1)
                        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0,
                                           "background 0x%x is not YRV_BACKGROUND(r, g, b)", options->background);
                    chosen.background[0] = static_cast<std::uint8_t>(options->background >> 16);
                    chosen.background[1] = static_cast<std::uint8_t>(options->background >> 8);
                    chosen.background[2] = static_cast<std::uint8_t>(options->background);
                }
            }
        }
        yrv::PixelOrder order;
        // Layouts outside these four, INDEX8 and DIB among them, and numbers that are no layout
        // end in the default branch. So no separate IsLayout test is needed, and order has a value
        // in all that follows.
        switch (layout) {
        case YRV_LAYOUT_RGB24: order = yrv::PixelOrder::Rgb; break;
        case YRV_LAYOUT_BGR24: order = yrv::PixelOrder::Bgr; break;
        case YRV_LAYOUT_RGBA32: order = yrv::PixelOrder::Rgba; break;
        case YRV_LAYOUT_BGRA32: order = yrv::PixelOrder::Bgra; break;
        default:
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0,
                               "layout %d is not one of RGB24, BGR24, RGBA32 and BGRA32", static_cast<int>(layout));
        }
        if (width < 1 || width > layout::kMaxSide || height < 1 || height > layout::kMaxSide)
            return report.Fail(yrv::Error{yrv::ErrorKind::BadSize, 0});
        // The switch has left only layouts of 3 or 4 bytes per pixel, so whatever is not one of
        // the two 24-bit ones takes 4.
        const std::size_t rowBytes = std::size_t{width} * (layout == YRV_LAYOUT_RGB24 || layout == YRV_LAYOUT_BGR24 ? 3 : 4);
        if (stride == 0)
            stride = rowBytes;
        if (stride < rowBytes)
            return ShortStride(report, stride, rowBytes);
        const std::uint64_t needed = BytesNeeded(stride, height, rowBytes);
        if (!Holds(pixels_size, needed))
            return TooSmall(report, "pixels_size", pixels_size, needed);
        // Exactly the rows: a caller's buffer longer than them is no fault,
        // but only what the rows take is read.
        yrv::Pixels in;
        in.width = static_cast<int>(width);
        in.height = static_cast<int>(height);
        in.order = order;
        // Holds has shown that needed is no larger than pixels_size, so it fits a size_t and the
        // cast loses nothing.
        in.bytes = {pixels, static_cast<std::size_t>(needed)};
        in.stride = stride;
        std::vector<std::uint8_t> file;
        yrv::PixelChoice choice;
        if (const yrv::Error fault = yrv::EncodePixels(in, file, chosen, &choice))
            return report.Fail(fault);
        // Copied out of the vector for the same reason as in Encode: yrv_free needs memory that
        // came from malloc.
        auto* out = static_cast<std::uint8_t*>(std::malloc(file.size()));
        if (out == nullptr)
            return report.Fail(yrv::Error{yrv::ErrorKind::NoMemory, 0});
        std::memcpy(out, file.data(), file.size());
        *file_out = out;
        *file_size = file.size();
        // Filled last, so a call that fails leaves the caller's result as it was.
        if (result != nullptr) {
            result->depth = static_cast<std::uint32_t>(choice.depth);
            result->colours = choice.colours;
            result->composited = choice.composited ? 1 : 0;
        }
        return report.Ok();
    });
}

} // extern "C"

// The decoder behind the opaque handle.
struct yrv_decoder {
    // The struct stands outside the unnamed namespace because the C interface declares yrv_decoder
    // as an opaque type, and both must name the same one.
    yrv_decoder(yrv_pixel_layout layout, const yrv::internal::Limits& limits) : rows(layout, limits) {}
    yrv::internal::RowDecoder rows;
    // Set by yrv_decoder_set_callback and read by CallBack. Both stay null when the output is a
    // buffer.
    yrv_rows_callback callback = nullptr;
    void* user = nullptr;
};

namespace {

yrv_status CheckDecoder(Report& report, const yrv_decoder* decoder)
{
    if (decoder == nullptr)
        return report.NullArgument("decoder");
    return YRV_STATUS_OK;
}

// A fault the decoder keeps, or the header not in yet.
yrv_status NotReady(Report& report, const yrv_decoder& decoder)
{
    // The kept fault comes first, because a damaged header would otherwise be reported as one that
    // merely needs more bytes. When bytes are what is missing, the offset field tells how many the
    // header needs.
    if (decoder.rows.Fault())
        return Refusal(report, decoder.rows);
    if (!decoder.rows.HasHeader())
        return report.Fail(yrv::Error{yrv::ErrorKind::Truncated, decoder.rows.HeaderBytesNeeded()});
    return YRV_STATUS_OK;
}

// What taking an output needs: the header in, no fault, no output yet.
yrv_status ReadyForOutput(Report& report, const yrv_decoder& decoder)
{
    if (const yrv_status status = NotReady(report, decoder))
        return status;
    // An output can be set once, either a buffer or a callback, and not after the decoder has
    // finished.
    if (decoder.rows.HasOutput() || decoder.rows.Finished())
        return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "the decoder has its output already");
    return YRV_STATUS_OK;
}

// Rows whose bytes are in already go out as soon as there is an output.
yrv_status Resume(Report& report, yrv_decoder& decoder)
{
    // An empty feed adds no bytes but makes the decoder work through those it already holds.
    // Without it, a picture that had arrived completely before the output was set would wait for a
    // feed that might not come.
    if (const yrv::Error fault = decoder.rows.Feed({}))
        return report.Fail(fault);
    return report.Ok();
}

// Passes rows from the decoder's sink to the C callback. The user received here is the yrv_decoder
// that was given to SetSink; the caller's own pointer is taken from it and handed on.
void CallBack(void* user, std::int32_t first, std::int32_t count, const std::uint8_t* rows, std::size_t stride)
{
    const auto& decoder = *static_cast<const yrv_decoder*>(user);
    decoder.callback(decoder.user, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count), rows,
                     stride);
}

} // namespace

extern "C" {

yrv_status yrv_decoder_create(yrv_pixel_layout layout, const yrv_limits* limits, yrv_decoder** decoder_out,
                              yrv_error* error)
{
    // The calls that follow have an order: feed until the header is in, set one output, feed the
    // rest, then finish. yrv_decoder_info can be called as soon as the header is in.
    return Guarded(error, [&](Report& report) {
        if (decoder_out == nullptr)
            return report.NullArgument("decoder_out");
        *decoder_out = nullptr;
        // Only the number can be judged now. Whether the layout suits the picture shows once the
        // header has been fed, so INDEX8 for a 15-bit picture is refused later.
        if (!IsLayout(layout))
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "layout %d is no yrv_pixel_layout",
                               static_cast<int>(layout));
        yrv::internal::Limits checked;
        // Checked before the decoder is created, so no refusal has one to destroy. If the
        // allocation fails, Guarded reports it and the caller's pointer stays null.
        if (!LimitsOf(limits, checked))
            return report.SmallStruct("limits", limits->struct_size, YRV_LIMITS_SIZE_V1);
        *decoder_out = new yrv_decoder(layout, checked);
        return report.Ok();
    });
}

void yrv_decoder_destroy(yrv_decoder* decoder)
{
    // Null is allowed, as delete does nothing with it. The callback's user pointer is not freed
    // and remains the caller's.
    delete decoder;
}

yrv_status yrv_decoder_feed(yrv_decoder* decoder, const uint8_t* data, size_t size, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = CheckDecoder(report, decoder))
            return status;
        // Null with a size of 0 is an empty feed and is let through.
        if (data == nullptr && size != 0)
            return report.NullArgument("data");
        if (decoder->rows.Finished())
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "the decoder has finished");
        // Goes through Refusal and not straight to Fail, since feeding is where header faults,
        // exceeded limits and an unsuitable layout come to light, and those have their own
        // messages.
        if (decoder->rows.Feed({data, size}))
            return Refusal(report, decoder->rows);
        return report.Ok();
    });
}

yrv_status yrv_decoder_info(const yrv_decoder* decoder, yrv_info* info, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = CheckDecoder(report, decoder))
            return status;
        if (const yrv_status status = CheckInfoStruct(report, info))
            return status;
        // NotReady cannot return YRV_STATUS_OK from here, since the header is known to be missing.
        // Once the header is in, a kept fault does not stop this call, so the caller can still
        // learn the size of a picture that was refused.
        if (!decoder->rows.HasHeader())
            return NotReady(report, *decoder);
        const ImageDescriptor& descriptor = decoder->rows.Descriptor();
        // A decodedSize above 0 serves as the sign that the picture can be decoded. The limits are
        // the ones the decoder was created with, so within_limits matches what this decoder will
        // accept.
        FillInfo(decoder->rows.HeaderInfo(), descriptor, descriptor.decodedSize > 0, decoder->rows.Allowed(), info);
        return report.Ok();
    });
}

yrv_status yrv_decoder_set_output(yrv_decoder* decoder, uint8_t* pixels, size_t pixels_size, size_t stride,
                                  yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = CheckDecoder(report, decoder))
            return status;
        if (pixels == nullptr)
            return report.NullArgument("pixels");
        // Must come before RowBytes and Descriptor are used below, because both depend on the
        // header.
        if (const yrv_status status = ReadyForOutput(report, *decoder))
            return status;
        const std::size_t rowBytes = decoder->rows.RowBytes();
        if (stride == 0)
            stride = rowBytes;
        if (stride < rowBytes)
            return ShortStride(report, stride, rowBytes);
        const std::uint64_t needed =
            BytesNeeded(stride, static_cast<std::uint32_t>(decoder->rows.Descriptor().height), rowBytes);
        if (!Holds(pixels_size, needed))
            return TooSmall(report, "pixels_size", pixels_size, needed);
        // From here on the decoder writes into the caller's buffer, during this call and later
        // ones, so the buffer has to stay in place until the decoder has finished or been
        // destroyed.
        if (const yrv::Error fault = decoder->rows.SetOutput(pixels, stride))
            return report.Fail(fault);
        return Resume(report, *decoder);
    });
}

yrv_status yrv_decoder_set_callback(yrv_decoder* decoder, yrv_rows_callback callback, void* user, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = CheckDecoder(report, decoder))
            return status;
        if (callback == nullptr)
            return report.NullArgument("callback");
        if (const yrv_status status = ReadyForOutput(report, *decoder))
            return status;
        // Stored before SetSink and Resume, because Resume can deliver rows at once and CallBack
        // reads both fields. The caller's function may thus run before this call returns.
        decoder->callback = callback;
        decoder->user = user;
        if (const yrv::Error fault = decoder->rows.SetSink(CallBack, decoder))
            return report.Fail(fault);
        return Resume(report, *decoder);
    });
}

uint32_t yrv_decoder_rows_done(const yrv_decoder* decoder)
{
    // There is no error to fill, so a null decoder gives the same answer as one that has delivered
    // no rows.
    return decoder == nullptr ? 0 : static_cast<std::uint32_t>(decoder->rows.RowsDone());
}

yrv_status yrv_decoder_finish(yrv_decoder* decoder, yrv_decode_result* result, yrv_error* error)
{
    return Guarded(error, [&](Report& report) {
        if (const yrv_status status = CheckDecoder(report, decoder))
            return status;
        // Checked before the decoder finishes. Finishing cannot be repeated, so a mistake in the
        // struct found afterwards would cost the caller the result.
        if (result != nullptr && result->struct_size < YRV_DECODE_RESULT_SIZE_V1)
            return report.SmallStruct("result", result->struct_size, YRV_DECODE_RESULT_SIZE_V1);
        if (const yrv_status status = NotReady(report, *decoder))
            return status;
        // The tests run from the earliest missing step to the latest, header, output, then already
        // finished, so the message names the first thing the caller left out.
        if (!decoder->rows.HasOutput())
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "the decoder has no output yet");
        if (decoder->rows.Finished())
            return report.Fail(YRV_STATUS_INVALID_ARGUMENT, 0, "the decoder has finished");
        StreamOutcome outcome;
        if (const yrv::Error fault = decoder->rows.Finish(outcome))
            return report.Fail(fault);
        // Rows may be missing when the caller finishes early. FillResult reports that through
        // truncated and first_missing_pixel.
        FillResult(decoder->rows, outcome, result);
        return report.Ok();
    });
}

void yrv_free(void* memory)
{
    // Releases what the encoders and yrv_decode_alloc return, which comes from malloc or calloc in
    // this library. A caller's own free might belong to another C runtime. Null does nothing. A
    // decoder is made with new and needs yrv_decoder_destroy instead.
    std::free(memory);
}

} // extern "C"
