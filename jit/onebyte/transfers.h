// Pieces the control-transfer steps share (near branches, far transfers,
// interrupts): the bracketed routine call, the operand-size store that
// routines sizing themselves at run time read, and the taken-branch
// surcharge.
#pragma once

#include "jit/cache/chain_builder.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"

namespace jit {

// A call of a routine that can fault or transfer control, between the
// brackets; the stored-segment record is void after it.
inline void JitEmitBracketedRoutine(Emitter& e, Routine routine) {
    JitEmitBeforeHelperCall(e);
    e.Call(routine);
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}
// The same through a routine-pointer cell (the near-jump continuations,
// the near RET members).
inline void JitEmitBracketedRoutineCell(Emitter& e, Cell slot) {
    JitEmitBeforeHelperCall(e);
    e.CallCell(slot);
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

// X86OperandSizePrefix as the instruction's prefixes left it.
inline void JitEmitOperandSizePrefix(Emitter& e) {
    e.MovImm(Rm(JIT_CELL(X86OperandSizePrefix)), 1, static_cast<u8>(g_x86.X86OperandSizePrefix));
}

// What the taken outcome of opcode costs beyond the not-taken one
// (columns 0 and 1 of its cycle row), taken from the budget; negative
// differences give cycles back, as the interpreter charges column 0.
inline void JitEmitTakenSurcharge(Emitter& e, u8 opcode) {
    const i32 delta = static_cast<i32>(g_x86.X86CycleTable[opcode * 2u]) -
                      static_cast<i32>(g_x86.X86CycleTable[opcode * 2u + 1]);
    if (delta != 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, delta);
}

// The runner looks CS:RIP up again after the chain (a far transfer or an
// interrupt changed CS, the mode or the page).
inline void JitEmitLookUpAgain(Emitter& e) { e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, 0x7FFFFFFF); }

}  // namespace jit
