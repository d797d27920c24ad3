// SPDX-License-Identifier: MIT
// Fuzz target: the thumbnailer's scaling as the rows decode
// (adapters/thumbnailer), fed the picture in pieces. The input is the
// picture; its last byte, not part of it, is the thumbnail's longer side
// (0 gives 1). What must hold besides not crashing: the thumbnail is made
// exactly when yrv_decode decodes the same bytes; its size is
// thumbnail_fit's; its pixels are the area filter's over yrv_decode's.
// Limits keep a header that claims a huge picture from decoding for
// seconds: both roads refuse it alike.
#include <algorithm>
#include <cstring>

#include "fuzz_target.h"
#include "scale.h"
#include "support/area_filter.h"
#include "support/guarded_bytes.h"
#include "thumbnail.h"
#include "yrv/yrv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static GuardedBytes input;
    const std::uint32_t side = std::max<std::uint32_t>(1, data[size - 1]);
    const std::size_t fileSize = size - 1;
    const std::uint8_t* file = input.HoldReadOnly(data, fileSize);

    yrv_limits limits{};
    limits.struct_size = sizeof limits;
    limits.max_bytes = std::uint64_t{1} << 18;

    yrv_decode_result whole{};
    whole.struct_size = sizeof whole;
    std::uint8_t* expected = nullptr;
    std::size_t stride = 0;
    const yrv_status wholeStatus =
        yrv_decode_alloc_limited(file, fileSize, YRV_LAYOUT_RGB24, &limits, &expected, &stride, &whole, nullptr);

    thumbnail* thumb = thumbnail_create(side, &limits);
    YRV_FUZZ_CHECK(thumb != nullptr);
    char message[256] = "";
    bool ok = true;
    // Pieces of a few sizes, from the size byte, so rows arrive in runs of
    // every length.
    const std::size_t piece = 1 + side % 61;
    for (std::size_t at = 0; at < fileSize && ok; at += piece)
        ok = thumbnail_feed(thumb, file + at, std::min(piece, fileSize - at), message, sizeof message) != 0;
    thumbnail_picture picture{};
    if (ok)
        ok = thumbnail_finish(thumb, &picture, message, sizeof message) != 0;
    YRV_FUZZ_CHECK(ok || message[0] != '\0');
    YRV_FUZZ_CHECK(ok == (wholeStatus == YRV_STATUS_OK));
    if (ok) {
        std::uint32_t w = 0, h = 0;
        thumbnail_fit(whole.width, whole.height, side, &w, &h);
        YRV_FUZZ_CHECK(picture.source_width == whole.width && picture.source_height == whole.height);
        YRV_FUZZ_CHECK(picture.width == w && picture.height == h);
        YRV_FUZZ_CHECK(w >= 1 && h >= 1 && std::max(w, h) <= std::max<std::uint32_t>(side, 1));
        YRV_FUZZ_CHECK(w <= whole.width && h <= whole.height);
        YRV_FUZZ_CHECK(picture.truncated == (whole.truncated != 0));
        // The reference costs about a pass over the picture: for the small
        // ones, which are most of what the fuzzer makes.
        if (std::uint64_t{whole.width} * whole.height <= 16384) {
            const auto reference = AreaFilter(expected, whole.width, whole.height, w, h);
            YRV_FUZZ_CHECK(std::memcmp(reference.data(), picture.pixels, reference.size()) == 0);
        }
    }
    thumbnail_destroy(thumb);
    yrv_free(expected);
    return 0;
}
