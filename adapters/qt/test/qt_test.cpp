// SPDX-License-Identifier: MIT
// The Qt image plug-in through QImageReader and QImageWriter, as programs
// use them, in a QGuiApplication on the offscreen platform with
// QT_PLUGIN_PATH at the build: the same checks for the Qt 5 and the Qt 6
// build. Every fixture must read as its bitmap (which Qt's own BMP reader
// reads), from a file and from a QBuffer; the size comes from the header
// without consuming the device; faults fail with an error; writing
// round-trips; and truncations and changed bytes never crash and agree with
// libyrv on what the bytes hold.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "yrv/yrv.h"

namespace {

const QString kData = QStringLiteral(YRV_TEST_DATA);

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QString Valid(const QString& name, const char* extension = ".yrv")
{
    return kData + QStringLiteral("/valid/") + name + QLatin1String(extension);
}

QStringList Fixtures()
{
    QStringList names;
    for (const QString& file : QDir(kData + QStringLiteral("/valid")).entryList({QStringLiteral("*.yrv")}))
        names << file.chopped(4);
    return names;
}

yrv_info InfoOf(const QByteArray& file)
{
    yrv_info info{};
    info.struct_size = sizeof info;
    EXPECT_EQ(yrv_read_info(reinterpret_cast<const uint8_t*>(file.constData()), static_cast<size_t>(file.size()),
                            &info, nullptr),
              YRV_STATUS_OK);
    return info;
}

// The fixture's bitmap, as Qt's BMP reader has it.
QImage Expected(const QString& name)
{
    QImage bmp(Valid(name, ".bmp"));
    EXPECT_FALSE(bmp.isNull()) << name.toStdString();
    return bmp;
}

// Exactly the pixels of the bitmap: for 8-bit pictures the same indices and
// 256-entry colour table, for 15-bit ones the same colours in 24 bits.
void ExpectSamePicture(const QImage& image, const QImage& bmp, const std::string& what)
{
    ASSERT_FALSE(image.isNull()) << what;
    ASSERT_EQ(image.size(), bmp.size()) << what;
    if (bmp.format() == QImage::Format_Indexed8) {
        ASSERT_EQ(image.format(), QImage::Format_Indexed8) << what;
        EXPECT_EQ(image.colorTable(), bmp.colorTable()) << what;
        for (int y = 0; y < image.height(); ++y)
            ASSERT_EQ(0, std::memcmp(image.constScanLine(y), bmp.constScanLine(y), std::size_t(image.width())))
                << what << ": row " << y;
    } else {
        ASSERT_EQ(image.format(), QImage::Format_RGB888) << what;
        EXPECT_TRUE(image == bmp.convertToFormat(QImage::Format_RGB888)) << what;
    }
}

// What the plug-in logs, caught while it lives.
class LoggedWarnings {
public:
    LoggedWarnings()
    {
        caught_.clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (context.category != nullptr && std::string(context.category) == "yrv.imageformats")
                caught_ += message + QLatin1Char('\n');
        });
    }
    ~LoggedWarnings() { qInstallMessageHandler(previous_); }
    std::string Text() const { return caught_.toStdString(); }

private:
    static inline QString caught_;
    QtMessageHandler previous_;
};

TEST(QtPlugin, IsListedWithItsTypeForReadingAndWriting)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("yrv"))
        << "no yrv plug-in: is QT_PLUGIN_PATH the build's plugins folder?";
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-yrv"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("yrv"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-yrv"));
}

TEST(QtRead, EveryFixtureFromAFileAndFromABuffer)
{
    for (const QString& name : Fixtures()) {
        const std::string what = name.toStdString();
        const QImage bmp = Expected(name);

        QImageReader fromFile(Valid(name));
        EXPECT_EQ(fromFile.format(), "yrv") << what;
        EXPECT_EQ(fromFile.imageCount(), 1) << what;
        ExpectSamePicture(fromFile.read(), bmp, what + " from its file");
        EXPECT_TRUE(fromFile.text(QStringLiteral("yrv::truncated")).isEmpty()) << what;

        // Known by its content alone.
        QByteArray bytes = ReadBytes(Valid(name));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader fromBuffer(&buffer);
        EXPECT_EQ(fromBuffer.format(), "yrv") << what;
        ExpectSamePicture(fromBuffer.read(), bmp, what + " from a buffer");
    }
}

