// SPDX-License-Identifier: MIT
// The YRV encoder: header, colour table and a pixel stream that uses every
// device the decoder has (literals, colour-dictionary references for 15-bit
// pictures, near copies, copies from the row above and from rows further up,
// all with gamma-coded lengths), chosen by their cost in bits.
//
// Why every file it writes decodes to exactly its input:
// - A copy is emitted only from a source the match finder has compared
//   against the input over the whole length. Sources lie in [0, p): never
//   before the first pixel, never at or ahead of the current one (narrow
//   pictures allow both, and the decoder would read zeros). Where a source
//   range runs into the copy's own output, the decoder re-reads units it has
//   just written, and those equal the input too, so comparing input against
//   input is the exact condition.
// - Window sources are computed by the decoder's own rule: the window is
//   chosen once, from the column the copy starts at, by the same three tests
//   in the same order (WindowBase).
// - The encoder keeps a mirror of the decoder's colour dictionary, updated by
//   exactly the tokens it emits, and names a colour by the mirror's code.
// - Lengths stay below 2^31, so every gamma prefix is at most 30 ones, which
//   the decoder reads exactly.
//
// Why it is fast enough: each pixel where a token may start has 16 near
// sources and 17 windows of 32, 560 candidates in 18 groups of consecutive
// sources. A group is compared a column at a time for all its sources at
// once (one 32-unit compare mask per column, SSE2 where there is SSE2), so
// a group with no match costs one mask, and one that cannot beat the copy
// found so far costs two. Greedy and lazy parsing search only where a token
// starts. The optimal parse searches every pixel, once, but takes any copy
// of kLongCopyPixels pixels or more whole and searches none of the pixels it
// covers, so a long run is compared once, not once per pixel. On 640 x 480
// pictures that is a few tens of milliseconds for greedy parsing and about
// a hundred for optimal parsing; no picture needs more than O(pixels x 560).
#include "format/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "format/layout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Token costs in bits, without the length code.
constexpr std::uint32_t kIndexBits = 1 + 8;          // flag, palette index
constexpr std::uint32_t kColourBits = 1 + 8 + 8;     // flag, colour word
constexpr std::uint32_t kReferenceBits = 1 + 8 + 1;  // flag, code byte, code bit
constexpr std::uint32_t kCopyBits[3] = {
    3 + 4,     // near copy: prefix 111, distance - 1
    3 + 5,     // copy from the row above: prefix 110, window position
    2 + 4 + 5, // copy from a row further up: prefix 10, rows - 2, window position
};
enum CopyKind { CopyNear, CopyAbove, CopyRowsUp };

using layout::kNearDistances; // 1 to 16 units back
using layout::kRowsUp;        // 1 to 17 rows above
constexpr int kWindow = layout::kWindowWidth;
// The decoder reads a gamma prefix of up to 30 ones exactly; 31 ones mean
// "the rest of the picture". Staying below 2^31 keeps every length exact.
constexpr std::uint32_t kMaxLength = 0x7FFFFFFF;

// The optimal parse looks kWindowPixels ahead and commits the first
// kCommitPixels of what it chose (see RunOptimal).
constexpr std::int64_t kWindowPixels = 2048;
constexpr std::int64_t kCommitPixels = 1024;
// A copy at least this long ends the window and is taken whole. The parse
// then spends at most about kLongCopyPixels steps per pixel on lengths.
constexpr std::uint32_t kLongCopyPixels = 128;

std::uint32_t GammaBits(std::uint32_t length)
{
    // n ones, a zero and n bits, where 2^n <= length < 2^(n+1).
    return 2 * static_cast<std::uint32_t>(std::bit_width(length) - 1) + 1;
}

