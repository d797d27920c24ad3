// SPDX-License-Identifier: MIT
// libqyrv.so: YRV pictures for Qt's image I/O (QImageReader, QImageWriter
// and so every program that opens pictures through Qt: LXQt's and KDE's
// viewers and file managers, qimgv, ...), over libyrv's C interface, so the
// pixels are the ones a Susie viewer gets. One source for Qt 5 and Qt 6.
//
// Reading gives QImage::Format_Indexed8 with the picture's 256-entry
// colour table for 8-bit pictures and Format_RGB888 for 15-bit ones,
// decoded straight into the image's rows. The size and format come from the
// header alone, peeked without consuming the device, as viewers ask for
// them before they decode. Scaling is left to QImageReader, which scales
// the decoded picture itself when a handler does not.
//
// A file cut short decodes as the plug-in decodes it, the missing data
// reading as zero; the image's text "yrv::truncated" then holds the first
// pixel (row by row from the top left) that came from missing data. Any
// other fault makes read() return false, which QImageReader reports as
// invalid data, with libyrv's words for the fault logged in the category
// "yrv.imageformats".
//
// Writing keeps an indexed image's own colour table; any other image is
// written as an 8-bit picture when it holds at most 256 colours as the
// format keeps them (five bits a channel), else as a 15-bit one. Alpha is
// dropped: the format has none.
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>
#include <QLoggingCategory>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstring>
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

yrv_error NewError()
{
    yrv_error error{};
    error.struct_size = sizeof error;
    return error;
}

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
        const QByteArray bytes = device()->readAll();
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        const auto size = static_cast<size_t>(bytes.size());
        yrv_info info{};
        info.struct_size = sizeof info;
        yrv_error error = NewError();
        if (yrv_read_info(data, size, &info, &error) != YRV_STATUS_OK ||
            yrv_dib_info(data, size, nullptr, 0, nullptr, &error) == YRV_STATUS_TOO_LARGE)
            return Fail(error);

        const bool indexed = info.depth == 8;
        const QSize pictureSize(static_cast<int>(info.width), static_cast<int>(info.height));
        const QImage::Format format = indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888;
        QImage out;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Held to QImageReader's allocation limit.
        if (!QImageIOHandler::allocateImage(pictureSize, format, &out))
            return Fail(QStringLiteral("no memory for a %1 x %2 picture within the reader's allocation limit")
                            .arg(pictureSize.width())
                            .arg(pictureSize.height()));
#else
        out = QImage(pictureSize, format);
        if (out.isNull())
            return Fail(QStringLiteral("no memory for a %1 x %2 picture").arg(pictureSize.width()).arg(pictureSize.height()));
#endif
        yrv_decode_result result{};
        result.struct_size = sizeof result;
        if (yrv_decode(data, size, indexed ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_RGB24, out.bits(),
                       static_cast<size_t>(out.sizeInBytes()), static_cast<size_t>(out.bytesPerLine()), &result,
                       &error) != YRV_STATUS_OK)
            return Fail(error);
        if (indexed) {
            QVector<QRgb> table(256);
            for (int i = 0; i < 256; ++i)
                table[i] = qRgb(result.palette[i][0], result.palette[i][1], result.palette[i][2]);
            out.setColorTable(table);
        }
        if (result.truncated)
            out.setText(QStringLiteral("yrv::truncated"), QString::number(result.first_missing_pixel));
        *image = out;
        return true;
    }

    bool write(const QImage& image) override
    {
        if (image.isNull())
            return false;
        yrv_error error = NewError();
        uint8_t* file = nullptr;
        size_t fileSize = 0;
        const auto width = static_cast<uint32_t>(image.width());
        const auto height = static_cast<uint32_t>(image.height());
        yrv_status status;
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= 256) {
            std::vector<uint8_t> palette;
            for (const QRgb colour : image.colorTable())
                palette.insert(palette.end(), {static_cast<uint8_t>(qRed(colour)), static_cast<uint8_t>(qGreen(colour)),
                                               static_cast<uint8_t>(qBlue(colour))});
            status = yrv_encode_indexed(width, height, image.constBits(), static_cast<size_t>(image.sizeInBytes()),
                                        static_cast<size_t>(image.bytesPerLine()), palette.data(),
                                        static_cast<uint32_t>(image.colorCount()), nullptr, &file, &fileSize, &error);
        } else {
            status = EncodeRgb(image.convertToFormat(QImage::Format_RGB888), &file, &fileSize, &error);
        }
        if (status != YRV_STATUS_OK)
            return Fail(error);
        const auto written = device()->write(reinterpret_cast<const char*>(file), static_cast<qint64>(fileSize));
        yrv_free(file);
        if (written != static_cast<qint64>(fileSize)) {
            qCWarning(lcYrv, "could not write the picture: %s", qPrintable(device()->errorString()));
            return false;
        }
        return true;
    }

    bool supportsOption(ImageOption option) const override { return option == Size || option == ImageFormat; }

    QVariant option(ImageOption option) const override
    {
        yrv_info info{};
        info.struct_size = sizeof info;
        if (!supportsOption(option) || !PeekInfo(info))
            return {};
        if (option == Size)
            return QSize(static_cast<int>(info.width), static_cast<int>(info.height));
        return static_cast<int>(info.depth == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888);
    }

    int imageCount() const override { return 1; }

