// EMMS, group 15 and the opcodes left to the interpreter: EMMS (0F 77) is
// a call of the interpreter's routine, which repeats its checks when it
// runs; of group 15 (0F AE) the fences translate into nothing and CLFLUSH
// into its address code (nothing is cached); FXSAVE, FXRSTOR, LDMXCSR,
// STMXCSR, XSAVE, XRSTOR, XSAVEOPT, the FS/GS base instructions, POPCNT
// (0F B8) and MASKMOVQ/MASKMOVDQU (0F F7) have no step: the interpreter
// runs them.
#include "cpu/interp/simd/simd_guards.h"
#include "jit/decode/translation_state.h"
#include "jit/onebyte/operands.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// The guards an x87 instruction, EMMS or FEMMS leaves standing: the SSE
// checks and the one-byte map's own.
constexpr u8 kChecksKeptByEmms = 0x2B;

JitStepResult Emms(JitSimdInsn& s) {
    if (!JitSimdChecks(s, JitSimdFeature::Mmx, JitSimdRegs::Mmx, JitSimdGuard::None)) return s.result;
    // The routine may fault: the instruction heads its block, and a fault
    // is charged as the interpreter charges one at its checks.
    if (!s.insn->firstInBlock) {
        s.result = JitStepResult::Refused;
        return s.result;
    }
    JitCallRoutineBracketed(*s.e, AsRoutine(&X86MmxEmms));
    s.guardPlanted = true;
    g_jitTranslation.JitEmittedChecks &= kChecksKeptByEmms;
    return JitSimdDone(s, 0, 0);
}

JitStepResult Group15(JitSimdInsn& s) {
    if (!PageFetchCodeByte(s.modrm)) return s.result = JitStepResult::Translated;  // the fetch fault is queued
    const u8 reg = s.Reg();
    if ((s.modrm >> 6) != 3) {
        // Only CLFLUSH, without a mandatory prefix.
        if (reg != 7 || s.form != JitSimdForm::None) return JitSimdDecline(s);
        if (!JitSimdChecks(s, JitSimdFeature::Clflush, JitSimdRegs::None, JitSimdGuard::None)) return s.result;
        s.memory = true;
        const u32 before = s.insn->extraCycles;
        if (!JitDecodeRm(*s.insn, s.modrm, 1, &s.segment)) return s.result = JitStepResult::Translated;
        s.addressCycles = s.insn->extraCycles - before;
        return JitSimdDone(s, 0, 0);
    }
    // LFENCE, MFENCE (SSE2) and SFENCE (SSE or the AMD MMX extensions);
    // the F3 forms and the other register forms are the interpreter's.
    if ((g_x86.X86PrefixFlags & kPrefixF3) || reg < 5) return JitSimdDecline(s);
    const JitSimdFeature feature = reg == 7 ? JitSimdFeature::MmxExtension : JitSimdFeature::Sse2;
    if (!JitSimdChecks(s, feature, JitSimdRegs::None, JitSimdGuard::None)) return s.result;
    return JitSimdDone(s, 0, 0);
}

}  // namespace

void JitRegisterSimdState() {
    JitSimdSetStep(0x77, kJitSimdAllForms, JitClass::Mmx, Emms);
    // The fences take 66 and F2 as their plain forms.
    JitSimdSetStep(0xAE, kJitSimdAllForms, JitClass::SseMove, Group15);
}

}  // namespace jit
