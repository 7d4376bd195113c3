// The bit tests with a register bit offset, the bit scans, IMUL r, r/m,
// XADD, CMPXCHG, SHLD and SHRD. A memory operand of a bit test is first
// moved by the bit offset (its signed quotient by the width, in units of
// the width), as the interpreter does, so only the unit holding the bit
// is read. Flags a memory form computes go to a copy of the flags word
// until its write has returned: a fault there restarts the instruction
// with the flags it had. The double shifts call the interpreter's own
// bodies; the others are host instructions whose flags equal the
// interpreter's.
#include "cpu/interp/map0f/map0f_routines.h"
#include "cpu/system/system.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/helpers64.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/flags.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

const Cell kScratchFlags = JIT_CELL(JitFlagsScratch);

Reg R(u8 code, u8 width) { return Reg{code, width}; }

void CopyQword(Emitter& e, Cell to, Cell from) {
    e.Mov(reg::rax, Rm(from));
    e.Mov(Rm(to), reg::rax);
}

// The flags word a form computes into: the copy for memory forms.
Cell FlagsFor(Emitter& e, const Jit0FOperand& op) {
    if (!op.memory) return kJit0FFlags;
    CopyQword(e, kScratchFlags, kJit0FFlags);
    return kScratchFlags;
}
void CommitFlags(Emitter& e, const Jit0FOperand& op) {
    if (op.memory) CopyQword(e, kJit0FFlags, kScratchFlags);
}

// CF := CL (0 or 1) in the flags word.
void MergeCarry(Emitter& e, Cell flags) {
    e.Movzx(reg::ecx, Rm(reg::cl), 1);
    JitEmitMergeFlagBits(e, flags, kJitFlagCf, reg::ecx);
}

}  // namespace

// ---- A3 BT, AB BTS, B3 BTR, BB BTC

JitStepResult Jit0FBitTest(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Bit)) return JitLeaveToInterpreter(insn);
    const u8 op = static_cast<u8>((opcode >> 3) & 3);  // 0 BT, 1 BTS, 2 BTR, 3 BTC
    const u8 w = JitOperandWidth(insn);
    Jit0FOperand rm;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &rm, &stop)) return stop;
    Emitter& e = *insn.e;
    const Cell bit = JitRegField(rm.modrm, w);
    if (rm.memory) {
        // The unit: the signed bit offset shifted down by log2 of the
        // width, times the width's bytes.
        const u8 shift = w == 2 ? 4 : w == 4 ? 5 : 6;
        if (w == 8) {
            e.Mov(reg::rax, Rm(bit));
        } else {
            e.Movsx(reg::rax, Rm(bit), w);
        }
        e.Sar(Rm(reg::rax), 8, shift);
        e.Shl(Rm(reg::rax), 8, static_cast<u8>(w == 2 ? 1 : w == 4 ? 2 : 3));
        if (insn.longMode) {
            e.Add(Rm(JIT_CELL(X86Operand.linear)), reg::rax);
        } else {
            e.Add(Rm(JIT_CELL(X86Operand.offset)), reg::eax);
        }
        if (op == 0) {
            Jit0FRead(insn, rm);
        } else {
            Jit0FRmwRead(insn, rm);
        }
    }
    const u16 live = JitComputeLiveFlags(0x0001);
    const Cell flags = op != 0 && live != 0 ? FlagsFor(e, rm) : kJit0FFlags;
    e.Mov(R(reg::kRdx, w), Rm(bit));
    e.Mov(R(reg::kRax, w), Rm(rm.cell));
    e.BitTest(op, Rm(R(reg::kRax, w)), R(reg::kRdx, w));
    e.Setcc(Cond::B, Rm(reg::cl));
    if (op != 0) {
        // Stored even when the bit had its value: a dword register loses
        // its upper half.
        e.Mov(Rm(rm.cell), R(reg::kRax, w));
        if (w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    }
    if (live != 0) MergeCarry(e, flags);
    if (op != 0) {
        Jit0FRmwWrite(insn, rm);
        if (live != 0) CommitFlags(e, rm);
    }
    return JitStepResult::Translated;
}

