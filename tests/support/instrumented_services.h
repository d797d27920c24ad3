// SPDX-License-Identifier: MIT
// The tests' and fuzzers' platform layer: the portable one, plus controls
// to make one chosen operation fail, to cap what one allocation may ask for,
// and counts of what is still held, so that a test can prove a path hands
// nothing over and leaves nothing allocated or open. A handle this layer
// never handed out (or already freed) aborts, so a double free is a crash,
// not a quiet pass. Only test programs link it; the shipped library and the
// tool link the plain layer.
#pragma once

#include "platform/host_services.h"

namespace host::instrumented {

enum class Operation { Open, FileSize, Read, Allocate };

// The nth call of the operation from now on (1 = the next one) fails; 0 turns
// the fault off. Allocate counts scratch buffers and blocks together.
void FailOperation(Operation operation, int nth);
void ClearFaults();
// Calls of the operation still to come before the chosen one fails: 0 once it
// has failed (or when none was chosen), so a test can tell a fault that
// struck from one the call never reached.
int PendingFault(Operation operation);

// Any one scratch buffer or block larger than maxBytes is refused as if the
// heap were exhausted; 0 lifts the cap. Lets tests and fuzzers meet the
// largest legal pictures without committing gigabytes.
void LimitAllocation(std::size_t maxBytes);
// The largest size any scratch buffer or block was asked for since the last
// reset, refused requests included: what a picture made the plug-in want.
std::size_t LargestRequest();
// The same for scratch buffers alone.
std::size_t LargestScratchRequest();
void ResetLargestRequest();

int LiveBlocks();
int LiveScratchBuffers();
int OpenFiles();
// How many times a live block is locked now.
int LockCount(BlockRef block);

} // namespace host::instrumented
