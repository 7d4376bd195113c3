// The guest-code benchmarks (bench_guest.cpp).
#pragma once

// The fixed loop in real mode and in 32-bit protected mode with paging on.
int BenchGuestLoops();
// argv[1] a flat binary, then --at ADDRESS and --mode NAME.
int BenchGuestProgram(int argc, char** argv);
