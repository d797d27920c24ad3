// SPDX-License-Identifier: MIT
// The Qt image plug-in through QImageReader and QImageWriter, as programs
// use them, in a QGuiApplication on the offscreen platform with
// QT_PLUGIN_PATH at the build: the same checks for the Qt 5 and the Qt 6
// build. Every fixture must read as its bitmap (which Qt's own BMP reader
// reads), from a file and from a QBuffer; the size comes from the header
// without consuming the device, however long its colour table; a clip is
// what QImage::copy gives and a scaled size what the area filter written
// out below gives; pictures claiming more than the limits allow are
// refused from their header, and a large ordinary one still opens; faults
// fail with an error; writing round-trips at the depth the colours need;
// and truncations and changed bytes never crash and agree with libyrv on
// what the bytes hold.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "yrv/yrv.h"

// The sanitize tree's leak check (clang's ASan; gcc says so otherwise).
#if defined(__SANITIZE_ADDRESS__)
#define YRV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YRV_LEAK_CHECKED 1
#endif
#endif
#ifndef YRV_LEAK_CHECKED
#define YRV_LEAK_CHECKED 0
#endif
#if YRV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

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

// A device that hands out its bytes a few hundred at a time and cannot
// seek, as a pipe or a socket does.
class TrickleDevice : public QIODevice {
public:
    explicit TrickleDevice(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 n = std::min<qint64>({size, 300, bytes_.size() - at_});
        std::memcpy(data, bytes_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

// t8-w07-checker with its 16-entry table stored as 300 entries x 4, the
// 16 colours over and over: a header of 2436 bytes, longer than the
// first look at a device takes. The stream is the fixture's, so the
// indices are its indices, and entry i of the colour table is its entry
// i % 16.
QByteArray WithLongTable()
{
    const QByteArray original = ReadBytes(Valid(QStringLiteral("t8-w07-checker")));
    const yrv_info info = InfoOf(original);
    EXPECT_EQ(info.colour_table_entries, 16u);
    const QByteArray table = original.mid(0x24, 32);
    QByteArray file = original.left(0x20);
    file += QByteArray("\x2C\x01\x04\x00", 4); // 300 entries x 4
    for (int words = 0; words < 1200; words += 16)
        file += table;
    file.truncate(0x24 + 2400);
    while (file.size() % 4 != 0)
        file += '\0';
    file += original.mid(static_cast<int>(info.data_offset));
    return file;
}

TEST(QtRead, SizeAndFormatPastALongColourTable)
{
    const QByteArray file = WithLongTable();
    ASSERT_GT(InfoOf(file).data_offset, 2048u);
    QImage expected = Expected(QStringLiteral("t8-w07-checker"));
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = expected.colorTable()[i % 16];
    expected.setColorTable(table);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long-table.yrv"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    TrickleDevice trickle(file);
    QImageReader fromFile(path), fromBuffer(&buffer), fromTrickle(&trickle);
    for (auto* reader : {&fromFile, &fromBuffer, &fromTrickle}) {
        SCOPED_TRACE(reader == &fromFile ? "from a file" : reader == &fromBuffer ? "from a buffer" : "from a pipe");
        EXPECT_EQ(reader->format(), "yrv");
        EXPECT_EQ(reader->size(), QSize(7, 23));
        EXPECT_EQ(reader->imageFormat(), QImage::Format_Indexed8);
        ExpectSamePicture(reader->read(), expected, "a 2436-byte header");
    }
    EXPECT_EQ(buffer.pos(), file.size());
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

// The fixture's header claiming width x height, and its stream: a file of
// a few dozen bytes.
QByteArray Claiming(const char* fixture, int width, int height)
{
    QByteArray file = ReadBytes(Valid(QLatin1String(fixture)));
    file[0x1C] = char(width & 0xFF), file[0x1D] = char(width >> 8);
    file[0x1E] = char(height & 0xFF), file[0x1F] = char(height >> 8);
    return file;
}

QImage ReadBytesAsImage(QByteArray bytes, QImageReader::ImageReaderError* error = nullptr)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "yrv");
    QImage image = reader.read();
    if (error != nullptr)
        *error = reader.error();
    return image;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// QImageReader's allocation limit is the process's: set for one test.
class AllocationLimit {
public:
    explicit AllocationLimit(int megabytes) : previous_(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(previous_); }

private:
    int previous_;
};
#endif

// Files of a few dozen bytes claiming the largest pictures the format
// allows (and one past what it can decode): refused from the header, before
// the image is allocated (the log says so: a limit, not a lack of memory),
// while their size is still told.
TEST(QtLimits, PicturesClaimingGigabytesAreRefusedFromTheHeader)
{
    struct Case {
        const char* name;
        QByteArray data;
        QSize size;
    } const cases[] = {
        {"8-bit 65535 x 32767 (2 GiB of indices)", Claiming("t8-w07-checker", 65535, 32767), {65535, 32767}},
        {"15-bit 65535 x 16383 (3 GiB of RGB)", Claiming("c15-w07-checker", 65535, 16383), {65535, 16383}},
        {"8-bit 65535 x 65535 (past the format's limit)", Claiming("t8-w07-checker", 65535, 65535), {65535, 65535}},
    };
    std::vector<int> limits = {-1};
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    limits.push_back(0); // no allocation limit: libyrv's pixel limit still holds
#endif
    for (const int limit : limits) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const AllocationLimit allowed(limit < 0 ? QImageReader::allocationLimit() : limit);
#endif
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " at allocation limit " + std::to_string(limit);
            QByteArray data = c.data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "yrv");
            EXPECT_EQ(reader.size(), c.size) << what;
            const LoggedWarnings log;
            QElapsedTimer timer;
            timer.start();
            EXPECT_TRUE(reader.read().isNull()) << what;
            RecordProperty("milliseconds", static_cast<int>(timer.elapsed()));
            EXPECT_EQ(reader.error(), QImageReader::InvalidDataError) << what;
            // A limit or the format's own size limit, never a lack of memory.
            EXPECT_TRUE(log.Text().find("past the limits") != std::string::npos ||
                        log.Text().find("too large") != std::string::npos)
                << what << ": " << log.Text();
        }
    }
}

