// SPDX-License-Identifier: MIT
// Fuzz target: GetPictureInfo and GetPicture as a host calls them, in memory
// mode, through the instrumented platform layer. The input is the picture; its
// last byte is not part of it but chooses how the host calls:
//   bits 0-1  the declared length: all of it, one byte less, half, or a
//             negative length
//   bit  2    mode flags 1, or 1 with every upper bit set (which must not
//             matter)
//   bits 3-4  no progress callback, one that goes on, one that cancels at
//             once, or one that cancels after the last row
//   bits 5-7  which allocation fails (0: none)
// Only the declared bytes are given, read-only, ending at an inaccessible
// page: that is all a host promises.
//
// What must hold besides not crashing: the result is one of the codes the
// call may return, and the one its header, the chosen fault and the callback
// decide; on failure the host's variables are untouched; on success the two
// blocks are unlocked and sized for the picture; no buffer larger than the
// picture needs is asked for; and nothing is left allocated afterwards.
//
// Each buffer is capped at kAllocationCap, so pictures that need more fail
// with ResultNoMemory at once instead of decoding for seconds.
#include <algorithm>
#include <cstring>

#include "bitmap/dib_layout.h"
#include "format/header.h"
#include "fuzz_target.h"
#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/guarded_bytes.h"

namespace {

constexpr std::size_t kAllocationCap = std::size_t{1} << 14;
IfyrvBlock const kUntouched = reinterpret_cast<IfyrvBlock>(0x5A5A5A5A);

int32_t IFYRV_CALL GoOn(int32_t, int32_t, int32_t) { return 0; }
int32_t IFYRV_CALL StopAtOnce(int32_t, int32_t, int32_t) { return 1; }
int32_t IFYRV_CALL StopAfterLastRow(int32_t current, int32_t, int32_t) { return current == 0 ? 1 : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size - 1 > 0x7FFFFFFF)
        return 0;
    static GuardedBytes guarded;
    static bool once = [] {
        host::instrumented::LimitAllocation(kAllocationCap);
        return true;
    }();
    (void)once;

    const std::uint8_t options = data[size - 1];
    const std::size_t n = size - 1;
    int32_t length;
    switch (options & 3) {
    case 0: length = static_cast<int32_t>(n); break;
    case 1: length = static_cast<int32_t>(n > 0 ? n - 1 : 0); break;
    case 2: length = static_cast<int32_t>(n / 2); break;
    default: length = -1 - static_cast<int32_t>(n); break;
    }
    const std::size_t given = length > 0 ? static_cast<std::size_t>(length) : 0;
    const uint32_t flags = (options & 4) != 0 ? 0xFFFFFFF9u : 1u;
    const ProgressCallback callbacks[] = {nullptr, GoOn, StopAtOnce, StopAfterLastRow};
    const ProgressCallback progress = callbacks[(options >> 3) & 3];
    const int failingAllocation = options >> 5;
    const auto* source = reinterpret_cast<const char*>(guarded.HoldReadOnly(data, given));

    ImageDescriptor d;
    const bool parses = ParseImageHeader({reinterpret_cast<const std::uint8_t*>(source), given}, d) == ResultSuccess;

    PictureInfo record;
    std::memset(&record, 0xCD, sizeof record);
    const int32_t infoResult = GetPictureInfo(source, length, flags, &record);
    YRV_FUZZ_CHECK(infoResult == (parses && length >= 32 ? 0 : 2));
    if (infoResult == 0) {
        YRV_FUZZ_CHECK(record.pixelWidth == d.width && record.pixelHeight == d.height);
        YRV_FUZZ_CHECK(record.colourDepth == d.bitDepth && record.verticalDensity == d.verticalDensity);
    } else {
        PictureInfo canary;
        std::memset(&canary, 0xCD, sizeof canary);
        YRV_FUZZ_CHECK(std::memcmp(&record, &canary, sizeof record) == 0);
    }

    host::instrumented::ResetLargestRequest();
    if (failingAllocation != 0)
        host::instrumented::FailOperation(host::instrumented::Operation::Allocate, failingAllocation);
    IfyrvBlock info = kUntouched;
    IfyrvBlock bits = kUntouched;
    const int32_t result = GetPicture(source, length, flags, &info, &bits, progress, 0);
    const bool faultStruck = failingAllocation != 0 &&
                             host::instrumented::PendingFault(host::instrumented::Operation::Allocate) == 0;
    host::instrumented::ClearFaults();

    // What the picture may need at most: a decoding window no larger than its
    // decoded size (a byte per pixel, two for 15-bit pictures), the info
    // block and the padded rows.
    std::uint64_t largest = 0;
    std::uint64_t bitsSize = 0;
    std::uint32_t infoSize = 0;
    if (parses && d.decodedSize >= 0) {
        const std::uint64_t perPixel = d.bitDepth == 24 ? 3 : 1;
        const std::uint64_t work = std::uint64_t(d.width) * std::uint64_t(d.height) * (perPixel == 3 ? 2 : 1);
        bitsSize = ((std::uint64_t(d.width) * perPixel + 3) & ~std::uint64_t{3}) * std::uint64_t(d.height);
        infoSize = d.bitDepth == 24 ? 44 : 1068;
        if (work <= 0x7FFFFFFF)
            largest = std::max({work, bitsSize, std::uint64_t{infoSize}});
    }
    YRV_FUZZ_CHECK(host::instrumented::LargestRequest() <= largest);

    if (!parses) {
        YRV_FUZZ_CHECK(result == 2);
    } else if (largest == 0 || largest > kAllocationCap || faultStruck) {
        YRV_FUZZ_CHECK(result == 4);
    } else {
        YRV_FUZZ_CHECK(result == (progress == StopAtOnce || progress == StopAfterLastRow ? 1 : 0));
    }

    if (result == 0) {
        YRV_FUZZ_CHECK(host::instrumented::LockCount(info) == 0 && host::instrumented::LockCount(bits) == 0);
        YRV_FUZZ_CHECK(IfyrvBlockSize(info) == infoSize && IfyrvBlockSize(bits) == bitsSize);
        BitmapInfoHeader header;
        std::memcpy(&header, IfyrvLockBlock(info), sizeof header);
        IfyrvUnlockBlock(info);
        YRV_FUZZ_CHECK(header.biSize == 40 && header.biWidth == d.width && header.biHeight == d.height);
        YRV_FUZZ_CHECK(header.biBitCount == d.bitDepth && header.biClrUsed == (d.bitDepth == 8 ? 256u : 0u));
        IfyrvFreeBlock(info);
        IfyrvFreeBlock(bits);
    } else {
        YRV_FUZZ_CHECK(info == kUntouched && bits == kUntouched);
    }
    YRV_FUZZ_CHECK(host::instrumented::LiveBlocks() == 0 && host::instrumented::LiveScratchBuffers() == 0);
    return 0;
}
