// A loop of x87 instructions (FADD, FLD m64, FMUL, FSQRT, FSTP m64, two
// FXCH, FCOM, FNSTSW AX) with DEC and JNZ rel32 on the guest machine of
// the tests, in 32-bit protected mode with paging on and in 64-bit mode.
// Prints guest x87 instructions per second (in both engines side by side
// unless one is chosen), and whether this build keeps
// the guest x87 state in the host unit across instructions or loads and
// saves it around each one.
#include "bench_x87.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_guest.h"
#include "bench_loop.h"

namespace {

constexpr u32 kData = 0x6000;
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

void Fill(guest::CGuestMachine& m) { m.Put<double>(kData, 2.0); }

}  // namespace

BenchGuestLoop X87Loop(u32 iterations) {
    return {Loop(iterations), kLoopInstructions * iterations + kFixedInstructions, Fill};
}

int BenchX87Loop(bool sideBySide) {
    constexpr u32 kIterations = 5000000;
    std::printf("x87 loop (%s): FADD, FLD m64, FMUL, FSQRT, FSTP m64, FXCH x2, FCOM, FNSTSW AX, DEC, JNZ; "
                "%u iterations\n",
                ZAN_X87_PER_INSTRUCTION ? "state loaded and saved around every x87 instruction"
                                        : "state resident in the host x87 unit",
                kIterations);
    const BenchGuestLoop loop = X87Loop(kIterations);
    const auto run = [&] {
        return BenchUnitLoop("x87", loop.code, kX87PerIteration * kIterations, loop.instructions, loop.fill);
    };
    return sideBySide ? BenchInBothEngines(run) : run();
}
