// SPDX-License-Identifier: MIT
// Test-only: takes a block the plug-in handed over, as a host does: copies
// its bytes out, unlocks it and frees it.
#pragma once

#include <cstdint>
#include <vector>

#include "ifyrv.h"

inline std::vector<std::uint8_t> TakeBlock(IfyrvBlock block)
{
    const auto* bytes = static_cast<const std::uint8_t*>(IfyrvLockBlock(block));
    std::vector<std::uint8_t> copy(bytes, bytes + IfyrvBlockSize(block));
    IfyrvUnlockBlock(block);
    IfyrvFreeBlock(block);
    return copy;
}
