// SPDX-License-Identifier: MIT
// EncodeImage: the writer of YRV pictures. It writes only what the decoder
// reads: the signature, the pixel format, the size, for 8-bit pictures the
// colour table, and a stream built from every token the decoder knows. Every
// header byte the decoder does not read is zero.
//
// Pure: spans in, bytes out, no state between calls, nothing thrown except
// std::bad_alloc from the output vector.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Why a picture was refused. offset says where: the pixel index for
// ColourOutOfRange, the count given for PixelCountMismatch and
// PaletteTooLong, otherwise 0.
enum class EncodeFault {
    None,
    BadPixelFormat,         // neither 1 (8-bit indexed) nor 2 (15-bit colour)
    ZeroSize,               // width or height is zero
    PixelCountMismatch,     // pixels.size() is not width x height x bytes per pixel
    TooLarge,               // beyond what the plug-in decodes (layout::IsDecodable)
    PaletteTooLong,         // more than 256 colour-table entries
    PaletteOnColourPicture, // a 15-bit picture has no colour table
    ColourOutOfRange,       // a 15-bit pixel with bit 15 set, which the stream cannot carry
};

struct EncodeCheck {
    EncodeFault fault;
    std::uint64_t offset;
};

// How tokens are chosen; all three write valid streams of the same picture.
//   Greedy:  at each pixel the token that costs the fewest bits per pixel.
//   Lazy:    greedy, but a pixel goes out alone when the token one pixel
//            later is cheaper per pixel than the token here.
//   Optimal: the cheapest token sequence over blocks of pixels, by dynamic
//            programming on exact bit costs (estimated for 15-bit literals,
//            whose cost depends on the colour dictionary).
// In the order of the C interface's yrv_parse and the C++ yrv::Parse.
enum class ParseStrategy { Optimal, Lazy, Greedy };

struct EncodeRequest {
    std::uint8_t pixelFormat = 1; // 1: 8-bit indexed, 2: 15-bit colour
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Top row first, no padding, in the decoder's layout: one palette index
    // per pixel, or one colour word per pixel, high byte first.
    std::span<const std::uint8_t> pixels;
    // 8-bit pictures: up to 256 colour words (bit 15 is stored as given and
    // carries no colour). Indices past the end show black. Empty: no table.
    std::span<const std::uint16_t> palette;
    ParseStrategy strategy = ParseStrategy::Optimal;
};

enum TokenKind { TokenLiteral, TokenReference, TokenNearCopy, TokenCopyAbove, TokenCopyFromRowsUp, TokenKinds };

// What a stream is made of, for benchmarks and tests.
struct EncodeStats {
    std::uint64_t tokens[TokenKinds] = {};
    std::uint64_t pixels[TokenKinds] = {};
    std::uint64_t streamBytes = 0;
};

// Writes the whole file into `file` (replacing its contents). On a fault
// `file` is left empty.
EncodeCheck EncodeImage(const EncodeRequest& request, std::vector<std::uint8_t>& file,
                        EncodeStats* stats = nullptr);

const char* DescribeEncodeFault(EncodeFault fault);
