// DecodeImageStream: the fast decoder of the YRV pixel stream. A plain,
// one-bit-at-a-time decoder (tests/support/reference_decoder.cpp) is the
// oracle; this one must agree with it byte for byte on every input, valid or
// not, and the equivalence tests drive both over fixtures and random streams.
//
// Why it is fast (each step measured with bench/, and kept only if it paid):
// - The bits are a machine word: what is left of the current bit byte, then
//   whole bytes from the cursor on, loaded ahead. A bit byte's place in the
//   stream is fixed by when its first bit is wanted, and literal bytes read
//   meanwhile lie behind it, so the bytes loaded ahead are bits only until a
//   literal comes. A copy token reads no literal: its bits come straight off
//   the top of the word. Literals drop what was loaded ahead and load again
//   behind themselves.
// - No branch on a copy's kind: the width of its prefix and fields comes
//   from the prefix bits, the gamma prefix from a count of leading ones, the
//   source distance from a per-picture table of the first 11 bits.
// - For 8-bit pictures a run of z zero flags in the current bit byte is z
//   literals whose bytes lie at the cursor in a row: one 8-byte move.
// - Copies of up to 32 bytes are one or two 16-byte moves, runs of the unit
//   before are fills, short patterns are widened to 8 bytes or more first,
//   and long copies go to memcpy.
// - Chosen once per picture, not per token: the unit size and whether p is
//   still near the start (where a source may lie before byte 0), both as
//   template parameters, and on x86 a BMI2 build of the loop.
//
// Why it is safe for any input:
// - The fast loop runs only while kInputMargin bytes of input and
//   kOutputMargin bytes of output remain (derived where they are defined), so
//   neither bound is tested inside a turn. Only a copy too long for the
//   margin tests its length against the limit.
// - Everything else (the last bytes of input and output, a gamma code too
//   long for the word) goes through a careful token reader: bit by bit,
//   bounds checked, missing input as zero bytes with the cursor left in place.
// - The output is written in increasing order; a copy may write past its own
//   end (up to 15 bytes) only when that stays below the limit, and such bytes
//   are overwritten by the next tokens before anything reads them. Nothing at
//   or past the position p is ever read: a copy source at or ahead of p, or
//   before the first pixel, yields zero without a read, which is what the
//   reference reads there (its zero fill). So the area needs no zero fill.
// - Every token advances p by at least one unit: at most limit tokens.
// - Positions are byte offsets below 2^31 held in ptrdiff_t; a copy source
//   is at least -(17 x 65535 + 32) units, so nothing overflows in 32 bits.
//
// Names in the loops: out is the output area, p the byte position in it,
// limit the byte limit; ip is the input cursor, end the end of input; cur is
// the careful reader's bit word (the rest of the current bit byte, then a
// sentinel 1); bits, count and next are the fast loop's (see there).
#include "format/stream_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/layout.h"

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using Word = std::uint64_t;
#else
using Word = std::uint32_t;
#endif
constexpr int W = sizeof(Word) * 8;
constexpr Word kTop = Word{1} << (W - 1);
constexpr Word kEmpty = kTop; // cur holding no bit, only its sentinel

// Margins of the fast loop, tested once per turn. A turn is a copy token,
// or literals, or (8-bit pictures) a literal run and the copy after it.
// Input: a copy's refill reads the word at next, and a copy moves next on
// by at most 7 bytes (14 with a long gamma code, refilled twice); a literal
// run moves next on by at most 9 bytes and reads the word at the cursor,
// which lies below next; unit-2 literals test the margin per literal. Run,
// long copy and the last load: 9 + 14 + 8 < 32.
constexpr std::ptrdiff_t kInputMargin = 32;
// Output: a unit-1 literal run writes 8 bytes, unit-2 literals 2 at a time,
// the inline copies up to 32; a literal run and a copy, 40.
constexpr std::ptrdiff_t kOutputMargin = 48;
// Bytes a copy may write past its end, when there is room below the limit.
constexpr std::ptrdiff_t kOvershoot = 16;
// From this length on a copy whose pieces cannot overlap goes to memcpy.
constexpr std::ptrdiff_t kLongCopyBytes = 128;

