// The SSE moves of the two-byte map as inline copies on the register
// images: MOVUPS, MOVUPD, MOVSD and MOVSS (0F 10, 11), the half moves and
// duplicates (0F 12, 13, 16, 17), the aligned and non-temporal moves
// (0F 28, 29, 2B) and the sign masks (0F 50), with the cycles and the
// checks of the interpreter's bodies.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

using enum JitSimdRegs;
using F = JitSimdFeature;

// MOVUPS (none), MOVUPD (66), MOVSD (F2), MOVSS (F3): width and feature.
u8 PlainWidth(JitSimdForm f) { return f == JitSimdForm::PF2 ? 8 : f == JitSimdForm::PF3 ? 4 : 16; }
F PlainFeature(JitSimdForm f) { return f == JitSimdForm::P66 || f == JitSimdForm::PF2 ? F::Sse2 : F::Sse; }
// The PS (none) and PD (66) forms.
F PairFeature(const JitSimdInsn& s) { return s.Is66() ? F::Sse2 : F::Sse; }

// 0F 10: a scalar load from memory clears the rest of the register, from
// a register keeps it.
JitStepResult MoveLoad(JitSimdInsn& s) {
    const u8 bytes = PlainWidth(s.form);
    if (!JitSimdBegin(s, PlainFeature(s.form), Xmm, JitSimdGuard::Sse)) return s.result;
    const Cell dst = JitSimdRegCell(s, Xmm);
    if (s.memory) {
        const Cell data = JitSimdRead(s, bytes);
        if (bytes == 4) {
            // The dword zero-extended: bytes 4-7 become 0 with it.
            s.e->Mov(reg::eax, Rm(data));
            s.e->Mov(Rm(dst), reg::rax);
        } else {
            JitSimdCopy(*s.e, dst, data, bytes);
        }
        if (bytes < 16) JitSimdZero(*s.e, CellPlus(dst, 8), 8);
    } else {
        JitSimdCopy(*s.e, dst, JitSimdRmCell(s, Xmm), bytes);
    }
    return JitSimdDone(s, 1, bytes == 16 ? 4 : 2);
}

// 0F 11: into memory through the operand buffer, so a faulting store
// leaves memory as it was.
JitStepResult MoveStore(JitSimdInsn& s) {
    const u8 bytes = PlainWidth(s.form);
    if (!JitSimdBegin(s, PlainFeature(s.form), Xmm, JitSimdGuard::Sse)) return s.result;
    const Cell src = JitSimdRegCell(s, Xmm);
    if (s.memory) {
        JitSimdCopy(*s.e, JitSimdBuffer(bytes), src, bytes);
        JitSimdWrite(s, bytes);
    } else {
        JitSimdCopy(*s.e, JitSimdRmCell(s, Xmm), src, bytes);
    }
    return JitSimdDone(s, 1, bytes == 16 ? 5 : 2);
}

// ---- 0F 12, 16 (half 0, 8): MOVLPS/MOVHPS from memory, MOVHLPS/MOVLHPS
// from the other half of a register; MOVLPD/MOVHPD (memory only); MOVDDUP
// (F2 0F 12); MOVSLDUP/MOVSHDUP (F3).

template <u8 Half>
JitStepResult HalfLoad(JitSimdInsn& s) {
    Emitter& e = *s.e;
    switch (s.form) {
    case JitSimdForm::None:
    case JitSimdForm::P66: {
        const bool pd = s.Is66();
        if (!JitSimdBegin(s, pd ? F::Sse2 : F::Sse, Xmm, JitSimdGuard::Sse, pd ? JitSimdRm::MemoryOnly : JitSimdRm::Any))
            return s.result;
        const Cell source = s.memory ? JitSimdRead(s, 8) : CellPlus(JitSimdRmCell(s, Xmm), 8 - Half);
        JitSimdCopy(e, CellPlus(JitSimdRegCell(s, Xmm), Half), source, 8);
        return JitSimdDone(s, pd ? 0 : 1, 2);
    }
    case JitSimdForm::PF2: {
        if (Half != 0) return JitSimdDecline(s);
        if (!JitSimdBegin(s, F::Sse3, Xmm, JitSimdGuard::Sse)) return s.result;
        const Cell source = JitSimdSource(s, Xmm, 8);
        const Cell dst = JitSimdRegCell(s, Xmm);
        e.Mov(reg::rax, Rm(source));
        e.Mov(Rm(dst), reg::rax);
        e.Mov(Rm(CellPlus(dst, 8)), reg::rax);
        return JitSimdDone(s, 2, 3);
    }
    default: {
        if (!JitSimdBegin(s, F::Sse3, Xmm, JitSimdGuard::Sse)) return s.result;
        const Cell source = JitSimdSource(s, Xmm, 16);
        JitSimdCall(s, AsRoutine(Half == 0 ? X86SimdMovsldup : X86SimdMovshdup), JitSimdRegCell(s, Xmm), source);
        return JitSimdDone(s, 2, 3);
    }
    }
}

