// SPDX-License-Identifier: MIT
// libqyrv.so: YRV pictures for Qt's image I/O (QImageReader, QImageWriter
// and so every program that opens pictures through Qt: LXQt's and KDE's
// viewers and file managers, qimgv, ...), over libyrv's C interface, so the
// pixels are the ones a Susie viewer gets. One source for Qt 5 and Qt 6.
//
// Reading gives QImage::Format_Indexed8 with the picture's 256-entry
// colour table for 8-bit pictures and Format_RGB888 for 15-bit ones. The
// device is read in pieces into libyrv's row decoder, which writes each row
// straight into the image, so what is held besides the image is one piece
// and the decoder's window of rows. The size and format come from the
// header alone, peeked without consuming the device, as viewers ask for
// them before they decode.
//
// Limits, checked from the header before anything is allocated: Qt 6's
// allocation limit (QImageReader::setAllocationLimit, 256 MB unless set; 0
// for none) for the image, Qt 5 libyrv's defaults (2^28 pixels, 1 GiB), and
// libyrv's pixel limit always, which bounds the work. A file of a few bytes
// that claims a picture of gigabytes is refused at once.
//
// ClipRect gives exactly what QImage::copy gives for the rectangle (the
// part outside the picture is 0); the rows above it are decoded and
// dropped, and reading stops after its last row. ScaledSize (of the clip
// when both are set, as QImageReader has it) gives Format_RGB888 from an
// area filter run on the rows as they arrive: each pixel is the mean of the
// source area it covers, source pixels cut at its edges counting for the
// part inside, rounded to nearest. Only the scaled image and a few rows of
// sums are held, so a picture too large to decode whole at the allocation
// limit can still be read at a small size. A scaled size equal to the
// picture's (or the clip's) changes nothing.
//
// A file cut short decodes as the plug-in decodes it, the missing data
// reading as zero; the image's text "yrv::truncated" then holds the first
// pixel (row by row from the top left of the picture) that came from
// missing data. Any other fault makes read() return false, which
// QImageReader reports as invalid data, with libyrv's words for the fault
// logged in the category "yrv.imageformats".
//
// Writing keeps an indexed image's own colour table (when it is opaque);
// any other image goes to yrv_encode_pixels, which writes an 8-bit picture
// when it holds at most 256 colours as the format keeps them (five bits a
// channel), else a 15-bit one, and puts alpha on white, the format having
// none. Qt lets a handler give QImageWriter no message of its own, so a
// picture the format cannot hold (a side past 65535) fails with nothing
// written and libyrv's words in the log.
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QIODevice>
#include <QLoggingCategory>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "yrv/yrv.h"

namespace {

Q_LOGGING_CATEGORY(lcYrv, "yrv.imageformats", QtWarningMsg)

// The bytes canRead looks at: the signature at 0 and the pixel format byte
// at 0x10, which must be 1 (8-bit) or 2 (15-bit), as in the MIME type.
constexpr qint64 kSignatureBytes = 0x11;
// Enough for the header and most colour tables; a longer table is peeked
// again at the size libyrv asks for.
constexpr qint64 kFirstPeek = 2048;
// The piece of the file read from the device at a time.
constexpr qint64 kPiece = 64 * 1024;
// No picture is wider or taller; a clip rectangle past it is no request a
// reader can mean.
constexpr int kMaxSide = 65535;

yrv_error NewError()
{
    yrv_error error{};
    error.struct_size = sizeof error;
    return error;
}

yrv_info NewInfo()
{
    yrv_info info{};
    info.struct_size = sizeof info;
    return info;
}

bool Fail(const QString& message)
{
    qCWarning(lcYrv, "%s", qPrintable(message));
    return false;
}

bool Fail(const yrv_error& error)
{
    return Fail(QString::fromUtf8(error.message));
}

// The image read() fills, held to Qt 6's allocation limit.
bool Allocate(const QSize& size, QImage::Format format, QImage* image)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (QImageIOHandler::allocateImage(size, format, image))
        return true;
    return Fail(QStringLiteral("a %1 x %2 image is past the reader's allocation limit of %3 MB, or no memory is left")
                    .arg(size.width())
                    .arg(size.height())
                    .arg(QImageReader::allocationLimit()));
#else
    *image = QImage(size, format);
    if (!image->isNull())
        return true;
    return Fail(QStringLiteral("no memory for a %1 x %2 image").arg(size.width()).arg(size.height()));
#endif
}

