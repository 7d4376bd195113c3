#include "cpu/core/exceptions.h"

#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/cpu_device.h"
#include "cpu/core/shutdown_record.h"
#include "cpu/core/x86_cpu.h"
#include "framework/computer_interface.h"

namespace {

X86ExceptionQueue& Queue() { return g_x86.X86PendingExceptionStack; }

// Failed deliveries since the last one that succeeded; the newest are
// dropped once the record is full.
u8 g_failedVectors[X86ShutdownRecord::kMaxVectors];
u32 g_failedCount = 0;
X86ShutdownRecord g_lastShutdown;

void MirrorTop() {
    X86ExceptionQueue& q = Queue();
    if (q.depth > 0) {
        q.topVector = static_cast<i32>(q.entries[q.depth - 1].vector);
        q.topErrorCode = q.entries[q.depth - 1].errorCode;
    } else {
        q.topVector = -1;
        q.topErrorCode = kNoErrorCode;
    }
}

bool RaiseAndAbort(u32 vector, u32 code) {
    if (!X86RaiseException(vector, code, false)) return false;
    X86AbortInstructionForFault();
    return true;
}

// The fault drops what the TLBs hold for the faulting page (all of them
// inside the range of a large page), as the processor does, and what the
// caches hold that may stand for it.
bool RaisePageFault(u32 code, bool user, u32 cr2Low, u32 cr2High) {
    if (!X86RaiseException(kVectorPageFault, code | (user ? 4u : 0u), false)) return false;
    X86Cr2 = (static_cast<u64>(cr2High) << 32) | cr2Low;
    X86AbortInstructionForFault();
    X86InvalidateLinearPage(X86Cr2);
    return true;
}

}  // namespace

void X86ResetPendingExceptions() {
    X86ExceptionQueue& q = Queue();
    q.depth = 0;
    q.counter = 1;
    q.topVector = -1;
    q.topErrorCode = kNoErrorCode;
}

void X86SuppressFaults(bool keep) {
    if (keep) return;
    X86ExceptionQueue& q = Queue();
    if (--q.counter == 0) {
        q.topVector = -1;
        q.topErrorCode = kNoErrorCode;
    }
}

void X86RestoreFaults(bool keep) {
    if (keep) return;
    X86ExceptionQueue& q = Queue();
    if (++q.counter == 1) MirrorTop();
}

void X86PopPendingException() {
    X86ExceptionQueue& q = Queue();
    if (q.counter <= 0 || q.depth == 0) return;
    --q.depth;
    MirrorTop();
}

bool X86RaiseException(u32 vector, u32 errorCode, bool force) {
    X86ExceptionQueue& q = Queue();
    if (X86CpuMode == 0 && !force) errorCode = kNoErrorCode;
    if (!force && (q.counter <= 0 || q.depth >= kMaxPendingExceptions)) return false;
    // A forced raise with ten pending takes the spare eleventh slot; with
    // that one taken too it replaces the newest entry.
    const u32 slot = q.depth < kMaxPendingExceptions + 1 ? q.depth : kMaxPendingExceptions;
    q.entries[slot] = {vector, errorCode};
    q.depth = slot + 1;
    // While faults are suppressed the top fields keep reading "none".
    if (q.counter > 0) {
        q.topVector = static_cast<i32>(vector);
        q.topErrorCode = errorCode;
    }
    if (X86CurrentCpu) X86CurrentCpu->BreakExecution();
    return true;
}

bool X86RaiseDivideError() { return RaiseAndAbort(kVectorDivide, kNoErrorCode); }

bool X86RaiseDebug(bool fault) {
    if (!X86RaiseException(kVectorDebug, kNoErrorCode, false)) return false;
    if (fault) {
        X86AbortInstructionForFault();
    } else {
        X86EndBlockAfterInstruction();
    }
    return true;
}

bool X86RaiseBoundRange() { return RaiseAndAbort(kVectorBound, kNoErrorCode); }
bool X86RaiseInvalidOpcode() { return RaiseAndAbort(kVectorInvalidOpcode, kNoErrorCode); }

bool X86RaiseDeviceNotAvailable() {
    if (!RaiseAndAbort(kVectorDeviceNotAvailable, kNoErrorCode)) return false;
    X86GuestFpuImage.lastInstructionPointer = X86Rip;
    X86GuestFpuImage.fsave[kFsaveLastCsOffset] = static_cast<u8>(X86SegCs.Selector);
    X86GuestFpuImage.fsave[kFsaveLastCsOffset + 1] = static_cast<u8>(X86SegCs.Selector >> 8);
    return true;
}

bool X86RaiseDoubleFault() { return RaiseAndAbort(kVectorDoubleFault, 0); }
bool X86RaiseInvalidTss(u16 code) { return RaiseAndAbort(kVectorInvalidTss, code); }
bool X86RaiseSegmentNotPresent(u16 code) { return RaiseAndAbort(kVectorSegmentNotPresent, code); }
bool X86RaiseStackFault(u16 code) { return RaiseAndAbort(kVectorStackFault, code); }
bool X86RaiseGeneralProtection(u16 code) { return RaiseAndAbort(kVectorGeneralProtection, code); }
bool X86RaiseGeneralProtectionZero() { return RaiseAndAbort(kVectorGeneralProtection, 0); }
bool X86RaiseAlignmentCheck() { return RaiseAndAbort(kVectorAlignmentCheck, 0); }

bool X86RaiseSegmentFault(const X86SegmentRegister* segment) {
    return segment == &X86SegSs ? X86RaiseStackFault(0) : X86RaiseGeneralProtection(0);
}

