// The one-byte map's data moves: MOV between registers and memory, with a
// memory offset and with an immediate, XCHG, NOP and PAUSE, LEA, the
// accumulator sign extensions, XLAT and MOVSXD; and the segment-register
// moves, LES and LDS, and ARPL. None of them changes a guest flag but ARPL,
// whose routine sets ZF. Values pass through the host accumulator between
// guest register slots and X86Operand.value; a 32-bit value written into a
// register slot is stored zero-extended over the whole slot, as the
// interpreter writes it. Memory forms and the forms that call a routine
// stand first in their block and end it. What the interpreter decides
// itself (LOCK where it raises #UD, C6 and C7 with reg 1-7, CS or numbers 6
// and 7 as segment registers, VEX, ARPL outside protected mode) is left to
// it.
#include "cpu/core/code_cache.h"
#include "cpu/paging/paging.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/guarded_reads.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/arith64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/flags.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"
#include "jit/speed/block_memory.h"

namespace jit {

namespace {

using reg::eax;
using reg::edx;
using reg::rax;
using reg::rdx;

const Cell kValue = JIT_CELL(X86Operand.value);
// What a template keeps across a routine call (the old memory operand of
// XCHG, the far pointer of LES and LDS).
const Cell kKept = JIT_CELL(X86JumpTarget);

Cell Gpr(u32 number) { return CellOf(&g_x86.X86Gpr[number & 15]); }
Reg Acc(u8 width) { return Reg{reg::kRax, width}; }
Reg Second(u8 width) { return Reg{reg::kRdx, width}; }

// [to] := host register r of `width` bytes; into a register slot a dword
// goes zero-extended (r's upper half is 0 after the 32-bit load).
void Store(Emitter& e, Cell to, Reg r, bool toRegister) {
    if (r.width == 4 && toRegister) {
        e.Mov(Rm(to), Reg{r.code, 8});
    } else {
        e.Mov(Rm(to), r);
    }
}

void Copy(Emitter& e, Cell to, Cell from, u8 width, bool toRegister) {
    e.Mov(Acc(width), Rm(from));
    Store(e, to, Acc(width), toRegister);
}

// A register destination: nothing for a byte, word or qword copy onto
// itself; a dword onto itself still clears the upper half.
void CopyToRegister(Emitter& e, Cell to, Cell from, u8 width) {
    if (to.offset == from.offset && width != 4) return;
    if (width == 8) {
        // A qword the host holds goes from its host register.
        e.Mov(Rm(to), JitSourceRegister(e, from, 8));
        return;
    }
    // So does a dword in 64-bit code, whose write zero-extends.
    Reg held;
    if (width == 4 && g_x86.X86LongSubMode > 0 && e.HeldForRead(from, 4, &held)) {
        e.Mov(Rm(to), held);
        JitEmitZeroUpperHalf(e, to);
        return;
    }
    Copy(e, to, from, width, true);
}

// [to] := value of `width` bytes; into a register slot a dword goes
// zero-extended.
void StoreImmediate(Emitter& e, Cell to, u8 width, i64 value, bool toRegister) {
    if (width == 4 && toRegister) {
        value = static_cast<u32>(value);
        width = 8;
    }
    if (width == 8 && (value < -0x80000000ll || value > 0x7FFFFFFFll)) {
        e.MovImm(rax, value);
        e.Mov(Rm(to), rax);
        return;
    }
    e.MovImm(Rm(to), width, value);
}

// The pointer cell (X86OperandPtr, X86Operand2Ptr) := the address of a
// member of g_x86; such addresses fit a sign-extended imm32.
void StorePointer(Emitter& e, Cell pointer, Cell target) {
    e.MovImm(Rm(pointer), 8, static_cast<i64>(target.Address()));
}

bool FetchImmediate(u8 width, i64* value) {
    if (width == 1) {
        u8 v;
        if (!PageFetchCodeByte(v)) return false;
        *value = v;
    } else if (width == 2) {
        u16 v;
        if (!PageFetchCodeWord(v)) return false;
        *value = v;
    } else if (width == 4) {
        u32 v;
        if (!PageFetchCodeDword(v)) return false;
        *value = v;
    } else {
        u64 v;
        if (!PageFetchCodeQword(v)) return false;
        *value = static_cast<i64>(v);
    }
    return true;
}

// The ModRM byte and the r/m operand of `width`; a memory operand is taken
// only first in its block. False with *ended the step's answer when it
// stops there.
bool DecodeOperand(JitInsn& insn, u8 width, u8* modrm, X86SegmentRegister** segment, JitStepResult* ended) {
    *ended = JitStepResult::Translated;
    if (!PageFetchCodeByte(*modrm)) return false;
    if ((*modrm >> 6) != 3 && !JitTakesMemoryHere(insn)) {
        *ended = JitStepResult::Refused;
        return false;
    }
    return JitDecodeRm(insn, *modrm, width, segment);
}

bool IsMemory(u8 modrm) { return (modrm >> 6) != 3; }

bool AluOff() { return JitClassDisabled(JitClass::Alu); }
bool SystemOff() { return JitClassDisabled(JitClass::System); }

// ---- 88-8B MOV with ModRM

template <bool kByte>
JitStepResult MovRmReg(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    u8 modrm;
    X86SegmentRegister* segment = nullptr;
    JitStepResult ended;
    if (!DecodeOperand(insn, w, &modrm, &segment, &ended)) return ended;
    const Cell rm = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell r = JitRegField(modrm, w);
    if (IsMemory(modrm)) {
        insn.writesMemory = true;
        JitEmitOperandWriteFrom(insn, segment, w, &r);
    } else {
        CopyToRegister(e, rm, r, w);
    }
    return JitStepResult::Translated;
}

template <bool kByte>
JitStepResult MovRegRm(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    u8 modrm;
    X86SegmentRegister* segment = nullptr;
    JitStepResult ended;
    if (!DecodeOperand(insn, w, &modrm, &segment, &ended)) return ended;
    if (IsMemory(modrm) && w == 4 && !insn.longMode) {
        if (JitEmitDwordReadToEax(*insn.e, segment, true)) {
            Store(*insn.e, JitRegField(modrm, w), Acc(w), true);
            return JitStepResult::Translated;
        }
    } else if (IsMemory(modrm)) {
        if (JitEmitOperandReadToRax(insn, segment, w)) {
            Store(*insn.e, JitRegField(modrm, w), Acc(w), true);
            return JitStepResult::Translated;
        }
    }
    CopyToRegister(*insn.e, JitRegField(modrm, w), CellOf(g_jitTranslation.X86RmOperandPtr), w);
    return JitStepResult::Translated;
}

// ---- A0-A3 MOV with a memory offset of the address size (8 bytes in
// 64-bit code), at the data segment; in 64-bit code FS and GS add their
// base.

template <bool kStore, bool kByte>
JitStepResult MovOffset(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    X86SegmentRegister* const segment = g_x86.X86DefaultDataSegment;
    g_jitTranslation.X86CycleKind = 1;
    if (g_x86.X86AddressSize == 0) {
        u16 offset;
        if (!PageFetchCodeWord(offset)) return JitStepResult::Translated;
        JitEmitEffectiveAddress16(segment, nullptr, nullptr, offset);
    } else if (g_x86.X86AddressSize < 0) {
        u32 offset;
        if (!PageFetchCodeDword(offset)) return JitStepResult::Translated;
        if (insn.longMode) {
            JitEmitEffectiveAddress64Addr32(segment, nullptr, nullptr, 0, static_cast<i32>(offset));
        } else {
            JitEmitEffectiveAddress32(segment, nullptr, nullptr, 0, static_cast<i32>(offset));
        }
    } else {
        u64 address;
        if (!PageFetchCodeQword(address)) return JitStepResult::Translated;
        JitEmitEffectiveAddress64(segment, nullptr, nullptr, 0, static_cast<i64>(address));
    }
    const Cell accumulator = Gpr(kRegRax);
    if (kStore) {
        insn.writesMemory = true;
        Copy(e, kValue, accumulator, w, false);
        JitEmitOperandWrite(insn, segment, w);
    } else {
        JitEmitOperandRead(insn, segment, w);
        CopyToRegister(e, accumulator, kValue, w);
    }
    return JitStepResult::Translated;
}

// ---- B0-BF, C6, C7 MOV with an immediate (a constant of the code)

template <bool kByte>
JitStepResult MovRegImm(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    i64 value;
    if (!FetchImmediate(w, &value)) return JitStepResult::Translated;
    StoreImmediate(*insn.e, JitRegisterSlot((insn.opcode & 7) | g_x86.X86RexB, w), w, value, true);
    return JitStepResult::Translated;
}

template <bool kByte>
JitStepResult MovRmImm(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    // Only /0 is MOV.
    if ((modrm & 0x38) != 0) return JitLeaveToInterpreter(insn);
    const bool memory = IsMemory(modrm);
    if (memory && !JitTakesMemoryHere(insn)) return JitStepResult::Refused;
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    // imm8, imm16, or imm32 (sign-extended for a qword).
    i64 value;
    if (!FetchImmediate(w == 8 ? 4 : w, &value)) return JitStepResult::Translated;
    if (w == 8) value = static_cast<i32>(value);
    if (memory) {
        insn.writesMemory = true;
        JitEmitOperandWriteOf(insn, segment, w, value);
    } else {
        StoreImmediate(e, CellOf(g_jitTranslation.X86RmOperandPtr), w, value, true);
    }
    return JitStepResult::Translated;
}

// ---- 86, 87 XCHG r/m, reg: a memory operand is a read-modify-write
// (LOCK accepted); memory is written before the register, so a fault of
// either half leaves both.

template <bool kByte>
JitStepResult XchgRmReg(JitInsn& insn) {
    if (AluOff()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = kByte ? 1 : JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    const bool memory = IsMemory(modrm);
    if (JitLocked() && !memory) return JitLeaveToInterpreter(insn);
    if (memory && !JitTakesMemoryHere(insn)) return JitStepResult::Refused;
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    const Cell rm = CellOf(g_jitTranslation.X86RmOperandPtr);
    const Cell r = JitRegField(modrm, w);
    if (!memory) {
        e.Mov(Acc(w), Rm(rm));
        e.Mov(Second(w), Rm(r));
        Store(e, rm, Second(w), true);
        Store(e, r, Acc(w), true);
        return JitStepResult::Translated;
    }
    insn.writesMemory = true;
    if (w == 8) {
        JitEmitRmwReadQword(insn);
    } else {
        JitEmitRmwRead(insn, segment, w);
    }
    Copy(e, kKept, kValue, w, false);
    Copy(e, kValue, r, w, false);
    if (w == 8) {
        JitEmitRmwWriteQword(insn);
    } else {
        JitEmitRmwWrite(insn, segment, w);
    }
    Copy(e, r, kKept, w, true);
    return JitStepResult::Translated;
}

// ---- 90-97: NOP (90 without REX.B; with F3 PAUSE, which ends its block,
// the chain going on behind it, so that a spin loop stays in its chains),
// else XCHG of the accumulator with a register

JitStepResult XchgAccumulator(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    const u32 number = (insn.opcode & 7) | g_x86.X86RexB;
    if (number == 0) {
        if (g_x86.X86PrefixFlags & kPrefixF3) JitEndBlockAfterInsn();
        return JitStepResult::Translated;
    }
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    const Cell r = Gpr(number), accumulator = Gpr(kRegRax);
    e.Mov(Acc(w), Rm(r));
    e.Mov(Second(w), Rm(accumulator));
    Store(e, r, Second(w), true);
    Store(e, accumulator, Acc(w), true);
    return JitStepResult::Translated;
}

// ---- 8D LEA: the address without any segment base, cut to the operand
// size; no memory access, so it may stand anywhere in a block (the decoded
// memory operand ends the block after it unless it may stand inside).

JitStepResult Lea(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    if (!IsMemory(modrm)) return JitLeaveToInterpreter(insn);
    X86SegmentRegister* segment = nullptr;
    // The address may stay in RAX: nothing reads the operand block. A
    // qword one goes straight into the host register that holds the
    // destination, where one does.
    const bool inRax = !JitAddressInRaxDisabled();
    const Cell r = JitRegField(modrm, w);
    {
        const JitAddressOnly only(inRax, insn.longMode && w == 8 ? &r : nullptr);
        if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    }
    insn.insideBlock = !JitAddressInsideDisabled() && !JitBlockMemoryDisabled();
    if (JitAddressOnly::Into()) return JitStepResult::Translated;
    if (!insn.longMode) {
        if (inRax) {
            Store(e, r, Acc(w), true);
        } else {
            Copy(e, r, JIT_CELL(X86Operand.offset), w, true);
        }
        return JitStepResult::Translated;
    }
    if (!inRax) {
        e.Mov(rax, Rm(JIT_CELL(X86Operand.linear)));
        Cell base{};
        if (SegmentBaseCell(segment, base) != nullptr) e.Sub(rax, Rm(base));
    }
    if (w == 4) e.Mov(eax, eax);
    Store(e, r, Acc(w == 4 ? 8 : w), true);
    return JitStepResult::Translated;
}

// ---- 98 CBW/CWDE/CDQE, 99 CWD/CDQ/CQO

JitStepResult SignExtendAccumulator(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    const Cell a = Gpr(kRegRax);
    if (w == 2) {
        e.Movsx(reg::ax, Rm(a), 1);
        e.Mov(Rm(a), reg::ax);
    } else {
        e.Movsx(Acc(w), Rm(a), static_cast<u8>(w / 2));
        e.Mov(Rm(a), rax);
    }
    return JitStepResult::Translated;
}

JitStepResult SignIntoDx(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    e.Mov(Acc(w), Rm(Gpr(kRegRax)));
    e.Sar(Rm(Acc(w)), w, static_cast<u8>(8 * w - 1));
    Store(e, Gpr(kRegRdx), Acc(w), true);
    return JitStepResult::Translated;
}

// ---- D7 XLAT: AL := the byte at the data segment : rBX + AL, the sum in
// the address size (plus the FS or GS base in 64-bit code). The read is
// charged as a register form.

JitStepResult Xlat(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    X86SegmentRegister* const segment = g_x86.X86DefaultDataSegment;
    const Cell a = Gpr(kRegRax), b = Gpr(kRegRbx);
    e.Movzx(edx, Rm(a), 1);
    if (g_x86.X86AddressSize == 0) {
        e.Movzx(eax, Rm(b), 2);
        e.Add(eax, edx);
        e.Movzx(eax, Rm(reg::ax), 2);
    } else if (g_x86.X86AddressSize < 0) {
        e.Mov(eax, Rm(b));
        e.Add(eax, edx);
    } else {
        e.Mov(rax, Rm(b));
        e.Add(rax, rdx);
    }
    if (insn.longMode) {
        Cell base{};
        if (SegmentBaseCell(segment, base) != nullptr) e.Add(rax, Rm(base));
        e.Mov(Rm(JIT_CELL(X86Operand.linear)), rax);
    } else {
        e.Mov(Rm(JIT_CELL(X86Operand.offset)), eax);
    }
    JitEmitStoreSegment(e, segment);
    JitEmitOperandRead(insn, segment, 1);
    Copy(e, a, kValue, 1, true);
    return JitStepResult::Translated;
}

// ---- 63 in 64-bit code: r16 := r/m16, r32 := r/m32, r64 := r/m32
// sign-extended

JitStepResult Movsxd(JitInsn& insn) {
    if (AluOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    const u8 source = w == 2 ? 2 : 4;
    u8 modrm;
    X86SegmentRegister* segment = nullptr;
    JitStepResult ended;
    if (!DecodeOperand(insn, source, &modrm, &segment, &ended)) return ended;
    const Cell to = JitRegField(modrm, w);
    // A memory source read into RAX (zero-extended) where the read can.
    if (IsMemory(modrm) && JitEmitOperandReadToRax(insn, segment, source)) {
        if (w == 8) {
            e.Movsx(rax, Rm(Acc(4)), 4);
            e.Mov(Rm(to), rax);
        } else {
            Store(e, to, Acc(w), true);
        }
        return JitStepResult::Translated;
    }
    const Cell from = CellOf(g_jitTranslation.X86RmOperandPtr);
    if (w == 8) {
        e.Movsx(rax, Rm(from), 4);
        e.Mov(Rm(to), rax);
    } else {
        CopyToRegister(e, to, from, w);
    }
    return JitStepResult::Translated;
}

// ---- 8C MOV r/m, Sreg: memory takes the selector word, a register with
// the 32- and 64-bit sizes the selector zero-extended over its slot

X86SegmentRegister* SegmentOfNumber(u32 number) {
    X86SegmentRegister* const table[8] = {&g_x86.X86SegEs, &g_x86.X86SegCs, &g_x86.X86SegSs, &g_x86.X86SegDs,
                                          &g_x86.X86SegFs, &g_x86.X86SegGs, nullptr,         nullptr};
    return table[number & 7];
}

JitStepResult MovRmFromSegment(JitInsn& insn) {
    if (SystemOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    X86SegmentRegister* const source = SegmentOfNumber(modrm >> 3);
    if (source == nullptr) return JitLeaveToInterpreter(insn);
    const bool memory = IsMemory(modrm);
    if (memory && !JitTakesMemoryHere(insn)) return JitStepResult::Refused;
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, 2, &segment)) return JitStepResult::Translated;
    const Cell selector = CellOf(&source->Selector);
    const Cell rm = CellOf(g_jitTranslation.X86RmOperandPtr);
    if (memory) {
        insn.writesMemory = true;
        Copy(e, kValue, selector, 2, false);
        JitEmitOperandWrite(insn, segment, 2);
    } else if (w == 2) {
        Copy(e, rm, selector, 2, true);
    } else {
        e.Movzx(eax, Rm(selector), 2);
        e.Mov(Rm(rm), rax);
    }
    return JitStepResult::Translated;
}

// ---- 8E MOV Sreg, r/m16: the load of the mode through its routine. SS
// holds off interrupts for one instruction (the routine sets the shadow)
// and changes the stack size the code is decoded for: the chain ends
// there and the runner looks the page up again.

JitStepResult MovSegmentFromRm(JitInsn& insn) {
    if (SystemOff() || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    const u32 number = (modrm >> 3) & 7;
    // CS, 6 and 7 are invalid; FS and GS need an 80386-class model.
    if (number == 1 || number >= 6 || (number >= 4 && g_x86.CpuModelCode <= 0x2FFF))
        return JitLeaveToInterpreter(insn);
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, 2, &segment)) return JitStepResult::Translated;
    if (IsMemory(modrm)) JitEmitOperandRead(insn, segment, 2);
    const Cell selector = CellOf(g_jitTranslation.X86RmOperandPtr);
    Routine load = nullptr;
    switch (number) {
    case 0: load = AsRoutine(&X86LoadEsFromOperand2); break;
    case 2: load = AsRoutine(&X86LoadSsFromOperands); break;
    case 3: load = AsRoutine(&X86LoadDsFromOperand2); break;
    case 4: load = AsRoutine(&X86LoadFsFromOperand2); break;
    default: load = AsRoutine(&X86LoadGsFromOperand2); break;
    }
    if (number == 2) StorePointer(e, JIT_CELL(X86OperandPtr), JIT_CELL(X86SegSs));
    StorePointer(e, JIT_CELL(X86Operand2Ptr), selector);
    JitCallRoutineBracketed(e, load);
    if (number == 2) {
        e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
        g_x86.JitBlockMayContinue = 0;
    }
    return JitStepResult::Translated;
}

// ---- C4 LES, C5 LDS outside 64-bit code (there, and with mod 3, the byte
// begins a VEX prefix): the far pointer read, the segment loaded, then the
// register written, so a fault of the read or the load leaves both.

JitStepResult LoadFarPointer(JitInsn& insn) {
    if (SystemOff() || insn.longMode || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    if (!IsMemory(modrm)) return JitLeaveToInterpreter(insn);
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    if (w == 2) {
        JitEmitOperandRead(insn, segment, 4);
    } else {
        JitEmitFarPointerRead(insn);
    }
    Copy(e, kKept, kValue, 8, false);
    StorePointer(e, JIT_CELL(X86Operand2Ptr), CellPlus(kKept, w));
    JitCallRoutineBracketed(e, AsRoutine(insn.opcode == 0xC4 ? &X86LoadEsFromOperand2
                                                                             : &X86LoadDsFromOperand2));
    Copy(e, JitRegField(modrm, w), kKept, w, true);
    return JitStepResult::Translated;
}

// ---- 63 ARPL outside 64-bit code: the routine reads and writes a memory
// operand itself and sets ZF.

JitStepResult Arpl(JitInsn& insn) {
    if (SystemOff() || JitLocked() || g_x86.CpuModelCode <= 0x1FFF || g_x86.X86CpuMode != 1)
        return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, 2, &segment)) return JitStepResult::Translated;
    const bool memory = IsMemory(modrm);
    insn.writesMemory = memory;
    e.MovImm(Rm(JIT_CELL(X86Operand.memOperandFlag)), 1, memory ? 1 : 0);
    StorePointer(e, JIT_CELL(X86OperandPtr), CellOf(g_jitTranslation.X86RmOperandPtr));
    StorePointer(e, JIT_CELL(X86Operand2Ptr), JitRegField(modrm, 2));
    JitCallRoutineBracketed(e, AsRoutine(&X86ArplFromOperands));
    return JitStepResult::Translated;
}

}  // namespace

