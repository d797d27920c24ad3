// SPDX-License-Identifier: MIT
// Host checks, thread area: calls on several threads at once, and leaks.
// All state of a call is its own, so each thread must always get exactly its
// own answer; shared scratch inside the plug-in shows up as a wrong record
// or pixel now and then. Every heap of the process is walked around a few
// hundred calls, which shows a leaked buffer, and every file must be closed.
#include "host_checks.h"

#include <algorithm>
#include <cstring>

namespace {

// Two threads ask at once about different pictures. All state of a call is
// its own, so each must always get its own answer; a shared buffer inside
// the plug-in shows up as a wrong record now and then.
struct ConcurrentAsker {
    const Plugin* plugin;
    const GuardedInput* picture;
    ExpectedInfo info;
    int rounds;
    int wrong;
};

DWORD WINAPI AskRepeatedly(void* parameter)
{
    auto& asker = *static_cast<ConcurrentAsker*>(parameter);
    const std::vector<BYTE> expected = RecordBytes(asker.info);
    for (int round = 0; round < asker.rounds; ++round) {
        BYTE record[sizeof(PictureInfo)];
        std::memset(record, kCanary, sizeof record);
        const int got = asker.plugin->getPictureInfo(asker.picture->Source(), 32, kMemoryMode,
                                                     reinterpret_cast<PictureInfo*>(record));
        if (got != ResultSuccess || std::memcmp(record, expected.data(), sizeof record) != 0) {
            ++asker.wrong;
        }
        Heartbeat();
    }
    return 0;
}

void CheckConcurrentCalls(CheckContext& context)
{
    Check check("GetPictureInfo from two threads at once");
    const std::vector<BYTE> bytes8 = MakeImage(kImage8Bit, 32);
    const std::vector<BYTE> bytes24 = MakeImage(kImage24Bit, 32);
    const GuardedInput picture8(bytes8);
    const GuardedInput picture24(bytes24);
    ConcurrentAsker askers[2] = {{&context.plugin, &picture8, kInfo8Bit, 20000, 0},
                                 {&context.plugin, &picture24, kInfo24Bit, 20000, 0}};
    HANDLE threads[2] = {};
    for (int k = 0; k < 2; ++k) {
        threads[k] = CreateThread(nullptr, 0, AskRepeatedly, &askers[k], 0, nullptr);
        check.Expect(threads[k] != nullptr, "host error: CreateThread failed");
    }
    for (HANDLE thread : threads) {
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    check.ExpectEqual("wrong answers on the 8-bit thread", 0, askers[0].wrong);
    check.ExpectEqual("wrong answers on the 24-bit thread", 0, askers[1].wrong);
}

// ---------------------------------------------------------------------------
// Eight threads at once. All state of a call is its own, so each thread
// must get exactly its own picture every time; shared scratch inside the
// plug-in shows up as a wrong pixel now and then.

struct DecodeWorker {
    DecodeWorker(const Plugin* plugin_, const Picture* picture_, std::string path_, int rounds_)
        : plugin(plugin_), picture(picture_), path(std::move(path_)), rounds(rounds_)
    {
    }

    const Plugin* plugin;
    const Picture* picture;
    std::string path;  // empty: memory mode
    int rounds;
    DWORD thread = 0;
    int rows = 0;
    bool otherThread = false;
    int wrong = 0;
    std::string firstProblem;
};

// The host's value carries the worker's address, which needs all of a
// LONG_PTR on 64-bit.
int WINAPI CountWorkerRows(int, int, PluginLong userData)
{
    auto& worker = *reinterpret_cast<DecodeWorker*>(static_cast<INT_PTR>(userData));
    worker.otherThread = worker.otherThread || GetCurrentThreadId() != worker.thread;
    ++worker.rows;
    return 0;
}

DWORD WINAPI DecodeRepeatedly(void* parameter)
{
    auto& worker = *static_cast<DecodeWorker*>(parameter);
    worker.thread = GetCurrentThreadId();
    const GuardedInput memory(worker.picture->file);
    const auto self = static_cast<PluginLong>(reinterpret_cast<INT_PTR>(&worker));
    const PictureCall call =
        worker.path.empty()
            ? PictureCall{memory.Source(), static_cast<PluginLong>(worker.picture->file.size()),
                          kMemoryMode, CountWorkerRows, self}
            : PictureCall{worker.path.c_str(), 0, kFileMode, CountWorkerRows, self};
    for (int round = 0; round < worker.rounds; ++round) {
        Findings findings;
        worker.rows = 0;
        ExpectPicture(findings, *worker.plugin, call, {ResultSuccess}, &worker.picture->dib);
        findings.ExpectEqual("callback calls", worker.picture->height, worker.rows);
        findings.Expect(!worker.otherThread, "the callback ran on another thread");
        if (!findings.Empty()) {
            if (worker.wrong++ == 0) {
                worker.firstProblem = findings.Text();
            }
        }
        Heartbeat();
    }
    return 0;
}

void RunWorkers(Check& check, std::vector<DecodeWorker>& workers)
{
    std::vector<HANDLE> threads;
    for (DecodeWorker& worker : workers) {
        HANDLE thread = CreateThread(nullptr, 0, DecodeRepeatedly, &worker, 0, nullptr);
        check.Expect(thread != nullptr, "host error: CreateThread failed");
        if (thread != nullptr) {
            threads.push_back(thread);
        }
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (std::size_t k = 0; k < workers.size(); ++k) {
        const DecodeWorker& worker = workers[k];
        check.Expect(worker.wrong == 0,
                     "thread " + std::to_string(k) + " (" + worker.picture->name + ", " +
                         (worker.path.empty() ? "memory" : "file") + "): " +
                         std::to_string(worker.wrong) + " of " + std::to_string(worker.rounds) +
                         " calls wrong, first: " + worker.firstProblem);
    }
}

void CheckThreads(CheckContext& context)
{
    const Picture pictures[] = {
        MakePatternPicture("8-bit 61 x 47", {.width = 61,
                                             .height = 47,
                                             .colourTable = true,
                                             .entryCount = 256}),
        MakePatternPicture("24-bit 53 x 41", {.pixelFormat = 2, .width = 53, .height = 41}),
        MakePatternPicture("8-bit 64 x 3", {.width = 64, .height = 3}),
        MakePatternPicture("24-bit 7 x 90", {.pixelFormat = 2, .width = 7, .height = 90}),
    };
    std::string paths[4];
    for (int k = 0; k < 4; ++k) {
        paths[k] = context.scratch.Write(("thread-" + std::to_string(k) + ".yrv").c_str(),
                                         pictures[k].file);
    }
    constexpr int kRounds = 25;
    {
        Check check("GetPicture: the same picture on 8 threads at once");
        std::vector<DecodeWorker> workers;
        for (int k = 0; k < 8; ++k) {
            workers.emplace_back(&context.plugin, &pictures[1], k % 2 ? paths[1] : "", kRounds);
        }
        RunWorkers(check, workers);
        check.Expect(IsFileClosed(paths[1]), "the file is still open after the calls");
    }
    Check check("GetPicture: four pictures on 8 threads at once, from files and memory");
    std::vector<DecodeWorker> workers;
    for (int k = 0; k < 8; ++k) {
        workers.emplace_back(&context.plugin, &pictures[k % 4], k < 4 ? paths[k % 4] : "",
                             kRounds);
    }
    RunWorkers(check, workers);
}

// ---------------------------------------------------------------------------
// Leaks. Every heap of the process is walked, which sees the plug-in's C
// runtime buffers and local-memory blocks alike; committed private pages
// catch what bypasses the heaps.

int WINAPI StopAtFirstRow(int, int, PluginLong) { return 1; }
int WINAPI StopAtLastRow(int row, int, PluginLong) { return row == 0 ? 1 : 0; }

struct MemoryUse {
    std::uint64_t heapBytes = 0;
    std::uint64_t committed = 0;
};

MemoryUse MeasureMemory()
{
    MemoryUse use;
    HANDLE heaps[256];
    const DWORD count = std::min<DWORD>(GetProcessHeaps(256, heaps), 256);
    for (DWORD k = 0; k < count; ++k) {
        if (!HeapLock(heaps[k])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[k], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                use.heapBytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[k]);
    }
    const BYTE* address = nullptr;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            use.committed += region.RegionSize;
        }
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) {
            break;
        }
        address = next;
    }
    return use;
}

