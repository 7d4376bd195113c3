// The SSE floating-point and bitwise forms of the interpreter's table
// (cpu/interp/simd/sse_fp.h): arithmetic, square roots, reciprocals,
// minimum and maximum, the compares into RFLAGS and with a predicate, the
// conversions between the XMM element formats, ADDSUB and the horizontal
// additions through the shared routines after the x87-saving guard; the
// unpacks and shuffles through theirs after the SSE guard, the logic inline
// (logic.cpp). Register or memory source.
#include "cpu/interp/simd/sse_fp.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// Data movement and bit operations need no floating-point state.
bool Bitwise(u8 opcode) {
    return opcode == 0x14 || opcode == 0x15 || (opcode >= 0x54 && opcode <= 0x57) || opcode == 0xC6;
}

// ANDPS, ANDNPS, ORPS, XORPS (SSE) and the PD forms (SSE2).
JitStepResult Logic(JitSimdInsn& s, const x86simd::PackedForm& form) {
    const JitSimdFeature feature = s.Is66() ? JitSimdFeature::Sse2 : JitSimdFeature::Sse;
    if (!JitSimdBegin(s, feature, JitSimdRegs::Xmm, JitSimdGuard::Sse)) return s.result;
    const Cell source = JitSimdSource(s, JitSimdRegs::Xmm, 16);
    JitSimdEmitLogic(*s.e, s.opcode, JitSimdRegCell(s, JitSimdRegs::Xmm), source, 16);
    return JitSimdDone(s, form.pairRegister, form.pairMemory);
}

JitStepResult FpForm(JitSimdInsn& s) {
    const i32 slot = x86simd::PrefixSlot(static_cast<u8>(s.form));
    const i16 f = slot < 0 ? -1 : x86ssefp::kFpIndex.form[s.opcode][slot];
    if (f < 0) return JitSimdDecline(s);
    if (s.opcode >= 0x54 && s.opcode <= 0x57) return Logic(s, x86ssefp::kFpForms[f]);
    return JitSimdRunForm(s, x86ssefp::kFpForms[f], Bitwise(s.opcode) ? JitSimdGuard::Sse : JitSimdGuard::SseFpu);
}

// The registration mask bit of an interpreter prefix slot (none, 66, F2,
// F3).
constexpr u8 kMaskOfSlot[4] = {kJitSimdNone, kJitSimd66, kJitSimdF2, kJitSimdF3};

}  // namespace

void JitRegisterSimdFloat() {
    for (const x86simd::PackedForm& form : x86ssefp::kFpForms) {
        const i32 slot = x86simd::PrefixSlot(form.prefix);
        if (slot < 0) continue;
        const u8 mask = kMaskOfSlot[slot];
        JitSimdSetStep(form.opcode, mask, Bitwise(form.opcode) ? JitClass::SseMove : JitClass::SseFp, FpForm);
    }
}

}  // namespace jit
