// SPDX-License-Identifier: MIT
// spi_bench: a Windows host that times GetPicture through the shipped module
// on the benchmark's prepared pictures, under Wine, against the floor any
// host's picture costs in the same process: a movable zero-initialised
// LocalAlloc of the bitmap's size, locked, written once, freed. It answers
// the same lines as decode_bench --serve, so bench/interleave.py runs it in
// the same rounds as the native benchmark.
//
// Like the test hosts it knows only the plug-in interface: it loads the
// module by path and finds GetPicture by name.
//
// Usage: spi_bench MODULE PREPARED [BEFORE]
//   BEFORE, another build of the module (an earlier version), adds the
//   contestant getpicture-before: its GetPicture on the same pictures.
//   checks every picture's bits block against its CRC in prepared.tsv,
//   prints "ready", then answers "time getpicture|floor PICTURE [CALLS]"
//   with the median nanoseconds of one call, the page faults per call
//   (GetProcessMemoryInfo's PageFaultCount; -1 when it cannot be read, as
//   under Wine, which leaves it at 0) and the number of calls timed.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The interface's 64-bit form widens the length and the callback's value to
// pointer size; in a 32-bit build LONG_PTR is LONG.
using GetPictureFunction = int(WINAPI*)(const char* source, LONG_PTR lengthOrOffset, unsigned modeFlags,
                                        HLOCAL* infoOut, HLOCAL* bitsOut, FARPROC progress, LONG_PTR userData);

struct Counters {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T rest[8];
};
using GetMemoryInfoFunction = BOOL(WINAPI*)(HANDLE, Counters*, DWORD);

struct Picture {
    std::string name;
    std::vector<char> file;
    std::size_t bitsBytes = 0;
    std::uint32_t crcBits = 0;
};