// What the decoder may take. When the picture is decoded whole into the
// image, its bytes are the image's: Qt 6's allocation limit, Qt 5 libyrv's
// default. When only a clip or a scaled copy is kept, that image is what
// is allocated (and checked by Allocate); the picture's pixel limit still
// bounds the work.
yrv_limits DecoderLimits(bool whole)
{
    yrv_limits limits{};
    limits.struct_size = sizeof limits;
    if (!whole) {
        limits.max_bytes = UINT64_MAX;
        return limits;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int megabytes = QImageReader::allocationLimit();
    limits.max_bytes = megabytes > 0 ? static_cast<uint64_t>(megabytes) << 20 : UINT64_MAX;
#endif
    return limits;
}

// Where rows go when they do not go straight into the image.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void Rows(uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) = 0;

    static void Call(void* user, uint32_t first, uint32_t count, const uint8_t* rows, size_t stride)
    {
        static_cast<RowSink*>(user)->Rows(first, count, rows, stride);
    }
};

// The columns of the clip from the rows inside it, into an image already
// cleared to 0 where the clip lies outside the picture.
class ClipSink : public RowSink {
public:
    ClipSink(const QRect& clip, const QRect& inside, int bytesPerPixel, QImage* out)
        : clip_(clip), inside_(inside), bytesPerPixel_(bytesPerPixel), out_(out)
    {
    }

    void Rows(uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) override
    {
        const int from = std::max(static_cast<int>(first), inside_.top());
        const int to = std::min(static_cast<int>(first + count) - 1, inside_.bottom());
        const auto bytes = static_cast<size_t>(inside_.width()) * static_cast<size_t>(bytesPerPixel_);
        for (int y = from; y <= to; ++y)
            std::memcpy(out_->scanLine(y - clip_.top()) + (inside_.left() - clip_.left()) * bytesPerPixel_,
                        rows + static_cast<size_t>(y - static_cast<int>(first)) * stride +
                            static_cast<size_t>(inside_.left()) * static_cast<size_t>(bytesPerPixel_),
                        bytes);
    }

private:
    QRect clip_, inside_;
    int bytesPerPixel_;
    QImage* out_;
};

// The area filter, fed source rows of red-green-blue pixels top to bottom,
// writing each output row of an RGB888 image as soon as its last source row
// is in. Positions are kept in whole numbers: a source pixel spans
// outputSize units of its axis and an output pixel sourceSize units, so
// every overlap is exact, and each output pixel's weights add up to
// sourceWidth x sourceHeight.
class AreaScaler {
public:
    AreaScaler(int sourceWidth, int sourceHeight, QImage* out)
        : sourceWidth_(static_cast<uint64_t>(sourceWidth)), sourceHeight_(static_cast<uint64_t>(sourceHeight)),
          outWidth_(static_cast<uint64_t>(out->width())), outHeight_(static_cast<uint64_t>(out->height())),
          out_(out), tapStart_(outWidth_ + 1), row_(outWidth_ * 3), sums_(outWidth_ * 3)
    {
        for (uint64_t x = 0; x < outWidth_; ++x) {
            tapStart_[x] = taps_.size();
            const uint64_t begin = x * sourceWidth_, end = begin + sourceWidth_;
            for (uint64_t column = begin / outWidth_; column * outWidth_ < end; ++column) {
                const uint64_t weight =
                    std::min(end, (column + 1) * outWidth_) - std::max(begin, column * outWidth_);
                taps_.push_back({static_cast<uint32_t>(column), static_cast<uint32_t>(weight)});
            }
        }
        tapStart_[outWidth_] = taps_.size();
    }

