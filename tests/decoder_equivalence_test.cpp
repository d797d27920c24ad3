// SPDX-License-Identifier: MIT
// The fast DecodeImageStream, in both builds of its fast loop (the one this
// processor picks and the portable one), against the plain reference
// decoder: on every fixture, on random token sequences and on random bytes,
// whole and cut short, into areas of every size and with any prior content;
// and on hand-built streams where the fast loop stops testing for sources
// before byte 0.
// The fast decoder has its own paths for the last bytes of input and output,
// for long gamma codes and for each copy distance, so agreement is checked
// on the whole area, including the bytes past the limit that none may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "format/header.h"
#include "format/stream_decoder.h"
#include "support/reference_decoder.h"
#include "support/strip_decode.h"
#include "support/stream_builder.h"
#include "support/yrv_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes file with each decoder into areas of areaBytes that start out
// holding the same junk, and reports the first byte where they differ.
std::string CompareDecoders(const Bytes& file, const ImageDescriptor& descriptor, std::size_t areaBytes,
                            std::uint32_t junkSeed)
{
    std::mt19937 junk(junkSeed);
    Bytes fast(areaBytes);
    for (std::uint8_t& b : fast) {
        b = static_cast<std::uint8_t>(junk());
    }
    Bytes reference = fast;
    Bytes portable = fast;
    const std::int64_t fastMissing = DecodeImageStream(fast, file, descriptor).missingFrom;
    const std::int64_t portableMissing = DecodeImageStreamPortably(portable, file, descriptor).missingFrom;
    const std::int64_t referenceMissing = DecodeImageStreamReference(reference, file, descriptor);
    if (fastMissing != referenceMissing || portableMissing != referenceMissing) {
        return "input missing from byte " + std::to_string(fastMissing) + " (portable " +
               std::to_string(portableMissing) + "), reference " + std::to_string(referenceMissing);
    }
    for (std::size_t k = 0; k < areaBytes; ++k) {
        if (fast[k] != reference[k] || portable[k] != reference[k]) {
            return "byte " + std::to_string(k) + " of " + std::to_string(areaBytes) + ": fast " +
                   std::to_string(fast[k]) + ", portable " + std::to_string(portable[k]) + ", reference " +
                   std::to_string(reference[k]);
        }
    }
    return "";
}

// The picture through StreamDecoder in strips of every size from one row
// up (on tall pictures: 1 to 48 rows and a few larger), in both builds of
// the fast loop, against the reference's whole decode: the same pixels, and
// the input missing from the same position. A strip boundary cuts copies
// that run over many rows, stops the fast loop short of it by the output
// margin, and moves the window, all of which this reaches.
std::string CompareStrips(const Bytes& file, const ImageDescriptor& descriptor, std::uint32_t junkSeed)
{
    Bytes reference(static_cast<std::size_t>(descriptor.decodedSize));
    const std::int64_t referenceMissing = DecodeImageStreamReference(reference, file, descriptor);
    std::vector<std::int32_t> sizes;
    for (std::int32_t rows = 1; rows <= std::min(descriptor.height, 48); ++rows) {
        sizes.push_back(rows);
    }
    for (const std::int32_t rows : {descriptor.height / 3, descriptor.height / 2, descriptor.height - 1}) {
        if (rows > 48) {
            sizes.push_back(rows);
        }
    }
    for (const std::int32_t rows : sizes) {
        for (const bool portable : {false, true}) {
            const StripDecode strips =
                DecodeInStrips(file, descriptor, rows, portable, static_cast<std::uint8_t>(junkSeed + rows));
            const std::string which = std::string(portable ? "portable" : "fast") + ", strips of " +
                                      std::to_string(rows) + " rows: ";
            if (!strips.inOrder) {
                return which + "rows handed over out of order";
            }
            if (strips.missingFrom != referenceMissing) {
                return which + "input missing from byte " + std::to_string(strips.missingFrom) + ", reference " +
                       std::to_string(referenceMissing);
            }
            if (strips.pixels != reference) {
                const auto at = std::mismatch(strips.pixels.begin(), strips.pixels.end(), reference.begin());
                return which + "byte " + std::to_string(at.first - strips.pixels.begin()) + " differs";
            }
        }
    }
    return "";
}

