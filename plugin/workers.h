// SPDX-License-Identifier: MIT
// The workers behind the exports. Each export only turns its arguments into a
// mode and calls one of these, so the ANSI and wide twins, the native library,
// the tests and the Windows modules all run the same code.
#pragma once

#include <cstdint>

#include "format/result_code.h"
#include "format/stream_decoder.h"
#include "ifyrv.h"
#include "platform/host_services.h"

enum class InputMode { File, Memory };

// Only the low three bits select the mode; 1 is memory and every other value,
// including the unassigned 2 to 7, is file. Upper bits are the host's own.
constexpr InputMode InputModeFromFlags(std::uint32_t modeFlags)
{
    return (modeFlags & 7u) == 1u ? InputMode::Memory : InputMode::File;
}

// Where a picture comes from: the host's memory, or a file at an offset.
struct PictureSource {
    InputMode mode;
    const void* source;          // the data, or a NUL-terminated path
    bool widePath;               // file mode: the path is wchar_t, not ANSI
    std::int64_t lengthOrOffset; // length of the data, or offset in the file
};

template <typename Char>
std::int32_t CopyPluginInfo(std::int32_t infoIndex, Char* textOut, std::int32_t textOutSize);

// probe is a pointer when any bit above the low 16 is set, else a file handle.
std::int32_t CheckSignature(std::uintptr_t probe);

ResultCode QueryPictureInfo(const PictureSource& source, PictureInfo* info);

// outcome, when given, learns whether the stream held the whole picture; the
// hosts' interface has no way to say so.
ResultCode DecodePicture(const PictureSource& source, host::BlockRef* infoHandleOut,
                         host::BlockRef* bitsHandleOut, ProgressCallback progress, IfyrvLong userData,
                         StreamOutcome* outcome = nullptr);

// Opens the source's file, whichever kind of path it has.
host::FileRef OpenSourceFile(const PictureSource& source);

// The reserved name, matched as a whole with ASCII letters in either case.
bool IsReservedName(const PictureSource& source);
