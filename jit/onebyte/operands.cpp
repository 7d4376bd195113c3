#include "jit/onebyte/operands.h"

#include "cpu/access/access.h"
#include "cpu/paging/paging.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/modrm.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/switches.h"
#include "jit/speed/inline_hits.h"

namespace jit {

namespace {
enum View { kView64 = 0, kView32 = 1, kView16 = 2 };
}  // namespace

// The register of a reg field (REX.R added) at an operand width.
Cell JitRegisterSlot(u32 number, u8 width) {
    number &= 15;
    const void* p = width == 1   ? static_cast<const void*>(g_x86.X86CurrentByteRegisterTable[number])
                    : width == 2 ? static_cast<const void*>(g_x86.X86RegisterTable[kView16][number])
                    : width == 4 ? static_cast<const void*>(g_x86.X86RegisterTable[kView32][number])
                                 : static_cast<const void*>(g_x86.X86RegisterTable[kView64][number]);
    return CellOf(p);
}

Cell JitRegField(u8 modrm, u8 width) { return JitRegisterSlot(((modrm >> 3) & 7) | g_x86.X86RexR, width); }

// The r/m operand, no read emitted. A qword in 64-bit code with 32-bit
// addresses uses the dword decoder (the same slots).
bool JitDecodeRm(JitInsn& insn, u8 modrm, u8 width, X86SegmentRegister** segment) {
    u32* cycles = &insn.extraCycles;
    if (insn.longMode) {
        if (g_x86.X86AddressSize != 1) {
            return width == 1   ? JitDecodeModrm64Addr32Byte(modrm, cycles, segment, false)
                   : width == 2 ? JitDecodeModrm64Addr32Word(modrm, cycles, segment, false)
                                : JitDecodeModrm64Addr32Dword(modrm, cycles, segment, false);
        }
        return width == 1   ? JitDecodeModrm64Byte(modrm, cycles, segment, false)
               : width == 2 ? JitDecodeModrm64Word(modrm, cycles, segment, false)
               : width == 4 ? JitDecodeModrm64Dword(modrm, cycles, segment, false)
                            : JitDecodeModrm64Qword(modrm, cycles, segment, false);
    }
    if (g_x86.X86AddressSize == 0) {
        return width == 1 ? JitDecodeModrm16Byte(modrm, cycles, segment, false)
                          : JitDecodeModrm16Word(modrm, cycles, segment, false);
    }
    return width == 1 ? JitDecodeModrm32Byte(modrm, cycles, segment, false)
                      : JitDecodeModrm32Word(modrm, cycles, segment, false);
}

// One bracketed call of a memory routine: through the segment's slot
// outside 64-bit code, the linear routine in 64-bit code. Routines write
// the operand block, so the stored-segment record is void after it.
void JitCallBracketed(Emitter& e, bool longMode, const X86AccessorFn* slot, X86AccessorFn routine64, bool checked) {
    JitEmitBeforeHelperCall(e, checked);
    if (longMode) {
        e.Call(AsRoutine(routine64));
    } else {
        e.CallCell(CellOf(slot));
    }
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

namespace {

bool EmitOperandRead(JitInsn& insn, X86SegmentRegister* s, u8 width, bool toRax) {
    const JitInlineHit hit = JitBeginInlineHit(*insn.e, insn.longMode, s, width, JitHitKind::Read, toRax);
    switch (width) {
    case 1: JitCallBracketed(*insn.e, insn.longMode, &s->ReadByte, MemReadByteSlot64, true); break;
    case 2: JitCallBracketed(*insn.e, insn.longMode, &s->ReadWord, MemReadWordSlot64, true); break;
    case 4: JitCallBracketed(*insn.e, insn.longMode, &s->ReadDword, MemReadDwordSlot64, true); break;
    default: JitCallBracketed(*insn.e, insn.longMode, &s->ReadQword, MemReadQwordSlot64, true); break;
    }
    JitEndInlineHit(*insn.e, hit);
    return hit.valueInRax;
}

}  // namespace

void JitEmitOperandRead(JitInsn& insn, X86SegmentRegister* s, u8 width) { EmitOperandRead(insn, s, width, false); }

bool JitEmitOperandReadToRax(JitInsn& insn, X86SegmentRegister* s, u8 width) {
    return EmitOperandRead(insn, s, width, true);
}

// A qword is 64-bit code's: the linear routines on X86Operand.
void JitEmitRmwRead(JitInsn& insn, X86SegmentRegister* s, u8 width) {
    const JitInlineHit hit = JitBeginInlineHit(*insn.e, insn.longMode, s, width, JitHitKind::RmwRead);
    switch (width) {
    case 1: JitCallBracketed(*insn.e, insn.longMode, &s->RmwReadByte, MemRmwReadByteSlot64, true); break;
    case 2: JitCallBracketed(*insn.e, insn.longMode, &s->RmwReadWord, MemRmwReadWordSlot64, true); break;
    case 4: JitCallBracketed(*insn.e, insn.longMode, &s->RmwReadDword, MemRmwReadDwordSlot64, true); break;
    default: JitCallRoutineBracketed(*insn.e, AsRoutine(&MemRmwReadQword64Operand), true); break;
    }
    JitEndInlineHit(*insn.e, hit);
}

void JitEmitRmwWrite(JitInsn& insn, X86SegmentRegister* s, u8 width) {
    const JitInlineHit hit = JitBeginInlineHit(*insn.e, insn.longMode, s, width, JitHitKind::RmwWrite);
    switch (width) {
    case 1: JitCallBracketed(*insn.e, insn.longMode, &s->RmwWriteByte, MemRmwWriteByteSlot64, true); break;
    case 2: JitCallBracketed(*insn.e, insn.longMode, &s->RmwWriteWord, MemRmwWriteWordSlot64, true); break;
    case 4: JitCallBracketed(*insn.e, insn.longMode, &s->RmwWriteDword, MemRmwWriteDwordSlot64, true); break;
    default: JitCallRoutineBracketed(*insn.e, AsRoutine(&MemRmwWriteQword64Operand), true); break;
    }
    JitEndInlineHit(*insn.e, hit);
}

}  // namespace jit

namespace jit {

namespace {

// The segment's write slot of `width` bytes, bracketed.
void CallWriteSlot(Emitter& e, bool longMode, X86SegmentRegister* s, u8 width) {
    switch (width) {
    case 1: JitCallBracketed(e, longMode, &s->WriteByte, MemWriteByteSlot64, true); break;
    case 2: JitCallBracketed(e, longMode, &s->WriteWord, MemWriteWordSlot64, true); break;
    case 4: JitCallBracketed(e, longMode, &s->WriteDword, MemWriteDwordSlot64, true); break;
    default: JitCallBracketed(e, longMode, &s->WriteQword, MemWriteQwordSlot64, true); break;
    }
}

}  // namespace

void JitEmitOperandWrite(JitInsn& insn, X86SegmentRegister* s, u8 width) {
    JitEmitOperandWriteFrom(insn, s, width, nullptr);
}

void JitEmitOperandWriteFrom(JitInsn& insn, X86SegmentRegister* s, u8 width, const Cell* source) {
    Emitter& e = *insn.e;
    // The source into X86Operand.value: before the hit test, unless the
    // hit stores the source itself, then on the slow path only.
    auto copy = [&] {
        if (source == nullptr) return;
        e.Mov(Reg{reg::kRax, width}, Rm(*source));
        e.Mov(Rm(JIT_CELL(X86Operand.value)), Reg{reg::kRax, width});
    };
    const bool direct = source != nullptr && JitInlineHitTakesSource(insn.longMode);
    if (!direct) copy();
    const JitInlineHit hit =
        JitBeginInlineHit(e, insn.longMode, s, width, JitHitKind::Write, false, direct ? source : nullptr);
    if (direct) copy();
    CallWriteSlot(e, insn.longMode, s, width);
    JitEndInlineHit(e, hit);
}

void JitEmitOperandWriteOf(JitInsn& insn, X86SegmentRegister* s, u8 width, i64 value) {
    Emitter& e = *insn.e;
    if (!insn.longMode || !JitInlineHitTakesConstant()) {
        e.MovImm(Rm(JIT_CELL(X86Operand.value)), width, value);
        JitEmitOperandWrite(insn, s, width);
        return;
    }
    // The hit stores the constant; X86Operand.value on the slow path only.
    const JitInlineHit hit = JitBeginInlineWriteOf(e, s, width, value);
    e.MovImm(Rm(JIT_CELL(X86Operand.value)), width, value);
    CallWriteSlot(e, true, s, width);
    JitEndInlineHit(e, hit);
}

void JitEmitRmwReadQword(JitInsn& insn) { JitEmitRmwRead(insn, nullptr, 8); }

void JitEmitRmwWriteQword(JitInsn& insn) { JitEmitRmwWrite(insn, nullptr, 8); }

void JitEmitFarPointerRead(JitInsn& insn) {
    JitCallRoutineBracketed(*insn.e, AsRoutine(&MemReadFwordOperand));
}

void JitCallRoutineBracketed(Emitter& e, Routine routine, bool checked) {
    JitEmitBeforeHelperCall(e, checked);
    e.Call(routine);
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

void JitCallBudgetRoutineBracketed(JitInsn& insn, Routine routine) {
    Emitter& e = *insn.e;
    const CodeCacheEntry* head = g_x86.JitChainHead;
    const u32 settled = (head ? head->Cycles : 0) + insn.cyclesBefore + insn.prefixCycles;
    if (settled != 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, settled);
    JitEmitBeforeHelperCall(e);
    e.Call(routine);
    // Before the exit placeholder: a fault leaves through it.
    if (settled != 0) e.Add(Rm(JIT_CELL(CpuCycleBudget)), 4, settled);
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

void JitEmitStoreSegment(Emitter& e, X86SegmentRegister* segment) {
    JitTranslationState& t = g_jitTranslation;
    if (t.JitStoredSegment == segment) return;
    e.MovImm(JIT_CELL(X86Operand.segment), 8, static_cast<i64>(reinterpret_cast<u64>(segment)));
    t.JitStoredSegment = segment;
}

void JitCallSlotBracketed(Emitter& e, const X86AccessorFn* slot, bool checked) {
    JitEmitBeforeHelperCall(e, checked);
    e.CallCell(CellOf(slot));
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

void JitChargePrefixesNow(JitInsn& insn) {
    if (insn.extraCycles == 0) return;
    insn.e->Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, insn.extraCycles);
    insn.extraCycles = 0;
    insn.prefixCycles = 0;
}

}  // namespace jit
