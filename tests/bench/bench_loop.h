// Runs a counted guest loop in 32-bit protected mode with paging on and in
// 64-bit mode and prints one line each: the instructions of one unit
// (x87, SSE) per second, MIPS and ns per instruction.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "../cpu/interp/guest_machine.h"

// code is loaded at 0x7C00 with the stack at 0x7000; fill puts the data
// in place. unitInstructions are those of the unit, allInstructions every
// one the loop executes. Returns 1 when a run does not start or halt.
inline int BenchUnitLoop(const char* unit, const std::vector<u8>& code, u64 unitInstructions, u64 allInstructions,
                         const std::function<void(guest::CGuestMachine&)>& fill) {
    using Clock = std::chrono::steady_clock;
    constexpr u32 kLoad = 0x7C00, kStack = 0x7000;
    constexpr i32 kSlice = 1000000;
    const std::pair<const char*, guest::Mode> modes[] = {{"32-bit protected, paging on", guest::Mode::Paged32},
                                                         {"64-bit mode", guest::Mode::Long64}};
    for (const auto& [name, mode] : modes) {
        auto m = guest::StartMachine();
        if (!m || !m->Enter(mode, kLoad, kStack)) {
            std::fprintf(stderr, "[ERROR] the guest machine does not start\n");
            return 1;
        }
        m->Load(kLoad, code);
        fill(*m);
        X86Rflags |= 0x200;
        const auto start = Clock::now();
        const auto stop = m->RunUntilHalt(kSlice, ~0ull);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (stop != guest::CGuestMachine::Stop::Halted) {
            std::fprintf(stderr, "[ERROR] the loop did not halt\n");
            return 1;
        }
        std::printf("%-30s %8.3f s %9.1f million %s instructions/s %9.1f MIPS %7.2f ns/instruction\n", name, seconds,
                    unitInstructions / seconds / 1e6, unit, allInstructions / seconds / 1e6,
                    seconds * 1e9 / allInstructions);
    }
    return 0;
}
