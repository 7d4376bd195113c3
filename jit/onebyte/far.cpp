// The one-byte map's far jumps, calls and returns, INT n, INT3, F1 and
// IRET. The routines of the interpreter's bodies do the whole transfer;
// the code stores the operands (far pointer, pop count, vector) in
// X86JumpTarget, the operand-size prefix the routines size themselves by,
// and calls the routine between the brackets. Each stands first in its
// block, ends its chain and sends the runner to look CS:RIP up again.
// INTO is left to the interpreter; so are the far-pointer forms in 64-bit
// code (#UD).
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/emit/helpers64.h"
#include "jit/switches.h"
#include "jit/onebyte/transfers.h"

namespace jit {

namespace {

const Cell kTarget = JIT_CELL(X86JumpTarget);

bool Start(JitInsn& insn, JitStepResult* answer) {
    if (JitClassDisabled(JitClass::System) || JitLocked()) {
        *answer = JitLeaveToInterpreter(insn);
        return false;
    }
    if (!insn.firstInBlock) {
        *answer = JitStepResult::Refused;
        return false;
    }
    return true;
}

// The routines' own charges stop at an empty budget, so they see the
// budget the interpreter's bodies see.
JitStepResult Finish(JitInsn& insn, Routine routine) {
    Emitter& e = *insn.e;
    JitCallBudgetRoutineBracketed(insn, routine);
    JitEmitLookUpAgain(e);
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

// ---- 9A CALL ptr16:16/32, EA JMP ptr16:16/32: the selector word at byte
// 2 of X86JumpTarget (X86OperandPtr), the offset dword at byte 4
// (X86Operand2Ptr).
JitStepResult FarPointer(JitInsn& insn) {
    if (insn.longMode) return JitLeaveToInterpreter(insn);
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    const bool word = insn.selector == 0x000;
    u32 offset = 0;
    u16 selector = 0;
    if (word) {
        u32 pointer;
        if (!PageFetchCodeDword(pointer)) return JitStepResult::Translated;
        offset = pointer & 0xFFFF;
        selector = static_cast<u16>(pointer >> 16);
    } else if (!PageFetchCodeDword(offset) || !PageFetchCodeWord(selector)) {
        return JitStepResult::Translated;
    }
    Emitter& e = *insn.e;
    e.MovImm(Rm(CellPlus(kTarget, 4)), 4, static_cast<i32>(offset));
    e.MovImm(Rm(CellPlus(kTarget, 2)), 2, selector);
    JitEmitOperandSizePrefix(e);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), CellPlus(kTarget, 2));
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), CellPlus(kTarget, 4));
    const bool call = insn.opcode == 0x9A;
    if (call) insn.writesMemory = true;
    const auto routine = call ? &X86CallFarFromOperands : word ? &X86JmpFarWord : &X86JmpFarDword;
    return Finish(insn, AsRoutine(routine));
}

// ---- CB RETF, CA RETF imm16: the pop count word at X86OperandPtr
JitStepResult RetFar(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    u16 count = 0;
    if (insn.opcode == 0xCA && !PageFetchCodeWord(count)) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    e.MovImm(Rm(kTarget), 2, count);
    JitEmitOperandSizePrefix(e);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), kTarget);
    return Finish(insn, AsRoutine(&X86RetFarFromOperand));
}

// ---- CC INT3, CD INT n, F1: the vector byte at X86OperandPtr. F1 in
// protected mode above CPL 0 is the one-byte ICEBP (the key of the code
// holds the mode and CPL); in V86 mode, where its place decides, it is
// left to the interpreter.
JitStepResult Interrupt(JitInsn& insn) {
    if (insn.opcode == 0xF1 && g_x86.X86CpuMode == 2) return JitLeaveToInterpreter(insn);
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    u8 vector = 3;
    const bool icebp = insn.opcode == 0xF1 && g_x86.X86CpuMode == 1 && g_x86.X86Cpl != 0;
    if ((insn.opcode == 0xCD || (insn.opcode == 0xF1 && !icebp)) && !PageFetchCodeByte(vector))
        return JitStepResult::Translated;
    Emitter& e = *insn.e;
    e.MovImm(Rm(kTarget), 1, vector);
    JitEmitOperandSizePrefix(e);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), kTarget);
    insn.writesMemory = true;
    const auto routine = insn.opcode == 0xCC   ? &X86Int3FromOperand
                         : insn.opcode == 0xCD ? &X86IntFromOperand
                                               : &X86IntF1FromOperand;
    return Finish(insn, AsRoutine(routine));
}

// ---- CF IRET, IRETD, IRETQ by the operand size. As interpreted, an
// interrupt pending behind it is taken right after it.
JitStepResult Iret(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    JitEmitOperandSizePrefix(*insn.e);
    return Finish(insn, AsRoutine(&X86IretFromTranslated));
}

}  // namespace

void JitRegisterFarSteps() {
    JitSetStepAllSizes(0x9A, FarPointer);
    JitSetStepAllSizes(0xEA, FarPointer);
    JitSetStepAllSizes(0xCA, RetFar);
    JitSetStepAllSizes(0xCB, RetFar);
    JitSetStepAllSizes(0xCC, Interrupt);
    JitSetStepAllSizes(0xCD, Interrupt);
    JitSetStepAllSizes(0xF1, Interrupt);
    JitSetStepAllSizes(0xCF, Iret);
    // INTO is never translated (the default step leaves it to the
    // interpreter).
    JitSetStepAllSizes(0xCE, JitLeaveToInterpreter);
}

}  // namespace jit
