// Inline hits: generated code performs the hit test of the accessor form
// the segment's slot holds at translation time, guarded by a compare of the
// slot with that form: the real-mode 64 KB forms' limit test and RAM load,
// the specialised forms' sub-slot hit (DS, SS, the page-cache kind's or the
// register number's group, offset- or linear-keyed, the sub-slot's
// generation against the keying segment's, the access inside the granule),
// and while the generic forms are forced the checked path's own record hit.
// Anything else, including a write sub-slot without a host page (a device
// page), goes to the slot call emitted behind the test. A read-modify-write
// of a byte, word or dword hits the RMW page cache as the cached pair of
// the segment's slots does (a plain RAM page of the offset's granule under
// the segment's page-cache kind and generation); its write half stores at
// the host address its read half hit (JitRmwHost).
//
// In 64-bit code the test is the linear accessors' own hit: the linear-page
// cache entry of the access's set (read, write, or RMW for the read half)
// under the current linear generation, its tag, the access inside the
// 1 KB granule and a host page; a store only through a write entry, which
// is never filled for a page holding code. The RMW write half stores where
// its read half found the page while that is still plain RAM. With
// "short-hits-64" the tag compared with the granule of the access's last
// byte decides alone: the sets hold no tag of another generation, and the
// tags of device pages (and in the RMW set of pages not plain RAM written
// where read) carry marks that never match; the RMW write half stores at
// the host address its read half hit (JitRmwHost). A push or pop
// of a qword goes through the linear-page sets (the write set for pushes,
// the read set for pops) as MemPushQword and MemPopQword do, or with
// "linear-stack" off through the one-entry stack caches as they do then;
// so do the push of a near CALL and the pop of a near RET. A miss, a
// device page or a forced generic accessor calls the routine.
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"

namespace jit {

enum class JitHitKind : u8 { Read, Write, RmwRead, RmwWrite, Push, Pop };

struct JitInlineHit {
    bool used = false;
    // The value of a read or pop is in RAX (zero-extended) after
    // JitEndInlineHit.
    bool valueInRax = false;
    // The hit of a write stored the source cell; the slow path must put it
    // into X86Operand.value before its call.
    bool fromSource = false;
    // A read half whose write half stores where it hit: the slow path
    // clears JitRmwHost behind its call.
    bool clearsRmwHost = false;
    u8 width = 0;
    Label slow{};
    Label done{};
    // The slow path went to the cold stream; the bracketed calls it makes
    // are those from this count on.
    bool cold = false;
    u32 bracketsBefore = 0;
    // A constant offset's stores, moved from before the hit to the slow
    // path (the segment's too when it was stored with it).
    bool storesOnSlowPath = false;
    // The address code's linear address store (and its segment store when
    // `segment` is set), moved from before a 64-bit access's hit to its
    // slow path, which stores the register that holds it there.
    bool linearOnSlowPath = false;
    u8 linearRegister = 2;  // RDX
    // Outside 64-bit code: the address code's offset store (and its segment
    // store when `segment` is set), moved to the slow path, which stores
    // EDX there.
    bool offsetOnSlowPath = false;
    u32 offset = 0;
    const X86SegmentRegister* segment = nullptr;
};

// Emits the hit test and access of X86Operand at segment:offset; the caller
// emits the slot call next and closes with JitEndInlineHit. The hit falls
// through to the code after JitEndInlineHit; the slow path between them
// runs out of line (the emitter's cold stream) and jumps back. Nothing is
// emitted (used false) when the mechanism is off or the code kind has no
// records.
// With toRax a read or a pop may leave its value in RAX instead of
// X86Operand.value (valueInRax says whether it does); with a source a
// write may store that cell instead of X86Operand.value (fromSource).
// Outside 64-bit code, an offset the address code just made a constant is
// tested at translation time where the form allows, and its stores move to
// the slow path.
JitInlineHit JitBeginInlineHit(Emitter& e, bool longMode, const X86SegmentRegister* segment, u8 width,
                               JitHitKind kind, bool toRax = false, const Cell* source = nullptr);
// Whether a write hit given a source stores it (fromSource whenever the
// hit is used), so that X86Operand.value is written on the slow path only.
bool JitInlineHitTakesSource(bool longMode);
// Whether a write of 64-bit code may take a constant (JitBeginInlineWriteOf).
bool JitInlineHitTakesConstant();
// A write of 64-bit code of `value` (a qword's within a sign-extended imm32)
// as JitBeginInlineHit's with a source: the hit stores the constant, and
// the caller puts it into X86Operand.value before the slot call.
JitInlineHit JitBeginInlineWriteOf(Emitter& e, const X86SegmentRegister* segment, u8 width, i64 value);
void JitEndInlineHit(Emitter& e, const JitInlineHit& hit);

// A near CALL of 64-bit code to the qword at `target` and a near RET
// popping `count` more bytes, as their routines do them on a stack-cache
// hit (the push or pop, the canonical test of the target, RSP, RIP and the
// runner's position); the caller emits the routine call next and closes
// with JitEndInlineHit.
// A near jump of 64-bit code to `target` (X86JumpTarget unless given), as
// X86SetRipFromOperand64 does it when the target is canonical; the caller
// emits the routine call next and closes with JitEndInlineHit.
JitInlineHit JitBeginInlineNearJump64(Emitter& e, const Rm& target = Rm(JIT_CELL(X86JumpTarget)),
                                      u32 completionCycles = 0);
// A near jump of 64-bit code by `displacement` to `targetOffset` in the
// chain's own page: RIP and the runner's position move by the
// displacement, and no canonical test is needed (the page of canonical
// code holds only canonical addresses). False, with nothing emitted, where
// the target lies elsewhere or the inline forms are off.
bool JitInlineNearJumpInPage64(Emitter& e, i64 targetOffset, i32 displacement);
// Outside 64-bit code, a near branch by `displacement` with a 32-bit
// operand while CS spans 4 GB: EIP and the position moved inline; the
// caller's jump routine is the slow path.
JitInlineHit JitBeginInlineNearBranch32(Emitter& e, i32 displacement);
// A group form's hit also charges the completionCycles its routine would
// charge on completing. The call's and the jump's slow paths find the
// target in RDX.
JitInlineHit JitBeginInlineNearCall64(Emitter& e, const Rm& target, u32 completionCycles = 0);
JitInlineHit JitBeginInlineNearReturn64(Emitter& e, u16 count);
// Outside 64-bit code, a near CALL with a 32-bit operand by `displacement`
// while CS spans 4 GB, and a near RET popping `count` more bytes through
// the RET member of a 32-bit stack and code segment, as their routines do
// them on a stack-cache hit; the caller emits the routine call (and what
// only it reads) next and closes with JitEndInlineHit.
JitInlineHit JitBeginInlineNearCall32(Emitter& e, i32 displacement);
JitInlineHit JitBeginInlineNearReturn32(Emitter& e, u16 count);
// Outside 64-bit code, LEAVE with a 32-bit operand as its routine does it
// on a stack-cache hit.
JitInlineHit JitBeginInlineLeave32(Emitter& e);

// While set, the block being translated takes no inline hits (the driver's
// second translation of a block whose host code is too large).
void JitSetCompactBlock(bool on);
// The inline hits emitted so far (a running count).
u64 JitInlineHitsEmitted();

// For tests: code translated while counting is on adds every inline hit it
// takes to the count; turning counting on clears it.
void JitCountInlineHits(bool on);
u64 JitInlineHitCount();

}  // namespace jit
