/*
 * Carries out near jumps, displacement branches and 64-bit RIP loads, and works out STI, CLI and
 * condition results from RFLAGS. A transfer computes its target, makes the limit or canonical test
 * its mode needs, shifts JitCodePos by the distance and writes X86Rip last, because the distance
 * is measured from the old value. The near-jump selectors do the jump themselves and leave a
 * NearJump instance in the continuation pointer, with the CS size, limit test and high-half
 * handling fixed at compile time. That choice holds only while CS and X86LongModeEntered stay the
 * same; X86ResetJumpContinuations undoes it.
 */
#include "cpu/core/branches.h"

#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"

namespace {

// Returns false so that a caller can raise the fault and report it in one return statement; call
// it before any change to RIP or the position.
bool FaultGp() {
    X86RaiseGeneralProtection(0);
    return false;
}

u32 Eip() { return static_cast<u32>(X86Rip); }
u32 Ip() { return static_cast<u32>(X86Rip & 0xFFFF); }
bool BigCode() { return (X86SegCs.Attributes & kSegBig) != 0; }

// The runner's position in the code page follows the instruction pointer;
// the difference wraps like the 32-bit offsets it stands for.
void MovePosition(i64 delta) {
    // The sum is done unsigned because signed overflow is undefined in C++.
    JitCodePos = static_cast<i32>(static_cast<u32>(JitCodePos) + static_cast<u32>(delta));
}

// A 64-bit transfer: a distance of 2 GB or more cannot stay in the page, so
// the runner looks the target up.
void MovePosition64(u64 from, u64 to) {
    const i64 delta = static_cast<i64>(to - from);
    // From 0x1000 to 0x80001000 the delta is 0x80000000, which does not survive the cast to i32,
    // so the position is given up; a delta of 0x7FFFFFFF still fits.
    if (delta != static_cast<i32>(delta)) {
        JitCodePos = kJitNoPosition;
        return;
    }
    MovePosition(delta);
}

// Without clearHigh, bits 32-63 of RIP are kept and only the low half is replaced.
void SetLowRip(u32 target, bool clearHigh) {
    X86Rip = clearHigh ? target : (X86Rip & ~0xFFFFFFFFull) | target;
}

template <bool kWordTarget, bool kCheckLimit, bool kClearHigh, bool kFromIp>
bool NearJump() {
    const u32 target = static_cast<u32>(kWordTarget ? (X86JumpTarget & 0xFFFF) : X86JumpTarget);
    if (kCheckLimit && target > X86SegCs.Limit) return FaultGp();
    // Must come before SetLowRip, since Eip and Ip read the old RIP. A jump from IP 0xFFF0 to
    // 0x100 moves the position by -0xFEF0.
    MovePosition(static_cast<i64>(target) - (kFromIp ? Ip() : Eip()));
    SetLowRip(target, kClearHigh);
    return true;
}

bool Zero() { return (X86Rflags & kFlagZero) != 0; }
// Signed "less" after a compare: 0x80000000 against 1 leaves 0x7FFFFFFF with SF 0 and OF 1, so
// they differ and the first operand is the smaller.
bool SignDiffersFromOverflow() { return ((X86Rflags & kFlagSign) != 0) != ((X86Rflags & kFlagOverflow) != 0); }
bool LessOrEqual() { return Zero() || SignDiffersFromOverflow(); }
bool Greater() { return !Zero() && !SignDiffersFromOverflow(); }

// Effective operand size of a near branch: 1 64-bit, -1 32-bit, 0 16-bit.
i32 BranchOperandSize(bool code64) {
    const i8 prefix = X86OperandSizePrefix;
    if (code64) return prefix < 0 ? 0 : 1;
    if (prefix > 0) return 1;
    // A negative prefix flips the default size of the code segment: 16-bit code with it gives -1
    // (32-bit), 32-bit code with it gives 0.
    const bool big = BigCode() != (prefix < 0);
    return big ? -1 : 0;
}

// A branch not taken returns true at once and leaves the size variables, RIP and the cycle budget
// alone.
bool DisplacementBranch(bool taken, bool chargeTaken) {
    if (!taken) return true;
    i32 displacement = 0;
    std::memcpy(&displacement, X86OperandPtr, sizeof(displacement));
    const bool code64 = X86LongSubMode > 0;
    const i32 size = BranchOperandSize(code64);
    X86CurrentCodeSize = code64 ? 1 : (BigCode() ? -1 : 0);
    X86CurrentOperandSize = size;
    if (code64) {
        // Segment limits do not apply to 64-bit code.
        u64 target = X86Rip + static_cast<u64>(static_cast<i64>(displacement));
        // Masked before the tests, so a 16-bit target is always canonical here.
        if (size == 0) target &= 0xFFFF;
        if (!X86IsCanonical(target)) return FaultGp();
        MovePosition64(X86Rip, target);
        X86Rip = target;
    } else {
        u32 target = Eip() + static_cast<u32>(displacement);
        // The displacement is a full dword even for a 16-bit branch, so the wrap is made here,
        // ahead of the limit test: 0xFFF0 + 0x20 = 0x10010 becomes 0x10 and passes a limit of
        // 0xFFFF.
        if (size == 0) target &= 0xFFFF;
        if (target > X86SegCs.Limit) return FaultGp();
        // The base follows the code size, not the operand size, as in the near-jump forms.
        MovePosition(static_cast<i64>(target) - (BigCode() ? Eip() : Ip()));
        SetLowRip(target, false);
    }
    // Charged only once the transfer has succeeded; a faulting branch costs nothing here.
    if (chargeTaken && JitCurEntry) CpuCycleBudget -= JitCurEntry->TakenCycleDelta;
    return true;
}

// Which flag STI and CLI change in the current mode: IF, VIF, or 0 for #GP.
u64 InterruptFlagFor(bool sti) {
    const u32 iopl = static_cast<u32>(X86Rflags >> kFlagIoplShift) & 3;
    // A pending virtual interrupt bars only STI from the VIF path; CLI can still clear VIF, and
    // the IF path ignores it.
    const bool pendingBlocks = sti && (X86Rflags & kFlagVirtualPending) != 0;
    switch (X86CpuMode) {
    case 0:
        return kFlagInterrupt;
    case 2:
        if (iopl == 3) return kFlagInterrupt;
        return (X86Cr4 & kCr4Vme) && !pendingBlocks ? kFlagVirtualInterrupt : 0;
    default:
        if (X86Cpl <= iopl) return kFlagInterrupt;
        return X86Cpl == 3 && X86IsPviEnabled() && !pendingBlocks ? kFlagVirtualInterrupt : 0;
    }
}

void SetCondition(bool value) { X86ConditionResult = value ? 1 : 0; }

}  // namespace

