// The one-byte map's port input and output, IN and OUT with an immediate
// port (E4-E7) or the port in DX (EC-EF). The routine of the data size
// checks the I/O permission and makes the access when it runs, so a chain
// built at one privilege level stays right at another. A port access may
// change what memory decodes (A20, shadow RAM, SMRAM, DMA): it ends its
// chain and the runner looks the code page up again.
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

// A byte for the even opcodes, else a word or (32- and 64-bit sizes) a
// dword.
template <bool kIn, bool kPortInDx>
JitStepResult PortStep(JitInsn& insn) {
    if (JitClassDisabled(JitClass::System) || JitLocked()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    Cell port = CellOf(&g_x86.X86Gpr[kRegRdx]);
    if (!kPortInDx) {
        u8 byte;
        if (!PageFetchCodeByte(byte)) return JitStepResult::Translated;
        port = JIT_CELL(X86ImmediateBuffer);
        e.MovImm(Rm(port), 2, byte);
    }
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), port);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), CellOf(&g_x86.X86Gpr[kRegRax]));
    const u32 width = (insn.opcode & 1) == 0 ? 1 : insn.selector == kSizeCode16 ? 2 : 4;
    Routine routine;
    if (kIn) {
        routine = width == 1 ? AsRoutine(X86InByte) : width == 2 ? AsRoutine(X86InWord) : AsRoutine(X86InDword);
    } else {
        routine = width == 1 ? AsRoutine(X86OutByte) : width == 2 ? AsRoutine(X86OutWord) : AsRoutine(X86OutDword);
        insn.writesMemory = true;
    }
    JitCallRoutineBracketed(e, routine);
    // The routine has sent the runner to look the page up again.
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

}  // namespace

void JitRegisterPortSteps() {
    JitSetStepAllSizes(0xE4, PortStep<true, false>);
    JitSetStepAllSizes(0xE5, PortStep<true, false>);
    JitSetStepAllSizes(0xE6, PortStep<false, false>);
    JitSetStepAllSizes(0xE7, PortStep<false, false>);
    JitSetStepAllSizes(0xEC, PortStep<true, true>);
    JitSetStepAllSizes(0xED, PortStep<true, true>);
    JitSetStepAllSizes(0xEE, PortStep<false, true>);
    JitSetStepAllSizes(0xEF, PortStep<false, true>);
}

}  // namespace jit
