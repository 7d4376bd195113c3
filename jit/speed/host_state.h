// Guest state held in the host: guest registers in host registers, and the
// guest flags an instruction computed left in the host flags until
// something needs them.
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
// Which guest registers are held: the five RAX RCX RDX RBX RSI, each in
// its own callee-saved host register; or, chosen by use, any of the
// sixteen in the seven host registers of the pool (the callee-saved ones
// but RBP, which addresses the cells, and R10, R11, which no template
// uses), the least recently used one written back and given up when the
// pool is full.
//
// The flags of an instruction that changes the host flags holding guest
// flags are merged into X86Rflags first; or, set aside, copied into R11
// (which then holds no guest register), where they wait as in the host
// flags until something needs them in X86Rflags.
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
    static constexpr u32 kPool = 7;
    // The host registers of the pool: RBX R12 R13 R14 R15 R10 R11 (RBP
    // addresses the cells).
    static constexpr u8 kHost[kPool] = {3, 12, 13, 14, 15, 10, 11};
    // The registers held when they are not chosen by use (RAX RCX RDX RBX
    // RSI), in the five callee-saved hosts.
    static constexpr u32 kFixed = 5;
    static constexpr u8 kFixedGuest[kFixed] = {0, 1, 2, 3, 6};
    static constexpr u8 kNoGuest = 0xFF;
    // Whether `r` is a host register of the pool (no template writes one).
    static constexpr bool Keeps(const Reg& r) {
        if (r.high) return false;
        for (const u8 h : kHost) {
            if (h == r.code) return true;
        }
        return false;
    }

    // What the host holds at one point of the code.
    struct State {
        u8 owner[kPool] = {kNoGuest, kNoGuest, kNoGuest, kNoGuest, kNoGuest, kNoGuest, kNoGuest};
        u8 live = 0;      // the host register holds its owner's value
        u8 dirty = 0;     // ... and the owner's slot is behind it
        u8 upperMem = 0;  // ... but the slot's upper half is the register's
        u16 pending = 0;  // guest flags in the host flags
        u16 zeroed = 0;   // of those, flags that are 0 whatever the host says
        u16 aside = 0;    // guest flags in R11, a flags image
        bool reachable = true;
        bool operator==(const State&) const = default;
    };

    // A block starts with every register in its slot and no flags pending;
    // byUse: the registers held are chosen by use; flagsAside: flags are
    // set aside in R11; code64: the block is 64-bit code.
    void Start(bool registers, bool lazyFlags, bool byUse, bool flagsAside, bool code64);
    bool Registers() const { return registers_; }
    bool LazyFlags() const { return lazyFlags_; }
    bool ByUse() const { return byUse_; }
    // Loads the registers of the loop body: the state at a chain's loop
    // body, which a loop back to the head enters with the registers in the
    // host (their slots as current; those of `dirtyGuests`, guest register
    // bits, marked written, so a loop back need not store them). `guests`
    // (guest register numbers) are loaded, or with the registers not chosen
    // by use the five. In 16- and 32-bit code each is written back as a
    // dword when it changes.
    // With flagsAside the body holds the guest flags in R11, loaded from
    // X86Rflags on the way in, so that a loop back sets them aside and
    // writes nothing.
    void EnterLoopBody(Emitter& e, const std::vector<u8>& guests, u16 dirtyGuests, bool code64, bool flagsAside);
    // Makes the state the loop body's, ahead of the jump there: the flags
    // merged or set aside, the registers loaded or stored as the body holds
    // them (the jump there then writes nothing back). Flags of `dead` are
    // overwritten in the body before anything reads them: R11 need not
    // hold them. False when the body's state is unknown: the flags are
    // merged, and the jump writes back what the host holds.
    bool ConformToLoopBody(Emitter& e, u16 dead);
    // The loop backs to the body since the block's start.
    u32 LoopBacks() const { return loopBacks_; }
    // Guest flags of `mask` are dead from here on (the code a branch goes
    // to writes them before reading them): no longer pending.
    void DropFlags(Emitter& e, u16 mask);
    // The guest flags the host flags hold now, not yet in X86Rflags.
    u16 PendingFlags() const { return cur_.pending & ~cur_.zeroed; }
    // Those and the ones set aside: the flags not yet in X86Rflags.
    u16 HeldFlags() const { return cur_.pending | cur_.aside; }
    // The guest flags set aside in R11.
    u16 FlagsAside() const { return cur_.aside; }

    // ---- state carried from one block of a chain into the next
    // The state now, and continuing from one (the next block's start).
    const State& Current() const { return cur_; }
    void Adopt(Emitter& e, const State& s);
    // Makes the state one the next block may start with: no flags in the
    // host flags (set aside, or all merged), and with `slotsCurrent` the
    // flags merged and the registers written since their load written back
    // (the registers stay held).
    void PrepareJoint(Emitter& e, bool slotsCurrent);
    // Loads the registers and the flags set aside `s` holds from their
    // cells, as a way into code that expects them there (the builder's run
    // of a block).
    void EmitLoads(Emitter& e, const State& s);
    // While one lives, the code emitted is unseen by the host state: it may
    // read only cell bits the host never holds (IF of X86Rflags), and change
    // the host flags only while they hold no guest flags.
    class Unseen {
    public:
        explicit Unseen(JitHostState* s) : s_(s), was_(s != nullptr && s->busy_) {
            if (s_ != nullptr) s_->busy_ = true;
        }
        ~Unseen() {
            if (s_ != nullptr) s_->busy_ = was_;
        }
        Unseen(const Unseen&) = delete;
        Unseen& operator=(const Unseen&) = delete;

    private:
        JitHostState* s_;
        bool was_;
    };
    // Calls the code emitted since Start (every call writes the registers
    // back and gives them up), and guest registers mapped by the code
    // emitted since Start: read or written, and written (bit n: register n).
    u32 Calls() const { return calls_; }
    u16 UsedGuests() const { return used_; }
    u16 WrittenGuests() const { return written_; }
    // The used guest registers, most used first.
    std::vector<u8> GuestsByUse() const;

    // ---- emitter hooks (the emitter calls these; code they emit goes
    // through the emitter with the hooks suspended)
    bool Busy() const { return busy_; }
    // False right after an unconditional branch, until a label is bound.
    bool Reachable() const { return cur_.reachable; }
    // The operand an instruction encodes for an r/m cell of `width` bytes
    // used as `use`; `highOther`: the reg field is AH-BH (no REX). Emits
    // what must come first. AfterRm completes the access.
    Rm MapRm(Emitter& e, const Rm& rm, u8 width, RmUse use, bool highOther);
    void AfterRm(Emitter& e);
    // The host register `code` was just written by a dword instruction that
    // zero-extends it: its upper half is 0 until it is written otherwise.
    void NoteUpperZero(u8 code);
    // A dword store of 0 into a held register's upper half: a zero-
    // extending move of the register itself, unless the dword write just
    // before made it so. False when `cell` is no such half.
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

    static Cell SlotOf(u8 guest);
    // The pool registers guest registers may take.
    u8 Available() const;
    // The pending flags into R11 (beside those set aside there).
    void SetAside(Emitter& e);
    // R11 := the host flags' image, RAX kept (the host flags destroyed).
    void ImageToAside(Emitter& e);
    // The flags set aside into X86Rflags; R11 holds no image after it.
    void MergeAside(Emitter& e);
    // The live pool registers whose owners' slot bytes [offset, offset +
    // width) touch.
    u8 Overlapping(u32 offset, u8 width) const;
    // The pool register holding `guest` now (-1: none).
    int Holding(u8 guest) const;
    // A pool register for `guest`, given up by the register that held it
    // (-1: the guest register is not held).
    int Place(Emitter& e, u8 guest);
    // Outside 64-bit code a register is loaded as the dword its slot's
    // stores write (a wider load behind a dword store waits for the store
    // to retire); `whole` loads the qword.
    void Load(Emitter& e, u32 i, u8 guest, bool whole = false);
    void Store(Emitter& e, u32 i);
    void Release(u32 i);
    void WriteBackAll(Emitter& e);
    void Conform(Emitter& e, const State& target, bool forward, bool conditional, State* widened);
    LabelState& Label(u32 id);
    void Changed(const Emitter& e);
    void Touch(u32 i) { stamp_[i] = ++clock_; }

    bool registers_ = false;
    bool lazyFlags_ = false;
    bool byUse_ = false;
    bool flagsAside_ = false;
    bool code64_ = false;
    bool busy_ = false;
    State cur_{};
    State body_{};
    bool bodyKnown_ = false;
    // Pool registers whose upper half the straight-line code since their
    // last write knows to be 0 (forgotten at every label, rewind and
    // state change that is not a mapped write).
    u8 upperZero_ = 0;
    // The access MapRm prepared, for AfterRm.
    struct Access {
        bool active = false;
        u8 regs = 0;  // pool registers it touched
        bool mapped = false;
        u8 width = 0;
        RmUse use = RmUse::Read;
    } access_{};
    std::vector<LabelState> labels_;
    std::vector<Mark> marks_;
    u32 calls_ = 0;
    u16 used_ = 0;
    u16 written_ = 0;
    u32 useCount_[16] = {};
    // When each pool register was used last (for the choice of the one to
    // give up).
    u32 stamp_[kPool] = {};
    u32 loopBacks_ = 0;
    u32 clock_ = 0;
};

// Whether the guest condition cc (the low nibble of Jcc) can be tested on
// the host flags as they are now (its flags pending, none of them forced to
// 0): the host condition to test, the same code.
bool JitHostFlagsHold(const Emitter& e, u8 cc);
// Whether R11 holds the flags condition cc reads, set aside: the flags image
// to test instead of X86Rflags.
bool JitFlagsAsideHold(const Emitter& e, u8 cc);
inline constexpr Reg kJitFlagsAsideRegister = D(11);

}  // namespace jit
