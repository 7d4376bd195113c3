// The chain builder: translates a chain block by block behind the entry
// the translate stub was called on, running each block as soon as it is
// built, and joins the blocks by turning the RET after one into a NOP.
// The helper-call brackets give every call of generated code the exit
// information an abort needs and a return placeholder it can make RET.
#pragma once

#include "cpu/core/code_cache.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

namespace jit {

class CodeBuffer;
class Emitter;

// One block of at most 16 guest instructions, as the per-block step
// reports it.
struct JitBlock {
    enum class Result : u8 { Translated, NotTranslated, Aborted };
    Emitter* emit = nullptr;
    bool firstOfChain = false;
    u32 pageOffset = 0;  // the block's first byte in its page
    // The block starts where the block before it left its tail (tailStart),
    // with that block's state in the host: its first byte is the joint
    // (a NOP, the RET of a cut).
    bool carried = false;
    // Filled by the step:
    Result result = Result::NotTranslated;
    u8 length = 0;  // guest bytes, past the page only with tailChecked
    // The block runs past the page's end; the chain checks the bytes there
    // when it is entered (its first block) or at the block's start.
    bool tailChecked = false;
    u16 cycles = 0;
    i16 takenCycleDelta = 0;  // a taken-branch surcharge of the block's end
    u8 sizeTag = 0x20;        // 0x10, 0x20, 0x40: the code size of its prologue
    // What the budget must exceed for the chain to run through the block:
    // the chain's cycles before the block's last instruction.
    u32 figure = 0;
    // A bracketed routine may have run since the chain last tested
    // JitBracketedCallRan (given to the step: the block's start tests it),
    // and at the block's end (filled by the step).
    bool routineUntested = false;
    bool routineUntestedAtEnd = false;
    // One past the furthest page byte a flag look-ahead classified (0: none).
    u32 horizon = 0;
    // A live immediate or displacement: page offset and size (size 0: none).
    u32 liveOffset = 0;
    u8 liveSize = 0;
    // The live displacement of a block that also has a live immediate.
    u32 liveDispOffset = 0;
    u8 liveDispSize = 0;
    // Where the code behind the block begins: the next block of the chain
    // may start here, carried (0: behind the block's RET, at a joint of its
    // own).
    size_t tailStart = 0;
    // For a carried block: emits, behind its RET, the way in of the
    // builder's run, which jumps to `block` (its exec-view address) with
    // the state the block expects.
    void (*emitEntry)(Emitter& e, u64 block) = nullptr;
    // For a carried block: the emitted position (in the cold stream) of a
    // lasting way in that loads what the block expects and jumps to its
    // start, for a tail that resumes the chain there (0: none).
    size_t resumeAt = 0;
    // A tail's block (JitBuildTailBlock): first of a chain of its own that
    // no entry names, with the budget tested before every instruction, no
    // loop back to its start and no live operand, ending by tailEnd (a page
    // offset: the end of the chain that covers its bytes).
    bool tail = false;
    u32 tailEnd = 0;
};

// The per-block step: emits the block's code (its prologue adds the block
// length to RIP) through block.emit. It ends the block before an
// instruction when less than kJitMaxInsnHostBytes is left; an emitter
// failure leaves the block untranslated.
using JitBlockStep = void (*)(JitBlock& block);
void JitSetBlockStep(JitBlockStep step);
JitBlockStep JitInstalledBlockStep();

// The chain builder (the code cache's translate operation).
void JitBuildCodePage();
// A tail's block (JitCodeOps::buildTail): translated from `at` by the
// block step as a chain's first block with JitBlock::tail, into the
// current record's code area; `at` keeps what it held. Nothing runs.
bool JitBuildTailBlock(CodeCacheEntry* at, u32 end, JitTailCode* made);

// Page offsets a conditional branch of the chain being built leaves the
// chain for while the chain goes on behind it: the chain stops before
// them, so that such a branch never lands inside its own chain. Noting
// fails (false) when the chain has as many as it keeps.
inline constexpr u32 kJitMaxSideExitTargets = 16;
bool JitNoteSideExitTarget(u32 offset);
bool JitSideExitTarget(u32 offset);

// The code buffer chains are written into.
void JitSetChainBuffer(CodeBuffer* buffer);
CodeBuffer* JitChainBuffer();

// An imm32 of the block being built that gets the chain's totals when the
// chain is complete: its cycles in bits 0-15 and its guest bytes in bits
// 16-23 (what the runner charges and adds when the chain returns). The
// placeholder to emit, then the position its imm32 ends at; code rewound
// over it leaves it alone. With `cyclesOnly` the imm32 gets the cycles
// alone.
u32 JitChainTotalsPlaceholder();
void JitNoteChainTotals(size_t immEnd, u32 placeholder, bool cyclesOnly = false);

// An imm32 of the block being built that the budget is compared with
// (the chain goes on only while the budget exceeds it): completed with the
// largest figure of the chain's blocks once the chain is complete, so that
// a test passed at the chain's entry or behind a routine covers every
// block behind it that no routine ran before. Until then it holds what the
// block gave it. With an addend the imm32 gets the figure plus it.
void JitNoteChainFigure(size_t immEnd, u32 addend = 0);

// Bracketed calls: the exit-information store before the call, the return
// placeholder (NOP) after it. At most kJitMaxBracketedCalls per block.
inline constexpr u32 kJitMaxBracketedCalls = 40;
// `checked`: the routine only moves its operand (a memory routine). It is
// then a checked call unless its record's chains met what needs a test
// behind a call (or "slow-path-tests" is off): JitCheckedAccess is set
// around it and nothing is tested behind it, since what could need the
// chain stopped stops the instruction before its access instead
// (X86CheckedAccessStops). The others set JitBracketedCallRan behind them.
void JitEmitBeforeHelperCall(Emitter& emit, bool checked = false);
void JitEmitAfterHelperCall(Emitter& emit);
u32 JitBracketedCallCount();
// The bracketed calls with a test behind them so far.
u32 JitTestedCallCount();
// For blocks whose instructions with calls need not stand first: each
// bracket also stores JitExitRest (set while the block is built), and the
// block step gives each bracket its instruction's exit length (the bytes
// from the instruction's start to the block end; 0 keeps the block length)
// and the cycles of the block's instructions behind it.
void JitSetBracketRestStores(bool on);
void JitSetBracketExit(u32 index, u8 exitLength, u32 restCycles);
// The calls [first, end) are of an instruction of `cycles` cycles, which a
// checked call's stop gives back.
void JitSetBracketCycles(u32 first, u32 end, u32 cycles);
// The calls [first, end) ran on a cold path: a cut of the chain while one
// runs leaves at the NOP at `position` on the hot path, where the path
// rejoins (so that the exit's offset orders with the joints of the blocks
// behind it).
void JitSetBracketPlaceholder(u32 first, u32 end, size_t position);
// At the rejoin of a path emitted from the bracketed-call count `before`
// (to the cold stream when `cold`): the NOP of the calls it made, as
// JitSetBracketPlaceholder says.
void JitMarkColdRejoin(Emitter& e, bool cold, u32 before);
// Forgets the bracketed calls recorded so far: for a block step called
// outside the builder (which starts every block with none).
void JitForgetBracketedCalls();
// Forgets the bracketed calls recorded since there were `count`, `tested`
// of them with a test behind them: of an instruction whose code was
// rewound.
void JitForgetBracketedCallsFrom(u32 count, u32 tested);

}  // namespace jit