    // sourceWidth pixels.
    void AddRow(const uint8_t* rgb)
    {
        for (uint64_t x = 0; x < outWidth_; ++x) {
            uint64_t red = 0, green = 0, blue = 0;
            for (size_t t = tapStart_[x]; t < tapStart_[x + 1]; ++t) {
                const uint8_t* pixel = rgb + size_t{taps_[t].column} * 3;
                red += uint64_t{taps_[t].weight} * pixel[0];
                green += uint64_t{taps_[t].weight} * pixel[1];
                blue += uint64_t{taps_[t].weight} * pixel[2];
            }
            row_[x * 3] = red, row_[x * 3 + 1] = green, row_[x * 3 + 2] = blue;
        }
        const uint64_t begin = sourceRow_ * outHeight_, end = begin + outHeight_;
        while (outRow_ < outHeight_) {
            const uint64_t outEnd = (outRow_ + 1) * sourceHeight_;
            const uint64_t weight = std::min(end, outEnd) - std::max(begin, outRow_ * sourceHeight_);
            for (size_t i = 0; i < sums_.size(); ++i)
                sums_[i] += weight * row_[i];
            if (outEnd > end)
                break;
            EmitRow();
        }
        ++sourceRow_;
    }

private:
    struct Tap {
        uint32_t column;
        uint32_t weight;
    };

    void EmitRow()
    {
        const uint64_t total = sourceWidth_ * sourceHeight_;
        uchar* line = out_->scanLine(static_cast<int>(outRow_));
        for (size_t i = 0; i < sums_.size(); ++i) {
            line[i] = static_cast<uchar>((sums_[i] + total / 2) / total);
            sums_[i] = 0;
        }
        ++outRow_;
    }

    uint64_t sourceWidth_, sourceHeight_, outWidth_, outHeight_;
    QImage* out_;
    std::vector<Tap> taps_;
    std::vector<size_t> tapStart_;
    std::vector<uint64_t> row_;  // the source row filtered across: weights add up to sourceWidth
    std::vector<uint64_t> sums_; // the output row so far
    uint64_t sourceRow_ = 0;
    uint64_t outRow_ = 0;
};

// The clip's rows, widened to the clip with the pad colour where it lies
// outside the picture, into the area filter.
class ScaleSink : public RowSink {
public:
    ScaleSink(const QRect& clip, const QRect& inside, const uint8_t pad[3], QImage* out)
        : clip_(clip), inside_(inside), scaler_(clip.width(), clip.height(), out),
          row_(static_cast<size_t>(clip.width()) * 3)
    {
        for (size_t i = 0; i < row_.size(); i += 3)
            std::memcpy(&row_[i], pad, 3);
        padRow_ = row_;
    }

    // The clip's rows above the picture.
    void Start()
    {
        if (!inside_.isEmpty())
            AddPadRows(inside_.top() - clip_.top());
    }

    void Rows(uint32_t first, uint32_t count, const uint8_t* rows, size_t stride) override
    {
        // A clip that misses the picture takes no rows; its empty inside
        // has no left edge to place them at (End pads the whole clip).
        if (inside_.isEmpty())
            return;
        const int from = std::max(static_cast<int>(first), inside_.top());
        const int to = std::min(static_cast<int>(first + count) - 1, inside_.bottom());
        const auto bytes = static_cast<size_t>(inside_.width()) * 3;
        uint8_t* target = row_.data() + static_cast<size_t>(inside_.left() - clip_.left()) * 3;
        for (int y = from; y <= to; ++y) {
            std::memcpy(target,
                        rows + static_cast<size_t>(y - static_cast<int>(first)) * stride +
                            static_cast<size_t>(inside_.left()) * 3,
                        bytes);
            scaler_.AddRow(row_.data());
        }
    }

