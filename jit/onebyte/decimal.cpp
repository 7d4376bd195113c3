// The one-byte map's DAA, DAS, AAA, AAS, AAM and AAD outside 64-bit code
// (where they do not exist: the driver's table leaves them to the
// interpreter's #UD). Generated code calls the interpreter's bodies with
// AL or AX at X86OperandPtr, the flags word at X86FlagsPtr and the base
// byte of AAM and AAD at X86Operand2Ptr. Outside 64-bit code none of them
// can fault (AAM by 0, the divide error, is left to the interpreter), so
// the call needs no bracket and the block goes on behind it.
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/emit/helpers64.h"
#include "jit/switches.h"
#include "jit/onebyte/transfers.h"

namespace jit {

namespace {

enum class Adjust : u8 { Daa, Das, Aaa, Aas, Aam, Aad };

Routine RoutineOf(Adjust a) {
    switch (a) {
    case Adjust::Daa: return AsRoutine(&X86Daa);
    case Adjust::Das: return AsRoutine(&X86Das);
    case Adjust::Aaa: return AsRoutine(&X86Aaa);
    case Adjust::Aas: return AsRoutine(&X86Aas);
    case Adjust::Aam: return AsRoutine(&X86Aam);
    default: return AsRoutine(&X86Aad);
    }
}

template <Adjust kAdjust>
JitStepResult DecimalAdjust(JitInsn& insn) {
    constexpr bool kBase = kAdjust == Adjust::Aam || kAdjust == Adjust::Aad;
    if (JitClassDisabled(JitClass::Alu) || JitLocked() || insn.longMode) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    if (kBase) {
        u8 base;
        if (!PageFetchCodeByte(base)) return JitStepResult::Translated;
        if (kAdjust == Adjust::Aam && base == 0) return JitLeaveToInterpreter(insn);
        e.MovImm(Rm(JIT_CELL(X86JumpTarget)), 1, base);
        JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), JIT_CELL(X86JumpTarget));
    }
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), JIT_CELL(X86Gpr[kRegRax]));
    JitEmitStorePointer(e, JIT_CELL(X86FlagsPtr), JIT_CELL(X86Rflags));
    e.Call(RoutineOf(kAdjust));
    return JitStepResult::Translated;
}

}  // namespace

void JitRegisterDecimalSteps() {
    // 64-bit code keeps the driver's not-translated step for these.
    for (u32 sel = 0; sel <= 0x100; sel += 0x100) {
        JitSetStep(false, sel | 0x27, DecimalAdjust<Adjust::Daa>);
        JitSetStep(false, sel | 0x2F, DecimalAdjust<Adjust::Das>);
        JitSetStep(false, sel | 0x37, DecimalAdjust<Adjust::Aaa>);
        JitSetStep(false, sel | 0x3F, DecimalAdjust<Adjust::Aas>);
        JitSetStep(false, sel | 0xD4, DecimalAdjust<Adjust::Aam>);
        JitSetStep(false, sel | 0xD5, DecimalAdjust<Adjust::Aad>);
    }
}

}  // namespace jit
