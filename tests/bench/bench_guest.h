// The guest-code benchmarks (bench_guest.cpp).
#pragma once

#include <functional>
#include <vector>

#include "foundation/types.h"

// The engine of every later machine: the translator on (the one-byte
// translator, what it leaves is interpreted) or off.
void SetTranslator(bool on);
// The fixed loop and the boot-sector loop with the translator off and on,
// side by side: the better of `rounds` alternating runs each.
int CompareTranslatorOnOff(u32 iterations, int rounds);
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
