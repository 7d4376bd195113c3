// Near CALL and JMP through an r/m operand (FF /2, /4), far CALL and JMP
// through a memory pointer (FF /3, /5) and PUSH r/m (FF /6). The operand
// is a word with a 16-bit operand size, else a dword, or a qword in 64-bit
// code; the routines are the interpreter's steps (limit check, push, the
// runner's position moving with RIP; a near CALL or JMP of 64-bit code
// first goes inline). Each can fault, so it stands first in its block; a
// transfer ends its chain.
#include "cpu/interp/onebyte/group_routines.h"
#include "cpu/system/system.h"
#include "jit/emit/helpers64.h"
#include "jit/groups/groups.h"
#include "jit/switches.h"
#include "jit/speed/inline_hits.h"
#include "jit/speed/links.h"

namespace jit {

namespace {

u8 TransferWidth(const JitInsn& insn) { return JitOperandWidth(insn) == 2 ? 2 : insn.longMode ? 8 : 4; }

// The operand read and its address at X86OperandPtr; false when the case
// stops (*result).
bool OperandAtPointer(JitInsn& insn, u8 modrm, u8 w, JitStepResult* result) {
    JitGroupOperand rm;
    if (!JitGroupDecode(insn, modrm, w, &rm, result)) return false;
    JitGroupRead(insn, rm);
    JitEmitStorePointer(*insn.e, JIT_CELL(X86OperandPtr), rm.cell);
    return true;
}

}  // namespace

JitStepResult JitGroupNearTransfer(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Branch) || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    const bool call = JitGroupReg(index) == 2;
    // Off AMD models 66h does not narrow a near branch in 64-bit code.
    const u8 w = JitOperandWidth(insn) == 2 && insn.longMode && !X86IsAmdModel() ? 8 : TransferWidth(insn);
    using Fn = bool (*)() noexcept;
    static const Fn kCall[3] = {X86CallNearRmWord, X86CallNearRmDword, X86CallNearRmQword};
    static const Fn kJmp[3] = {X86JmpNearIndirectWord, X86JmpNearIndirectDword, X86JmpNearIndirectQword};
    const u32 k = w == 2 ? 0 : w == 4 ? 1 : 2;
    const Routine routine = AsRoutine((call ? kCall : kJmp)[k]);
    JitStepResult stop;
    if (w != 8 || !insn.longMode) {
        if (!OperandAtPointer(insn, modrm, w, &stop)) return stop;
        if (call && w != 2) JitPrefetchReturnSlot(*insn.e, insn);
        JitGroupChargeOnCompletion(insn, index);
        JitCallRoutineBracketed(*insn.e, routine);
    } else {
        // 64-bit code: the target read into RAX where the read can, the
        // transfer inline; the operand block, its pointer and the
        // completion charge only on the slow path, which the routine reads.
        Emitter& e = *insn.e;
        JitGroupOperand rm;
        if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
        if (call) JitPrefetchReturnSlot(e, insn);
        const Rm target = JitGroupReadOperand(insn, rm);
        const bool inRax = target.kind == Rm::Kind::Register;
        const u32 rest = JitGroupCompletionCycles(insn, index);
        const JitInlineHit hit =
            call ? JitBeginInlineNearCall64(e, target, rest) : JitBeginInlineNearJump64(e, target, rest);
        if (inRax) e.Mov(Rm(JIT_CELL(X86Operand.value)), hit.used ? reg::rdx : reg::rax);
        JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), inRax ? JIT_CELL(X86Operand.value) : rm.cell);
        JitGroupStoreCompletionCycles(insn, rest);
        JitCallRoutineBracketed(e, routine);
        JitEndInlineHit(e, hit);
    }
    g_x86.JitBlockMayContinue = 0;
    JitEmitChainLink(*insn.e);
    return JitStepResult::Translated;
}

// FF /3, /5: far CALL and JMP through a memory pointer; the 10-byte
// pointer of a far CALL with REX.W stays with the interpreter. The
// transfer ends the chain.
JitStepResult JitGroupFarTransfer(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Branch) || JitLocked() || (modrm >> 6) == 3) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    const bool call = JitGroupReg(index) == 3;
    const u8 w = JitOperandWidth(insn);
    if (call && w == 8) return JitLeaveToInterpreter(insn);
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, 4, &rm, &stop)) return stop;
    // The word form's pointer is one dword, read as the interpreter reads it.
    if (w == 2) JitGroupRead(insn, rm);
    Emitter& e = *insn.e;
    e.MovImm(Rm(JIT_CELL(X86OperandSizePrefix)), 1, g_x86.X86OperandSizePrefix);
    using Fn = bool (*)() noexcept;
    static const Fn kCall[2] = {X86CallFarRmWord, X86CallFarRmDword};
    static const Fn kJmp[3] = {X86JmpFarRmWord, X86JmpFarRmDword, X86JmpFarRmQword};
    const u32 k = w == 2 ? 0 : w == 4 ? 1 : 2;
    JitGroupChargeOnCompletion(insn, index);
    JitCallBudgetRoutineBracketed(insn, AsRoutine(call ? kCall[k] : kJmp[k]));
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

JitStepResult JitGroupPush(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Stack) || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    const u8 w = TransferWidth(insn);
    JitStepResult stop;
    // The operand is read before the stack pointer moves: PUSH [rSP]
    // pushes the old top.
    if (!OperandAtPointer(insn, modrm, w, &stop)) return stop;
    JitGroupChargeOnCompletion(insn, index);
    using Fn = bool (*)() noexcept;
    static const Fn kPush[3] = {X86PushRmWord, X86PushRmDword, X86PushRmQword};
    JitCallRoutineBracketed(*insn.e, AsRoutine(kPush[w == 2 ? 0 : w == 4 ? 1 : 2]));
    return JitStepResult::Translated;
}

}  // namespace jit
