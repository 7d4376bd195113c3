// libFuzzer's entry points. Before fuzzing, every seed in the folder named by
// ZAN_FUZZ_SEEDS must load: a target whose seeds never reach its parser would
// fuzz nothing.
#include "tests/fuzz/harness.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz {

void Fail(const char* rule) {
    std::fprintf(stderr, "fuzz rule broken: %s\n", rule);
    std::abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("ZAN_FUZZ_SEEDS");
    if (folder == nullptr) return 0;
    int loaded = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const fuzz::Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!fuzz::LoadInput(bytes.data(), bytes.size())) {
            std::fprintf(stderr, "seed %s does not load\n", entry.path().c_str());
            std::exit(1);
        }
        ++loaded;
    }
    if (error || loaded == 0) {
        std::fprintf(stderr, "no seeds in %s\n", folder);
        std::exit(1);
    }
    std::fprintf(stderr, "%d seeds load\n", loaded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzz::LoadInput(data, size);
    return 0;
}
