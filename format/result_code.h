// SPDX-License-Identifier: MIT
// Result codes returned by every export. These values are part of the host
// interface: hosts compare them numerically, so they never change. They live
// with the format because its header parser already answers in them.
#pragma once

#include <cstdint>

enum ResultCode : std::int32_t {
    ResultNotImplemented = -1,
    ResultSuccess = 0,
    ResultCancelled = 1,
    ResultUnsupported = 2,
    ResultNoMemory = 4,
    ResultReadError = 6,
    ResultInternalError = 8,
};
