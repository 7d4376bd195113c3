// Shifts and rotates (D0-D3, C0, C1). A constant count (1 or the
// immediate) of ROL, ROR, SHL, SHR and SAR, and a count in CL of those on
// a dword or qword, is the host instruction, with CF and OF computed as the
// interpreter defines them for every count; byte and word operands by CL,
// RCL and RCR, and byte and word shifts by a count reaching the width call
// the routines that run the interpreter's arithmetic. A masked count of 0
// changes no flag, yet the operand is still stored: memory written back, a
// dword register's upper half cleared.
#include "cpu/interp/onebyte/group_routines.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/flags.h"
#include "jit/switches.h"

namespace jit {

namespace {

using reg::eax;
using reg::ecx;
using reg::edx;

enum class Count : u8 { One, Cl, Immediate };

constexpr u16 kShiftFlags = 0x08C5;  // all but AF

using ShiftRoutine = void (*)() noexcept;

ShiftRoutine RoutineOf(ShiftOp op, u8 w) {
    static const ShiftRoutine kTable[7][3] = {
        {X86RolByte, X86RolWord, X86RolDword}, {X86RorByte, X86RorWord, X86RorDword},
        {X86RclByte, X86RclWord, X86RclDword}, {X86RcrByte, X86RcrWord, X86RcrDword},
        {X86ShlByte, X86ShlWord, X86ShlDword}, {X86ShrByte, X86ShrWord, X86ShrDword},
        {X86SarByte, X86SarWord, X86SarDword},
    };
    const u32 row = op == ShiftOp::Sar ? 6 : static_cast<u32>(op);
    return kTable[row][w == 1 ? 0 : w == 2 ? 1 : 2];
}

// Host register `code` at the width the flag arithmetic of a `w`-byte
// operand takes: the qword for a qword, else the dword.
Reg Wide(u8 code, u8 w) { return w == 8 ? Q(code) : D(code); }

// The operand zero-extended into a host register (Wide).
void LoadOperand(Emitter& e, u8 dst, Cell operand, u8 w) {
    if (w >= 4) {
        e.Mov(Wide(dst, w), Rm(operand));
    } else {
        e.Movzx(D(dst), Rm(operand), w);
    }
}

// The flag bits in `bits` (CF at bit 0, OF at bit 11) into the flags word
// for the live ones.
void MergeBits(Emitter& e, Reg bits, Cell flags, u16 live) {
    e.And(Rm(bits), 4, live);
    JitEmitMergeFlagBits(e, flags, live, bits);
}

// ROL, ROR by a constant masked count c (1-31): CF and OF from the result.
void InlineRotate(Emitter& e, ShiftOp op, Cell operand, u8 w, u8 c, Cell flags) {
    const u16 live = JitComputeLiveFlags(kJitFlagsCfOf);
    if (live != 0 && JitFlagsStayInHost(e, flags)) {
        // A rotate by 1 defines CF and OF as the interpreter does for every
        // count, and keeps SF, ZF, AF and PF: the host flags keep them all.
        JitSupersedeFlags(e, flags, kJitFlagsCfOf);
        if (c > 1) e.Shift(op, Rm(operand), w, static_cast<u8>(c - 1));
        e.Shift(op, Rm(operand), w, 1);
        JitEmitFlagWriteBack(e, live, flags);
        return;
    }
    e.Shift(op, Rm(operand), w, c);
    if (live == 0) return;
    const u8 top = static_cast<u8>(w * 8 - 1);
    const u8 rw = w == 8 ? 8 : 4;
    LoadOperand(e, reg::kRax, operand, w);
    e.Mov(Wide(reg::kRdx, w), Wide(reg::kRax, w));
    if (op == ShiftOp::Rol) {
        // CF = bit 0, OF = top bit XOR CF.
        e.And(Rm(edx), 4, 1);
        e.Shr(Rm(Wide(reg::kRax, w)), rw, top);
        e.Xor(eax, edx);
    } else {
        // CF = top bit, OF = the two top bits XORed.
        e.Shr(Rm(Wide(reg::kRdx, w)), rw, top);
        e.Shr(Rm(Wide(reg::kRax, w)), rw, static_cast<u8>(top - 1));
        e.And(Rm(eax), 4, 1);
        e.Xor(eax, edx);
    }
    e.Shl(Rm(eax), 4, 11);
    e.Or(eax, edx);
    MergeBits(e, eax, flags, live);
}

void ComputedOverflow(Emitter& e, ShiftOp op, Cell operand, u8 w, u8 original, u16 live, Cell flags);

// SHL, SHR, SAR by a constant masked count c below the width: the host's
// CF, SF, ZF, PF; OF is the host's for a count of 1, else SHL CF XOR the
// result's top bit, SHR the operand's top bit, SAR 0. AF is kept. SHL and
// SAR by more than 1 shift by c - 1, then by 1, whose OF is the one
// defined. SHR with the flags left in the host puts the operand's top bit
// into the host's OF between LAHF and SAHF; otherwise OF is computed and
// merged into the flags word.
void InlineShift(Emitter& e, ShiftOp op, Cell operand, u8 w, u8 c, Cell flags) {
    const u16 live = JitComputeLiveFlags(kShiftFlags);
    const bool definedOf = c != 1 && (live & kJitFlagOf) != 0;
    const bool split = definedOf && op != ShiftOp::Shr;
    const bool computedOf = definedOf && !split;
    const bool hostOf = computedOf && op == ShiftOp::Shr && JitFlagsStayInHost(e, flags);
    if (computedOf && op == ShiftOp::Shr) LoadOperand(e, reg::kRcx, operand, w);
    const ShiftOp host = op == ShiftOp::Sal ? ShiftOp::Shl : op;
    // The flags the shift writes are dead before it: only AF waits.
    JitSupersedeFlags(e, flags, kShiftFlags);
    if (split) {
        e.Shift(host, Rm(operand), w, static_cast<u8>(c - 1));
        e.Shift(host, Rm(operand), w, 1);
    } else {
        e.Shift(host, Rm(operand), w, c);
    }
    if (hostOf) {
        const u8 top = static_cast<u8>(w * 8 - 1);
        e.Lahf();
        e.Mov(Wide(reg::kRdx, w), Wide(reg::kRcx, w));
        e.Shr(Rm(Wide(reg::kRdx, w)), w == 8 ? 8 : 4, top);
        // 7Fh + 1 overflows, 7Fh + 0 does not.
        e.Add(Rm(reg::dl), 1, 0x7F);
        e.Sahf();
    }
    if (!computedOf || hostOf) {
        JitEmitFlagWriteBack(e, live, flags);
        return;
    }
    ComputedOverflow(e, op, operand, w, reg::kRcx, live, flags);
}

// The flags of a shift just emitted whose count may be other than 1: the
// host's CF, SF, ZF and PF, OF as the interpreter defines it (SHL CF XOR
// the result's top bit, SHR the operand's top bit, which SHR found loaded
// into host register `original` before the shift, SAR 0).
void ComputedOverflow(Emitter& e, ShiftOp op, Cell operand, u8 w, u8 original, u16 live, Cell flags) {
    const u8 top = static_cast<u8>(w * 8 - 1);
    const u8 rw = w == 8 ? 8 : 4;
    if (op == ShiftOp::Shl || op == ShiftOp::Sal) e.Setcc(Cond::B, Rm(reg::dl));
    JitEmitFlagWriteBack(e, static_cast<u16>(live & 0x00C5), flags);
    switch (op) {
    case ShiftOp::Shr:
        e.Mov(Wide(reg::kRax, w), Wide(original, w));
        e.Shr(Rm(Wide(reg::kRax, w)), rw, top);
        break;
    case ShiftOp::Sar: e.MovImm(eax, 0); break;
    default:
        LoadOperand(e, reg::kRax, operand, w);
        e.Shr(Rm(Wide(reg::kRax, w)), rw, top);
        e.Movzx(edx, Rm(reg::dl), 1);
        e.Xor(eax, edx);
        break;
    }
    e.Shl(Rm(eax), 4, 11);
    MergeBits(e, eax, flags, kJitFlagOf);
}

// A dword or qword shift or rotate by CL: the count masked in ECX, the
// operation skipped for 0 (which changes no flag). ROL and ROR rotate by
// the count less 1, then by 1, which defines CF and OF as the interpreter
// does for every count; the shifts take OF as ComputedOverflow says.
void InlineByCl(Emitter& e, ShiftOp op, Cell operand, u8 w, Cell flags) {
    const bool rotate = op == ShiftOp::Rol || op == ShiftOp::Ror;
    const u16 live = JitComputeLiveFlags(rotate ? kJitFlagsCfOf : kShiftFlags);
    const Label skip = e.NewLabel();
    e.Movzx(ecx, Rm(CellOf(&g_x86.X86Gpr[kRegRcx])), 1);
    e.And(Rm(ecx), 4, w == 8 ? 63 : 31);
    e.Jcc(Cond::E, skip, Reach::Near);
    if (rotate) {
        e.Dec(Rm(ecx), 4);
        e.ShiftCl(op, Rm(operand), w);
        e.Shift(op, Rm(operand), w, 1);
        JitEmitFlagWriteBack(e, live, flags);
    } else {
        const bool of = (live & kJitFlagOf) != 0;
        if (of && op == ShiftOp::Shr) LoadOperand(e, reg::kRsi, operand, w);
        e.ShiftCl(op, Rm(operand), w);
        if (of) {
            ComputedOverflow(e, op, operand, w, reg::kRsi, live, flags);
        } else {
            JitEmitFlagWriteBack(e, live, flags);
        }
    }
    e.Bind(skip);
}

}  // namespace

JitStepResult JitGroupShift(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Shift) || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u32 row = JitGroupRow(index & 0xFF);
    const bool byteRow = row == 0x20 || row == 0xA0 || row == 0xB0;
    const Count kind = (row == 0x20 || row == 0x28) ? Count::One : (row == 0xA0 || row == 0xA8) ? Count::Cl
                                                                                               : Count::Immediate;
    ShiftOp op = static_cast<ShiftOp>(JitGroupReg(index));
    if (op == ShiftOp::Sal) op = ShiftOp::Shl;
    const u8 w = byteRow ? 1 : JitOperandWidth(insn);
    JitGroupOperand rm;
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    JitGroupRmwRead(insn, rm);
    u8 count = 1;
    // An immediate count may be read from the guest code bytes when the code
    // runs (a live operand: a store into it needs no new translation). The
    // code is built for the count of translation time and calls the
    // routine when the byte holds another.
    const u8* liveCount = nullptr;
    if (kind == Count::Immediate) {
        i64 v;
        if (!JitGroupLiveImmediate(1, false, 1, &v, &liveCount)) return JitStepResult::Translated;
        count = liveCount != nullptr ? *liveCount : static_cast<u8>(v);
    }
    const bool throughCarry = op == ShiftOp::Rcl || op == ShiftOp::Rcr;
    // RCL and RCR on memory keep the guest flags until the write half has
    // returned.
    const bool copy = rm.memory && throughCarry;
    const Cell flags = copy ? kJitFlagsCopy : kJitGuestFlags;
    if (copy) JitCopyQword(e, kJitFlagsCopy, kJitGuestFlags);
    const u8 masked = static_cast<u8>(count & (w == 8 ? 63 : 31));
    const bool rotate = op == ShiftOp::Rol || op == ShiftOp::Ror;
    const bool inlineForm = kind != Count::Cl && !throughCarry && (rotate || w >= 4 || masked < w * 8);
    const bool inlineCl = kind == Count::Cl && w >= 4 && !throughCarry;
    // The routine's call, the count from CL, the code bytes or the
    // constant.
    auto routineCall = [&] {
        const Cell countCell = kind == Count::Cl ? CellOf(&g_x86.X86Gpr[kRegRcx]) : JIT_CELL(JitScratchQword);
        if (liveCount != nullptr) {
            JitEmitLoadLiveImmediate(e, ecx, liveCount, 1, false);
            e.Mov(Rm(countCell), reg::cl);
        } else if (kind != Count::Cl) {
            e.MovImm(Rm(countCell), 1, count);
        }
        if (w == 8) {
            JitEmitShift64HelperCall(e, op, rm.cell, countCell, flags);
        } else {
            JitEmitStorePointer(e, JIT_CELL(JitHelperArgPtr), rm.cell);
            JitEmitStorePointer(e, JIT_CELL(JitHelperArg2Ptr), countCell);
            JitEmitStorePointer(e, JIT_CELL(JitHelperFlagsPtr), flags);
            e.Call(AsRoutine(RoutineOf(op, w)));
        }
    };
    if (inlineForm) {
        const Label other = e.NewLabel(), end = e.NewLabel();
        if (liveCount != nullptr) {
            e.Movabs(reg::rax, reinterpret_cast<u64>(liveCount));
            e.Cmp(Rm(Mem{reg::kRax}), 1, count);
            e.Jcc(Cond::Ne, other, Reach::Near);
        }
        if (masked != 0) {
            if (rotate) {
                InlineRotate(e, op, rm.cell, w, masked, flags);
            } else {
                InlineShift(e, op, rm.cell, w, masked, flags);
            }
        }
        if (liveCount != nullptr) {
            // Another count is rare: its routine runs out of line.
            e.BeginCold(end);
            e.Bind(other);
            routineCall();
            e.EndCold(end);
            e.Bind(end);
        }
    } else if (inlineCl) {
        InlineByCl(e, op, rm.cell, w, flags);
    } else {
        routineCall();
    }
    if (w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    JitGroupRmwWrite(insn, rm);
    if (copy) JitCopyQword(e, kJitGuestFlags, kJitFlagsCopy);
    return JitStepResult::Translated;
}

}  // namespace jit
