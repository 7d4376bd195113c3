// A loop of x87 instructions (FADD, FLD m64, FMUL, FSQRT, FSTP m64, two
// FXCH, FCOM, FNSTSW AX) with DEC and JNZ rel32 on the guest machine of
// the tests, in 32-bit protected mode with paging on and in 64-bit mode.
// Prints guest x87 instructions per second, and whether this build keeps
// the guest x87 state in the host unit across instructions or loads and
// saves it around each one.
#include "bench_x87.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../cpu/interp/guest_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kLoad = 0x7C00;
constexpr u32 kStack = 0x7000;
constexpr u32 kData = 0x6000;
constexpr i32 kSlice = 1000000;
constexpr u64 kX87PerIteration = 9;
constexpr u64 kLoopInstructions = kX87PerIteration + 2;
// The two MOVs, FNINIT, FLD1 and FLDZ before the loop, CLI and HLT after.
constexpr u64 kFixedInstructions = 7;

// mov ecx, N; mov ebx, 0x6000; fninit; fld1; fldz
// top: fadd st0, st1; fld qword [rbx]; fmul st0, st1; fsqrt;
//      fstp qword [rbx+8]; fxch st1; fxch st1; fcom st1; fnstsw ax;
//      dec ecx; jnz near top
// cli; hlt
// The same bytes in 32-bit and 64-bit code.
std::vector<u8> Loop(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0xBB, 0x00, 0x60, 0x00, 0x00, 0xDB, 0xE3, 0xD9,
                            0xE8, 0xD9, 0xEE, 0xD8, 0xC1, 0xDD, 0x03, 0xD8, 0xC9, 0xD9, 0xFA, 0xDD, 0x5B,
                            0x08, 0xD9, 0xC9, 0xD9, 0xC9, 0xD8, 0xD1, 0xDF, 0xE0, 0xFF, 0xC9, 0x0F, 0x85,
                            0xE5, 0xFF, 0xFF, 0xFF, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

}  // namespace

int BenchX87Loop() {
    constexpr u32 kIterations = 5000000;
    std::printf("x87 loop (%s): FADD, FLD m64, FMUL, FSQRT, FSTP m64, FXCH x2, FCOM, FNSTSW AX, DEC, JNZ; "
                "%u iterations\n",
                ZAN_X87_PER_INSTRUCTION ? "state loaded and saved around every x87 instruction"
                                        : "state resident in the host x87 unit",
                kIterations);
    const std::pair<const char*, guest::Mode> modes[] = {{"32-bit protected, paging on", guest::Mode::Paged32},
                                                         {"64-bit mode", guest::Mode::Long64}};
    for (const auto& [name, mode] : modes) {
        auto m = guest::StartMachine();
        if (!m || !m->Enter(mode, kLoad, kStack)) {
            std::fprintf(stderr, "[ERROR] the guest machine does not start\n");
            return 1;
        }
        m->Load(kLoad, Loop(kIterations));
        m->Put<double>(kData, 2.0);
        X86Rflags |= 0x200;
        const auto start = Clock::now();
        const auto stop = m->RunUntilHalt(kSlice, ~0ull);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (stop != guest::CGuestMachine::Stop::Halted) {
            std::fprintf(stderr, "[ERROR] the loop did not halt\n");
            return 1;
        }
        const u64 x87 = kX87PerIteration * kIterations;
        const u64 all = kLoopInstructions * kIterations + kFixedInstructions;
        std::printf("%-30s %8.3f s %9.1f million x87 instructions/s %9.1f MIPS %7.2f ns/instruction\n", name, seconds,
                    x87 / seconds / 1e6, all / seconds / 1e6, seconds * 1e9 / all);
    }
    return 0;
}