std::uint32_t Crc(const std::uint8_t* data, std::size_t size)
{
    static std::uint32_t table[256];
    if (table[1] == 0) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < size; ++k)
        crc = table[(crc ^ data[k]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

GetPictureFunction gGetPicture = nullptr;
GetPictureFunction gGetPictureBefore = nullptr;
GetMemoryInfoFunction gMemoryInfo = nullptr;

// -1 when it cannot be read: Wine leaves PageFaultCount at 0 (the benchmark's
// driver then counts the process's faults from Linux).
std::int64_t PageFaults()
{
    Counters counters{};
    counters.cb = sizeof counters;
    if (gMemoryInfo == nullptr || !gMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ||
        counters.PageFaultCount == 0)
        return -1;
    return counters.PageFaultCount;
}

// Returns the CRC of the bits block when check is set, 1 otherwise; 0 on failure.
std::uint32_t RunGetPictureOf(GetPictureFunction getPicture, const Picture& picture, bool check)
{
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    if (getPicture(picture.file.data(), static_cast<LONG_PTR>(picture.file.size()), 1, &info, &bits, nullptr, 0) != 0)
        return 0;
    std::uint32_t result = 1;
    if (check) {
        const auto* bytes = static_cast<const std::uint8_t*>(LocalLock(bits));
        result = LocalSize(bits) == picture.bitsBytes ? Crc(bytes, picture.bitsBytes) : 0;
        LocalUnlock(bits);
    }
    LocalFree(info);
    LocalFree(bits);
    return result;
}

std::uint32_t RunGetPicture(const Picture& picture, bool check)
{
    return RunGetPictureOf(gGetPicture, picture, check);
}

std::uint32_t RunGetPictureBefore(const Picture& picture, bool check)
{
    return RunGetPictureOf(gGetPictureBefore, picture, check);
}

std::uint32_t RunFloor(const Picture& picture, bool)
{
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, picture.bitsBytes);
    void* bytes = LocalLock(block);
    std::memset(bytes, 0x5A, picture.bitsBytes);
    LocalUnlock(block);
    LocalFree(block);
    return 1;
}

void Time(std::uint32_t (*run)(const Picture&, bool), const Picture& picture, int minCalls)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double nanoseconds = 1e9 / static_cast<double>(frequency.QuadPart);
    run(picture, false); // warm
    std::vector<double> times;
    const std::int64_t faultsBefore = PageFaults();
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (;;) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        run(picture, false);
        QueryPerformanceCounter(&t1);
        times.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) * nanoseconds);
        const double elapsed = static_cast<double>(t1.QuadPart - start.QuadPart) * nanoseconds;
        if (static_cast<int>(times.size()) >= minCalls && (elapsed > 25e6 || times.size() >= 4000))
            break;
    }
    const std::int64_t faultsAfter = PageFaults();
    const double faults = faultsBefore < 0 || faultsAfter < 0
                              ? -1.0
                              : static_cast<double>(faultsAfter - faultsBefore) / static_cast<double>(times.size());
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    std::printf("%.1f %.2f %zu\n", times[times.size() / 2], faults, times.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: spi_bench MODULE PREPARED [BEFORE]\n");
        return 2;
    }
    if (argc == 4) {
        HMODULE before = LoadLibraryA(argv[3]);
        if (before != nullptr)
            gGetPictureBefore = reinterpret_cast<GetPictureFunction>(
                reinterpret_cast<void*>(GetProcAddress(before, "GetPicture")));
        if (gGetPictureBefore == nullptr) {
            std::fprintf(stderr, "spi_bench: cannot load GetPicture from %s\n", argv[3]);
            return 1;
        }
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "spi_bench: cannot load %s\n", argv[1]);
        return 1;
    }
    gGetPicture = reinterpret_cast<GetPictureFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
    gMemoryInfo = reinterpret_cast<GetMemoryInfoFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
    if (gGetPicture == nullptr) {
        std::fprintf(stderr, "spi_bench: %s has no GetPicture\n", argv[1]);
        return 1;
    }

    // prepared.tsv: name, format, width, height, decoded bytes, bits bytes,
    // BGR bits bytes, CRC of the units, CRC of the bits, ...
    const std::string folder = argv[2];
    std::ifstream table(folder + "/prepared.tsv");
    std::vector<Picture> pictures;
    std::string line;
    while (std::getline(table, line)) {
        Picture picture;
        std::istringstream fields(line);
        std::string skip;
        fields >> picture.name >> skip >> skip >> skip >> skip >> picture.bitsBytes >> skip >> skip >> picture.crcBits;
        std::string stem = picture.name;
        stem[stem.find('/')] = '-';
        std::ifstream in(folder + "/" + stem + ".yrv", std::ios::binary);
        picture.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (picture.file.empty()) {
            std::fprintf(stderr, "spi_bench: cannot read %s\n", stem.c_str());
            return 1;
        }
        if (RunGetPicture(picture, true) != picture.crcBits ||
            (gGetPictureBefore != nullptr && RunGetPictureBefore(picture, true) != picture.crcBits)) {
            std::fprintf(stderr, "spi_bench: %s: GetPicture gave a wrong bitmap\n", picture.name.c_str());
            return 1;
        }
        pictures.push_back(std::move(picture));
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "spi_bench: no pictures in %s\n", folder.c_str());
        return 1;
    }
    std::printf(gGetPictureBefore != nullptr ? "ready getpicture-before\n" : "ready\n");
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb, name, pictureName;
        int minCalls = 5;
        words >> verb >> name >> pictureName >> minCalls;
        if (verb == "quit")
            break;
        const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                          [&](const Picture& p) { return p.name == pictureName; });
        const bool before = name == "getpicture-before" && gGetPictureBefore != nullptr;
        if (verb != "time" || picture == pictures.end() || (name != "getpicture" && name != "floor" && !before)) {
            std::printf("error %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        Time(before ? RunGetPictureBefore : name == "getpicture" ? RunGetPicture : RunFloor, *picture, minCalls);
    }
    return 0;
}
