// SPDX-License-Identifier: MIT
// DecodeImageStream and StreamDecoder: the fast decoder of the YRV pixel
// stream, whole or in strips of rows. A plain, one-bit-at-a-time decoder
// (tests/support/reference_decoder.cpp) is the oracle; this one must agree
// with it byte for byte on every input, valid or not, whole and in strips of
// any size, and the equivalence tests drive both over fixtures and random
// streams.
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
// - Chosen once per strip, not per token: the unit size and whether p is
//   still near the start (where a source may lie before byte 0), both as
//   template parameters, and on x86 a BMI2 build of the loop.
// - In strips, the window holds the rows a copy can reach and one strip,
//   small enough to stay in the processor's cache while each finished row
//   is converted into the bitmap; no buffer of the whole picture is needed.
//
// Why it is safe for any input:
// - The fast loop runs only while kInputMargin bytes of input and
//   kOutputMargin bytes of output remain (derived where they are defined), so
//   neither bound is tested inside a turn. Only a copy too long for the
//   margin tests its length against the limit.
// - Everything else (the last bytes of input, the last kOutputMargin bytes
//   of each strip, a gamma code too long for the word) goes through a careful
//   token reader: bit by bit, bounds checked, missing input as zero bytes
//   with the cursor left in place.
// - The output is written in increasing order; a copy may write past its own
//   end (up to 15 bytes) only when that stays below the limit, and such
//   bytes are overwritten by the next tokens before anything reads them.
//   Nothing at or past the position p is ever read: a copy source at or
//   ahead of p, or before the first pixel, yields zero without a read, which
//   is what the reference reads there (its zero fill). So the area needs no
//   zero fill.
// - Every token advances p by at least one unit: at most limit tokens.
// - Positions are byte offsets below 2^31 held in ptrdiff_t; a copy source
//   is at least -(17 x 65535 + 32) units, so nothing overflows in 32 bits.
//
// The strip boundary. The limit is where the current strip ends: the end of
// the window, or of the picture. Both margins are derived against it, and
// the boundary adds no case of its own:
// - Output: the fast loop stops kOutputMargin bytes before the limit, as it
//   did before the picture's end; the careful reader takes the rest. So no
//   store reaches the limit, and when p reaches it every byte below is final
//   (the bytes a move wrote past its token's end lie below the limit and were
//   overwritten by the tokens after it, all before p got there).
// - A copy that runs past the limit (it may run over many rows) is cut
//   there, in either reader; what is left and its source distance wait in
//   pendingUnits and pendingDelta, and the next strip starts with them. The
//   copy's units go in the same order and from the same sources as in one
//   piece, since the window keeps every source a copy can name (below).
//   Tokens are never cut otherwise: a literal is one unit, and a strip is
//   whole rows, so whole units.
// - Input: a strip boundary does not touch the input; the bit reader's
//   state passes from strip to strip in its careful form (cur and ip), as
//   it passes between the fast loop and the careful reader.
// - The window: a full window keeps its last RowsKept rows (17 rows and 32
//   pixels, in whole rows) at its start, and base counts the picture's bytes
//   before it. No source lies further back than farthest <= those rows, so
//   every source of a later strip is in the window, and p stays at farthest
//   or beyond: the near-start build of the loop, the only one that tests
//   for sources before byte 0, runs only in the first strip, where the
//   window's byte 0 is the picture's. base is a whole number of rows, so a
//   column counted from p in the window is the picture's column.
// - missingFrom is base + p at the first careful read past the end, so it
//   is the picture's position whatever the strips are.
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

// The bit word is a machine word: 64 bits, or 32 in a 32-bit build.
using Word = std::uintptr_t;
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
// The state shared by the fast loop and the careful reader, kept between
// strips (stream_decoder.h): positions are in the window, whose byte 0 is
// the picture's byte base; limit is where the current strip ends.

using DecodeState = stream_detail::State;
static_assert(sizeof(Word) == sizeof(DecodeState::cur));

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
        s.missingFrom = s.base + s.p;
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

// 31 leading 1 bits saturate, as in the plain decoder's reader: such a length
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

// Copies length units from delta bytes back as far as the strip goes; what
// is left past its end waits in pending for the next strip (the source
// distance stays the same, and the window keeps every source a copy can
// name). Precondition: p < limit, so at least one unit is copied.
template <int kUnit>
void CopyUnits(DecodeState& s, std::ptrdiff_t delta, std::uint32_t length)
{
    const auto room = static_cast<std::uint32_t>((s.limit - s.p) / kUnit);
    const std::uint32_t units = std::min(length, room);
    Copy(s.out, s.p, delta, static_cast<std::ptrdiff_t>(units) * kUnit, s.limit);
    s.p += static_cast<std::ptrdiff_t>(units) * kUnit;
    s.pendingUnits = length - units;
    s.pendingDelta = delta;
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
        const std::ptrdiff_t rowsBack = (static_cast<std::ptrdiff_t>(r) + 2) * s.width;
        CopyUnits<kUnit>(s, WindowDistance<kUnit>(s.p, s.width, rowsBack, x) * kUnit, length);
    } else if (ReadBitCarefully(s) != 0) {
        const std::uint32_t d = ReadBitsCarefully(s, 4);
        const std::uint32_t length = ReadLengthCarefully(s);
        CopyUnits<kUnit>(s, (static_cast<std::ptrdiff_t>(d) + 1) * kUnit, length);
    } else {
        const std::uint32_t x = ReadBitsCarefully(s, 5);
        const std::uint32_t length = ReadLengthCarefully(s);
        CopyUnits<kUnit>(s, WindowDistance<kUnit>(s.p, s.width, s.width, x) * kUnit, length);
    }
}

