// The hint no-operations (0F 19-1F, and 0F 18: PREFETCHh with memory, a
// hint NOP with any operand from reg 4 on), the prefetch group 0F 0D and
// FEMMS. A hint or a prefetch emits only the address of its memory
// operand, which is never accessed, so it cannot fault: a hint stands
// anywhere in a block, 0F 0D first in one. FEMMS is the interpreter's body
// as a bracketed call. What a model lacks (#UD) is the interpreter's.
#include "cpu/interp/map0f/map0f_system.h"
#include "cpu/interp/simd/simd_gates.h"
#include "cpu/interp/map0f/map0f_routines.h"
#include "jit/decode/translation_state.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

// Fetches the ModRM byte and decodes the address of a memory operand of
// `width`, in any position of the block. False when the case stops there.
bool DecodeAddressOnly(JitInsn& insn, u8 modrm, u8 width, JitStepResult* result) {
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, width, &segment)) {
        *result = JitStepResult::Translated;  // the fetch fault is queued
        return false;
    }
    return true;
}

bool FetchModrm(u8* modrm, JitStepResult* result) {
    if (PageFetchCodeByte(*modrm)) return true;
    *result = JitStepResult::Translated;
    return false;
}

bool IsRegister(u8 modrm) { return (modrm >> 6) == 3; }

}  // namespace

// ---- 18-1F NOP r/m; 0F 18 by reg: 0-3 PREFETCHh (memory only), 4-7 NOP

JitStepResult Jit0FHintNop(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    u8 modrm;
    JitStepResult stop;
    if (!FetchModrm(&modrm, &stop)) return stop;
    if (opcode == 0x18) {
        if (!X86SimdFormOnModel(0x18, 0, modrm)) return JitLeaveToInterpreter(insn);
        if (((modrm >> 3) & 7) < 4 && IsRegister(modrm)) return JitLeaveToInterpreter(insn);
        // The FP/SIMD group's charge: one cycle and the memory column.
        ++insn.extraCycles;
        Jit0FSetColumn(1);
    }
    if (!DecodeAddressOnly(insn, modrm, JitOperandWidth(insn), &stop)) return stop;
    return JitStepResult::Translated;
}

// ---- 0D PREFETCH, PREFETCHW and the reserved hints: memory only, no
// mandatory prefix, the reg field's feature on the model.

JitStepResult Jit0FPrefetch(JitInsn& insn, u8) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    if (g_x86.X86PrefixFlags & (kPrefix66 | kPrefixF2 | kPrefixF3)) return JitLeaveToInterpreter(insn);
    u8 modrm;
    JitStepResult stop;
    if (!FetchModrm(&modrm, &stop)) return stop;
    if (!X86PrefetchGroupOnModel((modrm >> 3) & 7) || IsRegister(modrm)) return JitLeaveToInterpreter(insn);
    if (!DecodeAddressOnly(insn, modrm, 1, &stop)) return stop;
    return JitStepResult::Translated;
}

// ---- 0E FEMMS (AMD models): the routine raises #UD without 3DNow! or
// with CR0.EM, #NM with CR0.TS, else leaves the MMX state.

JitStepResult Jit0FFemms(JitInsn& insn, u8) {
    if (JitClassDisabled(JitClass::System) || !X86IsAmdModel()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    JitCallRoutineBracketed(*insn.e, AsRoutine(&X86FemmsFromTranslated));
    // The MMX state is left: the MMX and x87-saving guards are planted again.
    g_jitTranslation.JitEmittedChecks &= 0x2B;
    return JitStepResult::Translated;
}

}  // namespace jit
