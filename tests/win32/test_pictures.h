// SPDX-License-Identifier: MIT
// The test pictures of the Windows host checks: YRV headers and whole
// pictures made here, each with the PictureInfo record or the DIB it must
// become, and the project's fixtures, NAME.yrv beside the NAME.bmp it must
// decode to.
//
// What a picture must become is worked out here from its pixels, never by
// asking the plug-in's own code, for the reason spi_interface.h gives: a
// mistake shared by both sides would pass unseen.
#pragma once

#include "spi_interface.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// YRV pictures, as far as a host needs them: a header that passes or fails
// for one stated reason. Bytes the reader is not meant to look at hold 0x5A,
// so a reader that does look at them is caught.

struct ImageFields {
    BYTE pixelFormat = 1;
    WORD width = 320;
    WORD height = 200;
    bool colourTable = false;
    WORD entryCount = 0;
    BYTE multiplier = 1;
    BYTE signature[2] = {0x83, 0xA1};
};

void PutLittleEndian(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value, int count);
std::uint32_t ReadLittleEndian(std::span<const BYTE> bytes, std::size_t at, int count);

// The header, the colour table if any, then zero stream bytes; cut or
// zero-extended to exactly `size` bytes.
std::vector<BYTE> MakeImage(const ImageFields& fields, std::size_t size);

// Little-endian record bytes, built field by field rather than through the
// struct, so that the struct's own layout is checked as well.
struct ExpectedInfo {
    LONG width;
    LONG height;
    WORD verticalDensity;
    SHORT colourDepth;
};

std::vector<BYTE> RecordBytes(const ExpectedInfo& info);

constexpr ExpectedInfo kInfo8Bit{320, 200, 1, 8};
constexpr ExpectedInfo kInfo24Bit{640, 480, 2, 24};

inline const ImageFields kImage8Bit{};
inline const ImageFields kImage24Bit{.pixelFormat = 2, .width = 640, .height = 480};

// An 8-bit header at 0, then filler, then a 24-bit one at 512: the record
// says which one was read.
std::vector<BYTE> MakeNestedHeaders();

// ---------------------------------------------------------------------------
// Pictures that decode, made here, and the DIB each must become. The streams
// are literals only, so the pixels are known without a decoder: one flag
// byte 0x00 (eight literal tokens) and then eight units. Two short streams
// with copies and dictionary codes show the Windows build decodes those too.

struct Dib {
    std::vector<BYTE> info;
    std::vector<BYTE> bits;
};

struct Picture {
    std::string name;
    std::vector<BYTE> file;
    LONG width;
    LONG height;
    Dib dib;
};

// Rows are padded to a multiple of four bytes.
inline std::size_t StrideOf(std::uint32_t width, std::uint32_t bitCount)
{
    return (std::size_t{width} * (bitCount / 8) + 3) & ~std::size_t{3};
}

// A picture of `fields` whose pixels are `units`; `stream` replaces the
// literal stream when given (it must decode to `units`).
Picture MakePicture(std::string name, const ImageFields& fields, std::span<const WORD> units,
                    std::span<const BYTE> stream = {});

// Neighbouring pixels differ and every row differs from the ones above, so
// a row out of place or a column shifted shows.
Picture MakePatternPicture(std::string name, const ImageFields& fields);

// Every row pad at both depths, colour tables of every kind, pictures larger
// than 640 x 480, and two streams with copies and dictionary codes.
std::vector<Picture> MakeDecodablePictures();

// Two pictures in one file: `first` (8-bit, with a colour table) at 0, then
// filler, then `second` (24-bit) at 512.
struct NestedPictures {
    Picture first;
    Picture second;
    std::vector<BYTE> file;
};
NestedPictures MakeNestedPictures();

std::vector<BYTE> Concatenate(std::initializer_list<std::span<const BYTE>> parts);

// ---------------------------------------------------------------------------
// Fixtures: NAME.yrv with NAME.bmp, the DIB it must become as a BMP file
// (14-byte file header, the info block, the bits block).

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes);

// Splits a BMP file at bfOffBits; false if it is not one.
bool SplitBmp(std::span<const BYTE> bmp, Dib& dib);

// The NAME of every NAME.yrv in the folder, sorted.
std::vector<std::string> ListFixtures(const std::string& folder);
