// SPDX-License-Identifier: MIT
// The test pictures of the Windows host checks, and the fixtures; see
// test_pictures.h.
#include "test_pictures.h"

#include <algorithm>
#include <cstring>

// Builds synthetic YRV files together with the results a decoder must produce from them, and loads
// fixture pairs from disk for the same comparison. MakePicture is the centre: it takes header and
// table bytes from MakeImage, appends a stream, and has MakeDib compute the expected DIB from the
// same pixel units, so no decoder takes part. MakePatternPicture feeds it generated units, and the
// list builders collect the results. Nothing is shared between calls; each function returns fresh
// buffers or fills the caller's. The little-endian helpers do no bounds checks, so buffers must be
// sized before they are called.
void PutLittleEndian(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int k = 0; k < count; ++k) {
        bytes[at + k] = static_cast<BYTE>(value >> (8 * k));
    }
}

std::vector<BYTE> MakeImage(const ImageFields& fields, std::size_t size)
{
    // Allocates at least 0x24 bytes even for a smaller `size`, so the fixed-offset writes below
    // stay in bounds. A 32-byte request is built in 36 bytes and cut at the end.
    std::vector<BYTE> bytes(std::max<std::size_t>(size, 0x24), 0);
    // The filler must go in before the fields, which then overwrite their own bytes and leave 0x5A
    // in the rest.
    std::memset(bytes.data(), 0x5A, 0x20);
    bytes[0] = fields.signature[0];
    bytes[1] = fields.signature[1];
    bytes[0x10] = fields.pixelFormat;
    bytes[0x11] = fields.colourTable ? 1 : 0;
    PutLittleEndian(bytes, 0x1C, fields.width, 2);
    PutLittleEndian(bytes, 0x1E, fields.height, 2);
    if (fields.colourTable) {
        PutLittleEndian(bytes, 0x20, fields.entryCount, 2);
        bytes[0x22] = fields.multiplier;
        // This byte lies past the 0x20 bytes filled above, so it needs its own filler. Without a
        // colour table, 0x20 to 0x23 stay zero and already belong to the stream.
        bytes[0x23] = 0x5A;
        // The table as far as `size` reaches; the stream after it is zero.
        const std::size_t tableBytes = std::size_t{fields.entryCount} * fields.multiplier * 2;
        for (std::size_t k = 0; k < tableBytes && 0x24 + k < bytes.size(); ++k) {
            // Gives 1, 8, 15, 22 and so on, so the first two colour words are 0x0801 and 0x160F.
            // As 7 is odd, the byte values repeat only after 256 bytes.
            bytes[0x24 + k] = static_cast<BYTE>(k * 7 + 1);
        }
    }
    bytes.resize(size);
    return bytes;
}

std::vector<BYTE> RecordBytes(const ExpectedInfo& info)
{
    std::vector<BYTE> bytes(kRecordSize, 0);
    PutLittleEndian(bytes, 8, static_cast<std::uint32_t>(info.width), 4);
    PutLittleEndian(bytes, 12, static_cast<std::uint32_t>(info.height), 4);
    PutLittleEndian(bytes, 16, 1, 2);
    PutLittleEndian(bytes, 18, info.verticalDensity, 2);
    PutLittleEndian(bytes, 20, static_cast<std::uint16_t>(info.colourDepth), 2);
    // The edges at 0 and 4, the padding at 22 (64-bit form) and the text
    // handle at kTextInfoOffset stay zero.
    return bytes;
}

std::vector<BYTE> MakeNestedHeaders()
{
    std::vector<BYTE> nested = MakeImage(kImage8Bit, 40);
    // The first image is 40 bytes long, so this fills 40 to 511 and puts the second header at
    // exactly 512.
    nested.resize(512, 0xEE);
    const std::vector<BYTE> inner = MakeImage(kImage24Bit, 96);
    nested.insert(nested.end(), inner.begin(), inner.end());
    return nested;
}

std::uint32_t ReadLittleEndian(std::span<const BYTE> bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: bytes 12 34
    // (hex) give 0x34, then 0x3412.
    for (int k = count - 1; k >= 0; --k) {
        value = value << 8 | bytes[at + k];
    }
    return value;
}