// Viewers ask for the size before they decode: it comes from the header,
// and the device stays where it was.
TEST(QtRead, SizeAndFormatFromTheHeaderAlone)
{
    for (const QString& name : {QStringLiteral("t8-w33-rectangles"), QStringLiteral("c15-w33-bricks")}) {
        QByteArray bytes = ReadBytes(Valid(name));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "yrv");
        EXPECT_EQ(reader.size(), QSize(33, name.startsWith('t') ? 20 : 24));
        EXPECT_EQ(reader.imageFormat(), name.startsWith('t') ? QImage::Format_Indexed8 : QImage::Format_RGB888);
        EXPECT_EQ(buffer.pos(), 0);
        ExpectSamePicture(reader.read(), Expected(name), name.toStdString());
    }

    // A header alone, of a 60000 x 30000 picture: its size, without the
    // gigabytes of pixels.
    QByteArray header = ReadBytes(Valid(QStringLiteral("t8-w07-checker")));
    header.truncate(static_cast<int>(InfoOf(header).data_offset));
    header[0x1C] = 0x60, header[0x1D] = char(0xEA), header[0x1E] = 0x30, header[0x1F] = 0x75;
    QBuffer buffer(&header);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "yrv");
    EXPECT_EQ(reader.size(), QSize(60000, 30000));
    EXPECT_EQ(buffer.pos(), 0);
}

TEST(QtRead, AtAScaledSize)
{
    QImageReader reader(Valid(QStringLiteral("t8-640x480-landscape")));
    reader.setScaledSize(QSize(160, 120));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(160, 120));
}

// A file cut inside its stream shows what the plug-in shows, and says from
// which pixel on the data was missing.
TEST(QtRead, CutFileKeepsItsPictureAndSaysWhere)
{
    QByteArray cut = ReadBytes(Valid(QStringLiteral("c15-640x480-gradient")));
    cut.truncate(cut.size() / 2);
    yrv_decode_result result{};
    result.struct_size = sizeof result;
    std::vector<uint8_t> rgb(640 * 480 * 3);
    ASSERT_EQ(yrv_decode(reinterpret_cast<const uint8_t*>(cut.constData()), static_cast<size_t>(cut.size()),
                         YRV_LAYOUT_RGB24, rgb.data(), rgb.size(), 0, &result, nullptr),
              YRV_STATUS_OK);
    ASSERT_TRUE(result.truncated);

    QBuffer buffer(&cut);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "yrv");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.text(QStringLiteral("yrv::truncated")), QString::number(result.first_missing_pixel));
    for (int y = 0; y < 480; ++y)
        ASSERT_EQ(0, std::memcmp(image.constScanLine(y), rgb.data() + y * 640 * 3, 640 * 3)) << "row " << y;
}

// Faults: read() fails, QImageReader says so, and the log names the fault.
TEST(QtRead, FaultsFailWithAnErrorThatNamesThem)
{
    QByteArray tooLarge = ReadBytes(Valid(QStringLiteral("c15-w07-checker")));
    tooLarge[0x1C] = tooLarge[0x1D] = tooLarge[0x1E] = tooLarge[0x1F] = char(0xFF); // 65535 x 65535, 15-bit
    struct Case {
        const char* name;
        QByteArray data;
        const char* words;
    } const cases[] = {
        {"bad-signature", ReadBytes(kData + "/invalid/bad-signature.yrv"), "not a YRV picture"},
        {"pixel-format-3", ReadBytes(kData + "/invalid/pixel-format-3.yrv"), "pixel format"},
        {"zero-width", ReadBytes(kData + "/invalid/zero-width.yrv"), "width is zero"},
        {"zero-height", ReadBytes(kData + "/invalid/zero-height.yrv"), "height is zero"},
        {"colour-table-cut-short", ReadBytes(kData + "/invalid/colour-table-cut-short.yrv"),
         "ends inside the header or colour table"},
        {"a PNG signature", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a YRV picture"},
        {"65535 x 65535 15-bit", tooLarge, "too large"},
    };
    for (const Case& c : cases) {
        QByteArray data = c.data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "yrv");
        const LoggedWarnings log;
        const QImage image = reader.read();
        EXPECT_TRUE(image.isNull()) << c.name;
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError) << c.name;
        EXPECT_FALSE(reader.errorString().isEmpty()) << c.name;
        EXPECT_NE(log.Text().find(c.words), std::string::npos) << c.name << ": " << log.Text();
    }

    // Without a format, a file that is no YRV picture is not taken for one.
    QByteArray notYrv = ReadBytes(kData + "/invalid/pixel-format-3.yrv");
    QBuffer buffer(&notYrv);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_NE(QImageReader(&buffer).format(), "yrv");
}