// The whole area, the decoded size exactly, a margin past it, and a cut
// one; and the decode in strips.
void ExpectAgreementOnAreas(const Bytes& file, std::uint32_t seed)
{
    ImageDescriptor descriptor;
    ASSERT_EQ(ParseImageHeader(file, descriptor), ResultSuccess);
    const auto decoded = static_cast<std::size_t>(descriptor.decodedSize);
    const std::size_t areas[] = {decoded, decoded + 64, decoded / 2 + 1, seed % (decoded + 1)};
    for (const std::size_t area : areas) {
        EXPECT_EQ(CompareDecoders(file, descriptor, area, seed), "") << "area " << area;
    }
    EXPECT_EQ(CompareStrips(file, descriptor, seed), "");
}

// A random picture: token kinds, fields and lengths drawn so that sources
// before the start, overlapping copies of every distance, copies running
// past the end and saturated lengths all occur.
// tallest, when given, bounds the height instead of 12 rows (wide pictures)
// or 40.
Bytes RandomTokenFile(std::mt19937& random, int format, int tallest = 0)
{
    const auto pick = [&random](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    static const int kWidths[] = {1, 2, 5, 16, 17, 31, 32, 33, 47, 64, 100, 640};
    const int width = kWidths[pick(std::size(kWidths))];
    const int height =
        1 + static_cast<int>(pick(tallest != 0 ? static_cast<std::uint32_t>(tallest) : width >= 100 ? 12 : 40));
    const std::uint32_t units = static_cast<std::uint32_t>(width * height);

    StreamBuilder stream;
    std::uint32_t written = 0;
    while (written < units + 8) {
        // Mostly short lengths, as real pictures have; some long, a few that
        // no picture holds.
        const std::uint32_t roll = pick(100);
        std::uint32_t length = roll < 70 ? 1 + pick(12) : roll < 95 ? 1 + pick(600) : 1u << (8 + pick(24));
        const std::uint32_t kind = pick(10);
        if (kind < 4) {
            if (format == 1) {
                stream.PutLiteral(static_cast<std::uint8_t>(random()));
            } else if (pick(2) == 0) {
                stream.PutColour(static_cast<std::uint16_t>(random() & 0x7FFF));
            } else {
                stream.PutReference(static_cast<std::uint8_t>(random()));
            }
            length = 1;
        } else if (kind < 6) {
            stream.PutNearCopy(1 + static_cast<int>(pick(16)), length);
        } else if (kind < 8) {
            stream.PutCopyAbove(static_cast<int>(pick(32)), length);
        } else if (kind < 9) {
            stream.PutCopyFromRowsUp(2 + static_cast<int>(pick(16)), static_cast<int>(pick(32)), length);
        } else if (pick(20) == 0) {
            stream.PutBits(0b110, 3).PutBits(pick(32), 5).PutBits(~0u, 31 + static_cast<int>(pick(2)));
        } else {
            stream.PutBits(static_cast<std::uint32_t>(random()), 1 + static_cast<int>(pick(8)));
            length = 1;
        }
        written += length;
    }
    YrvFileLayout layout;
    layout.pixelFormat = static_cast<std::uint8_t>(format);
    layout.width = static_cast<std::uint16_t>(width);
    layout.height = static_cast<std::uint16_t>(height);
    layout.stream = stream.Build();
    return MakeYrvFile(layout);
}

TEST(DecoderEquivalence, AgreesOnRandomTokenStreams)
{
    std::mt19937 random(20261220);
    for (int round = 0; round < 1500; ++round) {
        const int format = 1 + round % 2;
        Bytes file = RandomTokenFile(random, format);
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAgreementOnAreas(file, static_cast<std::uint32_t>(round));
        // Cut short: the tail of the stream reads as zero bytes.
        file.resize(0x20 + (file.size() - 0x20) * static_cast<std::size_t>(random() % 100) / 100);
        ExpectAgreementOnAreas(file, static_cast<std::uint32_t>(round) + 1);
    }
}

// Taller than a window of the rows kept and a strip, at every width: a
// picture 1 pixel wide keeps 49 rows, so the window moves only past them.
TEST(DecoderEquivalence, AgreesInStripsOnTallPictures)
{
    std::mt19937 random(1313);
    for (int round = 0; round < 200; ++round) {
        const int format = 1 + round % 2;
        Bytes file = RandomTokenFile(random, format, 120);
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAgreementOnAreas(file, static_cast<std::uint32_t>(round));
        file.resize(0x20 + (file.size() - 0x20) * static_cast<std::size_t>(random() % 100) / 100);
        ExpectAgreementOnAreas(file, static_cast<std::uint32_t>(round) + 1);
    }
}

TEST(DecoderEquivalence, AgreesOnRandomBytes)
{
    // Random bytes are dense in copies with sources before the start and in
    // long gamma prefixes; skewing some bytes towards 0 or 0xFF makes long
    // literal runs and long length codes.
    std::mt19937 random(7);
    for (int round = 0; round < 1500; ++round) {
        YrvFileLayout layout;
        layout.pixelFormat = static_cast<std::uint8_t>(1 + round % 2);
        layout.width = static_cast<std::uint16_t>(1 + random() % 90);
        layout.height = static_cast<std::uint16_t>(1 + random() % 12);
        const auto skew = static_cast<std::uint32_t>(random() % 3);
        layout.stream.resize(random() % 400);
        for (std::uint8_t& b : layout.stream) {
            const auto value = static_cast<std::uint8_t>(random());
            b = skew == 0 ? value : skew == 1 ? static_cast<std::uint8_t>(value & random()) : value | 0xE0;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAgreementOnAreas(MakeYrvFile(layout), static_cast<std::uint32_t>(round));
    }
}

TEST(DecoderEquivalence, AgreesOnEveryFixture)
{
    const std::filesystem::path folder = std::filesystem::path(YRV_TEST_DATA) / "valid";
    int seen = 0;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".yrv") {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            SCOPED_TRACE(entry.path().filename().string());
            ExpectAgreementOnAreas(file, static_cast<std::uint32_t>(++seen));
            // Every eighth prefix of the stream, as a truncated file would be.
            for (std::size_t cut = file.size(); cut > 0x24; cut -= std::max<std::size_t>(1, file.size() / 8)) {
                ImageDescriptor descriptor;
                const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
                if (ParseImageHeader(prefix, descriptor) == ResultSuccess) {
                    EXPECT_EQ(CompareDecoders(prefix, descriptor, static_cast<std::size_t>(descriptor.decodedSize), 1),
                              "");
                }
            }
        }
    }
    // A folder that went missing or empty must not pass as one that agreed.
    EXPECT_GT(seen, 0) << "no fixtures in " << folder;
}