bool X86JumpNear32Checked() { return NearJump<false, true, false, false>(); }
bool X86JumpNear32Flat() { return NearJump<false, false, false, false>(); }
bool X86JumpNear32FlatClear() { return NearJump<false, false, true, false>(); }
bool X86JumpNear32CheckedClear() { return NearJump<false, true, true, false>(); }
bool X86JumpNear32In16Clear() { return NearJump<false, true, true, true>(); }
bool X86JumpNear32In16() { return NearJump<false, true, false, true>(); }
bool X86JumpNear16Checked() { return NearJump<true, true, false, true>(); }
bool X86JumpNear16Full() { return NearJump<true, false, false, true>(); }
bool X86JumpNear16FullClear() { return NearJump<true, false, true, true>(); }
bool X86JumpNear16CheckedClear() { return NearJump<true, true, true, true>(); }
bool X86JumpNear16In32Clear() { return NearJump<true, true, true, false>(); }
bool X86JumpNear16In32() { return NearJump<true, true, false, false>(); }

bool X86JumpNear32() {
    const u32 target = static_cast<u32>(X86JumpTarget);
    const u32 limit = X86SegCs.Limit;
    // A faulting jump installs nothing, so the continuation pointer keeps what it held.
    if (target > limit) return FaultGp();
    const bool clear = X86LongModeEntered != 0;
    if (BigCode()) {
        MovePosition(static_cast<i64>(target) - Eip());
        if (clear) {
            X86JumpNear32Continuation = limit < 0xFFFFFFFF ? X86JumpNear32CheckedClear : X86JumpNear32FlatClear;
        } else {
            X86JumpNear32Continuation = limit == 0xFFFFFFFF ? X86JumpNear32Flat : X86JumpNear32Checked;
        }
    } else {
        MovePosition(static_cast<i64>(target) - Ip());
        X86JumpNear32Continuation = clear ? X86JumpNear32In16Clear : X86JumpNear32In16;
    }
    X86Rip = target;
    return true;
}