Word LoadWordBigEndian(const std::uint8_t* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (W == 64) {
            word = __builtin_bswap64(word);
        } else {
            word = __builtin_bswap32(word);
        }
    }
    return word;
}

// A fresh bit byte in cur: its 8 bits at the top, the sentinel below them.
Word BitWordOf(std::uint8_t byte) { return Word{byte} << (W - 8) | kTop >> 8; }

// ---------------------------------------------------------------------------
// Copies. In all of them p < limit, 0 < count <= limit - p, and delta is the
// source distance in bytes (a multiple of the unit).

// Exact copy, for any delta: no byte at or past p + count is written. A
// source at or ahead of p, or before byte 0, gives zero.
void CopyExact(std::uint8_t* out, std::ptrdiff_t p, std::ptrdiff_t delta, std::ptrdiff_t count)
{
    std::uint8_t* d = out + p;
    if (delta <= 0) {
        std::memset(d, 0, static_cast<std::size_t>(count));
        return;
    }
    if (delta > p) {
        // The first delta - p bytes come from before byte 0.
        const std::ptrdiff_t zeros = std::min(count, delta - p);
        std::memset(d, 0, static_cast<std::size_t>(zeros));
        d += zeros;
        count -= zeros;
    }
    // [d - delta, d) is the pattern; copying it whole doubles the run that
    // repeats it, so each round copies as much as is already periodic.
    std::ptrdiff_t period = delta;
    while (count > 0) {
        const std::ptrdiff_t chunk = std::min(period, count);
        std::memcpy(d, d - period, static_cast<std::size_t>(chunk));
        d += chunk;
        count -= chunk;
        period += chunk;
    }
}

// Through a register, so the ranges may overlap: all is read before any
// store.
void Copy8(std::uint8_t* to, const std::uint8_t* from)
{
    std::uint8_t word[8];
    std::memcpy(word, from, 8);
    std::memcpy(to, word, 8);
}
void Copy16(std::uint8_t* to, const std::uint8_t* from)
{
    std::uint8_t words[16];
    std::memcpy(words, from, 16);
    std::memcpy(to, words, 16);
}

// The smallest multiple of a distance 1 to 7 that is at least 8.
constexpr std::array<std::uint8_t, 8> kWidened = {0, 8, 8, 9, 8, 10, 12, 14};

// Precondition: 0 < delta <= p and p + count + kOvershoot <= limit. May
// write up to kOvershoot - 1 bytes past p + count.
void CopyFast(std::uint8_t* out, std::ptrdiff_t p, std::ptrdiff_t delta, std::ptrdiff_t count)
{
    std::uint8_t* d = out + p;
    std::uint8_t* const stop = d + count;
    if (delta >= 16 && count >= kLongCopyBytes) {
        // Long: the C library's memcpy, which picks the widest moves the
        // processor has (a 32-bit build's own moves are 4 bytes wide), in
        // pieces that do not overlap their source.
        CopyExact(out, p, delta, count);
        return;
    }
    if (delta >= 16) {
        const std::uint8_t* s = d - delta;
        do {
            Copy16(d, s);
            d += 16;
            s += 16;
        } while (d < stop);
        return;
    }
    if (delta <= 2) {
        // A fill of one byte or of a two-byte colour word.
        std::uint64_t pattern;
        if (delta == 1) {
            pattern = d[-1] * 0x0101010101010101u;
        } else {
            std::uint16_t pair;
            std::memcpy(&pair, d - 2, 2);
            pattern = pair * 0x0001000100010001u;
        }
        do {
            std::memcpy(d, &pattern, 8);
            std::memcpy(d + 8, &pattern, 8);
            d += 16;
        } while (d < stop);
        return;
    }
    if (delta < 8) {
        // Repeat the pattern byte by byte until the run behind d is a whole
        // number of periods at least 8 long; then 8-byte steps at that
        // distance read only bytes already written. At most 7 + 7 bytes past
        // the end.
        const std::ptrdiff_t widened = kWidened[static_cast<std::size_t>(delta)];
        for (std::ptrdiff_t k = 0; k < widened - delta; ++k) {
            d[k] = d[k - delta];
        }
        d += widened - delta;
        delta = widened;
    }
    const std::uint8_t* s = d - delta;
    while (d < stop) {
        Copy8(d, s);
        d += 8;
        s += 8;
    }
}

