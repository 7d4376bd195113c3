// The SSE benchmark (bench_sse.cpp).
#pragma once

// A loop of SSE instructions in 32-bit paged protected mode and in 64-bit
// mode: guest SSE instructions per second, in both engines side by side
// unless one is chosen.
int BenchSseLoop(bool sideBySide);
