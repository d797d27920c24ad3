// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader through gdk-pixbuf's public API, as programs use it:
// the built module is found through the tests' loaders.cache
// (GDK_PIXBUF_MODULE_FILE) and the MIME type through a private
// XDG_DATA_HOME, so gdk-pixbuf chooses the module itself wherever it would.
//
// Every fixture must read as the bitmap beside it, whole and fed in pieces;
// rows arrive, final, as their bytes do; the size is known from the header
// alone; a cut file keeps its picture and says where it was cut; faults are
// GErrors with fitting codes; a header that claims more than the limits is
// refused before anything is allocated; saving writes what libyrv's rule
// writes; and a sweep of truncations and changed bytes runs through the
// module (under AddressSanitizer in the sanitize tree) with each result
// decided by what libyrv says of the same bytes.
#define GDK_PIXBUF_ENABLE_BACKEND // to read the format's flags
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "yrv/yrv.h"
#include "support/read_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define YRV_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YRV_LSAN 1
#endif
#endif
#ifdef YRV_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// While it lives, LeakSanitizer (when there is one) ignores what is
// allocated.
struct IgnoredLeaks {
    IgnoredLeaks()
    {
#ifdef YRV_LSAN
        __lsan_disable();
#endif
    }
    ~IgnoredLeaks()
    {
#ifdef YRV_LSAN
        __lsan_enable();
#endif
    }
};
using Bytes = std::vector<std::uint8_t>;

const fs::path kData = YRV_TEST_DATA;


std::vector<fs::path> Fixtures()
{
    return ValidFixtures(kData);
}

// A picture as tight RGB rows, top row first.
struct Rgb {
    int width = 0, height = 0;
    Bytes pixels;
    bool operator==(const Rgb&) const = default;
};

std::uint32_t U32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// A fixture's bitmap: a bottom-up BMP, 8-bit with its colour table or 24-bit.
Rgb ReadBmp(const fs::path& path)
{
    const Bytes bmp = ReadBytes(path);
    const std::uint32_t bitsAt = U32(bmp, 10);
    Rgb out{static_cast<int>(U32(bmp, 18)), static_cast<int>(U32(bmp, 22)), {}};
    const int bitCount = bmp[28];
    const std::size_t stride = (std::size_t(out.width) * (bitCount / 8) + 3) & ~std::size_t{3};
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* row = &bmp[bitsAt + (out.height - 1 - y) * stride];
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* bgr = bitCount == 8 ? &bmp[14 + 40 + 4 * row[x]] : row + 3 * x;
            out.pixels.insert(out.pixels.end(), {bgr[2], bgr[1], bgr[0]});
        }
    }
    return out;
}

Rgb RgbOf(GdkPixbuf* pixbuf)
{
    Rgb out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    const auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.pixels.resize(std::size_t(out.width) * out.height * 3);
    std::uint8_t* to = out.pixels.data();
    for (int y = 0; y < out.height; ++y) {
        const guint8* from = pixels + std::size_t(y) * rowstride;
        for (int x = 0; x < out.width; ++x, from += channels, to += 3)
            std::memcpy(to, from, 3);
    }
    return out;
}

// What libyrv decodes from the same bytes.
struct Decoded {
    yrv_status status;
    Rgb rgb;
    yrv_decode_result result{};
};

Decoded Decode(const Bytes& data)
{
    Decoded out{};
    out.result.struct_size = sizeof out.result;
    yrv_error error{};
    error.struct_size = sizeof error;
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    out.status = yrv_decode_alloc(data.data(), data.size(), YRV_LAYOUT_RGB24, &pixels, &stride, &out.result, &error);
    if (out.status == YRV_STATUS_OK) {
        out.rgb = {static_cast<int>(out.result.width), static_cast<int>(out.result.height),
                   Bytes(pixels, pixels + stride * out.result.height)};
        yrv_free(pixels);
    }
    return out;
}

// The bytes the header and colour table take: what libyrv needs before it
// can say the picture's size.
std::size_t HeaderBytes(const Bytes& data)
{
    yrv_info info{};
    info.struct_size = sizeof info;
    yrv_error error{};
    error.struct_size = sizeof error;
    std::size_t size = 0;
    while (yrv_read_info(data.data(), size, &info, &error) == YRV_STATUS_TRUNCATED_HEADER)
        size = error.offset;
    return size;
}

struct PixbufPtr {
    GdkPixbuf* p = nullptr;
    ~PixbufPtr() { g_clear_object(&p); }
};

struct ErrorPtr {
    GError* e = nullptr;
    ~ErrorPtr() { g_clear_error(&e); }
    std::string Message() const { return e != nullptr ? e->message : "(no error)"; }
};

// The signals of one load through a GdkPixbufLoader, in order.
struct Signals {
    std::size_t written = 0; // bytes written before the current write
    std::size_t chunk = 0;   // bytes in the current write
    int sizePrepared = 0;
    std::size_t sizePreparedFrom = 0, sizePreparedTo = 0; // the write it came in
    int width = 0, height = 0;
    std::vector<std::string> order;
    int updatedRows = 0;
};

GdkPixbufLoader* Watched(GdkPixbufLoader* loader, Signals& signals)
{
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, int w, int h, gpointer data) {
                         auto* s = static_cast<Signals*>(data);
                         ++s->sizePrepared;
                         s->sizePreparedFrom = s->written;
                         s->sizePreparedTo = s->written + s->chunk;
                         s->width = w;
                         s->height = h;
                         s->order.push_back("size");
                     }),
                     &signals);
    // The pixbuf's contents are the program's until rows are announced:
    // geeqie clears it here, so no row may be decoded into it before.
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* prepared, gpointer data) {
                         gdk_pixbuf_fill(gdk_pixbuf_loader_get_pixbuf(prepared), 0x5a5a5aff);
                         static_cast<Signals*>(data)->order.push_back("prepared");
                     }),
                     &signals);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, int, int, int, int h, gpointer data) {
                         auto* s = static_cast<Signals*>(data);
                         if (s->order.empty() || s->order.back() != "updated")
                             s->order.push_back("updated");
                         s->updatedRows += h;
                     }),
                     &signals);
    return loader;
}

std::string NameOf(GdkPixbufFormat* format)
{
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string out = name;
    g_free(name);
    return out;
}

