// SPDX-License-Identifier: MIT
// The row decoder: the strip decoder of format/ driven by bytes as they
// arrive, its rows written in the caller's layout.
//
// Why it gives the same pixels however the bytes are cut: the strip decoder
// reads missing input as zero bits and says where that first happened
// (missingFrom). While more data may come, a strip that ran out is not
// kept: the decoder goes back to the mark saved before it, and the rows
// wholly before the point where the data ran out are decoded again and
// handed over, since no token before that point read past the data. Once
// the data has ended (Finish), the strips run as in a one-shot decode, so
// the last rows and the outcome are exactly a one-shot decode's.
//
// What it costs: while the data arrives, a strip is about 4 KiB of decoded
// units, so a strip that runs out wastes at most that; after one has run
// out, the next try waits until the undecoded bytes have doubled (at least
// 256 more), so feeding a byte at a time costs a few tries per strip, not
// one per byte. Once all the data is there, strips fill the window, which
// moves only when full. An 8-bit picture decoded to tight indices in the
// caller's buffer uses that buffer as its window: no copy at all.
//
// Safe: the limits and the format's size limit are checked from the header
// alone, before the window or any row is allocated; the caller has checked
// its buffer against the rows before SetOutput. The bytes kept are those
// not yet decoded (plus at most as many again before they are dropped).
#include "row_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "bitmap/bitmap_builder.h"
#include "format/header.h"
#include "format/layout.h"
#include "internal.h"

namespace yrv::internal {
namespace {

// Decoded units per strip while the data is still arriving.
constexpr std::size_t kArrivingStrip = 4096;
constexpr std::uint64_t kLeastRetry = 256;
// Decoded bytes dropped from the front of the kept input once they are at
// least this many and half of it.
constexpr std::size_t kDropAt = std::size_t{64} << 10;

std::uint32_t DepthOf(const ImageDescriptor& descriptor)
{
    return descriptor.bitDepth == 24 ? 15 : 8;
}

} // namespace

std::uint64_t LayoutBytes(const ImageDescriptor& descriptor, yrv_pixel_layout layout)
{
    const auto width = static_cast<std::uint32_t>(descriptor.width);
    const auto height = static_cast<std::uint64_t>(static_cast<std::uint32_t>(descriptor.height));
    if (layout == kUnitsLayout) // the C++ Picture: a 16-bit value a pixel
        return std::uint64_t{width} * height * 2;
    if (layout == YRV_LAYOUT_DIB)
        return static_cast<std::uint64_t>(RowGeometryOf(descriptor).stride) * height;
    return RowBytesOf(width, DepthOf(descriptor), layout) * height;
}

Error CheckLimits(const ImageDescriptor& descriptor, yrv_pixel_layout layout, const Limits& limits)
{
    const std::uint64_t pixels =
        std::uint64_t{static_cast<std::uint32_t>(descriptor.width)} * static_cast<std::uint32_t>(descriptor.height);
    if (pixels > limits.maxPixels)
        return {ErrorKind::LimitExceeded, pixels};
    const std::uint64_t bytes = LayoutBytes(descriptor, layout);
    if (bytes > limits.maxBytes)
        return {ErrorKind::LimitExceeded, bytes};
    return {};
}

std::string DescribeLimits(const ImageDescriptor& descriptor, yrv_pixel_layout layout, const Limits& limits)
{
    const auto width = static_cast<std::uint32_t>(descriptor.width);
    const auto height = static_cast<std::uint32_t>(descriptor.height);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > limits.maxPixels)
        return "picture past the limits set: " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels (" + std::to_string(pixels) + "), more than the limit of " + std::to_string(limits.maxPixels);
    return "picture past the limits set: its rows take " + std::to_string(LayoutBytes(descriptor, layout)) +
           " bytes, more than the limit of " + std::to_string(limits.maxBytes);
}

RowDecoder::RowDecoder(yrv_pixel_layout layout, const Limits& limits) : layout_(layout), limits_(limits)
{
    TakeHeader({}); // what an empty file lacks: needed_
}

RowDecoder::~RowDecoder() = default;

std::span<const std::uint8_t> RowDecoder::Input() const
{
    if (borrowed_.data() != nullptr)
        return borrowed_;
    return kept_;
}

std::string RowDecoder::DescribeFault() const
{
    if (fault_.kind == ErrorKind::LimitExceeded && header_)
        return DescribeLimits(Descriptor(), layout_, limits_);
    return Describe(fault_);
}

Error RowDecoder::Fail(Error error)
{
    fault_ = error;
    return error;
}