// The copy tokens' fields for each value of their first 11 bits (a leading
// 1 and 10 more), indexed by those bits whole, so entries 0 to 1023 (a
// literal's prefix) are never read or written: bit 4 set for window copies,
// bits 5 on the source distance in units (for a window copy the one the
// middle of a row has). Built per picture, since window distances count
// whole rows.
void BuildTokenTable(std::array<std::ptrdiff_t, 2048>& entries, std::int32_t width)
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
[[gnu::always_inline]] inline void DecodeFastBody(DecodeState& s, const std::ptrdiff_t* table, std::ptrdiff_t farthest)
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
        const std::ptrdiff_t entry = table[bits >> (W - 11)];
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
            if (length > room) {
                // Cut at the strip's end (p reaches limit, so the loop ends):
                // the rest waits for the next strip.
                s.pendingUnits = length - room;
                s.pendingDelta = delta;
            }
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
// it for processors with BMI2 (and with it LZCNT), picked once per strip.
// There every variable shift is one instruction with its count in any
// register, and a leading-zero count takes one cycle instead of four; the
// loop has five variable shifts and two counts per token.
template <int kUnit, bool kNearStart>
void DecodeFast(DecodeState& s, const std::ptrdiff_t* table, std::ptrdiff_t farthest)
{
    DecodeFastBody<kUnit, kNearStart>(s, table, farthest);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
template <int kUnit, bool kNearStart>
[[gnu::target("bmi,bmi2,lzcnt")]] void DecodeFastWithBmi2(DecodeState& s, const std::ptrdiff_t* table,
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

// Decodes until p reaches limit, the end of the strip: first what is left of
// a copy the last strip cut, then tokens, each either in the fast loop or,
// where it stops, carefully.
template <int kUnit>
void DecodeStrip(DecodeState& s)
{
    if (s.pendingUnits != 0 && s.p < s.limit) {
        const std::uint32_t length = s.pendingUnits;
        CopyUnits<kUnit>(s, s.pendingDelta, length);
    }
    // The farthest source: 17 rows up, at the last window position, from a
    // column at the row's end: 17 x width + 31 units back, and one more.
    // Once p is past it no source lies before byte 0 of the window: below
    // it the window's byte 0 is the picture's, and a window that has moved
    // keeps that many bytes behind p.
    const std::ptrdiff_t farthest =
        (layout::kRowsUp * static_cast<std::ptrdiff_t>(s.width) + layout::kWindowWidth) * kUnit;
    const auto nearStart = PickFastLoop<kUnit, true>(s.portable);
    const auto beyond = PickFastLoop<kUnit, false>(s.portable);
    const std::ptrdiff_t* const table = s.tokens.data();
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

void DecodeStrip(DecodeState& s)
{
    if (s.unit == 1) {
        DecodeStrip<1>(s);
    } else {
        DecodeStrip<2>(s);
    }
}

// Everything but the output: the input from the data offset, the bit
// reader empty, the dictionary fresh, nothing pending.
void StartDecode(DecodeState& s, std::span<const std::uint8_t> imageData, const ImageDescriptor& descriptor,
                 bool portable)
{
    s.p = 0;
    s.base = 0;
    s.total = std::max<std::int64_t>(descriptor.decodedSize, 0);
    // A negative offset is treated like one past the end: no stream at all.
    const std::size_t start = descriptor.dataOffset < 0
                                  ? imageData.size()
                                  : std::min(imageData.size(), static_cast<std::size_t>(descriptor.dataOffset));
    s.ip = imageData.data() + start;
    s.end = imageData.data() + imageData.size();
    s.cur = kEmpty;
    s.width = descriptor.width;
    s.unit = UnitSize(descriptor);
    s.position = 0;
    s.portable = portable;
    s.missingFrom = -1;
    s.pendingUnits = 0;
    s.pendingDelta = 0;
    if (s.unit == 2) {
        for (unsigned k = 0; k < 256; ++k) {
            const std::uint8_t word[2] = {0, static_cast<std::uint8_t>(k)}; // entry k is the colour k
            std::memcpy(&s.colours[k], word, 2);
        }
    }
    if (descriptor.width >= 1) {
        BuildTokenTable(s.tokens, descriptor.width);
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

    // The whole area is one strip, and the window never moves.
    DecodeState s;
    StartDecode(s, imageData, descriptor, portable);
    s.out = pixelsOut.data();
    s.limit = static_cast<std::ptrdiff_t>(limit);
    DecodeStrip(s);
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

std::int32_t StreamDecoder::RowsKept(std::int32_t width)
{
    // kRowsUp rows and kWindowWidth pixels, in whole rows.
    return layout::kRowsUp + (layout::kWindowWidth + std::max(width, 1) - 1) / std::max(width, 1);
}

std::size_t StreamDecoder::WindowBytes(const ImageDescriptor& descriptor, std::int32_t stripRows)
{
    if (descriptor.decodedSize <= 0 || descriptor.width < 1 || descriptor.height < 1) {
        return 0;
    }
    const auto rowBytes =
        static_cast<std::uint64_t>(descriptor.width) * static_cast<std::uint32_t>(UnitSize(descriptor));
    const std::uint64_t rows =
        std::uint64_t(RowsKept(descriptor.width)) + static_cast<std::uint32_t>(std::max(stripRows, 1));
    return static_cast<std::size_t>(std::min(rows * rowBytes, static_cast<std::uint64_t>(descriptor.decodedSize)));
}

StreamDecoder::StreamDecoder(std::span<const std::uint8_t> imageData, const ImageDescriptor& descriptor,
                             std::span<std::uint8_t> window, bool portable)
{
    StartDecode(state_, imageData, descriptor, portable);
    inputBegin_ = imageData.data();
    state_.out = window.data();
    state_.limit = 0;
    rowBytes_ = std::max(descriptor.width, 0) * state_.unit;
    height_ = descriptor.decodedSize > 0 ? std::max(descriptor.height, 0) : 0;
    keptRows_ = RowsKept(descriptor.width);
    const std::size_t rows = rowBytes_ > 0 ? window.size() / static_cast<std::size_t>(rowBytes_) : 0;
    windowRows_ = static_cast<std::int32_t>(std::min<std::size_t>(rows, static_cast<std::size_t>(height_)));
    if (windowRows_ < height_ && windowRows_ <= keptRows_) {
        // Too small for any strip: a caller's fault, and nothing is decoded.
        height_ = 0;
    }
}

StreamDecoder::Rows StreamDecoder::DecodeRows(std::int32_t maxRows)
{
    stream_detail::State& s = state_;
    if (nextRow_ >= height_) {
        return {nullptr, nextRow_, 0};
    }
    const std::ptrdiff_t windowEnd = static_cast<std::ptrdiff_t>(windowRows_) * rowBytes_;
    if (s.p == windowEnd) {
        // Full: keep the rows a copy can still reach, at the window's start.
        // s.p is a row boundary, so base stays a multiple of the row and a
        // column is the same counted from either.
        const std::ptrdiff_t kept = static_cast<std::ptrdiff_t>(keptRows_) * rowBytes_;
        std::memmove(s.out, s.out + s.p - kept, static_cast<std::size_t>(kept));
        s.base += s.p - kept;
        s.p = kept;
    }
    const std::int32_t first = nextRow_;
    const std::ptrdiff_t start = s.p;
    const std::int64_t wanted = start + std::int64_t{std::max(maxRows, 1)} * rowBytes_;
    s.limit = static_cast<std::ptrdiff_t>(std::min<std::int64_t>({windowEnd, s.total - s.base, wanted}));
    DecodeStrip(s);
    const auto count = static_cast<std::int32_t>((s.limit - start) / rowBytes_);
    nextRow_ += count;
    return {s.out + start, first, count};
}

StreamDecoder::Mark StreamDecoder::Save()
{
    stream_detail::State& s = state_;
    const std::ptrdiff_t windowEnd = static_cast<std::ptrdiff_t>(windowRows_) * rowBytes_;
    if (nextRow_ < height_ && s.p == windowEnd) {
        // Move now, as the next strip would: a strip then writes only past
        // the mark's position, and restoring it needs no second move.
        const std::ptrdiff_t kept = static_cast<std::ptrdiff_t>(keptRows_) * rowBytes_;
        std::memmove(s.out, s.out + s.p - kept, static_cast<std::size_t>(kept));
        s.base += s.p - kept;
        s.p = kept;
    }
    return {s.p,        s.base,        InputPosition(), s.cur,         s.colours, s.position,
            s.missingFrom, s.pendingUnits, s.pendingDelta, nextRow_};
}

void StreamDecoder::Restore(const Mark& mark)
{
    stream_detail::State& s = state_;
    s.p = mark.p;
    s.base = mark.base;
    s.ip = inputBegin_ + (mark.input - origin_);
    s.cur = mark.cur;
    s.colours = mark.colours;
    s.position = mark.position;
    s.missingFrom = mark.missingFrom;
    s.pendingUnits = mark.pendingUnits;
    s.pendingDelta = mark.pendingDelta;
    nextRow_ = mark.nextRow;
}

void StreamDecoder::SetInput(std::span<const std::uint8_t> input, std::uint64_t origin, std::uint64_t position)
{
    inputBegin_ = input.data();
    origin_ = origin;
    state_.ip = input.data() + (position - origin);
    state_.end = input.data() + input.size();
}

std::uint64_t StreamDecoder::InputPosition() const
{
    return origin_ + static_cast<std::uint64_t>(state_.ip - inputBegin_);
}