namespace {

// Each 5-bit field of a colour word lands in the top of its byte: blue, green, red.
void PutBlueGreenRed(BYTE* out, unsigned word)
{
    // Blue sits in bits 10 to 14, green in 5 to 9 and red in 0 to 4; bit 15 is dropped. For
    // example, 0x1111 becomes 0x20, 0x40, 0x88. The low three bits stay zero, so full intensity is
    // 0xF8, not 0xFF.
    out[0] = static_cast<BYTE>((word >> 7) & 0xF8);
    out[1] = static_cast<BYTE>((word >> 2) & 0xF8);
    out[2] = static_cast<BYTE>((word << 3) & 0xF8);
}

// `units` are the decoded pixels, top row first: palette indices for depth
// 8, colour words for depth 24. `table` holds the file's colour words (depth
// 8 only); entries it does not reach are black. The info block is the
// header, 256 entries for depth 8 and none for depth 24, then four zero
// bytes; rows go bottom-up.
Dib MakeDib(int depth, LONG width, LONG height, std::span<const WORD> table,
            std::span<const WORD> units)
{
    const std::size_t colours = depth == 8 ? 256 : 0;
    Dib dib;
    std::vector<BYTE>& header = dib.info;
    // 1,068 bytes for depth 8 and 44 for depth 24. Zeroing the whole block also supplies the black
    // palette entries and the reserved fourth byte of each entry.
    header.assign(40 + 4 * colours + 4, 0);
    PutLittleEndian(header, 0, 40, 4);
    PutLittleEndian(header, 4, static_cast<std::uint32_t>(width), 4);
    PutLittleEndian(header, 8, static_cast<std::uint32_t>(height), 4);
    PutLittleEndian(header, 12, 1, 2);
    PutLittleEndian(header, 14, static_cast<std::uint32_t>(depth), 2);
    // 16 biCompression (BI_RGB) and 20 biSizeImage stay 0.
    PutLittleEndian(header, 24, 1, 4);
    PutLittleEndian(header, 28, 1, 4);
    PutLittleEndian(header, 32, static_cast<std::uint32_t>(colours), 4);
    for (std::size_t k = 0; k < table.size() && k < colours; ++k) {
        PutBlueGreenRed(&header[40 + 4 * k], table[k]);
    }
    const std::size_t stride =
        StrideOf(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(depth));
    dib.bits.assign(stride * static_cast<std::size_t>(height), 0);
    for (LONG row = 0; row < height; ++row) {
        // Row 0 goes into the last slot: with height 3 and stride 8 it starts at byte 16. Pad
        // bytes after the pixels keep the zero from the assign above.
        BYTE* slot = &dib.bits[static_cast<std::size_t>(height - 1 - row) * stride];
        for (LONG x = 0; x < width; ++x) {
            const WORD unit = units[static_cast<std::size_t>(row) * width + x];
            if (depth == 8) {
                slot[x] = static_cast<BYTE>(unit);
            } else {
                PutBlueGreenRed(slot + 3 * x, unit);
            }
        }
    }
    return dib;
}

// Colour words must stay below 0x8000: a first byte of 0x80 or more is a
// dictionary code, not a literal.
std::vector<BYTE> EncodeLiterals(BYTE pixelFormat, std::span<const WORD> units)
{
    std::vector<BYTE> stream;
    for (std::size_t k = 0; k < units.size(); ++k) {
        // A flag byte precedes each group of eight units, and a shorter last group still gets one.
        // Thus 35 one-byte units take 40 bytes.
        if (k % 8 == 0) {
            stream.push_back(0x00);
        }
        if (pixelFormat == 2) {
            // Colour words go into the stream high byte first, the opposite of the order in the
            // colour table.
            stream.push_back(static_cast<BYTE>(units[k] >> 8));
        }
        stream.push_back(static_cast<BYTE>(units[k]));
    }
    return stream;
}

}  // namespace

