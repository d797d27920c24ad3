// SPDX-License-Identifier: MIT
// `yrv rescue`: every YRV picture in folders converted to PNG, in a tree of
// the same shape, resumably, with a report of what each picture held.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "yrv.h"

struct RescueOptions {
    std::vector<std::string> sources; // folders, or files
    std::string directory;            // where the tree of PNGs goes
    int jobs = 1;
    bool quiet = false;
    bool followLinks = false; // -L: symbolic links are followed wherever they lead
    bool report = true;       // yrv-report.jsonl and yrv-report.html in the directory
    Levels levels = Levels::Viewer;
    yrv::Limits limits;
};

// Status 0 when every picture found was converted or already done, 1 when
// some failed or a folder could not be read.
int RunRescue(const RescueOptions& options);

// The report's names in the output folder.
inline constexpr const char* kReportLines = "yrv-report.jsonl";
inline constexpr const char* kReportPage = "yrv-report.html";
