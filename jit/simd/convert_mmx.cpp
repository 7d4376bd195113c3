// The conversions into MMX registers: CVTTPS2PI and CVTPS2PI (0F 2C, 0F 2D)
// of two singles, CVTTPD2PI and CVTPD2PI (66 0F 2C, 66 0F 2D) of two
// doubles, from an XMM register or memory (8 or 16 bytes) to the two dwords
// of MMX(reg). The interpreter's routines convert (the T forms truncate,
// the others round by MXCSR.RC; NaN and out of range give 0x80000000) and
// write the MMX register with its sign/exponent word. Each conversion
// plants the guard that makes the MMX transition, however many came before
// in the chain. The F3 and F2 forms (to general registers) and every form
// of 0F 2A are the interpreter's.
#include "cpu/interp/simd/simd_helpers_fp.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

Routine RoutineOf(bool truncate, bool fromDouble) {
    if (fromDouble) return AsRoutine(truncate ? &X86SimdCvttpd2pi : &X86SimdCvtpd2pi);
    return AsRoutine(truncate ? &X86SimdCvttps2pi : &X86SimdCvtps2pi);
}

JitStepResult ToMmx(JitSimdInsn& s) {
    const bool fromDouble = s.Is66();
    const JitSimdFeature feature = fromDouble ? JitSimdFeature::Sse2 : JitSimdFeature::Sse;
    if (!JitSimdBegin(s, feature, JitSimdRegs::Xmm, JitSimdGuard::MmxSseEach)) return s.result;
    const Cell source = JitSimdSource(s, JitSimdRegs::Xmm, fromDouble ? 16 : 8);
    JitSimdCall(s, RoutineOf(s.opcode == 0x2C, fromDouble), JitSimdRegCell(s, JitSimdRegs::Mmx), source);
    return JitSimdDone(s, 1, 2);
}

}  // namespace

void JitRegisterSimdConvertMmx() {
    for (u8 opcode : {0x2C, 0x2D}) JitSimdSetStep(opcode, kJitSimdNone | kJitSimd66, JitClass::SseFp, ToMmx);
}

}  // namespace jit
