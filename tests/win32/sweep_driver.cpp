// SPDX-License-Identifier: MIT
// spi_sweep: the robustness runs against the real ifyrv.spi, under Wine.
//
//   spi_sweep sweep PLUGIN.spi FIXTURE_FOLDER     truncated and corrupted pictures
//   spi_sweep threads PLUGIN.spi FIXTURE_FOLDER   many threads at once
//
// sweep: prefixes of every small picture (the made ones and the fixtures),
// and copies with single bytes changed, through GetPictureInfo and GetPicture
// in memory mode. Each must come back with a code the call may return, and a
// success must hand over two unlocked blocks sized for the picture it
// describes. Then the largest headers a file can have must fail cleanly.
// The bytes sit on read-only pages that end at a no-access page
// (support/guarded_bytes.h, as in the native sweep and the fuzzers), so an
// over-read or a write to the host's buffer faults at once; a fault is
// reported with the case that caused it and the exit code is non-zero.
//
// threads: every picture through both exports, in memory mode and (for the
// fixture files) in file mode, first on one thread, then on kThreads threads
// made with CreateThread, in rounds where all threads run the same pictures
// together and rounds where each runs its own. Every result must equal the
// one-thread result: code, record and every byte of both blocks.
//
// The case count is kept moderate (large pictures only go into the thread
// run, and the sweep takes a sample of positions), so a run takes seconds.
// The interface is the host's own statement of it, shared with spi_host
// (spi_interface.h).
//
// Before windows.h (here through spi_interface.h), whose global 'byte' the
// stream writer's parameters would otherwise shadow.
#include "support/sample_pictures.h"

#include "spi_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The largest headers must fail for want of memory, which only a 32-bit
// process can promise.
static_assert(sizeof(void*) == 4, "the sweep is built for the 32-bit module only");

GetPictureInfoFunction gGetPictureInfo = nullptr;
GetPictureFunction gGetPicture = nullptr;

constexpr int kThreads = 8;
constexpr int kRounds = 32;
// Pictures above this many pixels go into the thread run only.
constexpr std::uint32_t kSweepPixels = 4096;
HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(0x5A5A5A5A);

char gCase[256] = "starting";

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers)
{
    std::fprintf(stderr, "FAULT: exception 0x%08lX at %p during %s\n",
                 static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode),
                 pointers->ExceptionRecord->ExceptionAddress, gCase);
    std::fflush(stderr);
    ExitProcess(3);
}

std::uint64_t Fnv(std::uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t k = 0; k < size; ++k)
        hash = (hash ^ bytes[k]) * 0x100000001B3u;
    return hash;
}

// Takes both blocks of a successful GetPicture, checks them against the
// header they carry, frees them and returns a digest of their bytes; sets
// *fault with a reason when they are wrong.
std::uint64_t TakeBlocks(HLOCAL info, HLOCAL bits, const char** fault)
{
    std::uint64_t hash = 0xCBF29CE484222325u;
    if ((LocalFlags(info) & LMEM_LOCKCOUNT) != 0 || (LocalFlags(bits) & LMEM_LOCKCOUNT) != 0)
        *fault = "a block was handed over locked";
    const SIZE_T infoSize = LocalSize(info);
    const SIZE_T bitsSize = LocalSize(bits);
    const auto* header = static_cast<const BYTE*>(LocalLock(info));
    if (header == nullptr || infoSize < 40) {
        *fault = "info block too small";
    } else {
        LONG width;
        LONG height;
        WORD depth;
        std::memcpy(&width, header + 4, 4);
        std::memcpy(&height, header + 8, 4);
        std::memcpy(&depth, header + 14, 2);
        const std::uint64_t stride = (std::uint64_t(width) * (depth == 24 ? 3 : 1) + 3) & ~std::uint64_t{3};
        if (width < 1 || height < 1 || (depth != 8 && depth != 24))
            *fault = "info header out of range";
        else if (infoSize < (depth == 8 ? 1068u : 44u) || bitsSize < stride * std::uint64_t(height))
            *fault = "blocks smaller than the picture";
        hash = Fnv(hash, header, infoSize);
        LocalUnlock(info);
    }
    const void* pixels = LocalLock(bits);
    if (pixels != nullptr) {
        hash = Fnv(hash, pixels, bitsSize);
        LocalUnlock(bits);
    }
    LocalFree(info);
    LocalFree(bits);
    return hash;
}

struct Totals {
    int cases = 0;
    int decoded = 0;
    int failures = 0;
};

