// The translation driver of the one-byte map: the chain builder's block
// step. It sets a block up (sizes, default segments, the prologue that adds
// the block length to RIP), decodes instruction after instruction through
// a dispatch table of 768 steps (size selector | opcode byte) per code
// kind, charges each instruction's cycles and decides after each whether
// the block takes another.
//
// Adding a family: a step is `JitStepResult Step(JitInsn&)`, entered with
// the opcode byte fetched (RIP behind it, the fetched bytes counted in the
// block's first entry) and the prefix state of the instruction in the
// interpreter's decode cells (X86PrefixFlags, X86CurrentOperandSize,
// X86AddressSize, X86RexR/X/B, X86DefaultDataSegment, ...). It fetches the
// rest through the PageFetchCode* functions or the decoders of
// jit/decode/, emits through insn.e and ends in one of the results below.
// Register the steps in a JitRegister*Steps function listed in driver.cpp.
#pragma once

#include "cpu/interp/frame/interp.h"
#include "foundation/types.h"
#include "jit/cache/chain_builder.h"
#include "jit/emit/emitter.h"

namespace jit {

// The most instructions of one block.
inline constexpr u32 kJitMaxBlockInsns = 16;

enum class JitStepResult : u8 {
    Translated,     // code emitted (also after a fetch fault: X86InstructionAborted is set)
    NotTranslated,  // the block is dropped; its first instruction is interpreted
    Refused,        // the block ends before this instruction (nothing emitted)
    Prefix,         // decoding goes on with the next byte
};

struct JitInsn {
    Emitter* e = nullptr;
    u32 selector = 0;        // 0x000, 0x100 or 0x200: the operand size
    u8 opcode = 0;           // the byte dispatched last
    u32 extraCycles = 0;     // added to the opcode's cycle-table entry
    bool firstOfChain = false;
    bool firstInBlock = false;
    bool longMode = false;   // 64-bit code
    u32 pageOffset = 0;      // the instruction's first byte in its page
    u32 blockBytesBefore = 0;
    u32 cyclesBefore = 0;    // charged for the block's earlier instructions
    u32 prefixCycles = 0;    // the prefixes' share of extraCycles
    bool writesMemory = false;  // set by a step whose code stores to guest memory
    bool insideBlock = false;   // its memory operand or calls need not end the block
    X86Insn prefixes{};      // the interpreter's prefix record, shared with its prefix bodies
};

using JitOpcodeStep = JitStepResult (*)(JitInsn& insn);

// Bytes of the instruction fetched so far.
u32 JitInsnLength(const JitInsn& insn);
// The width in bytes of the operand size the selector names.
inline u8 JitOperandWidth(const JitInsn& insn) { return insn.selector == 0x000 ? 2 : insn.selector == 0x100 ? 4 : 8; }
inline bool JitLocked() { return (g_x86.X86PrefixFlags & kPrefixLock) != 0; }

// For what the translator leaves to the interpreter (a family not built,
// an edge the interpreter decides): refused later in a block; as the first
// instruction not translated, so the interpreter runs it.
JitStepResult JitLeaveToInterpreter(JitInsn& insn);
// #UD for the first instruction of a block (raised at translation time),
// refused later in a block.
JitStepResult JitInvalidOpcode(JitInsn& insn);

// Whether a register operand's slot is the same as another (XOR r,r ...).
inline bool JitSameSlot(const void* a, const void* b) { return a == b; }

// Sets the step of (selector | opcode) in the legacy or the 64-bit table.
void JitSetStep(bool longMode, u32 index, JitOpcodeStep step);
// The same for both code kinds and the three selectors of an opcode.
void JitSetStepAllSizes(u32 opcode, JitOpcodeStep step);

// Family registration (called once when the tables are built).
void JitRegisterPrefixSteps();
void JitRegisterAluSteps();
void JitRegisterDecimalSteps();   // decimal.cpp
void JitRegisterMoveSteps();      // moves.cpp
void JitRegisterStackSteps();     // stack.cpp
void JitRegisterBranchSteps();    // branches.cpp
void JitRegisterFarSteps();       // far.cpp
void JitRegisterStringSteps();    // strings.cpp
void JitRegisterPortSteps();      // ports.cpp
void JitRegisterMiscSteps();      // misc.cpp

// The block step, and its installation as the chain builder's step. A
// chain's first block whose host code passes kJitHostBytesPerGuestByte
// bytes per guest byte plus kJitBlockHostAllowance (its entry and exit
// code) and kJitInlineHitAllowance per inline hit, hot and cold bytes
// together, is translated once more
// without the inline hits, then with half as many instructions each time;
// when even one is too large, or a later block of a chain is, the
// interpreter runs it.
inline constexpr u32 kJitHostBytesPerGuestByte = 96;
inline constexpr u32 kJitBlockHostAllowance = 768;
inline constexpr u32 kJitInlineHitAllowance = 192;
bool JitBlockHostBytesAllowed(u32 guestBytes, size_t hostBytes, u64 inlineHits = 0);
void JitTranslateBlock(JitBlock& block);
// ZAN_JIT_DISABLE, ZAN_JIT_LOG and ZAN_JIT_PERF_MAP, read again (the
// installation reads them).
void JitApplyEnvironmentSwitches();
void JitInstallOneByteTranslator();

// The furthest page offset (one past) a flag look-ahead of the current
// block classified; the driver hands it to the chain builder.
void JitNoteLookAheadHorizon(u32 pageEnd);

// The block's prologue adds 0 instead of its length: a HLT, alone in its
// block, leaves RIP on itself.
void JitKeepRipOnBlock();

// The chain being built, for a loop back to its head: the host address of
// the first block's body (behind the entry's checks and register loads),
// what the first block's budget test asks for, and the guest flags its
// first instruction writes before anything could see them.
struct JitChainLoop {
    u64 headRip = 0;
    u32 headPos = 0;      // the head's offset in its page
    u64 bodyEntry = 0;    // 0: no loop back
    u64 bodyPastRip = 0;  // behind the first block's prologue
    u32 firstLength = 0;  // the first block's bytes (0 while it is built)
    u32 headFigure = 0;   // the budget must exceed it (the first block's)
    u16 deadAtHead = 0;   // flags the head writes without reading or faulting
    bool inFirstBlock = false;
    u64 blockRip = 0;  // the current block's first instruction
    u8 ripWidth = 2;   // the width the prologues add to RIP at
    size_t keyCheckEnd = 0;  // behind the head's key check and touch (buffer offset)
};
const JitChainLoop& JitCurrentChainLoop();
// Before a chain's first block: nothing known of its loop or key check.
void JitForgetChainLoop();
// An imm32 of the current instruction's code, ending at `immEnd`, that the
// block's end completes with the chain's cycles through the block (the
// head's total once the block ends the chain).
void JitPatchChainCyclesAtBlockEnd(size_t immEnd, u32 addend = 0);
// The chain's budget and event tests stand at its entry and loop backs,
// and in a later block only behind a bracketed routine that ran.
bool JitChainTestsOnce();
// An imm32 of the current instruction's code, ending at `immEnd`, that
// holds a budget figure of the chain (a loop back's): the chain builder
// completes it with the chain's largest when the chain is complete, plus
// with plusCycles the chain's cycles through the block.
void JitNoteChainFigureInInsn(size_t immEnd, bool plusCycles = false);
// The current instruction ends its block, which the chain may go on from
// (a conditional branch whose taken outcome leaves the chain).
void JitEndBlockAfterInsn();
// A return to the runner from inside a chain that ran `bytesRun` of its
// bytes and `cyclesRun` of its cycles (kJitCyclesThroughBlock: the chain's
// cycles through the current block, completed at its end): the runner
// moves the position by the current entry's length and charges its
// cycles, so the rest is given back first; with interpretTail the runner
// interprets the chain's rest.
inline constexpr u32 kJitCyclesThroughBlock = ~0u;
void JitEmitLeaveChain(Emitter& e, u32 bytesRun, u32 cyclesRun, bool interpretTail = false);

// The current instruction (for the flag look-ahead); null outside a step.
const JitInsn* JitCurrentInsn();

}  // namespace jit
