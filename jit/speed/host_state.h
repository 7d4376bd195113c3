// Guest state held in the host inside a block: six guest registers in the
// callee-saved host registers, and the guest flags an instruction computed
// left in the host flags until something needs them.
//
// The emitter consults this state for every instruction it encodes. An r/m
// cell that is a held register's slot, accessed from its first byte at 1,
// 2, 4 or 8 bytes, becomes the host register (loaded from the slot the
// first time); any other access of a held slot writes the register back
// first and, when it writes, loads it again at the next use. Every call
// writes the written registers back and has them loaded again after it
// (routines read and write the slots); every RET and register jump writes
// them back. The flags: a write-back of host flags into X86Rflags
// (JitEmitFlagWriteBack) only records which guest flags the host flags now
// hold; they are merged into X86Rflags before a host instruction that
// changes one of them, before any access of X86Rflags, before a call and
// before a RET or register jump. A host conditional jump may read them
// directly (JitHostFlagsHold). Labels carry the state: every jump to one
// and the code falling into it agree on it, with loads and stores emitted
// before the jump where they would not.
//
// A held register's upper half: a 32-bit host write clears it where the
// guest's dword write leaves the slot's upper half as it was, so after one
// only the low dword is written back, and a qword read first writes the
// dword back and loads the register whole.
#pragma once

#include <vector>

#include "foundation/types.h"
#include "jit/emit/emitter.h"

namespace jit {

// What an instruction does with its r/m operand.
enum class RmUse : u8 { Read, Write, ReadWrite, MemoryOnly };

class JitHostState {
public:
    static constexpr u32 kHeld = 6;
    // The guest registers held (RAX RCX RDX RBX RSI RDI) and their hosts
    // (RBX RBP R12 R13 R14 R15).
    static constexpr u8 kGuest[kHeld] = {0, 1, 2, 3, 6, 7};
    static constexpr u8 kHost[kHeld] = {3, 5, 12, 13, 14, 15};

    // A block starts with every register in its slot and no flags pending.
    void Start(bool registers, bool lazyFlags);
    bool Registers() const { return registers_; }
    bool LazyFlags() const { return lazyFlags_; }
    // Loads every held register: the state at a chain's loop body, which a
    // loop back to the head enters with the registers in the host (their
    // slots as current, each written back as a dword when it changes). At
    // a loop's head every register counts as changed from the start, so
    // that a loop back need not write any back.
    void EnterLoopBody(Emitter& e, bool loopHead = false);
    // Makes the state the loop body's, ahead of the jump there: the flags
    // merged, every held register loaded and its slot as current as the
    // body takes it (a register it counts as changed stays in the host).
    void ConformToLoopBody(Emitter& e);
    // Guest flags of `mask` are dead from here on (the code a branch goes
    // to writes them before reading them): no longer pending.
    void DropFlags(Emitter& e, u16 mask);
    // The guest flags the host flags hold now, not yet in X86Rflags.
    u16 PendingFlags() const { return cur_.pending & ~cur_.zeroed; }

    // ---- emitter hooks (the emitter calls these; code they emit goes
    // through the emitter with the hooks suspended)
    bool Busy() const { return busy_; }
    // The operand an instruction encodes for an r/m cell of `width` bytes
    // used as `use`; `highOther`: the reg field is AH-BH (no REX). Emits
    // what must come first. AfterRm completes the access.
    Rm MapRm(Emitter& e, const Rm& rm, u8 width, RmUse use, bool highOther);
    void AfterRm(Emitter& e);
    // A dword store of 0 into a held register's upper half: a zero-
    // extending move of the register itself. False when `cell` is no such
    // half.
    bool ZeroUpperHalf(Emitter& e, Cell cell);
    // A host instruction that reads the host flags of `reads` and changes
    // those of `writes` (guest flag bits).
    void HostFlags(Emitter& e, u16 reads, u16 writes);
    // The host flags of the instruction just emitted hold the guest flags
    // of `live` (those of `zeroed` as 0): the write-back into X86Rflags is
    // deferred.
    void DeferFlagWriteBack(Emitter& e, u16 live, u16 zeroed);
    void BeforeCall(Emitter& e);
    void BeforeExit(Emitter& e);
    void BeforeBranch(Emitter& e, u32 label, bool conditional);
    void AfterUnconditionalBranch(Emitter& e);
    void AtBind(Emitter& e, u32 label);
    void AtRewind(size_t position);
    // Writes the pending flags into X86Rflags now.
    void MergeFlags(Emitter& e);

private:
    struct State {
        u8 live = 0;      // the host register holds the register
        u8 dirty = 0;     // ... and its slot is behind it
        u8 upperMem = 0;  // ... but the slot's upper half is the register's
        u16 pending = 0;  // guest flags in the host flags
        u16 zeroed = 0;   // of those, flags that are 0 whatever the host says
        bool reachable = true;
        bool operator==(const State&) const = default;
    };
    struct LabelState {
        bool known = false;
        bool bound = false;
        State state{};
    };
    struct Mark {
        size_t position;
        State state;
    };

    class Suspend {
    public:
        explicit Suspend(JitHostState& s) : s_(s), was_(s.busy_) { s.busy_ = true; }
        ~Suspend() { s_.busy_ = was_; }

    private:
        JitHostState& s_;
        bool was_;
    };

    static Cell SlotOf(u32 held);
    // The held registers whose slot bytes [offset, offset + width) touch.
    static u8 Overlapping(u32 offset, u8 width);
    void Load(Emitter& e, u32 held);
    void Store(Emitter& e, u32 held);
    void WriteBackAll(Emitter& e);
    void Conform(Emitter& e, const State& target, bool forward, bool conditional, State* widened);
    LabelState& Label(u32 id);
    void Changed(const Emitter& e);

    bool registers_ = false;
    bool lazyFlags_ = false;
    bool busy_ = false;
    State cur_{};
    // The access MapRm prepared, for AfterRm.
    struct Access {
        bool active = false;
        u8 regs = 0;  // held registers it touched
        bool mapped = false;
        u8 width = 0;
        RmUse use = RmUse::Read;
    } access_{};
    std::vector<LabelState> labels_;
    std::vector<Mark> marks_;
    State loopBody_{};  // the state at the chain's loop body
};

// Whether the guest condition cc (the low nibble of Jcc) can be tested on
// the host flags as they are now (its flags pending, none of them forced to
// 0): the host condition to test, the same code.
bool JitHostFlagsHold(const Emitter& e, u8 cc);

}  // namespace jit
