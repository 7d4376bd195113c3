// PMOVMSKB as the host's (the MMX register in the low qword of XMM0); PINSRW and PEXTRW as inline word moves, the
// immediate's lane folded into the address.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "jit/simd/int.h"

namespace jit {

namespace {

// No prefix: MMX (SSE or the AMD extensions); 66: XMM (SSE2).
JitSimdRegs Regs(const JitSimdInsn& s) { return s.Is66() ? JitSimdRegs::Xmm : JitSimdRegs::Mmx; }

bool Begin(JitSimdInsn& s, JitSimdRm rm) {
    const bool mmx = !s.Is66();
    return JitSimdBegin(s, mmx ? JitSimdFeature::MmxExtension : JitSimdFeature::Sse2, Regs(s),
                        mmx ? JitSimdGuard::Mmx : JitSimdGuard::Sse, rm);
}

// The byte offset of the word the immediate selects; higher bits ignored.
u32 Lane(const JitSimdInsn& s, u8 imm) { return 2u * (imm & (s.Is66() ? 7 : 3)); }

// The mask into the whole general register.
JitStepResult Pmovmskb(JitSimdInsn& s) {
    if (!Begin(s, JitSimdRm::RegisterOnly)) return s.result;
    if (s.Is66()) {
        s.e->Movdqu(Xmm{0}, JitSimdRmCell(s, JitSimdRegs::Xmm));
        s.e->Pmovmskb(reg::eax, Xmm{0});
        s.e->Mov(Rm(JitSimdGprReg(s)), reg::rax);
        return JitSimdDone(s, 0, 0);
    }
    s.e->MovqLoad(Xmm{0}, JitSimdRmCell(s, Regs(s)));
    s.e->Pmovmskb(reg::eax, Xmm{0});
    s.e->Mov(Rm(JitSimdGprReg(s)), reg::rax);
    return JitSimdDone(s, 0, 0);
}

// The word zero-extended into the whole general register.
JitStepResult Pextrw(JitSimdInsn& s) {
    if (!Begin(s, JitSimdRm::RegisterOnly)) return s.result;
    u8 imm = 0;
    if (!JitSimdFetchImm(s, &imm)) return s.result;
    s.e->Movzx(reg::eax, Rm(CellPlus(JitSimdRmCell(s, Regs(s)), Lane(s, imm))), 2);
    s.e->Mov(Rm(JitSimdGprReg(s)), reg::rax);
    return JitSimdDone(s, 0, 0);
}

// The low word of a general register or a memory word into one lane; an
// MMX register written gets its sign/exponent word set, as every MMX write.
JitStepResult Pinsrw(JitSimdInsn& s) {
    if (!Begin(s, JitSimdRm::Any)) return s.result;
    const Cell word = s.memory ? JitSimdRead(s, 2) : JitSimdGprRm(s);
    u8 imm = 0;
    if (!JitSimdFetchImm(s, &imm)) return s.result;
    const Cell dst = JitSimdRegCell(s, Regs(s));
    s.e->Movzx(reg::eax, Rm(word), 2);
    s.e->Mov(Rm(CellPlus(dst, Lane(s, imm))), reg::ax);
    if (!s.Is66()) JitSimdMarkMmx(*s.e, dst);
    return JitSimdDone(s, 0, 0);
}

}  // namespace

void JitRegisterSimdIntWords() {
    JitSimdSetStep(0xC4, kJitSimdNone, JitClass::Mmx, Pinsrw);
    JitSimdSetStep(0xC4, kJitSimd66, JitClass::SseInt, Pinsrw);
    JitSimdSetStep(0xC5, kJitSimdNone, JitClass::Mmx, Pextrw);
    JitSimdSetStep(0xC5, kJitSimd66, JitClass::SseInt, Pextrw);
    JitSimdSetStep(0xD7, kJitSimdNone, JitClass::Mmx, Pmovmskb);
    JitSimdSetStep(0xD7, kJitSimd66, JitClass::SseInt, Pmovmskb);
}

}  // namespace jit
