/*
 * Times three translator steps one after another, a bare serialization, a full build of a one-RET
 * block and the entry of a block already built, then prints the averages together. The passes
 * share one code buffer, and the entry pass runs the blocks the build pass left there.
 */
#include "bench_jit.h"

#include <chrono>
#include <cstdio>

#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/emit/emitter.h"

namespace {

using Clock = std::chrono::steady_clock;

// The mean includes the loop and the call of body, which gets the run's index; count must not be
// 0, as it divides.
template <typename F>
double NanosecondsEach(u32 count, F body) {
    const auto start = Clock::now();
    for (u32 i = 0; i < count; ++i) body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

}  // namespace

int BenchJit() {
    jit::CodeBuffer buffer;
    constexpr size_t kBytes = 1 << 20;
    if (!buffer.Open(kBytes)) {
        std::fprintf(stderr, "[ERROR] no code buffer in two views\n");
        return 1;
    }
    constexpr u32 kCount = 1000000;
    // Blocks at 64-byte steps over 256 KB, as a filling code area places them.
    constexpr size_t kStep = 64;
    constexpr size_t kSpan = 256 * 1024;
    const double serialize = NanosecondsEach(kCount, [](u32) { jit::CodeBuffer::Serialize(); });
    bool refused = false;
    const double build = NanosecondsEach(kCount, [&](u32 i) {
        // 4096 slots, reused in turn: i = 4097 gives 262208 % 262144 = 64, the second slot again.
        const size_t at = (i * kStep) % kSpan;
        jit::Emitter e(buffer, at, at + kStep);
        e.Ret();
        refused |= !e.Finish();
        // The RET was written through another address than the one it runs from, so the processor
        // must serialize before entering it or it may run stale bytes.
        jit::CodeBuffer::Serialize();
        jit::JitEnter(buffer.ExecBase() + at);
    });
    const double enter = NanosecondsEach(kCount, [&](u32 i) { jit::JitEnter(buffer.ExecBase() + (i * kStep) % kSpan); });
    if (refused) {
        std::fprintf(stderr, "[ERROR] the emitter refused a RET\n");
        return 1;
    }
    std::printf("translator fixed costs, nanoseconds each, %u per figure\n", kCount);
    std::printf("%-44s %9.1f\n", "write-view serialization (IRETQ to self)", serialize);
    std::printf("%-44s %9.1f\n", "empty block build (RET, serialize, enter)", build);
    std::printf("%-44s %9.1f\n", "  of which entering a built block", enter);
    return 0;
}
