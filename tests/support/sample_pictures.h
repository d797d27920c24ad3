// SPDX-License-Identifier: MIT
// Test-only pictures for the robustness checks (fault injection, the
// truncation and corruption sweep, the concurrency runs, the Windows sweep
// driver): a few small YRV files made here from random legal tokens, plus
// the project's fixtures when a folder of them is given.
//
// The made pictures do not depend on any other file, so these checks always
// have cases, and between them they hold every token kind: literals, colour
// references, near copies, copies from the row above and from rows further up,
// in 8-bit and 15-bit pictures, narrower and wider than the 32-pixel window,
// with and without a colour table, and one whose last copy runs past the end.
// Every copy source is a pixel already decoded, as in a file an encoder
// writes. Deterministic: a fixed-seed generator and integer arithmetic only.
//
// Pure standard C++, so the Windows sweep driver uses it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "format/layout.h"
#include "support/stream_builder.h"
#include "support/yrv_file.h"

struct SamplePicture {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

namespace sample_detail {

// SplitMix64: small and the same on every platform.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Below(std::uint32_t n)
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32) % n;
    }

private:
    std::uint64_t state_;
};

// The first source pixel of a window copy from rowsUp rows above, by the
// format's three column cases; may be negative.
inline std::int64_t WindowStart(std::int64_t p, std::int64_t width, std::int64_t rowsUp, std::int64_t x)
{
    const std::int64_t column = p % width;
    return p - column - rowsUp * width + layout::WindowStartColumn(column, width) + x;
}

// A stream of random tokens filling width x height pixels. A copy is used
// only when its source starts at a decoded pixel; its length never passes
// the end unless overrunEnd, which makes the last copy run 5 units past it.
inline std::vector<std::uint8_t> RandomStream(int format, int width, int height, std::uint64_t seed, bool overrunEnd)
{
    Noise noise(seed);
    StreamBuilder stream;
    const std::int64_t total = std::int64_t{width} * height;
    std::int64_t p = 0;
    int literalColours = 0;
    while (p < total) {
        const std::int64_t left = total - p;
        const auto length = [&](std::int64_t most) {
            const auto cap = static_cast<std::uint32_t>(std::min<std::int64_t>(most, 40));
            const std::uint32_t n = 1 + noise.Below(cap);
            return overrunEnd && n >= left ? static_cast<std::uint32_t>(left + 5) : n;
        };
        const std::uint32_t kind = noise.Below(5);
        if (kind == 1 && p >= 1) {
            const auto distance = static_cast<int>(1 + noise.Below(static_cast<std::uint32_t>(std::min<std::int64_t>(p, 16))));
            const std::uint32_t n = length(left);
            stream.PutNearCopy(distance, n);
            p += n;
            continue;
        }
        if (kind == 2 || kind == 3) {
            const int rowsUp = kind == 2 ? 1 : 2 + static_cast<int>(noise.Below(16));
            const auto x = static_cast<int>(noise.Below(32));
            const std::int64_t source = WindowStart(p, width, rowsUp, x);
            if (source >= 0 && source < p) {
                const std::uint32_t n = length(left);
                if (rowsUp == 1)
                    stream.PutCopyAbove(x, n);
                else
                    stream.PutCopyFromRowsUp(rowsUp, x, n);
                p += n;
                continue;
            }
        }
        if (format == 1) {
            stream.PutLiteral(static_cast<std::uint8_t>(noise.Below(256)));
        } else if (literalColours > 0 && noise.Below(3) == 0) {
            stream.PutReference(static_cast<std::uint8_t>(noise.Below(static_cast<std::uint32_t>(std::min(literalColours, 256)))));
        } else {
            stream.PutColour(static_cast<std::uint16_t>(noise.Below(0x8000)));
            ++literalColours;
        }
        ++p;
    }
    return stream.Build();
}

struct Recipe {
    const char* name;
    int format;
    int width;
    int height;
    int tableEntries; // -1: no colour table
    bool overrunEnd;
};

} // namespace sample_detail

inline std::vector<SamplePicture> MadePictures()
{
    using sample_detail::Recipe;
    const Recipe recipes[] = {
        {"made-palette-5x4", 1, 5, 4, 16, false},
        {"made-palette-40x20", 1, 40, 20, 256, false},
        {"made-palette-notable-3x19", 1, 3, 19, -1, false},
        {"made-colour-6x3", 2, 6, 3, -1, false},
        {"made-colour-37x18", 2, 37, 18, -1, false},
        {"made-colour-overrun-33x2", 2, 33, 2, 0, true},
    };
    std::vector<SamplePicture> pictures;
    std::uint64_t seed = 1;
    for (const Recipe& r : recipes) {
        YrvFileLayout layout;
        layout.pixelFormat = static_cast<std::uint8_t>(r.format);
        layout.width = static_cast<std::uint16_t>(r.width);
        layout.height = static_cast<std::uint16_t>(r.height);
        if (r.tableEntries >= 0) {
            layout.hasColourTable = true;
            layout.entryCount = static_cast<std::uint16_t>(r.tableEntries);
            sample_detail::Noise noise(seed * 77);
            for (int k = 0; k < 2 * r.tableEntries; ++k)
                layout.colourTable.push_back(static_cast<std::uint8_t>(noise.Below(256)));
        }
        layout.stream = sample_detail::RandomStream(r.format, r.width, r.height, seed++, r.overrunEnd);
        pictures.push_back({r.name, MakeYrvFile(layout)});
    }
    return pictures;
}

// Every *.yrv file of folder, by name; none when the folder does not exist.
inline std::vector<SamplePicture> FixturePictures(const std::string& folder)
{
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        if (entry.is_regular_file() && extension == ".yrv")
            paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<SamplePicture> pictures;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        pictures.push_back({path.filename().string(),
                            std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    return pictures;
}

// The made pictures, then the fixtures of folder.
inline std::vector<SamplePicture> AllSamplePictures(const std::string& fixtureFolder)
{
    std::vector<SamplePicture> pictures = MadePictures();
    std::vector<SamplePicture> fixtures = FixturePictures(fixtureFolder);
    pictures.insert(pictures.end(), fixtures.begin(), fixtures.end());
    return pictures;
}
