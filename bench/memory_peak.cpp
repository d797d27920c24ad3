// SPDX-License-Identifier: MIT
// bench_memory: what one GetPicture call holds at its peak besides the two
// blocks it hands over and the input, for each prepared picture, in memory
// mode (the host's buffer is the input) and in file mode (the plug-in reads
// the file into a buffer of its own).
//
// Usage: bench_memory PREPARED   (the folder of decode_bench --prepare)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "counting_services.h"
#include "ifyrv.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_memory PREPARED\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::ifstream table(folder / "prepared.tsv");
    std::string line;
    std::printf("%-20s %10s %10s %10s %12s %12s\n", "picture", "decoded", "bits", "input", "beyond/mem", "beyond/file");
    while (std::getline(table, line)) {
        std::string name;
        std::istringstream(line) >> name;
        std::string stem = name;
        stem[stem.find('/')] = '-';
        const std::string path = (folder / (stem + ".yrv")).string();
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t beyond[2] = {0, 0};
        std::size_t bits = 0;
        for (const bool memory : {true, false}) {
            Held() = HeldBytes{};
            IfyrvBlock info = nullptr;
            IfyrvBlock bitsBlock = nullptr;
            const int result = memory ? GetPicture(file.data(), static_cast<IfyrvLong>(file.size()), 1, &info,
                                                   &bitsBlock, nullptr, 0)
                                      : GetPicture(path.c_str(), 0, 0, &info, &bitsBlock, nullptr, 0);
            if (result != 0) {
                std::fprintf(stderr, "bench_memory: %s: GetPicture gave %d\n", name.c_str(), result);
                return 1;
            }
            bits = IfyrvBlockSize(bitsBlock);
            const std::size_t handed = IfyrvBlockSize(info) + bits;
            // Blocks count in full from the moment they are obtained; the
            // input buffer of file mode is the file's size.
            beyond[memory ? 0 : 1] = Held().peakTotal - handed - (memory ? 0 : file.size());
            IfyrvFreeBlock(info);
            IfyrvFreeBlock(bitsBlock);
        }
        std::size_t decoded = 0;
        std::istringstream fields(line);
        std::string skip;
        fields >> skip >> skip >> skip >> skip >> decoded;
        std::printf("%-20s %10zu %10zu %10zu %12zu %12zu\n", name.c_str(), decoded, bits, file.size(), beyond[0],
                    beyond[1]);
    }
    return 0;
}