// 0F 13, 17: MOVLPS/MOVHPS, MOVLPD/MOVHPD to memory.
template <u8 Half>
JitStepResult HalfStore(JitSimdInsn& s) {
    if (!JitSimdBegin(s, PairFeature(s), Xmm, JitSimdGuard::Sse, JitSimdRm::MemoryOnly)) return s.result;
    JitSimdCopy(*s.e, JitSimdBuffer(8), CellPlus(JitSimdRegCell(s, Xmm), Half), 8);
    JitSimdWrite(s, 8);
    return JitSimdDone(s, 0, 2);
}

// ---- 0F 28, 29: MOVAPS, MOVAPD; a memory operand off a 16-byte line is
// #GP(0) before the access.

JitStepResult AlignedLoad(JitSimdInsn& s) {
    if (!JitSimdBegin(s, PairFeature(s), Xmm, JitSimdGuard::Sse)) return s.result;
    if (s.memory) JitSimdCheckAligned16(s);
    JitSimdCopy(*s.e, JitSimdRegCell(s, Xmm), JitSimdSource(s, Xmm, 16), 16);
    return JitSimdDone(s, 1, 2);
}

JitStepResult AlignedStore(JitSimdInsn& s) {
    if (!JitSimdBegin(s, PairFeature(s), Xmm, JitSimdGuard::Sse)) return s.result;
    JitSimdStoreXmm(s, JitSimdRegCell(s, Xmm), true);
    return JitSimdDone(s, 1, 3);
}

// 0F 2B: MOVNTPS, MOVNTPD (aligned), MOVNTSD (F2), MOVNTSS (F3); memory
// only.
JitStepResult NonTemporal(JitSimdInsn& s) {
    const bool scalar = s.form == JitSimdForm::PF2 || s.form == JitSimdForm::PF3;
    const F feature = scalar ? F::Sse4a : PairFeature(s);
    if (!JitSimdBegin(s, feature, Xmm, JitSimdGuard::Sse, JitSimdRm::MemoryOnly)) return s.result;
    const u8 bytes = !scalar ? 16 : s.form == JitSimdForm::PF2 ? 8 : 4;
    if (!scalar) JitSimdCheckAligned16(s);
    JitSimdCopy(*s.e, JitSimdBuffer(bytes), JitSimdRegCell(s, Xmm), bytes);
    JitSimdWrite(s, bytes);
    return JitSimdDone(s, 0, scalar ? 0 : 3);
}

// 0F 50: MOVMSKPS, MOVMSKPD into a whole general register; register only.
JitStepResult MoveMask(JitSimdInsn& s) {
    if (!JitSimdBegin(s, PairFeature(s), Xmm, JitSimdGuard::Sse, JitSimdRm::RegisterOnly)) return s.result;
    JitSimdCall(s, AsRoutine(s.Is66() ? X86SimdMovmskpd : X86SimdMovmskps), JitSimdGprReg(s), JitSimdRmCell(s, Xmm));
    return JitSimdDone(s, 1, 1);
}

}  // namespace

void JitRegisterSimdMoves() {
    constexpr u8 kPair = kJitSimdNone | kJitSimd66;
    const JitClass c = JitClass::SseMove;
    JitSimdSetStep(0x10, kJitSimdAllForms, c, MoveLoad);
    JitSimdSetStep(0x11, kJitSimdAllForms, c, MoveStore);
    JitSimdSetStep(0x12, kJitSimdAllForms, c, HalfLoad<0>);
    JitSimdSetStep(0x16, kPair | kJitSimdF3, c, HalfLoad<8>);
    JitSimdSetStep(0x13, kPair, c, HalfStore<0>);
    JitSimdSetStep(0x17, kPair, c, HalfStore<8>);
    JitSimdSetStep(0x28, kPair, c, AlignedLoad);
    JitSimdSetStep(0x29, kPair, c, AlignedStore);
    JitSimdSetStep(0x2B, kJitSimdAllForms, c, NonTemporal);
    JitSimdSetStep(0x50, kPair, c, MoveMask);
}

}  // namespace jit