Info RowDecoder::HeaderInfo() const
{
    Info info = header_->info;
    info.streamSize = fed_ > info.dataOffset ? fed_ - info.dataOffset : 0;
    return info;
}

Error RowDecoder::TakeHeader(std::span<const std::uint8_t> file)
{
    ImageDescriptor descriptor;
    const Error error = CheckForDecoding(file, descriptor);
    if (error.kind == ErrorKind::Truncated) {
        needed_ = error.offset;
        return {};
    }
    Header header;
    header.descriptor = descriptor;
    // A picture past the size limit has no layout to check; its information
    // is still read, so that a host can say what it is.
    if (error.kind != ErrorKind::TooLarge && error)
        return Fail(error);
    if (ReadInfo(file, header.info))
        return Fail({ErrorKind::Internal, 0});
    header.tableEntries = internal::ColourTableEntries(file);
    header_ = header;
    if (error)
        return Fail(error);
    if (const Error limit = CheckLimits(descriptor, layout_, limits_))
        return Fail(limit);
    rowBytes_ = layout_ == kUnitsLayout
                    ? static_cast<std::size_t>(descriptor.width) * static_cast<std::size_t>(UnitSize(descriptor))
                    : RowBytesOf(static_cast<std::uint32_t>(descriptor.width), DepthOf(descriptor), layout_);
    if (rowBytes_ == 0)
        return Fail({ErrorKind::InvalidArgument, 0});
    const std::size_t unitRow =
        static_cast<std::size_t>(descriptor.width) * static_cast<std::size_t>(UnitSize(descriptor));
    stripRows_ = static_cast<std::int32_t>(std::max<std::size_t>(1, kArrivingStrip / unitRow));
    return {};
}

Error RowDecoder::Feed(std::span<const std::uint8_t> bytes)
{
    if (fault_)
        return fault_;
    if (finished_ || borrowed_.data() != nullptr)
        return {ErrorKind::InvalidArgument, 0};
    try {
        if (!bytes.empty()) {
            // The cursor's position is taken before the bytes may move.
            const std::uint64_t at = decoder_ ? decoder_->InputPosition() : 0;
            kept_.insert(kept_.end(), bytes.begin(), bytes.end());
            fed_ += bytes.size();
            if (decoder_)
                decoder_->SetInput(kept_, origin_, at);
        }
        if (!header_) {
            if (const Error error = TakeHeader(kept_))
                return error;
            if (!header_)
                return {};
        }
        Advance();
        return {};
    } catch (const std::bad_alloc&) {
        return Fail({ErrorKind::NoMemory, 0});
    }
}

Error RowDecoder::Borrow(std::span<const std::uint8_t> file)
{
    if (fault_)
        return fault_;
    if (fed_ != 0 || file.data() == nullptr)
        return {ErrorKind::InvalidArgument, 0};
    borrowed_ = file;
    fed_ = file.size();
    if (const Error error = TakeHeader(file))
        return error;
    if (!header_)
        return Fail({ErrorKind::Truncated, needed_});
    return {};
}

Error RowDecoder::PrepareOutput(bool given)
{
    if (fault_)
        return fault_;
    if (!header_ || HasOutput() || finished_ || !given)
        return {ErrorKind::InvalidArgument, 0};
    try {
        writer_ = std::make_unique<LayoutWriter>(Descriptor(), layout_);
    } catch (const std::bad_alloc&) {
        return Fail({ErrorKind::NoMemory, 0});
    }
    return {};
}

Error RowDecoder::SetOutput(std::uint8_t* pixels, std::size_t stride)
{
    if (const Error error = PrepareOutput(pixels != nullptr && stride >= rowBytes_))
        return error;
    pixels_ = pixels;
    stride_ = stride;
    return {};
}

Error RowDecoder::SetSink(Sink sink, void* user)
{
    if (const Error error = PrepareOutput(sink != nullptr))
        return error;
    sink_ = sink;
    user_ = user;
    return {};
}