bool X86JumpNear16() {
    const u32 target = static_cast<u32>(X86JumpTarget & 0xFFFF);
    const u32 limit = X86SegCs.Limit;
    const bool clear = X86LongModeEntered != 0;
    // 64-bit code has no limit test and installs no continuation, as none of the word forms goes
    // without the limit test and also handles 64-bit distances.
    if (X86LongSubMode > 0) {
        MovePosition64(X86Rip, target);
    } else if (target > limit) {
        return FaultGp();
    } else if (BigCode()) {
        MovePosition(static_cast<i64>(target) - Eip());
        X86JumpNear16Continuation = clear ? X86JumpNear16In32Clear : X86JumpNear16In32;
    } else {
        MovePosition(static_cast<i64>(target) - Ip());
        // Only a limit of exactly 0xFFFF picks the untested form. A larger one takes the checked
        // form, whose test a word target then always passes.
        const bool full = limit == 0xFFFF;
        if (clear) {
            X86JumpNear16Continuation = full ? X86JumpNear16FullClear : X86JumpNear16CheckedClear;
        } else {
            X86JumpNear16Continuation = full ? X86JumpNear16Full : X86JumpNear16Checked;
        }
    }
    X86Rip = target;
    return true;
}

void X86ResetJumpContinuations() {
    X86JumpNear32Continuation = X86JumpNear32;
    X86JumpNear16Continuation = X86JumpNear16;
}

bool X86JumpLeRelA() { return DisplacementBranch(LessOrEqual(), true); }
bool X86JumpLeRelB() { return DisplacementBranch(LessOrEqual(), true); }
bool X86JumpGRelA() { return DisplacementBranch(Greater(), true); }
bool X86JumpGRelB() { return DisplacementBranch(Greater(), true); }
bool X86JumpRelA() { return DisplacementBranch(true, false); }
bool X86JumpRelB() { return DisplacementBranch(true, false); }

bool X86SetRipFromOperand64() {
    u64 target = 0;
    std::memcpy(&target, X86OperandPtr, sizeof(target));
    // Tested before the position moves, so a fault leaves both it and RIP intact.
    if (!X86IsCanonical(target)) return FaultGp();
    MovePosition64(X86Rip, target);
    X86Rip = target;
    return true;
}

bool X86IsPviEnabled() { return (X86Cr4 & kCr4Pvi) != 0; }

bool X86StiChecked() {
    const u64 flag = InterruptFlagFor(true);
    if (flag == 0) return FaultGp();
    // Read before the flag is set: STI with IF already on, or one that sets only VIF, starts no
    // shadow and does not break execution.
    const bool enabling = flag == kFlagInterrupt && (X86Rflags & kFlagInterrupt) == 0;
    X86Rflags |= flag;
    if (enabling) {
        // No interrupt before the next instruction has run.
        X86InterruptShadow = 1;
        if (X86CurrentCpu) X86CurrentCpu->BreakExecution();
    }
    return true;
}

bool X86CliChecked() {
    const u64 flag = InterruptFlagFor(false);
    if (flag == 0) return FaultGp();
    X86Rflags &= ~flag;
    return true;
}

void X86ConditionL() { SetCondition(SignDiffersFromOverflow()); }
void X86ConditionGe() { SetCondition(!SignDiffersFromOverflow()); }
void X86ConditionLe() { SetCondition(LessOrEqual()); }
void X86ConditionG() { SetCondition(Greater()); }
// Unsigned "above": both CF and ZF must be clear, so one masked test covers the two.
void X86ConditionA() { SetCondition((X86Rflags & (kFlagCarry | kFlagZero)) == 0); }