// Lays out bits and bytes exactly as the decoder consumes them: a bit byte
// takes its place in the stream when its first bit is written, and literal
// bytes written while it still has bits to give follow it.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void PutBit(unsigned bit)
    {
        if (bitsLeft_ == 0) {
            bitByteAt_ = out_.size();
            out_.push_back(0);
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        out_[bitByteAt_] = static_cast<std::uint8_t>(out_[bitByteAt_] | (bit & 1u) << bitsLeft_);
    }

    // The count low bits of value, most significant first. 0 <= count <= 31.
    void PutBits(std::uint32_t value, int count)
    {
        for (int k = count - 1; k >= 0; --k) {
            PutBit((value >> k) & 1u);
        }
    }

    void PutByte(std::uint8_t byte) { out_.push_back(byte); }

    // Precondition: 1 <= length <= kMaxLength, so n <= 30.
    void PutLength(std::uint32_t length)
    {
        const int n = static_cast<int>(std::bit_width(length)) - 1;
        PutBits(0xFFFFFFFFu, n);
        PutBit(0);
        PutBits(length, n);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t bitByteAt_ = 0;
    int bitsLeft_ = 0; // 0 to 8; 0 means the next bit starts a new bit byte
};

// The decoder's colour dictionary, plus the reverse map from colour to slot
// that the encoder needs to find a code. The encoder inserts only colours
// the ring does not hold (a held colour is always cheaper as a reference,
// since all 256 entries are reachable), so the ring never holds a colour
// twice and one slot per colour suffices.
class DictionaryMirror {
public:
    DictionaryMirror() : slotOf_(0x8000, -1)
    {
        for (int k = 0; k < 256; ++k) {
            ring_[k] = static_cast<std::uint16_t>(k);
            slotOf_[k] = static_cast<std::int16_t>(k);
        }
    }

    bool Holds(std::uint16_t colour) const { return slotOf_[colour] >= 0; }

    // Precondition: Holds(colour). Code 0 is the newest entry.
    std::uint8_t CodeOf(std::uint16_t colour) const
    {
        return static_cast<std::uint8_t>(slotOf_[colour] - position_);
    }

    // Precondition: !Holds(colour), colour < 0x8000.
    void Insert(std::uint16_t colour)
    {
        --position_;
        const std::uint16_t evicted = ring_[position_];
        if (slotOf_[evicted] == position_) {
            slotOf_[evicted] = -1;
        }
        ring_[position_] = colour;
        slotOf_[colour] = position_;
    }

private:
    std::array<std::uint16_t, 256> ring_;
    std::vector<std::int16_t> slotOf_; // colour -> slot 0..255, or -1
    std::uint8_t position_ = 0;
};

// The longest copy of each kind at one pixel. A kind is recorded only when
// it is longer than every cheaper kind, so the cheapest token for a length L
// is the first kind, in cost order, whose length reaches L.
struct CopyChoice {
    std::uint32_t length = 0;
    std::uint8_t distanceOrRows = 0; // 1 to 16 for a near copy, 1 to 17 for a window
    std::uint8_t x = 0;              // window position 0 to 31
};

struct MatchSet {
    CopyChoice kinds[3];

    // Lengths of recorded kinds increase with cost, so the last one is longest.
    int LongestKind() const
    {
        for (int k = 2; k >= 0; --k) {
            if (kinds[k].length != 0)
                return k;
        }
        return -1;
    }
};

// How many leading units of a and b agree, up to cap. Compares a machine
// word at a time. Precondition: a < b and b + cap is within the picture.
template <class Unit>
std::uint32_t MatchLength(const Unit* a, const Unit* b, std::uint32_t cap)
{
    constexpr std::uint32_t kPerWord = sizeof(std::uint64_t) / sizeof(Unit);
    std::uint32_t j = 0;
    for (; cap - j >= kPerWord; j += kPerWord) {
        std::uint64_t wa;
        std::uint64_t wb;
        std::memcpy(&wa, a + j, sizeof wa);
        std::memcpy(&wb, b + j, sizeof wb);
        if (wa != wb) {
            const std::uint64_t diff = wa ^ wb;
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                       : std::countl_zero(diff);
            return j + static_cast<std::uint32_t>(bit) / std::uint32_t{8 * sizeof(Unit)};
        }
    }
    while (j < cap && a[j] == b[j]) {
        ++j;
    }
    return j;
}

// The pixel at window position 0 for a copy starting at pixel p from rowsUp
// rows above: the decoder's rule, with the same three tests in the same order.
// May be negative.
std::int64_t WindowBase(std::int64_t p, std::int64_t width, std::int64_t rowsUp)
{
    const std::int64_t column = p % width;
    return p - column - rowsUp * width + layout::WindowStartColumn(column, width);
}

// Units of zeros before and after the finder's copy of the pixels, so that
// a group's 32-unit loads stay inside it (see MatchFinder::ScanGroup).
constexpr std::int64_t kPad = 32;
// How many units ScanGroup compares column by column, for all sources of a
// group at once, before it extends the survivors one by one.
constexpr std::uint32_t kColumnSteps = 16;

// Bit x is set when a[x] == value, for x in 0..31. Precondition: a[0..31]
// are readable.
template <class Unit>
std::uint32_t EqualMask(const Unit* a, Unit value)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 1) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
        const auto lowMask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, v)));
        const auto highMask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, v)));
        return lowMask | highMask << 16;
    } else {
        // Equal words are all ones; packing to bytes keeps them all ones
        // (-1 saturates to -1) and keeps the order.
        const __m128i v = _mm_set1_epi16(static_cast<short>(value));
        const auto* words = reinterpret_cast<const __m128i*>(a);
        const __m128i e0 = _mm_cmpeq_epi16(_mm_loadu_si128(words), v);
        const __m128i e1 = _mm_cmpeq_epi16(_mm_loadu_si128(words + 1), v);
        const __m128i e2 = _mm_cmpeq_epi16(_mm_loadu_si128(words + 2), v);
        const __m128i e3 = _mm_cmpeq_epi16(_mm_loadu_si128(words + 3), v);
        const auto lowMask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(e0, e1)));
        const auto highMask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(e2, e3)));
        return lowMask | highMask << 16;
    }
