// The translator's off switches: instruction classes and mechanisms named
// in a comma-separated list ("alu,lookahead"); a disabled class is left to
// the interpreter (refused later in a block, interpreted as a first
// instruction), a disabled mechanism is not used. "all" disables every
// class and mechanism; an unknown name is reported and ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jit {

// The classes of the one-byte map: alu (ALU forms, moves, exchanges,
// address loads, sign extensions, XLAT, decimal adjusts), muldiv, stack
// (pushes and pops, PUSHF/POPF, ENTER/LEAVE, PUSHA/POPA), branch (Jcc,
// near JMP/CALL/RET, LOOP, JCXZ), string (MOVS ... SCAS with their repeat
// prefixes), system (segment loads, far transfers, INT/IRET, port I/O,
// flag instructions, HLT, WAIT and the rest of the miscellany); of the
// ModRM groups: shift (shifts and rotates) and bit (BT, BTS, BTR, BTC with
// an immediate), the others by their operation (the immediate ALU forms,
// TEST, NOT, NEG, INC, DEC alu; FF /2-/5 branch; FF /6 stack; 0F 00 and
// 0F 01 system); of the 0F map the system instructions, LAR, LSL and the
// control- and debug-register moves are system too; x87 (the escapes
// D8-DF). Of the SIMD part of the 0F map: mmx (the MMX forms and EMMS),
// sse-move (moves, shuffles, logic, fences and cache hints of XMM
// registers), sse-int (the packed integer forms of XMM registers), sse-fp
// (arithmetic, compares and conversions); 3dnow (the 0F 0F forms).
enum class JitClass : unsigned {
    Alu, MulDiv, Stack, Branch, String, System, Shift, Bit, X87, Mmx, SseMove, SseInt, SseFp, Amd3dnow, Count
};

