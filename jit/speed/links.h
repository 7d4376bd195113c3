// Direct links between chains of one page: at the end of a branch's block
// generated code does what the runner would do next when nothing stands
// between two chains (no event flag, or one that must wait while IF is
// clear; nothing pending, no abort, not inside the builder's run of a
// block): charge the chain, move the position, and
// if the position is still in the page, the budget still positive and the
// entry there heads a built chain (its Handler no stub, its Link itself),
// make it the current entry and jump to its code. A cut or retranslation
// sets the head's Handler to a stub, so it is never entered stale. When the
// position lies outside the page (a branch into another page, a return, an
// indirect branch) and the jump cache is on, JitLinkAcrossPages finds the
// chain there as the runner's lookup would, its page's record, the TLB
// epoch and the CS generation checked on every pass. A loop back to the
// chain's own head jumps there directly.
#pragma once

#include "jit/emit/emitter.h"
#include "jit/onebyte/transfers.h"

namespace jit {

// Emitted last in a block that ends its chain; falls through to the
// block's return when the link is not taken. Nothing when the mechanism is
// off.
void JitEmitChainLink(Emitter& e);

// A taken branch (the last of its block) to the head of its own chain,
// emitted before the branch's target and routine call: when the tests of
// JitEmitChainLink pass, TF is clear, the position is still the head's
// (BreakExecution moves it), the TLBs are as they were when the chain was
// entered (under paging: the entry's code-page touch stands) and the budget
// left after the pass's charge covers the first block as its own test
// asks, the code charges the pass, moves RIP back to the head (the
// position stays the head's) and goes on in the first block's body with
// the guest registers still in the host; otherwise it falls through to the
// routine call. Nothing when the mechanism is off or the target is not the
// head.
void JitEmitLoopBack(Emitter& e, JitBranchWidth w, i32 displacement);

// Whether the instructions from the head at `headPos` of the current code
// page, as the interpreter last ran them (their entries' lengths; the
// head's own ends at the next one recorded), reach a near branch back to
// it within one block: a loop the chain may close with a loop back. A
// guess, for the code shape only. False when the mechanism is off.
bool JitHeadClosesALoop(u32 headPos);

}  // namespace jit
