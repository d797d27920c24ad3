// SPDX-License-Identifier: MIT
// Fuzz target: libyrv's row decoder fed the picture in pieces, against the
// one-shot decode of the same bytes. The input is the picture; its last two
// bytes are not part of it but choose the run:
//   last byte  bits 0-2  the layout: 1 to 6 (0 and 7 give 1 and 6)
//              bit 3     rows into a buffer, or through the callback
//              bits 4-7  the seed of the piece sizes
//   byte before          the largest piece: 1 to 256 bytes, or all at once
//                        when it is 0
// What must hold besides not crashing: the status, the pixels, the truncated
// flag and the first missing pixel are the one-shot decode's; the rows the
// callback gives come once each, in order; rows done never go back.
// Limits keep a header that claims a huge picture from decoding for
// seconds: both roads refuse it alike.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "yrv/yrv.h"

namespace {

struct Sink {
    std::vector<std::uint8_t>* pixels;
    std::size_t stride;
    std::uint32_t height;
    bool dib;
    std::uint32_t next;
};

void OnRows(void* user, std::uint32_t first, std::uint32_t count, const std::uint8_t* rows, std::size_t stride)
{
    auto& sink = *static_cast<Sink*>(user);
    YRV_FUZZ_CHECK(first == sink.next && count > 0 && first + count <= sink.height);
    sink.next = first + count;
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint32_t y = first + r;
        const std::size_t slot = sink.dib ? sink.height - 1 - y : y;
        YRV_FUZZ_CHECK(stride <= sink.stride);
        std::memcpy(sink.pixels->data() + slot * sink.stride, rows + r * stride, stride);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static GuardedBytes input;
    const std::uint8_t choice = data[size - 1];
    const std::uint8_t largest = data[size - 2];
    const std::size_t fileSize = size - 2;
    const std::uint8_t* file = input.HoldReadOnly(data, fileSize);
    const int pick = choice & 7;
    const auto layout = static_cast<yrv_pixel_layout>(pick == 0 ? 1 : pick == 7 ? 6 : pick);
    const bool callback = (choice & 8) != 0;
    std::uint32_t seed = choice >> 4;

    yrv_limits limits{};
    limits.struct_size = sizeof limits;
    limits.max_bytes = std::uint64_t{1} << 20;

    yrv_decode_result whole{};
    whole.struct_size = sizeof whole;
    std::uint8_t* expected = nullptr;
    std::size_t expectedStride = 0;
    const yrv_status wholeStatus =
        yrv_decode_alloc_limited(file, fileSize, layout, &limits, &expected, &expectedStride, &whole, nullptr);

    yrv_decoder* decoder = nullptr;
    YRV_FUZZ_CHECK(yrv_decoder_create(layout, &limits, &decoder, nullptr) == YRV_STATUS_OK);
    std::vector<std::uint8_t> pixels;
    Sink sink{&pixels, 0, 0, layout == YRV_LAYOUT_DIB, 0};
    yrv_status status = YRV_STATUS_OK;
    bool outputSet = false;
    std::uint32_t rows = 0;
    for (std::size_t at = 0; at < fileSize && status == YRV_STATUS_OK;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = largest == 0 ? fileSize - at : 1 + (seed >> 16) % largest;
        const std::size_t take = piece < fileSize - at ? piece : fileSize - at;
        status = yrv_decoder_feed(decoder, file + at, take, nullptr);
        at += take;
        yrv_info info{};
        info.struct_size = sizeof info;
        if (status == YRV_STATUS_OK && !outputSet && yrv_decoder_info(decoder, &info, nullptr) == YRV_STATUS_OK) {
            const std::size_t rowBytes = yrv_min_stride(info.width, info.depth, layout);
            sink.stride = layout == YRV_LAYOUT_DIB ? (rowBytes + 3) & ~std::size_t{3} : rowBytes;
            sink.height = info.height;
            pixels.assign(sink.stride * info.height, 0);
            status = callback ? yrv_decoder_set_callback(decoder, OnRows, &sink, nullptr)
                              : yrv_decoder_set_output(decoder, pixels.data(), pixels.size(), sink.stride, nullptr);
            outputSet = status == YRV_STATUS_OK;
        }
        const std::uint32_t done = yrv_decoder_rows_done(decoder);
        YRV_FUZZ_CHECK(done >= rows);
        rows = done;
    }
    yrv_decode_result result{};
    result.struct_size = sizeof result;
    if (status == YRV_STATUS_OK)
        status = yrv_decoder_finish(decoder, &result, nullptr);
    yrv_decoder_destroy(decoder);

    YRV_FUZZ_CHECK(status == wholeStatus);
    if (status == YRV_STATUS_OK) {
        YRV_FUZZ_CHECK(expectedStride == sink.stride);
        YRV_FUZZ_CHECK(std::memcmp(expected, pixels.data(), pixels.size()) == 0);
        YRV_FUZZ_CHECK(result.truncated == whole.truncated);
        YRV_FUZZ_CHECK(result.first_missing_pixel == whole.first_missing_pixel);
        YRV_FUZZ_CHECK(!callback || sink.next == result.height);
    }
    yrv_free(expected);
    return 0;
}