    // The clip's rows below the picture, or all of them when it misses the
    // picture.
    void End() { AddPadRows(inside_.isEmpty() ? clip_.height() : clip_.bottom() - inside_.bottom()); }

private:
    void AddPadRows(int count)
    {
        for (int i = 0; i < count; ++i)
            scaler_.AddRow(padRow_.data());
    }

    QRect clip_, inside_;
    AreaScaler scaler_;
    std::vector<uint8_t> row_, padRow_;
};

using DecoderPtr = std::unique_ptr<yrv_decoder, decltype(&yrv_decoder_destroy)>;

class YrvHandler : public QImageIOHandler {
public:
    static bool canRead(QIODevice* device)
    {
        if (device == nullptr)
            return false;
        const QByteArray head = device->peek(kSignatureBytes);
        return head.size() == kSignatureBytes && static_cast<uchar>(head[0]) == 0x83 &&
               static_cast<uchar>(head[1]) == 0xA1 && (head[0x10] == 1 || head[0x10] == 2);
    }

    bool canRead() const override
    {
        if (!canRead(device()))
            return false;
        setFormat("yrv");
        return true;
    }

    bool read(QImage* image) override
    {
        QIODevice* const in = device();
        if (in == nullptr)
            return Fail(QStringLiteral("no device to read from"));

        // The header and colour table, read as far as libyrv says they go
        // (a colour table may take up to 33 MB).
        QByteArray head;
        yrv_info info = NewInfo();
        yrv_error error = NewError();
        for (qint64 wanted = kPiece;;) {
            const QByteArray more = in->read(wanted - head.size());
            head += more;
            const yrv_status status = yrv_read_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                                    static_cast<size_t>(head.size()), &info, &error);
            if (status == YRV_STATUS_OK)
                break;
            if (status != YRV_STATUS_TRUNCATED_HEADER || more.isEmpty() ||
                error.offset <= static_cast<uint64_t>(head.size()))
                return Fail(error);
            // Qt sets aside what is asked for before it reads: never more
            // than twice what the device has given.
            wanted = std::min(static_cast<qint64>(error.offset), 2 * head.size() + kPiece);
        }

        const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
        const QRect picture(0, 0, width, height);
        QRect clip = picture;
        if (clipRect_.isValid()) {
            if (clipRect_.width() > kMaxSide || clipRect_.height() > kMaxSide)
                return Fail(QStringLiteral("the clip rectangle, %1 x %2, is larger than any picture")
                                .arg(clipRect_.width())
                                .arg(clipRect_.height()));
            clip = clipRect_;
        } else if (!clipRect_.isNull()) {
            return Fail(QStringLiteral("the clip rectangle is empty"));
        }
        QSize outSize = clip.size();
        if (scaledSize_.isValid()) {
            if (scaledSize_.isEmpty())
                return Fail(QStringLiteral("the scaled size is empty"));
            outSize = scaledSize_;
        }
        const QRect inside = clip.intersected(picture);
        const bool scaling = outSize != clip.size();
        const bool whole = !scaling && clip == picture;
        const bool indexed = info.depth == 8;

        const yrv_limits limits = DecoderLimits(whole);
        yrv_decoder* created = nullptr;
        const yrv_status made =
            yrv_decoder_create(indexed && !scaling ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_RGB24, &limits, &created, &error);
        const DecoderPtr decoder(created, yrv_decoder_destroy);
        if (made != YRV_STATUS_OK ||
            yrv_decoder_feed(decoder.get(), reinterpret_cast<const uint8_t*>(head.constData()),
                             static_cast<size_t>(head.size()), &error) != YRV_STATUS_OK)
            return Fail(error);
        head.clear();
        head.squeeze();

