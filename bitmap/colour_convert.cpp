// SPDX-License-Identifier: MIT
// Colour conversion from 15-bit colour words to 8-bit bitmap channels.
//
// Safe: ConvertPalette reads at most the 256 words the descriptor holds and
// writes at most 256 entries, whatever the colour count claims.
// ConvertColourRow writes exactly 3 x count bytes.
// Fast: the palette is 256 words, converted by the channel rule's shifts and
// masks. A row of colour words takes each pixel's channels from two 256-entry
// tables (one per byte of the word) and writes four pixels per step with word
// stores, about five instructions a pixel instead of fifteen; or, where the
// processor has SSSE3 (picked at run time), eight pixels a step with byte
// shuffles; or, with AVX2, sixteen a step, the three-byte pixels laid out
// by in-lane shuffles and cross-lane dword moves (1.4 instructions a pixel).
#include "bitmap/colour_convert.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define YRV_ROW_SHUFFLES 1
#endif

#include "format/colour_word.h"

void ConvertPalette(const ImageDescriptor& descriptor, RgbQuad* colourTable)
{
    if (descriptor.bitDepth == 24)
        return;
    // The colour count of an 8-bit picture is 256; clamping keeps a broken
    // descriptor from reading past the palette or writing past the table.
    std::int32_t count = descriptor.colourCount;
    if (count > std::int32_t{layout::kPaletteEntries})
        count = std::int32_t{layout::kPaletteEntries};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::uint32_t word = PaletteWord(descriptor, static_cast<std::size_t>(k));
        colourTable[k].rgbBlue = BlueOf(word);
        colourTable[k].rgbGreen = GreenOf(word);
        colourTable[k].rgbRed = RedOf(word);
        colourTable[k].rgbReserved = 0;
    }
}

namespace {

// A colour word's channels, blue in bits 0-7, green 8-15 and red 16-23, are
// the OR of one entry per byte: the high byte holds blue and the top of
// green, the low byte the rest of green and red.
struct ChannelTables {
    std::uint32_t high[256];
    std::uint32_t low[256];

    constexpr ChannelTables() : high(), low()
    {
        for (std::uint32_t b = 0; b < 256; ++b) {
            high[b] = BlueOf(b << 8) | std::uint32_t{GreenOf(b << 8)} << 8;
            low[b] = std::uint32_t{GreenOf(b)} << 8 | std::uint32_t{RedOf(b)} << 16;
        }
    }
};

constexpr ChannelTables kChannels;

} // namespace

namespace {

// Four pixels a step with table lookups; see ConvertColourRow.
void ConvertColourRowPortably(const std::uint8_t* words, std::uint8_t* channels, std::size_t n)
{
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels a step, each stored as 4 bytes whose spare byte the
        // next store overwrites. The spare byte of the step's last pixel
        // lies past the group, so a step runs only while a pixel follows
        // it; the last one to four pixels are stored exactly, below.
        for (; k + 4 < n; k += 4) {
            const std::uint8_t* in = words + 2 * k;
            const std::uint32_t c0 = kChannels.high[in[0]] | kChannels.low[in[1]];
            const std::uint32_t c1 = kChannels.high[in[2]] | kChannels.low[in[3]];
            const std::uint32_t c2 = kChannels.high[in[4]] | kChannels.low[in[5]];
            const std::uint32_t c3 = kChannels.high[in[6]] | kChannels.low[in[7]];
            std::uint8_t* out = channels + 3 * k;
            std::memcpy(out, &c0, 4);
            std::memcpy(out + 3, &c1, 4);
            std::memcpy(out + 6, &c2, 4);
            std::memcpy(out + 9, &c3, 4);
        }
    }
    for (; k < n; ++k) {
        const std::uint32_t word = (std::uint32_t{words[2 * k]} << 8) | words[2 * k + 1];
        channels[3 * k] = BlueOf(word);
        channels[3 * k + 1] = GreenOf(word);
        channels[3 * k + 2] = RedOf(word);
    }
}

