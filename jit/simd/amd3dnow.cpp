// 3DNow! (0F 0F ModRM [SIB] [displacement] suffix) on the AMD models: the
// suffix after the operand picks the interpreter's routine, called on the
// destination MMX register and the source register or memory qword. The
// MMX state is entered by the guard once per chain. The interpreter decodes
// the address before its checks, so a memory form charges a fault at the
// guard as one at the access: the address cycles, 1 and the memory column.
// Every completed form charges 5 and the memory column.
#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/system/system.h"
#include "jit/decode/translation_state.h"
#include "jit/onebyte/operands.h"
#include "jit/simd/simd.h"

namespace jit {

namespace {

// The interpreter's 5 on completion, less the frame's 1.
constexpr u32 kFormCycles = 4;

}  // namespace

u32 JitSkipCodeByteNoTranslate(u8 /*byte*/, u32* extraCycles, u32 /*flag*/) {
    u8 dropped = 0;
    if (!PageFetchCodeByte(dropped) && X86PendingExceptionStack.topVector >= 0) ++*extraCycles;
    return 0;
}

JitStepResult JitTranslate3DNow(JitInsn& insn) {
    JitSimdInsn s;
    s.insn = &insn;
    s.e = insn.e;
    s.opcode = 0x0F;
    s.checksBefore = g_jitTranslation.JitEmittedChecks;
    s.cyclesBefore = insn.extraCycles;
    // Elsewhere 0F 0F is the interpreter's #UD.
    if (!X86IsAmdModel() || JitClassDisabled(JitClass::Mmx) || JitClassDisabled(JitClass::Amd3dnow))
        return JitSimdDecline(s);
    if (!PageFetchCodeByte(s.modrm)) return s.result = JitStepResult::Translated;  // the fetch fault is queued
    s.memory = (s.modrm >> 6) != 3;
    const bool guarded = (g_jitTranslation.JitEmittedChecks & kJitCheckEnterMmx) != 0;
    if ((s.memory || !guarded) && !insn.firstInBlock) return s.result = JitStepResult::Refused;
    if (s.memory) {
        const u32 before = insn.extraCycles;
        if (!JitDecodeRm(insn, s.modrm, 4, &s.segment)) return s.result = JitStepResult::Translated;
        s.addressCycles = insn.extraCycles - before;
    }
    u8 suffix = 0;
    if (!JitSimdFetchImm(s, &suffix)) return s.result;
    const x86simd::Amd3DNowOp op = x86simd::Amd3DNowOpOf(suffix);
    if (op.helper == nullptr) return JitSimdDecline(s);
    const JitSimdFeature feature = op.extension ? JitSimdFeature::Amd3DNowExt : JitSimdFeature::Amd3DNow;
    if (!JitSimdChecks(s, feature, JitSimdRegs::Mmx, JitSimdGuard::EnterMmx)) return s.result;
    // The guard's fault costs what one at the read costs.
    if (s.memory) s.guardPlanted = false;
    const Cell source = JitSimdSource(s, JitSimdRegs::Mmx, 8);
    // The routine writes the MMX rule's bytes 8-9 itself.
    JitSimdCall(s, AsRoutine(op.helper), JitSimdRegCell(s, JitSimdRegs::Mmx), source);
    return JitSimdDone(s, kFormCycles, kFormCycles);
}

}  // namespace jit
