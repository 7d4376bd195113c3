// The moves of the integer part of the map as inline copies on the
// register images: MOVD/MOVQ between general registers or memory and MMX
// or XMM registers (0F 6E, 7E), MOVQ, MOVDQA and MOVDQU (0F 6F, 7F, F3 0F
// 7E, 66 0F D6), MOVQ2DQ and MOVDQ2Q (F3/F2 0F D6), MOVNTQ and MOVNTDQ
// (0F E7), LDDQU (F2 0F F0) and MOVNTI (0F C3), with the interpreter's
// checks. A whole MMX register written gets 0xFFFF in bytes 8-9; a qword
// into an XMM register clears bytes 8-15; a dword into a general register
// clears its upper half.
#include "jit/simd/simd.h"

namespace jit {

namespace {

using enum JitSimdRegs;
using F = JitSimdFeature;

// REX.W in 64-bit code: the 64-bit general-register forms.
bool Wide() { return g_x86.X86LongSubMode > 0 && g_x86.X86CurrentOperandSize == 1; }

// RAX := the value at src, 4 bytes zero-extended or 8.
void Load(Emitter& e, Cell src, u8 bytes) {
    if (bytes == 4) {
        e.Mov(reg::eax, Rm(src));
    } else {
        e.Mov(reg::rax, Rm(src));
    }
}
// A whole register of a class from RAX: MMX with its sign/exponent word,
// XMM with bytes 8-15 cleared.
void StoreWhole(Emitter& e, Cell dst, JitSimdRegs regs) {
    e.Mov(Rm(dst), reg::rax);
    if (regs == Mmx) {
        JitSimdMarkMmx(e, dst);
    } else {
        JitSimdZero(e, CellPlus(dst, 8), 8);
    }
}

JitSimdRegs ClassOf(const JitSimdInsn& s) { return s.Is66() ? Xmm : Mmx; }
F FeatureOf(JitSimdRegs regs) { return regs == Mmx ? F::Mmx : F::Sse2; }
JitSimdGuard GuardOf(JitSimdRegs regs) { return regs == Mmx ? JitSimdGuard::EnterMmx : JitSimdGuard::Sse; }

// 0F 6E: MOVD/MOVQ mm or xmm (66) from a general register or memory.
JitStepResult MovdToVector(JitSimdInsn& s) {
    const JitSimdRegs regs = ClassOf(s);
    if (!JitSimdBegin(s, FeatureOf(regs), regs, GuardOf(regs))) return s.result;
    const u8 bytes = Wide() ? 8 : 4;
    Load(*s.e, s.memory ? JitSimdRead(s, bytes) : JitSimdGprRm(s), bytes);
    StoreWhole(*s.e, JitSimdRegCell(s, regs), regs);
    return JitSimdDone(s, 0, 0);
}

// 0F 7E: MOVD/MOVQ to a general register or memory from mm or xmm (66);
// F3: MOVQ xmm, xmm/m64.
JitStepResult MovdFromVector(JitSimdInsn& s) {
    if (s.form == JitSimdForm::PF3) {
        if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::Sse)) return s.result;
        Load(*s.e, JitSimdSource(s, Xmm, 8), 8);
        StoreWhole(*s.e, JitSimdRegCell(s, Xmm), Xmm);
        return JitSimdDone(s, 0, 0);
    }
    const JitSimdRegs regs = ClassOf(s);
    if (!JitSimdBegin(s, FeatureOf(regs), regs, GuardOf(regs))) return s.result;
    const u8 bytes = Wide() ? 8 : 4;
    Load(*s.e, JitSimdRegCell(s, regs), bytes);
    if (s.memory) {
        s.e->Mov(Rm(JitSimdBuffer(8)), reg::rax);
        JitSimdWrite(s, bytes);
    } else {
        s.e->Mov(Rm(JitSimdGprRm(s)), reg::rax);
    }
    return JitSimdDone(s, 0, 0);
}

// 0F 6F: MOVQ mm, mm/m64; MOVDQA (66, aligned) and MOVDQU (F3) xmm,
// xmm/m128.
JitStepResult MovqLoad(JitSimdInsn& s) {
    if (s.form == JitSimdForm::None) {
        if (!JitSimdBegin(s, F::Mmx, Mmx, JitSimdGuard::EnterMmx)) return s.result;
        Load(*s.e, JitSimdSource(s, Mmx, 8), 8);
        const Cell dst = JitSimdRegCell(s, Mmx);
        s.e->Mov(Rm(dst), reg::rax);
        JitSimdMarkMmx(*s.e, dst);
        return JitSimdDone(s, 0, 0);
    }
    if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::Sse)) return s.result;
    if (s.memory && s.Is66()) JitSimdCheckAligned16(s);
    JitSimdCopy(*s.e, JitSimdRegCell(s, Xmm), JitSimdSource(s, Xmm, 16), 16);
    return JitSimdDone(s, 0, 0);
}