#else
    std::uint32_t mask = 0;
    for (int x = 0; x < 32; ++x)
        mask |= std::uint32_t{a[x] == value} << x;
    return mask;
#endif
}

// Bits low..high set. Precondition: 0 <= low <= high <= 31.
std::uint32_t BitRange(std::int64_t low, std::int64_t high)
{
    return static_cast<std::uint32_t>(((std::uint64_t{2} << high) - 1) & ~((std::uint64_t{1} << low) - 1));
}

// Finds, for a pixel, the longest copy of each kind. The candidates come in
// groups of up to 32 consecutive sources: the 16 near sources, then one
// window per row above, nearest row first, which is also the order of cost.
template <class Unit>
class MatchFinder {
public:
    MatchFinder(const Unit* pixels, std::int64_t count, std::int64_t width)
        : padded_(static_cast<std::size_t>(count + 2 * kPad), Unit{0}), px_(padded_.data() + kPad), count_(count),
          width_(width)
    {
        std::copy(pixels, pixels + count, padded_.begin() + kPad);
    }

    const Unit* Pixels() const { return px_; }

    // Precondition: 0 <= p < count.
    MatchSet Find(std::int64_t p) const
    {
        MatchSet set;
        const auto cap = static_cast<std::uint32_t>(std::min<std::int64_t>(count_ - p, kMaxLength));
        std::uint32_t longest = 0;
        std::uint32_t x = 0;

        // Near sources p-16 .. p-1 are group positions 0..15: distance 16 - x.
        const std::int64_t nearFirst = p - kNearDistances;
        if (p > 0 && ScanGroup(px_ + nearFirst, BitRange(std::max<std::int64_t>(0, -nearFirst), 15), p, cap, longest, x))
            set.kinds[CopyNear] = CopyChoice{longest, static_cast<std::uint8_t>(kNearDistances - x), 0};

        const std::int64_t base1 = WindowBase(p, width_, 1);
        for (int rows = 1; rows <= kRowsUp && longest < cap; ++rows) {
            const std::int64_t base = base1 - (rows - 1) * width_;
            if (base + kWindow <= 0)
                break; // this window and every higher one lie before pixel 0
            // Sources must lie in [0, p): not before the picture, and not at
            // or ahead of the pixel, which narrow pictures' windows reach.
            const std::int64_t xLow = std::max<std::int64_t>(0, -base);
            const std::int64_t xHigh = std::min<std::int64_t>(kWindow - 1, p - 1 - base);
            if (xLow > xHigh)
                continue;
            if (ScanGroup(px_ + base, BitRange(xLow, xHigh), p, cap, longest, x)) {
                set.kinds[rows == 1 ? CopyAbove : CopyRowsUp] =
                    CopyChoice{longest, static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(x)};
            }
        }
        return set;
    }

private:
    // Looks for a source first + x, x a bit of valid, whose copy to p is
    // longer than longest; on success sets longest and x and returns true.
    //
    // Precondition: every valid source lies in [0, p), longest < cap <=
    // count - p. Then every load is inside the padded copy: first >= -31,
    // and the last unit read is first + (cap - 1) + 31 < count + 32.
    bool ScanGroup(const Unit* first, std::uint32_t valid, std::int64_t p, std::uint32_t cap, std::uint32_t& longest,
                   std::uint32_t& x) const
    {
        const Unit* target = px_ + p;
        // To beat longest a source must agree at unit 0 and at unit longest.
        std::uint32_t mask = valid & EqualMask(first, target[0]);
        if (mask != 0 && longest > 0)
            mask &= EqualMask(first + longest, target[longest]);
        if (mask == 0)
            return false;
        // Column by column: mask holds the sources that agree on units 0..j-1.
        std::uint32_t j = 1;
        for (; j < cap && j < kColumnSteps; ++j) {
            const std::uint32_t next = mask & EqualMask(first + j, target[j]);
            if (next == 0)
                break;
            mask = next;
        }
        std::uint32_t length = j;
        std::uint32_t best = static_cast<std::uint32_t>(std::countr_zero(mask));
        if (j == kColumnSteps && j < cap) {
            // Long copies: extend the survivors one by one. A later one is
            // compared in full only if it agrees at the best length so far.
            length = 0;
            for (; mask != 0 && length < cap; mask &= mask - 1) {
                const auto at = static_cast<std::uint32_t>(std::countr_zero(mask));
                const Unit* source = first + at;
                if (length > 0 && source[length] != target[length])
                    continue;
                const std::uint32_t reach = j + MatchLength(source + j, target + j, cap - j);
                if (reach > length) {
                    length = reach;
                    best = at;
                }
            }
        }
        if (length <= longest)
            return false;
        longest = length;
        x = best;
        return true;
    }

