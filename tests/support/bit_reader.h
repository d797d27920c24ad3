// SPDX-License-Identifier: MIT
// BitReader: the one cursor over a compressed YRV stream. Flag bits and
// literal bytes come from the same byte sequence, in the order the decoder
// asks for them: a bit byte is fetched only when a bit is wanted and none is
// left, so literal bytes taken in between lie behind it in the stream.
//
// Safe for any input: every read is bounds-checked once, in FetchByte. A read
// past the end yields a zero byte (and so zero bits) and sets a sticky flag;
// callers never check per read. The gamma code is capped so that no input can
// make it loop long or overflow (see ReadLength).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class BitReader {
public:
    // The gamma value of a prefix of kMaxLengthPrefix or more 1 bits. Such a
    // code means at least 2^31 units, and no output holds that many (the
    // decoded size is a signed 32-bit byte count), so every such length
    // fills whatever output remains: the exact value cannot matter.
    static constexpr int kMaxLengthPrefix = 31;
    static constexpr std::uint32_t kSaturatedLength = 0xFFFFFFFFu;

    // cursor is the offset of the first stream byte; at or past the end of
    // input, the whole stream reads as zero bytes.
    BitReader(std::span<const std::uint8_t> input, std::size_t cursor) noexcept
        : input_(input), cursor_(cursor)
    {
    }

    // Bits come from the most significant (bit 7) down to bit 0.
    unsigned ReadBit() noexcept
    {
        if (bitsLeft_ == 0) {
            bitByte_ = FetchByte();
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        return (bitByte_ >> bitsLeft_) & 1u;
    }

    // Precondition: 0 <= count <= 32. The first bit read is the most
    // significant; a count of 0 reads nothing and gives 0.
    std::uint32_t ReadBits(int count) noexcept
    {
        std::uint32_t value = 0;
        for (int k = 0; k < count; ++k) {
            value = (value << 1) | ReadBit();
        }
        return value;
    }

    // Elias gamma: n 1 bits, a 0 bit, then n bits b; the value is 2^n + b.
    // Range 1 to 2^31 - 1 for n <= 30. After kMaxLengthPrefix 1 bits the code
    // is cut short and kSaturatedLength returned: a longer prefix would need
    // more than 32 bits of value, and (see above) would change nothing. The
    // bits after the cut are left unread; whatever follows such a copy is
    // never decoded, because the copy reaches the end of the output. So a
    // call reads at most 2 x 30 + 1 bits.
    std::uint32_t ReadLength() noexcept
    {
        int ones = 0;
        while (ReadBit() != 0) {
            if (++ones == kMaxLengthPrefix) {
                return kSaturatedLength;
            }
        }
        return (std::uint32_t{1} << ones) + ReadBits(ones);
    }

    // Leaves the bit byte and its remaining bits alone.
    std::uint8_t ReadByte() noexcept { return FetchByte(); }

    // True once any read has gone past the end of input; stays true.
    bool Overrun() const noexcept { return overrun_; }

    // Offset of the next byte to fetch. A read that finds no byte leaves it
    // where it is.
    std::size_t Cursor() const noexcept { return cursor_; }

private:
    std::uint8_t FetchByte() noexcept
    {
        if (cursor_ >= input_.size()) {
            overrun_ = true;
            return 0;
        }
        return input_[cursor_++];
    }

    std::span<const std::uint8_t> input_;
    std::size_t cursor_;
    unsigned bitByte_ = 0; // 0 to 255
    int bitsLeft_ = 0;     // 0 to 8; 0 means the next bit fetches a byte
    bool overrun_ = false;
};