const GdkPixbufFormat* YrvFormat()
{
    GSList* formats = gdk_pixbuf_get_formats();
    const GdkPixbufFormat* found = nullptr;
    for (GSList* at = formats; at != nullptr; at = at->next)
        if (NameOf(static_cast<GdkPixbufFormat*>(at->data)) == "yrv")
            found = static_cast<GdkPixbufFormat*>(at->data);
    g_slist_free(formats);
    return found;
}

TEST(PixbufFormat, IsRegisteredWithItsTypeAndFlags)
{
    const GdkPixbufFormat* format = YrvFormat();
    ASSERT_NE(format, nullptr) << "no yrv module: is GDK_PIXBUF_MODULE_FILE the tests' loaders.cache?";
    gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(const_cast<GdkPixbufFormat*>(format));
    gchar** extensions = gdk_pixbuf_format_get_extensions(const_cast<GdkPixbufFormat*>(format));
    EXPECT_EQ(g_strv_length(mimeTypes), 1u);
    EXPECT_STREQ(mimeTypes[0], "image/x-yrv");
    EXPECT_EQ(g_strv_length(extensions), 1u);
    EXPECT_STREQ(extensions[0], "yrv");
    g_strfreev(mimeTypes);
    g_strfreev(extensions);
    EXPECT_TRUE(gdk_pixbuf_format_is_writable(const_cast<GdkPixbufFormat*>(format)));
    EXPECT_FALSE(gdk_pixbuf_format_is_scalable(const_cast<GdkPixbufFormat*>(format)));
    EXPECT_TRUE(format->flags & GDK_PIXBUF_FORMAT_THREADSAFE);
}

// The MIME type as GIO (and so gdk-pixbuf, and every GNOME program) sees it.
TEST(MimeType, IsFoundByNameAndBySignatureWithPixelFormat)
{
    // GLib 2.74 loses a few blocks of its MIME cache when a description is
    // followed by other look-ups; they are GLib's, and no module runs here.
    const IgnoredLeaks ignored;
    gboolean uncertain = TRUE;
    gchar* byName = g_content_type_guess("picture.YRV", nullptr, 0, &uncertain);
    EXPECT_STREQ(byName, "image/x-yrv");
    g_free(byName);

    const Bytes picture = ReadBytes(kData / "valid" / "t8-w07-checker.yrv");
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        bool yrv;
    } const cases[] = {
        {"as it is", 0, picture[0], true},
        {"15-bit pixel format", 0x10, 2, true},
        {"pixel format 3", 0x10, 3, false},
        {"pixel format 0", 0x10, 0, false},
        {"a changed signature", 1, 0xA2, false},
    };
    for (const Case& c : cases) {
        Bytes data = picture;
        data[c.at] = c.value;
        gchar* type = g_content_type_guess(nullptr, data.data(), data.size(), &uncertain);
        EXPECT_EQ(std::string(type) == "image/x-yrv", c.yrv) << c.what << ": " << type;
        if (c.yrv) {
            EXPECT_FALSE(uncertain) << c.what;
        }
        g_free(type);
    }

    gchar* description = g_content_type_get_description("image/x-yrv");
    EXPECT_STREQ(description, "YRV picture");
    g_free(description);
    gchar* icon = g_content_type_get_generic_icon_name("image/x-yrv");
    EXPECT_STREQ(icon, "image-x-generic");
    g_free(icon);
    EXPECT_FALSE(g_content_type_is_a("image/x-yrv", "text/plain"));
}

TEST(PixbufRead, EveryFixtureFromItsFile)
{
    for (const fs::path& path : Fixtures()) {
        SCOPED_TRACE(path.filename().string());
        ErrorPtr error;
        PixbufPtr pixbuf{gdk_pixbuf_new_from_file(path.c_str(), &error.e)};
        ASSERT_NE(pixbuf.p, nullptr) << error.Message();
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.p));
        EXPECT_EQ(RgbOf(pixbuf.p), ReadBmp(fs::path(path).replace_extension(".bmp")));
        EXPECT_EQ(gdk_pixbuf_get_option(pixbuf.p, "yrv::truncated"), nullptr);
    }
}

// As a viewer reads a file or a download: the size as soon as the header is
// in, then "prepared", then "updated" over every row.
TEST(PixbufRead, EveryFixtureInPieces)
{
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        for (const fs::path& path : Fixtures()) {
            SCOPED_TRACE(path.filename().string() + " in pieces of " + std::to_string(chunk));
            const Bytes data = ReadBytes(path);
            const Rgb expected = ReadBmp(fs::path(path).replace_extension(".bmp"));
            Signals signals;
            GdkPixbufLoader* loader = Watched(gdk_pixbuf_loader_new_with_mime_type("image/x-yrv", nullptr), signals);
            ASSERT_NE(loader, nullptr);
            ErrorPtr error;
            bool ok = true;
            for (std::size_t at = 0; at < data.size() && ok; at += chunk) {
                signals.written = at;
                signals.chunk = std::min(chunk, data.size() - at);
                ok = gdk_pixbuf_loader_write(loader, data.data() + at, signals.chunk, &error.e);
            }
            EXPECT_TRUE(ok) << error.Message();
            if (ok) {
                EXPECT_TRUE(gdk_pixbuf_loader_close(loader, &error.e)) << error.Message();
            }

            const std::size_t header = HeaderBytes(data);
            EXPECT_EQ(signals.sizePrepared, 1);
            EXPECT_TRUE(signals.sizePreparedFrom < header && header <= signals.sizePreparedTo)
                << "the size came with bytes " << signals.sizePreparedFrom << " to " << signals.sizePreparedTo
                << ", the header ends at " << header;
            EXPECT_EQ(signals.width, expected.width);
            EXPECT_EQ(signals.height, expected.height);
            EXPECT_EQ(signals.order, (std::vector<std::string>{"size", "prepared", "updated"}));
            EXPECT_EQ(signals.updatedRows, expected.height);
            GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
            ASSERT_NE(pixbuf, nullptr);
            EXPECT_EQ(RgbOf(pixbuf), expected);
            g_object_unref(loader);
        }
    }
}

