// SPDX-License-Identifier: MIT
// A plain main for the fuzz targets, so that their corpora run in every
// ordinary build (gcc, the sanitizers, -m32) without libFuzzer:
//
//   fuzz_TARGET FILE_OR_FOLDER...
//
// Every file named, and every file under every folder named (in sorted
// order, so runs are alike everywhere), goes through the target once. A
// broken invariant aborts inside the target, and the run fails with the name
// of the input printed just before. A path that does not exist, or a run
// that finds no input at all, also fails: a corpus that went missing must
// not pass as a corpus that passed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_target.h"

namespace {

bool CollectInputs(const std::filesystem::path& path, std::vector<std::filesystem::path>& inputs)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        inputs.push_back(path);
        return true;
    }
    if (!std::filesystem::is_directory(path, error))
        return false;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file())
            found.push_back(entry.path());
    }
    if (error)
        return false;
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int k = 1; k < argc; ++k) {
        if (!CollectInputs(argv[k], inputs)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[k]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs; usage: %s FILE_OR_FOLDER...\n", argc > 0 ? argv[0] : "replay");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
            return 1;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // Named before running, so a crash is reported against its input.
        std::fprintf(stderr, "replay: %s\n", path.string().c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replay: %zu inputs, no invariant failed\n", inputs.size());
    return 0;
}