// 8000 x 6000 pictures, made once: 15-bit (144 MB as RGB888), each channel
// a pattern of x and y kept to its top five bits, and 8-bit (48 MB), the
// indices a pattern, so that each picture is its own expectation.
constexpr int kLargeWidth = 8000, kLargeHeight = 6000;

uint8_t Channel(int x, int y, int c)
{
    const int v[3] = {x * 255 / (kLargeWidth - 1), y * 255 / (kLargeHeight - 1), (x / 37 + y / 23) * 8};
    return static_cast<uint8_t>(v[c] & 0xF8);
}

uint8_t Index(int x, int y)
{
    return static_cast<uint8_t>((x / 3) * (y / 5) + x / 7);
}

QRgb TableEntry(int i)
{
    return qRgb(i & 0xF8, (i * 8) & 0xF8, 0x80);
}

const QByteArray& LargePicture(int depth)
{
    static const auto make = [](int bits) {
        std::vector<uint8_t> pixels(std::size_t(kLargeWidth) * kLargeHeight * (bits == 8 ? 1 : 3));
        for (int y = 0; y < kLargeHeight; ++y)
            for (int x = 0; x < kLargeWidth; ++x) {
                const std::size_t at = std::size_t(y) * kLargeWidth + x;
                if (bits == 8)
                    pixels[at] = Index(x, y);
                else
                    for (int c = 0; c < 3; ++c)
                        pixels[at * 3 + c] = Channel(x, y, c);
            }
        std::vector<uint8_t> table;
        for (int i = 0; i < 256; ++i)
            table.insert(table.end(), {uint8_t(qRed(TableEntry(i))), uint8_t(qGreen(TableEntry(i))),
                                       uint8_t(qBlue(TableEntry(i)))});
        yrv_encode_options options{};
        options.struct_size = sizeof options;
        options.parse = YRV_PARSE_GREEDY;
        uint8_t* bytes = nullptr;
        size_t size = 0;
        const yrv_status status =
            bits == 8 ? yrv_encode_indexed(kLargeWidth, kLargeHeight, pixels.data(), pixels.size(), 0, table.data(),
                                            256, &options, &bytes, &size, nullptr)
                       : yrv_encode_pixels(kLargeWidth, kLargeHeight, YRV_LAYOUT_RGB24, pixels.data(), pixels.size(),
                                           0, &options, &bytes, &size, nullptr, nullptr);
        EXPECT_EQ(status, YRV_STATUS_OK);
        QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<int>(size));
        yrv_free(bytes);
        EXPECT_EQ(InfoOf(out).depth, static_cast<uint32_t>(bits));
        return out;
    };
    static const QByteArray eight = make(8), fifteen = make(15);
    return depth == 8 ? eight : fifteen;
}

