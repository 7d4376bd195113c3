// The flag sequences around a host operation that computes guest flags:
// the write-back of the host flags that later guest code may read into the
// guest flags word, the carry-in before ADC and SBB, the upper-half zeroing
// after a 32-bit register write; and the look-ahead that says which flags
// later code may read.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"
#include "jit/emit/emitter.h"

namespace jit {

// The subset of `written` (flags the current instruction defines) that a
// later instruction may read before overwriting it. The whole set while
// TF is set, for an instruction that stores to guest memory and with the
// look-ahead switched off.
u16 JitComputeLiveFlags(u16 written);
// The guest flags an instruction of flag class `cls` (an entry's bits
// 13-15) writes: all six for 1, 2 (which reads CF first) and 4 (a store),
// all but CF for 3, CF and OF for 5; none for the others.
u16 JitClassWrites(u32 cls);
// Of the guest flags `pending` (held in the host flags) before a
// conditional branch of 64-bit code whose displacement is `displacement`,
// those a later instruction may read before overwriting them on either
// outcome: the look-ahead from the next instruction and from the target,
// which must lie ahead in the page (the look-ahead on, TF clear); else all
// of them.
u16 JitLiveFlagsAtBranch(u16 pending, i64 displacement);
// The same at a near JMP of 64-bit code with `displacement`: those the
// code at the target, which must lie ahead in the page, may read before
// overwriting them (the look-ahead on, TF clear).
u16 JitLiveFlagsAtJump(u16 pending, i64 displacement);
// The guest flags the instructions from entries[index] on (index: its
// page offset, the instruction there waiting or being translated)
// overwrite before they read them; none with the look-ahead off or TF set.
u16 JitFlagsDeadFrom(const CodeCacheEntry* entries, u32 index);
// Whether the instruction of `length` bytes at page offset `offset` may
// fault (or trap) before it completes: the frame it pushes shows the flags,
// so the walk counts it as reading all of them.
// Where the interpreter's record of an instruction is gone (translated
// code, an entry run by a stub), `classify` (may be null) gives the length
// and flag class of the instruction at page offset `offset` from its bytes,
// or false.
struct JitFaultProbe {
    bool (*mayFault)(const void* context, u32 offset, u32 length);
    const void* context;
    bool (*classify)(const void* context, u32 offset, u32* length, u32* cls) = nullptr;
};
// The walk itself: the instruction at entries[index] of `length` bytes, in
// a page of `limit` entries; *horizon gets one past the last instruction
// it classified (0: none).
u16 JitLiveFlagsAfter(const CodeCacheEntry* entries, u32 index, u32 length, u32 limit, u16 written, u32* horizon,
                      const JitFaultProbe& probe);
// The instruction in `bytes` (`length` of them) can raise nothing: a
// register form of the one-byte ALU, moves, shifts, INC, DEC, the F6/F7
// group without DIV and IDIV, LEA, flag and no-operation instructions, and
// a few 0F register forms. Every other instruction may fault.
bool JitInstructionCannotFault(const u8* bytes, u32 length, bool longMode);
// The length and flag class of an instruction of 64-bit code at the start
// of `bytes` (`available` of them), for the forms whose class the bytes
// tell: register moves, LEA, MOVZX, MOVSX and MOVSXD, XCHG (class 7), the
// register and immediate forms of the ALU operations and TEST (1; ADC and
// SBB 2), register INC and DEC (3); false for every other one.
bool JitDecodeFlagClass64(const u8* bytes, u32 available, u32* length, u32* cls);

// Copies the host flags of the operation just emitted into `flags` for
// the bits of `live` (a narrowed mask); the bits of `zeroed` (a subset of
// the low byte) are written as 0 instead of the host's (AF of the logic
// operations). Emits nothing for 0. No flag-changing host instruction may
// stand between the operation and this.
void JitEmitFlagWriteBack(Emitter& e, u16 live, Cell flags, u16 zeroed = 0);
// The flags of `mask` := those bits of `bits`, a dword register with no
// other bit set; dword-wide, so that a later dword read of the flags takes
// its value straight from the store.
void JitEmitMergeFlagBits(Emitter& e, Cell flags, u16 mask, Reg bits);
// Whether a write-back of `flags` now leaves them in the host flags (lazy
// flags on, the guest's flags word).
bool JitFlagsStayInHost(Emitter& e, Cell flags);
// Right before the host instruction that computes the guest flags of
// `written` for an instruction that always writes them: pending flags among
// them are superseded, not merged into `flags` first.
void JitSupersedeFlags(Emitter& e, Cell flags, u16 written);
// Guest CF into host CF, right before the host ADC or SBB.
void JitEmitCarryIn(Emitter& e, Cell flags);
// After a 32-bit register write, once the processor has been in 64-bit
// code: the slot's upper dword := 0.
void JitEmitZeroUpperHalf(Emitter& e, Cell slot);

// The look-ahead's switch (the "lookahead" mechanism of the off switches).
void JitSetLookAheadEnabled(bool on);
bool JitLookAheadEnabled();

}  // namespace jit