// A header alone, of a picture that would take gigabytes: the size comes
// from it, and nothing is decoded or allocated.
TEST(PixbufRead, FileInfoReadsOnlyTheHeader)
{
    for (const fs::path& path : Fixtures()) {
        SCOPED_TRACE(path.filename().string());
        int width = 0, height = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(NameOf(format), "yrv");
        const Rgb expected = ReadBmp(fs::path(path).replace_extension(".bmp"));
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
    }

    const Bytes picture = ReadBytes(kData / "valid" / "t8-w07-checker.yrv");
    Bytes header(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(HeaderBytes(picture)));
    // 60000 x 30000 8-bit: 1.8e9 pixels, which the format allows but the
    // default limits do not; its size is still known.
    header[0x1C] = 0x60, header[0x1D] = 0xEA, header[0x1E] = 0x30, header[0x1F] = 0x75;
    const TempDir dir;
    const std::string file = dir.Write("large.yrv", header);
    int width = 0, height = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(file.c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 60000);
    EXPECT_EQ(height, 30000);

    // The same request as gdk_pixbuf_get_file_info makes, watched: a size
    // of 0 x 0 asks for no pixels.
    Signals signals;
    GdkPixbufLoader* loader = Watched(gdk_pixbuf_loader_new_with_type("yrv", nullptr), signals);
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int, int, gpointer) {
                         gdk_pixbuf_loader_set_size(l, 0, 0);
                     }),
                     nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, header.data(), header.size(), nullptr));
    gdk_pixbuf_loader_close(loader, nullptr);
    EXPECT_EQ(signals.order, std::vector<std::string>{"size"});
    EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
    g_object_unref(loader);
}

TEST(PixbufRead, AtAGivenSize)
{
    const fs::path path = kData / "valid" / "t8-640x480-landscape.yrv";
    ErrorPtr error;
    PixbufPtr pixbuf{gdk_pixbuf_new_from_file_at_size(path.c_str(), 160, 160, &error.e)};
    ASSERT_NE(pixbuf.p, nullptr) << error.Message();
    const Rgb small = RgbOf(pixbuf.p);
    ASSERT_EQ(small.width, 160);
    ASSERT_EQ(small.height, 120);
    // Each pixel near the mean of the 4 x 4 block it stands for.
    const Rgb full = ReadBmp(fs::path(path).replace_extension(".bmp"));
    double difference = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        sum += full.pixels[(std::size_t(4 * y + dy) * full.width + 4 * x + dx) * 3 + c];
                difference += std::abs(sum / 16.0 - small.pixels[(std::size_t(y) * small.width + x) * 3 + c]);
            }
    EXPECT_LT(difference / double(small.pixels.size()), 6.0);
}

// gdk-pixbuf chooses its module by the content, through the MIME type's
// magic rule, so a picture under another name still opens.
TEST(PixbufRead, TypeFromContentUnderAnotherName)
{
    const TempDir dir;
    for (const char* name : {"t8-w32-xor", "c15-w33-bricks"}) {
        SCOPED_TRACE(name);
        const fs::path renamed = dir.Path() / (std::string(name) + ".bin");
        fs::copy_file(kData / "valid" / (std::string(name) + ".yrv"), renamed);
        int width = 0, height = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(renamed.c_str(), &width, &height);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(NameOf(format), "yrv");
        ErrorPtr error;
        PixbufPtr pixbuf{gdk_pixbuf_new_from_file(renamed.c_str(), &error.e)};
        ASSERT_NE(pixbuf.p, nullptr) << error.Message();
        EXPECT_EQ(RgbOf(pixbuf.p), ReadBmp(kData / "valid" / (std::string(name) + ".bmp")));
    }
}

// A file cut inside its stream shows what the plug-in shows, and says from
// which pixel on the data was missing.
TEST(PixbufRead, CutFileKeepsItsPictureAndSaysWhere)
{
    const TempDir dir;
    for (const char* name : {"t8-640x480-landscape", "c15-640x480-gradient"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadBytes(kData / "valid" / (std::string(name) + ".yrv"));
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        const Decoded decoded = Decode(cut);
        ASSERT_EQ(decoded.status, YRV_STATUS_OK);
        ASSERT_TRUE(decoded.result.truncated);
        const std::string file = dir.Write(std::string(name) + ".yrv", cut);

        ErrorPtr error;
        PixbufPtr pixbuf{gdk_pixbuf_new_from_file(file.c_str(), &error.e)};
        ASSERT_NE(pixbuf.p, nullptr) << error.Message();
        EXPECT_EQ(RgbOf(pixbuf.p), decoded.rgb);
        const gchar* first = gdk_pixbuf_get_option(pixbuf.p, "yrv::truncated");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::string(first), std::to_string(decoded.result.first_missing_pixel));
        // Up to there, the picture is the whole file's.
        const Rgb expected = ReadBmp(kData / "valid" / (std::string(name) + ".bmp"));
        const auto intact = static_cast<std::ptrdiff_t>(decoded.result.first_missing_pixel * 3);
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.begin() + intact, decoded.rgb.pixels.begin()));
    }
}

std::string InvalidPath(const char* name)
{
    return (kData / "invalid" / (std::string(name) + ".yrv")).string();
}

// Each header fault is an error with the gdk-pixbuf code that fits and
// libyrv's words for the fault.
TEST(PixbufRead, HeaderFaultsAreErrorsThatNameThem)
{
    Bytes tooLarge = ReadBytes(kData / "valid" / "c15-w07-checker.yrv");
    tooLarge[0x1C] = tooLarge[0x1D] = tooLarge[0x1E] = tooLarge[0x1F] = 0xFF; // 65535 x 65535, 15-bit
    struct Case {
        const char* name;
        Bytes data;
        int code;
        const char* words;
    } const cases[] = {
        {"bad-signature", ReadBytes(InvalidPath("bad-signature")), GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a YRV picture"},
        {"pixel-format-0", ReadBytes(InvalidPath("pixel-format-0")), GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "pixel format"},
        {"pixel-format-3", ReadBytes(InvalidPath("pixel-format-3")), GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "pixel format"},
        {"zero-width", ReadBytes(InvalidPath("zero-width")), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "width is zero"},
        {"zero-height", ReadBytes(InvalidPath("zero-height")), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "height is zero"},
        {"header-cut-at-31-bytes", ReadBytes(InvalidPath("header-cut-at-31-bytes")), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
         "ends inside the header"},
        {"colour-table-cut-short", ReadBytes(InvalidPath("colour-table-cut-short")), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
         "ends inside the header or colour table"},
        {"no data at all", {}, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "ends inside the header"},
        {"65535 x 65535 15-bit", tooLarge, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("yrv", nullptr);
        ErrorPtr error;
        if (c.data.empty() || gdk_pixbuf_loader_write(loader, c.data.data(), c.data.size(), &error.e)) {
            EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error.e));
        }
        ASSERT_NE(error.e, nullptr);
        EXPECT_EQ(error.e->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(error.e->code, c.code);
        EXPECT_NE(error.Message().find(c.words), std::string::npos) << error.Message();
        g_object_unref(loader);
    }
}

Bytes SaveToBuffer(GdkPixbuf* pixbuf)
{
    gchar* buffer = nullptr;
    gsize size = 0;
    ErrorPtr error;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "yrv", &error.e, nullptr)) << error.Message();
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