        QImage out;
        if (!Allocate(outSize, scaling ? QImage::Format_RGB888 : indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888,
                      &out))
            return false;
        if (indexed && !scaling) {
            QVector<QRgb> table(256);
            for (int i = 0; i < 256; ++i)
                table[i] = qRgb(info.palette[i][0], info.palette[i][1], info.palette[i][2]);
            out.setColorTable(table);
        }

        std::unique_ptr<ClipSink> clipSink;
        std::unique_ptr<ScaleSink> scaleSink;
        yrv_status status;
        if (whole) {
            status = yrv_decoder_set_output(decoder.get(), out.bits(), static_cast<size_t>(out.sizeInBytes()),
                                            static_cast<size_t>(out.bytesPerLine()), &error);
        } else if (!scaling) {
            if (inside != clip)
                out.fill(0);
            clipSink = std::make_unique<ClipSink>(clip, inside, indexed ? 1 : 3, &out);
            status = yrv_decoder_set_callback(decoder.get(), RowSink::Call, clipSink.get(), &error);
        } else {
            // What QImage::copy puts outside the picture: index 0, or black.
            const uint8_t pad[3] = {indexed ? info.palette[0][0] : uint8_t{0},
                                    indexed ? info.palette[0][1] : uint8_t{0},
                                    indexed ? info.palette[0][2] : uint8_t{0}};
            scaleSink = std::make_unique<ScaleSink>(clip, inside, pad, &out);
            scaleSink->Start();
            status = yrv_decoder_set_callback(decoder.get(), RowSink::Call, scaleSink.get(), &error);
        }
        if (status != YRV_STATUS_OK)
            return Fail(error);

        // The rows after the last one needed are not decoded.
        const uint32_t rowsNeeded = inside.isEmpty() ? 0 : static_cast<uint32_t>(inside.bottom() + 1);
        std::vector<char> piece(kPiece);
        while (yrv_decoder_rows_done(decoder.get()) < rowsNeeded) {
            const qint64 got = in->read(piece.data(), kPiece);
            if (got <= 0)
                break;
            if (yrv_decoder_feed(decoder.get(), reinterpret_cast<const uint8_t*>(piece.data()),
                                 static_cast<size_t>(got), &error) != YRV_STATUS_OK)
                return Fail(error);
        }
        // Rows still missing come from a file cut short; finishing decodes
        // them as the plug-in does and says where the data ended.
        if (rowsNeeded == info.height || yrv_decoder_rows_done(decoder.get()) < rowsNeeded) {
            yrv_decode_result result{};
            result.struct_size = sizeof result;
            if (yrv_decoder_finish(decoder.get(), &result, &error) != YRV_STATUS_OK)
                return Fail(error);
            if (result.truncated)
                out.setText(QStringLiteral("yrv::truncated"), QString::number(result.first_missing_pixel));
        }
        if (scaleSink != nullptr)
            scaleSink->End();
        *image = out;
        return true;
    }

    bool write(const QImage& image) override
    {
        if (image.isNull())
            return Fail(QStringLiteral("the image is empty"));
        yrv_error error = NewError();
        uint8_t* file = nullptr;
        size_t fileSize = 0;
        const auto width = static_cast<uint32_t>(image.width());
        const auto height = static_cast<uint32_t>(image.height());
        yrv_status status;
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() > 0 && IsOpaque(image.colorTable())) {
            std::vector<uint8_t> palette;
            for (const QRgb colour : image.colorTable())
                palette.insert(palette.end(), {static_cast<uint8_t>(qRed(colour)), static_cast<uint8_t>(qGreen(colour)),
                                               static_cast<uint8_t>(qBlue(colour))});
            status = yrv_encode_indexed(width, height, image.constBits(), static_cast<size_t>(image.sizeInBytes()),
                                        static_cast<size_t>(image.bytesPerLine()), palette.data(),
                                        static_cast<uint32_t>(image.colorCount()), nullptr, &file, &fileSize, &error);
        } else {
            // Straight alpha, as the library composites it.
            const bool alpha = image.hasAlphaChannel();
            const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
            if (pixels.isNull())
                return Fail(QStringLiteral("no memory to convert a %1 x %2 image").arg(width).arg(height));
            yrv_encode_options options{};
            options.struct_size = sizeof options;
            status = yrv_encode_pixels(width, height, alpha ? YRV_LAYOUT_RGBA32 : YRV_LAYOUT_RGB24, pixels.constBits(),
                                       static_cast<size_t>(pixels.sizeInBytes()),
                                       static_cast<size_t>(pixels.bytesPerLine()), &options, &file, &fileSize,
                                       nullptr, &error);
        }
        if (status != YRV_STATUS_OK)
            return Fail(QStringLiteral("cannot write a %1 x %2 image: %3")
                            .arg(width)
                            .arg(height)
                            .arg(QString::fromUtf8(error.message)));
        const auto written = device()->write(reinterpret_cast<const char*>(file), static_cast<qint64>(fileSize));
        yrv_free(file);
        if (written != static_cast<qint64>(fileSize))
            return Fail(QStringLiteral("could not write the picture: %1").arg(device()->errorString()));
        return true;
    }

    bool supportsOption(ImageOption option) const override
    {
        return option == Size || option == ImageFormat || option == ScaledSize || option == ClipRect;
    }

    QVariant option(ImageOption option) const override
    {
        if (option == ScaledSize)
            return scaledSize_;
        if (option == ClipRect)
            return clipRect_;
        yrv_info info = NewInfo();
        if ((option != Size && option != ImageFormat) || !PeekInfo(info))
            return {};
        if (option == Size)
            return QSize(static_cast<int>(info.width), static_cast<int>(info.height));
        return static_cast<int>(info.depth == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888);
    }

    void setOption(ImageOption option, const QVariant& value) override
    {
        if (option == ScaledSize)
            scaledSize_ = value.toSize();
        else if (option == ClipRect)
            clipRect_ = value.toRect();
    }

    int imageCount() const override { return 1; }