// Out of line: the fast loop inlines the common move and calls this for the
// rest.
[[gnu::noinline]] void Copy(std::uint8_t* out, std::ptrdiff_t p, std::ptrdiff_t delta, std::ptrdiff_t count,
                            std::ptrdiff_t limit)
{
    if (delta > 0 && delta <= p && count <= limit - p - kOvershoot) [[likely]] {
        CopyFast(out, p, delta, count);
    } else {
        CopyExact(out, p, delta, count);
    }
}

// ---------------------------------------------------------------------------
// The state shared by the fast loop and the careful reader.

struct DecodeState {
    std::uint8_t* out;
    std::ptrdiff_t p;     // output byte position, a multiple of the unit
    std::ptrdiff_t limit; // in bytes: the whole units that fit the decoded size and the area
    const std::uint8_t* ip;
    const std::uint8_t* end;
    Word cur; // bits left of the current bit byte, then the sentinel
    std::int32_t width;
    std::array<std::uint16_t, 256> colours; // dictionary entries, in output byte order
    std::uint8_t position;                  // dictionary insertion position
    std::ptrdiff_t missingFrom;             // p at the first read past the end, or -1
};

// --- careful reads: each bounds-checked, missing input is zero ---

// Only this reader meets the end of the input: the fast loop stops short
// of it by its margin. Every token reads before it moves p, so p is still
// the token's own position here.
std::uint8_t ReadByteCarefully(DecodeState& s)
{
    if (s.ip < s.end) [[likely]] {
        return *s.ip++;
    }
    if (s.missingFrom < 0) {
        s.missingFrom = s.p;
    }
    return 0;
}

unsigned ReadBitCarefully(DecodeState& s)
{
    if (s.cur == kEmpty) {
        s.cur = BitWordOf(ReadByteCarefully(s));
    }
    const auto bit = static_cast<unsigned>(s.cur >> (W - 1));
    s.cur <<= 1;
    return bit;
}

std::uint32_t ReadBitsCarefully(DecodeState& s, int count)
{
    std::uint32_t value = 0;
    for (int k = 0; k < count; ++k) {
        value = value << 1 | ReadBitCarefully(s);
    }
    return value;
}

// 31 leading 1 bits saturate, as in BitReader::ReadLength: such a length
// fills any output, and the bits after the cut are never decoded.
// 30 ones are still read exactly, though it rarely shows: that length is
// 2^30 + b units (b < 2^30), and saturating it instead changes the output
// only where more than 2^30 units remain. No 15-bit picture has that many:
// the limit is at most the decoded size, a signed 32-bit byte count, so at
// most 2^30 - 1 units (65535 x 16384 pixels fit; 65535 x 65535 x 2 bytes
// does not, and decodes nothing). An 8-bit picture has that many only when
// both its decoded size and the output area pass 2^30 bytes (1 GiB), as
// 65535 x 16385 does; no test decodes that much.
std::uint32_t ReadLengthCarefully(DecodeState& s)
{
    int ones = 0;
    while (ReadBitCarefully(s) != 0) {
        if (++ones == 31) {
            return 0xFFFFFFFFu;
        }
    }
    return (std::uint32_t{1} << ones) + ReadBitsCarefully(s, ones);
}

// --- token effects, shared by both readers ---

