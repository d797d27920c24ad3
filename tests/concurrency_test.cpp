// SPDX-License-Identifier: MIT
// Many host threads calling the plug-in at once, through the shared library
// libifyrv.so as a Linux host loads it: every call must give exactly what the
// same call gives when it runs alone. The plug-in keeps no state between
// calls, so this holds only as long as nothing in it is shared by accident
// (a static buffer, a cached descriptor, a counter). Under ThreadSanitizer
// (the tsan tree) a data race fails the run even where the results agree.
//
// Rounds alternate between every thread decoding the same picture at the
// same moment (started together at a barrier) and each thread decoding a
// different one; both modes and both exports are mixed in.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ifyrv.h"
#include "support/sample_pictures.h"
#include "support/temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 48;
constexpr std::size_t kTogetherRun = 6; // jobs all threads take in the same order

struct Job {
    const SamplePicture* picture;
    std::string path; // the picture as a file
    bool memoryMode;
    bool picturePath; // GetPicture, else GetPictureInfo
};

std::uint64_t Fnv(std::uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t k = 0; k < size; ++k)
        hash = (hash ^ bytes[k]) * 0x100000001B3u;
    return hash;
}

thread_local int32_t tCallerId = -1;
thread_local int tProgressCalls = 0;
std::atomic<int> strayCallbacks{0};

// The callback must run on the thread that called GetPicture, with that
// thread's own host value.
int32_t IFYRV_CALL CountRows(int32_t, int32_t, int32_t userData)
{
    if (userData != tCallerId)
        ++strayCallbacks;
    ++tProgressCalls;
    return 0;
}

// The result code and a digest of everything handed to the host.
std::uint64_t RunJob(const Job& job)
{
    const char* source = job.memoryMode ? reinterpret_cast<const char*>(job.picture->bytes.data()) : job.path.c_str();
    const int32_t lengthOrOffset = job.memoryMode ? static_cast<int32_t>(job.picture->bytes.size()) : 0;
    const uint32_t flags = job.memoryMode ? 1 : 0;
    std::uint64_t hash = 0xCBF29CE484222325u;
    if (!job.picturePath) {
        PictureInfo record{};
        const int32_t result = GetPictureInfo(source, lengthOrOffset, flags, &record);
        hash = Fnv(hash, &result, sizeof result);
        return Fnv(hash, &record, sizeof record);
    }
    IfyrvBlock info = nullptr;
    IfyrvBlock bits = nullptr;
    const int32_t result = GetPicture(source, lengthOrOffset, flags, &info, &bits, CountRows, tCallerId);
    hash = Fnv(hash, &result, sizeof result);
    if (result == 0) {
        for (IfyrvBlock block : {info, bits}) {
            hash = Fnv(hash, IfyrvLockBlock(block), IfyrvBlockSize(block));
            IfyrvUnlockBlock(block);
            IfyrvFreeBlock(block);
        }
    }
    return hash;
}

TEST(Concurrency, ManyThreadsGiveWhatOneThreadGives)
{
    TempDir dir;
    const std::vector<SamplePicture> pictures = AllSamplePictures(YRV_TEST_DATA "/valid");
    ASSERT_FALSE(pictures.empty());
    std::vector<Job> jobs;
    for (const SamplePicture& picture : pictures) {
        const std::string path = dir.Write(picture.name, picture.bytes);
        for (const bool memoryMode : {true, false})
            for (const bool picturePath : {true, false})
                jobs.push_back({&picture, path, memoryMode, picturePath});
    }

    std::vector<std::uint64_t> alone;
    for (const Job& job : jobs)
        alone.push_back(RunJob(job));

    std::barrier start(kThreads);
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
    std::atomic<int> progressCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tCallerId = 1000 + t;
            for (int round = 0; round < kRounds; ++round) {
                const bool together = round % 2 == 0;
                start.arrive_and_wait();
                // Together: the same few jobs for all threads, in the same
                // order, other ones each round. Apart: each thread its own
                // slice of the jobs.
                const std::size_t first = together ? static_cast<std::size_t>(round / 2) * kTogetherRun % jobs.size()
                                                   : static_cast<std::size_t>(t + round * kThreads) % jobs.size();
                const std::size_t count = together ? kTogetherRun : (jobs.size() + kThreads - 1) / kThreads;
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t j = (first + k * (together ? 1 : kThreads)) % jobs.size();
                    if (RunJob(jobs[j]) != alone[j])
                        ++mismatches;
                    ++calls;
                }
            }
            progressCalls += tProgressCalls;
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(strayCallbacks.load(), 0);
    EXPECT_GT(progressCalls.load(), 0);
    std::printf("concurrency: %d calls on %d threads over %zu jobs (%zu pictures), %d progress calls\n",
                calls.load(), kThreads, jobs.size(), pictures.size(), progressCalls.load());
}

} // namespace
