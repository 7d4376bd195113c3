// Guest exceptions are queued, never thrown: a raiser records the vector
// and error code on the pending-exception stack, aborts the instruction (or
// ends the block after it for traps) and returns; every caller returns its
// own failure value up to the instruction boundary, where the runner
// delivers the newest entry. Quiet probes (debugger, built-in BIOS,
// supervisor accesses with raiseFaults false) bracket their work with
// X86SuppressFaults / X86RestoreFaults so that nothing is queued.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// Error code meaning "none" (bit 31 set).
inline constexpr u32 kNoErrorCode = 0xFFFFFFFF;
// Pseudo-vector: leave the block, run the next instruction interpreted.
inline constexpr u32 kBlockExitVector = 1000;

// Vectors.
inline constexpr u32 kVectorDivide = 0, kVectorDebug = 1, kVectorBound = 5, kVectorInvalidOpcode = 6,
                     kVectorDeviceNotAvailable = 7, kVectorDoubleFault = 8, kVectorInvalidTss = 10,
                     kVectorSegmentNotPresent = 11, kVectorStackFault = 12, kVectorGeneralProtection = 13,
                     kVectorPageFault = 14, kVectorAlignmentCheck = 17;

// ---- the stack
// No entry pending, counter 1, top fields -1 / 0xFFFFFFFF.
void X86ResetPendingExceptions();
// keep true does nothing (callers pass their own raise-faults flag).
void X86SuppressFaults(bool keep);
void X86RestoreFaults(bool keep);
// Drops the newest entry (only with faults enabled).
void X86PopPendingException();
// An architectural exception is pending: (top & 0xFFFFFE00) == 0.
inline bool X86ArchitecturalExceptionPending() {
    return (static_cast<u32>(g_x86.X86PendingExceptionStack.topVector) & 0xFFFFFE00u) == 0;
}
// Anything is pending, the block-exit request included.
inline bool X86AnythingPending() { return g_x86.X86PendingExceptionStack.topVector >= 0; }

// ---- raising
// Queues the exception; true when queued. Unforced raises are dropped while
// faults are suppressed or ten are pending; a forced raise with ten pending
// takes the eleventh slot. Real mode drops unforced error codes.
bool X86RaiseException(u32 vector, u32 errorCode, bool force);
bool X86RaiseDivideError();
bool X86RaiseDebug(bool fault);
bool X86RaiseBoundRange();
bool X86RaiseInvalidOpcode();
bool X86RaiseDeviceNotAvailable();
bool X86RaiseDoubleFault();
bool X86RaiseInvalidTss(u16 code);
bool X86RaiseSegmentNotPresent(u16 code);
bool X86RaiseStackFault(u16 code);
bool X86RaiseGeneralProtection(u16 code);
bool X86RaiseGeneralProtectionZero();
bool X86RaiseAlignmentCheck();
// #SS(0) through SS, #GP(0) through any other segment.
bool X86RaiseSegmentFault(const X86SegmentRegister* segment);
// Page faults: the user form adds 4 to the error code; when queued, CR2 is
// set, the instruction aborted, the TLBs and linear caches flushed.
bool X86RaisePageFaultNotPresentRead(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultNotPresentWrite(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultProtectionRead(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultProtectionWrite(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultReservedRead(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultReservedWrite(bool user, u32 cr2Low, u32 cr2High);
bool X86RaisePageFaultFetch(bool user, u32 cr2Low, u32 cr2High);
// Queues the block-exit pseudo-vector (forced) and ends the block after
// the current instruction.
bool X86RequestBlockExit();
// A real shutdown: with "HRHK" the machine is asked for a reset, else the
// CPU stops fetching until NMI, INIT or reset. Not a queue entry.
void X86EnterShutdown();

// ---- endings and checks
// Trap-type ending: the current instruction completes, then the block ends.
void X86EndBlockAfterInstruction();
// Marks the instruction aborted once and records its restart PC.
void X86AbortInstructionForFault();
// Called where an access would reach past plain RAM (a device, a store into
// the running chain's code): true when a memory routine of generated code
// with no test behind it runs (JitCheckedAccess); the instruction is then
// aborted as by a fault, without one, once, and the caller does nothing of
// the access.
bool X86CheckedAccessStops();
// True when (addressLow & mask) == 0; else #AC(0) with alignment checking
// active, #GP(0) otherwise.
bool X86CheckStoreAlignment(u32 addressLow, u32 addressHigh, u32 mask);
bool X86CheckLoadAlignment(u32 addressLow, u32 addressHigh, u32 mask);
bool X86RequireCpl0Protected();
bool X86RequireCpl0();
bool X86CheckFpuAvailable();
bool X86CheckWaitAvailable();