void SweepCase(GuardedBytes& guarded, const std::string& what, const std::uint8_t* data, std::size_t size,
               Totals& totals)
{
    std::snprintf(gCase, sizeof gCase, "%s", what.c_str());
    ++totals.cases;
    const char* source = reinterpret_cast<const char*>(guarded.HoldReadOnly(data, size));
    const auto length = static_cast<PluginLong>(size);

    PictureInfo record;
    std::memset(&record, 0xCD, sizeof record);
    const int infoResult = gGetPictureInfo(source, length, 1, &record);
    const char* fault = nullptr;
    if (infoResult != 0 && infoResult != 2)
        fault = "GetPictureInfo gave a code it may not give in memory mode";
    else if (infoResult == 0 && (record.pixelWidth < 1 || record.pixelHeight < 1))
        fault = "GetPictureInfo reported an empty picture";

    HLOCAL info = kUntouched;
    HLOCAL bits = kUntouched;
    const int result = gGetPicture(source, length, 1, &info, &bits, nullptr, 0);
    if (result == 0) {
        ++totals.decoded;
        TakeBlocks(info, bits, &fault);
    } else if (result != 2 && result != 4) {
        fault = "GetPicture gave a code it may not give in memory mode without a callback";
    } else if (info != kUntouched || bits != kUntouched) {
        fault = "GetPicture wrote a handle variable on failure";
    }
    // Both parse the same header: a picture one refuses, the other refuses.
    if ((infoResult == 0) != (result != 2))
        fault = "GetPicture and GetPictureInfo disagree about the header";
    if (fault != nullptr) {
        ++totals.failures;
        std::printf("FAIL %s: %s (GetPictureInfo %d, GetPicture %d)\n", what.c_str(), fault, infoResult, result);
    }
}

std::uint32_t PixelsOf(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 0x20)
        return 0;
    return std::uint32_t(bytes[0x1C] | bytes[0x1D] << 8) * std::uint32_t(bytes[0x1E] | bytes[0x1F] << 8);
}

int RunSweep(const std::vector<SamplePicture>& pictures)
{
    GuardedBytes guarded;
    Totals totals;
    int swept = 0;
    for (const SamplePicture& picture : pictures) {
        if (PixelsOf(picture.bytes) > kSweepPixels)
            continue;
        ++swept;
        std::vector<std::uint8_t> bytes = picture.bytes;
        const std::size_t size = bytes.size();
        // Every prefix through the header and the first stream bytes, then
        // 24 more spread to the end.
        const std::size_t dense = std::min<std::size_t>(size, 0x40);
        for (std::size_t n = 0; n <= dense; ++n)
            SweepCase(guarded, picture.name + " cut to " + std::to_string(n), bytes.data(), n, totals);
        for (std::size_t k = 1; k <= 24 && size > dense; ++k) {
            const std::size_t n = dense + k * (size - dense) / 24;
            SweepCase(guarded, picture.name + " cut to " + std::to_string(n), bytes.data(), n, totals);
        }
        // Every header byte inverted, then 32 positions over the stream with
        // a low and a high bit.
        for (std::size_t at = 0; at < std::min<std::size_t>(size, 0x24); ++at) {
            bytes[at] ^= 0xFF;
            SweepCase(guarded, picture.name + " byte " + std::to_string(at) + " inverted", bytes.data(), size, totals);
            bytes[at] ^= 0xFF;
        }
        for (std::size_t k = 0; k < 32 && size > 0x24; ++k) {
            const std::size_t at = 0x24 + k * (size - 0x24) / 32;
            for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                bytes[at] ^= mask;
                SweepCase(guarded, picture.name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask),
                          bytes.data(), size, totals);
                bytes[at] ^= mask;
            }
        }
    }
    // The largest headers, in a 40-byte file: a 32-bit process cannot have
    // their bitmaps (2 GiB or more, or not representable at all), and must
    // say so cleanly.
    const std::uint16_t largest[][3] = {{1, 65535, 65535}, {2, 65535, 65535}, {1, 65535, 32768}, {2, 65535, 10922}};
    for (const auto& [format, width, height] : largest) {
        std::uint8_t file[40] = {0x83, 0xA1};
        file[0x10] = static_cast<std::uint8_t>(format);
        file[0x1C] = static_cast<std::uint8_t>(width);
        file[0x1D] = static_cast<std::uint8_t>(width >> 8);
        file[0x1E] = static_cast<std::uint8_t>(height);
        file[0x1F] = static_cast<std::uint8_t>(height >> 8);
        const std::string what = std::to_string(width) + "x" + std::to_string(height) + " format " + std::to_string(format);
        std::snprintf(gCase, sizeof gCase, "%s", what.c_str());
        ++totals.cases;
        HLOCAL info = kUntouched;
        HLOCAL bits = kUntouched;
        const int result = gGetPicture(reinterpret_cast<const char*>(guarded.HoldReadOnly(file, sizeof file)), sizeof file, 1, &info, &bits, nullptr, 0);
        if (result != 4 || info != kUntouched || bits != kUntouched) {
            ++totals.failures;
            std::printf("FAIL %s: GetPicture gave %d, not a clean no-memory\n", what.c_str(), result);
        }
    }
    std::printf("sweep: %d cases over %d pictures, %d decoded, %d failed\n", totals.cases, swept, totals.decoded,
                totals.failures);
    return totals.failures == 0 && totals.cases > 0 ? 0 : 1;
}

struct Job {
    const SamplePicture* picture;
    std::string path; // empty: memory mode
    bool decode;      // GetPicture, else GetPictureInfo
};

