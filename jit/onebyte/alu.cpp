// The ALU family of the one-byte map: ADD, OR, ADC, SBB, AND, SUB, XOR and
// CMP in their r/m-destination, register-destination and accumulator-
// immediate forms, TEST, IMUL with an immediate, and INC/DEC of a register.
// The host instruction of the same name works on the guest register slot
// (or on X86Operand.value between the read and write calls of a memory
// operand), so the host computes the guest result and flags; the flags go
// into X86Rflags as far as later code reads them. What the interpreter
// decides itself (LOCK where it raises #UD, a model without the form) is
// left to it.
#include "cpu/access/access.h"
#include "jit/decode/modrm.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/arith64.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/flags.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"
#include "jit/speed/block_memory.h"

namespace jit {

namespace {

const Cell kFlags = JIT_CELL(X86Rflags);
const Cell kScratchFlags = JIT_CELL(JitFlagsScratch);

bool IsLogic(AluOp op) { return op == AluOp::And || op == AluOp::Or || op == AluOp::Xor; }
bool ReadsCarry(AluOp op) { return op == AluOp::Adc || op == AluOp::Sbb; }

u8 Width(const JitInsn& insn, bool byteForm) { return byteForm ? 1 : JitOperandWidth(insn); }

// dst op= src for byte, word and dword operands: the host operation on
// the destination cell with the source in the accumulator, then the flag
// write-back and, for a 32-bit register result, the upper-half zeroing.
// With inRax a memory read left the operand named in the accumulator
// (Dst: CMP only).
void EmitAlu(Emitter& e, AluOp op, Cell dst, Cell src, u8 width, Cell flags, u16 live, bool registerResult,
             JitInRax inRax = JitInRax::None) {
    const Reg acc{reg::kRax, width};
    const bool same = dst.offset == src.offset && inRax == JitInRax::None;
    if (inRax == JitInRax::Dst) {
        JitSupersedeFlags(e, flags, kJitFlagsAll);
        e.Alu(op, acc, Rm(src));
        JitEmitFlagWriteBack(e, live, flags, 0);
    } else if (same && (op == AluOp::And || op == AluOp::Or)) {
        e.Mov(acc, Rm(src));
        JitSupersedeFlags(e, flags, kJitFlagsAll);
        e.Alu(op, acc, Rm(acc));
        JitEmitFlagWriteBack(e, live, flags, kJitFlagAf);
    } else if (same && op == AluOp::Xor && live == 0) {
        e.MovImm(Rm(dst), width, 0);
    } else {
        if (ReadsCarry(op)) {
            JitEmitCarryIn(e, flags);
        } else {
            JitSupersedeFlags(e, flags, kJitFlagsAll);
        }
        // A dword source a host register holds is read from there.
        Reg source = acc;
        if (inRax != JitInRax::Src && width == 4) {
            source = JitSourceRegister(e, src, width);
        } else if (inRax != JitInRax::Src) {
            e.Mov(acc, Rm(src));
        }
        e.Alu(op, Rm(dst), source);
        JitEmitFlagWriteBack(e, live, flags, IsLogic(op) ? kJitFlagAf : 0);
    }
    if (width == 4 && registerResult && op != AluOp::Cmp) JitEmitZeroUpperHalf(e, dst);
}

void CopyQword(Emitter& e, Cell to, Cell from) {
    e.Mov(reg::rax, Rm(from));
    e.Mov(Rm(to), reg::rax);
}

// ---- 00-3B: r/m op= reg, reg op= r/m

template <AluOp kOp, bool kByte>
JitStepResult AluRmReg(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = Width(insn, kByte);
    if (kOp == AluOp::Cmp && JitLocked()) return JitLeaveToInterpreter(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    const bool memory = (modrm >> 6) != 3;
    if (memory && !JitTakesMemoryHere(insn)) return JitStepResult::Refused;
    if (JitLocked() && !memory) return JitLeaveToInterpreter(insn);
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    const Cell dst = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell src = JitRegField(modrm, w);
    const bool scratch = memory && ReadsCarry(kOp);
    JitInRax inRax = JitInRax::None;
    if (memory) {
        insn.writesMemory = kOp != AluOp::Cmp;
        if (kOp == AluOp::Cmp) {
            if (JitEmitOperandReadToRax(insn, segment, w)) inRax = JitInRax::Dst;
        } else {
            JitEmitRmwRead(insn, segment, w);
        }
    }
    // ADC and SBB on memory keep the guest flags until the write half has
    // returned: a fault there restarts the instruction with its carry.
    const Cell flags = scratch ? kScratchFlags : kFlags;
    if (scratch) CopyQword(e, kScratchFlags, kFlags);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    if (w == 8) {
        JitEmitAlu64(e, kOp, dst, src, flags, live, inRax);
    } else {
        EmitAlu(e, kOp, dst, src, w, flags, live, !memory, inRax);
    }
    if (memory && kOp != AluOp::Cmp) JitEmitRmwWrite(insn, segment, w);
    if (scratch) CopyQword(e, kFlags, kScratchFlags);
    return JitStepResult::Translated;
}

// The ModRM byte and the r/m operand of width w, a memory operand read
// through its slot and taken only first in its block; false with *ended
// the step's answer when it stops there. With inRax the read may leave the
// value in RAX instead (*inRax, false on entry, says whether it did).
bool ReadRmOperand(JitInsn& insn, u8 w, u8* modrm, JitStepResult* ended, bool* inRax = nullptr) {
    *ended = JitStepResult::Translated;
    if (!PageFetchCodeByte(*modrm)) return false;
    const bool memory = (*modrm >> 6) != 3;
    if (memory && !JitTakesMemoryHere(insn)) {
        *ended = JitStepResult::Refused;
        return false;
    }
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, *modrm, w, &segment)) return false;
    if (memory && inRax != nullptr) {
        *inRax = JitEmitOperandReadToRax(insn, segment, w);
    } else if (memory) {
        JitEmitOperandRead(insn, segment, w);
    }
    return true;
}

template <AluOp kOp, bool kByte>
JitStepResult AluRegRm(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = Width(insn, kByte);
    if (JitLocked()) return JitLeaveToInterpreter(insn);
    u8 modrm;
    JitStepResult ended;
    bool read = false;
    if (!ReadRmOperand(insn, w, &modrm, &ended, &read)) return ended;
    const JitInRax inRax = read ? JitInRax::Src : JitInRax::None;
    const Cell src = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell dst = JitRegField(modrm, w);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    if (w == 8) {
        JitEmitAlu64(e, kOp, dst, src, kFlags, live, inRax);
    } else {
        EmitAlu(e, kOp, dst, src, w, kFlags, live, true, inRax);
    }
    return JitStepResult::Translated;
}

// ---- 04-3D: accumulator op= immediate; A8/A9 TEST

bool FetchImmediate(u8 width, i64* value) {
    if (width == 1) {
        u8 v;
        if (!PageFetchCodeByte(v)) return false;
        *value = v;
    } else if (width == 2) {
        u16 v;
        if (!PageFetchCodeWord(v)) return false;
        *value = v;
    } else {
        u32 v;
        if (!PageFetchCodeDword(v)) return false;
        *value = width == 8 ? static_cast<i64>(static_cast<i32>(v)) : static_cast<i64>(v);
    }
    return true;
}

template <AluOp kOp, bool kByte, bool kTest>
JitStepResult AccImm(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = Width(insn, kByte);
    if (JitLocked()) return JitLeaveToInterpreter(insn);
    i64 imm;
    if (!FetchImmediate(w, &imm)) return JitStepResult::Translated;
    const Cell rax = CellOf(&g_x86.X86Gpr[0]);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    if (w == 8) {
        const u32 lo = static_cast<u32>(imm), hi = static_cast<u32>(static_cast<u64>(imm) >> 32);
        if (kTest) {
            JitEmitTest64Imm(e, rax, lo, hi, kFlags);
        } else {
            JitEmitAlu64Imm(e, kOp, rax, lo, hi, kFlags, live);
        }
        return JitStepResult::Translated;
    }
    if (kTest) {
        JitSupersedeFlags(e, kFlags, kJitFlagsAll);
        e.Test(Rm(rax), w, imm);
        JitEmitFlagWriteBack(e, live, kFlags, kJitFlagAf);
        return JitStepResult::Translated;
    }
    if (ReadsCarry(kOp)) {
        JitEmitCarryIn(e, kFlags);
    } else {
        JitSupersedeFlags(e, kFlags, kJitFlagsAll);
    }
    e.AluImm(kOp, Rm(rax), w, imm);
    JitEmitFlagWriteBack(e, live, kFlags, IsLogic(kOp) ? kJitFlagAf : 0);
    if (w == 4 && kOp != AluOp::Cmp) JitEmitZeroUpperHalf(e, rax);
    return JitStepResult::Translated;
}

// ---- 84/85 TEST r/m, reg

template <bool kByte>
JitStepResult TestRmReg(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = Width(insn, kByte);
    if (JitLocked()) return JitLeaveToInterpreter(insn);
    u8 modrm;
    JitStepResult ended;
    bool read = false;
    if (!ReadRmOperand(insn, w, &modrm, &ended, &read)) return ended;
    const Cell rm = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell r = JitRegField(modrm, w);
    if (w == 8) {
        JitEmitTest64(e, rm, r, kFlags, read ? JitInRax::Dst : JitInRax::None);
        return JitStepResult::Translated;
    }
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    const Reg acc{reg::kRax, w};
    if (read) {
        // The memory operand is in the accumulator.
        JitSupersedeFlags(e, kFlags, kJitFlagsAll);
        e.Test(Rm(r), acc);
    } else {
        e.Mov(acc, Rm(r));
        JitSupersedeFlags(e, kFlags, kJitFlagsAll);
        e.Test(rm.offset == r.offset ? Rm(acc) : Rm(rm), acc);
    }
    JitEmitFlagWriteBack(e, live, kFlags, kJitFlagAf);
    return JitStepResult::Translated;
}

// ---- 69/6B IMUL reg, r/m, immediate. The interpreter's flags: CF = OF =
// the product does not fit, SF the result's top bit, ZF = AF = PF = 0.

template <bool kByteImm>
JitStepResult ImulImm(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::MulDiv)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    if (JitLocked() || g_x86.CpuModelCode <= 0x1FFF) return JitLeaveToInterpreter(insn);
    u8 modrm;
    JitStepResult ended;
    if (!ReadRmOperand(insn, w, &modrm, &ended)) return ended;
    // imm8 or imm16/imm32 by the operand size, sign-extended.
    const u8 immWidth = kByteImm ? 1 : w == 2 ? 2 : 4;
    i64 imm;
    if (!FetchImmediate(immWidth, &imm)) return JitStepResult::Translated;
    imm = immWidth == 1 ? static_cast<i8>(imm) : immWidth == 2 ? static_cast<i16>(imm) : static_cast<i32>(imm);
    const Cell rm = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell dst = JitRegField(modrm, w);
    if (w == 8) {
        const Cell factor = JIT_CELL(X86ImmediateBuffer);
        e.MovImm(Rm(factor), 8, imm);
        JitEmitImul64HelperCall(e, nullptr, dst, rm, factor, kFlags);
        return JitStepResult::Translated;
    }
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    const Reg acc{reg::kRax, w};
    const Reg factor{reg::kRcx, w};
    e.Mov(acc, Rm(rm));
    e.MovImm(factor, w == 2 ? static_cast<i64>(static_cast<u16>(imm)) : static_cast<i64>(static_cast<u32>(imm)));
    e.Imul(acc, Rm(factor));
    e.Mov(Rm(dst), acc);
    if (live != 0) {
        e.Setcc(Cond::B, Rm(reg::dl));
        e.Movzx(reg::edx, Rm(reg::dl), 1);
        e.Mov(reg::ecx, reg::edx);
        e.Shl(Rm(reg::ecx), 4, 11);
        e.Or(reg::edx, reg::ecx);
        if (w == 2) e.Movzx(reg::eax, Rm(reg::ax), 2);
        e.Shr(Rm(reg::eax), 4, static_cast<u8>(w * 8 - 1));
        e.Shl(Rm(reg::eax), 4, 7);
        e.Or(reg::edx, reg::eax);
        JitEmitMergeFlagBits(e, kFlags, kJitFlagsAll, reg::edx);
    }
    if (w == 4) JitEmitZeroUpperHalf(e, dst);
    return JitStepResult::Translated;
}