    std::vector<Unit> padded_;
    const Unit* px_;
    std::int64_t count_;
    std::int64_t width_;
};

// One token as the parse chose it: a lone pixel (literal or reference) or a
// copy of some kind.
struct Choice {
    std::uint32_t length;
    int kind; // -1 for a lone pixel, else a CopyKind
    std::uint32_t bits;
};

// True when a costs fewer bits per pixel than b.
bool CheaperPerPixel(std::uint64_t bitsA, std::uint64_t lengthA, std::uint64_t bitsB, std::uint64_t lengthB)
{
    return bitsA * lengthB < bitsB * lengthA;
}

Choice CheapestPerPixel(const MatchSet& set, std::uint32_t loneBits)
{
    Choice best{1, -1, loneBits};
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t length = set.kinds[k].length;
        if (length == 0)
            continue;
        const std::uint32_t bits = kCopyBits[k] + GammaBits(length);
        if (CheaperPerPixel(bits, length, best.bits, best.length))
            best = Choice{length, k, bits};
    }
    return best;
}

// Unit is the pixel value: a palette index, or a colour word (bit 15 clear).
template <class Unit>
class StreamEncoder {
public:
    static constexpr bool kColour = sizeof(Unit) == 2;

    StreamEncoder(const Unit* pixels, std::int64_t count, std::int64_t width, std::vector<std::uint8_t>& out,
                  EncodeStats& stats)
        : finder_(pixels, count, width), px_(finder_.Pixels()), count_(count), writer_(out), stats_(stats)
    {
    }

    void Run(ParseStrategy strategy)
    {
        if (strategy == ParseStrategy::Optimal)
            RunOptimal();
        else
            RunGreedy(strategy == ParseStrategy::Lazy);
    }

private:
    // The exact cost of the pixel at p alone, given the dictionary now.
    std::uint32_t LoneBits(std::int64_t p) const
    {
        if constexpr (kColour)
            return dictionary_.Holds(px_[p]) ? kReferenceBits : kColourBits;
        else
            return kIndexBits;
    }

    void EmitLone(std::int64_t p)
    {
        writer_.PutBit(0);
        if constexpr (kColour) {
            const std::uint16_t colour = px_[p];
            if (dictionary_.Holds(colour)) {
                const std::uint8_t code = dictionary_.CodeOf(colour);
                writer_.PutByte(static_cast<std::uint8_t>(0x80 | code >> 1));
                writer_.PutBit(code & 1u);
                Count(TokenReference, 1);
            } else {
                writer_.PutByte(static_cast<std::uint8_t>(colour >> 8));
                writer_.PutByte(static_cast<std::uint8_t>(colour));
                dictionary_.Insert(colour);
                Count(TokenLiteral, 1);
            }
        } else {
            writer_.PutByte(px_[p]);
            Count(TokenLiteral, 1);
        }
    }

