// The x87 benchmark (bench_x87.cpp).
#pragma once

// A loop of x87 instructions in 32-bit paged protected mode and in 64-bit
// mode: guest x87 instructions per second.
// sideBySide: interpreted, then translated.
int BenchX87Loop(bool sideBySide);
