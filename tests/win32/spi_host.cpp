// SPDX-License-Identifier: MIT
// spi_host: a Windows host of our own that checks the ifyrv import plug-in,
// in either of its forms: ifyrv.spi (32-bit) or ifyrv.sph (64-bit). The
// program is built for the same architecture as the module it loads.
//
//   spi_host check AREA PLUGIN [FIXTURE_DIR]
//       every check of one area (see kAreas), and with FIXTURE_DIR every
//       NAME.yrv there against its NAME.bmp; exit 0 only if all pass
//
// It loads the plug-in by path, finds the five exports and their five wide
// twins by their plain names and calls them the way the strictest viewers
// do, comparing every result code and every byte written with what the
// interface promises. Each area runs as a test of its own, so a failure
// names its area; within an area each check is one line of the summary.
//
// Every byte handed to the plug-in ends at a no-access page and sits on
// read-only pages, so reading one byte too far or writing the host's input
// faults at once instead of passing by luck; how the rest of the harness
// catches a faulty plug-in is told in host_harness.h.
#include "host_checks.h"

#include <cstdio>
#include <cstring>

namespace {

struct Area {
    const char* name;
    std::span<const CheckGroup> (*groups)();
};

const Area kAreas[] = {
    {"surface", SurfaceChecks},   {"info", PictureInfoChecks}, {"decode", DecodeChecks},
    {"progress", ProgressChecks}, {"threads", ThreadChecks},   {"wide", WideChecks},
#ifdef _WIN64
    {"64bit", Win64Checks},
#endif
};

int RunChecks(const Area& area, const std::string& pluginPath, const std::string& fixtureFolder)
{
    CheckContext context;
    context.pluginPath = pluginPath;
    context.fixtureFolder = fixtureFolder;
    {
        Check check("load " + pluginPath);
        context.plugin = LoadPlugin(pluginPath);
        if (context.plugin.module == nullptr) {
            check.Expect(false, "LoadLibraryA failed with error " + std::to_string(GetLastError()));
        } else if (!HasAllExports(context.plugin)) {
            check.Expect(false, "one or more of the ten exports is missing");
        }
    }
    if (!HasAllExports(context.plugin)) {
        if (context.plugin.module != nullptr) {
            CheckExports(context);  // names the missing ones
        }
        PrintSummary();
        return 1;
    }
    {
        Check check("create a scratch folder");
        check.Expect(context.scratch.Create(), "cannot create a folder under GetTempPathA");
    }
    if (!context.scratch.Folder().empty()) {
        for (const CheckGroup& group : area.groups()) {
            BeginStep(group.name);
            group.run(context);
        }
        Check check("remove the scratch folder");
        check.Expect(context.scratch.Remove(), "a scratch file could not be removed: still open?");
    }
    FreeLibrary(context.plugin.module);
    return PrintSummary() ? 0 : 1;
}

int PrintUsage()
{
    std::string areas;
    for (const Area& area : kAreas) {
        areas += std::string(areas.empty() ? "" : "|") + area.name;
    }
    std::fprintf(stderr, "usage: spi_host check %s PLUGIN [FIXTURE_DIR]\n", areas.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc != 4 && argc != 5) || std::strcmp(argv[1], "check") != 0) {
        return PrintUsage();
    }
    for (const Area& area : kAreas) {
        if (std::strcmp(argv[2], area.name) == 0) {
            static char title[64];
            std::snprintf(title, sizeof title, "host checks, %s", area.name);
            StartHostWatch(title);
            return RunChecks(area, ToWindowsPath(argv[3]), argc == 5 ? ToWindowsPath(argv[4]) : "");
        }
    }
    return PrintUsage();
}
