// SPDX-License-Identifier: MIT
// Runs one conversion per input on a pool of threads, reports each failure
// as "yrv: FILE: message" and, on a terminal, a progress line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Job {
    std::string input;  // a path, or "-"
    std::string output; // a path, or "-"
};

// Returns an empty string on success, else the message for the input.
using JobWork = std::function<std::string(const Job&)>;

// The name an input goes by in messages.
std::string NameOf(const std::string& input);

// Prints "yrv: FILE: message" on standard error. Thread-safe, and keeps
// the progress line, if any, below the messages.
void ReportFailure(const std::string& input, const std::string& message);

// The same for a warning or a note about an input that still succeeds.
void ReportNote(const std::string& input, const std::string& message);

// Runs every job once, on up to `threads` threads (at most one per job and
// kWriterSlots in all). `progress` asks for the progress line, drawn only
// when standard error is a terminal. Returns how many jobs failed.
std::size_t RunBatch(const std::vector<Job>& jobs, int threads, bool progress, const JobWork& work);
