// Pieces the control-transfer steps share (near branches of both maps,
// far transfers, interrupts): the bracketed routine call, the operand-size
// store that routines sizing themselves at run time read, the taken-branch
// surcharge, the near target and jump, and the guest condition test.
#pragma once

#include "cpu/core/branches.h"
#include "cpu/system/system.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/emitter.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"
#include "jit/speed/inline_hits.h"

namespace jit {

// A bracketed call through a routine-pointer cell (the near-jump
// continuations, the near RET members).
inline void JitEmitBracketedRoutineCell(Emitter& e, Cell slot) {
    JitEmitBeforeHelperCall(e);
    e.CallCell(slot);
    JitEmitAfterHelperCall(e);
    g_jitTranslation.JitStoredSegment = nullptr;
}

// X86OperandSizePrefix as the instruction's prefixes left it.
inline void JitEmitOperandSizePrefix(Emitter& e) {
    e.MovImm(Rm(JIT_CELL(X86OperandSizePrefix)), 1, static_cast<u8>(g_x86.X86OperandSizePrefix));
}

// What the taken outcome of opcode costs beyond the not-taken one
// (columns 0 and 1 of its cycle row), taken from the budget; negative
// differences give cycles back, as the interpreter charges column 0.
inline void JitEmitTakenSurcharge(Emitter& e, u8 opcode) {
    const i32 delta = static_cast<i32>(g_x86.X86CycleTable[opcode * 2u]) -
                      static_cast<i32>(g_x86.X86CycleTable[opcode * 2u + 1]);
    if (delta != 0) e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, delta);
}

// The runner looks CS:RIP up again after the chain (a far transfer or an
// interrupt changed CS, the mode or the page).
inline void JitEmitLookUpAgain(Emitter& e) { e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition); }

// The width of a near target by the operand size: 16 bits with the 16-bit
// selector (in 64-bit code only on AMD models: other vendors ignore 66h
// on near branches there), 64 bits in 64-bit code, else 32.
enum class JitBranchWidth : u8 { W16, W32, W64 };
inline JitBranchWidth JitBranchWidthOf(const JitInsn& insn) {
    if (insn.selector == 0x000 && !(insn.longMode && !X86IsAmdModel())) return JitBranchWidth::W16;
    return insn.longMode ? JitBranchWidth::W64 : JitBranchWidth::W32;
}

// X86JumpTarget := RIP (the next instruction: a branch ends its block) +
// displacement, cut to the width.
inline void JitEmitNearTarget(Emitter& e, JitBranchWidth w, i32 displacement) {
    if (w == JitBranchWidth::W64) {
        e.Mov(reg::rax, Rm(JIT_CELL(X86Rip)));
        e.Add(Rm(reg::rax), 8, displacement);
    } else {
        e.Mov(reg::eax, Rm(JIT_CELL(X86Rip)));
        e.Add(Rm(reg::eax), 4, displacement);
        if (w == JitBranchWidth::W16) e.Movzx(reg::eax, Rm(reg::ax), 2);
    }
    e.Mov(Rm(JIT_CELL(X86JumpTarget)), reg::rax);
}

// The jump to X86JumpTarget: in 64-bit code the RIP load (a 16-bit target
// is zero-extended, no limit applies there; a canonical target is taken
// inline), else the near-jump continuation of the width.
inline void JitEmitNearJump(Emitter& e, bool longMode, JitBranchWidth w) {
    if (longMode) {
        const JitInlineHit hit = JitBeginInlineNearJump64(e);
        JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), JIT_CELL(X86JumpTarget));
        JitCallRoutineBracketed(e, AsRoutine(&X86SetRipFromOperand64));
        JitEndInlineHit(e, hit);
    } else {
        JitEmitBracketedRoutineCell(e, w == JitBranchWidth::W16 ? JIT_CELL(X86JumpNear16Continuation)
                                                                : JIT_CELL(X86JumpNear32Continuation));
    }
}

// The page offset of the instruction behind `insn`.
u32 JitFollowingOffset(const JitInsn& insn);

// The taken jump of a near branch by `displacement`: in 64-bit code to a
// target in the chain's page RIP and the position moved inline, in other
// code the same wherever the target lies while CS spans 4 GB; else the
// target and the jump above.
inline void JitEmitNearBranch(Emitter& e, const JitInsn& insn, JitBranchWidth w, i32 displacement) {
    const i64 targetOffset = static_cast<i64>(JitFollowingOffset(insn)) + displacement;
    if (insn.longMode && w == JitBranchWidth::W64 && JitInlineNearJumpInPage64(e, targetOffset, displacement)) return;
    const JitInlineHit hit =
        !insn.longMode && w == JitBranchWidth::W32 ? JitBeginInlineNearBranch32(e, displacement) : JitInlineHit{};
    JitEmitNearTarget(e, w, displacement);
    JitEmitNearJump(e, insn.longMode, w);
    JitEndInlineHit(e, hit);
}

// Condition cc (the low nibble of 70-7F and 0F 80-8F) on the guest
// flags: the flags word in EAX, SF XOR OF made bit 7 for L, GE, LE and G,
// then one TEST of the bits the condition looks at; answers the host
// condition under which cc holds (EAX and EDX are clobbered).
Cond JitEmitGuestCondition(Emitter& e, u8 cc);
// Right after JitEmitGuestCondition of a conditional branch with
// `displacement`: the pending guest flags that neither outcome's code reads
// before overwriting them (JitLiveFlagsAtBranch) are dropped, so neither
// writes them back.
void JitDropFlagsDeadAtBranch(Emitter& e, i64 displacement);
// Before the jump of a conditional branch of width `w` by `displacement`
// that leaves its chain (on both outcomes, or on the taken one of a side
// exit), where guest flags are not yet in X86Rflags: the host condition
// `taken` kept in CL, the flags merged once for both outcomes, and the
// condition tested on CL (the condition answered); else `taken` as it is.
// A loop back to the chain's head keeps the flags out of X86Rflags for the
// next pass.
Cond JitMergeFlagsBeforeOutcomes(Emitter& e, Cond taken, JitBranchWidth w, i64 displacement);
// The same before a near JMP with `displacement` (JitLiveFlagsAtJump).
void JitDropFlagsDeadAtJump(Emitter& e, i64 displacement);
inline Cond JitInverse(Cond c) { return static_cast<Cond>(static_cast<u8>(c) ^ 1); }

// Binds `notTaken` behind a taken outcome's code that falls into it.
// Where the condition was tested on the host flags (`hostFlags`), the
// taken code has merged them into X86Rflags; the not-taken outcome merges
// them before the two meet.
void JitBindOutcomes(Emitter& e, Label notTaken, bool hostFlags);

}  // namespace jit