// ---- BC BSF, BD BSR; with F3 on a model that has them TZCNT and LZCNT
// (on one without, the prefix is ignored). BSF and BSR of 0 set ZF and
// leave the destination whole; otherwise ZF clear and the index, a dword
// zero-extended. The counts give the width for 0, CF for a source of 0
// and ZF for a count of 0. The other flags are kept.

JitStepResult Jit0FBitScan(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Bit)) return JitLeaveToInterpreter(insn);
    const bool forward = opcode == 0xBC;
    const bool count = (g_x86.X86PrefixFlags & kPrefixF3) && X86CountsZeros(forward);
    const u8 w = JitOperandWidth(insn);
    Jit0FOperand src;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &src, &stop)) return stop;
    Jit0FRead(insn, src);
    Emitter& e = *insn.e;
    const Cell dst = JitRegField(src.modrm, w);
    const u16 live = JitComputeLiveFlags(count ? kJitFlagCf | kJitFlagZf : kJitFlagZf);
    e.Mov(R(reg::kRax, w), Rm(src.cell));
    e.BitScan(forward, R(reg::kRcx, w), Rm(R(reg::kRax, w)));
    if (!count) {
        // Host ZF: the source is 0; then the old destination stays, the
        // whole register for a dword.
        const u8 whole = w == 4 ? 8 : w;
        e.Mov(R(reg::kRdx, whole), Rm(dst));
        e.Cmov(Cond::E, R(reg::kRcx, whole), Rm(R(reg::kRdx, whole)));
        e.Mov(Rm(dst), R(reg::kRcx, whole));
        if (live == 0) return JitStepResult::Translated;
        e.Setcc(Cond::E, Rm(reg::cl));
        e.Movzx(reg::ecx, Rm(reg::cl), 1);
        e.Shl(Rm(reg::ecx), 4, 6);
        JitEmitMergeFlagBits(e, kJit0FFlags, kJitFlagZf, reg::ecx);
        return JitStepResult::Translated;
    }
    // A source of 0 scans to the width (forward) or to -1, which the
    // leading count turns into the width too.
    const u8 bits = static_cast<u8>(8 * w);
    e.MovImm(R(reg::kRdx, w == 8 ? 8 : 4), forward ? bits : -1);
    e.Cmov(Cond::E, R(reg::kRcx, w), Rm(R(reg::kRdx, w)));
    if (live != 0) e.Setcc(Cond::E, Rm(reg::al));  // CF
    Reg result = R(reg::kRcx, w);
    if (!forward) {
        e.MovImm(reg::edx, bits - 1);
        e.Sub(R(reg::kRdx, w), R(reg::kRcx, w));
        result = R(reg::kRdx, w);
    }
    e.Mov(Rm(dst), result);
    if (w == 4) JitEmitZeroUpperHalf(e, dst);
    if (live == 0) return JitStepResult::Translated;
    const Reg low = R(result.code, 1), bitsOut = R(result.code, 4);
    e.Test(Rm(result), result);
    e.Setcc(Cond::E, Rm(low));
    e.Movzx(bitsOut, Rm(low), 1);
    e.Shl(Rm(bitsOut), 4, 6);  // ZF
    e.Movzx(reg::eax, Rm(reg::al), 1);
    e.Or(Rm(bitsOut), reg::eax);
    if (live != (kJitFlagCf | kJitFlagZf)) e.And(Rm(bitsOut), 4, live);
    JitEmitMergeFlagBits(e, kJit0FFlags, live, bitsOut);
    return JitStepResult::Translated;
}

// ---- AF IMUL r, r/m: CF = OF = the product does not fit, SF its top
// bit, ZF, AF and PF 0, written where a later instruction may read them.
// The host's IMUL gives the low half and CF = OF at every width, 64 bits
// included.