// The pictures every writer of the project is held to (tests/data/writers):
// a pixbuf of their pixels saves as exactly the file beside them.
TEST(PixbufSave, WritesWhatEveryWriterWrites)
{
    const fs::path writers = kData / "writers";
    const struct {
        const char* name;
        int width, height;
        bool alpha;
    } pictures[] = {{"two-colours", 64, 48, false}, {"three-hundred-colours", 60, 50, false}, {"translucent", 32, 32, true}};
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        Bytes pixels = ReadBytes(writers / (std::string(picture.name) + (picture.alpha ? ".rgba" : ".rgb")));
        const int channels = picture.alpha ? 4 : 3;
        ASSERT_EQ(pixels.size(), std::size_t(picture.width) * picture.height * channels);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, picture.alpha, 8, picture.width,
                                                     picture.height, picture.width * channels, nullptr, nullptr);
        EXPECT_EQ(SaveToBuffer(pixbuf), ReadBytes(writers / (std::string(picture.name) + ".yrv")));
        g_object_unref(pixbuf);
    }
}

std::uint32_t DepthOf(const Bytes& file)
{
    yrv_info info{};
    info.struct_size = sizeof info;
    EXPECT_EQ(yrv_read_info(file.data(), file.size(), &info, nullptr), YRV_STATUS_OK);
    return info.depth;
}

// Saving: 8-bit with at most 256 colours, else 15-bit; the file reads back
// as the picture, with or without an alpha channel.
TEST(PixbufSave, WritesTheDepthItsColoursNeed)
{
    struct Case {
        const char* name;
        std::uint32_t depth;
    } const cases[] = {
        {"t8-w32-xor", 8},      // 256 colours
        {"c15-w07-checker", 8}, // a 15-bit picture of few colours
        {"c15-w48-noise", 15},  // more than 256 colours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixbufPtr pixbuf{gdk_pixbuf_new_from_file((kData / "valid" / (std::string(c.name) + ".yrv")).c_str(), nullptr)};
        ASSERT_NE(pixbuf.p, nullptr);
        PixbufPtr withAlpha{gdk_pixbuf_add_alpha(pixbuf.p, FALSE, 0, 0, 0)};
        for (GdkPixbuf* source : {pixbuf.p, withAlpha.p}) {
            const Bytes file = SaveToBuffer(source);
            EXPECT_EQ(DepthOf(file), c.depth);
            EXPECT_EQ(Decode(file).rgb, RgbOf(pixbuf.p));
        }
    }

    PixbufPtr pixbuf{gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4)};
    gdk_pixbuf_fill(pixbuf.p, 0x336699ff);
    ErrorPtr error;
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_FALSE(gdk_pixbuf_save_to_buffer(pixbuf.p, &buffer, &size, "yrv", &error.e, "quality", "90", nullptr));
    ASSERT_NE(error.e, nullptr);
    EXPECT_EQ(error.e->code, GDK_PIXBUF_ERROR_BAD_OPTION);
}

// The format is flagged thread-safe: loads in several threads at once give
// every picture exactly.
TEST(PixbufRead, InSeveralThreadsAtOnce)
{
    const std::vector<fs::path> fixtures = Fixtures();
    std::vector<Rgb> expected;
    for (const fs::path& path : fixtures)
        expected.push_back(ReadBmp(fs::path(path).replace_extension(".bmp")));
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < fixtures.size(); ++i) {
                    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(fixtures[(i + t) % fixtures.size()].c_str(), nullptr);
                    if (pixbuf == nullptr || !(RgbOf(pixbuf) == expected[(i + t) % fixtures.size()]))
                        ++wrong[t];
                    g_clear_object(&pixbuf);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

// What the module must answer for these bytes, from what libyrv says of
// them.
struct Expected {
    bool loads;
    int code; // when it does not
    Decoded decoded;
};

Expected ExpectedFor(const Bytes& data)
{
    yrv_info info{};
    info.struct_size = sizeof info;
    yrv_error error{};
    error.struct_size = sizeof error;
    const yrv_status status = yrv_read_info(data.data(), data.size(), &info, &error);
    switch (status) {
    case YRV_STATUS_OK: break;
    case YRV_STATUS_BAD_SIGNATURE:
    case YRV_STATUS_BAD_PIXEL_FORMAT: return {false, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, {}};
    default: return {false, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, {}};
    }
    if (!info.decodable)
        return {false, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, {}};
    if (!info.within_limits)
        return {false, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, {}};
    Decoded decoded = Decode(data);
    EXPECT_EQ(decoded.status, YRV_STATUS_OK);
    return {true, 0, std::move(decoded)};
}

// One case: the bytes through the module in one write. Returns false at the
// first mismatch, so that one fault does not print a thousand lines.
bool LoadsAsLibyrvSays(const std::string& what, const Bytes& data)
{
    const Expected expected = ExpectedFor(data);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("yrv", nullptr);
    ErrorPtr error;
    const bool ok = (data.empty() || gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error.e)) &&
                    gdk_pixbuf_loader_close(loader, &error.e);
    bool same = ok == expected.loads;
    if (same && ok) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        const gchar* first = gdk_pixbuf_get_option(pixbuf, "yrv::truncated");
        same = RgbOf(pixbuf) == expected.decoded.rgb &&
               (first != nullptr) == (expected.decoded.result.truncated != 0) &&
               (first == nullptr || std::string(first) == std::to_string(expected.decoded.result.first_missing_pixel));
    } else if (same) {
        same = error.e != nullptr && error.e->domain == GDK_PIXBUF_ERROR && error.e->code == expected.code;
    }
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    EXPECT_TRUE(same) << what << ": " << (ok ? "loaded" : error.Message()) << ", expected "
                      << (expected.loads ? "a picture" : "error code " + std::to_string(expected.code));
    return same;
}

