// The x87 benchmark (bench_x87.cpp).
#pragma once

#include "bench_guest.h"

// A loop of x87 instructions in 32-bit paged protected mode and in 64-bit
// mode: guest x87 instructions per second.
// sideBySide: interpreted, then translated.
int BenchX87Loop(bool sideBySide);
// The loop with `iterations`, the same bytes in 32-bit and 64-bit code.
BenchGuestLoop X87Loop(u32 iterations);