// Precondition: p < limit. The result is at least one unit.
template <int kUnit>
std::ptrdiff_t ClampedBytes(std::ptrdiff_t p, std::ptrdiff_t limit, std::uint32_t length)
{
    const auto room = static_cast<std::uint32_t>((limit - p) / kUnit);
    return static_cast<std::ptrdiff_t>(std::min(length, room)) * kUnit;
}

// Source distance in units of a window copy from rowsBack (the row distance
// times the width) at window position x, chosen by the column at p. May be
// zero or negative on pictures narrower than 32 pixels.
template <int kUnit>
std::ptrdiff_t WindowDistance(std::ptrdiff_t p, std::ptrdiff_t width, std::ptrdiff_t rowsBack, std::uint32_t x)
{
    const auto pixel = static_cast<std::uint32_t>(p / kUnit);
    const auto column = static_cast<std::ptrdiff_t>(pixel % static_cast<std::uint32_t>(width));
    return column - layout::WindowStartColumn(column, width) + rowsBack - static_cast<std::ptrdiff_t>(x);
}

template <int kUnit>
void CopyUnits(DecodeState& s, std::ptrdiff_t distanceUnits, std::uint32_t length)
{
    const std::ptrdiff_t bytes = ClampedBytes<kUnit>(s.p, s.limit, length);
    Copy(s.out, s.p, distanceUnits * kUnit, bytes, s.limit);
    s.p += bytes;
}

// One unit-2 literal after its flag bit, with first its first byte.
void PutColourCarefully(DecodeState& s, std::uint8_t first)
{
    std::uint8_t* d = s.out + s.p;
    if (first < 0x80) {
        d[0] = first;
        d[1] = ReadByteCarefully(s);
        std::memcpy(&s.colours[--s.position], d, 2);
    } else {
        const unsigned bit = ReadBitCarefully(s); // may fetch a bit byte after first
        const auto code = static_cast<std::uint8_t>(((first & 0x7Fu) << 1 | bit) + s.position);
        std::memcpy(d, &s.colours[code], 2);
    }
    s.p += 2;
}

// One whole token, bit by bit, with every read checked.
template <int kUnit>
void DecodeTokenCarefully(DecodeState& s)
{
    if (ReadBitCarefully(s) == 0) {
        const std::uint8_t first = ReadByteCarefully(s);
        if constexpr (kUnit == 1) {
            s.out[s.p++] = first;
        } else {
            PutColourCarefully(s, first);
        }
    } else if (ReadBitCarefully(s) == 0) {
        const std::uint32_t r = ReadBitsCarefully(s, 4);
        const std::uint32_t x = ReadBitsCarefully(s, 5);
        const std::uint32_t length = ReadLengthCarefully(s);
        CopyUnits<kUnit>(s, WindowDistance<kUnit>(s.p, s.width, (static_cast<std::ptrdiff_t>(r) + 2) * s.width, x), length);
    } else if (ReadBitCarefully(s) != 0) {
        const std::uint32_t d = ReadBitsCarefully(s, 4);
        const std::uint32_t length = ReadLengthCarefully(s);
        CopyUnits<kUnit>(s, static_cast<std::ptrdiff_t>(d) + 1, length);
    } else {
        const std::uint32_t x = ReadBitsCarefully(s, 5);
        const std::uint32_t length = ReadLengthCarefully(s);
        CopyUnits<kUnit>(s, WindowDistance<kUnit>(s.p, s.width, s.width, x), length);
    }
}

// The copy tokens' fields for each value of their first 11 bits (a leading
// 1 and 10 more), indexed by those bits whole, so entries 0 to 1023 (a
// literal's prefix) are never read or written: bit 4 set for window copies,
// bits 5 on the source distance in units (for a window copy the one the
// middle of a row has). Built per picture, since window distances count
// whole rows.
struct TokenTable {
    std::array<std::ptrdiff_t, 2048> entries; // pointer-sized: no widening per token

