// SPDX-License-Identifier: MIT
// The batch runner: workers take the next job from one atomic counter, so
// the jobs are shared out however long each takes, and every job runs
// exactly once. All output to standard error goes through one mutex, which
// also guards the progress line: a message first clears the line, then the
// line is drawn again below it.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "files.h"
#include "system.h"

namespace {

Lock reportLock;
// Guarded by reportLock.
bool progressShown = false;
std::size_t progressDone = 0;
std::size_t progressFailed = 0;
std::size_t progressTotal = 0;

void DrawProgress()
{
    std::string line = "\r\033[Kyrv: " + std::to_string(progressDone) + " of " + std::to_string(progressTotal) + " done";
    if (progressFailed > 0)
        line += ", " + std::to_string(progressFailed) + " failed";
    WriteText(Stream::Error, line);
}

void ClearProgress() { WriteText(Stream::Error, "\r\033[K"); }

} // namespace

std::string NameOf(const std::string& input) { return input == "-" ? "stdin" : input; }

void ReportFailure(const std::string& input, const std::string& message)
{
    const std::lock_guard<Lock> lock(reportLock);
    if (progressShown)
        ClearProgress();
    WriteText(Stream::Error, "yrv: " + NameOf(input) + ": " + message + "\n");
    if (progressShown)
        DrawProgress();
}

void ReportNote(const std::string& input, const std::string& message) { ReportFailure(input, message); }

std::size_t RunBatch(const std::vector<Job>& jobs, int threads, bool progress, const JobWork& work)
{
    {
        const std::lock_guard<Lock> lock(reportLock);
        progressShown = progress && IsTerminal(Stream::Error);
        progressDone = 0;
        progressFailed = 0;
        progressTotal = jobs.size();
        if (progressShown)
            DrawProgress();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const auto run = [&](int slot) {
        SetWriterSlot(slot);
        for (std::size_t k = next++; k < jobs.size(); k = next++) {
            std::string message;
            try {
                message = work(jobs[k]);
            } catch (const std::exception& e) {
                message = e.what();
            }
            if (!message.empty()) {
                ++failed;
                ReportFailure(jobs[k].input, message);
            }
            const std::lock_guard<Lock> lock(reportLock);
            ++progressDone;
            progressFailed += message.empty() ? 0 : 1;
            if (progressShown)
                DrawProgress();
        }
    };
    const auto count = static_cast<int>(std::min<std::size_t>(
        {jobs.size(), static_cast<std::size_t>(std::max(threads, 1)), std::size_t{kWriterSlots}}));
    if (count <= 1)
        run(0);
    else
        RunOnThreads(count, run);
    const std::lock_guard<Lock> lock(reportLock);
    if (progressShown)
        ClearProgress();
    progressShown = false;
    return failed.load();
}
