// SPDX-License-Identifier: MIT
// Inputs and outputs as image tools are expected to treat them: "-" is
// standard input or output, an output appears whole or not at all, and an
// existing file is replaced only when asked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Call once, before any thread starts: installs what removes the temporary
// files of writes in progress when the tool is stopped. On POSIX those are
// the SIGINT, SIGTERM and SIGHUP handlers, and it also reads the umask for
// new files and ignores SIGPIPE (a closed standard output becomes a write
// error) and SIGXFSZ (a file-size limit becomes a write error); on Windows it is a console control handler (Ctrl+C, Ctrl+Break,
// the console closing).
void PrepareFiles();

// The slot, 0 to kWriterSlots - 1, in which this thread registers its
// temporary file for the handler that removes it when the tool is stopped.
// Each writing thread needs its own.
inline constexpr int kWriterSlots = 256;
void SetWriterSlot(int slot);

bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// "" when path may be written (overwrite: -f), else the message that says
// why not: it exists, or it is a directory (which even -f does not
// replace). Standard output ("-") may always be written.
std::string CheckOutput(const std::string& path, bool overwrite);

// Writes the bytes to a temporary file beside path, flushes it to the disk
// and renames it into place. Without overwrite the rename refuses an
// existing path, so a file that appeared meanwhile is not replaced either.
// With it, a regular file is replaced by one with its permissions (and on
// POSIX its owner where allowed), a symbolic link is written through, and
// what is not a regular file (a FIFO, a device) is written in place. On
// failure nothing is left.
//
// modified, when given, becomes the new file's modification time (and its
// access time), set before the rename: a file that appears under its name
// already has it.
struct FileTime {
    std::int64_t seconds = 0; // since 1970, UTC
    std::int32_t nanoseconds = 0;
};
bool WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes, bool overwrite, std::string& error,
                 const FileTime* modified = nullptr);
