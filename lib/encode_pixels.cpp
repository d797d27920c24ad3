// SPDX-License-Identifier: MIT
// EncodePixels: pixels in a common byte order to a YRV file, by the one
// rule for depth and the one rule for alpha.
//
// Memory: the pixels given, two bytes a pixel (the colour words, which
// become the indices of an 8-bit picture in place) and the file. Time: one pass to composite and count colours (a 32768-entry
// table of colour words), one to write the units.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "format/encoder.h"
#include "format/layout.h"
#include "internal.h"
#include "yrv.h"

namespace yrv {
namespace {

struct Order {
    std::size_t bytes; // 3 or 4
    bool blueFirst;
};

Order OrderOf(PixelOrder order)
{
    switch (order) {
    case PixelOrder::Rgb: return {3, false};
    case PixelOrder::Bgr: return {3, true};
    case PixelOrder::Rgba: return {4, false};
    case PixelOrder::Bgra: return {4, true};
    }
    return {0, false};
}

// The channel mixed in proportion to alpha, rounded to nearest:
// (c x a + b x (255 - a) + 127) / 255 lies in 0..255 for any bytes.
std::uint8_t Mix(std::uint8_t colour, std::uint8_t background, std::uint8_t alpha)
{
    const unsigned mixed = unsigned{colour} * alpha + unsigned{background} * (255u - alpha);
    return static_cast<std::uint8_t>((mixed + 127) / 255);
}

} // namespace

Error EncodePixels(const Pixels& pixels, std::vector<std::uint8_t>& file, const PixelOptions& options,
                   PixelChoice* choice)
{
    try {
        file.clear();
        const Order order = OrderOf(pixels.order);
        if (order.bytes == 0)
            return {ErrorKind::InvalidArgument, 0};
        if (options.depth != 0 && options.depth != 8 && options.depth != 15)
            return {ErrorKind::BadDepth, 0};
        if (pixels.width < 1 || pixels.width > 65535 || pixels.height < 1 || pixels.height > 65535)
            return {ErrorKind::BadSize, 0};
        const auto width = static_cast<std::size_t>(pixels.width);
        const auto height = static_cast<std::size_t>(pixels.height);
        if (!layout::IsDecodable(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 layout::kIndexed8))
            return {ErrorKind::TooLarge, 0};
        const std::size_t rowBytes = width * order.bytes;
        const std::size_t stride = pixels.stride == 0 ? rowBytes : pixels.stride;
        if (stride < rowBytes)
            return {ErrorKind::InvalidArgument, 0};
        // stride x (height - 1) + rowBytes, without wrapping.
        if (height > 1 && stride > (pixels.bytes.size() - std::min(pixels.bytes.size(), rowBytes)) / (height - 1))
            return {ErrorKind::BufferTooSmall, 0};
        if (pixels.bytes.size() < rowBytes)
            return {ErrorKind::BufferTooSmall, 0};

        // Every pixel as a colour word, the first 256 colours numbered in
        // the order they appear.
        const std::size_t count = width * height;
        // The encoder takes the decoder's layout, one word per colour, high
        // byte first, or one byte per index, which overwrites the words in
        // place from the front (index k replaces bytes k of words that lie
        // at 2k and later): one buffer of units for both.
        std::vector<std::uint8_t> units(2 * count);
        std::vector<std::int16_t> indexOf(0x8000, -1);
        std::vector<std::uint16_t> palette;
        unsigned colours = 0;
        bool composited = false;
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = pixels.bytes.data() + y * stride;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* at = row + x * order.bytes;
                std::uint8_t red = at[order.blueFirst ? 2 : 0];
                std::uint8_t green = at[1];
                std::uint8_t blue = at[order.blueFirst ? 0 : 2];
                if (order.bytes == 4 && at[3] != 255) {
                    composited = true;
                    red = Mix(red, options.background[0], at[3]);
                    green = Mix(green, options.background[1], at[3]);
                    blue = Mix(blue, options.background[2], at[3]);
                }
                const std::uint16_t word = ColourOf({red, green, blue});
                const std::size_t k = y * width + x;
                units[2 * k] = static_cast<std::uint8_t>(word >> 8);
                units[2 * k + 1] = static_cast<std::uint8_t>(word);
                if (indexOf[word] < 0 && colours <= 256) {
                    ++colours;
                    if (colours <= 256) {
                        indexOf[word] = static_cast<std::int16_t>(palette.size());
                        palette.push_back(word);
                    }
                }
            }
        }
        const int depth = options.depth != 0 ? options.depth : colours <= 256 ? 8 : 15;
        if (depth == 8 && colours > 256)
            return {ErrorKind::PaletteTooLong, colours};
        if (depth == 15 &&
            !layout::IsDecodable(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 layout::kColour15))
            return {ErrorKind::TooLarge, 0};

        if (depth == 8) {
            for (std::size_t k = 0; k < count; ++k)
                units[k] = static_cast<std::uint8_t>(indexOf[units[2 * k] << 8 | units[2 * k + 1]]);
            units.resize(count);
        }
        EncodeRequest request;
        request.pixelFormat = depth == 8 ? layout::kIndexed8 : layout::kColour15;
        request.width = static_cast<std::uint16_t>(width);
        request.height = static_cast<std::uint16_t>(height);
        request.pixels = units;
        if (depth == 8)
            request.palette = palette;
        request.strategy = static_cast<ParseStrategy>(options.parse);
        if (const Error error = internal::FromEncoder(EncodeImage(request, file)))
            return error;
        if (choice != nullptr)
            *choice = {depth, std::min(colours, 257u), composited};
        return {};
    } catch (const std::bad_alloc&) {
        file.clear();
        return {ErrorKind::NoMemory, 0};
    }
}

} // namespace yrv
