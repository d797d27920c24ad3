// SPDX-License-Identifier: MIT
// What every fuzz target shares: the libFuzzer entry point, and the check
// that turns a broken invariant into a crash. Bad input must come back as a
// result code; an invariant that fails is a fault in the plug-in, and the
// fuzzer (or the replay run in CI) must stop on it with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define YRV_FUZZ_CHECK(condition)                                                                 \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