JitStepResult Jit0FImul(JitInsn& insn, u8) {
    if (JitClassDisabled(JitClass::MulDiv)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    Jit0FOperand src;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &src, &stop)) return stop;
    Jit0FRead(insn, src);
    Emitter& e = *insn.e;
    const Cell dst = JitRegField(src.modrm, w);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    // A qword destination the host holds is multiplied there; else in RAX.
    // The moves behind leave the host flags alone.
    Reg acc = R(reg::kRax, w);
    if (w != 8 || !e.ImulToSlot(dst, Rm(src.cell), &acc)) {
        e.Mov(acc, Rm(dst));
        e.Imul(acc, Rm(src.cell));
        e.Mov(Rm(dst), acc);
        if (w == 4) JitEmitZeroUpperHalf(e, dst);
    }
    if (live == 0) return JitStepResult::Translated;
    e.Setcc(Cond::O, Rm(reg::dl));
    e.Test(Rm(acc), acc);
    e.Setcc(Cond::S, Rm(reg::cl));
    e.Movzx(reg::edx, Rm(reg::dl), 1);
    e.Movzx(reg::ecx, Rm(reg::cl), 1);
    e.Shl(Rm(reg::ecx), 4, 7);  // SF
    e.Or(Rm(reg::ecx), reg::edx);  // CF
    e.Shl(Rm(reg::edx), 4, 11);  // OF
    e.Or(Rm(reg::ecx), reg::edx);
    if (live != kJitFlagsAll) e.And(Rm(reg::ecx), 4, live);
    JitEmitMergeFlagBits(e, kJit0FFlags, live, reg::ecx);
    return JitStepResult::Translated;
}

// ---- C0, C1 XADD: the source register takes the old destination, then
// the destination the sum (with both the same register the sum stays);
// memory is written before the register.

JitStepResult Jit0FXadd(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = opcode == 0xC0 ? 1 : JitOperandWidth(insn);
    Jit0FOperand rm;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &rm, &stop)) return stop;
    Jit0FRmwRead(insn, rm);
    Emitter& e = *insn.e;
    const Cell src = JitRegField(rm.modrm, w);
    const u16 live = JitComputeLiveFlags(kJitFlagsAll);
    const Cell flags = live != 0 ? FlagsFor(e, rm) : kJit0FFlags;
    const Reg old = R(reg::kRdx, w), sum = R(reg::kRcx, w);
    e.Mov(old, Rm(rm.cell));
    e.Mov(sum, Rm(src));
    e.Add(sum, old);
    JitEmitFlagWriteBack(e, live, flags);
    if (rm.memory) {
        // The old value waits in a cell across the write.
        e.Mov(Rm(rm.cell), sum);
        e.Mov(Rm(JIT_CELL(X86JumpTarget)), reg::rdx);
        Jit0FRmwWrite(insn, rm);
        e.Mov(old, Rm(JIT_CELL(X86JumpTarget)));
        e.Mov(Rm(src), old);
        if (w == 4) JitEmitZeroUpperHalf(e, src);
        if (live != 0) CommitFlags(e, rm);
        return JitStepResult::Translated;
    }
    e.Mov(Rm(src), old);
    if (w == 4) JitEmitZeroUpperHalf(e, src);
    e.Mov(Rm(rm.cell), sum);
    if (w == 4) JitEmitZeroUpperHalf(e, rm.cell);
    return JitStepResult::Translated;
}

// ---- B0, B1 CMPXCHG: the flags of CMP accumulator, destination. A
// register destination is written only on a match, the accumulator only
// on a mismatch; memory is written back either way (with the value it
// held on a mismatch).