void CheckNoLeaks(CheckContext& context)
{
    Check check("30 rounds of GetPicture and GetPictureW calls leave no memory and no open "
                "file behind");
    // Large enough that one leaked buffer per call stands far above the
    // tolerances: 64 x 48 x 3 bytes of work buffer, 1,068 bytes of info block.
    const Picture picture8 = MakePatternPicture(
        "8-bit", {.width = 64, .height = 48, .colourTable = true, .entryCount = 256});
    const Picture picture24 =
        MakePatternPicture("24-bit", {.pixelFormat = 2, .width = 64, .height = 48});
    const std::string path8 = context.scratch.Write("leak8.yrv", picture8.file);
    const std::string path24 = context.scratch.Write("leak24.yrv", picture24.file);
    const std::string badPath = context.scratch.Write("leak-bad.yrv", MakeImage({.width = 0}, 64));
    const std::string missingPath = context.scratch.PathOf("leak-missing.yrv");
    const std::wstring widePath8 = Widen(path8);
    const std::wstring widePath24 = Widen(path24);
    const std::wstring wideBadPath = Widen(badPath);
    const std::wstring wideMissingPath = Widen(missingPath);
    const GuardedInput memory24(picture24.file);
    const auto size24 = static_cast<PluginLong>(picture24.file.size());
    constexpr Twin kWide = Twin::Wide;
    struct Case {
        PictureCall call;
        int expected;
        const Dib* wanted;
    };
    const Case kCases[] = {
        {{path8.c_str(), 0, kFileMode}, ResultSuccess, &picture8.dib},
        {{path24.c_str(), 0, kFileMode}, ResultSuccess, &picture24.dib},
        {{memory24.Source(), size24, kMemoryMode}, ResultSuccess, &picture24.dib},
        {{path8.c_str(), 0, kFileMode, StopAtFirstRow}, ResultCancelled, nullptr},
        {{path24.c_str(), 0, kFileMode, StopAtLastRow}, ResultCancelled, nullptr},
        {{memory24.Source(), size24, kMemoryMode, StopAtLastRow}, ResultCancelled, nullptr},
        {{badPath.c_str(), 0, kFileMode}, ResultUnsupported, nullptr},
        {{missingPath.c_str(), 0, kFileMode}, ResultReadError, nullptr},
        {{path8.c_str(), 1 << 20, kFileMode}, ResultNoMemory, nullptr},
        {{"DUMMY.DAT", 0, kFileMode, nullptr, 0, kNullHandles}, ResultUnsupported, nullptr},
        // The wide twin opens its files its own way.
        {{widePath24.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide}, ResultSuccess,
         &picture24.dib},
        {{widePath8.c_str(), 0, kFileMode, StopAtLastRow, 0, kCanaryHandles, kWide},
         ResultCancelled, nullptr},
        {{wideBadPath.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide},
         ResultUnsupported, nullptr},
        {{wideMissingPath.c_str(), 0, kFileMode, nullptr, 0, kCanaryHandles, kWide},
         ResultReadError, nullptr},
        {{L"dummy.dat", 0, kFileMode, nullptr, 0, kNullHandles, kWide}, ResultUnsupported,
         nullptr},
    };
    auto runRound = [&](Findings& findings) {
        for (const Case& entry : kCases) {
            ExpectPicture(findings, context.plugin, entry.call, {entry.expected}, entry.wanted);
        }
    };
    {
        Findings warmUp;  // the first calls may set up lasting state in the C runtime
        runRound(warmUp);
        check.Expect(warmUp.Empty(), warmUp.Text());
    }
    const MemoryUse before = MeasureMemory();
    Findings rounds;
    for (int round = 0; round < 30 && rounds.Empty(); ++round) {
        runRound(rounds);
        Heartbeat();
    }
    const MemoryUse after = MeasureMemory();
    check.Expect(rounds.Empty(), rounds.Text());
    // The walk is exact and the real plug-in leaves it unchanged to the
    // byte; the slack is for bookkeeping inside the system libraries.
    constexpr std::uint64_t kHeapTolerance = 4 * 1024;
    constexpr std::uint64_t kCommitTolerance = 1024 * 1024;
    check.Expect(after.heapBytes <= before.heapBytes + kHeapTolerance,
                 "heap blocks in use grew from " + std::to_string(before.heapBytes) + " to " +
                     std::to_string(after.heapBytes) + " bytes");
    check.Expect(after.committed <= before.committed + kCommitTolerance,
                 "committed private memory grew from " + std::to_string(before.committed) +
                     " to " + std::to_string(after.committed) + " bytes");
    for (const std::string& path : {path8, path24, badPath}) {
        check.Expect(IsFileClosed(path), path + " is still open after the calls");
    }
}

const CheckGroup kGroups[] = {
    {"concurrent calls", CheckConcurrentCalls},
    {"GetPicture on eight threads", CheckThreads},
    {"GetPicture leaks", CheckNoLeaks},
};

}  // namespace

std::span<const CheckGroup> ThreadChecks()
{
    return kGroups;
}