    void EmitCopy(int kind, const CopyChoice& copy, std::uint32_t length)
    {
        switch (kind) {
        case CopyNear:
            writer_.PutBits(0b111, 3);
            writer_.PutBits(copy.distanceOrRows - 1u, 4);
            Count(TokenNearCopy, length);
            break;
        case CopyAbove:
            writer_.PutBits(0b110, 3);
            writer_.PutBits(copy.x, 5);
            Count(TokenCopyAbove, length);
            break;
        default:
            writer_.PutBits(0b10, 2);
            writer_.PutBits(copy.distanceOrRows - 2u, 4);
            writer_.PutBits(copy.x, 5);
            Count(TokenCopyFromRowsUp, length);
            break;
        }
        writer_.PutLength(length);
    }

    void Count(TokenKind kind, std::uint32_t pixels)
    {
        ++stats_.tokens[kind];
        stats_.pixels[kind] += pixels;
    }

    void RunGreedy(bool lazy)
    {
        std::int64_t p = 0;
        MatchSet next;
        bool haveNext = false; // next holds the matches at p
        while (p < count_) {
            const MatchSet here = haveNext ? next : finder_.Find(p);
            haveNext = false;
            const Choice choice = CheapestPerPixel(here, LoneBits(p));
            if (lazy && choice.kind >= 0 && p + 1 < count_) {
                // Would a lone pixel here and the best token one pixel on
                // cost fewer bits per pixel than this token?
                next = finder_.Find(p + 1);
                const Choice later = CheapestPerPixel(next, LoneBits(p + 1));
                if (CheaperPerPixel(std::uint64_t{LoneBits(p)} + later.bits, 1 + std::uint64_t{later.length},
                                    choice.bits, choice.length)) {
                    EmitLone(p);
                    ++p;
                    haveNext = true;
                    continue;
                }
            }
            if (choice.kind < 0)
                EmitLone(p);
            else
                EmitCopy(choice.kind, here.kinds[choice.kind], choice.length);
            p += choice.length;
        }
    }

    // How the cheapest way to reach a pixel of the window ends.
    struct Step {
        std::uint32_t price;  // bits from the window start; kNoPrice if not reached
        std::uint32_t length; // of the last token
        std::int8_t kind;     // -1 lone pixel, else a CopyKind
        CopyChoice copy;
    };
    static constexpr std::uint32_t kNoPrice = std::numeric_limits<std::uint32_t>::max();

