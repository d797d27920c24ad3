// SPDX-License-Identifier: MIT
// What the counting platform layer of bench_memory has seen.
#pragma once

#include <algorithm>
#include <cstddef>

struct HeldBytes {
    std::size_t scratch = 0; // held now
    std::size_t blocks = 0;
    std::size_t peakScratch = 0;
    std::size_t peakTotal = 0; // scratch and blocks together
};

HeldBytes& Held();