// Decodes file with both builds into areas of areaBytes that start out as
// 0xEE, each placed behind `before` bytes of 0xA5 in one heap block, and
// reports the first byte where one differs from expected. With nothing
// before it the area is a block of its own, whose first byte
// AddressSanitizer guards; with bytes before it, a read before byte 0 takes
// a nonzero byte where the reference takes zero, which shows as a wrong
// pixel in any build.
std::string CompareBuildsBehind(const Bytes& file, const ImageDescriptor& descriptor, const Bytes& expected,
                                std::size_t before)
{
    const std::pair<const char*, StreamOutcome (*)(std::span<std::uint8_t>, std::span<const std::uint8_t>,
                                          const ImageDescriptor&)>
        builds[] = {{"fast", DecodeImageStream}, {"portable", DecodeImageStreamPortably}};
    for (const auto& [name, decode] : builds) {
        Bytes block(before + expected.size(), 0xEE);
        std::fill_n(block.begin(), before, std::uint8_t{0xA5});
        decode(std::span(block).subspan(before), file, descriptor);
        const auto area = block.begin() + static_cast<std::ptrdiff_t>(before);
        if (std::memcmp(&*area, expected.data(), expected.size()) != 0) { // no byte loop at -O0
            const auto at = std::mismatch(area, block.end(), expected.begin()).first;
            return std::string(name) + " differs at byte " + std::to_string(at - area) + ": " +
                   std::to_string(*at) + ", reference " + std::to_string(expected[static_cast<std::size_t>(at - area)]);
        }
    }
    return "";
}

