// The one-byte map's conditional short jumps, near jumps, calls and
// returns, LOOP and JCXZ. Each stands first or last in its block and ends
// its chain. The code computes the target into X86JumpTarget and calls the
// routine of its width, which checks the target (CS limit outside 64-bit
// code, canonical form in it), sets RIP and moves the runner's position by
// the same distance; a fault there ends the block at the call's bracket.
// A 64-bit jump to a place in its own page moves RIP and the position
// inline: no target there can fault.
// A conditional outcome that does not jump falls through to the block's
// end; the taken one pays the difference of the two cycle columns.
#include "cpu/core/branches.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/flags.h"
#include "jit/switches.h"
#include "jit/onebyte/transfers.h"
#include "jit/speed/block_memory.h"
#include "jit/speed/host_state.h"
#include "jit/speed/inline_hits.h"
#include "jit/speed/links.h"

namespace jit {

namespace {

const Cell kFlags = JIT_CELL(X86Rflags);
const Cell kTarget = JIT_CELL(X86JumpTarget);
const Cell kCounter = JIT_CELL(X86Gpr[kRegRcx]);

using Width = JitBranchWidth;

// The width of the displacement of E8 and E9.
bool WordDisplacement(const JitInsn& insn) { return JitBranchWidthOf(insn) == Width::W16; }

// Instructions of this family stand first in their block, or last in one
// while calling instructions may stand inside blocks.
bool Start(JitInsn& insn, JitStepResult* answer) {
    if (JitClassDisabled(JitClass::Branch) || JitLocked()) {
        *answer = JitLeaveToInterpreter(insn);
        return false;
    }
    if (!JitTakesCallsHere(insn)) {
        *answer = JitStepResult::Refused;
        return false;
    }
    return true;
}

// The surcharge comes first: a jump that faults costs the taken column
// too, as the interpreter charges a faulted instruction. A loop back to the
// chain's head may go on there.
void EmitTakenJump(JitInsn& insn, Width w, i32 displacement) {
    JitEmitTakenSurcharge(*insn.e, insn.opcode);
    JitEmitLoopBack(*insn.e, w, displacement);
    JitEmitNearBranch(*insn.e, insn, w, displacement);
}

// ---- 70-7F Jcc rel8

JitStepResult Jcc(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    u8 d;
    if (!PageFetchCodeByte(d)) return JitStepResult::Translated;
    // Charged: the not-taken column.
    g_jitTranslation.X86CycleKind = 1;
    Emitter& e = *insn.e;
    const Label notTaken = e.NewLabel();
    const bool hostFlags = JitHostFlagsHold(e, insn.opcode);
    const bool side = JitTakeSideExit(insn, static_cast<i8>(d));
    Cond taken = JitEmitGuestCondition(e, insn.opcode);
    JitDropFlagsDeadAtBranch(e, static_cast<i8>(d));
    // A side exit's taken outcome merges the flags on its own way out (its
    // first host instruction that changes them does); the chain goes on
    // behind the branch with them still in the host flags.
    if (!side) taken = JitMergeFlagsBeforeOutcomes(e, taken, JitBranchWidthOf(insn), static_cast<i8>(d));
    e.Jcc(JitInverse(taken), notTaken, Reach::Near);
    EmitTakenJump(insn, JitBranchWidthOf(insn), static_cast<i8>(d));
    if (side) {
        JitEmitSideExit(insn, notTaken, static_cast<i8>(d));
        return JitStepResult::Translated;
    }
    g_x86.JitBlockMayContinue = 0;
    JitEmitOutcomeLinks(insn, notTaken, hostFlags, static_cast<i8>(d));
    return JitStepResult::Translated;
}

// ---- EB JMP rel8, E9 JMP rel16/32, E8 CALL rel16/32

bool FetchDisplacement(const JitInsn& insn, bool shortForm, i32* out) {
    if (shortForm) {
        u8 v;
        if (!PageFetchCodeByte(v)) return false;
        *out = static_cast<i8>(v);
    } else if (WordDisplacement(insn)) {
        u16 v;
        if (!PageFetchCodeWord(v)) return false;
        *out = static_cast<i16>(v);
    } else {
        u32 v;
        if (!PageFetchCodeDword(v)) return false;
        *out = static_cast<i32>(v);
    }
    return true;
}

JitStepResult JmpRel(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    i32 d;
    if (!FetchDisplacement(insn, insn.opcode == 0xEB, &d)) return JitStepResult::Translated;
    const Width w = JitBranchWidthOf(insn);
    JitDropFlagsDeadAtJump(*insn.e, d);
    JitEmitLoopBack(*insn.e, w, d);
    JitEmitNearBranch(*insn.e, insn, w, d);
    g_x86.JitBlockMayContinue = 0;
    JitEmitTakenLink(insn, d);
    return JitStepResult::Translated;
}

// The push of the return address and the jump are the routine's: a push
// fault leaves the stack pointer and RIP as they were.
JitStepResult CallRel(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    i32 d;
    if (!FetchDisplacement(insn, false, &d)) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    const Width w = JitBranchWidthOf(insn);
    const auto routine = w == Width::W16 ? &X86CallNearWord : w == Width::W32 ? &X86CallNearDword : &X86CallNearQword;
    if (w != Width::W16) JitPrefetchReturnSlot(e, insn);
    JitInlineHit hit;
    if (insn.longMode && w == Width::W64) {
        JitEmitNearTarget(e, w, d);
        hit = JitBeginInlineNearCall64(e, Rm(kTarget));
    } else {
        if (!insn.longMode && w == Width::W32) hit = JitBeginInlineNearCall32(e, d);
        // The routine alone reads the target: on the slow path with the hit.
        JitEmitNearTarget(e, w, d);
    }
    // The routine alone reads the pointer: on the slow path with the hit.
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), kTarget);
    JitCallRoutineBracketed(e, AsRoutine(routine));
    JitEndInlineHit(e, hit);
    insn.writesMemory = true;
    g_x86.JitBlockMayContinue = 0;
    JitEmitTakenLink(insn, d);
    return JitStepResult::Translated;
}