private:
    // The header and colour table, from bytes peeked at the device's
    // position, which stays where it was. A table longer than the first
    // peek is peeked again at the size libyrv asks for, never more than the
    // device holds. A device that cannot seek (a pipe, a socket) may give a
    // peek less than asked for while more is on its way: it is asked again
    // for as long as it brings more, for at most twice what it has brought,
    // as Qt sets aside what is asked for before it reads.
    bool PeekInfo(yrv_info& info) const
    {
        QIODevice* const in = device();
        if (in == nullptr)
            return false;
        const qint64 held = in->isSequential() ? -1 : in->size() - in->pos();
        qint64 wanted = held < 0 ? kFirstPeek : std::min(kFirstPeek, held);
        QByteArray head;
        for (;;) {
            const qint64 before = head.size();
            head = in->peek(wanted);
            yrv_error error = NewError();
            const yrv_status status = yrv_read_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                                    static_cast<size_t>(head.size()), &info, &error);
            if (status != YRV_STATUS_TRUNCATED_HEADER || head.size() <= before ||
                (held >= 0 && error.offset > static_cast<uint64_t>(held)))
                return status == YRV_STATUS_OK;
            wanted = std::max(wanted, std::min(static_cast<qint64>(error.offset), 2 * head.size() + kFirstPeek));
        }
    }

    static bool IsOpaque(const QVector<QRgb>& table)
    {
        return std::all_of(table.begin(), table.end(), [](QRgb colour) { return qAlpha(colour) == 255; });
    }

    QSize scaledSize_;
    QRect clipRect_;
};

class YrvPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "yrv.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (format == "yrv")
            return Capabilities(CanRead | CanWrite);
        if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable())
            return {};
        return YrvHandler::canRead(device) ? Capabilities(CanRead) : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new YrvHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("yrv") : format);
        return handler;
    }
};

} // namespace

#include "yrv_image_plugin.moc"