// Every prefix and every byte turned over, of small fixtures of each kind.
TEST(PixbufSweep, TruncationsAndChangedBytes)
{
    for (const char* name : {"t8-w07-checker", "c15-w07-checker", "edge-table-303-entries", "n8-w03-ramp",
                             "edge-final-copy-overrun", "c15-w40-diagonal"}) {
        const Bytes data = ReadBytes(kData / "valid" / (std::string(name) + ".yrv"));
        for (std::size_t size = 0; size < data.size(); ++size)
            if (!LoadsAsLibyrvSays(std::string(name) + " cut to " + std::to_string(size),
                                   Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size))))
                return;
        for (std::size_t at = 0; at < data.size(); ++at) {
            Bytes changed = data;
            changed[at] ^= 0xFF;
            if (!LoadsAsLibyrvSays(std::string(name) + " with byte " + std::to_string(at) + " turned over", changed))
                return;
        }
    }
}


// A picture made with libyrv's own encoder, fast (greedy): `colours` 0 gives
// a 15-bit one of gradients and noise, else an 8-bit one of that many
// colours in noisy bands, so that neither compresses to nothing and rows
// come in over many chunks.
Bytes MakePicture(std::uint32_t width, std::uint32_t height, std::uint32_t colours)
{
    Bytes rgb(std::size_t{width} * height * 3);
    std::mt19937 noise(width * 7919u + height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
            const auto n = static_cast<std::uint32_t>(noise());
            if (colours == 0) {
                p[0] = static_cast<std::uint8_t>(x * 255 / width + (n & 15));
                p[1] = static_cast<std::uint8_t>(y * 255 / height);
                p[2] = static_cast<std::uint8_t>((x ^ y) + (n >> 8 & 31));
            } else {
                const std::uint32_t c = ((x / 8 + y / 4) + (n & 3)) % colours; // 5 bits apart each
                p[0] = static_cast<std::uint8_t>((c & 31) << 3);
                p[1] = static_cast<std::uint8_t>((c >> 5) << 3);
                p[2] = 0x80;
            }
        }
    yrv_encode_options options{};
    options.struct_size = sizeof options;
    options.parse = YRV_PARSE_GREEDY;
    std::uint8_t* file = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(yrv_encode_pixels(width, height, YRV_LAYOUT_RGB24, rgb.data(), rgb.size(), 0, &options, &file, &size,
                                nullptr, nullptr),
              YRV_STATUS_OK);
    Bytes out(file, file + size);
    yrv_free(file);
    return out;
}

// How a load cuts the file into writes.
struct ChunkPattern {
    const char* name;
    std::vector<std::size_t> (*cut)(const Bytes& data);
};

std::vector<std::size_t> Fixed(const Bytes& data, std::size_t size)
{
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < data.size(); at += size)
        out.push_back(std::min(size, data.size() - at));
    return out;
}

const ChunkPattern kPatterns[] = {
    {"1 byte", [](const Bytes& d) { return Fixed(d, 1); }},
    {"7 bytes", [](const Bytes& d) { return Fixed(d, 7); }},
    {"4096 bytes", [](const Bytes& d) { return Fixed(d, 4096); }},
    {"65536 bytes", [](const Bytes& d) { return Fixed(d, 65536); }},
    {"growing 1, 2, 3 ...",
     [](const Bytes& d) {
         std::vector<std::size_t> out;
         for (std::size_t at = 0, n = 1; at < d.size(); at += out.back(), ++n)
             out.push_back(std::min(n, d.size() - at));
         return out;
     }},
    {"random 1 to 9000",
     [](const Bytes& d) {
         std::mt19937 random(42);
         std::vector<std::size_t> out;
         for (std::size_t at = 0; at < d.size(); at += out.back())
             out.push_back(std::min<std::size_t>(1 + random() % 9000, d.size() - at));
         return out;
     }},
    {"the header less a byte, a byte, then 1000 bytes",
     [](const Bytes& d) {
         const std::size_t header = HeaderBytes(d);
         std::vector<std::size_t> out{header - 1, 1};
         for (std::size_t at = header; at < d.size(); at += out.back())
             out.push_back(std::min<std::size_t>(1000, d.size() - at));
         return out;
     }},
    {"all at once", [](const Bytes& d) { return std::vector<std::size_t>{d.size()}; }},
};

// One load in the given writes, watched row by row.
struct RowWatch {
    GdkPixbufLoader* loader = nullptr;
    const Rgb* expected = nullptr; // the whole picture, as yrv_decode gives it
    std::size_t write = 0;         // the write under way; the number of writes while closing
    struct Update {
        std::size_t write;
        int x, y, width, height;
    };
    std::vector<Update> updates;
    int prepared = 0;
    bool finalWhenShown = true; // every row was already its final self when announced
};

void OnRowsUpdated(GdkPixbufLoader*, int x, int y, int width, int height, gpointer data)
{
    auto* watch = static_cast<RowWatch*>(data);
    watch->updates.push_back({watch->write, x, y, width, height});
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(watch->loader);
    const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const std::size_t rowBytes = std::size_t(watch->expected->width) * 3;
    for (int row = y; row < y + height && row < watch->expected->height; ++row)
        if (std::memcmp(gdk_pixbuf_read_pixels(pixbuf) + row * rowstride,
                        watch->expected->pixels.data() + row * rowBytes, rowBytes) != 0)
            watch->finalWhenShown = false;
}

// The rows a yrv_decoder has finished after each of the same writes.
std::vector<std::uint32_t> RowsDoneByDecoder(const Bytes& data, const std::vector<std::size_t>& chunks)
{
    yrv_decoder* decoder = nullptr;
    EXPECT_EQ(yrv_decoder_create(YRV_LAYOUT_RGB24, nullptr, &decoder, nullptr), YRV_STATUS_OK);
    Bytes pixels;
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    for (const std::size_t chunk : chunks) {
        EXPECT_EQ(yrv_decoder_feed(decoder, data.data() + at, chunk, nullptr), YRV_STATUS_OK);
        at += chunk;
        yrv_info info{};
        info.struct_size = sizeof info;
        if (pixels.empty() && yrv_decoder_info(decoder, &info, nullptr) == YRV_STATUS_OK) {
            pixels.resize(std::size_t{info.width} * info.height * 3);
            EXPECT_EQ(yrv_decoder_set_output(decoder, pixels.data(), pixels.size(), 0, nullptr), YRV_STATUS_OK);
        }
        out.push_back(yrv_decoder_rows_done(decoder));
    }
    yrv_decoder_destroy(decoder);
    return out;
}

