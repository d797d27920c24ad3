// SPDX-License-Identifier: MIT
// Fuzz target: the header parser alone. The whole input is the image data,
// held read-only at the end of a guarded page, so reading one byte past it
// faults even without a sanitizer.
//
// Beyond not crashing, a header that parses must describe exactly what its
// bytes say, and must parse the same from the shortest prefix that holds the
// header and the whole colour table, while one byte less is refused as
// truncated: that pins down both that the parser reads nothing past what it
// needs and that it needs everything it reads.
#include <cstring>
#include <limits>

#include "format/header.h"
#include "fuzz_target.h"
#include "support/guarded_bytes.h"

namespace {

std::uint32_t U16(const std::uint8_t* data, std::size_t at) { return data[at] | std::uint32_t{data[at + 1]} << 8; }

void CheckDescriptor(const std::uint8_t* data, std::size_t size, const ImageDescriptor& d, std::size_t* needed)
{
    YRV_FUZZ_CHECK(size >= 0x20 && data[0] == 0x83 && data[1] == 0xA1);
    const std::uint32_t width = U16(data, 0x1C);
    const std::uint32_t height = U16(data, 0x1E);
    const std::uint8_t format = data[0x10];
    YRV_FUZZ_CHECK(format == 1 || format == 2);
    YRV_FUZZ_CHECK(width >= 1 && d.width == static_cast<std::int32_t>(width));
    YRV_FUZZ_CHECK(height >= 1 && d.height == static_cast<std::int32_t>(height));
    const std::uint64_t decoded = std::uint64_t{width} * height * format;
    YRV_FUZZ_CHECK(d.decodedSize == (decoded <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}
                                         ? static_cast<std::int32_t>(decoded)
                                         : -1));
    YRV_FUZZ_CHECK(d.bitDepth == (format == 1 ? 8 : 24));
    YRV_FUZZ_CHECK(d.colourCount == (format == 1 ? 256 : 1 << 24));
    YRV_FUZZ_CHECK(d.horizontalDensity == 1 && d.verticalDensity == format);

    std::size_t table = 0;
    if (data[0x11] != 0) {
        YRV_FUZZ_CHECK(size >= 0x23);
        table = std::size_t{U16(data, 0x20)} * data[0x22] * 2;
        YRV_FUZZ_CHECK(size >= 0x24 + table || table == 0);
        YRV_FUZZ_CHECK(d.dataOffset == static_cast<std::int32_t>((0x24 + table + 3) & ~std::size_t{3}));
        *needed = table > 0 ? 0x24 + table : 0x23;
    } else {
        YRV_FUZZ_CHECK(d.dataOffset == 0x20);
        *needed = 0x20;
    }
    // The table as stored, cut at 256 entries; zero where it supplies none.
    const std::size_t kept = table < sizeof d.palette ? table : sizeof d.palette;
    YRV_FUZZ_CHECK(kept == 0 || std::memcmp(d.palette, data + 0x24, kept) == 0);
    for (std::size_t k = kept; k < sizeof d.palette; ++k)
        YRV_FUZZ_CHECK(d.palette[k] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static GuardedBytes guarded;
    const std::uint8_t* held = guarded.HoldReadOnly(data, size);

    ImageDescriptor d;
    std::memset(&d, 0xEE, sizeof d);
    const HeaderCheck check = CheckImageHeader({held, size}, d);
    ImageDescriptor again;
    const ResultCode result = ParseImageHeader({held, size}, again);
    YRV_FUZZ_CHECK(result == (check.fault == HeaderFault::None ? ResultSuccess : ResultUnsupported));
    if (check.fault != HeaderFault::None) {
        YRV_FUZZ_CHECK(check.fault != HeaderFault::Truncated || check.offset > size);
        return 0;
    }
    YRV_FUZZ_CHECK(std::memcmp(&d, &again, sizeof d) == 0);

    std::size_t needed = 0;
    CheckDescriptor(held, size, d, &needed);

    // The shortest data that holds the header parses alike; one byte less
    // does not.
    const std::uint8_t* shortest = guarded.HoldReadOnly(data, needed);
    ImageDescriptor cut;
    YRV_FUZZ_CHECK(CheckImageHeader({shortest, needed}, cut).fault == HeaderFault::None);
    YRV_FUZZ_CHECK(std::memcmp(&d, &cut, sizeof d) == 0);
    const std::uint8_t* tooShort = guarded.HoldReadOnly(data, needed - 1);
    YRV_FUZZ_CHECK(CheckImageHeader({tooShort, needed - 1}, cut).fault == HeaderFault::Truncated);
    return 0;
}
