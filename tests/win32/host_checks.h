// SPDX-License-Identifier: MIT
// The areas of the Windows host checks. Each area is a few groups of
// checks, and each runs as a test of its own (spi_host check AREA ...), so
// that a failure names its area; each group stands alone within its area.
#pragma once

#include "host_calls.h"

#include <span>
#include <string>

struct CheckGroup {
    const char* name;
    void (*run)(CheckContext&);
};

// The exports, the information strings, IsSupported, GetPreview, reloading.
std::span<const CheckGroup> SurfaceChecks();
// GetPictureInfo in memory and from files.
std::span<const CheckGroup> PictureInfoChecks();
// GetPicture on made pictures and the fixtures, its failures, the reserved
// name, and the blocks as particular hosts use them.
std::span<const CheckGroup> DecodeChecks();
// The progress callback and cancelling.
std::span<const CheckGroup> ProgressChecks();
// Calls on several threads at once, and leaks.
std::span<const CheckGroup> ThreadChecks();
// The wide entry points on names outside the ANSI code page.
std::span<const CheckGroup> WideChecks();
#ifdef _WIN64
// The values that only the 64-bit form carries in full.
std::span<const CheckGroup> Win64Checks();
#endif

// The first group of the surface area, which names the exports that are
// missing when the plug-in lacks some.
void CheckExports(CheckContext& context);

// ---------------------------------------------------------------------------
// Shared by the progress area and the 64-bit one.

struct ProgressPictures {
    Picture oneRow;
    Picture threeRows;
    Picture sevenRows;  // its file is the one the file-mode cases read
};
ProgressPictures MakeProgressPictures();

struct ProgressCase {
    const char* name;
    const Picture& picture;
    bool fileMode;
    PluginLong userData;
    int stopAtCall;  // index of the call that answers stopValue; -1: none
    int stopValue;
    Twin twin = Twin::Ansi;
};

// One GetPicture call with a logging callback: one call per row after its
// copy, rows counting down to 0, the last row index and the host's value
// passed unchanged, on the caller's thread; nonzero stops. `path` is the
// picture's file, for a file-mode case.
void CheckProgressCase(const Plugin& plugin, const ProgressCase& entry, const std::string& path);
