// A loop made of two-byte instructions (MOVZX, MOVSX, BSF, BSR, BT and
// BTS with an immediate, SHLD, IMUL, CMOVcc, SETcc, BSWAP, XADD and
// CMPXCHG to memory, JNZ rel32) on the guest machine of the tests, in
// 32-bit protected mode with paging on and in 64-bit mode. Prints guest
// MIPS and host nanoseconds per guest instruction.
#include "bench_twobyte.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_guest.h"

namespace {

// Per iteration: thirteen two-byte instructions, DEC and JNZ rel32.
constexpr u64 kLoopInstructions = 15;
// The two MOVs before the loop, CLI and HLT after it.
constexpr u64 kFixedInstructions = 4;

// mov ecx, N; mov ebx, 0x6000
// top: movzx eax, byte [rbx]; movsx edx, word [rbx+2]; bsf esi, ecx;
//      bsr edi, ecx; bt ecx, 3; bts eax, 5; shld edx, eax, 3;
//      imul eax, edx; cmovz esi, edi; setnz dl; bswap edi;
//      xadd [rbx+4], eax; cmpxchg [rbx+8], edx; dec ecx; jnz near top
// cli; hlt
// The same bytes in 32-bit and 64-bit code (DEC as FF /1).
std::vector<u8> Loop(u32 iterations) {
    std::vector<u8> code = {0xB9, 0,    0,    0,    0,    0xBB, 0x00, 0x60, 0x00, 0x00, 0x0F, 0xB6, 0x03,
                            0x0F, 0xBF, 0x53, 0x02, 0x0F, 0xBC, 0xF1, 0x0F, 0xBD, 0xF9, 0x0F, 0xBA, 0xE1,
                            0x03, 0x0F, 0xBA, 0xE8, 0x05, 0x0F, 0xA4, 0xC2, 0x03, 0x0F, 0xAF, 0xC2, 0x0F,
                            0x44, 0xF7, 0x0F, 0x95, 0xC2, 0x0F, 0xCF, 0x0F, 0xC1, 0x43, 0x04, 0x0F, 0xB1,
                            0x53, 0x08, 0xFF, 0xC9, 0x0F, 0x85, 0xCC, 0xFF, 0xFF, 0xFF, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

}  // namespace

BenchGuestLoop TwoByteLoop(u32 iterations) {
    return {Loop(iterations), kLoopInstructions * iterations + kFixedInstructions, nullptr};
}

int BenchTwoByteLoop(bool sideBySide) {
    constexpr u32 kIterations = 10000000;
    std::printf("two-byte loop: MOVZX, MOVSX, BSF, BSR, BT, BTS, SHLD, IMUL, CMOVZ, SETNZ, BSWAP, XADD, CMPXCHG, "
                "DEC, JNZ rel32; %u iterations\n",
                kIterations);
    const BenchGuestLoop loop = TwoByteLoop(kIterations);
    const auto run = [&] { return BenchPagedAndLongModes(loop.code, loop.instructions) ? 0 : 1; };
    return sideBySide ? BenchInBothEngines(run) : run();
}