// ---- C3 RET, C2 RET imm16: the pop count in X86HandlerImmediate

JitStepResult RetNear(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    u16 count = 0;
    if (insn.opcode == 0xC2 && !PageFetchCodeWord(count)) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    const Width w = JitBranchWidthOf(insn);
    const auto routine = w == Width::W16   ? &X86RetNearWordCounted
                         : insn.longMode ? &X86RetNearQword
                                           : &X86RetNearDwordCounted;
    JitInlineHit hit;
    if (insn.longMode && w != Width::W16) hit = JitBeginInlineNearReturn64(e, count);
    if (!insn.longMode && w == Width::W32) hit = JitBeginInlineNearReturn32(e, count);
    // The routine alone reads the count: on the slow path with the hit.
    e.MovImm(Rm(JIT_CELL(X86HandlerImmediate)), 2, count);
    JitCallRoutineBracketed(e, AsRoutine(routine));
    JitEndInlineHit(e, hit);
    g_x86.JitBlockMayContinue = 0;
    JitEmitChainLink(e);
    return JitStepResult::Translated;
}

// ---- E0 LOOPNE, E1 LOOPE, E2 LOOP, E3 JCXZ: the counter CX, ECX or RCX
// by the address size, the target by the operand size. LOOP decrements
// the counter, takes it back around the jump (a fault there restarts the
// instruction with the counter it had) and decrements it again after.

JitStepResult Loop(JitInsn& insn) {
    JitStepResult answer;
    if (!Start(insn, &answer)) return answer;
    u8 d;
    if (!PageFetchCodeByte(d)) return JitStepResult::Translated;
    g_jitTranslation.X86CycleKind = 1;
    Emitter& e = *insn.e;
    const u8 cw = g_x86.X86AddressSize == 0 ? 2 : g_x86.X86AddressSize < 0 ? 4 : 8;
    const Width w = JitBranchWidthOf(insn);
    const Label notTaken = e.NewLabel();
    if (insn.opcode == 0xE3) {
        e.Cmp(Rm(kCounter), cw, 0);
        e.Jcc(Cond::Ne, notTaken, Reach::Near);
        EmitTakenJump(insn, w, static_cast<i8>(d));
        e.Bind(notTaken);
    } else {
        e.Dec(Rm(kCounter), cw);
        e.Jcc(Cond::E, notTaken, Reach::Near);
        if (insn.opcode != 0xE2) {
            e.Test(Rm(kFlags), 1, 0x40);
            e.Jcc(insn.opcode == 0xE1 ? Cond::E : Cond::Ne, notTaken, Reach::Near);
        }
        JitEmitTakenSurcharge(e, insn.opcode);
        // ECX written: RCX's upper half is cleared, as the interpreter does.
        if (cw == 4) JitEmitZeroUpperHalf(e, kCounter);
        JitEmitLoopBack(e, w, static_cast<i8>(d));
        e.Inc(Rm(kCounter), cw);
        JitEmitNearTarget(e, w, static_cast<i8>(d));
        JitEmitNearJump(e, insn.longMode, w);
        e.Dec(Rm(kCounter), cw);
        e.Bind(notTaken);
        // ECX written: RCX's upper half is cleared, as the interpreter does.
        if (cw == 4) JitEmitZeroUpperHalf(e, kCounter);
    }
    g_x86.JitBlockMayContinue = 0;
    JitEmitChainLink(e);
    return JitStepResult::Translated;
}

}  // namespace