TEST(DecoderEquivalence, AgreesWhereTheSourceTestBeforeByteZeroEnds)
{
    // The fast loop tests whether a copy's source lies before byte 0 only
    // below farthest; from there on a build of it without the test runs. The
    // farthest source is 17 x width + 31 units back (17 rows up, window
    // position 0, from the last column of a row, whose window is the row's
    // last 32 columns), so farthest may be no less than 17 x width + 31.
    //
    // Every copy here takes window position 0, the farthest source its
    // column allows, from rowsUp rows up at each pixel p0 of a stretch of
    // more than a row, so that its source walks across pixel 0. Pixels
    // before p0 are literals but the last, a near copy of one unit, which
    // makes p0 the end of a turn of the loop: where the other build takes
    // over, if farthest is p0, it starts with this copy. 48 literals follow
    // it, enough input for the fast loop to take the copy, and a near copy
    // to the end of the picture. Among the cases: width 31, 8-bit,
    // 17 rows up at p0 = 17 x 31 + 30 = 557 (column 30), whose source is
    // pixel -1, and width 32 at p0 = 17 x 32 + 31, whose source is pixel 0.
    constexpr int kHeight = 40;
    constexpr std::uint32_t kLength = 10;
    for (const int format : {1, 2}) {
        const auto putLiteral = [format](StreamBuilder& stream, int q) {
            if (format == 1) {
                stream.PutLiteral(static_cast<std::uint8_t>(1 + q % 251));
            } else {
                stream.PutColour(static_cast<std::uint16_t>(0x0101 + q));
            }
        };
        for (int width = 30; width <= 34; ++width) {
            YrvFileLayout layout;
            layout.pixelFormat = static_cast<std::uint8_t>(format);
            layout.width = static_cast<std::uint16_t>(width);
            layout.height = kHeight;
            ImageDescriptor descriptor;
            ASSERT_EQ(ParseImageHeader(MakeYrvFile(layout), descriptor), ResultSuccess);
            for (int rowsUp = 15; rowsUp <= 17; ++rowsUp) {
                StreamBuilder literals; // pixels 0 to p0 - 2
                int written = 0;
                for (int p0 = rowsUp * width; p0 <= rowsUp * width + 40; ++p0) {
                    while (written < p0 - 1) {
                        putLiteral(literals, written++);
                    }
                    StreamBuilder stream = literals;
                    stream.PutNearCopy(1, 1).PutCopyFromRowsUp(rowsUp, 0, kLength);
                    for (int q = p0 + static_cast<int>(kLength); q < p0 + static_cast<int>(kLength) + 48; ++q) {
                        putLiteral(stream, q);
                    }
                    stream.PutNearCopy(3, static_cast<std::uint32_t>(width * kHeight));
                    layout.stream = stream.Build();
                    const Bytes file = MakeYrvFile(layout);
                    SCOPED_TRACE("format " + std::to_string(format) + ", width " + std::to_string(width) +
                                 ", rows up " + std::to_string(rowsUp) + ", copy at pixel " + std::to_string(p0));
                    Bytes reference(static_cast<std::size_t>(descriptor.decodedSize));
                    DecodeImageStreamReference(reference, file, descriptor);
                    EXPECT_EQ(CompareBuildsBehind(file, descriptor, reference, 0), "");
                    EXPECT_EQ(CompareBuildsBehind(file, descriptor, reference, 64), "");
                }
            }
        }
    }
}

} // namespace