void JitRegisterMoveSteps() {
    JitSetStepAllSizes(0x88, MovRmReg<true>);
    JitSetStepAllSizes(0x89, MovRmReg<false>);
    JitSetStepAllSizes(0x8A, MovRegRm<true>);
    JitSetStepAllSizes(0x8B, MovRegRm<false>);
    JitSetStepAllSizes(0xA0, MovOffset<false, true>);
    JitSetStepAllSizes(0xA1, MovOffset<false, false>);
    JitSetStepAllSizes(0xA2, MovOffset<true, true>);
    JitSetStepAllSizes(0xA3, MovOffset<true, false>);
    for (u32 r = 0; r < 8; ++r) {
        JitSetStepAllSizes(0xB0 + r, MovRegImm<true>);
        JitSetStepAllSizes(0xB8 + r, MovRegImm<false>);
        JitSetStepAllSizes(0x90 + r, XchgAccumulator);
    }
    JitSetStepAllSizes(0xC6, MovRmImm<true>);
    JitSetStepAllSizes(0xC7, MovRmImm<false>);
    JitSetStepAllSizes(0x86, XchgRmReg<true>);
    JitSetStepAllSizes(0x87, XchgRmReg<false>);
    JitSetStepAllSizes(0x8D, Lea);
    JitSetStepAllSizes(0x98, SignExtendAccumulator);
    JitSetStepAllSizes(0x99, SignIntoDx);
    JitSetStepAllSizes(0xD7, Xlat);
    JitSetStepAllSizes(0x8C, MovRmFromSegment);
    JitSetStepAllSizes(0x8E, MovSegmentFromRm);
    for (u32 sel = 0; sel < 0x300; sel += 0x100) {
        JitSetStep(false, sel | 0x63, Arpl);
        JitSetStep(true, sel | 0x63, Movsxd);
        JitSetStep(false, sel | 0xC4, LoadFarPointer);
        JitSetStep(false, sel | 0xC5, LoadFarPointer);
    }
}

}  // namespace jit
