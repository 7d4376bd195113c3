// The one-byte map's flag instructions (CLC, STC, CMC, CLD, STD, LAHF and
// SALC in the block's own code; CLI, STI and SAHF through routines), HLT
// and WAIT. The carry and direction instructions, LAHF and SALC may stand
// anywhere in a block; the others call a routine and stand first.
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

const Cell kFlags = JIT_CELL(X86Rflags);
const Cell kRax = JIT_CELL(X86Gpr[kRegRax]);

bool Off() { return JitClassDisabled(JitClass::System) || JitLocked(); }

// In 64-bit code LAHF and SAHF need the model's LAHF/SAHF feature bit.
bool LahfSahfAvailable(const JitInsn& insn) { return !insn.longMode || (g_x86.X86FeatureWords.ext1Ecx & 1) != 0; }

// ---- F8 CLC, F9 STC, F5 CMC, FC CLD, FD STD: no other bit changes

JitStepResult CarryOrDirection(JitInsn& insn) {
    if (Off()) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    switch (insn.opcode) {
    case 0xF8: e.And(Rm(kFlags), 1, 0xFE); break;
    case 0xF9: e.Or(Rm(kFlags), 1, 0x01); break;
    case 0xF5: e.Xor(Rm(kFlags), 1, 0x01); break;
    case 0xFC:
        e.MovImm(Rm(JIT_CELL(X86DirectionStep)), 1, 1);
        e.And(Rm(CellPlus(kFlags, 1)), 1, 0xFB);
        break;
    default:
        e.MovImm(Rm(JIT_CELL(X86DirectionStep)), 1, -1);
        e.Or(Rm(CellPlus(kFlags, 1)), 1, 0x04);
        break;
    }
    return JitStepResult::Translated;
}

// ---- 9F LAHF: AH := the low flags byte; D6 SALC (outside 64-bit code):
// AL := CF ? FFh : 0, nothing at all on models after 0x4FFF

JitStepResult Lahf(JitInsn& insn) {
    if (Off() || !LahfSahfAvailable(insn)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    e.Mov(reg::al, Rm(kFlags));
    e.Mov(Rm(CellPlus(kRax, 1)), reg::al);
    return JitStepResult::Translated;
}

JitStepResult Salc(JitInsn& insn) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (g_x86.CpuModelCode > 0x4FFF) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    e.Mov(reg::al, Rm(kFlags));
    e.And(Rm(reg::al), 1, 1);
    e.Neg(Rm(reg::al), 1);
    e.Mov(Rm(kRax), reg::al);
    return JitStepResult::Translated;
}

// ---- 9E SAHF: SF, ZF, AF, PF and CF from AH through the model's writable
// mask, by the routine

JitStepResult Sahf(JitInsn& insn) {
    if (Off() || !LahfSahfAvailable(insn)) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const Cell image = JIT_CELL(X86JumpTarget);
    e.Mov(reg::eax, Rm(kFlags));
    e.Mov(reg::al, Rm(CellPlus(kRax, 1)));
    e.Mov(Rm(image), reg::rax);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), image);
    JitCallRoutineBracketed(e, AsRoutine(X86Sahf));
    return JitStepResult::Translated;
}

// ---- FA CLI, FB STI: the routines apply the mode's rules; they fault by
// design in virtual-8086 mode below IOPL 3 and stand at the head of their
// chain, as PUSHF and POPF do. STI ends its chain and sends the runner to
// its event check, so the interrupt shadow it sets covers the next entry.

JitStepResult CliSti(JitInsn& insn) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    if (!insn.firstOfChain) return JitStepResult::NotTranslated;
    const bool sti = insn.opcode == 0xFB;
    JitCallRoutineBracketed(*insn.e, sti ? AsRoutine(X86Sti) : AsRoutine(X86Cli));
    if (sti) {
        insn.e->MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
        g_x86.JitBlockMayContinue = 0;
    }
    return JitStepResult::Translated;
}

// ---- F4 HLT: the head of its chain, whose prologue leaves RIP on it; the
// routine sends the runner back to its slow path, which delivers an
// interrupt behind the HLT.

JitStepResult Hlt(JitInsn& insn) {
    if (Off() || g_x86.X86Cpl != 0) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    if (!insn.firstOfChain) return JitStepResult::NotTranslated;
    JitCallRoutineBracketed(*insn.e, AsRoutine(X86Hlt));
    JitKeepRipOnBlock();
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

// ---- 9B WAIT: #NM while CR0.MP and CR0.TS are both set, tested when it
// runs

JitStepResult Wait(JitInsn& insn) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const Label available = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(X86WaitTrapFlag)), 1, 0);
    e.Jcc(Cond::E, available, Reach::Near);
    JitCallRoutineBracketed(e, AsRoutine(X86Fwait));
    e.Bind(available);
    return JitStepResult::Translated;
}

}  // namespace

void JitRegisterMiscSteps() {
    for (u32 op : {0xF5u, 0xF8u, 0xF9u, 0xFCu, 0xFDu}) JitSetStepAllSizes(op, CarryOrDirection);
    JitSetStepAllSizes(0x9F, Lahf);
    JitSetStepAllSizes(0x9E, Sahf);
    for (u32 sel = 0; sel < 0x300; sel += 0x100) JitSetStep(false, sel | 0xD6, Salc);
    JitSetStepAllSizes(0xFA, CliSti);
    JitSetStepAllSizes(0xFB, CliSti);
    JitSetStepAllSizes(0xF4, Hlt);
    JitSetStepAllSizes(0x9B, Wait);
}

}  // namespace jit