void JitBindOutcomes(Emitter& e, Label notTaken, bool hostFlags) {
    if (!hostFlags) {
        e.Bind(notTaken);
        return;
    }
    const Label join = e.NewLabel();
    e.Jmp(join, Reach::Near);
    e.Bind(notTaken);
    e.HostState()->MergeFlags(e);
    e.Bind(join);
}

void JitDropFlagsDeadAtBranch(Emitter& e, i64 displacement) {
    JitHostState* host = e.HostState();
    if (host == nullptr || host->HeldFlags() == 0) return;
    const u16 pending = host->HeldFlags();
    host->DropFlags(e, static_cast<u16>(pending & ~JitLiveFlagsAtBranch(pending, displacement)));
}

void JitDropFlagsDeadAtJump(Emitter& e, i64 displacement) {
    JitHostState* host = e.HostState();
    if (host == nullptr || host->HeldFlags() == 0) return;
    const u16 pending = host->HeldFlags();
    host->DropFlags(e, static_cast<u16>(pending & ~JitLiveFlagsAtJump(pending, displacement)));
}

Cond JitMergeFlagsBeforeOutcomes(Emitter& e, Cond taken, JitBranchWidth w, i64 displacement) {
    JitHostState* host = e.HostState();
    if (host == nullptr || host->HeldFlags() == 0 || JitBranchLoopsBack(w, static_cast<i32>(displacement)))
        return taken;
    e.Setcc(taken, Rm(reg::cl));
    host->MergeFlags(e);
    e.Test(Rm(reg::cl), reg::cl);
    return Cond::Ne;
}

Cond JitEmitGuestCondition(Emitter& e, u8 cc) {
    static constexpr u16 kMasks[6] = {0x800, 0x001, 0x040, 0x041, 0x080, 0x004};  // O B Z BE S P
    cc &= 15;
    // The host flags still hold what the condition reads: the host tests
    // the same condition.
    if (JitHostFlagsHold(e, cc)) return static_cast<Cond>(cc);
    // Flags set aside in R11 are tested there.
    if (JitFlagsAsideHold(e, cc)) {
        e.Mov(reg::eax, kJitFlagsAsideRegister);
    } else {
        e.Mov(reg::eax, Rm(kFlags));
    }
    u32 mask;
    if (cc < 12) {
        mask = kMasks[cc >> 1];
    } else {
        e.Mov(reg::edx, reg::eax);
        e.Shr(Rm(reg::edx), 4, 4);
        e.And(Rm(reg::edx), 4, 0x80);
        e.Xor(reg::eax, reg::edx);
        mask = cc < 14 ? 0x80 : 0xC0;
    }
    e.Test(Rm(reg::eax), 4, mask);
    // Even conditions hold when a tested bit is set, odd ones when none is.
    return (cc & 1) ? Cond::E : Cond::Ne;
}

void JitRegisterBranchSteps() {
    for (u32 op = 0x70; op <= 0x7F; ++op) JitSetStepAllSizes(op, Jcc);
    JitSetStepAllSizes(0xEB, JmpRel);
    JitSetStepAllSizes(0xE9, JmpRel);
    JitSetStepAllSizes(0xE8, CallRel);
    JitSetStepAllSizes(0xC3, RetNear);
    JitSetStepAllSizes(0xC2, RetNear);
    for (u32 op = 0xE0; op <= 0xE3; ++op) JitSetStepAllSizes(op, Loop);
}

}  // namespace jit
