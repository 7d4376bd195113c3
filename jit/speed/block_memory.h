// Memory and calling instructions inside a block. The block goes on after
// an instruction with a memory operand or a bracketed call; so that it
// stops where the interpreter would, every instruction behind one with a
// bracketed call tests that the chain's head still runs this chain's code
// (a slow-path store of the instruction before cut it) and, as the block's
// start does, that the budget left covers the block's instructions (a
// routine may have charged cycles). Either exit sets RIP back to the
// instruction and gives back the cycles the runner will charge for
// instructions that did not run; the budget exit also has the runner
// interpret the instructions from there, so the slice ends on the
// interpreter's instruction. A RIP-relative operand inside the block gets
// its displacement less the bytes of the block behind its instruction
// (RIP stands at the block's end while it runs). Each bracketed call gets
// the exit length of
// its own instruction and the cycles behind it (JitExitRest), so a fault
// there restarts the instruction with the earlier ones done once. A
// checked call (a memory routine, JitEmitBeforeHelperCall) needs neither
// test; every other bracketed call sets JitBracketedCallRan behind it; the
// two tests stand
// at the block's end, and the instruction only tests that cell and clears
// it there ("slow-path-tests" off: the tests stand before the instruction).
// Where the host flags hold guest flags, that test is a JRCXZ, which
// changes no flag, and the tests at the end keep the host flags on the
// stack.
#pragma once

#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"

namespace jit {

class JitInsideBlock {
public:
    ~JitInsideBlock();
    // Block start: whether the mechanism is on for this block, the chain's
    // totals before it, its code start (null: no cut test), RIP's width.
    void Start(bool on, u32 chainCycles, u32 chainBytes, const void* chainCode, u8 ripWidth);
    bool On() const { return on_; }
    // Every instruction but the first tests the budget before it, so that
    // the block stops on the instruction the interpreter stops on (a tail's
    // block); set after Start.
    void TestEveryInstruction() { exact_ = true; }
    // Before instruction `insn`: the two tests behind an instruction with a
    // bracketed call.
    void BeforeInsn(Emitter& e, const JitInsn& insn);
    // The instruction was left out of the block: its tests go with it.
    void DropInsn(Emitter& e, size_t testsStart);
    // The instruction is in the block: the block's cycles through it.
    void AfterInsn(u32 cycles);
    // Host bytes the exits of the block so far need at its end.
    size_t ExitBytes() const {
        return on_ || exact_ ? count_ * kExitBytes + repeats_ * kRepeatExitBytes + keeping_ * kKeepingBytes : 0;
    }
    // The exit of the current instruction, a repeated string instruction
    // that has elements left after the chunk it ran (see JitRepeatExit).
    Label RepeatExit(Emitter& e);
    // Block end: the exits, each bracket's exit length and rest, and the
    // displacements of the RIP-relative operands.
    void Finish(Emitter& e, u32 blockLength, u32 blockCycles);

private:
    static constexpr size_t kExitBytes = 96;
    static constexpr size_t kRepeatExitBytes = 160;
    // What the flags kept on the stack add to an exit.
    static constexpr size_t kKeepingBytes = 48;
    struct Site {
        u32 bytesBefore = 0;
        u32 cyclesBefore = 0;
        u32 cyclesThrough = 0;
        u32 bracketFirst = 0;
        u32 bracketEnd = 0;
        // The calls among them with a test behind them (not checked).
        u32 testedFirst = 0;
        u32 testedEnd = 0;
        bool budgetTest = false;
        // The test asks for the cycles before this instruction, not for
        // those before the block's last.
        bool exact = false;
        size_t budgetImmEnd = 0;  // the budget test's immediate, completed with the block
        bool cutTest = false;
        Label budgetExit{};
        Label cutExit{};
        // The tests at the block's end, reached only when a bracketed call
        // ran (JitBracketedCallRan), back to `back`.
        bool cold = false;
        // The host flags held guest flags at the test: they stay there.
        bool keepsFlags = false;
        Label coldTests{};
        Label back{};
        // A RIP-relative operand's displacement field (0: none) and value.
        size_t ripDispEnd = 0;
        i32 ripDisp = 0;
        // A repeated string instruction's exit when elements are left.
        bool repeatExit = false;
        Label repeat{};
    };
    // To cutExit unless the chain's head still runs this chain's code.
    void EmitCutTest(Emitter& e, Label cutExit) const;
    // A cold site's tests at the block's end, back to `back` when both hold.
    void EmitFigureTest(Emitter& e, u32 lastCycles) const;
    void EmitColdTests(Emitter& e, const Site& s, u32 lastCycles) const;
    // The runner charges the head's totals: what the chain holds past the
    // cycles kept is given back and its position moved back to the
    // instruction bytesBefore into the block (RIP already is); with tail the
    // runner interprets from there. Then the RET.
    void EmitGiveBack(Emitter& e, u32 cyclesKept, u32 bytesBefore, bool tail) const;
    // The cut gave back the later blocks: the rest of this block's cycles
    // is left, and the runner looks its position up again.
    static void EmitCutRest(Emitter& e, u32 rest);
    bool on_ = false;
    bool exact_ = false;
    u32 chainCycles_ = 0;
    u32 chainBytes_ = 0;
    u64 chainCode_ = 0;
    u8 ripWidth_ = 4;
    u32 count_ = 0;
    u32 repeats_ = 0;
    u32 keeping_ = 0;
    Site sites_[kJitMaxBlockInsns];
};

// For a repeated string instruction standing inside a block (memory
// inside blocks on): the label its code jumps to when elements are left.
// There RIP and the runner's position go back to the instruction and the
// cycles of what follows it are given back; a repeat that heads its chain
// runs the chain again from the runner, one later in the chain has the
// runner interpret from it (the chain's tail), so that the chain stays
// whole. After a cut, the runner looks its position up again.
Label JitRepeatExit(Emitter& e);

// Whether a memory operand may be taken by `insn`: first in its block, or
// anywhere while memory inside blocks is on, with the block going on after
// it.
bool JitTakesMemoryHere(JitInsn& insn);
// The same for an instruction whose code calls a routine (a branch).
bool JitTakesCallsHere(JitInsn& insn);

}  // namespace jit
