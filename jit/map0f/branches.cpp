// Jcc with a 16- or 32-bit displacement (0F 80-8F). Like the one-byte
// Jcc it stands first in its block (or last, where calling instructions
// may stand inside blocks) and ends its chain: the condition is
// tested on the guest flags, the taken outcome computes the target into
// X86JumpTarget, pays the difference of the two cycle columns and calls
// the near-jump routine of its width (CS limit outside 64-bit code, the
// canonical form in it), or in 64-bit code moves RIP inline to a target in
// its own page; the not-taken outcome falls through to the
// block's end. A displacement of 0 jumps nowhere: in 64-bit code it emits
// no jump and the chain goes on.
#include "cpu/core/branches.h"
#include "cpu/system/system.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/helpers64.h"
#include "jit/map0f/map0f.h"
#include "jit/switches.h"
#include "jit/onebyte/transfers.h"
#include "jit/speed/block_memory.h"
#include "jit/speed/host_state.h"
#include "jit/speed/links.h"

namespace jit {

namespace {

using Width = JitBranchWidth;

// What the taken outcome costs beyond the not-taken one: the second
// byte's two columns, each at least 1 as the frame charges them.
i32 TakenSurcharge(u8 opcode) {
    const u16* t = g_x86.X86CycleTable;
    const i32 taken = t[0x400 + 2u * opcode] != 0 ? t[0x400 + 2u * opcode] : 1;
    const i32 notTaken = t[0x400 + 2u * opcode + 1] != 0 ? t[0x400 + 2u * opcode + 1] : 1;
    return taken - notTaken;
}

}  // namespace

JitStepResult Jit0FJcc(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Branch)) return JitLeaveToInterpreter(insn);
    if (!JitTakesCallsHere(insn)) return JitStepResult::Refused;
    const Width w = JitBranchWidthOf(insn);
    i32 d;
    if (w == Width::W16) {
        u16 v;
        if (!PageFetchCodeWord(v)) return JitStepResult::Translated;
        d = static_cast<i16>(v);
    } else {
        u32 v;
        if (!PageFetchCodeDword(v)) return JitStepResult::Translated;
        d = static_cast<i32>(v);
    }
    // Charged: the not-taken column.
    Jit0FSetColumn(1);
    Emitter& e = *insn.e;
    const i32 surcharge = TakenSurcharge(opcode);
    // Canonical with 48 bits is canonical with 57 as well, whatever CR4 holds
    // when the block runs.
    if (d == 0 && insn.longMode && X86IsCanonicalIn(g_x86.X86Rip, 48)) {
        // Both outcomes go on with the next instruction; only the cycles
        // differ.
        if (surcharge != 0) {
            const Label notTaken = e.NewLabel();
            const bool hostFlags = JitHostFlagsHold(e, opcode);
            e.Jcc(JitInverse(JitEmitGuestCondition(e, opcode)), notTaken, Reach::Short);
            e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, surcharge);
            JitBindOutcomes(e, notTaken, hostFlags);
        }
        return JitStepResult::Translated;
    }
    const Label notTaken = e.NewLabel();
    const bool hostFlags = JitHostFlagsHold(e, opcode);
    const bool side = JitTakeSideExit(insn, d);
    Cond taken = JitEmitGuestCondition(e, opcode);
    JitDropFlagsDeadAtBranch(e, d);
    // A jump to the next instruction leaves the chain where it is either way.
    const bool ends = !side && (d != 0 || (w == Width::W16 && g_x86.X86Rip > 0xFFFF));
    if (ends || side) taken = JitMergeFlagsBeforeOutcomes(e, taken, w, d);
    e.Jcc(JitInverse(taken), notTaken, Reach::Near);
    // A jump that faults costs the taken column too.
    if (surcharge != 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, surcharge);
    JitEmitLoopBack(e, w, d);
    JitEmitNearBranch(e, insn, w, d);
    if (side) {
        JitEmitSideExit(insn, notTaken, d);
    } else if (ends) {
        g_x86.JitBlockMayContinue = 0;
        JitEmitOutcomeLinks(insn, notTaken, hostFlags, d);
    } else {
        JitBindOutcomes(e, notTaken, hostFlags);
    }
    return JitStepResult::Translated;
}

}  // namespace jit
