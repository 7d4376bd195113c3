// Prefixes, REX and the 0F escape. The prefix steps run the interpreter's
// own prefix bodies on the shared decode cells, so both engines decode one
// prefix table (the last REX counts, a legacy prefix after a REX cancels
// it, a second 66h or 67h changes nothing, a run of one REP kind is
// charged once); the charge the body makes is moved into the instruction's
// cycles.
#include "cpu/interp/frame/frame_rows.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/escapes.h"

namespace jit {

namespace {

template <X86OpcodeBody kBody>
JitStepResult PrefixStep(JitInsn& insn) {
    insn.prefixes.opcode = insn.opcode;
    insn.prefixes.sizeCode = insn.selector;
    const i32 before = g_x86.CpuCycleBudget;
    const X86Exit exit = kBody(insn.prefixes);
    insn.extraCycles += static_cast<u32>(before - g_x86.CpuCycleBudget);
    g_x86.CpuCycleBudget = before;
    if (exit == X86Exit::InvalidOpcode) return JitInvalidOpcode(insn);
    if (exit != X86Exit::NextPrefix) return JitLeaveToInterpreter(insn);
    insn.selector = insn.prefixes.sizeCode;
    return JitStepResult::Prefix;
}

JitStepResult Escape0F(JitInsn& insn) {
    // Models up to 0x1FFF know no 0F map.
    if (g_x86.CpuModelCode <= 0x1FFF) return JitInvalidOpcode(insn);
    bool endBefore = false;
    if (JitTranslate0FOpcode(insn, &endBefore)) return JitStepResult::Translated;
    return endBefore ? JitStepResult::Refused : JitLeaveToInterpreter(insn);
}

}  // namespace

void JitRegisterPrefixSteps() {
    const struct {
        u32 opcode;
        JitOpcodeStep step;
    } rows[] = {
        {0x26, PrefixStep<X86PrefixEs>},           {0x2E, PrefixStep<X86PrefixCs>},
        {0x36, PrefixStep<X86PrefixSs>},           {0x3E, PrefixStep<X86PrefixDs>},
        {0x64, PrefixStep<X86PrefixFs>},           {0x65, PrefixStep<X86PrefixGs>},
        {0x66, PrefixStep<X86PrefixOperandSize>},  {0x67, PrefixStep<X86PrefixAddressSize>},
        {0xF0, PrefixStep<X86PrefixLock>},         {0xF2, PrefixStep<X86PrefixRepne>},
        {0xF3, PrefixStep<X86PrefixRep>},          {0x0F, Escape0F},
    };
    for (const auto& r : rows) JitSetStepAllSizes(r.opcode, r.step);
    for (u32 sel = 0; sel < 0x300; sel += 0x100)
        for (u32 op = 0x40; op <= 0x4F; ++op) JitSetStep(true, sel | op, PrefixStep<X86PrefixRex>);
}

}  // namespace jit
