// The two-byte-map benchmark (bench_twobyte.cpp).
#pragma once

// A loop of two-byte instructions in 32-bit paged protected mode and in
// 64-bit mode: guest MIPS; side by side, interpreted and then with the
// translator on.
int BenchTwoByteLoop(bool sideBySide = false);
