// Instruction fetch for the translators.
#pragma once

#include "foundation/types.h"

// The next four instruction bytes, and where they lie in the host copy of
// guest RAM when one plain RAM page served them (null otherwise). Counts 4
// into the current entry's length first; faults like the processor's own
// fetch.
bool PageFetchCodeDwordJit(u32& value, const u8*& hostAddress);

namespace jit {

// The absolute-displacement rule of the 32-bit read decoders: an
// instruction starting in the last 8 bytes of a 4 KB page between 2 MB and
// 3 MB (start AND FFF00FF8h = 00200FF8h) fetches its [disp32] with its host
// address, so the displacement may become live; elsewhere that form is
// fetched plainly. The rule guards a dword fetch at offset FF8h of a 4 KB
// page inside that 2 MB region.
bool JitAbsoluteDispFetchesHostAddress(u64 instructionStart);

// A displacement dword with its host address: through PageFetchCodeDwordJit
// when the rule above selects the instruction, else through the uncached
// fetch; the two give the same value, advance and faults.
bool JitFetchDisp32WithHost(u64 instructionStart, u32& value, const u8*& hostAddress);

}  // namespace jit