    explicit TokenTable(std::int32_t width)
    {
        for (std::int32_t i = 1024; i < 2048; ++i) {
            const std::int32_t low = i - 1024;
            std::ptrdiff_t entry;
            if (low < 512) { // 10: r in bits 1-4 of low, x in 5-9; r + 2 rows up
                const std::int32_t rows = (low >> 5 & 15) + 2;
                entry = static_cast<std::ptrdiff_t>(rows * width + layout::kWindowCentre - (low & 31)) << 5 | 16;
            } else if (low < 768) { // 110: x in bits 2-6
                entry = static_cast<std::ptrdiff_t>(width + layout::kWindowCentre - (low >> 3 & 31)) << 5 | 16;
            } else { // 111: d in bits 2-5
                entry = static_cast<std::ptrdiff_t>((low >> 4 & 15) + 1) << 5;
            }
            entries[static_cast<std::size_t>(i)] = entry;
        }
    }
};

// The fast loop. Returns when a margin runs out or a gamma code is too long
// for the buffer; the caller then decodes one token carefully.
//
// Here the bits live in bits, left-aligned, count of them valid: first what
// is left of the current bit byte (count mod 8 bits), then whole bytes from
// the cursor on, loaded ahead of need; next is the first byte not loaded. So
// the cursor is next - count / 8. A copy token reads no literal, so its bits
// are simply taken from the top. A literal byte sits at the cursor, among the
// bytes loaded as bits: after literals the loaded bytes are dropped and the
// buffer is loaded again behind them. At the top of each turn count >= W - 8.
// The state lives in locals: every byte store could alias a field of s.
//
// kNearStart: p may be below farthest, the distance of the farthest source
// any token can name, so a copy's source can lie before byte 0 and each is
// tested. The other build runs from farthest on, where none can, and stops
// only at the output margin.
template <int kUnit, bool kNearStart>
[[gnu::always_inline]] inline void DecodeFastBody(DecodeState& s, const TokenTable& table, std::ptrdiff_t farthest)
{
    std::uint8_t* const out = s.out;
    const std::ptrdiff_t limit = s.limit;
    const std::ptrdiff_t outputStop = kNearStart ? std::min(limit - kOutputMargin, farthest) : limit - kOutputMargin;
    const std::uint8_t* const end = s.end;
    const std::ptrdiff_t width = s.width;
    std::uint16_t* const colours = s.colours.data();
    std::uint8_t position = s.position;
    std::ptrdiff_t p = s.p;
    // Input too short for the margin goes the careful way.
    if (end - s.ip <= kInputMargin + 1 || p >= outputStop) {
        return;
    }
    // Columns 16 to width - 16 take the window around them unchanged; a
    // picture under 32 wide has no such column.
    const auto middleColumns = static_cast<std::size_t>(std::max<std::ptrdiff_t>(width - 31, 0));
    // The column of p, kept up as p moves, so no token divides.
    std::ptrdiff_t column = static_cast<std::ptrdiff_t>(static_cast<std::uint32_t>(p / kUnit) %
                                                        static_cast<std::uint32_t>(width));

    // From cur: its bits, and a whole fresh byte counted as loaded.
    const std::uint8_t* ip = s.ip;
    int rest = W - 1 - std::countr_zero(s.cur); // 0 to 8
    if (rest == 8) {
        rest = 0;
        --ip;
    }
    Word bits = (s.cur ^ (kTop >> rest)) | LoadWordBigEndian(ip) >> rest;
    const std::uint8_t* next = ip + (W / 8 - 1);
    std::ptrdiff_t count = rest + W - 8;
    // Inside the input: the test above left more than kInputMargin bytes.
    const std::uint8_t* const inputStop = end - kInputMargin;

    while (next < inputStop && p < outputStop) { // outputStop is farthest at most, near the start
        if (bits < kTop) {
            // Literals. Their flags are bits of the current bit byte; if
            // none is left, the first loaded byte becomes it.
            ip = next - (count >> 3);
            rest = static_cast<int>(count & 7);
            if (rest == 0) {
                rest = 8;
                ++ip;
            }
            if constexpr (kUnit == 1) {
                // Each leading 0 of the rest bits is a literal, its byte at ip.
                const int z = std::countl_zero(bits | kTop >> rest); // 1 to rest
                Copy8(out + p, ip);
                p += z;
                ip += z;
                rest -= z;
                bits <<= z;
                column += z;
                while (column >= width) { // at most once unless width < 8
                    column -= width;
                }
            } else {
                // Literal after literal while the current bit byte has flags
                // of 0 left: no reload between them. Each takes at most 3
                // input bytes and writes 2 output bytes, so the margins are
                // tested again per literal.
                do {
                    bits <<= 1;
                    --rest;
                    const std::uint8_t first = *ip++;
                    std::uint8_t* d = out + p;
                    if (first < 0x80) {
                        // One 2-byte load for both stores: reading the output
                        // back would wait on its two byte stores.
                        std::uint16_t colour;
                        std::memcpy(&colour, ip - 1, 2);
                        std::memcpy(d, &colour, 2);
                        colours[--position] = colour;
                        ++ip;
                    } else {
                        // The code's last bit may start a new bit byte, which
                        // lies after first.
                        if (rest == 0) {
                            bits = Word{*ip++} << (W - 8);
                            rest = 8;
                        }
                        const auto bit = static_cast<unsigned>(bits >> (W - 1));
                        bits <<= 1;
                        --rest;
                        const auto code = static_cast<std::uint8_t>(((first & 0x7Fu) << 1 | bit) + position);
                        std::memcpy(d, &colours[code], 2);
                    }
                    p += 2;
                    if (++column == width) {
                        column = 0;
                    }
                } while (rest > 0 && bits < kTop && ip < inputStop && p < outputStop);
            }
            // Keep the rest bits (0 to 7), load the bytes behind the literals.
            bits = (bits & ~(~Word{0} >> rest)) | LoadWordBigEndian(ip) >> rest;
            next = ip + (W / 8 - 1);
            count = rest + W - 8;
            // An 8-bit run that stopped before the end of its bit byte
            // stopped at a 1: a copy follows, within the margins (see
            // above) without testing them again.
            if (kUnit == 2 || rest == 0) {
                continue;
            }
        }

        // A copy: prefix and fields from the table, then the gamma length.
        // The bits the prefix and fields take come from the prefix itself,
        // not from the table: the next token's bits wait on this number, and
        // a load would add its latency to every token.
        const std::ptrdiff_t entry = table.entries[static_cast<std::size_t>(bits >> (W - 11))];
        // The prefix is 1 then two bits b1 b2 (10x: from rows up, 110, 111);
        // 8 x b1b2, cut straight out of bits, picks a byte of the constant:
        // 11, 11, 8 or 7.
        const auto prefixShift = static_cast<unsigned>(bits >> (W - 6)) & 0x18u;
        const int used = static_cast<int>((0x07080B0Bu >> prefixShift) & 0xFFu);
        const Word gamma = bits << used;
        const int ones = std::countl_zero(~gamma | 1); // 1: an all-ones gamma counts 63 and fails below
        // Top up to W - 8 to W - 1 bits with whole bytes. The bits below count
        // already hold the next byte's first bits or zeros, so an OR of the
        // same byte there is harmless.
        const auto refill = [&bits, &count, &next] {
            bits |= LoadWordBigEndian(next) >> count;
            next += W / 8 - 1 - (count >> 3); // count < W
            count |= W - 8;
        };
        std::uint32_t length;
        if (ones <= (W - 20) / 2) [[likely]] {
            // The whole token within the W - 8 bits the word holds: used +
            // 2 x ones + 1 <= W - 8.
            // W - 1 - ones as the complement of ones, since ones < W.
            length = static_cast<std::uint32_t>((gamma << ones | kTop) >> (~ones & (W - 1)));
            const int consumed = used + 2 * ones + 1;
            bits <<= consumed;
            count -= consumed;
        } else {
            // A long code (lengths of 2^23 and more in 64 bits, 2^7 in 32):
            // first the prefix, the fields and the run of ones with its 0,
            // then, after a refill, the ones value bits (at least 7 here, so
            // no shift is by W). Up to kLongOnes each part fits W - 8 bits;
            // 31 ones or more saturate, which the careful way handles.
            constexpr int kLongOnes = W == 64 ? 30 : (W - 8) - 12;
            if (ones > kLongOnes) [[unlikely]] {
                break;
            }
            const int head = used + ones + 1;
            bits <<= head;
            count -= head;
            refill();
            length = static_cast<std::uint32_t>((Word{1} << ones) | bits >> (W - ones));
            bits <<= ones;
            count -= ones;
        }
        refill();

        std::ptrdiff_t distance = entry >> 5;
        if (static_cast<std::size_t>(column - layout::kWindowCentre) >= middleColumns) [[unlikely]] {
            // A window copy near an edge of the row (or on a picture under 32
            // wide): the window is pushed inside the row by how far its
            // start is from where the middle of the row would put it.
            const std::ptrdiff_t shift =
                column - layout::kWindowCentre - layout::WindowStartColumn(column, width);
            const std::ptrdiff_t windowMask = -static_cast<std::ptrdiff_t>(entry >> 4 & 1);
            distance += shift & windowMask;
        }
        const std::ptrdiff_t delta = distance * kUnit;
        std::ptrdiff_t units = length;
        // The source ends before the target starts (bytes beyond the copy
        // that the move also takes and stores land past its end, to be
        // overwritten), and it does not start before byte 0 (which past
        // farthest it cannot). p + 32 < limit. A distance of 0 or less, a
        // source at or ahead of p on a narrow picture, fails the first test.
        const bool sourceInside = !kNearStart || delta <= p;
        if (length <= 16 / kUnit && delta >= units * kUnit && sourceInside) [[likely]] {
            Copy16(out + p, out + p - delta);
        } else if (length <= 32 / kUnit && delta >= 16 && sourceInside) {
            // Up to 32 bytes from 16 or more back: the second move reads at
            // most what the first has just written. p + 32 < limit.
            Copy16(out + p, out + p - delta);
            Copy16(out + p + 16, out + p + 16 - delta);
        } else if (delta == kUnit && length <= 16 / kUnit && sourceInside) {
            // A run of the unit before p: a fill.
            std::uint64_t pattern;
            if constexpr (kUnit == 1) {
                pattern = out[p - 1] * 0x0101010101010101u;
            } else {
                std::uint16_t pair;
                std::memcpy(&pair, out + p - 2, 2);
                pattern = pair * 0x0001000100010001u;
            }
            std::memcpy(out + p, &pattern, 8);
            std::memcpy(out + p + 8, &pattern, 8);
        } else {
            const auto room = static_cast<std::uint32_t>((limit - p) / kUnit);
            units = static_cast<std::ptrdiff_t>(std::min(length, room));
            Copy(out, p, delta, units * kUnit, limit);
        }
        p += units * kUnit;
        column += units;
        if (column >= width) {
            column -= width;
            if (column >= width) {
                column %= width;
            }
        }
    }
    // Back to the careful form: cur holds the rest bits of the current byte.
    rest = static_cast<int>(count & 7);
    s.ip = next - (count >> 3);
    s.cur = (bits & ~(~Word{0} >> rest)) | kTop >> rest;
    s.p = p;
    s.position = position;
}

