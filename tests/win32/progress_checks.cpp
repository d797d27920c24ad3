// SPDX-License-Identifier: MIT
// Host checks, progress area: the callback of GetPicture and GetPictureW,
// in memory and in file mode, and cancelling at any row. One call per row
// after its copy, rows counting down to 0, the last row index and the
// host's value passed unchanged; nonzero stops. The values only the 64-bit
// form carries in full are in win64_checks.cpp.
#include "host_checks.h"

#include <climits>

namespace {

struct ProgressLog {
    std::vector<std::string> calls;  // "(row,last,value)"
    int stopAtCall = -1;             // index of the call that answers stopValue; -1: none
    int stopValue = 0;
    DWORD thread = 0;
    bool otherThread = false;
};
ProgressLog* gProgressLog = nullptr;  // main thread only

// The value in all its bits, so one cut to 32 bits on the way shows.
std::string FormatProgressCall(int row, int lastRow, PluginLong userData)
{
    // Built from a string, not from "(" + ...: GCC 12 at -O3 sees a false
    // overlap in the char* + string form once this is inlined (-Wrestrict).
    std::string text = "(";
    text += std::to_string(row) + "," + std::to_string(lastRow) + "," +
            HexOf(static_cast<ULONG_PTR>(userData)) + ")";
    return text;
}

int WINAPI LogProgress(int row, int lastRow, PluginLong userData)
{
    ProgressLog& log = *gProgressLog;
    log.otherThread = log.otherThread || GetCurrentThreadId() != log.thread;
    log.calls.push_back(FormatProgressCall(row, lastRow, userData));
    return static_cast<int>(log.calls.size()) - 1 == log.stopAtCall ? log.stopValue : 0;
}

std::string JoinCalls(const std::vector<std::string>& calls)
{
    std::string text;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (k == 12 && calls.size() > 13) {
            return text + " ... (" + std::to_string(calls.size()) + " calls)";
        }
        text += (k == 0 ? "" : " ") + calls[k];
    }
    return text.empty() ? "none" : text;
}

void CheckProgress(CheckContext& context)
{
    const ProgressPictures pictures = MakeProgressPictures();
    const Picture& oneRow = pictures.oneRow;
    const Picture& threeRows = pictures.threeRows;
    const Picture& sevenRows = pictures.sevenRows;
    const std::string sevenPath = context.scratch.Write("seven-rows.yrv", sevenRows.file);
    const ProgressCase kCases[] = {
        {"height 1", oneRow, false, 0x12345678, -1, 0},
        {"height 3", threeRows, false, 0x12345678, -1, 0},
        {"height 7, negative value", sevenRows, false, -5, -1, 0},
        {"height 7, value 0x80000000, file mode", sevenRows, true, LONG_MIN, -1, 0},
        {"height 1, stop at its only call", oneRow, false, 42, 0, 1},
        {"height 3, stop at the first call", threeRows, false, 42, 0, 1},
        {"height 3, stop at the last call (row 0) with -1", threeRows, false, 42, 2, -1},
        {"height 7, stop at the fourth call with 0x100", sevenRows, false, 42, 3, 0x100},
        {"height 7, stop at the first call, file mode", sevenRows, true, 42, 0, 1},
        {"height 3, memory mode through GetPictureW", threeRows, false, 0x12345678, -1, 0,
         Twin::Wide},
        {"height 7, stop at the fourth call, file mode through GetPictureW", sevenRows, true,
         -7, 3, 1, Twin::Wide},
    };
    for (const ProgressCase& entry : kCases) {
        CheckProgressCase(context.plugin, entry, sevenPath);
    }
}

const CheckGroup kGroups[] = {
    {"GetPicture progress", CheckProgress},
};

}  // namespace

std::span<const CheckGroup> ProgressChecks()
{
    return kGroups;
}

ProgressPictures MakeProgressPictures()
{
    return {MakePatternPicture("one row", {.width = 5, .height = 1}),
            MakePatternPicture("three rows", {.pixelFormat = 2, .width = 3, .height = 3}),
            MakePatternPicture("seven rows", {.width = 4, .height = 7})};
}

void CheckProgressCase(const Plugin& plugin, const ProgressCase& entry, const std::string& path)
{
    Check check(std::string("GetPicture progress: ") + entry.name);
    ProgressLog log;
    log.stopAtCall = entry.stopAtCall;
    log.stopValue = entry.stopValue;
    log.thread = GetCurrentThreadId();
    gProgressLog = &log;
    const GuardedInput memory(entry.picture.file);
    const std::wstring widePath = Widen(path);
    const void* filePath = entry.twin == Twin::Wide ? static_cast<const void*>(widePath.c_str())
                                                    : path.c_str();
    const PictureCall call =
        entry.fileMode
            ? PictureCall{filePath, 0, kFileMode, LogProgress, entry.userData, kCanaryHandles,
                          entry.twin}
            : PictureCall{memory.Source(), static_cast<PluginLong>(entry.picture.file.size()),
                          kMemoryMode, LogProgress, entry.userData, kCanaryHandles, entry.twin};
    const bool stops = entry.stopAtCall >= 0;
    ExpectPicture(check, plugin, call, {stops ? ResultCancelled : ResultSuccess},
                  &entry.picture.dib);
    gProgressLog = nullptr;

    const int last = static_cast<int>(entry.picture.height) - 1;
    std::vector<std::string> wanted;
    for (int row = last; row >= 0 && (!stops || last - row <= entry.stopAtCall); --row) {
        wanted.push_back(FormatProgressCall(row, last, entry.userData));
    }
    check.Expect(log.calls == wanted, "callback calls " + JoinCalls(log.calls) + ", expected " +
                                          JoinCalls(wanted));
    check.Expect(!log.otherThread, "the callback ran on another thread");
    if (entry.fileMode) {
        check.Expect(IsFileClosed(path), "the file is still open after the call");
    }
}
