// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader through gdk-pixbuf's public API, as programs use it:
// the built module is found through the tests' loaders.cache
// (GDK_PIXBUF_MODULE_FILE) and the MIME type through a private
// XDG_DATA_HOME, so gdk-pixbuf chooses the module itself wherever it would.
//
// Every fixture must read as the bitmap beside it, whole and fed in pieces;
// the size is known from the header alone; a cut file keeps its picture and
// says where it was cut; faults are GErrors with fitting codes; saving
// round-trips; and a sweep of truncations and changed bytes runs through the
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
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "yrv/yrv.h"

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

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> Fixtures()
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(kData / "valid"))
        if (entry.path().extension() == ".yrv")
            out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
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
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer data) {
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
    // 60000 x 30000 8-bit: 1.8e9 decoded bytes, under the size limit.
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
        {"65535 x 65535 15-bit", tooLarge, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "too large"},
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
    Decoded decoded = Decode(data);
    if (decoded.status == YRV_STATUS_TOO_LARGE)
        return {false, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, {}};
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

} // namespace

// gdk-pixbuf reads GDK_PIXBUF_MODULE_FILE, and GIO the XDG folders, when
// first used: set before any test runs, they point both at the build tree.
int main(int argc, char** argv)
{
    setenv("GDK_PIXBUF_MODULE_FILE", YRV_TEST_LOADERS_CACHE, 1);
    setenv("XDG_DATA_HOME", YRV_TEST_XDG_DATA_HOME, 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
