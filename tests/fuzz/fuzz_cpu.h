// The processor that the CPU state target loads into and its seeds come
// from: one x86 processor on a bus clock (its registers are process-wide,
// so there is only ever one), with an owner "TIMER" that declares the CPU
// events "TickEvent" (periodic) and "OnceEvent" (one-shot).
#pragma once

#include "foundation/types.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

// The processor reset as the given model, at 100 MHz, without events.
void ResetCpu(u32 modelCode);
// Sets a state far from a reset one in every section: 32-bit protected
// mode with PAE paging, a queued #GP, an expand-down SS, VMX root
// operation, XCR0 with SSE and AVX, MSR writes and both events armed.
void CraftCpu();
// The processor's state; empty when it cannot be saved.
Bytes SaveCpu();
bool LoadCpu(const Bytes& state);

}  // namespace fuzz
