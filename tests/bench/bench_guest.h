// The guest-code benchmarks (bench_guest.cpp).
#pragma once

#include <functional>
#include <vector>

#include "foundation/types.h"

namespace guest {
class CGuestMachine;
}

// A counted guest loop: its code (loaded at 0x7C00, the stack at 0x7000),
// the instructions it executes to its HLT and what it needs in memory.
struct BenchGuestLoop {
    std::vector<u8> code;
    u64 instructions = 0;
    std::function<void(guest::CGuestMachine&)> fill;
};

// The engine of every later machine: the translator on (the one-byte
// translator, what it leaves is interpreted) or off.
void SetTranslator(bool on);
// Every loop (the fixed loop and the boot-sector loop with `iterations`,
// the two-byte, SSE, x87 and string loops scaled from it) in each of its
// modes, interpreted, translated in the plain code shape and translated
// with the speed mechanisms, side by side: the better of `rounds`
// alternating runs each.
int CompareTranslatorOnOff(u32 iterations, int rounds);
// The string loop: REP MOVSD, REP STOSD and a LODSB/STOSB loop, the same
// bytes in 32-bit and 64-bit code.
BenchGuestLoop StringLoop(u32 iterations);
// run() with the translator off, then on (a line naming each before it);
// the translator off after. Returns 1 as soon as a run returns non-zero.
int BenchInBothEngines(const std::function<int()>& run);

// The fixed loop in real mode and in 32-bit protected mode with paging on,
// then the boot-sector loop in both modes, iterations each.
// sideBySide: then the same loops with the translator off and on.
int BenchGuestLoops(u32 iterations, bool sideBySide = true);
// A boot sector of the loop in boot_loop.asm (or a disk image starting
// with one) run from 0x7C00 in real mode: one line "instructions wall-seconds
// processor-seconds" of its loop.
int BenchBootSector(const char* path);
// argv[1] a flat binary, then --at ADDRESS and --mode NAME.
int BenchGuestProgram(int argc, char** argv);
// code loaded at the usual address and run until HLT with IF clear, in
// 32-bit protected mode with paging on and in 64-bit mode: one line of
// instructions per second each. false when a run did not halt.
bool BenchPagedAndLongModes(const std::vector<u8>& code, u64 instructions);
