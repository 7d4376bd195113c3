#include "jit/cache/perf_map.h"

#include <unistd.h>

namespace jit {

namespace {

std::FILE* s_out = nullptr;
bool s_ownFile = false;

}  // namespace

void JitSetPerfMap(std::FILE* out) {
    if (s_ownFile && s_out != nullptr && s_out != out) std::fclose(s_out);
    s_out = out;
    s_ownFile = false;
}

bool JitPerfMapOn() { return s_out != nullptr; }

std::string JitPerfMapPath() { return "/tmp/perf-" + std::to_string(static_cast<long>(getpid())) + ".map"; }

bool JitOpenPerfMapFile() {
    std::FILE* f = std::fopen(JitPerfMapPath().c_str(), "w");
    if (f == nullptr) return false;
    JitSetPerfMap(f);
    s_ownFile = true;
    return true;
}

void JitMapBlock(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits) {
    if (s_out == nullptr || hostBytes == 0) return;
    std::fprintf(s_out, "%llx %zx zan%u %llx chain %llx\n", static_cast<unsigned long long>(hostAddress), hostBytes,
                 codeBits, static_cast<unsigned long long>(guestLinear), static_cast<unsigned long long>(chainLinear));
    // perf reads the file after the process ends, however it ends.
    std::fflush(s_out);
}

}  // namespace jit
