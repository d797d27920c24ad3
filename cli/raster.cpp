// SPDX-License-Identifier: MIT
// The size check every reader shares, compositing onto a background, and
// colour names.
#include "raster.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// The channel mixed in proportion to alpha, rounded to nearest:
// (c x a + b x (255 - a)) / 255 lies in 0..255 for any bytes.
std::uint8_t Mix(std::uint8_t colour, std::uint8_t background, std::uint8_t alpha)
{
    // The two weights add up to 255, so the sum is at most 255 x 255 = 65025 and cannot overflow.
    // Adding 127 before dividing rounds to nearest: 200 over 100 at alpha 128 gives 38300, and
    // 38427 / 255 is 150.
    const unsigned mixed = unsigned{colour} * alpha + unsigned{background} * (255u - alpha);
    return static_cast<std::uint8_t>((mixed + 127) / 255);
}

// Drops the fourth byte of each group of four, mixing the other three onto
// the background; returns whether any alpha was below 255.
bool MixRows(std::vector<std::uint8_t>& bytes, Colour background)
{
    const std::uint8_t onto[3] = {background.red, background.green, background.blue};
    bool transparent = false;
    const std::size_t count = bytes.size() / 4;
    // Works in place, front to back: pixel k is written at 3k to 3k + 2, short of the next unread
    // group at 4k + 4, so no byte is lost before it is read. Going backwards would overwrite
    // groups still to be mixed.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t alpha = bytes[4 * k + 3];
        transparent |= alpha != 255;
        for (int c = 0; c < 3; ++c)
            bytes[3 * k + c] = Mix(bytes[4 * k + c], onto[c], alpha);
    }
    bytes.resize(3 * count);
    return transparent;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string CheckRasterSize(std::uint64_t width, std::uint64_t height, const ReadOptions& options)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0)
        return "the picture is " + size + ": it has no pixels";
    if (width > options.maxSide || height > options.maxSide)
        return "the picture is " + size + ", too large: the format holds at most " +
               std::to_string(options.maxSide) + " a side";
    // Both sides have passed the 32-bit maxSide by now, so the product fits in 64 bits; tested
    // first, two huge values could wrap round to a small one.
    if (width * height > options.maxPixels)
        return "the picture is " + size + ", too large: the format holds at most " +
               std::to_string(options.maxPixels) + " pixels at this depth";
    return {};
}

void GrowRaster(std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t whole)
{
    constexpr std::size_t kFirstStep = std::size_t{1} << 20;
    if (size > bytes.capacity()) {
        // Halving starts at the whole size and stops while the capacity still holds size: for a
        // whole of 100 MiB and a size of 1 MiB it ends at 1.5625 MiB. The maximum covers a size
        // larger than whole.
        std::size_t capacity = std::max(whole, size);
        while (capacity / 2 >= size && capacity / 2 >= kFirstStep)
            capacity /= 2;
        bytes.reserve(capacity);
    }
    bytes.resize(size);
}

void PadPalette(Raster& raster)
{
    // With no pixels max_element would return the end iterator, which must not be read.
    if (!raster.indexed || raster.pixels.empty())
        return;
    const std::size_t entry = raster.alpha ? 4 : 3;
    const std::uint8_t top = *std::max_element(raster.pixels.begin(), raster.pixels.end());
    const std::size_t had = raster.palette.size() / entry;
    if (had > top)
        return;
    // Resizing fills with zeros, which is black but with alpha 0, so the loop below makes the
    // added entries opaque. With 2 entries and a top index of 5, entries 2 to 5 are added.
    raster.palette.resize(entry * (std::size_t{top} + 1), 0);
    for (std::size_t k = had; raster.alpha && k <= top; ++k)
        raster.palette[4 * k + 3] = 255;
}

bool Composite(Raster& raster, Colour background)
{
    if (!raster.alpha)
        return false;
    raster.alpha = false;
    if (!raster.indexed)
        return MixRows(raster.pixels, background);
    std::array<bool, 256> used{};
    for (std::uint8_t index : raster.pixels)
        used[index] = true;
    bool transparent = false;
    for (std::size_t k = 0; k < raster.palette.size() / 4; ++k)
        transparent |= used[k] && raster.palette[4 * k + 3] != 255;
    // The result of MixRows is ignored here, as it would also count transparent entries that no
    // pixel uses.
    MixRows(raster.palette, background);
    return transparent;
}

bool ParseColour(const std::string& text, Colour& colour)
{
    struct Named {
        const char* name;
        Colour colour;
    };
    static const Named names[] = {
        {"white", {255, 255, 255}}, {"black", {0, 0, 0}},     {"grey", {128, 128, 128}},  {"gray", {128, 128, 128}},
        {"red", {255, 0, 0}},       {"green", {0, 128, 0}},   {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}},
        {"cyan", {0, 255, 255}},    {"magenta", {255, 0, 255}},
    };
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Named& named : names) {
        if (lower == named.name) {
            colour = named.colour;
            return true;
        }
    }
    const std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
    if (hex.size() != 3 && hex.size() != 6)
        return false;
    int digits[6];
    for (std::size_t k = 0; k < hex.size(); ++k) {
        digits[k] = HexDigit(hex[k]);
        if (digits[k] < 0)
            return false;
    }
    // A single digit is doubled by multiplying by 17: 8 becomes 136 (hex 88) and f becomes 255, so
    // #f80 equals #ff8800.
    const auto channel = [&](int k) {
        return hex.size() == 3 ? static_cast<std::uint8_t>(digits[k] * 17)
                               : static_cast<std::uint8_t>(digits[2 * k] * 16 + digits[2 * k + 1]);
    };
    // Assigned only on success, here or at a matching name, so a failed parse leaves the caller's
    // colour as it was.
    colour = {channel(0), channel(1), channel(2)};
    return true;
}
