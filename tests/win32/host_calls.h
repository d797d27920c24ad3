// SPDX-License-Identifier: MIT
// The calls of the Windows host checks, and what a host does with their
// results: one GetPictureInfo call into canary-filled space, one GetPicture
// call with preset handle variables, and the blocks it hands over checked
// the way hosts use them (valid, movable, unlocked, freed with LocalFree)
// before their bytes are compared with the DIB worked out here.
#pragma once

#include "host_harness.h"
#include "test_pictures.h"

#include <string>
#include <vector>

// Which of the twins a call goes to. In file mode the source is then an
// ANSI or a wide path; in memory mode it is the data either way.
enum class Twin { Ansi, Wide };

inline const char* InfoCallName(Twin twin)
{
    return twin == Twin::Wide ? "GetPictureInfoW" : "GetPictureInfo";
}

// One GetPictureInfo (or GetPictureInfoW) call into canary-filled space, then
// the verdict: on success the exact kRecordSize bytes, on failure nothing at
// all. `expected` of kEitherResult admits success or ResultUnsupported, for
// inputs whose treatment is the plug-in's choice; what it then writes must
// still be right. Returns the result and fills *space when given.
constexpr int kEitherResult = 1000;

int CheckInfoCall(Check& check, const Plugin& plugin, const void* source,
                  PluginLong lengthOrOffset, UINT modeFlags, int expected,
                  const ExpectedInfo& info, Twin twin = Twin::Ansi,
                  std::vector<BYTE>* written = nullptr);

// `source` is an ANSI path for GetPicture in file mode, a wide one for
// GetPictureW, and the data for either in memory mode.
struct PictureCall {
    const void* source;
    PluginLong lengthOrOffset;
    UINT modeFlags;
    ProgressCallback progress = nullptr;
    PluginLong userData = 0;
    HandlePreset preset = kCanaryHandles;
    Twin twin = Twin::Ansi;
};

inline const char* PictureCallName(Twin twin)
{
    return twin == Twin::Wide ? "GetPictureW" : "GetPicture";
}

// What every host does with the two blocks of a successful call: each taken
// as a host takes it, then what particular hosts need of any DIB.
Dib TakeBlocks(Findings& findings, HLOCAL info, HLOCAL bits);

// Byte for byte; a bits mismatch is also told as a row and column, which
// tells a flipped row order from a wrong pixel.
void CompareDib(Findings& findings, const Dib& wanted, const Dib& got);

// One call. On failure both variables must hold their preset values; on
// success the blocks are checked, copied into *got and freed.
int CallGetPicture(Findings& findings, const Plugin& plugin, const PictureCall& call, Dib* got);

// The result a call must give, or where the plug-in may choose, either of two.
struct Accepted {
    int result;
    int alternative = kNoAlternative;
    static constexpr int kNoAlternative = -1000;
};

// `wanted` may be null where the pixels are the plug-in's choice.
void ExpectPicture(Findings& findings, const Plugin& plugin, const PictureCall& call,
                   Accepted accepted, const Dib* wanted);

// GetPicture from a file, and for a call that must fail the same again as
// runspi calls it (both variables INVALID_HANDLE_VALUE beforehand); the file
// must be closed afterwards.
void ExpectPictureFromFile(Check& check, const Plugin& plugin, const std::string& path,
                           PluginLong offset, UINT modeFlags, Accepted accepted,
                           const Dib* wanted);

// GetPicture or GetPictureW in memory from guarded pages, and for a call
// that must fail the same again as runspi calls it; the host's buffer must
// come back as it went.
void ExpectPictureFromMemory(Check& check, const Plugin& plugin, Twin twin,
                             std::span<const BYTE> bytes, PluginLong length, UINT modeFlags,
                             Accepted accepted, const Dib* wanted);
