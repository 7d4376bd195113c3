// The two-byte-map benchmark (bench_twobyte.cpp).
#pragma once

#include "bench_guest.h"

// A loop of two-byte instructions in 32-bit paged protected mode and in
// 64-bit mode: guest MIPS; side by side, interpreted and then with the
// translator on.
int BenchTwoByteLoop(bool sideBySide = false);
// The loop with `iterations`, the same bytes in 32-bit and 64-bit code.
BenchGuestLoop TwoByteLoop(u32 iterations);
