// A loop of SSE instructions (MOVDQA load, PADDD, PMULLW, PSHUFD, PXOR,
// PSRLD by an immediate, ADDPS with a memory source, MULPS, PUNPCKLBW,
// PCMPEQD, MOVDQU store, PMOVMSKB) with
// DEC and JNZ rel32 on the guest machine of the tests, in 32-bit protected
// mode with paging on and in 64-bit mode; the guest sets CR4.OSFXSR itself.
// Then a scan loop (PMINUB, PCMPEQB, PMOVMSKB) and a string loop (PSHUFB,
// PALIGNR, PCMPISTRI). Prints guest SSE instructions per second.
#include "bench_sse.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_guest.h"
#include "bench_loop.h"

namespace {

constexpr u32 kData = 0x6000;
constexpr u64 kSsePerIteration = 12;
constexpr u64 kLoopInstructions = kSsePerIteration + 2;
// The two MOVs and the three CR4 steps before the loop, CLI and HLT after.
constexpr u64 kFixedInstructions = 7;

// mov ecx, N; mov ebx, 0x6000; mov eax, cr4; or eax, 0x200; mov cr4, eax
// top: movdqa xmm0, [rbx]; paddd xmm0, xmm1; pmullw xmm2, xmm0;
//      pshufd xmm3, xmm2, 0x1B; pxor xmm1, xmm3; psrld xmm1, 1;
//      addps xmm6, [rbx+32]; mulps xmm7, xmm6; punpcklbw xmm4, xmm0; pcmpeqd xmm5, xmm4; movdqu [rbx+16], xmm3;
//      pmovmskb eax, xmm5; dec ecx; jnz near top
// cli; hlt
// The same bytes in 32-bit and 64-bit code (DEC as FF /1).
std::vector<u8> Loop(u32 iterations) {
    std::vector<u8> code = {
        0xB9, 0,    0,    0,    0,    0xBB, 0x00, 0x60, 0x00, 0x00, 0x0F, 0x20, 0xE0, 0x0D, 0x00, 0x02, 0x00, 0x00,
        0x0F, 0x22, 0xE0, 0x66, 0x0F, 0x6F, 0x03, 0x66, 0x0F, 0xFE, 0xC1, 0x66, 0x0F, 0xD5, 0xD0, 0x66, 0x0F, 0x70,
        0xDA, 0x1B, 0x66, 0x0F, 0xEF, 0xCB, 0x66, 0x0F, 0x72, 0xD1, 0x01, 0x0F, 0x58, 0x73, 0x20, 0x0F, 0x59, 0xFE,
        0x66, 0x0F, 0x60, 0xE0, 0x66, 0x0F, 0x76, 0xEC, 0xF3, 0x0F, 0x7F, 0x5B, 0x10, 0x66, 0x0F, 0xD7, 0xC5, 0xFF,
        0xC9, 0x0F, 0x85, 0xC6, 0xFF, 0xFF, 0xFF, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

void Fill(guest::CGuestMachine& m) {
    for (u32 i = 0; i < 48; ++i) m.Put<u8>(kData + i, static_cast<u8>(i * 37 + 1));
}

constexpr u32 kScanData = 0x20000;
constexpr u64 kScanSsePerIteration = 4;
constexpr u64 kScanLoopInstructions = 10;
// The three register loads, the CR4 steps, PXOR and PCMPEQB before the
// loop, CLI and HLT after.
constexpr u64 kScanFixedInstructions = 10;

// mov ecx, N; mov ebx, 0x20000; xor eax, eax; mov eax, cr4... (as above);
// pxor xmm0, xmm0; pcmpeqb xmm2, xmm2
// top: movdqu xmm1, [rbx+rax]; pminub xmm1, xmm2; pcmpeqb xmm1, xmm0; pmovmskb edx, xmm1;
//      test edx, edx; jnz out; add eax, 16; and eax, 0FF0h; dec ecx; jnz near top
// out: cli; hlt
std::vector<u8> ScanLoop(u32 iterations) {
    std::vector<u8> code = {
        0xB9, 0,    0,    0,    0,    0xBB, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x20, 0xE0, 0x0D, 0x00, 0x02, 0x00,
        0x00, 0x0F, 0x22, 0xE0, 0x31, 0xC0, 0x66, 0x0F, 0xEF, 0xC0, 0x66, 0x0F, 0x74, 0xD2, 0xF3, 0x0F, 0x6F,
        0x0C, 0x03, 0x66, 0x0F, 0xDA, 0xCA, 0x66, 0x0F, 0x74, 0xC8, 0x66, 0x0F, 0xD7, 0xD1, 0x85, 0xD2, 0x75,
        0x10, 0x83, 0xC0, 0x10, 0x25, 0xF0, 0x0F, 0x00, 0x00, 0xFF, 0xC9, 0x0F, 0x85, 0xDB, 0xFF, 0xFF, 0xFF,
        0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

void FillScan(guest::CGuestMachine& m) {
    for (u32 i = 0; i < 4096; ++i) m.Put<u8>(kScanData + i, static_cast<u8>(1 + i % 251));
}

constexpr u64 kStringSsePerIteration = 4;
constexpr u64 kStringLoopInstructions = 9;
// The register loads, the CR4 steps and the two vector loads before the
// loop, CLI and HLT after.
constexpr u64 kStringFixedInstructions = 10;

// A string scan as C libraries write it, over the scan loop's data: the
// needle set in XMM1 (a byte the data lacks), a PSHUFB control in XMM3.
// mov esi, N; mov ebx, 0x20000; (CR4 as above); xor eax, eax;
// movdqu xmm1, [rbx+1000h]; movdqu xmm3, [rbx+1010h]
// top: movdqu xmm2, [rbx+rax]; pshufb xmm2, xmm3; palignr xmm4, xmm2, 5;
//      pcmpistri xmm1, xmm2, 0; jc out; add eax, 16; and eax, 0FF0h;
//      dec esi; jnz near top
// out: cli; hlt
std::vector<u8> TextLoop(u32 iterations) {
    std::vector<u8> code = {
        0xBE, 0,    0,    0,    0,    0xBB, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x20, 0xE0, 0x0D, 0x00, 0x02, 0x00,
        0x00, 0x0F, 0x22, 0xE0, 0x31, 0xC0, 0xF3, 0x0F, 0x6F, 0x8B, 0x00, 0x10, 0x00, 0x00, 0xF3, 0x0F, 0x6F,
        0x9B, 0x10, 0x10, 0x00, 0x00, 0xF3, 0x0F, 0x6F, 0x14, 0x03, 0x66, 0x0F, 0x38, 0x00, 0xD3, 0x66, 0x0F,
        0x3A, 0x0F, 0xE2, 0x05, 0x66, 0x0F, 0x3A, 0x63, 0xCA, 0x00, 0x72, 0x10, 0x83, 0xC0, 0x10, 0x25, 0xF0,
        0x0F, 0x00, 0x00, 0xFF, 0xCE, 0x0F, 0x85, 0xD8, 0xFF, 0xFF, 0xFF, 0xFA, 0xF4};
    std::memcpy(&code[1], &iterations, 4);
    return code;
}

void FillString(guest::CGuestMachine& m) {
    FillScan(m);
    for (u32 i = 0; i < 16; ++i) m.Put<u8>(kScanData + 0x1000 + i, i == 0 ? 0xFE : 0);
    for (u32 i = 0; i < 16; ++i) m.Put<u8>(kScanData + 0x1010 + i, static_cast<u8>(15 - i));
}

}  // namespace

BenchGuestLoop SseLoop(u32 iterations) {
    return {Loop(iterations), kLoopInstructions * iterations + kFixedInstructions, Fill};
}

BenchGuestLoop SseScanLoop(u32 iterations) {
    return {ScanLoop(iterations), kScanLoopInstructions * iterations + kScanFixedInstructions, FillScan};
}

int BenchSseLoop(bool sideBySide) {
    constexpr u32 kIterations = 5000000;
    std::printf("SSE loop: MOVDQA m128, PADDD, PMULLW, PSHUFD, PXOR, PSRLD imm, ADDPS m128, MULPS, PUNPCKLBW, PCMPEQD, "
                "MOVDQU m128, "
                "PMOVMSKB, DEC, JNZ; %u iterations\n",
                kIterations);
    const BenchGuestLoop loop = SseLoop(kIterations);
    const auto run = [&] {
        return BenchUnitLoop("SSE", loop.code, kSsePerIteration * kIterations, loop.instructions, loop.fill);
    };
    const int r = sideBySide ? BenchInBothEngines(run) : run();
    std::printf("\nSSE scan loop: MOVDQU m128, PMINUB, PCMPEQB, PMOVMSKB, TEST, JNZ, ADD, AND, DEC, JNZ; %u iterations\n",
                kIterations);
    const BenchGuestLoop scan = SseScanLoop(kIterations);
    const auto runScan = [&] {
        return BenchUnitLoop("SSE", scan.code, kScanSsePerIteration * kIterations, scan.instructions, scan.fill);
    };
    const int rs = sideBySide ? BenchInBothEngines(runScan) : runScan();
    std::printf("\nSSE string loop: MOVDQU m128, PSHUFB, PALIGNR, PCMPISTRI, JC, ADD, AND, DEC, JNZ; %u iterations\n",
                kIterations);
    const BenchGuestLoop text{TextLoop(kIterations),
                              kStringLoopInstructions * kIterations + kStringFixedInstructions, FillString};
    const auto runString = [&] {
        return BenchUnitLoop("SSE", text.code, kStringSsePerIteration * kIterations, text.instructions, text.fill);
    };
    return (sideBySide ? BenchInBothEngines(runString) : runString()) | r | rs;
}