// Every name the list takes but "all": the classes, then the mechanisms.
std::vector<std::string_view> JitSwitchNames();
// False when a name was not known (the rest still applies); *unknown gets
// the first one.
bool JitSetDisabled(std::string_view list, std::string* unknown = nullptr);
bool JitClassDisabled(JitClass c);
bool JitChainingDisabled();
bool JitLiveOperandsDisabled();
// The inline RAM reads guarded by a compare of the segment's read slot.
bool JitGuardedReadsDisabled();
// The speed layer: inline record hits ("inline-hits"), memory and calling
// instructions inside a block ("block-memory"), direct links of branches
// to chain heads of their page ("links"), guest registers held in host
// registers inside a block ("registers"), guest flags left in the host
// flags until they are needed ("lazy-flags").
bool JitInlineHitsDisabled();
bool JitBlockMemoryDisabled();
bool JitLinksDisabled();
bool JitRegistersDisabled();
bool JitLazyFlagsDisabled();
// The inline linear-page and stack-cache hits of 64-bit code, and its near
// jumps moving RIP inline ("inline-hits-64"); the runner's cache of chain
// entries by guest linear address ("jump-cache").
bool JitInlineHits64Disabled();
bool JitJumpCacheDisabled();
// The cut and budget tests behind a bracketed call inside a block run only
// when the call ran, from the block's end, and behind a memory routine
// not at all: the routine stops its instruction instead where one would be
// needed (checked calls, JitEmitBeforeHelperCall) ("slow-path-tests").
bool JitSlowPathTestsDisabled();
// The inline hits of 64-bit code take the linear address from the host
// register the address was computed in, a read leaves its value in a host
// register for the instruction that uses it, and the forced generic
// accessors are tested once per run instead of at every access
// ("hit-registers").
bool JitHitRegistersDisabled();
// The inline hits of 64-bit code decide by the entry's tag alone, and the
// write half of a read-modify-write stores where its read half hit
// ("short-hits-64").
bool JitShortHits64Disabled();
// LEA, and in 64-bit code the RIP-relative memory operands, stand inside a
// block while memory inside blocks is on: the displacement of a
// RIP-relative operand is made relative to the block's end, where RIP
// stands while the block runs, when the block is complete
// ("address-inside").
bool JitAddressInsideDisabled();
// A loop back to its chain's head after a pass that called no bracketed
// routine tests only the event flag, TF, the builder's run and the budget,
// and goes on behind the first block's prologue, RIP moved once
// ("loop-tests"; acts with "links").
bool JitLoopTestsDisabled();
// The inline hits outside 64-bit code test an offset the address code made
// a constant at translation time (its stores only on the slow path), store
// a write's source register and leave a read's value in a host register
// for the instruction that uses it ("legacy-hits"; acts with
// "inline-hits").
bool JitLegacyHitsDisabled();
// The guest registers held chosen by use, R8-R15 among them, in eight host
// registers; the chain head loads those its first block uses
// ("registers-by-use"). Off: RAX, RCX, RDX, RBX, RSI and RDI, all loaded
// at the head.
bool JitRegistersByUseDisabled();
// Guest flags held in the host flags are set aside in R11 when an
// instruction changes the host flags, instead of merged into X86Rflags, and
// carried so by jumps; a conditional branch tests them there; merges go
// through R11 ("flags-aside", with the lazy flags). R11 then holds no guest
// register.
bool JitFlagsAsideDisabled();
// A chain that ends before a chain head of its page (or at the builder's
// limits, or at its page's end) links on as a branch's chain does
// ("end-links").
bool JitEndLinksDisabled();
// A link to a known position of its page (a branch's target or the
// instruction behind it, a chain's end) is a jump patched to the chain
// there once it stands, kept while the page's record generation holds
// ("direct-links").
bool JitDirectLinksDisabled();
// A direct link enters its chain past the chain's key check and code-page
// touch while the TLB epoch holds: it links chains of one page and one code
// kind ("seat-entry").
bool JitSeatEntryDisabled();
// A conditional branch to a place outside the code its chain holds so far
// ends its block but not its chain: the taken outcome links from there
// with the chain's totals through the block (or, when the link is not
// taken, leaves the runner the position and cycles of that outcome), the
// other goes on in the chain's next block ("side-exits").
bool JitSideExitsDisabled();
// A link to a known position in another page tests and takes the site's
// own link slot inline instead of calling the link routine, which looks the
// position up in the link table ("site-links").
bool JitSiteLinksDisabled();
// Address code leaves the address in RAX alone where only a slow path
// reads the operand block: LEA stores neither the operand block's segment
// nor its offset or linear address and loads nothing back; in 64-bit code
// a read whose value goes to RAX, and MOV's store, make those stores on
// their slow path only; outside 64-bit code the same accesses keep a
// computed offset in EDX for an offset-keyed record's hit or a flat read
// form's, its stores on the slow path ("address-in-rax").
bool JitAddressInRaxDisabled();
// An instruction that starts a chain and runs past its code page's end into
// the same 4 KB page is translated; the chain compares the bytes past the
// end with those it was translated from whenever it is entered, and is
// translated again when they differ ("tail-checks").
bool JitTailChecksDisabled();
// An entry of user code waiting for translation that the runner reaches by
// falling through from another waiting entry it just interpreted runs
// interpreted once more instead of heading a chain: the chain built where
// the code is next reached by a jump or a link covers it, where a head there
// would have cut that chain short ("jump-heads").
bool JitJumpHeadsDisabled();
// Qword pushes and pops of 64-bit code (those of CALL and RET too), inline
// and in their routines, through the linear-page sets as other accesses
// instead of the one-entry stack caches, which a stack spanning granules
// makes miss at every turn ("linear-stack").
bool JitLinearStackDisabled();
// Links leaving their page find the next chain in the link table by the
// guest linear address, through the link routines chains share, instead of
// the runner's jump cache ("link-table").
bool JitLinkTableDisabled();
// The native REX.W code of 64-bit operations ("native64"): off, every
// instruction with a 64-bit operand size from REX.W is the interpreter's.
bool JitNative64Disabled();

}  // namespace jit