void ExpectLargePicture(const QImage& image, int depth, const QRect& area = QRect(0, 0, kLargeWidth, kLargeHeight))
{
    ASSERT_EQ(image.size(), area.size());
    ASSERT_EQ(image.format(), depth == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888);
    if (depth == 8) {
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.color(i), TableEntry(i)) << "entry " << i;
    }
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (depth == 8)
                ASSERT_EQ(row[x], Index(area.x() + x, area.y() + y)) << "pixel " << x << ", " << y;
            else
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(row[x * 3 + c], Channel(area.x() + x, area.y() + y, c))
                        << "pixel " << x << ", " << y << " channel " << c;
        }
    }
}

// Both open with Qt 5 and libyrv's defaults, and with Qt 6 at 256 MB, the
// default allocation limit from Qt 6.5 on. (Qt 6.4's is 128 MB, and Qt
// counts 4 bytes a pixel whatever the format: at it, a 48-megapixel
// picture is refused in every format, YRV as Qt's own.)
TEST(QtLimits, A48MegapixelPictureOpensAtTheDefaultLimits)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const AllocationLimit allowed(std::max(QImageReader::allocationLimit(), 256));
#endif
    for (const int depth : {8, 15})
        ExpectLargePicture(ReadBytesAsImage(LargePicture(depth)), depth);

    // A clip of its first rows: the rows after them are never read.
    for (const int depth : {8, 15}) {
        QByteArray data = LargePicture(depth);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "yrv");
        reader.setClipRect(QRect(4000, 2, 300, 8));
        ExpectLargePicture(reader.read(), depth, QRect(4000, 2, 300, 8));
        EXPECT_LT(buffer.pos(), data.size() / 4) << "of " << data.size() << " bytes";
    }
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
TEST(QtLimits, TheReadersAllocationLimitHolds)
{
    {
        const AllocationLimit allowed(64);
        const LoggedWarnings log;
        QImageReader::ImageReaderError error{};
        EXPECT_TRUE(ReadBytesAsImage(LargePicture(15), &error).isNull());
        EXPECT_EQ(error, QImageReader::InvalidDataError);
        EXPECT_NE(log.Text().find("limits"), std::string::npos) << log.Text();

        // Scaled, only the scaled image is allocated: the picture opens.
        QByteArray data = LargePicture(15);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "yrv");
        reader.setScaledSize(QSize(800, 600));
        EXPECT_EQ(reader.read().size(), QSize(800, 600)) << log.Text();
    }
    {
        const AllocationLimit none(0);
        ExpectLargePicture(ReadBytesAsImage(LargePicture(15)), 15);
    }
}
#endif

