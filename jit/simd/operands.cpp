// Operands of the SIMD steps: the register images by class, the memory
// operand's reads and writes by width through the operand buffers, the
// inline moves and the calls of the operation routines (simd.h).
#include "cpu/access/access.h"
#include "cpu/interp/simd/simd_guards.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "jit/decode/guarded_reads.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/onebyte/operands.h"
#include "jit/simd/simd.h"
#include "jit/speed/inline_hits.h"

namespace jit {

namespace {

// An 8-byte store of a cell's address (g_x86 lies below 2 GB: a
// sign-extended imm32).
void StorePointer(Emitter& e, Cell pointer, Cell target) {
    e.MovImm(Rm(pointer), 8, static_cast<i64>(target.Address()));
}

// A 16-byte access between the operand buffer and memory: in 64-bit code
// the inline hit, its routine on the slow path; elsewhere the routine.
void OwordAccess(JitSimdInsn& s, bool write) {
    if (!s.insn->longMode) {
        JitCallRoutineBracketed(*s.e, AsRoutine(write ? &MemWriteOwordOperand : &MemReadOwordOperand), true);
        return;
    }
    const JitInlineHit hit =
        JitBeginInlineHit(*s.e, true, s.segment, 16, write ? JitHitKind::Write : JitHitKind::Read);
    JitCallRoutineBracketed(*s.e, AsRoutine(write ? &MemWriteOword64Operand : &MemReadOword64Operand), true);
    JitEndInlineHit(*s.e, hit);
}

}  // namespace

Cell JitSimdXmm(u32 n) { return CellOf(g_x86.X86VectorFile + (n & 15) * kVectorRegisterBytes); }
Cell JitSimdMmx(u32 n) { return CellOf(X86GetMmxRegister(n)); }

Cell JitSimdRegCell(const JitSimdInsn& s, JitSimdRegs regs) {
    return regs == JitSimdRegs::Xmm ? JitSimdXmm(s.Reg() | g_x86.X86RexR) : JitSimdMmx(s.Reg());
}

Cell JitSimdRmCell(const JitSimdInsn& s, JitSimdRegs regs) {
    return regs == JitSimdRegs::Xmm ? JitSimdXmm((s.modrm & 7) | g_x86.X86RexB) : JitSimdMmx(s.modrm & 7);
}

Cell JitSimdGprReg(const JitSimdInsn& s) { return CellOf(&g_x86.X86Gpr[(s.Reg() | g_x86.X86RexR) & 15]); }
Cell JitSimdGprRm(const JitSimdInsn& s) { return CellOf(&g_x86.X86Gpr[((s.modrm & 7) | g_x86.X86RexB) & 15]); }

Cell JitSimdBuffer(u8 bytes) {
    return bytes > 8 ? CellOf(X86GetVecScratch1()) : JIT_CELL(X86Operand.value);
}

Cell JitSimdRead(JitSimdInsn& s, u8 bytes) {
    JitSimdBeforeFaultingCall(s);
    JitInsn& insn = *s.insn;
    if (bytes > 8) {
        OwordAccess(s, false);
    } else if (bytes == 4 && !insn.longMode) {
        JitEmitDwordRead(*s.e, s.segment);
    } else {
        JitEmitOperandRead(insn, s.segment, bytes);
    }
    return JitSimdBuffer(bytes);
}

void JitSimdWrite(JitSimdInsn& s, u8 bytes) {
    JitSimdBeforeFaultingCall(s);
    JitInsn& insn = *s.insn;
    insn.writesMemory = true;
    if (bytes > 8) {
        OwordAccess(s, true);
    } else {
        JitEmitOperandWrite(insn, s.segment, bytes);
    }
}

void JitSimdStoreXmm(JitSimdInsn& s, Cell src, bool aligned) {
    if (!s.memory) {
        JitSimdCopy(*s.e, JitSimdRmCell(s, JitSimdRegs::Xmm), src, 16);
        return;
    }
    if (aligned) JitSimdCheckAligned16(s);
    JitSimdCopy(*s.e, JitSimdBuffer(16), src, 16);
    JitSimdWrite(s, 16);
}

Cell JitSimdSource(JitSimdInsn& s, JitSimdRegs regs, u8 bytes) {
    return s.memory ? JitSimdRead(s, bytes) : JitSimdRmCell(s, regs);
}

void JitSimdCheckAligned16(JitSimdInsn& s) {
    JitSimdCallFaulting(s, AsRoutine(&X86CheckOperandAligned16));
}

void JitSimdCallFaulting(JitSimdInsn& s, Routine routine) {
    JitSimdBeforeFaultingCall(s);
    JitCallRoutineBracketed(*s.e, routine);
}

void JitSimdCopy(Emitter& e, Cell dst, Cell src, u8 bytes) {
    if (dst.offset == src.offset) return;
    if (bytes == 4) {
        e.Mov(reg::eax, Rm(src));
        e.Mov(Rm(dst), reg::eax);
        return;
    }
    if (bytes == 16) {
        e.Mov(reg::rax, Rm(src));
        e.Mov(reg::rdx, Rm(CellPlus(src, 8)));
        e.Mov(Rm(dst), reg::rax);
        e.Mov(Rm(CellPlus(dst, 8)), reg::rdx);
        return;
    }
    e.Mov(reg::rax, Rm(src));
    e.Mov(Rm(dst), reg::rax);
}

void JitSimdZero(Emitter& e, Cell dst, u8 bytes) {
    for (u8 k = 0; k + 8 <= bytes; k += 8) e.MovImm(Rm(CellPlus(dst, k)), 8, 0);
    if (bytes % 8 == 4) e.MovImm(Rm(CellPlus(dst, bytes - 4)), 4, 0);
}

void JitSimdMarkMmx(Emitter& e, Cell mmx) { e.MovImm(Rm(CellPlus(mmx, 8)), 2, 0xFFFF); }

static_assert(offsetof(X86CpuState, X86VectorFile) % 16 == 0 && alignof(X86CpuState) >= 16 &&
              kVectorRegisterBytes % 16 == 0);

void JitSimdEmitPacked(Emitter& e, PackedOp op, Cell dst, Cell src) {
    e.Movdqu(Xmm{0}, dst);
    e.Packed(op, Xmm{0}, src);
    e.Movdqu(dst, Xmm{0});
}

void JitSimdCall(JitSimdInsn& s, Routine routine, Cell dst, Cell src) {
    StorePointer(*s.e, JIT_CELL(X86HelperDest), dst);
    StorePointer(*s.e, JIT_CELL(X86HelperSource), src);
    s.e->Call(routine);
}

void JitSimdCallImm(JitSimdInsn& s, Routine routine, Cell dst, Cell src, u8 imm) {
    s.e->MovImm(Rm(JIT_CELL(X86JumpTarget)), 1, imm);
    JitSimdCall(s, routine, dst, src);
}

bool JitSimdFetchImm(JitSimdInsn& s, u8* imm) {
    if (PageFetchCodeByte(*imm)) return true;
    s.result = JitStepResult::Translated;  // the fetch fault is queued
    return false;
}

}  // namespace jit