// As a viewer shows a download: each write is followed by "updated" for
// exactly the rows its bytes finished (as many as libyrv's own row decoder
// has by then), in order from the top, each row already final when it is
// announced; the last write is not waited for; and the picture at the end
// is yrv_decode's.
TEST(PixbufIncremental, RowsArriveInOrderAsTheirBytesDo)
{
    struct Picture {
        const char* name;
        std::uint32_t width, height, colours;
    } const pictures[] = {
        {"97 x 61, 15-bit", 97, 61, 0},
        {"97 x 61, 8-bit", 97, 61, 200},
        {"1024 x 768, 15-bit", 1024, 768, 0},
        {"1024 x 768, 8-bit", 1024, 768, 256},
    };
    for (const Picture& picture : pictures) {
        const Bytes data = MakePicture(picture.width, picture.height, picture.colours);
        ASSERT_EQ(DepthOf(data), picture.colours == 0 ? 15u : 8u) << picture.name;
        const Decoded decoded = Decode(data);
        ASSERT_EQ(decoded.status, YRV_STATUS_OK);
        for (const ChunkPattern& pattern : kPatterns) {
            const std::vector<std::size_t> chunks = pattern.cut(data);
            if (chunks.size() > 100000)
                continue; // single bytes for the small pictures only
            SCOPED_TRACE(std::string(picture.name) + " (" + std::to_string(data.size()) + " bytes) in writes of " +
                         pattern.name);
            RowWatch watch;
            watch.expected = &decoded.rgb;
            watch.loader = gdk_pixbuf_loader_new_with_type("yrv", nullptr);
            g_signal_connect(watch.loader, "area-updated", G_CALLBACK(OnRowsUpdated), &watch);
            g_signal_connect(watch.loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer watched) {
                                 ++static_cast<RowWatch*>(watched)->prepared;
                             }),
                             &watch);
            ErrorPtr error;
            std::vector<std::uint32_t> rowsShown; // after each write
            std::size_t at = 0;
            for (const std::size_t chunk : chunks) {
                ASSERT_TRUE(gdk_pixbuf_loader_write(watch.loader, data.data() + at, chunk, &error.e))
                    << error.Message();
                at += chunk;
                ++watch.write;
                int rows = 0;
                for (const RowWatch::Update& update : watch.updates)
                    rows += update.height;
                rowsShown.push_back(static_cast<std::uint32_t>(rows));
            }
            ASSERT_TRUE(gdk_pixbuf_loader_close(watch.loader, &error.e)) << error.Message();

            EXPECT_EQ(watch.prepared, 1);
            EXPECT_EQ(rowsShown, RowsDoneByDecoder(data, chunks));
            int next = 0;
            for (const RowWatch::Update& update : watch.updates) {
                EXPECT_EQ(update.x, 0);
                EXPECT_EQ(update.width, static_cast<int>(picture.width));
                EXPECT_EQ(update.y, next) << "rows out of order";
                EXPECT_GT(update.height, 0);
                next = update.y + update.height;
            }
            EXPECT_EQ(next, static_cast<int>(picture.height));
            EXPECT_TRUE(watch.finalWhenShown) << "a row was announced before it was final";
            if (chunks.back() < data.size() / 2) {
                EXPECT_GT(rowsShown[chunks.size() - 2], 0u) << "no row came before the last write";
            }
            GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(watch.loader);
            ASSERT_NE(pixbuf, nullptr);
            EXPECT_EQ(RgbOf(pixbuf), decoded.rgb);
            EXPECT_EQ(gdk_pixbuf_get_option(pixbuf, "yrv::truncated"), nullptr);
            g_object_unref(watch.loader);
        }
    }
}

// A file cut short and fed in pieces: the rows its bytes held come as they
// arrive, the rest at the close, and it says where it was cut.
TEST(PixbufIncremental, CutFileInPieces)
{
    const Bytes whole = MakePicture(300, 200, 0);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    const Decoded decoded = Decode(cut);
    ASSERT_EQ(decoded.status, YRV_STATUS_OK);
    ASSERT_TRUE(decoded.result.truncated);
    RowWatch watch;
    watch.expected = &decoded.rgb;
    watch.loader = gdk_pixbuf_loader_new_with_type("yrv", nullptr);
    g_signal_connect(watch.loader, "area-updated", G_CALLBACK(OnRowsUpdated), &watch);
    ErrorPtr error;
    for (std::size_t at = 0; at < cut.size(); at += 512, ++watch.write)
        ASSERT_TRUE(gdk_pixbuf_loader_write(watch.loader, cut.data() + at, std::min<std::size_t>(512, cut.size() - at),
                                            &error.e));
    const std::size_t writes = watch.write;
    ASSERT_TRUE(gdk_pixbuf_loader_close(watch.loader, &error.e)) << error.Message();
    ASSERT_FALSE(watch.updates.empty());
    EXPECT_LT(watch.updates.front().write, writes) << "no row came while the data arrived";
    EXPECT_EQ(watch.updates.back().write, writes) << "the missing rows come at the close";
    EXPECT_EQ(watch.updates.back().y + watch.updates.back().height, 200);
    EXPECT_TRUE(watch.finalWhenShown);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(watch.loader);
    EXPECT_EQ(RgbOf(pixbuf), decoded.rgb);
    const gchar* first = gdk_pixbuf_get_option(pixbuf, "yrv::truncated");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), std::to_string(decoded.result.first_missing_pixel));
    g_object_unref(watch.loader);
}

// A header, with a few stream bytes, that claims a picture of this size.
Bytes ClaimedPicture(std::uint32_t width, std::uint32_t height, std::uint8_t pixelFormat, bool table)
{
    Bytes out(32);
    out[0] = 0x83, out[1] = 0xA1, out[0x10] = pixelFormat;
    out[0x1C] = static_cast<std::uint8_t>(width), out[0x1D] = static_cast<std::uint8_t>(width >> 8);
    out[0x1E] = static_cast<std::uint8_t>(height), out[0x1F] = static_cast<std::uint8_t>(height >> 8);
    if (table) {
        out[0x11] = 1;                                   // a colour table of
        out.insert(out.end(), {1, 0, 1, 0, 0xFF, 0x7F}); // one entry, white, then padding to 40
        out.resize(40);
    }
    out.resize(47, 0x00);
    return out;
}

