// The ALU cases of the groups: ADD ... CMP with an immediate (80-83), TEST
// with an immediate, NOT and NEG (F6/F7), INC and DEC (FE/FF). The host
// instruction of the same operation and width works on the guest register
// slot or on X86Operand.value between the read and write halves, and the
// flags later code reads go into X86Rflags. LOCK is taken with a memory
// operand of the lockable operations; every other LOCK is the
// interpreter's #UD.
#include "cpu/interp/frame/interp.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/arith64.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/flags.h"
#include "jit/switches.h"

namespace jit {

namespace {

bool IsLogic(AluOp op) { return op == AluOp::And || op == AluOp::Or || op == AluOp::Xor; }
bool ReadsCarry(AluOp op) { return op == AluOp::Adc || op == AluOp::Sbb; }

u8 RowWidth(const JitInsn& insn, bool byteRow) { return byteRow ? 1 : JitOperandWidth(insn); }

// LOCK is allowed only before a memory operand of a lockable row.
bool LockRefused(bool lockable, const JitGroupOperand& op) { return JitLocked() && (!lockable || !op.memory); }

}  // namespace

// ---- 80-83: 80 and 82 bytes with imm8, 81 the full immediate, 83 imm8
// sign-extended.
JitStepResult JitGroupAluImmediate(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const AluOp op = static_cast<AluOp>(JitGroupReg(index));
    const u32 row = (index & 0xFF) >> 3;  // 0 80, 1 81, 2 82, 3 83
    const bool byteRow = row == 0 || row == 2;
    const u8 w = RowWidth(insn, byteRow);
    JitGroupOperand rm;
    rm.memory = (modrm >> 6) != 3;
    if (LockRefused(op != AluOp::Cmp, rm)) return JitLeaveToInterpreter(insn);
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    Rm operand = Rm(rm.cell);
    if (op == AluOp::Cmp) {
        operand = JitGroupReadOperand(insn, rm);
    } else {
        JitGroupRmwRead(insn, rm);
    }
    const u8 immBytes = row == 1 ? (w == 2 ? 2 : 4) : 1;
    // The immediate may be read from the guest code bytes when the code runs
    // (a live operand: a store into it needs no new translation).
    const u8* hostImm = nullptr;
    i64 imm;
    if (w != 8) {
        if (!JitGroupLiveImmediate(immBytes, row == 3, w, &imm, &hostImm)) return JitStepResult::Translated;
    } else if (!JitGroupImmediate(immBytes, row == 3, w, &imm)) {
        return JitStepResult::Translated;
    }
    // ADC and SBB on memory work on a copy of the flags until the write
    // half has returned: a fault there restarts with the carry unchanged.
    const bool copy = rm.memory && ReadsCarry(op);
    const Cell flags = copy ? kJitFlagsCopy : kJitGuestFlags;
    if (copy) JitCopyQword(e, kJitFlagsCopy, kJitGuestFlags);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    if (w == 8) {
        const u64 v = static_cast<u64>(imm);
        JitEmitAlu64Imm(e, op, operand, static_cast<u32>(v), static_cast<u32>(v >> 32), flags, live);
    } else {
        const Reg source{reg::kRcx, w};
        if (hostImm != nullptr) JitEmitLoadLiveImmediate(e, source, hostImm, immBytes, row == 3);
        if (ReadsCarry(op)) {
            JitEmitCarryIn(e, flags);
        } else {
            JitSupersedeFlags(e, flags, kJitFlagsAll);
        }
        if (hostImm != nullptr) {
            e.Alu(op, operand, source);
        } else {
            e.AluImm(op, operand, w, imm);
        }
        JitEmitFlagWriteBack(e, live, flags, IsLogic(op) ? kJitFlagAf : 0);
        if (w == 4 && !rm.memory && op != AluOp::Cmp) JitEmitZeroUpperHalf(e, rm.cell);
    }
    if (op != AluOp::Cmp) JitGroupRmwWrite(insn, rm);
    if (copy) JitCopyQword(e, kJitGuestFlags, kJitFlagsCopy);
    return JitStepResult::Translated;
}

// ---- F6/F7 /0 /1: TEST r/m, immediate (AF 0)
JitStepResult JitGroupTestImmediate(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Alu) || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const bool byteRow = JitGroupRow(index & 0xFF) == 0x30;
    const u8 w = RowWidth(insn, byteRow);
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    const Rm operand = JitGroupReadOperand(insn, rm);
    i64 imm;
    if (!JitGroupImmediate(w == 1 ? 1 : w == 2 ? 2 : 4, false, w, &imm)) return JitStepResult::Translated;
    if (w == 8) {
        const u64 v = static_cast<u64>(imm);
        JitEmitTest64Imm(e, operand, static_cast<u32>(v), static_cast<u32>(v >> 32), kJitGuestFlags);
        return JitStepResult::Translated;
    }
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    JitSupersedeFlags(e, kJitGuestFlags, kJitFlagsAll);
    e.Test(operand, w, imm);
    JitEmitFlagWriteBack(e, live, kJitGuestFlags, kJitFlagAf);
    return JitStepResult::Translated;
}

// ---- F6/F7 /2: NOT (no flags)
JitStepResult JitGroupNot(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = RowWidth(insn, JitGroupRow(index & 0xFF) == 0x30);
    JitGroupOperand rm;
    rm.memory = (modrm >> 6) != 3;
    if (LockRefused(true, rm)) return JitLeaveToInterpreter(insn);
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRmwRead(insn, rm);
    e.Not(Rm(rm.cell), w);
    if (w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    JitGroupRmwWrite(insn, rm);
    return JitStepResult::Translated;
}

// ---- F6/F7 /3: NEG (the host's six flags are the interpreter's)
JitStepResult JitGroupNeg(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = RowWidth(insn, JitGroupRow(index & 0xFF) == 0x30);
    JitGroupOperand rm;
    rm.memory = (modrm >> 6) != 3;
    if (LockRefused(true, rm)) return JitLeaveToInterpreter(insn);
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRmwRead(insn, rm);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    e.Neg(Rm(rm.cell), w);
    if (w == 8) {
        if (live != 0) JitEmitFlagMerge(e, kJitGuestFlags, kJitArithFlags, kJitArithFlags);
    } else {
        JitEmitFlagWriteBack(e, live, kJitGuestFlags);
        if (w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    }
    JitGroupRmwWrite(insn, rm);
    return JitStepResult::Translated;
}

// ---- FE/FF /0 /1: INC and DEC (CF kept)
JitStepResult JitGroupIncDec(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const bool dec = JitGroupReg(index) == 1;
    const u8 w = RowWidth(insn, JitGroupRow(index & 0xFF) == 0x50);
    JitGroupOperand rm;
    rm.memory = (modrm >> 6) != 3;
    if (LockRefused(true, rm)) return JitLeaveToInterpreter(insn);
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRmwRead(insn, rm);
    const u16 live = JitComputeLiveFlags(kJitFlagsNoCarry);
    if (w == 8) {
        if (dec) {
            JitEmitDec64(e, rm.cell, kJitGuestFlags, live);
        } else {
            JitEmitInc64(e, rm.cell, kJitGuestFlags, live);
        }
    } else {
        if (dec) {
            e.Dec(Rm(rm.cell), w);
        } else {
            e.Inc(Rm(rm.cell), w);
        }
        JitEmitFlagWriteBack(e, live, kJitGuestFlags);
        if (w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    }
    JitGroupRmwWrite(insn, rm);
    return JitStepResult::Translated;
}

}  // namespace jit