std::vector<Job> gJobs;
std::vector<std::uint64_t> gAlone;
volatile LONG gMismatches = 0;
volatile LONG gCalls = 0;
volatile LONG gStrayCallbacks = 0;
HANDLE gStart = nullptr; // manual-reset: the threads begin together

int WINAPI CheckCaller(int, int, PluginLong userData)
{
    if (static_cast<DWORD>(userData) != GetCurrentThreadId())
        InterlockedIncrement(&gStrayCallbacks);
    return 0;
}

std::uint64_t RunJob(const Job& job)
{
    const bool memory = job.path.empty();
    const char* source = memory ? reinterpret_cast<const char*>(job.picture->bytes.data()) : job.path.c_str();
    const PluginLong lengthOrOffset = memory ? static_cast<PluginLong>(job.picture->bytes.size()) : 0;
    const UINT flags = memory ? 1 : 0;
    std::uint64_t hash = 0xCBF29CE484222325u;
    if (!job.decode) {
        PictureInfo record{};
        const int result = gGetPictureInfo(source, lengthOrOffset, flags, &record);
        hash = Fnv(hash, &result, sizeof result);
        return Fnv(hash, &record, sizeof record);
    }
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    const int result = gGetPicture(source, lengthOrOffset, flags, &info, &bits, CheckCaller,
                                   static_cast<PluginLong>(GetCurrentThreadId()));
    hash = Fnv(hash, &result, sizeof result);
    if (result == 0) {
        const char* fault = nullptr;
        const std::uint64_t blocks = TakeBlocks(info, bits, &fault);
        hash = fault != nullptr ? 0 : Fnv(hash, &blocks, sizeof blocks);
    }
    return hash;
}

DWORD WINAPI ThreadMain(void* parameter)
{
    const auto t = static_cast<std::size_t>(reinterpret_cast<UINT_PTR>(parameter));
    WaitForSingleObject(gStart, INFINITE);
    const std::size_t n = gJobs.size();
    for (int round = 0; round < kRounds; ++round) {
        const bool together = round % 2 == 0;
        const std::size_t first = together ? static_cast<std::size_t>(round / 2) * 5 % n : (t + round) % n;
        const std::size_t count = together ? 5 : (n + kThreads - 1) / kThreads;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t j = (first + k * (together ? 1 : kThreads)) % n;
            if (RunJob(gJobs[j]) != gAlone[j])
                InterlockedIncrement(&gMismatches);
            InterlockedIncrement(&gCalls);
        }
    }
    return 0;
}

int RunThreads(const std::vector<SamplePicture>& pictures, const std::string& folder)
{
    for (const SamplePicture& picture : pictures) {
        const bool isFixture = picture.name.find(".yrv") != std::string::npos;
        for (const bool decode : {true, false}) {
            gJobs.push_back({&picture, "", decode});
            if (isFixture)
                gJobs.push_back({&picture, folder + "\\" + picture.name, decode});
        }
    }
    for (const Job& job : gJobs) {
        const std::uint64_t alone = RunJob(job);
        if (alone == 0) {
            std::printf("FAIL %s: the one-thread run handed over wrong blocks\n", job.picture->name.c_str());
            return 1;
        }
        gAlone.push_back(alone);
    }
    gStart = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        threads[t] = CreateThread(nullptr, 0, ThreadMain, reinterpret_cast<void*>(static_cast<UINT_PTR>(t)), 0, nullptr);
        if (threads[t] == nullptr) {
            std::printf("FAIL: CreateThread\n");
            return 1;
        }
    }
    SetEvent(gStart);
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    std::printf("threads: %ld calls on %d threads over %zu jobs (%zu pictures), %ld differed, %ld callbacks "
                "on a wrong thread\n",
                gCalls, kThreads, gJobs.size(), pictures.size(), gMismatches, gStrayCallbacks);
    return gMismatches == 0 && gStrayCallbacks == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetUnhandledExceptionFilter(ReportFault);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (argc != 4 || (std::strcmp(argv[1], "sweep") != 0 && std::strcmp(argv[1], "threads") != 0)) {
        std::fprintf(stderr, "usage: spi_sweep sweep|threads PLUGIN.spi FIXTURE_FOLDER\n");
        return 2;
    }
    const Plugin plugin = LoadPlugin(ToWindowsPath(argv[2]));
    if (plugin.module == nullptr) {
        std::fprintf(stderr, "error: cannot load %s (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    gGetPictureInfo = plugin.getPictureInfo;
    gGetPicture = plugin.getPicture;
    if (gGetPictureInfo == nullptr || gGetPicture == nullptr) {
        std::fprintf(stderr, "error: %s lacks GetPictureInfo or GetPicture\n", argv[2]);
        return 1;
    }
    const std::string folder = ToWindowsPath(argv[3]);
    const std::vector<SamplePicture> pictures = AllSamplePictures(folder);
    const int result = std::strcmp(argv[1], "sweep") == 0 ? RunSweep(pictures) : RunThreads(pictures, folder);
    FreeLibrary(plugin.module);
    return result;
}
