// SPDX-License-Identifier: MIT
// Fuzz target: the Qt 6 image plug-in as programs read through it, a
// QImageReader over a QBuffer on the input's own bytes, with the built
// plug-in found through QT_PLUGIN_PATH. The input is the file; its last
// seven bytes are not part of it but choose the request:
//   last byte   bit 0     ClipRect: left and top from the next two bytes
//                         (signed), width and height from the two after (a
//                         0 makes a rectangle no clip can be, which must
//                         fail, except 0 x 0, which Qt takes for none)
//               bit 1     ScaledSize: width and height from the last two
//                         (a 0 asks for an empty size, which must fail)
//               bits 2-3  the allocation limit: Qt's default (256 MB), none,
//                         1 MB or 64 MB
// What must hold besides not crashing, and no warning from Qt but a
// reader's own refusals: the size the reader reports is the header's; the
// image is null or of the size asked for (the scaled size, else the
// clip's, else the picture's), and null when the request is one no
// picture can meet, or one past the allocation limit; read whole, it is
// yrv_decode's RGB24 picture, and null exactly when yrv_decode fails;
// clipped, its part over the picture is that part of the picture.
// A picture of more than 2^16 pixels is asked its size alone, unless it is
// to be read whole at 1 MB and takes more: then it must be refused from its
// header, which costs nothing. A 50-byte header can claim 2^28 pixels, and
// decoding or scaling down the zeros its missing data stands for would
// take seconds of every run (the area filter, instrumented, most of all).
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QRect>
#include <QSize>

#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "yrv/yrv.h"

namespace {

constexpr std::size_t kTrailer = 7;
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 16;
constexpr int kLimits[4] = {-1, 0, 1, 64}; // -1: Qt's default

// The reader's refusals of a file or a request are logged as warnings by
// the plug-in and by Qt's image I/O; any other warning is a fault.
void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category != nullptr ? context.category : "";
    if (type == QtDebugMsg || type == QtInfoMsg ||
        (type == QtWarningMsg &&
         (std::strcmp(category, "yrv.imageformats") == 0 || std::strcmp(category, "qt.gui.imageio") == 0)))
        return;
    std::fprintf(stderr, "Qt (%s): %s\n", category, qPrintable(message));
    std::abort();
}

void SetUp()
{
    static const bool done = [] {
        setenv("QT_PLUGIN_PATH", YRV_FUZZ_QT_PLUGIN_PATH, 1);
        qInstallMessageHandler(OnMessage);
        static int argc = 1;
        static char name[] = "fuzz_qt";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
        if (!QImageReader::supportedImageFormats().contains("yrv")) {
            std::fprintf(stderr, "no yrv plug-in under %s\n", YRV_FUZZ_QT_PLUGIN_PATH);
            std::abort();
        }
        return true;
    }();
    (void) done;
}

// The picture's rows from yrv_decode as an RGB888 image.
QImage Decoded(const std::uint8_t* pixels, std::size_t stride, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    YRV_FUZZ_CHECK(!image.isNull());
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + static_cast<std::size_t>(y) * stride, stride);
    return image;
}

bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    const auto bytes = static_cast<std::size_t>(x.width()) * 3;
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), bytes) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kTrailer)
        return 0;
    SetUp();
    const std::uint8_t* trailer = data + size - kTrailer;
    const std::uint8_t flags = trailer[6];
    const QRect clip(static_cast<std::int8_t>(trailer[5]), static_cast<std::int8_t>(trailer[4]), trailer[3],
                     trailer[2]);
    // QImageReader takes a null rectangle (0 x 0) for no clip.
    const bool clipping = (flags & 1) != 0 && !clip.isNull(), scaling = (flags & 2) != 0;
    const QSize scaled(trailer[1], trailer[0]);
    const int limit = kLimits[(flags >> 2) & 3];
    const std::size_t fileSize = size - kTrailer;
    static GuardedBytes input;
    const std::uint8_t* bytes = input.HoldReadOnly(data, fileSize);
    const QByteArray file =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(fileSize));

    yrv_info info{};
    info.struct_size = sizeof info;
    const bool headerRead = yrv_read_info(bytes, fileSize, &info, nullptr) == YRV_STATUS_OK;
    const bool whole = !clipping && !scaling;
    const bool large = headerRead && info.pixel_count > kMaxDecodedPixels;
    // What the decoder must refuse when the reader allows 1 MB: the bytes
    // of the image it would decode into.
    const bool pastOneMegabyte =
        headerRead && info.layout_bytes[info.depth == 8 ? YRV_LAYOUT_INDEX8 : YRV_LAYOUT_RGB24] > (1u << 20);

    QBuffer buffer;
    buffer.setData(file);
    YRV_FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "yrv");
    reader.setAutoTransform(false);
    const QSize reported = reader.size();
    YRV_FUZZ_CHECK(headerRead ? reported == QSize(static_cast<int>(info.width), static_cast<int>(info.height))
                              : !reported.isValid());
    const bool refused = whole && limit == 1 && pastOneMegabyte;
    if (large && !refused)
        return 0;

    QImageReader::setAllocationLimit(limit < 0 ? 256 : limit);
    if (clipping)
        reader.setClipRect(clip);
    if (scaling)
        reader.setScaledSize(scaled);
    const QImage image = reader.read();
    QImageReader::setAllocationLimit(256);

    if (!headerRead || (clipping && !clip.isValid()) || (scaling && scaled.isEmpty())) {
        YRV_FUZZ_CHECK(image.isNull());
        return 0;
    }
    const QSize expected = scaling ? scaled : clipping ? clip.size() : reported;
    YRV_FUZZ_CHECK(image.isNull() || image.size() == expected);
    YRV_FUZZ_CHECK(!refused || image.isNull());
    if (large || scaling)
        return 0;

    yrv_decode_result result{};
    result.struct_size = sizeof result;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    const yrv_status status = yrv_decode_alloc(bytes, fileSize, YRV_LAYOUT_RGB24, &pixels, &stride, &result, nullptr);
    if (status == YRV_STATUS_OK) {
        const QImage picture = Decoded(pixels, stride, static_cast<int>(result.width), static_cast<int>(result.height));
        if (whole) {
            YRV_FUZZ_CHECK(!image.isNull() && SamePixels(image, picture));
        } else if (!image.isNull()) {
            const QRect inside = clip.intersected(picture.rect());
            YRV_FUZZ_CHECK(inside.isEmpty() || SamePixels(image.copy(inside.translated(-clip.topLeft())),
                                                         picture.copy(inside)));
        }
    } else if (whole) {
        YRV_FUZZ_CHECK(image.isNull());
    }
    yrv_free(pixels);
    return 0;
}
