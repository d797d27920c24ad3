// Controls of the portable platform layer that only tests and fuzzers use:
// make one chosen operation fail, and count what is still held, so that a test
// can prove a path hands nothing over and leaves nothing allocated or open.
#pragma once

#include "host_services.h"

namespace host::portable {

enum class Operation { Open, FileSize, Read, Allocate };

// The nth call of the operation from now on (1 = the next one) fails; 0 turns
// the fault off. Allocate counts scratch buffers and blocks together.
void FailOperation(Operation operation, int nth);
void ClearFaults();

int LiveBlocks();
int LiveScratchBuffers();
int OpenFiles();
// How many times a live block is locked now.
int LockCount(BlockRef block);

} // namespace host::portable
