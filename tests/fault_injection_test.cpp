// SPDX-License-Identifier: MIT
// Every platform operation that GetPicture and GetPictureInfo make can fail,
// and each failure must come back as its own result code, with the host's
// variables as they were and no block, buffer or file left behind.
//
// No count of operations is written down here: for each kind of operation the
// test fails its 1st, 2nd, 3rd, ... call until the plug-in makes fewer calls
// than that, which the platform layer reports as a fault still pending. That
// last call must then give exactly what a call without faults gives. So an
// allocation added to the plug-in later is covered without editing this file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ifyrv.h"
#include "support/instrumented_services.h"
#include "support/blocks.h"
#include "support/sample_pictures.h"
#include "support/temp_dir.h"

namespace {

using host::instrumented::Operation;

IfyrvBlock const kUntouched = reinterpret_cast<IfyrvBlock>(0x5A5A5A5A);

struct Outcome {
    int32_t result = -100;
    std::vector<uint8_t> info; // GetPicture: the info block; GetPictureInfo: the record
    std::vector<uint8_t> bits;
    bool hostVariablesUntouched = true;
};

Outcome CallGetPicture(const char* source, int32_t lengthOrOffset, uint32_t flags)
{
    IfyrvBlock info = kUntouched;
    IfyrvBlock bits = kUntouched;
    Outcome out;
    out.result = GetPicture(source, lengthOrOffset, flags, &info, &bits, nullptr, 0);
    if (out.result == 0) {
        out.info = TakeBlock(info);
        out.bits = TakeBlock(bits);
    } else {
        out.hostVariablesUntouched = info == kUntouched && bits == kUntouched;
    }
    return out;
}

Outcome CallGetPictureInfo(const char* source, int32_t lengthOrOffset, uint32_t flags)
{
    PictureInfo record;
    std::memset(&record, 0xCD, sizeof record);
    Outcome out;
    out.result = GetPictureInfo(source, lengthOrOffset, flags, &record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    out.info.assign(bytes, bytes + sizeof record);
    if (out.result != 0)
        out.hostVariablesUntouched = out.info == std::vector<uint8_t>(sizeof record, 0xCD);
    return out;
}

struct Call {
    const char* name;
    bool picture;    // GetPicture, else GetPictureInfo
    bool memoryMode;
    // The code each kind of failure must give; 0 where the call never makes
    // that operation. Indexed by Operation: Open, FileSize, Read, Allocate.
    int32_t expected[4];
};

constexpr Call kCalls[] = {
    {"GetPicture from a file", true, false, {6, 8, 6, 4}},
    {"GetPicture from memory", true, true, {0, 0, 0, 4}},
    // A failed read is reported as unsupported here, and nothing is allocated.
    {"GetPictureInfo from a file", false, false, {6, 0, 2, 0}},
    {"GetPictureInfo from memory", false, true, {0, 0, 0, 0}},
};

constexpr Operation kOperations[] = {Operation::Open, Operation::FileSize, Operation::Read, Operation::Allocate};
constexpr const char* kOperationNames[] = {"open", "file size", "read", "allocation"};

TEST(FaultInjection, EveryFailingOperationGivesItsCodeAndLeavesNothing)
{
    TempDir dir;
    const std::vector<SamplePicture> pictures = AllSamplePictures(YRV_TEST_DATA "/valid");
    ASSERT_FALSE(pictures.empty());
    int failedCalls = 0;
    for (const SamplePicture& picture : pictures) {
        const std::string path = dir.Write("picture.yrv", picture.bytes);
        for (const Call& call : kCalls) {
            const auto run = [&] {
                const char* source = call.memoryMode ? reinterpret_cast<const char*>(picture.bytes.data()) : path.c_str();
                const int32_t lengthOrOffset = call.memoryMode ? static_cast<int32_t>(picture.bytes.size()) : 0;
                const uint32_t flags = call.memoryMode ? 1 : 0;
                return call.picture ? CallGetPicture(source, lengthOrOffset, flags)
                                    : CallGetPictureInfo(source, lengthOrOffset, flags);
            };
            const Outcome clean = run();
            ASSERT_EQ(clean.result, 0) << picture.name << ", " << call.name;

            for (int op = 0; op < 4; ++op) {
                const std::string where = picture.name + ", " + call.name + ", " + kOperationNames[op];
                int nth = 1;
                for (;; ++nth) {
                    ASSERT_LT(nth, 100) << where << ": the call never stops making this operation";
                    host::instrumented::FailOperation(kOperations[op], nth);
                    const Outcome failed = run();
                    const bool struck = host::instrumented::PendingFault(kOperations[op]) == 0;
                    host::instrumented::ClearFaults();
                    EXPECT_EQ(host::instrumented::LiveBlocks(), 0) << where << " #" << nth;
                    EXPECT_EQ(host::instrumented::LiveScratchBuffers(), 0) << where << " #" << nth;
                    EXPECT_EQ(host::instrumented::OpenFiles(), 0) << where << " #" << nth;
                    if (!struck) {
                        // Fewer than nth such operations: the call ran as if
                        // nothing had been armed.
                        EXPECT_EQ(failed.result, clean.result) << where;
                        EXPECT_EQ(failed.info, clean.info) << where;
                        EXPECT_EQ(failed.bits, clean.bits) << where;
                        break;
                    }
                    ++failedCalls;
                    EXPECT_NE(call.expected[op], 0) << where << ": an operation this call must not make";
                    EXPECT_EQ(failed.result, call.expected[op]) << where << " #" << nth;
                    EXPECT_TRUE(failed.hostVariablesUntouched) << where << " #" << nth;
                }
                // A call that can fail this way makes the operation at least once.
                if (call.expected[op] != 0) {
                    EXPECT_GT(nth, 1) << where << ": never made";
                }
            }
        }
    }
    std::printf("fault injection: %zu pictures, %d failed calls\n", pictures.size(), failedCalls);
}

} // namespace