// 0F 7F: MOVQ mm/m64, mm; MOVDQA (66, aligned) and MOVDQU (F3)
// xmm/m128, xmm.
JitStepResult MovqStore(JitSimdInsn& s) {
    if (s.form == JitSimdForm::None) {
        if (!JitSimdBegin(s, F::Mmx, Mmx, JitSimdGuard::EnterMmx)) return s.result;
        Load(*s.e, JitSimdRegCell(s, Mmx), 8);
        if (s.memory) {
            s.e->Mov(Rm(JitSimdBuffer(8)), reg::rax);
            JitSimdWrite(s, 8);
        } else {
            const Cell dst = JitSimdRmCell(s, Mmx);
            s.e->Mov(Rm(dst), reg::rax);
            JitSimdMarkMmx(*s.e, dst);
        }
        return JitSimdDone(s, 0, 0);
    }
    if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::Sse)) return s.result;
    JitSimdStoreXmm(s, JitSimdRegCell(s, Xmm), s.Is66());
    return JitSimdDone(s, 0, 0);
}

// 0F D6: MOVQ xmm/m64, xmm (66); MOVQ2DQ xmm, mm (F3) and MOVDQ2Q mm, xmm
// (F2), register only, after the MMX transition.
JitStepResult MovqD6(JitSimdInsn& s) {
    if (s.Is66()) {
        if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::Sse)) return s.result;
        Load(*s.e, JitSimdRegCell(s, Xmm), 8);
        if (s.memory) {
            s.e->Mov(Rm(JitSimdBuffer(8)), reg::rax);
            JitSimdWrite(s, 8);
        } else {
            StoreWhole(*s.e, JitSimdRmCell(s, Xmm), Xmm);
        }
        return JitSimdDone(s, 0, 0);
    }
    if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::MmxSse, JitSimdRm::RegisterOnly)) return s.result;
    const bool toXmm = s.form == JitSimdForm::PF3;
    Load(*s.e, JitSimdRmCell(s, toXmm ? Mmx : Xmm), 8);
    StoreWhole(*s.e, JitSimdRegCell(s, toXmm ? Xmm : Mmx), toXmm ? Xmm : Mmx);
    return JitSimdDone(s, 0, 0);
}

// 0F E7: MOVNTQ m64, mm; MOVNTDQ m128, xmm (66, aligned); memory only.
JitStepResult Movntq(JitSimdInsn& s) {
    if (s.form == JitSimdForm::None) {
        if (!JitSimdBegin(s, F::MmxExtension, Mmx, JitSimdGuard::Mmx, JitSimdRm::MemoryOnly)) return s.result;
        JitSimdCopy(*s.e, JitSimdBuffer(8), JitSimdRegCell(s, Mmx), 8);
        JitSimdWrite(s, 8);
        return JitSimdDone(s, 0, 0);
    }
    if (!JitSimdBegin(s, F::Sse2, Xmm, JitSimdGuard::Sse, JitSimdRm::MemoryOnly)) return s.result;
    JitSimdCheckAligned16(s);
    JitSimdCopy(*s.e, JitSimdBuffer(16), JitSimdRegCell(s, Xmm), 16);
    JitSimdWrite(s, 16);
    return JitSimdDone(s, 0, 0);
}

// F2 0F F0: LDDQU xmm, m128.
JitStepResult Lddqu(JitSimdInsn& s) {
    if (!JitSimdBegin(s, F::Sse3, Xmm, JitSimdGuard::Sse, JitSimdRm::MemoryOnly)) return s.result;
    JitSimdCopy(*s.e, JitSimdRegCell(s, Xmm), JitSimdRead(s, 16), 16);
    return JitSimdDone(s, 0, 0);
}

// 0F C3: MOVNTI m32/m64, r32/r64; memory only, no control-register test.
JitStepResult Movnti(JitSimdInsn& s) {
    if (!JitSimdBegin(s, F::Sse2, JitSimdRegs::None, JitSimdGuard::None, JitSimdRm::MemoryOnly)) return s.result;
    const u8 bytes = Wide() ? 8 : 4;
    JitSimdCopy(*s.e, JitSimdBuffer(8), JitSimdGprReg(s), 8);
    JitSimdWrite(s, bytes);
    return JitSimdDone(s, 0, 0);
}

}  // namespace

void JitRegisterSimdVectorMoves() {
    JitSimdSetStep(0x6E, kJitSimdNone, JitClass::Mmx, MovdToVector);
    JitSimdSetStep(0x6E, kJitSimd66, JitClass::SseMove, MovdToVector);
    JitSimdSetStep(0x7E, kJitSimdNone, JitClass::Mmx, MovdFromVector);
    JitSimdSetStep(0x7E, kJitSimd66 | kJitSimdF3, JitClass::SseMove, MovdFromVector);
    JitSimdSetStep(0x6F, kJitSimdNone, JitClass::Mmx, MovqLoad);
    JitSimdSetStep(0x6F, kJitSimd66 | kJitSimdF3, JitClass::SseMove, MovqLoad);
    JitSimdSetStep(0x7F, kJitSimdNone, JitClass::Mmx, MovqStore);
    JitSimdSetStep(0x7F, kJitSimd66 | kJitSimdF3, JitClass::SseMove, MovqStore);
    JitSimdSetStep(0xD6, kJitSimd66 | kJitSimdF2 | kJitSimdF3, JitClass::SseMove, MovqD6);
    JitSimdSetStep(0xE7, kJitSimdNone, JitClass::Mmx, Movntq);
    JitSimdSetStep(0xE7, kJitSimd66, JitClass::SseMove, Movntq);
    JitSimdSetStep(0xF0, kJitSimdF2, JitClass::SseMove, Lddqu);
    JitSimdSetStep(0xC3, kJitSimdNone, JitClass::SseMove, Movnti);
}

}  // namespace jit