Picture MakePicture(std::string name, const ImageFields& fields, std::span<const WORD> units,
                    std::span<const BYTE> stream)
{
    const std::size_t tableBytes =
        fields.colourTable ? std::size_t{fields.entryCount} * fields.multiplier * 2 : 0;
    // Rounds the end of the table up to a multiple of four: three entries end at 0x2A, so the
    // stream starts at 0x2C. Without a table the stream follows the 0x20-byte header directly.
    const std::size_t dataOffset = fields.colourTable ? (0x24 + tableBytes + 3) & ~std::size_t{3}
                                                      : 0x20;
    // Passing the data offset as the size ends the image just where the stream begins, with zero
    // bytes in any alignment gap.
    Picture picture{std::move(name), MakeImage(fields, dataOffset), fields.width, fields.height,
                    {}};
    // The table as the file stores it, low byte first; a palette holds 256.
    std::vector<WORD> table;
    for (std::size_t k = 0; k < tableBytes / 2 && k < 256; ++k) {
        table.push_back(
            static_cast<WORD>(picture.file[0x24 + 2 * k] | picture.file[0x25 + 2 * k] << 8));
    }
    // `stream` may become a view of this vector, so it has to live until the insert below has
    // copied the bytes.
    const std::vector<BYTE> literals = EncodeLiterals(fields.pixelFormat, units);
    if (stream.empty()) {
        stream = literals;
    }
    picture.file.insert(picture.file.end(), stream.begin(), stream.end());
    // The table is passed for 24-bit pictures too, but MakeDib has no palette entries to fill at
    // that depth and ignores it.
    picture.dib = MakeDib(fields.pixelFormat == 1 ? 8 : 24, fields.width, fields.height, table,
                          units);
    return picture;
}

namespace {

std::vector<WORD> PatternUnits(const ImageFields& fields)
{
    std::vector<WORD> units;
    units.reserve(std::size_t{fields.width} * fields.height);
    for (unsigned y = 0; y < fields.height; ++y) {
        for (unsigned x = 0; x < fields.width; ++x) {
            // The 8-bit indices start at 5 and step by 31 across and 17 down, modulo 256. The
            // 0x7FFF mask keeps the high byte of a colour word below 0x80, as EncodeLiterals
            // requires.
            units.push_back(fields.pixelFormat == 1
                                ? static_cast<WORD>((x * 31 + y * 17 + 5) & 0xFF)
                                : static_cast<WORD>((x * 0x123 + y * 0x2A5 + 0x1F) & 0x7FFF));
        }
    }
    return units;
}

}  // namespace

Picture MakePatternPicture(std::string name, const ImageFields& fields)
{
    return MakePicture(std::move(name), fields, PatternUnits(fields));
}

std::vector<Picture> MakeDecodablePictures()
{
    std::vector<Picture> pictures;
    // Widths 3, 5, 4 and 1 give every row pad of 0 to 3 bytes at both depths.
    pictures.push_back(MakePatternPicture("8-bit 3 x 2, no colour table: all black",
                                          {.width = 3, .height = 2}));
    pictures.push_back(MakePatternPicture(
        "8-bit 5 x 3, 16-entry colour table",
        {.width = 5, .height = 3, .colourTable = true, .entryCount = 16}));
    pictures.push_back(MakePatternPicture(
        "8-bit 4 x 4, 256-entry colour table",
        {.width = 4, .height = 4, .colourTable = true, .entryCount = 256}));
    // The only pixel has index 5, beyond the three entries, so it must come out black. The six
    // table bytes also force a two-byte alignment gap before the stream.
    pictures.push_back(MakePatternPicture(
        "8-bit 1 x 1, 3-entry colour table",
        {.width = 1, .height = 1, .colourTable = true, .entryCount = 3}));
    pictures.push_back(MakePatternPicture(
        "8-bit 700 x 500, larger than 640 x 480",
        {.width = 700, .height = 500, .colourTable = true, .entryCount = 256}));
    pictures.push_back(
        MakePatternPicture("24-bit 1 x 1", {.pixelFormat = 2, .width = 1, .height = 1}));
    pictures.push_back(
        MakePatternPicture("24-bit 5 x 3", {.pixelFormat = 2, .width = 5, .height = 3}));
    pictures.push_back(MakePatternPicture(
        "24-bit 4 x 2 with a colour table it does not use",
        {.pixelFormat = 2, .width = 4, .height = 2, .colourTable = true, .entryCount = 2}));
    pictures.push_back(MakePatternPicture("24-bit 641 x 481, larger than 640 x 480",
                                          {.pixelFormat = 2, .width = 641, .height = 481}));
    const WORD fives[] = {5, 5, 5, 5, 5, 5, 5, 5};
    // These three bytes must decode to the eight fives above, which would take nine bytes as
    // literals. If either array changes, the other must follow, since nothing here checks that
    // they agree.
    const BYTE nearCopy[] = {0x70, 0x05, 0xD8};
    pictures.push_back(MakePicture("8-bit 8 x 1, a literal and a near copy",
                                   {.width = 8, .height = 1}, fives, nearCopy));
    const WORD coded[] = {0x1111, 0x2222, 0x2222, 0x1111, 0x0000, 0x0001};
    // Ten bytes for six colour words that would need thirteen as literals; this must stay in step
    // with `coded`.
    const BYTE dictionary[] = {0x04, 0x11, 0x11, 0x22, 0x22, 0x80, 0x80, 0x81, 0x40, 0x81};
    pictures.push_back(MakePicture("24-bit 6 x 1, colour dictionary codes",
                                   {.pixelFormat = 2, .width = 6, .height = 1}, coded,
                                   dictionary));
    return pictures;
}

