// SPDX-License-Identifier: MIT
// The area filter a thumbnail is held to, written out as its definition: an
// output pixel covers W/w x H/h source pixels. On a grid where a source
// pixel is w x h units and an output pixel W x H, every overlap is whole,
// and each channel is the sum of value x overlap over W x H, rounded half
// up. RGB24 in and out, rows packed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> AreaFilter(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t w, std::uint32_t h)
{
    const std::uint64_t W = width, H = height;
    auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) -> std::uint64_t {
        const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
        return hi > lo ? hi - lo : 0;
    };
    std::vector<std::uint8_t> out(std::size_t{w} * h * 3);
    for (std::uint64_t j = 0; j < h; ++j) {
        for (std::uint64_t i = 0; i < w; ++i) {
            std::uint64_t sums[3] = {0, 0, 0};
            for (std::uint64_t y = j * H / h; y < H && y * h < (j + 1) * H; ++y) {
                const std::uint64_t wy = overlap(y * h, (y + 1) * h, j * H, (j + 1) * H);
                for (std::uint64_t x = i * W / w; x < W && x * w < (i + 1) * W; ++x) {
                    const std::uint64_t wx = overlap(x * w, (x + 1) * w, i * W, (i + 1) * W);
                    for (int c = 0; c < 3; ++c)
                        sums[c] += rgb[(y * W + x) * 3 + c] * wx * wy;
                }
            }
            for (int c = 0; c < 3; ++c)
                out[static_cast<std::size_t>((j * w + i) * 3 + c)] =
                    static_cast<std::uint8_t>((sums[c] + W * H / 2) / (W * H));
        }
    }
    return out;
}