JitStepResult Jit0FCmpxchg(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = opcode == 0xB0 ? 1 : JitOperandWidth(insn);
    Jit0FOperand rm;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &rm, &stop)) return stop;
    Jit0FRmwRead(insn, rm);
    Emitter& e = *insn.e;
    const Cell src = JitRegField(rm.modrm, w);
    const Cell acc = JitRegisterSlot(0, w);
    // Every flag is written: the look-ahead may drop them, but the memory
    // form needs ZF after its write.
    const u16 live = rm.memory ? kJitFlagsAll : JitComputeLiveFlags(kJitFlagsAll);
    const Cell flags = FlagsFor(e, rm);
    const Reg dest = R(reg::kRdx, w);
    e.Mov(dest, Rm(rm.cell));
    e.Mov(R(reg::kRax, w), Rm(acc));
    e.Cmp(R(reg::kRax, w), dest);
    e.Setcc(Cond::E, Rm(reg::cl));
    JitEmitFlagWriteBack(e, live, flags);
    const Label mismatch = e.NewLabel(), done = e.NewLabel();
    if (rm.memory) {
        e.Test(Rm(reg::cl), reg::cl);
        e.Jcc(Cond::E, mismatch, Reach::Short);
        e.Mov(R(reg::kRax, w), Rm(src));
        e.Mov(Rm(rm.cell), R(reg::kRax, w));
        e.Bind(mismatch);
        Jit0FRmwWrite(insn, rm);
        // After the write: on a mismatch the accumulator takes the value,
        // which the write left as it was read.
        e.Test(Rm(kScratchFlags), 1, 0x40);
        e.Jcc(Cond::Ne, done, Reach::Short);
        e.Mov(R(reg::kRax, w), Rm(rm.cell));
        e.Mov(Rm(acc), R(reg::kRax, w));
        if (w == 4) JitEmitZeroUpperHalf(e, acc);
        e.Bind(done);
        CommitFlags(e, rm);
        return JitStepResult::Translated;
    }
    e.Test(Rm(reg::cl), reg::cl);
    e.Jcc(Cond::E, mismatch, Reach::Short);
    e.Mov(R(reg::kRax, w), Rm(src));
    e.Mov(Rm(rm.cell), R(reg::kRax, w));
    if (w == 4) JitEmitZeroUpperHalf(e, rm.cell);
    e.Jmp(done, Reach::Short);
    e.Bind(mismatch);
    e.Mov(Rm(acc), dest);
    if (w == 4) JitEmitZeroUpperHalf(e, acc);
    e.Bind(done);
    return JitStepResult::Translated;
}

// ---- A4, A5 SHLD; AC, AD SHRD: the count from the immediate or CL.

JitStepResult Jit0FDoubleShift(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Shift)) return JitLeaveToInterpreter(insn);
    const bool left = opcode < 0xA8;
    const bool immediate = (opcode & 1) == 0;
    const u8 w = JitOperandWidth(insn);
    Jit0FOperand rm;
    JitStepResult stop;
    if (!Jit0FDecode(insn, w, &rm, &stop)) return stop;
    Jit0FRmwRead(insn, rm);
    Emitter& e = *insn.e;
    u8 count = 0;
    if (immediate && !PageFetchCodeByte(count)) return JitStepResult::Translated;
    const Cell src = JitRegField(rm.modrm, w);
    if (immediate) {
        e.MovImm(Rm(JIT_CELL(X86HandlerImmediate)), 2, count);
    } else {
        e.Movzx(reg::eax, Rm(JIT_CELL(X86Gpr[kRegRcx])), 1);
        e.Mov(Rm(JIT_CELL(X86HandlerImmediate)), reg::ax);
    }
    const Cell flags = FlagsFor(e, rm);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), rm.cell);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), src);
    JitEmitStorePointer(e, JIT_CELL(X86FlagsPtr), flags);
    void (*routine)() noexcept;
    if (left) {
        routine = w == 2 ? &X86ShldWord : w == 4 ? &X86ShldDword : &X86ShldQword;
    } else {
        routine = w == 2 ? &X86ShrdWord : w == 4 ? &X86ShrdDword : &X86ShrdQword;
    }
    e.Call(AsRoutine(routine));
    Jit0FRmwWrite(insn, rm);
    CommitFlags(e, rm);
    return JitStepResult::Translated;
}

}  // namespace jit