private:
    // The header and colour table, from bytes peeked at the device's
    // position, which stays where it was.
    bool PeekInfo(yrv_info& info) const
    {
        if (device() == nullptr)
            return false;
        yrv_error error = NewError();
        QByteArray head = device()->peek(kFirstPeek);
        yrv_status status = yrv_read_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                          static_cast<size_t>(head.size()), &info, &error);
        if (status == YRV_STATUS_TRUNCATED_HEADER && error.offset > static_cast<quint64>(head.size())) {
            head = device()->peek(static_cast<qint64>(error.offset));
            status = yrv_read_info(reinterpret_cast<const uint8_t*>(head.constData()),
                                   static_cast<size_t>(head.size()), &info, &error);
        }
        return status == YRV_STATUS_OK;
    }

    // An 8-bit picture when the rows hold at most 256 colour words, else a
    // 15-bit one.
    static yrv_status EncodeRgb(const QImage& rgb, uint8_t** file, size_t* fileSize, yrv_error* error)
    {
        const auto width = static_cast<uint32_t>(rgb.width());
        const auto height = static_cast<uint32_t>(rgb.height());
        std::vector<uint8_t> indices(std::size_t{width} * height);
        std::vector<uint8_t> palette;
        std::vector<uint16_t> slot(1u << 15); // a colour word's index + 1; 0: not met yet
        bool fits = true;
        for (uint32_t y = 0; y < height && fits; ++y) {
            const uchar* pixel = rgb.constScanLine(static_cast<int>(y));
            for (uint32_t x = 0; x < width; ++x, pixel += 3) {
                const unsigned word = (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | pixel[2] >> 3;
                if (slot[word] == 0) {
                    if (palette.size() == 3 * 256) {
                        fits = false;
                        break;
                    }
                    palette.insert(palette.end(), pixel, pixel + 3);
                    slot[word] = static_cast<uint16_t>(palette.size() / 3);
                }
                indices[std::size_t{y} * width + x] = static_cast<uint8_t>(slot[word] - 1);
            }
        }
        if (fits)
            return yrv_encode_indexed(width, height, indices.data(), indices.size(), 0, palette.data(),
                                      static_cast<uint32_t>(palette.size() / 3), nullptr, file, fileSize, error);
        return yrv_encode_rgb(width, height, rgb.constBits(), static_cast<size_t>(rgb.sizeInBytes()),
                              static_cast<size_t>(rgb.bytesPerLine()), nullptr, file, fileSize, error);
    }

    static bool Fail(const yrv_error& error) { return Fail(QString::fromUtf8(error.message)); }

    static bool Fail(const QString& message)
    {
        qCWarning(lcYrv, "%s", qPrintable(message));
        return false;
    }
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
