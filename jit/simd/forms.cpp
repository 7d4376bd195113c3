// The forms the interpreter describes by rows (simd.h, JitSimdRunForm).
#include "cpu/interp/simd/simd_int_steps.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// Inverse of the switch in JitSimdFeatureOn, which turns the result back into the interpreter's
// feature to test it; a feature new to the rows needs a case in both.
JitSimdFeature FeatureOf(x86simd::Feature f) {
    using F = x86simd::Feature;
    switch (f) {
    case F::kMmx: return JitSimdFeature::Mmx;
    case F::kMmxExtension: return JitSimdFeature::MmxExtension;
    case F::kSse: return JitSimdFeature::Sse;
    case F::kSse2: return JitSimdFeature::Sse2;
    case F::kSse3: return JitSimdFeature::Sse3;
    case F::kSsse3: return JitSimdFeature::Ssse3;
    case F::kSse41: return JitSimdFeature::Sse41;
    case F::kSse42: return JitSimdFeature::Sse42;
    case F::kPopcnt: return JitSimdFeature::Popcnt;
    case F::kSse4a: return JitSimdFeature::Sse4a;
    case F::k3DNow: return JitSimdFeature::Amd3DNow;
    case F::k3DNowExtension: return JitSimdFeature::Amd3DNowExt;
    }
    return JitSimdFeature::None;
}

}  // namespace

JitStepResult JitSimdRunForm(JitSimdInsn& s, const x86simd::PackedForm& form, JitSimdGuard xmmGuard, JitSimdRm rm) {
    const bool mmx = form.vector == x86simd::VectorClass::kMmx;
    const JitSimdRegs regs = mmx ? JitSimdRegs::Mmx : JitSimdRegs::Xmm;
    // The caller's xmmGuard counts for XMM rows only. An MMX row picks by its feature: plain MMX
    // gets EnterMmx, while an MMX row of a later set such as SSSE3 gets Mmx.
    const JitSimdGuard guard = !mmx ? xmmGuard
                               : form.feature == x86simd::Feature::kMmx ? JitSimdGuard::EnterMmx
                                                                         : JitSimdGuard::Mmx;
    if (!JitSimdBegin(s, FeatureOf(form.feature), regs, guard, rm)) return s.result;
    const Cell source = JitSimdSource(s, regs, form.sourceBytes);
    const Cell dest = JitSimdRegCell(s, regs);
    const Routine routine = AsRoutine(form.helper);
    // The immediate byte lies behind ModRM and displacement, so it can be fetched only after
    // JitSimdBegin has consumed those.
    if (form.immediate) {
        u8 imm = 0;
        if (!JitSimdFetchImm(s, &imm)) return s.result;
        JitSimdCallImm(s, routine, dest, source, imm);
    } else {
        JitSimdCall(s, routine, dest, source);
    }
    // Comes last, since the charge depends on whether a guard was planted and a faulting call
    // made; pairMemory counts for a memory source, else pairRegister.
    return JitSimdDone(s, form.pairRegister, form.pairMemory);
}

}  // namespace jit