NestedPictures MakeNestedPictures()
{
    NestedPictures nested{
        MakePatternPicture("first",
                           {.width = 7, .height = 5, .colourTable = true, .entryCount = 16}),
        MakePatternPicture("second", {.pixelFormat = 2, .width = 5, .height = 4}),
        {}};
    nested.file = nested.first.file;
    // The first file is 108 bytes: 36 of header, 32 of table and 40 of stream. The resize
    // therefore only extends it; a first picture over 512 bytes would be cut short.
    nested.file.resize(512, 0xEE);
    nested.file.insert(nested.file.end(), nested.second.file.begin(), nested.second.file.end());
    return nested;
}

std::vector<BYTE> Concatenate(std::initializer_list<std::span<const BYTE>> parts)
{
    std::vector<BYTE> bytes;
    for (std::span<const BYTE> part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes)
{
    // If the open fails, `bytes` is left as it was.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        bytes.assign(size, 0);
        DWORD read = 0;
        // An empty file succeeds without a read, and a short read counts as failure. The handle is
        // closed on either outcome.
        ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

bool SplitBmp(std::span<const BYTE> bmp, Dib& dib)
{
    // The length test comes first, so the signature and the offset field at 10 can be read without
    // running past the end.
    if (bmp.size() < 14 + 40 || bmp[0] != 'B' || bmp[1] != 'M') {
        return false;
    }
    const std::uint32_t bitsOffset = ReadLittleEndian(bmp, 10, 4);
    // The offset may equal the file size, which gives an empty bits block. `dib` is untouched
    // whenever false is returned.
    if (bitsOffset < 14 + 40 || bitsOffset > bmp.size()) {
        return false;
    }
    // Takes everything between the file header and the pixels, so palette and trailing bytes count
    // as info. A 1,068-byte info block means an offset of 1,082.
    dib.info.assign(bmp.begin() + 14, bmp.begin() + bitsOffset);
    dib.bits.assign(bmp.begin() + bitsOffset, bmp.end());
    return true;
}

std::vector<std::string> ListFixtures(const std::string& folder)
{
    std::vector<std::string> stems;
    WIN32_FIND_DATAA found;
    // `folder` comes without a trailing backslash. If nothing matches or the folder does not
    // exist, the list is empty and no error is reported.
    HANDLE search = FindFirstFileA((folder + "\\*.yrv").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Skips directories, and a file named just ".yrv", whose stem would be empty.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.size() > 4) {
                stems.push_back(name.substr(0, name.size() - 4));
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // The search order depends on the file system, so sorting keeps the order of the checks the
    // same everywhere.
    std::sort(stems.begin(), stems.end());
    return stems;
}