struct Bomb {
    const char* name;
    Bytes data;
    yrv_status status; // what libyrv's decode says of it
    int code;
};

// libyrv's words for why it refuses these bytes.
std::string RefusalOf(const Bytes& data)
{
    yrv_error error{};
    error.struct_size = sizeof error;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    yrv_decode_alloc(data.data(), data.size(), YRV_LAYOUT_RGB24, &pixels, &stride, nullptr, &error);
    yrv_free(pixels);
    return error.message;
}

// The message the loader must give: the picture, then libyrv's words.
std::string RefusalMessage(const Bytes& data)
{
    yrv_info info{};
    info.struct_size = sizeof info;
    EXPECT_EQ(yrv_read_info(data.data(), data.size(), &info, nullptr), YRV_STATUS_OK);
    return std::to_string(info.width) + " x " + std::to_string(info.height) + " " + std::to_string(info.depth) +
           "-bit YRV picture: " + RefusalOf(data);
}

std::vector<Bomb> Bombs()
{
    return {
        // The largest pictures the format allows of each depth: 2^31 bytes
        // less a row, past the default limits.
        {"65535 x 32768 8-bit", ClaimedPicture(65535, 32768, 1, false), YRV_STATUS_LIMIT_EXCEEDED,
         GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
        {"65535 x 32768 8-bit with a colour table", ClaimedPicture(65535, 32768, 1, true), YRV_STATUS_LIMIT_EXCEEDED,
         GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
        {"65535 x 16384 15-bit", ClaimedPicture(65535, 16384, 2, false), YRV_STATUS_LIMIT_EXCEEDED,
         GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
        // One the format itself refuses.
        {"65535 x 65535 15-bit", ClaimedPicture(65535, 65535, 2, false), YRV_STATUS_TOO_LARGE,
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
    };
}

// A 47-byte file that claims gigabytes: refused with an error that says so
// by the write that completes its header, having announced its size but
// never prepared a pixbuf; a program that asks only for the size gets it.
TEST(PixbufBomb, RefusedFromItsHeader)
{
    for (const Bomb& bomb : Bombs()) {
        SCOPED_TRACE(bomb.name);
        ASSERT_EQ(Decode(bomb.data).status, bomb.status);
        const std::string words = RefusalMessage(bomb.data);
        const std::size_t header = HeaderBytes(bomb.data);
        Signals signals;
        GdkPixbufLoader* loader = Watched(gdk_pixbuf_loader_new_with_type("yrv", nullptr), signals);
        ErrorPtr error;
        std::size_t at = 0;
        while (at < bomb.data.size() && gdk_pixbuf_loader_write(loader, &bomb.data[at], 1, &error.e))
            ++at;
        EXPECT_EQ(at + 1, header) << "refused by another write than the header's last";
        ASSERT_NE(error.e, nullptr);
        EXPECT_EQ(error.e->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(error.e->code, bomb.code);
        EXPECT_EQ(error.Message(), words);
        EXPECT_EQ(signals.order, std::vector<std::string>{"size"});
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);

        const TempDir dir;
        const std::string file = dir.Write("bomb.yrv", bomb.data);
        ErrorPtr thumbnail;
        EXPECT_EQ(gdk_pixbuf_new_from_file_at_size(file.c_str(), 256, 256, &thumbnail.e), nullptr);
        EXPECT_EQ(thumbnail.Message(), words);
        int width = 0, height = 0;
        EXPECT_NE(gdk_pixbuf_get_file_info(file.c_str(), &width, &height), nullptr);
        EXPECT_EQ(width, static_cast<int>(U32(bomb.data, 0x1C) & 0xFFFF));
        EXPECT_EQ(height, static_cast<int>(U32(bomb.data, 0x1C) >> 16));
    }
}

// The program's address space, in bytes.
std::uint64_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// The child's side of RefusedWithinAMemoryBound: loads the file with its
// address space held to 128 MiB more than it has; 0 when the load is
// refused, with the words that say it is past the limits.
int LoadBounded(const char* path)
{
    const std::string words = RefusalMessage(ReadBytes(path));
    g_slist_free(gdk_pixbuf_get_formats()); // the module list, read before the bound
    const rlimit bound{AddressSpace() + (std::uint64_t{128} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &bound) != 0)
        return 3;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (pixbuf != nullptr) {
        std::fprintf(stderr, "loaded\n");
        return 1;
    }
    std::fprintf(stderr, "%s\n", error->message);
    const bool refused = std::strstr(error->message, words.c_str()) != nullptr;
    g_error_free(error);
    return refused ? 0 : 2;
}

// The same bombs in a fresh process whose address space is held to little
// more than it has: the load is refused by the limits, not by a failed
// allocation (AddressSanitizer's shadow memory leaves no such bound).
TEST(PixbufBomb, RefusedWithinAMemoryBound)
{
#ifdef YRV_LSAN
    GTEST_SKIP() << "no address space bound under AddressSanitizer";
#endif
    for (const Bomb& bomb : Bombs()) {
        SCOPED_TRACE(bomb.name);
        const TempDir dir;
        const std::string file = dir.Write("bomb.yrv", bomb.data);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/proc/self/exe", "yrv_pixbuf_tests", "--load-bounded", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A photograph-sized picture (48 million pixels, 144 MB as a pixbuf) is
// well within the default limits.
TEST(PixbufRead, LargePictureWithinTheDefaultLimits)
{
    const std::uint32_t width = 8000, height = 6000;
    Bytes rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 0x30, rgb[i + 1] = 0x68, rgb[i + 2] = 0xA8;
    yrv_encode_options options{};
    options.struct_size = sizeof options;
    options.parse = YRV_PARSE_GREEDY;
    std::uint8_t* file = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(yrv_encode_pixels(width, height, YRV_LAYOUT_RGB24, rgb.data(), rgb.size(), 0, &options, &file, &size,
                                nullptr, nullptr),
              YRV_STATUS_OK);
    const Bytes data(file, file + size);
    yrv_free(file);
    rgb = {};

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("yrv", nullptr);
    ErrorPtr error;
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error.e)) << error.Message();
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error.e)) << error.Message();
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 8000);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 6000);
    const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (const guint8* p = pixels + y * rowstride; p < pixels + y * rowstride + width * 3; p += 3)
            wrong += p[0] != 0x30 || p[1] != 0x68 || p[2] != 0xA8;
    EXPECT_EQ(wrong, 0u);
    g_object_unref(loader);
}

