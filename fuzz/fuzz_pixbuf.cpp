// SPDX-License-Identifier: MIT
// Fuzz target: the gdk-pixbuf loader module as programs load pictures, a
// GdkPixbufLoader fed the file chunk by chunk, through the built module and
// a loaders.cache that names it alone. The input is the file; its last two
// bytes are not part of it but choose the run:
//   last byte   bits 4-7  the seed of the chunk sizes
//               bit 3     ask for the size only (0 x 0 from "size-prepared"),
//                         as gdk_pixbuf_get_file_info does
//   byte before           the largest chunk: 1 to 255 bytes, or the whole
//                         file at once when it is 0
// What must hold besides not crashing, and no GLib warning or critical: the
// size announced is the header's, once; the loader fails exactly when
// yrv_decode fails on the same bytes; "area-updated" gives whole rows, top
// down, each once, inside the pixbuf; and the finished pixbuf is
// yrv_decode's RGB24 picture, with "yrv::truncated" where the library says
// the data ended.
// A picture the library would decode that has more than 2^16 pixels is only
// asked for its size: a 50-byte header can claim 2^28 pixels, and decoding
// the zeros its missing data stands for would take seconds of every run.
// Pictures refused from their header take the whole path: refusing is cheap.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "yrv/yrv.h"

namespace {

constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 16;

struct Watch {
    int sizes = 0;
    int width = 0, height = 0;
    bool sizeOnly = false;
    int prepared = 0;
    int nextRow = 0;
};

void OnSize(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    ++watch.sizes;
    watch.width = width;
    watch.height = height;
    if (watch.sizeOnly)
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void OnPrepared(GdkPixbufLoader*, gpointer data)
{
    ++static_cast<Watch*>(data)->prepared;
}

void OnUpdated(GdkPixbufLoader*, int x, int y, int width, int height, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    YRV_FUZZ_CHECK(watch.prepared == 1);
    YRV_FUZZ_CHECK(x == 0 && width == watch.width);
    YRV_FUZZ_CHECK(y == watch.nextRow && height > 0 && y + height <= watch.height);
    watch.nextRow = y + height;
}

// gdk-pixbuf finds its modules through GDK_PIXBUF_MODULE_FILE, read once,
// when it first needs one.
void SetUp()
{
    static const bool done = [] {
        setenv("GDK_PIXBUF_MODULE_FILE", YRV_FUZZ_LOADERS_CACHE, 1);
        // A warning or critical from GLib or gdk-pixbuf is the module
        // breaking its contract (a row out of range, an error set twice).
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
        return true;
    }();
    (void) done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    SetUp();
    static GuardedBytes input;
    const std::uint8_t choice = data[size - 1];
    const std::uint8_t largest = data[size - 2];
    const std::size_t fileSize = size - 2;
    const std::uint8_t* file = input.HoldReadOnly(data, fileSize);
    std::uint32_t seed = choice >> 4;

    yrv_info info{};
    info.struct_size = sizeof info;
    const bool headerRead = yrv_read_info(file, fileSize, &info, nullptr) == YRV_STATUS_OK;
    const bool wouldDecode = headerRead && info.decodable && info.within_limits;
    Watch watch;
    watch.sizeOnly = (choice & 8) != 0 || (wouldDecode && info.pixel_count > kMaxDecodedPixels);

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("yrv", &error);
    if (loader == nullptr) {
        std::fprintf(stderr, "no yrv module in %s: %s\n", YRV_FUZZ_LOADERS_CACHE, error->message);
        std::abort();
    }
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSize), &watch);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), &watch);
    g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &watch);
    bool ok = true;
    for (std::size_t at = 0; at < fileSize && ok;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = largest == 0 ? fileSize - at : 1 + (seed >> 16) % largest;
        const std::size_t take = piece < fileSize - at ? piece : fileSize - at;
        ok = gdk_pixbuf_loader_write(loader, file + at, take, &error);
        // A failure says why, once.
        YRV_FUZZ_CHECK(ok == (error == nullptr));
        at += take;
    }
    // The loader has closed itself after a failed write; closing again is
    // a no-op that must still be done.
    GError* closeError = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, &closeError);
    YRV_FUZZ_CHECK(closed == (closeError == nullptr));
    ok = ok && closed;
    g_clear_error(&error);
    g_clear_error(&closeError);

    // The size is announced once, as the header says, whenever the header
    // could be read, even of a picture that is then refused.
    YRV_FUZZ_CHECK(watch.sizes <= 1);
    if (headerRead) {
        YRV_FUZZ_CHECK(watch.sizes == 1);
        YRV_FUZZ_CHECK(watch.width == static_cast<int>(info.width) && watch.height == static_cast<int>(info.height));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (watch.sizeOnly) {
        YRV_FUZZ_CHECK(watch.prepared == 0 && pixbuf == nullptr);
        g_object_unref(loader);
        return 0;
    }

    yrv_decode_result result{};
    result.struct_size = sizeof result;
    std::uint8_t* expected = nullptr;
    std::size_t stride = 0;
    const yrv_status status = yrv_decode_alloc(file, fileSize, YRV_LAYOUT_RGB24, &expected, &stride, &result, nullptr);
    YRV_FUZZ_CHECK(ok == (status == YRV_STATUS_OK));
    if (ok) {
        YRV_FUZZ_CHECK(pixbuf != nullptr && watch.prepared == 1);
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        YRV_FUZZ_CHECK(width == static_cast<int>(result.width) && height == static_cast<int>(result.height));
        YRV_FUZZ_CHECK(gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
        YRV_FUZZ_CHECK(watch.nextRow == height);
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < height; ++y)
            YRV_FUZZ_CHECK(std::memcmp(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowstride),
                                       expected + static_cast<std::size_t>(y) * stride, stride) == 0);
        const char* truncated = gdk_pixbuf_get_option(pixbuf, "yrv::truncated");
        YRV_FUZZ_CHECK((truncated != nullptr) == (result.truncated != 0));
        if (truncated != nullptr)
            YRV_FUZZ_CHECK(std::string(truncated) == std::to_string(result.first_missing_pixel));
    }
    yrv_free(expected);
    g_object_unref(loader);
    return 0;
}