// The fast loop for any x86 or other machine, and on x86 a second build of
// it for processors with BMI2 (and with it LZCNT), picked once per picture.
// There every variable shift is one instruction with its count in any
// register, and a leading-zero count takes one cycle instead of four; the
// loop has five variable shifts and two counts per token.
template <int kUnit, bool kNearStart>
void DecodeFast(DecodeState& s, const TokenTable& table, std::ptrdiff_t farthest)
{
    DecodeFastBody<kUnit, kNearStart>(s, table, farthest);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
template <int kUnit, bool kNearStart>
[[gnu::target("bmi,bmi2,lzcnt")]] void DecodeFastWithBmi2(DecodeState& s, const TokenTable& table,
                                                          std::ptrdiff_t farthest)
{
    DecodeFastBody<kUnit, kNearStart>(s, table, farthest);
}

template <int kUnit, bool kNearStart>
auto PickFastLoop(bool portable)
{
    // The processor's features are read by the runtime's start-up code;
    // this only looks them up.
    return !portable && __builtin_cpu_supports("bmi2") ? DecodeFastWithBmi2<kUnit, kNearStart>
                                                       : DecodeFast<kUnit, kNearStart>;
}
#else
template <int kUnit, bool kNearStart>
auto PickFastLoop(bool)
{
    return DecodeFast<kUnit, kNearStart>;
}
#endif

template <int kUnit>
void DecodeUnits(DecodeState& s, bool portable)
{
    const TokenTable table(s.width);
    // The farthest source: 17 rows up, at the last window position, from a
    // column at the row's end: 17 x width + 31 units back, and one more.
    const std::ptrdiff_t farthest =
        (layout::kRowsUp * static_cast<std::ptrdiff_t>(s.width) + layout::kWindowWidth) * kUnit;
    const auto nearStart = PickFastLoop<kUnit, true>(portable);
    const auto beyond = PickFastLoop<kUnit, false>(portable);
    while (s.p < s.limit) {
        if (s.p < farthest) {
            nearStart(s, table, farthest);
            if (s.p >= farthest) {
                continue; // the other loop takes over
            }
        } else {
            beyond(s, table, farthest);
        }
        if (s.p < s.limit) {
            DecodeTokenCarefully<kUnit>(s);
        }
    }
}

StreamOutcome DecodeWithLoop(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                             const ImageDescriptor& descriptor, bool portable)
{
    const int unit = UnitSize(descriptor);
    // A negative decoded size (the product did not fit) decodes nothing.
    const std::int64_t decodedBytes = std::max<std::int64_t>(descriptor.decodedSize, 0);
    const auto areaBytes = static_cast<std::int64_t>(pixelsOut.size());
    const std::int64_t limit = std::min(decodedBytes, areaBytes) / unit * unit; // < 2^31
    if (limit == 0) {
        return {};
    }
    if (descriptor.width < 1) {
        // Not a parsed descriptor: no row geometry to copy by. Every source
        // would be meaningless, so the output is what a fill leaves.
        std::memset(pixelsOut.data(), 0, static_cast<std::size_t>(limit));
        return {};
    }

    DecodeState s;
    s.out = pixelsOut.data();
    s.p = 0;
    s.limit = static_cast<std::ptrdiff_t>(limit);
    // A negative offset is treated like one past the end: no stream at all.
    const std::size_t start = descriptor.dataOffset < 0
                                  ? imageData.size()
                                  : std::min(imageData.size(), static_cast<std::size_t>(descriptor.dataOffset));
    s.ip = imageData.data() + start;
    s.end = imageData.data() + imageData.size();
    s.cur = kEmpty;
    s.width = descriptor.width;
    s.position = 0;
    s.missingFrom = -1;
    if (unit == 1) {
        DecodeUnits<1>(s, portable);
    } else {
        for (unsigned k = 0; k < 256; ++k) {
            const std::uint8_t word[2] = {0, static_cast<std::uint8_t>(k)}; // entry k is the colour k
            std::memcpy(&s.colours[k], word, 2);
        }
        DecodeUnits<2>(s, portable);
    }
    return {s.missingFrom};
}

} // namespace

StreamOutcome DecodeImageStream(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                const ImageDescriptor& descriptor)
{
    return DecodeWithLoop(pixelsOut, imageData, descriptor, false);
}

StreamOutcome DecodeImageStreamPortably(std::span<std::uint8_t> pixelsOut, std::span<const std::uint8_t> imageData,
                                        const ImageDescriptor& descriptor)
{
    return DecodeWithLoop(pixelsOut, imageData, descriptor, true);
}