// What the plug-in's area filter gives, written out pixel by pixel: each
// output pixel is the mean of the source pixels under it, each weighing the
// area it shares with the output pixel, rounded to nearest. Areas are whole
// numbers with a source pixel outW x outH and an output pixel srcW x srcH.
QImage AreaScaled(const QImage& source, const QSize& size)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    const qint64 sw = rgb.width(), sh = rgb.height(), dw = size.width(), dh = size.height();
    const auto overlap = [](qint64 a0, qint64 a1, qint64 b0, qint64 b1) {
        return std::max<qint64>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    QImage out(size, QImage::Format_RGB888);
    for (qint64 dy = 0; dy < dh; ++dy) {
        for (qint64 dx = 0; dx < dw; ++dx) {
            quint64 sum[3] = {};
            for (qint64 sy = dy * sh / dh; sy < sh && sy * dh < (dy + 1) * sh; ++sy) {
                const qint64 wy = overlap(sy * dh, (sy + 1) * dh, dy * sh, (dy + 1) * sh);
                const uchar* row = rgb.constScanLine(static_cast<int>(sy));
                for (qint64 sx = dx * sw / dw; sx < sw && sx * dw < (dx + 1) * sw; ++sx) {
                    const qint64 w = wy * overlap(sx * dw, (sx + 1) * dw, dx * sw, (dx + 1) * sw);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += static_cast<quint64>(w) * row[sx * 3 + c];
                }
            }
            for (int c = 0; c < 3; ++c)
                out.scanLine(static_cast<int>(dy))[dx * 3 + c] =
                    static_cast<uchar>((sum[c] + quint64(sw * sh) / 2) / quint64(sw * sh));
        }
    }
    return out;
}

// The same pixels, format and (for Indexed8) colour table.
void ExpectSameImage(const QImage& image, const QImage& expected, const std::string& what)
{
    ASSERT_FALSE(image.isNull()) << what;
    ASSERT_EQ(image.size(), expected.size()) << what;
    ASSERT_EQ(image.format(), expected.format()) << what;
    EXPECT_EQ(image.colorTable(), expected.colorTable()) << what;
    const auto bytes = static_cast<std::size_t>(image.width() * image.depth() / 8);
    for (int y = 0; y < image.height(); ++y)
        ASSERT_EQ(0, std::memcmp(image.constScanLine(y), expected.constScanLine(y), bytes)) << what << ": row " << y;
}

QImage ReadWith(QByteArray bytes, const QRect& clip, const QSize& scaled)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "yrv");
    if (!clip.isNull())
        reader.setClipRect(clip);
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

