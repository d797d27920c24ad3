// Result codes returned by every export, and the input mode taken from an
// export's flag argument. These values are part of the host interface: hosts
// compare them numerically, so they never change.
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

enum class InputMode { File, Memory };

// Only the low three bits select the mode; 1 is memory and every other value,
// including the unassigned 2 to 7, is file. Upper bits are the host's own.
constexpr InputMode InputModeFromFlags(std::uint32_t modeFlags)
{
    return (modeFlags & 7u) == 1u ? InputMode::Memory : InputMode::File;
}