void RowDecoder::Start()
{
    const ImageDescriptor& descriptor = Descriptor();
    const std::span<const std::uint8_t> input = Input();
    if (decoder_) {
        decoder_->SetInput(input, origin_, decoder_->InputPosition());
        return;
    }
    std::span<std::uint8_t> window;
    const auto decodedSize = static_cast<std::size_t>(descriptor.decodedSize); // at most 2^31 - 1
    if (pixels_ != nullptr && layout_ == YRV_LAYOUT_INDEX8 && stride_ == rowBytes_) {
        // The decoder writes every byte of its window in order, so the
        // caller's rows can be the window: the whole picture, never moved.
        window = {pixels_, decodedSize};
    } else {
        const std::size_t size = DecodeWindowBytes(descriptor, kFastWindow);
        window_.reset(new std::uint8_t[size]);
        window = {window_.get(), size};
    }
    decoder_.emplace(std::span<const std::uint8_t>{}, descriptor, window);
    // A stream that starts past the data read so far reads as zeros from
    // the end of the data, as a one-shot decode has it.
    const std::uint64_t start = std::min<std::uint64_t>(fed_, static_cast<std::uint64_t>(descriptor.dataOffset));
    decoder_->SetInput(input, origin_, std::max(start, origin_));
}

void RowDecoder::Emit(const StreamDecoder::Rows& rows)
{
    if (rows.count == 0)
        return;
    const ImageDescriptor& descriptor = Descriptor();
    if (pixels_ != nullptr) {
        const bool dib = layout_ == YRV_LAYOUT_DIB;
        const auto slot = static_cast<std::size_t>(dib ? descriptor.height - 1 - rows.first : rows.first);
        const auto step = static_cast<std::ptrdiff_t>(stride_);
        writer_->Write(rows.bytes, rows.count, pixels_ + slot * stride_, dib ? -step : step);
    } else if (layout_ == kUnitsLayout || layout_ == YRV_LAYOUT_INDEX8 ||
               (layout_ == YRV_LAYOUT_DIB && descriptor.bitDepth == 8)) {
        sink_(user_, rows.first, rows.count, rows.bytes, rowBytes_);
    } else {
        scratch_.resize(rowBytes_ * static_cast<std::size_t>(rows.count));
        writer_->Write(rows.bytes, rows.count, scratch_.data(), static_cast<std::ptrdiff_t>(rowBytes_));
        sink_(user_, rows.first, rows.count, scratch_.data(), rowBytes_);
    }
    rowsOut_ = rows.first + rows.count;
}

void RowDecoder::Compact()
{
    if (borrowed_.data() != nullptr || !decoder_)
        return;
    const std::uint64_t from = decoder_->InputPosition();
    const auto dropped = static_cast<std::size_t>(from - origin_);
    if (dropped < kDropAt || dropped < kept_.size() / 2)
        return;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(dropped));
    origin_ = from;
    decoder_->SetInput(kept_, origin_, from);
}

void RowDecoder::Advance()
{
    if (!header_ || !HasOutput() || finished_ || fed_ < retryAt_)
        return;
    const ImageDescriptor& descriptor = Descriptor();
    if (fed_ < static_cast<std::uint64_t>(descriptor.dataOffset))
        return; // the stream has not begun
    Start();
    const auto unitRow = static_cast<std::int64_t>(descriptor.width) * UnitSize(descriptor);
    while (rowsOut_ < descriptor.height) {
        const StreamDecoder::Mark mark = decoder_->Save();
        StreamDecoder::Rows rows = decoder_->DecodeRows(stripRows_);
        const std::int64_t missing = decoder_->Outcome().missingFrom;
        if (missing < 0) {
            Emit(rows);
            continue;
        }
        // Rows wholly before the point where the data ran out are final.
        const std::int64_t whole =
            std::clamp<std::int64_t>(missing / unitRow - rows.first, 0, std::max(rows.count, 0));
        decoder_->Restore(mark);
        if (whole > 0) {
            const StreamDecoder::Mark again = decoder_->Save();
            rows = decoder_->DecodeRows(static_cast<std::int32_t>(whole));
            if (decoder_->Outcome().missingFrom < 0) {
                Emit(rows);
                continue;
            }
            decoder_->Restore(again);
        }
        const std::uint64_t waiting = fed_ - decoder_->InputPosition();
        retryAt_ = fed_ + std::max(kLeastRetry, waiting);
        break;
    }
    Compact();
}

Error RowDecoder::Finish(StreamOutcome& outcome)
{
    if (fault_)
        return fault_;
    if (!header_ || !HasOutput() || finished_)
        return {ErrorKind::InvalidArgument, 0};
    try {
        finished_ = true;
        Start();
        while (rowsOut_ < Descriptor().height) {
            const StreamDecoder::Rows rows = decoder_->DecodeRows();
            if (rows.count == 0)
                return Fail({ErrorKind::Internal, 0});
            Emit(rows);
        }
        outcome = decoder_->Outcome();
        return {};
    } catch (const std::bad_alloc&) {
        return Fail({ErrorKind::NoMemory, 0});
    }
}

} // namespace yrv::internal
