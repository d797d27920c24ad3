// SPDX-License-Identifier: MIT
// yrvcrc: decodes YRV files through GetPicture, as a viewer would, and prints
// one line per file:
//
//     NAME RESULT INFO_CRC32 BITS_CRC32
//
// NAME is the file name without its folder and its ".yrv" ending, RESULT the
// export's result code, and the CRCs (zlib's CRC-32, 8 lowercase hex digits)
// cover the info block and the bits block. When RESULT is not 0 nothing was
// handed over and both CRCs print as "-". The golden manifest is this
// output, so a change in what a viewer receives shows up as a diff.
//
// Each file is read whole and handed over in memory mode. A file that cannot
// be read gets a message on standard error and no line; the exit status is 1
// if that happened to any file, 2 for a usage error, else 0. A nonzero RESULT
// is a finding, not a failure of the tool.
#include <zlib.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ifyrv.h"

namespace {

constexpr std::uint32_t kMemoryMode = 1;

// False for anything but a readable regular file: a folder given by mistake
// gets a message, not an exception.
bool ReadWholeFile(const char* path, std::vector<char>& bytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !in.bad();
}

// Locks the block only for the CRC; zlib's length argument is 32-bit, so a
// block is fed in pieces.
std::uint32_t BlockCrc(IfyrvBlock block)
{
    const auto* bytes = static_cast<const unsigned char*>(IfyrvLockBlock(block));
    std::size_t left = IfyrvBlockSize(block);
    uLong crc = crc32(0L, Z_NULL, 0);
    while (left > 0) {
        const uInt piece = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    IfyrvUnlockBlock(block);
    return static_cast<std::uint32_t>(crc);
}

std::string FixtureName(const char* path)
{
    std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.extension() == ".yrv" || name.extension() == ".YRV")
        name.replace_extension();
    return name.string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: yrvcrc FILE.yrv...\n");
        return 2;
    }
    int status = 0;
    for (int a = 1; a < argc; ++a) {
        const char* path = argv[a];
        std::vector<char> data;
        if (!ReadWholeFile(path, data)) {
            std::fprintf(stderr, "yrvcrc: %s: cannot read the file\n", path);
            status = 1;
            continue;
        }
        // The length travels as a 32-bit signed integer.
        if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            std::fprintf(stderr, "yrvcrc: %s: larger than 2 GiB, which GetPicture cannot be given\n", path);
            status = 1;
            continue;
        }
        IfyrvBlock info = nullptr;
        IfyrvBlock bits = nullptr;
        const std::int32_t result = GetPicture(data.data(), static_cast<std::int32_t>(data.size()), kMemoryMode,
                                               &info, &bits, nullptr, 0);
        const std::string name = FixtureName(path);
        if (result != 0) {
            std::printf("%s %" PRId32 " - -\n", name.c_str(), result);
            continue;
        }
        const std::uint32_t infoCrc = BlockCrc(info);
        const std::uint32_t bitsCrc = BlockCrc(bits);
        IfyrvFreeBlock(info);
        IfyrvFreeBlock(bits);
        std::printf("%s %" PRId32 " %08" PRIx32 " %08" PRIx32 "\n", name.c_str(), result, infoCrc, bitsCrc);
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "yrvcrc: cannot write the output\n");
        return 1;
    }
    return status;
}
