// The read of a dword memory operand that an instruction only reads,
// outside 64-bit code, after its address code. With paging off it reads
// guest RAM inline while the segment's read-dword slot still holds the
// RAM reader whose work the inline code repeats (the slot is compared
// each time the code runs); otherwise, and for the addresses that reader
// does not serve from RAM, it calls the slot (behind the inline hit of the
// slot's form, where those are on).
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"

namespace jit {

// Leaves the dword in X86Operand.value or the slot's fault queued; the
// calls are bracketed. The record of the stored segment is void after it.
void JitEmitDwordRead(Emitter& e, X86SegmentRegister* segment);
// The same, the value left in EAX instead where toEax is set and the read
// allows it (true then).
bool JitEmitDwordReadToEax(Emitter& e, X86SegmentRegister* segment, bool toEax);

}  // namespace jit
