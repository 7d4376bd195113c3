// The SSE moves of the two-byte map as inline copies on the register
// images: MOVUPS, MOVUPD, MOVSD and MOVSS (0F 10 load, 0F 11 store).
#include "jit/simd/simd.h"

namespace jit {

namespace {

using enum JitSimdRegs;

// MOVUPS (none), MOVUPD (66), MOVSD (F2), MOVSS (F3): width and feature.
u8 PlainWidth(JitSimdForm f) { return f == JitSimdForm::PF2 ? 8 : f == JitSimdForm::PF3 ? 4 : 16; }
JitSimdFeature PlainFeature(JitSimdForm f) {
    return f == JitSimdForm::P66 || f == JitSimdForm::PF2 ? JitSimdFeature::Sse2 : JitSimdFeature::Sse;
}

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

}  // namespace

void JitRegisterSimdMoves() {
    JitSimdSetStep(0x10, kJitSimdAllForms, JitClass::SseMove, MoveLoad);
    JitSimdSetStep(0x11, kJitSimdAllForms, JitClass::SseMove, MoveStore);
}

}  // namespace jit
