// Links between chains: at the end of a chain generated code does what the
// runner would do next when nothing stands between two chains (no event
// flag, or one that must wait while IF is clear; nothing pending, no abort,
// not inside the builder's run of a block): charge the chain, move the
// position, and, when the budget is still positive and the entry there heads
// a built chain, make it the current entry and jump to its code. A cut or
// retranslation sets the head's Handler to a stub, so it is never entered
// stale.
//
// Four forms, by what the link knows of where it goes:
// - A known position of its page (a branch's target or the instruction
//   behind it, the end of a chain that stopped before a chain head): a
//   direct link ("direct-links"), a jump patched to the chain's seat (the
//   code before the chain's own, which makes it current) the first time it
//   finds a chain there, and taken while the page's record generation
//   (JitRecordGeneration, advanced whenever a chain of the record loses its
//   code) is the one it was patched under and the position is the one it
//   was made for.
// - A known position of another page, with the link table on
//   ("site-links"): the link routine's slot test and hit made inline on a
//   slot of the site's own (JitSiteSlots), which its slow path fills as the
//   routine's miss fills a table slot.
// - Anything else, with the link table on ("link-table"): a call of the
//   link routine of the code's size, shared by all chains, which finds a
//   position inside the page through its entry and one outside it (a
//   return, an indirect branch, a branch into another page) in the link
//   table by CS:RIP's linear address, its slot valid while JitLinkStamp
//   (the TLB epoch, CS's generation, the code cache) and its record's
//   generation hold (JitLinkMiss filling a slot that does not). A slot
//   whose stamp alone is old holds again when a miss
//   since found its address's 1 KB granule running the slot's record
//   (JitLinkPages): the TLB epoch moves at every CR3 load, and the pages
//   seldom change. The first entry under a stamp goes through the chain's
//   code (its key check and code-page touch); a hit under the same stamp
//   enters where the chain's seat goes, past them (JitSeatTarget), as a
//   site link's hit does.
// - Without the table: the same inline, a position outside the page found
//   by JitLinkAcrossPages in the runner's jump cache (when that is on).
// A loop back to the chain's own head jumps there directly.
#pragma once

#include "jit/emit/emitter.h"
#include "jit/onebyte/transfers.h"

namespace jit {

class CodeBuffer;

// Emitted last in a block that ends its chain, for a position the code
// does not know; falls through to the block's return when the link is not
// taken. Nothing when the mechanism is off.
void JitEmitChainLink(Emitter& e);
// The same for a link to page offset `target` of the chain's page, which
// the code reaches with JitCodePos at `position` (moved by a taken branch,
// the head's otherwise): a direct link when that is on and the target lies
// in the page, else JitEmitChainLink.
void JitEmitLinkTo(Emitter& e, u32 target, i32 position);
// Whether JitEmitLinkTo makes direct links in the block being built.
bool JitDirectLinksHere();
// The links of a conditional near branch by `displacement`, the last of its
// block, emitted behind its taken outcome's jump, `notTaken` (where the
// condition's jump goes) bound between them and, where the condition was
// tested on the host flags (`hostFlags`), the flags merged there: with
// direct links each outcome links to its own position, otherwise both meet
// (JitBindOutcomes) and one link looks the position up.
void JitEmitOutcomeLinks(JitInsn& insn, Label notTaken, bool hostFlags, i64 displacement);
// The link of a taken near branch by `displacement`.
void JitEmitTakenLink(JitInsn& insn, i64 displacement);
// At a near CALL (not of 16-bit code), with the link table on: the link
// table's slot of the return address is fetched into the host's data
// cache ahead of the RET that looks it up.
void JitPrefetchReturnSlot(Emitter& e, const JitInsn& insn);
// Whether the conditional near branch `insn` by `displacement` (64-bit
// code, the last of its block) takes a side exit: its block ends, the chain
// goes on behind it, and the taken outcome leaves the chain. Not for a
// target inside the code the chain holds so far (its head excepted); one
// behind the branch in the page is noted, so the chain stops before it.
bool JitTakeSideExit(const JitInsn& insn, i64 displacement);
// The taken outcome's side exit, behind its jump (RIP and the position
// moved): the link with the chain's totals through the block and, when it
// is not taken, the position and budget left as the runner expects them
// for the head's totals, then RET. Then `notTaken` (where the condition's
// jump goes), which goes on to the block's end: the block ends there.
void JitEmitSideExit(JitInsn& insn, Label notTaken, i64 displacement);
// The position a near branch by `displacement` leaves for a target in the
// page (the chain's head's moved by the distance); the page offset of the
// instruction behind it is JitFollowingOffset (jit/onebyte/transfers.h).
i32 JitBranchPosition(i64 displacement);

// The seat before a chain's code in a record with seats: the budget a
// link left in R8D, the chain's position and head made current; then a
// jump past the chain's key check and touch (to the chain's first byte
// until JitCompleteChainSeat moves it). A direct link enters a chain
// kJitSeatBytes before its Handler, and only from a chain of its record:
// the same code page, touched by that chain, whose code kind is this one's
// (the link's first pass came through the key check, and a mismatch there
// takes the chain's code, which voids the link). The link leaves the exit
// information 0 (the gate's call makes it so),
// and the touch stands: inside a chain the TLB epoch moves only in faults
// and in instructions that end the chain with no position, and no link is
// taken behind either. Returns the end of the jump's rel32.
inline constexpr u32 kJitSeatBytes = 30;
size_t JitEmitChainSeat(Emitter& e, CodeCacheEntry* head, u32 position);
// The seat's jump made to go to `body` (a buffer offset), with seat-entry on.
void JitCompleteChainSeat(CodeBuffer& buffer, size_t jumpEnd, size_t body);
// Where the seat of the chain whose code is `chain` jumps to (the chain's
// code when the record has no seats): a link slot's hit enters there
// (JitSlotCode), its first entry under the slot's stamp having come through
// the chain's key check and touch, which hold while the stamp does.
CodeCacheHandler JitSeatTarget(const CodePageRecord& record, CodeCacheHandler chain);

// The link routines and the gate chains share, emitted into the code
// buffer's spare room (JitSpareCodeArea) when the code cache was made anew;
// false when there is no room (links then take the inline form).
bool JitEnsureLinkRoutines(CodeBuffer& buffer);

// A direct link's slow path, called from the shared code: when the entry
// at JitLinkTarget heads a chain of the current record (which has seats),
// patches the link whose JE ends at JitLinkSite to that chain's seat under
// the record's generation, makes the entry current, charges JitLinkBudget
// and leaves the chain's code in JitLinkHandler. false, nothing changed,
// otherwise.
bool JitLinkDirect() noexcept;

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
// Whether JitEmitLoopBack makes the branch a loop back.
bool JitBranchLoopsBack(JitBranchWidth w, i32 displacement);

}  // namespace jit
