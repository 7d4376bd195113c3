// The SSE benchmark (bench_sse.cpp).
#pragma once

#include "bench_guest.h"

// A loop of SSE instructions in 32-bit paged protected mode and in 64-bit
// mode: guest SSE instructions per second, in both engines side by side
// unless one is chosen.
int BenchSseLoop(bool sideBySide);
// The loop with `iterations`, the same bytes in 32-bit and 64-bit code.
BenchGuestLoop SseLoop(u32 iterations);
// A strlen-like scan of a 4 KB buffer without a zero byte, 16 bytes an
// iteration (MOVDQU load, PMINUB, PCMPEQB, PMOVMSKB, TEST, JNZ not taken),
// the same bytes in 32-bit and 64-bit code.
BenchGuestLoop SseScanLoop(u32 iterations);
