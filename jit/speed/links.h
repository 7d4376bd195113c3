// Direct links between chains of one page: at the end of a branch's block
// generated code does what the runner would do next when nothing stands
// between two chains (no event flag, nothing pending, no abort, not inside
// the builder's run of a block): charge the chain, move the position, and
// if the position is still in the page, the budget still positive and the
// entry there heads a built chain (its Handler no stub, its Link itself),
// make it the current entry and jump to its code. A cut or retranslation
// sets the head's Handler to a stub, so it is never entered stale.
#pragma once

#include "jit/emit/emitter.h"

namespace jit {

// Emitted last in a block that ends its chain; falls through to the
// block's return when the link is not taken. Nothing when the mechanism is
// off.
void JitEmitChainLink(Emitter& e);

}  // namespace jit