// ---- 40-4F INC and DEC of a register (outside 64-bit code)

template <bool kDec>
JitStepResult IncDecReg(JitInsn& insn) {
    Emitter& e = *insn.e;
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    if (JitLocked()) return JitLeaveToInterpreter(insn);
    const Cell slot = JitRegisterSlot(insn.opcode & 7, w);
    const u16 live = JitComputeLiveFlags(kJitFlagsNoCarry);
    JitSupersedeFlags(e, kFlags, kJitFlagsNoCarry);
    if (kDec) {
        e.Dec(Rm(slot), w);
    } else {
        e.Inc(Rm(slot), w);
    }
    JitEmitFlagWriteBack(e, live, kFlags);
    if (w == 4) JitEmitZeroUpperHalf(e, slot);
    return JitStepResult::Translated;
}

template <AluOp kOp>
void RegisterOp() {
    const u32 base = static_cast<u32>(kOp) * 8;
    JitSetStepAllSizes(base + 0, AluRmReg<kOp, true>);
    JitSetStepAllSizes(base + 1, AluRmReg<kOp, false>);
    JitSetStepAllSizes(base + 2, AluRegRm<kOp, true>);
    JitSetStepAllSizes(base + 3, AluRegRm<kOp, false>);
    JitSetStepAllSizes(base + 4, AccImm<kOp, true, false>);
    JitSetStepAllSizes(base + 5, AccImm<kOp, false, false>);
}

}  // namespace

void JitRegisterAluSteps() {
    RegisterOp<AluOp::Add>();
    RegisterOp<AluOp::Or>();
    RegisterOp<AluOp::Adc>();
    RegisterOp<AluOp::Sbb>();
    RegisterOp<AluOp::And>();
    RegisterOp<AluOp::Sub>();
    RegisterOp<AluOp::Xor>();
    RegisterOp<AluOp::Cmp>();
    JitSetStepAllSizes(0x84, TestRmReg<true>);
    JitSetStepAllSizes(0x85, TestRmReg<false>);
    JitSetStepAllSizes(0xA8, AccImm<AluOp::And, true, true>);
    JitSetStepAllSizes(0xA9, AccImm<AluOp::And, false, true>);
    JitSetStepAllSizes(0x69, ImulImm<false>);
    JitSetStepAllSizes(0x6B, ImulImm<true>);
    for (u32 sel = 0; sel <= 0x100; sel += 0x100) {
        for (u32 r = 0; r < 8; ++r) {
            JitSetStep(false, sel | (0x40 + r), IncDecReg<false>);
            JitSetStep(false, sel | (0x48 + r), IncDecReg<true>);
        }
    }
}

}  // namespace jit