#ifdef YRV_ROW_SHUFFLES
// Eight pixels a step in SSE registers: 16 bytes in, exactly 24 out (a
// 16-byte and an 8-byte store), so nothing past the row is touched. The
// channel rule runs on 16-bit lanes; byte shuffles then lay the blue-green
// pairs and the reds out as blue, green, red triples. About two
// instructions a pixel, against five for the tables.
[[gnu::target("ssse3")]] void ConvertColourRowWithShuffles(const std::uint8_t* words, std::uint8_t* channels,
                                                            std::size_t n)
{
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m128i mask = _mm_set1_epi16(0xF8);
    // Output byte j of the step is channel j % 3 of pixel j / 3: blue and
    // green come from bytes 2i and 2i+1 of the blue-green lanes, red from
    // byte 2i of the red lanes; -1 takes nothing.
    const __m128i fromPairs0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i fromReds0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
    const __m128i fromPairs1 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromReds1 = _mm_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // Words high byte first; swapped, each lane is the word's value.
        const __m128i word =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * k)), swap);
        const __m128i blue = _mm_and_si128(_mm_srli_epi16(word, 7), mask);
        const __m128i green = _mm_and_si128(_mm_srli_epi16(word, 2), mask);
        const __m128i red = _mm_and_si128(_mm_slli_epi16(word, 3), mask);
        const __m128i pairs = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        const __m128i first = _mm_or_si128(_mm_shuffle_epi8(pairs, fromPairs0), _mm_shuffle_epi8(red, fromReds0));
        const __m128i rest = _mm_or_si128(_mm_shuffle_epi8(pairs, fromPairs1), _mm_shuffle_epi8(red, fromReds1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(channels + 3 * k), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(channels + 3 * k + 16), rest);
    }
    ConvertColourRowPortably(words + 2 * k, channels + 3 * k, n - k);
}

// Sixteen pixels a step: 32 bytes in, exactly 48 out (a 32-byte and a
// 16-byte store). The channel rule runs on the 16-bit lanes as above; the
// blue-green pairs and the reds are interleaved into one 4-byte
// blue-green-red-0 word per pixel, each 128-bit lane's four words are
// packed into its low 12 bytes, and cross-lane dword moves put the four
// 12-byte groups end to end.
[[gnu::target("avx2")]] void ConvertColourRowWithAvx2(const std::uint8_t* words, std::uint8_t* channels,
                                                       std::size_t n)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                          7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i mask = _mm256_set1_epi16(0xF8);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                          8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // After the unpacks and the packing, low holds pixels 0-3 (lane 0, dwords
    // 0-2) and 8-11 (lane 1, dwords 4-6), high pixels 4-7 and 12-15. Bytes
    // 0-31 of the output are low 0-2, high 0-2, low 4-5; bytes 32-47 are
    // low 6, high 4-6.
    const __m256i firstFromLow = _mm256_setr_epi32(0, 1, 2, 0, 0, 0, 4, 5);
    const __m256i firstFromHigh = _mm256_setr_epi32(0, 0, 0, 0, 1, 2, 0, 0);
    const __m256i restFromLow = _mm256_setr_epi32(6, 0, 0, 0, 0, 0, 0, 0);
    const __m256i restFromHigh = _mm256_setr_epi32(0, 4, 5, 6, 0, 0, 0, 0);
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i word =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * k)), swap);
        const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(word, 7), mask);
        const __m256i green = _mm256_and_si256(_mm256_srli_epi16(word, 2), mask);
        const __m256i red = _mm256_and_si256(_mm256_slli_epi16(word, 3), mask);
        const __m256i pairs = _mm256_or_si256(blue, _mm256_slli_epi16(green, 8));
        const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(pairs, red), pack);
        const __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(pairs, red), pack);
        const __m256i first = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(low, firstFromLow),
                                                 _mm256_permutevar8x32_epi32(high, firstFromHigh), 0x38);
        const __m256i rest = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(low, restFromLow),
                                                _mm256_permutevar8x32_epi32(high, restFromHigh), 0x0E);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(channels + 3 * k), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(channels + 3 * k + 32), _mm256_castsi256_si128(rest));
    }
    // Clean upper halves before SSE code runs again: without this (GCC 12
    // leaves it out here) every SSE instruction after the call is three
    // times slower on the processors measured, the decoder's included.
    _mm256_zeroupper();
    ConvertColourRowWithShuffles(words + 2 * k, channels + 3 * k, n - k);
}
#endif

} // namespace

void ConvertColourRow(const std::uint8_t* words, std::uint8_t* channels, std::int32_t count,
                      [[maybe_unused]] RowInstructions widest)
{
    if (count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
#ifdef YRV_ROW_SHUFFLES
    // The processor's features are read by the runtime's start-up code;
    // this only looks them up.
    if (widest == RowInstructions::Widest && __builtin_cpu_supports("avx2")) {
        ConvertColourRowWithAvx2(words, channels, n);
        return;
    }
    if (widest != RowInstructions::Portable && __builtin_cpu_supports("ssse3")) {
        ConvertColourRowWithShuffles(words, channels, n);
        return;
    }
#endif
    ConvertColourRowPortably(words, channels, n);
}
