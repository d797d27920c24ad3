// SPDX-License-Identifier: MIT
// Fuzz target: the encoder round trip, decode(encode(x)) == x. The input is
// a picture:
//   byte 0    bit 0: pixel format (0: 8-bit, 1: 15-bit); bits 1-2: the
//             strategy (greedy, lazy, optimal, optimal); bit 3: keep bit 15
//             of 15-bit pixels as given (the encoder must then refuse a
//             pixel that has it); bits 4-7: colour-table entries / 20 for
//             8-bit pictures (0 to 300, so tables over 256 occur)
//   byte 1    width - 1 (1 to 256 pixels)
//   the rest  the pixels, top row first: a byte per pixel, or two per
//             pixel high byte first; the height is as many whole rows as
//             there are; the colour table is taken from the same bytes
// The file the encoder writes is held read-only at the end of a guarded
// page, parsed and decoded by the plug-in's own header parser and stream
// decoder, and must give back exactly the pixels and table it was given.
// A picture the encoder refuses must be refused for the reason the input
// implies, with nothing written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format/encoder.h"
#include "format/header.h"
#include "format/stream_decoder.h"
#include "fuzz_target.h"
#include "support/guarded_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static GuardedBytes guarded;
    static GuardedBytes output;
    const std::uint8_t format = (data[0] & 1) != 0 ? 2 : 1;
    const ParseStrategy strategies[] = {ParseStrategy::Greedy, ParseStrategy::Lazy, ParseStrategy::Optimal,
                                        ParseStrategy::Optimal};
    const ParseStrategy strategy = strategies[(data[0] >> 1) & 3];
    const bool keepTopBit = (data[0] & 8) != 0;
    const std::size_t tableEntries = format == 1 ? std::size_t{20} * (data[0] >> 4) : 0;
    const std::size_t width = std::size_t{data[1]} + 1;
    const std::size_t rowBytes = width * format;
    const std::size_t height = (size - 2) / rowBytes;
    if (height == 0 || height > 65535)
        return 0;

    std::vector<std::uint8_t> pixels(data + 2, data + 2 + height * rowBytes);
    std::size_t firstTopBit = pixels.size();
    for (std::size_t k = 0; format == 2 && k < pixels.size(); k += 2) {
        if (!keepTopBit)
            pixels[k] &= 0x7F;
        else if ((pixels[k] & 0x80) != 0 && firstTopBit == pixels.size())
            firstTopBit = k / 2;
    }
    std::vector<std::uint16_t> table(tableEntries);
    for (std::size_t k = 0; k < tableEntries; ++k)
        table[k] = static_cast<std::uint16_t>(data[(2 + 2 * k) % size] << 8 | data[(3 + 2 * k) % size]);

    EncodeRequest request;
    request.pixelFormat = format;
    request.width = static_cast<std::uint16_t>(width);
    request.height = static_cast<std::uint16_t>(height);
    request.pixels = pixels;
    request.palette = table;
    request.strategy = strategy;
    std::vector<std::uint8_t> file(7, 0x55); // must be replaced, or emptied on a fault
    const EncodeCheck check = EncodeImage(request, file);

    if (tableEntries > 256) {
        YRV_FUZZ_CHECK(check.fault == EncodeFault::PaletteTooLong && file.empty());
        return 0;
    }
    if (firstTopBit != pixels.size()) {
        YRV_FUZZ_CHECK(check.fault == EncodeFault::ColourOutOfRange && check.offset == firstTopBit);
        YRV_FUZZ_CHECK(file.empty());
        return 0;
    }
    YRV_FUZZ_CHECK(check.fault == EncodeFault::None);

    const std::uint8_t* held = guarded.HoldReadOnly(file.data(), file.size());
    ImageDescriptor d;
    YRV_FUZZ_CHECK(ParseImageHeader({held, file.size()}, d) == ResultSuccess);
    YRV_FUZZ_CHECK(d.width == static_cast<std::int32_t>(width) && d.height == static_cast<std::int32_t>(height));
    YRV_FUZZ_CHECK(d.bitDepth == (format == 1 ? 8 : 24));
    YRV_FUZZ_CHECK(d.decodedSize == static_cast<std::int32_t>(pixels.size()));
    // The table as stored, low byte first; the descriptor keeps 256 entries.
    for (std::size_t k = 0; k < 256; ++k) {
        const std::uint16_t stored = static_cast<std::uint16_t>(d.palette[2 * k] | d.palette[2 * k + 1] << 8);
        YRV_FUZZ_CHECK(stored == (k < table.size() ? table[k] : 0));
    }

    std::uint8_t* area = output.HoldWritable(pixels.size(), 0xA5);
    DecodeImageStream({area, pixels.size()}, {held, file.size()}, d);
    YRV_FUZZ_CHECK(std::memcmp(area, pixels.data(), pixels.size()) == 0);
    return 0;
}