    // The optimal parse, over a window of kWindowPixels: find the matches at
    // every pixel once, price every path through the window, commit the
    // cheapest one's tokens up to kCommitPixels, and slide on. Tokens near
    // the window's end, which the parse cannot see past, are thus never
    // committed, and each window starts from the dictionary the committed
    // tokens left, so the estimates below need to look only one window ahead.
    //
    // A lone colour pixel costs a reference when the dictionary holds the
    // colour and a literal otherwise, which depends on the path itself: the
    // first pass assumes that every occurrence of a colour not held goes out
    // as a literal, and each further pass takes the literals of the path the
    // pass before chose. Index pictures need one pass.
    //
    // A copy of kLongCopyPixels or more pixels ends the window: the path up to it
    // and the copy itself are committed, so no long run is searched twice.
    void RunOptimal()
    {
        constexpr int kPasses = kColour ? 3 : 1;
        const auto window = static_cast<std::size_t>(kWindowPixels);
        std::vector<Step> steps(window + 1);
        std::vector<MatchSet> sets; // for the pixels start, start + 1, ...
        std::vector<std::uint32_t> loneBits(window);
        std::vector<Step> path;
        sets.reserve(window);
        if constexpr (kColour) {
            insertedIn_.assign(0x8000, 0);
            insertedAt_.assign(0x8000, 0);
        }
        std::int64_t start = 0;
        while (start < count_) {
            const std::int64_t end = std::min(count_, start + kWindowPixels);
            int longKind = -1;
            for (auto p = start + static_cast<std::int64_t>(sets.size()); p < end; ++p) {
                sets.push_back(finder_.Find(p));
                const int longest = sets.back().LongestKind();
                if (longest >= 0 && sets.back().kinds[longest].length >= kLongCopyPixels) {
                    longKind = longest;
                    break;
                }
            }
            // The path covers [start, start + span); a long copy, if any,
            // starts right after it.
            const std::size_t span = longKind >= 0 ? sets.size() - 1 : sets.size();

            path.clear();
            for (int pass = 0; pass < kPasses; ++pass) {
                EstimateLoneBits(start, span, path, loneBits);
                PricePaths(span, sets, loneBits, steps);
                path.clear();
                for (std::size_t i = span; i > 0; i -= steps[i].length)
                    path.push_back(steps[i]);
                std::reverse(path.begin(), path.end());
            }

            const bool whole = longKind >= 0 || end == count_;
            std::int64_t p = start;
            for (const Step& step : path) {
                if (!whole && p >= start + kCommitPixels)
                    break;
                if (step.kind < 0)
                    EmitLone(p);
                else
                    EmitCopy(step.kind, step.copy, step.length);
                p += step.length;
            }
            if (longKind >= 0) {
                const CopyChoice& copy = sets.back().kinds[longKind];
                EmitCopy(longKind, copy, copy.length);
                p += copy.length;
                sets.clear();
            } else {
                // Keep the matches of the pixels not committed yet.
                sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(p - start));
            }
            start = p;
        }
    }

    // loneBits[i] for the pixel start + i. With no path yet, every
    // occurrence of a colour the ring does not hold is taken to go out as a
    // literal; with a path, the path's lone pixels do. A colour is held
    // while fewer than 256 literals came after the one that put it in, or,
    // for a colour held at the window start, after the window began with it
    // at its age then.
    void EstimateLoneBits(std::int64_t start, std::size_t span, const std::vector<Step>& path,
                          std::vector<std::uint32_t>& loneBits)
    {
        if constexpr (!kColour) {
            std::fill_n(loneBits.begin(), span, kIndexBits);
        } else {
            ++stamp_;
            std::uint32_t literals = 0;
            auto step = path.begin();
            std::size_t stepStart = 0;
            for (std::size_t i = 0; i < span; ++i) {
                const std::uint16_t colour = px_[start + static_cast<std::int64_t>(i)];
                bool held;
                if (insertedIn_[colour] == stamp_)
                    held = literals - insertedAt_[colour] < 256;
                else
                    held = dictionary_.Holds(colour) && dictionary_.CodeOf(colour) + literals < 256;
                loneBits[i] = held ? kReferenceBits : kColourBits;
                bool literal = !held;
                if (!path.empty()) {
                    while (stepStart + step->length <= i) {
                        stepStart += step->length;
                        ++step;
                    }
                    literal = literal && step->kind < 0;
                }
                if (literal) {
                    insertedIn_[colour] = stamp_;
                    insertedAt_[colour] = literals++;
                }
            }
        }
    }

    // Fills steps[0 .. span] with the cheapest way to reach each pixel of
    // the window from its start. Copies are cut at the window's end.
    static void PricePaths(std::size_t span, const std::vector<MatchSet>& sets,
                           const std::vector<std::uint32_t>& loneBits, std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i <= span; ++i)
            steps[i].price = kNoPrice;
        steps[0].price = 0;
        for (std::size_t i = 0; i < span; ++i) {
            // Every pixel is reached: a lone pixel always extends a path.
            const std::uint32_t price = steps[i].price;
            Relax(steps[i + 1], price + loneBits[i], Step{0, 1, -1, {}});
            const MatchSet& set = sets[i];
            const auto room = static_cast<std::uint32_t>(span - i);
            std::uint32_t covered = 0; // lengths up to this have a cheaper kind
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t reach = std::min(set.kinds[k].length, room);
                for (std::uint32_t length = covered + 1; length <= reach; ++length) {
                    Relax(steps[i + length], price + kCopyBits[k] + GammaBits(length),
                          Step{0, length, static_cast<std::int8_t>(k), set.kinds[k]});
                }
                covered = std::max(covered, reach);
            }
        }
    }

    static void Relax(Step& target, std::uint32_t price, const Step& step)
    {
        if (price < target.price) {
            target = step;
            target.price = price;
        }
    }

    MatchFinder<Unit> finder_;
    const Unit* px_; // the finder's copy
    std::int64_t count_;
    BitWriter writer_;
    EncodeStats& stats_;
    DictionaryMirror dictionary_; // colour pictures only
    // For the estimate: which estimate last counted a colour as a literal,
    // and how many literals of that estimate came before it.
    std::vector<std::uint32_t> insertedIn_;
    std::vector<std::uint32_t> insertedAt_;
    std::uint32_t stamp_ = 0;
};

