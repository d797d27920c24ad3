// SPDX-License-Identifier: MIT
// Test-only writer of YRV pixel streams, so that a test or fixture reads as a
// list of tokens:
//
//     StreamBuilder().PutLiteral(0x05).PutNearCopy(1, 7).Build()
//
// It lays bytes out exactly as a decoder consumes them: a bit byte takes its
// place in the stream at the moment its first bit is written (when the
// decoder, wanting a bit and having none left, fetches the byte at its
// cursor), and literal bytes written after it follow it, even while that bit
// byte still has bits to give. Unused low bits of the last bit byte are zero.
//
// Arguments out of a field's range throw std::invalid_argument, so that a
// test with a typo fails instead of encoding something else. The raw writers
// (PutBit, PutBits, PutByte) take anything, for malformed streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

class StreamBuilder {
public:
    // --- raw fields ---

    StreamBuilder& PutBit(unsigned bit)
    {
        if (bitsLeft_ == 0) {
            bitByteAt_ = bytes_.size();
            bytes_.push_back(0);
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        if (bit != 0) {
            bytes_[bitByteAt_] = static_cast<std::uint8_t>(bytes_[bitByteAt_] | 1u << bitsLeft_);
        }
        return *this;
    }

    // The count low bits of value, most significant first. 0 <= count <= 32.
    StreamBuilder& PutBits(std::uint32_t value, int count)
    {
        Require(count >= 0 && count <= 32, "bit count");
        for (int k = count - 1; k >= 0; --k) {
            PutBit((value >> k) & 1u);
        }
        return *this;
    }

    // A byte taken by a literal read, at the current end of the stream.
    StreamBuilder& PutByte(std::uint8_t byte)
    {
        bytes_.push_back(byte);
        return *this;
    }

    // Elias gamma: n 1 bits, a 0, then the n bits of length below its top
    // bit, where 2^n <= length < 2^(n+1). 1 <= length.
    StreamBuilder& PutLength(std::uint32_t length)
    {
        Require(length >= 1, "length");
        int n = 0;
        while (n < 31 && (length >> (n + 1)) != 0) {
            ++n;
        }
        PutBits(~std::uint32_t{0}, n).PutBit(0);
        return PutBits(length, n);
    }

    // --- tokens ---

    // 8-bit pictures: one palette index.
    StreamBuilder& PutLiteral(std::uint8_t index) { return PutBit(0).PutByte(index); }

    // 15-bit pictures: a literal colour, high byte first. Bit 15 must be
    // clear, since a first byte of 0x80 or more is a reference.
    StreamBuilder& PutColour(std::uint16_t colour)
    {
        Require(colour < 0x8000, "colour");
        return PutBit(0).PutByte(static_cast<std::uint8_t>(colour >> 8)).PutByte(static_cast<std::uint8_t>(colour));
    }

    // 15-bit pictures: the colour code entries back in the dictionary (0 is
    // the newest literal colour).
    StreamBuilder& PutReference(std::uint8_t code)
    {
        return PutBit(0).PutByte(static_cast<std::uint8_t>(0x80 | code >> 1)).PutBit(code & 1u);
    }

    // length units from distance units back (1 to 16).
    StreamBuilder& PutNearCopy(int distance, std::uint32_t length)
    {
        Require(distance >= 1 && distance <= 16, "near copy distance");
        return PutBits(0b111, 3).PutBits(static_cast<std::uint32_t>(distance - 1), 4).PutLength(length);
    }

    // length units from window position x (0 to 31) of the row above.
    StreamBuilder& PutCopyAbove(int x, std::uint32_t length)
    {
        Require(x >= 0 && x <= 31, "window position");
        return PutBits(0b110, 3).PutBits(static_cast<std::uint32_t>(x), 5).PutLength(length);
    }

    // length units from window position x (0 to 31) of the row rowsUp rows
    // above (2 to 17).
    StreamBuilder& PutCopyFromRowsUp(int rowsUp, int x, std::uint32_t length)
    {
        Require(rowsUp >= 2 && rowsUp <= 17, "rows up");
        Require(x >= 0 && x <= 31, "window position");
        return PutBits(0b10, 2)
            .PutBits(static_cast<std::uint32_t>(rowsUp - 2), 4)
            .PutBits(static_cast<std::uint32_t>(x), 5)
            .PutLength(length);
    }

    std::vector<std::uint8_t> Build() const { return bytes_; }

private:
    static void Require(bool condition, const char* what)
    {
        if (!condition) {
            throw std::invalid_argument(what);
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t bitByteAt_ = 0; // index in bytes_ of the bit byte being filled
    int bitsLeft_ = 0;          // 0 to 8; 0 means the next bit starts a new bit byte
};
