// The translator's fixed costs (bench_jit.cpp).
#pragma once

// One write-view serialization, and one empty block built (a RET written
// through the write view, serialized, entered): nanoseconds each.
int BenchJit();
