// SPDX-License-Identifier: MIT
// ColourDictionary: the ring of the 256 most recent literal colours of a
// 15-bit picture. A literal colour goes in at the front; a one-byte code
// names an entry by its age (0 = newest).
//
// Safe by type: the insertion position and every index are 8-bit, so
// wrap-around is the natural modulo-256 arithmetic and no index can leave
// the table. 512 bytes, no allocation.
#pragma once

#include <array>
#include <cstdint>

class ColourDictionary {
public:
    // Entry k starts as the colour k, so a code that names an entry no
    // literal has reached yet still gives a defined colour (0x0000 to 0x00FF).
    ColourDictionary() noexcept
    {
        for (unsigned k = 0; k < entries_.size(); ++k) {
            entries_[k] = static_cast<std::uint16_t>(k);
        }
    }

    // The position moves back one step first, so the newest colour is always
    // at the position, the one before it at position + 1, and so on.
    void Insert(std::uint16_t colour) noexcept
    {
        --position_;
        entries_[position_] = colour;
    }

    // code 0 is the newest colour, 255 the oldest still held.
    std::uint16_t Lookup(std::uint8_t code) const noexcept
    {
        return entries_[static_cast<std::uint8_t>(code + position_)];
    }

    std::uint8_t Position() const noexcept { return position_; }

private:
    std::array<std::uint16_t, 256> entries_;
    std::uint8_t position_ = 0;
};