// A clip is exactly what QImage::copy gives for it from the whole picture,
// 0 (index 0, or black) where it lies outside; a scaled size, of the clip
// when there is one, is the area filter's, in RGB888; a scaled size equal to
// the picture's changes nothing.
TEST(QtRead, ClipRectAndScaledSizeAgainstTheWholePicture)
{
    QByteArray cut = ReadBytes(Valid(QStringLiteral("c15-640x480-gradient")));
    cut.truncate(cut.size() / 2);
    const struct Source {
        const char* name;
        QByteArray bytes;
    } sources[] = {
        {"t8-640x480-landscape", ReadBytes(Valid(QStringLiteral("t8-640x480-landscape")))},
        {"c15-640x480-gradient", ReadBytes(Valid(QStringLiteral("c15-640x480-gradient")))},
        {"c15-640x480-gradient cut in half", cut},
        {"c15-w33-bricks", ReadBytes(Valid(QStringLiteral("c15-w33-bricks")))},
    };
    const struct Request {
        QRect clip;
        QSize scaled;
    } requests[] = {
        {{10, 20, 100, 50}, {}},
        {{0, 0, 1, 1}, {}},
        {{600, 460, 40, 20}, {}},       // the bottom right corner
        {{620, -10, 50, 40}, {}},       // partly outside
        {{-5, 300, 700, 3}, {}},        // wider than the picture
        {{700, 500, 5, 5}, {}},         // outside altogether
        {{}, {160, 120}},               // a quarter
        {{}, {97, 61}},                 // no whole ratio
        {{}, {1, 1}},
        {{}, {1000, 30}},               // wider and flatter
        {{100, 50, 301, 203}, {64, 40}},
        {{600, 400, 80, 120}, {30, 200}}, // partly outside, narrower and taller
        {{}, {640, 480}},               // the picture's own size
    };
    for (const Source& source : sources) {
        const QImage whole = ReadWith(source.bytes, {}, {});
        ASSERT_FALSE(whole.isNull()) << source.name;
        for (const Request& r : requests) {
            const QRect clip = r.clip.isNull() ? whole.rect() : r.clip;
            const QSize scaled = r.scaled == QSize(640, 480) ? whole.size() : r.scaled;
            const std::string what = std::string(source.name) + ", clip " + std::to_string(clip.x()) + "," +
                                     std::to_string(clip.y()) + " " + std::to_string(clip.width()) + "x" +
                                     std::to_string(clip.height()) + ", scaled " +
                                     std::to_string(scaled.width()) + "x" + std::to_string(scaled.height());
            const QImage image = ReadWith(source.bytes, r.clip, scaled);
            const QImage copied = whole.copy(clip);
            ExpectSameImage(image, !scaled.isValid() || scaled == clip.size() ? copied : AreaScaled(copied, scaled),
                            what);
        }
    }
}

// The filter against Qt's own smooth scaling, which also averages the
// area when it shrinks a picture: within a step or two on a smooth picture.
// (On a detailed one Qt 5's is as near; Qt 6's, another filter, is not.)
TEST(QtRead, ScaledSizeIsNearQtsOwnSmoothScaling)
{
    for (const QString& name : {QStringLiteral("c15-640x480-gradient")}) {
        const QImage whole(Valid(name));
        for (const QSize size : {QSize(160, 120), QSize(97, 61)}) {
            const QImage ours = ReadWith(ReadBytes(Valid(name)), {}, size);
            const QImage qts = whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(ours.size(), qts.size());
            int worst = 0;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width() * 3; ++x)
                    worst = std::max(worst, std::abs(ours.constScanLine(y)[x] - qts.constScanLine(y)[x]));
            EXPECT_LE(worst, 2) << name.toStdString() << " at " << size.width() << "x" << size.height();
        }
    }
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

// count distinct colours, as the format keeps them (each channel a
// multiple of 8), then the first one again to fill 17 x 16.
QImage WithColours(int count, QImage::Format format)
{
    QImage image(17, 16, format);
    for (int i = 0; i < 17 * 16; ++i) {
        const int c = i < count ? i : 0;
        image.setPixel(i % 17, i / 17, qRgb((c & 31) << 3, ((c >> 5) & 31) << 3, ((c >> 10) & 31) << 3));
    }
    return image;
}

// yrv_encode_pixels' rule: at most 256 colours (as the format keeps them)
// make an 8-bit picture, more a 15-bit one, whatever the image's format.
// The pictures every writer of the project is held to (tests/data/writers):
// an image of their pixels writes exactly the file beside them.
TEST(QtWrite, WritesWhatEveryWriterWrites)
{
    const struct {
        const char* name;
        int width, height;
        bool alpha;
    } pictures[] = {{"two-colours", 64, 48, false}, {"three-hundred-colours", 60, 50, false}, {"translucent", 32, 32, true}};
    for (const auto& picture : pictures) {
        const QString base = kData + QStringLiteral("/writers/") + QLatin1String(picture.name);
        const QByteArray pixels = ReadBytes(base + QLatin1String(picture.alpha ? ".rgba" : ".rgb"));
        const int channels = picture.alpha ? 4 : 3;
        const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), picture.width, picture.height,
                           picture.width * channels, picture.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        QByteArray written;
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "yrv");
        EXPECT_TRUE(writer.write(image)) << picture.name;
        EXPECT_EQ(written, ReadBytes(base + QStringLiteral(".yrv"))) << picture.name;
    }
}

