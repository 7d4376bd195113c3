// What the packed-integer families share: the interpreter's row of a form
// (cpu/interp/simd/simd_int.h) gives its feature, register class, source
// width and cycles; a family step starts from it, then emits inline code
// on the register images or calls the row's routine.
#pragma once

#include "cpu/interp/simd/simd_int_steps.h"
#include "jit/simd/simd.h"

namespace jit {

// One packed-integer instruction after its checks, guard and source read.
struct JitSimdIntOperands {
    const x86simd::PackedForm* row = nullptr;
    bool mmx = false;
    Cell dst{}, src{};
    bool same = false;  // register source, the destination itself
};

// The step for every form of the opcode that has a row: MMX forms in the
// MMX class, the others in the SSE integer class.
void JitSimdIntSetStep(u8 opcode, JitSimdStep step);
// The row's checks, guard, ModRM and source (no immediate); false: return
// s.result.
bool JitSimdIntBegin(JitSimdInsn& s, JitSimdIntOperands* o);
// The end of an inline form: the MMX write rule, then the row's cycles.
JitStepResult JitSimdIntDone(JitSimdInsn& s, const JitSimdIntOperands& o);
// The row's routine on the operands, then the row's cycles.
JitStepResult JitSimdIntCall(JitSimdInsn& s, const JitSimdIntOperands& o);
// The constant result of an MMX register combined with itself: both
// dwords `value`, then the MMX write rule.
JitStepResult JitSimdIntConstant(JitSimdInsn& s, const JitSimdIntOperands& o, u32 value);
// A form translated as the interpreter runs its row (JitSimdRunForm).
JitStepResult JitSimdIntRow(JitSimdInsn& s);

void JitRegisterSimdIntArithmetic();  // int_arith.cpp: wrapping and saturating add and subtract
void JitRegisterSimdIntCompare();     // int_compare.cpp: PCMPGT, PCMPEQ
void JitRegisterSimdIntUnpack();      // int_unpack.cpp: unpacks and packs
void JitRegisterSimdIntShifts();      // int_shift.cpp: shifts by an immediate count
void JitRegisterSimdIntRows();        // int_rows.cpp: shuffles, shifts by operand, multiplies, min, max, average
void JitRegisterSimdIntWords();       // int_words.cpp: PMOVMSKB, PINSRW, PEXTRW
void JitRegisterSimdIntLogic();       // logic.cpp: PAND, PANDN, POR, PXOR

}  // namespace jit
