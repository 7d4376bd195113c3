// The SSE benchmark (bench_sse.cpp).
#pragma once

// A loop of SSE instructions in 32-bit paged protected mode and in 64-bit
// mode: guest SSE instructions per second.
int BenchSseLoop();