TEST(QtWrite, TwoHundredFiftySixColoursAreEightBitAndOneMoreFifteen)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888}) {
        for (const auto& [count, depth] : {std::pair{256, 8u}, std::pair{257, 15u}}) {
            const QImage original = WithColours(count, format);
            uint32_t written = 0;
            const QImage back = WrittenAndReadBack(original, &written);
            EXPECT_EQ(written, depth) << count << " colours, format " << format;
            EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB32) == original.convertToFormat(QImage::Format_RGB32))
                << count << " colours, format " << format;
        }
    }
}

// Alpha goes onto white by the library's rule: each channel
// (c x a + 255 x (255 - a) + 127) / 255, then its top five bits. An indexed
// image whose table is not opaque goes the same way.
TEST(QtWrite, AlphaGoesOntoWhite)
{
    QImage argb(4, 1, QImage::Format_ARGB32);
    const QRgb colours[] = {qRgba(200, 40, 0, 255), qRgba(200, 40, 0, 128), qRgba(0, 0, 0, 0), qRgba(16, 96, 248, 1)};
    for (int x = 0; x < 4; ++x)
        argb.setPixel(x, 0, colours[x]);
    QImage indexed(4, 1, QImage::Format_Indexed8);
    indexed.setColorTable(QVector<QRgb>(std::begin(colours), std::end(colours)));
    for (int x = 0; x < 4; ++x)
        indexed.setPixel(x, 0, static_cast<uint>(x));
    for (const QImage& image : {argb, indexed}) {
        uint32_t depth = 0;
        const QImage back = WrittenAndReadBack(image, &depth).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(depth, 8u);
        for (int x = 0; x < 4; ++x) {
            const auto onWhite = [&](int c) { return ((c * qAlpha(colours[x]) + 255 * (255 - qAlpha(colours[x])) + 127) / 255) & 0xF8; };
            EXPECT_EQ(back.pixel(x, 0), qRgb(onWhite(qRed(colours[x])), onWhite(qGreen(colours[x])), onWhite(qBlue(colours[x]))))
                << "pixel " << x << " of a " << (image.format() == QImage::Format_Indexed8 ? "indexed" : "ARGB32")
                << " image";
        }
    }
}

// An image the format cannot hold fails with nothing written and libyrv's
// words in the log. Qt gives a handler no way to set QImageWriter's
// message: it stays Qt's own ("Unknown error" in 5.15 and 6.4).
TEST(QtWrite, ASideTooLongFailsCleanlyAndSaysWhy)
{
    for (const QSize size : {QSize(65536, 1), QSize(1, 65536)}) {
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_Indexed8}) {
            QImage image(size, format);
            image.fill(0);
            if (format == QImage::Format_Indexed8)
                image.setColorTable({qRgb(1, 2, 3)});
            QByteArray file;
            QBuffer buffer(&file);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "yrv");
            const LoggedWarnings log;
            EXPECT_FALSE(writer.write(image));
            EXPECT_TRUE(file.isEmpty());
            EXPECT_FALSE(writer.errorString().isEmpty());
            EXPECT_NE(log.Text().find("outside 1 to 65535"), std::string::npos) << log.Text();
            RecordProperty("errorString", writer.errorString().toStdString());
        }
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
#if YRV_LEAK_CHECKED
    // Qt 5's offscreen platform never frees the screen and cursor it makes
    // at start-up; only those are kept from the leak check (the plug-in
    // loads later, at the first reader).
    __lsan_disable();
#endif
    const QGuiApplication application(argc, argv);
#if YRV_LEAK_CHECKED
    __lsan_enable();
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
