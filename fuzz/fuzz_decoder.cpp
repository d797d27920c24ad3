// SPDX-License-Identifier: MIT
// Fuzz target: the stream decoder alone. The input is a YRV picture, header
// first, whose header gives the picture's size and format; its last byte is
// not part of the picture but chooses the size of the output area, from
// empty to the whole decoded size, including sizes that cut a 15-bit pixel
// in half. Both the input and the output area end at an inaccessible page,
// so an over-read or an over-write faults even without a sanitizer.
//
// What must hold besides not crashing:
// - the decoder gives exactly what the plain reference decoder of the tests
//   gives, byte for byte, for every area;
// - the decoder writes the first min(decoded size, area) bytes, rounded down
//   to whole pixels, and not one byte more;
// - a smaller area yields a prefix of what the full area yields: a copy
//   source past the area reads as zero, exactly as a not yet decoded pixel
//   of the full area does;
// - decoded in strips (StreamDecoder, 1 to 24 rows a strip, also chosen by
//   the last byte), the picture is the whole decode row for row, with the
//   input missing from the same position.
//
// The full area is capped at kMaxArea so that one input costs at most that
// many decoded pixels; the window geometry still sees every width.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format/header.h"
#include "format/stream_decoder.h"
#include "fuzz_target.h"
#include "support/guarded_bytes.h"
#include "support/reference_decoder.h"
#include "support/strip_decode.h"

namespace {

constexpr std::size_t kMaxArea = std::size_t{1} << 13;
constexpr std::uint8_t kUnwritten = 0xA5;

// Returns where the input ran out, as both decoders report it.
using Decoder = std::int64_t (*)(std::span<std::uint8_t>, std::span<const std::uint8_t>, const ImageDescriptor&);

std::int64_t DecodeFast(std::span<std::uint8_t> out, std::span<const std::uint8_t> in, const ImageDescriptor& d)
{
    return DecodeImageStream(out, in, d).missingFrom;
}

// Decodes into an area of areaSize bytes at a guard page; returns the area's
// bytes and checks that nothing past the decoded part was written.
std::vector<std::uint8_t> DecodeInto(Decoder decode, GuardedBytes& guarded, std::size_t areaSize,
                                     const std::uint8_t* image, std::size_t imageSize, const ImageDescriptor& d,
                                     std::int64_t* missingFrom = nullptr)
{
    std::uint8_t* area = guarded.HoldWritable(areaSize, kUnwritten);
    const std::int64_t missing = decode({area, areaSize}, {image, imageSize}, d);
    if (missingFrom != nullptr)
        *missingFrom = missing;
    const std::size_t unit = static_cast<std::size_t>(UnitSize(d));
    const std::size_t written = std::min<std::size_t>(static_cast<std::size_t>(d.decodedSize), areaSize) / unit * unit;
    for (std::size_t k = written; k < areaSize; ++k)
        YRV_FUZZ_CHECK(area[k] == kUnwritten);
    return std::vector<std::uint8_t>(area, area + written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static GuardedBytes input;
    static GuardedBytes output;
    const std::uint8_t choice = data[size - 1];
    const std::size_t imageSize = size - 1;
    const std::uint8_t* image = input.HoldReadOnly(data, imageSize);

    ImageDescriptor d;
    if (ParseImageHeader({image, imageSize}, d) != ResultSuccess || d.decodedSize < 0)
        return 0;
    const std::size_t full = std::min<std::size_t>(static_cast<std::size_t>(d.decodedSize), kMaxArea);
    // 255: the full area; below: that many 255ths of it, so small areas,
    // odd sizes and an empty area all occur.
    const std::size_t areaSize = choice == 255 ? full : full * choice / 255;

    std::int64_t wholeMissing = 0;
    std::int64_t referenceMissing = 0;
    const std::vector<std::uint8_t> whole = DecodeInto(DecodeFast, output, full, image, imageSize, d, &wholeMissing);
    const std::vector<std::uint8_t> part = DecodeInto(DecodeFast, output, areaSize, image, imageSize, d);
    YRV_FUZZ_CHECK(part.size() <= whole.size());
    YRV_FUZZ_CHECK(std::equal(part.begin(), part.end(), whole.begin()));
    YRV_FUZZ_CHECK(DecodeInto(DecodeImageStreamReference, output, full, image, imageSize, d, &referenceMissing) ==
                   whole);
    YRV_FUZZ_CHECK(wholeMissing == referenceMissing);
    if (full == static_cast<std::size_t>(d.decodedSize)) {
        const StripDecode strips = DecodeInStrips({image, imageSize}, d, 1 + choice % 24, choice % 2 == 0);
        YRV_FUZZ_CHECK(strips.inOrder);
        YRV_FUZZ_CHECK(strips.pixels == whole);
        YRV_FUZZ_CHECK(strips.missingFrom == wholeMissing);
    }
    return 0;
}