// gdk-pixbuf's own rule for a signature pattern: each byte of the prefix
// against the data by its mask letter (' ' equal, '!' different, 'z' zero,
// 'n' not zero, 'x' any), anchored at byte 0 unless the mask starts with
// '*'. It is what gdk-pixbuf chooses a module by when no MIME type names
// one (a build without GIO's sniffing, or a type GIO does not know).
int Relevance(const GdkPixbufModulePattern* patterns, const Bytes& data)
{
    int best = 0;
    for (const GdkPixbufModulePattern* pattern = patterns; pattern->prefix != nullptr; ++pattern) {
        const auto* prefix = reinterpret_cast<const std::uint8_t*>(pattern->prefix);
        const char* mask = pattern->mask;
        const bool anchored = mask == nullptr || mask[0] != '*';
        if (!anchored)
            ++prefix, ++mask;
        for (std::size_t start = 0; start < data.size(); ++start) {
            std::size_t j = 0;
            for (; start + j < data.size() && prefix[j] != 0; ++j) {
                const char m = mask != nullptr ? mask[j] : ' ';
                const std::uint8_t b = data[start + j];
                if ((m == ' ' && b != prefix[j]) || (m == '!' && b == prefix[j]) || (m == 'z' && b != 0) ||
                    (m == 'n' && b == 0))
                    break;
            }
            if (prefix[j] == 0)
                best = std::max(best, pattern->relevance);
            if (anchored)
                break;
        }
    }
    return best;
}

// The module's signature table, as gdk-pixbuf read it back from the
// loaders.cache, names real pictures of both depths and nothing else.
TEST(PixbufFormat, SignatureMatchesRealHeadersOfBothDepths)
{
    const GdkPixbufFormat* format = YrvFormat();
    ASSERT_NE(format, nullptr);
    ASSERT_NE(format->signature, nullptr);
    const Bytes t8 = ReadBytes(kData / "valid" / "t8-w07-checker.yrv");
    const Bytes c15 = ReadBytes(kData / "valid" / "c15-w07-checker.yrv");
    ASSERT_EQ(DepthOf(t8), 8u);
    ASSERT_EQ(DepthOf(c15), 15u);
    auto changed = [](Bytes data, std::size_t at, std::uint8_t value) {
        data[at] = value;
        return data;
    };
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};
    struct Case {
        const char* what;
        Bytes data;
        int relevance;
    } const cases[] = {
        {"an 8-bit fixture", t8, 100},
        {"a 15-bit fixture", c15, 100},
        {"an 8-bit picture from the encoder", MakePicture(40, 30, 12), 100},
        {"a 15-bit picture from the encoder", MakePicture(40, 30, 0), 100},
        {"a header alone, 8-bit", ClaimedPicture(640, 480, 1, false), 100},
        {"a header alone, 15-bit", ClaimedPicture(640, 480, 2, false), 100},
        {"pixel format 0", changed(t8, 0x10, 0), 0},
        {"pixel format 3", changed(c15, 0x10, 3), 0},
        {"another signature", changed(t8, 1, 0xA2), 0},
        {"the first 16 bytes", Bytes(t8.begin(), t8.begin() + 16), 0},
        {"a PNG", png, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Relevance(format->signature, c.data), c.relevance) << c.what;
}

// The saved file is byte for byte what libyrv's one rule makes of the
// pixbuf's pixels: the depth by the colours as the format keeps them, alpha
// put on white.
TEST(PixbufSave, WritesWhatTheLibrarysRuleWrites)
{
    // n colours, distinct at five bits a channel, with the low bits set to
    // show they are dropped; alpha, when there is some, from a ramp.
    auto make = [](int colours, bool alpha, bool translucent) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 37, 9);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
        guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x) {
                const int i = (y * 37 + x) % colours;
                guint8* p = pixels + y * rowstride + x * channels;
                p[0] = static_cast<guint8>((i & 31) << 3 | 5);
                p[1] = static_cast<guint8>((i >> 5) << 3 | 2);
                p[2] = 0x47;
                if (alpha)
                    p[3] = translucent ? static_cast<guint8>(255 - (y * 37 + x) % 97) : 255;
            }
        return pixbuf;
    };
    struct Case {
        const char* what;
        int colours;
        bool alpha, translucent;
        std::uint32_t depth;
    } const cases[] = {
        {"256 colours", 256, false, false, 8},
        {"257 colours", 257, false, false, 15},
        {"256 colours, opaque alpha", 256, true, false, 8},
        {"257 colours, opaque alpha", 257, true, false, 15},
        // On white: a few shades of each, still 8-bit; and past 256.
        {"2 colours, translucent", 2, true, true, 8},
        {"256 colours, translucent", 256, true, true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixbufPtr pixbuf{make(c.colours, c.alpha, c.translucent)};
        ASSERT_EQ(gdk_pixbuf_get_rowstride(pixbuf.p) % 4, 0); // rows padded: the stride is passed
        const Bytes saved = SaveToBuffer(pixbuf.p);
        EXPECT_EQ(DepthOf(saved), c.depth);

        yrv_encode_result result{};
        result.struct_size = sizeof result;
        std::uint8_t* file = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(yrv_encode_pixels(37, 9, c.alpha ? YRV_LAYOUT_RGBA32 : YRV_LAYOUT_RGB24,
                                    gdk_pixbuf_read_pixels(pixbuf.p), gdk_pixbuf_get_byte_length(pixbuf.p),
                                    static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.p)), nullptr, &file,
                                    &size, &result, nullptr),
                  YRV_STATUS_OK);
        EXPECT_EQ(saved, Bytes(file, file + size));
        EXPECT_EQ(result.depth, c.depth);
        EXPECT_EQ(result.composited, c.translucent ? 1u : 0u);
        yrv_free(file);
    }
}

} // namespace

// gdk-pixbuf reads GDK_PIXBUF_MODULE_FILE, and GIO the XDG folders, when
// first used: set before any test runs, they point both at the build tree.
int main(int argc, char** argv)
{
    setenv("GDK_PIXBUF_MODULE_FILE", YRV_TEST_LOADERS_CACHE, 1);
    setenv("XDG_DATA_HOME", YRV_TEST_XDG_DATA_HOME, 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    if (argc == 3 && std::strcmp(argv[1], "--load-bounded") == 0)
        return LoadBounded(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
