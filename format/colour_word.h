// SPDX-License-Identifier: MIT
// The 15-bit colour word: bit 15 carries no colour, bits 14-10 blue, 9-5 green,
// 4-0 red. Each 5-bit field becomes the top five bits of an 8-bit channel and
// the low three bits stay zero, so the brightest channel value is 0xF8.
#pragma once

#include <cstdint>

constexpr std::uint8_t BlueOf(std::uint32_t word) { return static_cast<std::uint8_t>((word >> 7) & 0xF8); }
constexpr std::uint8_t GreenOf(std::uint32_t word) { return static_cast<std::uint8_t>((word >> 2) & 0xF8); }
constexpr std::uint8_t RedOf(std::uint32_t word) { return static_cast<std::uint8_t>((word << 3) & 0xF8); }
