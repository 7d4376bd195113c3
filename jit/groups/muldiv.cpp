// MUL, IMUL, DIV and IDIV of the accumulator (F6/F7 /4-/7): the operand is
// read (a register slot in place, memory into X86Operand.value) and the
// routine of cpu/interp/onebyte/group_routines.h computes with the interpreter's
// arithmetic. A division can raise #DE, so it stands first in its block
// and its call is bracketed.
#include "cpu/interp/onebyte/group_routines.h"
#include "jit/emit/helpers64.h"
#include "jit/groups/groups.h"
#include "jit/switches.h"

namespace jit {

namespace {

u8 Width(const JitInsn& insn, u32 index) { return JitGroupRow(index & 0xFF) == 0x30 ? 1 : JitOperandWidth(insn); }
u32 WidthIndex(u8 w) { return w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3; }

}  // namespace

JitStepResult JitGroupMultiply(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::MulDiv) || JitLocked()) return JitLeaveToInterpreter(insn);
    using Fn = void (*)() noexcept;
    static const Fn kMul[4] = {X86MulAccByte, X86MulAccWord, X86MulAccDword, X86MulAccQword};
    static const Fn kImul[4] = {X86ImulAccByte, X86ImulAccWord, X86ImulAccDword, X86ImulAccQword};
    Emitter& e = *insn.e;
    const u8 w = Width(insn, index);
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRead(insn, rm);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), rm.cell);
    const Fn routine = (JitGroupReg(index) == 5 ? kImul : kMul)[WidthIndex(w)];
    e.Call(AsRoutine(routine));
    return JitStepResult::Translated;
}

JitStepResult JitGroupDivide(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::MulDiv) || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    using Fn = bool (*)() noexcept;
    static const Fn kDiv[4] = {X86DivAccByte, X86DivAccWord, X86DivAccDword, X86DivAccQword};
    static const Fn kIdiv[4] = {X86IdivAccByte, X86IdivAccWord, X86IdivAccDword, X86IdivAccQword};
    Emitter& e = *insn.e;
    const u8 w = Width(insn, index);
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRead(insn, rm);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), rm.cell);
    const Fn routine = (JitGroupReg(index) == 7 ? kIdiv : kDiv)[WidthIndex(w)];
    // The interpreter's dword and qword divisions take longer.
    JitGroupChargeOnCompletion(insn, index,
                               w == 4 ? g_x86.X86DivideExtraCycles[0] : w == 8 ? g_x86.X86DivideExtraCycles[1] : 0);
    JitCallRoutineBracketed(e, AsRoutine(routine));
    return JitStepResult::Translated;
}

}  // namespace jit