EncodeCheck CheckRequest(const EncodeRequest& request)
{
    if (request.pixelFormat != 1 && request.pixelFormat != 2)
        return {EncodeFault::BadPixelFormat, 0};
    if (request.width == 0 || request.height == 0)
        return {EncodeFault::ZeroSize, 0};
    // Only what the plug-in can decode; that also keeps every length below
    // 2^31.
    const std::uint64_t pixels = std::uint64_t{request.width} * request.height;
    if (!layout::IsDecodable(request.width, request.height, request.pixelFormat))
        return {EncodeFault::TooLarge, 0};
    if (request.pixels.size() != pixels * request.pixelFormat)
        return {EncodeFault::PixelCountMismatch, request.pixels.size()};
    if (request.pixelFormat == 2) {
        if (!request.palette.empty())
            return {EncodeFault::PaletteOnColourPicture, 0};
        for (std::size_t k = 0; k < pixels; ++k) {
            if (request.pixels[2 * k] >= 0x80)
                return {EncodeFault::ColourOutOfRange, k};
        }
    } else if (request.palette.size() > 256) {
        return {EncodeFault::PaletteTooLong, request.palette.size()};
    }
    return {EncodeFault::None, 0};
}

void PutU16(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value)
{
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

EncodeCheck EncodeImage(const EncodeRequest& request, std::vector<std::uint8_t>& file, EncodeStats* stats)
{
    file.clear();
    const EncodeCheck check = CheckRequest(request);
    if (check.fault != EncodeFault::None)
        return check;

    // Fixed header: everything the decoder does not read stays zero.
    using namespace layout;
    file.assign(kFixedHeaderSize, 0);
    file[0] = kSignature0;
    file[1] = kSignature1;
    file[kPixelFormatAt] = request.pixelFormat;
    PutU16(file, kWidthAt, request.width);
    PutU16(file, kHeightAt, request.height);
    if (!request.palette.empty()) {
        // Entry count, multiplier 1, one unread byte, the words low byte
        // first, then zeros up to where the stream starts.
        file[kTableFlagAt] = 1;
        const auto entries = static_cast<std::uint32_t>(request.palette.size());
        file.resize(DataOffsetAfterTable(TableBytes(entries, 1)), 0);
        PutU16(file, kTableEntriesAt, entries);
        file[kTableMultiplierAt] = 1;
        for (std::uint32_t k = 0; k < entries; ++k)
            PutU16(file, kTableAt + 2 * k, request.palette[k]);
    }

    EncodeStats local;
    EncodeStats& counts = stats != nullptr ? *stats : local;
    counts = EncodeStats{};
    const std::size_t streamStart = file.size();
    const std::int64_t count = std::int64_t{request.width} * request.height;
    if (request.pixelFormat == 1) {
        StreamEncoder<std::uint8_t> encoder(request.pixels.data(), count, request.width, file, counts);
        encoder.Run(request.strategy);
    } else {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < words.size(); ++k)
            words[k] = static_cast<std::uint16_t>(request.pixels[2 * k] << 8 | request.pixels[2 * k + 1]);
        StreamEncoder<std::uint16_t> encoder(words.data(), count, request.width, file, counts);
        encoder.Run(request.strategy);
    }
    counts.streamBytes = file.size() - streamStart;
    return check;
}

const char* DescribeEncodeFault(EncodeFault fault)
{
    switch (fault) {
    case EncodeFault::None: return "valid picture";
    case EncodeFault::BadPixelFormat: return "pixel format is neither 1 (8-bit) nor 2 (15-bit)";
    case EncodeFault::ZeroSize: return "width or height is zero";
    case EncodeFault::PixelCountMismatch: return "pixel data does not match width x height";
    case EncodeFault::TooLarge: return "too large: decoding would need a buffer of 2 GiB or more";
    case EncodeFault::PaletteTooLong: return "colour table has more than 256 entries";
    case EncodeFault::PaletteOnColourPicture: return "a 15-bit picture has no colour table";
    case EncodeFault::ColourOutOfRange: return "colour word has bit 15 set (colours are 15-bit)";
    }
    return "unknown fault";
}