QImage WrittenAndReadBack(const QImage& image, uint32_t* depth)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "yrv");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    *depth = InfoOf(file).depth;
    return QImage::fromData(file, "yrv");
}

// An indexed image keeps its table; others are 8-bit with at most 256
// colours, else 15-bit; each reads back as the picture.
TEST(QtWrite, RoundTripsAtTheDepthItsColoursNeed)
{
    uint32_t depth = 0;
    const QImage indexed(Valid(QStringLiteral("t8-w17-rings")));
    ExpectSamePicture(WrittenAndReadBack(indexed, &depth), indexed, "an indexed image");
    EXPECT_EQ(depth, 8u);

    struct Case {
        const char* name;
        uint32_t depth;
    } const cases[] = {{"c15-w07-checker", 8}, {"c15-w48-noise", 15}, {"t8-w32-xor", 8}};
    for (const Case& c : cases) {
        const QImage original = QImage(Valid(QLatin1String(c.name))).convertToFormat(QImage::Format_ARGB32);
        const QImage back = WrittenAndReadBack(original, &depth);
        EXPECT_EQ(depth, c.depth) << c.name;
        EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB32) == original.convertToFormat(QImage::Format_RGB32))
            << c.name;
    }
}

// Every prefix and every byte turned over of two small fixtures: the reader
// succeeds exactly when libyrv decodes the bytes, with its pixels.
TEST(QtSweep, TruncationsAndChangedBytes)
{
    const LoggedWarnings quiet;
    for (const QString& name : {QStringLiteral("t8-w07-checker"), QStringLiteral("c15-w07-checker")}) {
        const QByteArray whole = ReadBytes(Valid(name));
        std::vector<QByteArray> cases;
        for (int size = 0; size < whole.size(); ++size)
            cases.push_back(whole.left(size));
        for (int at = 0; at < whole.size(); ++at) {
            cases.push_back(whole);
            cases.back()[at] = char(~cases.back()[at]);
        }
        for (QByteArray& data : cases) {
            uint8_t* pixels = nullptr;
            size_t stride = 0;
            yrv_decode_result result{};
            result.struct_size = sizeof result;
            const bool decodes = yrv_decode_alloc(reinterpret_cast<const uint8_t*>(data.constData()),
                                                  static_cast<size_t>(data.size()), YRV_LAYOUT_RGB24, &pixels,
                                                  &stride, &result, nullptr) == YRV_STATUS_OK;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            const QImage image = QImageReader(&buffer, "yrv").read();
            ASSERT_EQ(!image.isNull(), decodes) << name.toStdString() << ": a case of " << data.size() << " bytes";
            if (decodes) {
                const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
                for (int y = 0; y < rgb.height(); ++y)
                    ASSERT_EQ(0, std::memcmp(rgb.constScanLine(y), pixels + std::size_t(y) * stride, stride));
            }
            yrv_free(pixels);
        }
    }
}

} // namespace

// Qt reads QT_PLUGIN_PATH and QT_QPA_PLATFORM when the application starts:
// set first, they point it at the built plug-in and a platform that needs
// no display.
int main(int argc, char** argv)
{
    setenv("QT_PLUGIN_PATH", YRV_TEST_PLUGIN_PATH, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