bool X86RaisePageFaultNotPresentRead(bool user, u32 low, u32 high) { return RaisePageFault(0x00, user, low, high); }
bool X86RaisePageFaultNotPresentWrite(bool user, u32 low, u32 high) { return RaisePageFault(0x02, user, low, high); }
bool X86RaisePageFaultProtectionRead(bool user, u32 low, u32 high) { return RaisePageFault(0x01, user, low, high); }
bool X86RaisePageFaultProtectionWrite(bool user, u32 low, u32 high) { return RaisePageFault(0x03, user, low, high); }
bool X86RaisePageFaultReservedRead(bool user, u32 low, u32 high) { return RaisePageFault(0x09, user, low, high); }
bool X86RaisePageFaultReservedWrite(bool user, u32 low, u32 high) { return RaisePageFault(0x0B, user, low, high); }
bool X86RaisePageFaultFetch(bool user, u32 low, u32 high) { return RaisePageFault(0x11, user, low, high); }

bool X86RequestBlockExit() {
    X86RaiseException(kBlockExitVector, kNoErrorCode, true);
    X86EndBlockAfterInstruction();
    return true;
}

const X86ShutdownRecord& X86LastShutdown() { return g_lastShutdown; }

void X86NoteFailedDelivery(u32 vector) {
    if (g_failedCount < X86ShutdownRecord::kMaxVectors) g_failedVectors[g_failedCount++] = static_cast<u8>(vector);
}

void X86ClearFailedDeliveries() { g_failedCount = 0; }

void X86EnterShutdown() {
    ++g_lastShutdown.count;
    std::memcpy(g_lastShutdown.vectors, g_failedVectors, sizeof(g_failedVectors));
    g_lastShutdown.vectorCount = g_failedCount;
    g_lastShutdown.cs = X86SegCs.Selector;
    g_lastShutdown.rip = X86Rip;
    g_failedCount = 0;
    // The machine and the console are outside the processor.
    X86SaveGuestFpuState();
    emu::CCpuDevice* cpu = X86CurrentCpu;
    if (g_x86.X86ResetOnFailedDelivery && cpu && cpu->computer) {
        cpu->computer->RequestReset(true);
    } else {
        X86Halted = 1;
        if (cpu) cpu->PrintError("[ERROR] CPU shutdown: stopped until NMI, INIT or reset");
    }
    if (cpu) cpu->BreakExecution();
}

void X86EndBlockAfterInstruction() {
    if (X86Interpreting) return;
    // Interpret-only code cache: the entry keeps its interpret stub; the
    // runner leaves the entry walk after this instruction.
    if (JitCurEntry) JitCurEntry->Flags &= 0x1FFF;
    JitBlockMayContinue = 0;
}

void X86AbortInstructionForFault() {
    if (!X86Executing) return;
    if (X86InstructionAborted && !X86HostAbortRequest) {
        // A second fault in an aborted instruction goes to the machine.
        emu::CCpuDevice* cpu = X86CurrentCpu;
        X86SaveGuestFpuState();
        if (cpu && cpu->computer) cpu->computer->RequestReset(false);
        return;
    }
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    X86InstructionAborted = 1;
    if (X86CurrentCpu) X86CurrentCpu->BreakExecution();
    if (JitTranslatorOn) {
        // The exit information of the bracketed call in progress names the
        // block; an interpreted instruction keeps its restart address.
        u8 tag = 0, length = 0;
        bool noBlock = false;
        JitCutAtHelperReturn(&tag, &length, &noBlock, &JitPatchedExitByte);
        JitSetRestartFromExit(tag, length);
        return;
    }
    if (X86Interpreting || !JitCurEntry) return;
    const u64 length = JitCurEntry->Length;
    if (X86LongSubMode > 0) {
        X86RestartPc = X86Rip - length;
    } else if (X86SegCs.Attributes & kSegBig) {
        X86RestartPc = static_cast<u32>(X86Rip - length);
    } else {
        X86RestartPc = static_cast<u16>(X86Rip - length);
    }
}

bool X86CheckedAccessStops() {
    if (!JitCheckedAccess) return false;
    if (JitCheckedStop) return true;
    // As a fault aborts it, without the event check (the interpreter makes
    // none here): the runner takes the stop behind the chain's charge. A
    // fault the routine meets after this is taken, not a second one.
    JitCheckedStop = 1;
    X86HostAbortRequest = 1;
    X86InstructionAborted = 1;
    X86DefaultDataSegment = &X86SegDs;
    X86DefaultStackSegment = &X86SegSs;
    u8 tag = 0, length = 0;
    bool noBlock = false;
    JitCutAtHelperReturn(&tag, &length, &noBlock, &JitPatchedExitByte);
    JitSetRestartFromExit(tag, length);
    return true;
}

namespace {
bool CheckAlignment(u32 addressLow, u32 mask) {
    if ((addressLow & mask) == 0) return true;
    if (X86AlignmentCheckActive) {
        X86RaiseAlignmentCheck();
    } else {
        X86RaiseGeneralProtection(0);
    }
    return false;
}
}  // namespace

bool X86CheckStoreAlignment(u32 addressLow, u32, u32 mask) { return CheckAlignment(addressLow, mask); }
bool X86CheckLoadAlignment(u32 addressLow, u32, u32 mask) { return CheckAlignment(addressLow, mask); }

bool X86RequireCpl0Protected() {
    if ((X86Cr0 & 1) && X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    return true;
}

bool X86RequireCpl0() {
    if (X86Cpl != 0) return X86RaiseGeneralProtection(0) && false;
    return true;
}

bool X86CheckFpuAvailable() {
    if (X86FpuTrapFlag) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

bool X86CheckWaitAvailable() {
    if (X86WaitTrapFlag) return X86RaiseDeviceNotAvailable() && false;
    return true;
}
