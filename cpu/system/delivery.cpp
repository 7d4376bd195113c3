// Interrupt and exception delivery: the bus hooks first, then the IVT in
// real mode or the IDT (8-byte gates, 16-byte gates in long mode) with its
// gate and code-segment checks, a task switch for task gates, and the frame
// on the current stack or on the inner stack the TSS names. Before the CS
// load every failure puts RFLAGS, RSP and the mode back; after it the
// handler's CS, SS, CPL and RSP stay, as on the hardware. A fault while an
// exception is delivered escalates by the double-fault rules.
#include <cstring>

#include "cpu/core/segments.h"
#include "cpu/core/shutdown_record.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "framework/interrupt_bus.h"

using namespace x86sys;

namespace {

u64& Rsp() { return X86Gpr[kRegRsp]; }

// RFLAGS bits delivery clears: TF, NT, RF and VM; an interrupt gate IF too;
// real mode TF, IF, RF and AC.
constexpr u64 kClearTrapGate = 0xFFFCBEFF, kClearInterruptGate = 0xFFFCBCFF, kClearReal = 0xFFFAFCFF;

// The new RFLAGS keeps every bit outside the model's writable mask.
bool CommitFlags(u64 clearMask) {
    const u64 writable = X86EflagsMask;
    X86Rflags = (X86Rflags & clearMask & writable) | (X86Rflags & ~writable);
    return X86FinishFlagsWrite();
}
// The writable bits back from before, then the same tail.
bool RestoreFlags(u64 saved) {
    const u64 writable = X86EflagsMask;
    X86Rflags = (saved & writable) | (X86Rflags & ~writable);
    return X86FinishFlagsWrite();
}

// What a failed delivery leaves: flags, mode and RSP as they were.
bool RollBack(u64 flags, u64 rsp) {
    RestoreFlags(flags);
    Rsp() = rsp;
    return false;
}

// The push of the 64-bit frame: RSP as a 64-bit linear address whatever
// the sub-mode before the CS load.
bool Push64(u64 value) {
    if (X86ArchitecturalExceptionPending()) return false;
    X86StackAddressSize = 1;
    if (!MemWriteStackQword64(Rsp() - 8, value)) return false;
    Rsp() -= 8;
    return true;
}

// ---- the descriptor of a selector, with the EXT bit in its error codes

struct Entry {
    u32 low = 0, high = 0;
    u8 Access() const { return static_cast<u8>(high >> 8); }
    u8 Dpl() const { return static_cast<u8>((high >> 13) & 3); }
    bool Present() const { return (high & 0x8000) != 0; }
    bool IsCode() const { return (Access() & 0x18) == 0x18; }
    bool Conforming() const { return (Access() & 0x04) != 0; }
    bool WritableData() const { return (Access() & 0x1A) == 0x12; }
    u32 Limit() const {
        const u32 limit = (high & 0xF0000) | (low & 0xFFFF);
        return (high & 0x800000) ? limit << 12 | 0xFFF : limit;
    }
};

u16 ErrorCode(u16 selector, u8 ext) { return static_cast<u16>((selector & 0xFFFC) + ext); }

// Past the table limit: limitVector with the selector's code; the read
// goes to (base + index) under the A20 mask (its low half in long mode).
bool ReadEntry(u16 selector, u8 ext, u32 limitVector, Entry* out, bool gdtOnly = false) {
    const bool local = (selector & 4) != 0 && !gdtOnly;
    const u64 base = local ? X86Ldtr.Base : X86GdtrBase;
    const u64 limit = local ? X86Ldtr.Limit : X86GdtrLimit;
    if ((selector & 0xFFF8u) + 7ull > limit) {
        X86RaiseException(limitVector, ErrorCode(selector, ext), false);
        X86AbortInstructionForFault();
        return false;
    }
    u64 value;
    const u64 mask = X86MemoryMapView.addressMask;
    if (X86LongSubMode != 0) {
        const u64 linear = base + (selector & 0xFFF8u);
        const u64 masked = (linear & ~0xFFFFFFFFull) | (static_cast<u32>(linear) & static_cast<u32>(mask));
        if (!MemSystemReadQwordPae(masked, &value, true)) return false;
    } else {
        const u32 linear = static_cast<u32>(base + (selector & 0xFFF8u)) & static_cast<u32>(mask);
        if (!MemSystemReadQword(linear, &value, true)) return false;
    }
    out->low = static_cast<u32>(value);
    out->high = static_cast<u32>(value >> 32);
    return true;
}

bool Raise(u32 vector, u16 code) {
    switch (vector) {
        case kVectorInvalidTss: X86RaiseInvalidTss(code); break;
        case kVectorSegmentNotPresent: X86RaiseSegmentNotPresent(code); break;
        case kVectorStackFault: X86RaiseStackFault(code); break;
        default: X86RaiseGeneralProtection(code); break;
    }
    return false;
}

// Room for frame bytes below sp on a stack segment of the given width,
// wrapping as the pushes wrap: every byte inside the bounds.
bool StackHasRoom(const X86SegmentRegister& s, u32 sp, u32 frame, u32 mask) {
    const u64 lower = s.LowerBound, upper = s.UpperBound;
    if (sp >= frame) return sp - frame >= lower && static_cast<u64>(sp) - 1 <= upper;
    // The frame wraps past offset 0 to the top of the stack's width.
    if (sp > 0 && lower > 0) return false;
    return upper >= mask && static_cast<u64>(mask) + 1 - (frame - sp) >= lower;
}

// Fills the scratch stack segment from the new stack's descriptor.
void FillStackSegment(X86SegmentRegister& scratch, u16 selector, const Entry& d) {
    std::memset(static_cast<void*>(&scratch), 0, sizeof scratch);
    X86SegmentRegisterReset(scratch);
    for (int i = 0; i < 4; ++i) {
        scratch.RawDescriptor[i] = static_cast<u8>(d.low >> (8 * i));
        scratch.RawDescriptor[4 + i] = static_cast<u8>(d.high >> (8 * i));
    }
    X86DecodeDescriptor(scratch, nullptr);
    scratch.Selector = selector;
}

// The new SS named by a TSS for level: #TS for a null, misplaced or
// unsuitable one, #SS when not present.
bool CheckNewStack(u16 ss, u8 level, u8 ext, Entry* d) {
    if ((ss & 0xFFFC) == 0) return Raise(kVectorInvalidTss, ext);
    const u16 code = ErrorCode(ss, ext);
    const u64 limit = (ss & 4) ? X86Ldtr.Limit : X86GdtrLimit;
    if ((ss & 0xFFF8u) + 7ull > limit || (ss & 3) != level) return Raise(kVectorInvalidTss, code);
    if (!ReadEntry(ss, ext, kVectorInvalidTss, d)) return false;
    if (d->Dpl() != level || !d->WritableData()) return Raise(kVectorInvalidTss, code);
    if (!d->Present()) return Raise(kVectorStackFault, code);
    return true;
}

// Puts the scratch segment into SS after the CS load.
void InstallStack(const X86SegmentRegister& scratch) {
    X86SegmentRegisterAssign(X86SegSs, scratch);
    X86SetStackSizeRecord();
}

// ---- one delivery

struct Gate {
    u8 vector;
    i32 source;
    i32 errorCode;
    u8 ext;
    u64 entryRsp;
    u16 selector;
    u64 offset;
    bool interruptGate;
    bool wide;    // 32-bit legacy gate
    u8 ist;
    Entry target;  // the code segment
};

bool PushError(const Gate& g, u32 width) {
    if (g.source != SourceException || g.errorCode < 0) return true;
    if (width == 8) return X86StackPush(8, static_cast<u64>(static_cast<i64>(g.errorCode)));
    return X86StackPush(width, static_cast<u32>(g.errorCode));
}
u32 ErrorBytes(const Gate& g, u32 width) { return g.source == SourceException && g.errorCode >= 0 ? width : 0; }

bool LoadTargetCs(const Gate& g, u8 level) {
    return X86LoadCodeSegmentProt(X86SegCs, static_cast<u16>((g.selector & 0xFFFC) | level));
}

bool SamePrivilegeLegacy(const Gate& g) {
    const u32 width = g.wide ? 4 : 2;
    const u32 frame = 3 * width + ErrorBytes(g, width);
    X86SetStackSizeRecord();
    const bool big = (X86SegSs.Attributes & kSegBig) != 0;
    const u32 sp = big ? static_cast<u32>(Rsp()) : static_cast<u16>(Rsp());
    if (!(X86SegSs.Attributes & kSegWritable) || !StackHasRoom(X86SegSs, sp, frame, big ? 0xFFFFFFFF : 0xFFFF))
        return Raise(kVectorStackFault, g.ext);
    if (g.offset > g.target.Limit()) return Raise(kVectorGeneralProtection, g.ext);
    const u64 flags = X86Rflags;
    if (!X86StackPush(width, static_cast<u32>(flags)) || !X86StackPush(width, X86SegCs.Selector) ||
        !X86StackPush(width, static_cast<u32>(X86Rip) & (width == 2 ? 0xFFFF : 0xFFFFFFFF)) || !PushError(g, width)) {
        Rsp() = g.entryRsp;
        return false;
    }
    CommitFlags(g.interruptGate ? kClearInterruptGate : kClearTrapGate);
    if (!LoadTargetCs(g, X86Cpl)) return RollBack(flags, g.entryRsp);
    X86Rip = g.offset;
    ChargeCycles(5);
    return true;
}

bool SamePrivilegeLong(const Gate& g) {
    u64 rsp = Rsp();
    if (g.ist != 0 && !X86GetTss64Stack(g.target.Dpl(), &rsp, g.ext, g.ist)) return false;
    const u64 flags = X86Rflags;
    const u16 ss = X86SegSs.Selector, cs = X86SegCs.Selector;
    const u64 rip = X86Rip;
    Rsp() = rsp & ~0xFull;
    if (!Push64(ss) || !Push64(g.entryRsp) || !Push64(static_cast<u32>(flags)) || !Push64(cs) || !Push64(rip) ||
        (g.source == SourceException && g.errorCode >= 0 && !Push64(static_cast<u64>(static_cast<i64>(g.errorCode))))) {
        Rsp() = g.entryRsp;
        return false;
    }
    CommitFlags(g.interruptGate ? kClearInterruptGate : kClearTrapGate);
    if (!LoadTargetCs(g, X86Cpl)) return RollBack(flags, g.entryRsp);
    X86Rip = g.offset;
    ChargeCycles(3);
    return true;
}

// After the stack switch a failed push is not rolled back: the handler's
// CS, SS, CPL and RSP stay, with the writer's fault queued.
bool PushFrame(const u64* values, int count, const Gate& g, u32 width) {
    for (int i = 0; i < count; ++i) {
        const u64 v = width == 8 ? values[i] : values[i] & (width == 4 ? 0xFFFFFFFFull : 0xFFFFull);
        if (!X86StackPush(width, v)) return false;
    }
    return PushError(g, width);
}

bool InnerPrivilegeLegacy(const Gate& g, u8 level) {
    const bool v86 = X86CpuMode == 2;
    if (v86 && (X86LongSubMode != 0 || level != 0))
        return Raise(kVectorGeneralProtection, ErrorCode(g.selector, g.ext));
    u16 ss;
    u32 esp;
    if (!X86GetTssStack(level, &ss, &esp, g.ext)) return false;
    Entry stack;
    if (!CheckNewStack(ss, level, g.ext, &stack)) return false;
    X86SegmentRegister scratch;
    FillStackSegment(scratch, static_cast<u16>((ss & 0xFFFC) | level), stack);
    const u32 width = g.wide ? 4 : 2;
    const u32 frame = (v86 ? 9 : 5) * width + ErrorBytes(g, width);
    const bool big = (scratch.Attributes & kSegBig) != 0;
    const u32 sp = big ? esp : esp & 0xFFFF;
    if (!(scratch.Attributes & kSegWritable) || !StackHasRoom(scratch, sp, frame, big ? 0xFFFFFFFF : 0xFFFF))
        return Raise(kVectorStackFault, ErrorCode(ss, g.ext));
    if (g.offset > g.target.Limit()) return Raise(kVectorGeneralProtection, g.ext);

    const u64 flags = X86Rflags;
    const u64 old[9] = {X86SegGs.Selector, X86SegFs.Selector,           X86SegDs.Selector,
                        X86SegEs.Selector, X86SegSs.Selector,           static_cast<u32>(g.entryRsp),
                        flags,             X86SegCs.Selector,           X86Rip};
    // Leaving V86 mode: VM clears and the core enters protected mode at
    // CPL 0 before CS is loaded.
    CommitFlags(g.interruptGate ? kClearInterruptGate : kClearTrapGate);
    if (!LoadTargetCs(g, level)) return RollBack(flags, g.entryRsp);
    X86SetCpl(level);
    X86Rip = g.offset;
    InstallStack(scratch);
    Rsp() = (Rsp() & ~0xFFFFFFFFull) | sp;
    if (!PushFrame(v86 ? old : old + 4, v86 ? 9 : 5, g, width)) return false;
    if (v86) {
        for (X86SegmentRegister* s : {&X86SegGs, &X86SegFs, &X86SegDs, &X86SegEs}) X86MakeSegmentNull(*s);
        return true;
    }
    ChargeCycles(5);
    return true;
}

bool InnerPrivilegeLong(const Gate& g, u8 level) {
    u64 rsp;
    if (!X86GetTss64Stack(level, &rsp, g.ext, g.ist)) return false;
    X86SegmentRegister scratch;
    std::memset(static_cast<void*>(&scratch), 0, sizeof scratch);
    X86SegmentRegisterReset(scratch);
    X86MakeSegmentNull(scratch);
    scratch.Selector = level;
    const u64 flags = X86Rflags;
    const u64 old[5] = {X86SegSs.Selector, g.entryRsp, static_cast<u32>(flags), X86SegCs.Selector, X86Rip};
    CommitFlags(g.interruptGate ? kClearInterruptGate : kClearTrapGate);
    if (!LoadTargetCs(g, level)) return RollBack(flags, g.entryRsp);
    X86SetCpl(level);
    X86Rip = g.offset;
    InstallStack(scratch);
    Rsp() = rsp & ~0xFull;
    return PushFrame(old, 5, g, 8);
}

bool ThroughTaskGate(const Gate& g, u16 tss) {
    if ((tss & 0xFFFC) == 0) return Raise(kVectorGeneralProtection, 0);
    const u16 code = ErrorCode(tss, g.ext);
    if (tss & 4) return Raise(kVectorGeneralProtection, code);
    Entry d;
    if (!ReadEntry(tss, g.ext, kVectorGeneralProtection, &d, true)) return false;
    if ((d.Access() & 0x17) != 0x01) return Raise(kVectorGeneralProtection, code);
    if (!d.Present()) return Raise(kVectorSegmentNotPresent, code);
    if (!X86TaskSwitch(X86Tr, tss, d.low, d.high, kTaskSwitchInterrupt)) return false;
    if (g.source == SourceException && g.errorCode >= 0) {
        const u64 rsp = Rsp();
        if (!PushError(g, (X86Tr.Attributes & kSegBig) ? 4 : 2)) {
            Rsp() = rsp;
            return false;
        }
    }
    if (static_cast<u32>(X86Rip) > X86SegCs.Limit) return Raise(kVectorGeneralProtection, g.ext);
    X86ChargeCyclesFloor(200);
    return true;
}

bool ThroughIdt(Gate& g) {
    const bool longIdt = X86LongSubMode != 0;
    const u16 idtCode = static_cast<u16>(g.vector * 8u + 2 + g.ext);
    const u32 offset = g.vector * (longIdt ? 16u : 8u);
    if (offset + (longIdt ? 14u : 6u) >= X86IdtrLimit) return Raise(kVectorGeneralProtection, idtCode);
    u64 low, high = 0;
    if (longIdt) {
        if (!MemSystemReadQwordPae(X86IdtrBase + offset, &low, true) ||
            !MemSystemReadQwordPae(X86IdtrBase + offset + 8, &high, true))
            return false;
        if ((high >> 40) & 0x1F) return Raise(kVectorGeneralProtection, idtCode);
    } else {
        if (!MemSystemReadQword(static_cast<u32>(X86IdtrBase) + offset, &low, true)) return false;
    }
    const u8 access = static_cast<u8>(low >> 40);
    const bool trap = (access & 0x17) == 0x07, interrupt = (access & 0x17) == 0x06;
    const bool task = (access & 0x1F) == 0x05;
    // The long-mode IDT holds only 64-bit interrupt and trap gates.
    const bool wideType = (access & 0x08) != 0;
    if (!(trap || interrupt || task) || (longIdt && (task || !wideType)))
        return Raise(kVectorGeneralProtection, idtCode);
    const u8 gateDpl = (access >> 5) & 3;
    if (g.source == SourceSoftware && gateDpl < X86Cpl)
        return Raise(kVectorGeneralProtection, static_cast<u16>(g.vector * 8u + 2));
    if (!(access & 0x80)) return Raise(kVectorSegmentNotPresent, idtCode);
    g.selector = static_cast<u16>(low >> 16);
    if (task) return ThroughTaskGate(g, g.selector);

    g.interruptGate = interrupt;
    g.wide = wideType;
    g.ist = static_cast<u8>((low >> 32) & 7);
    g.offset = (low & 0xFFFF) | (wideType ? ((low >> 32) & 0xFFFF0000) : 0);
    if (longIdt) g.offset |= high << 32;
    if ((g.selector & 0xFFFC) == 0) return Raise(kVectorGeneralProtection, g.ext);
    Entry& d = g.target;
    if (!ReadEntry(g.selector, g.ext, kVectorGeneralProtection, &d)) return false;
    const u16 code = ErrorCode(g.selector, g.ext);
    if (!d.IsCode() || d.Dpl() > X86Cpl) return Raise(kVectorGeneralProtection, code);
    if (!d.Present()) return Raise(kVectorSegmentNotPresent, code);
    // Long-mode handlers are 64-bit code: L set, D clear.
    if (longIdt && ((d.high >> 21) & 3) != 1) return Raise(kVectorGeneralProtection, code);
    const bool same = d.Conforming() || d.Dpl() == X86Cpl;
    if (same && X86CpuMode == 2) return Raise(kVectorGeneralProtection, code);
    if (longIdt) return same ? SamePrivilegeLong(g) : InnerPrivilegeLong(g, d.Dpl());
    return same ? SamePrivilegeLegacy(g) : InnerPrivilegeLegacy(g, d.Dpl());
}

bool ThroughIvt(u8 vector) {
    const u32 offset = vector * 4u;
    if (offset + 2 >= X86IdtrLimit) return Raise(kVectorGeneralProtection, 0);
    u32 entry;
    if (!MemSystemReadDword(static_cast<u32>(X86IdtrBase) + offset, &entry, true)) return false;
    const u64 rsp = Rsp(), flags = X86Rflags;
    if (!X86StackPush(2, static_cast<u16>(flags)) || !X86StackPush(2, X86SegCs.Selector) ||
        !X86StackPush(2, static_cast<u16>(X86Rip))) {
        Rsp() = rsp;
        return false;
    }
    CommitFlags(kClearReal);
    if (!X86LoadCodeSegment(X86SegCs, static_cast<u16>(entry >> 16))) return RollBack(flags, rsp);
    X86Rip = entry & 0xFFFF;
    return true;
}

bool Deliver(u8 vector, u64* cycles, i32 source, i32 errorCode, u8 noIoplCheck) {
    *cycles = 0;
    JitCodePos = kJitNoPosition;
    emu::CInterruptBus* bus = X86CurrentCpu ? X86CurrentCpu->interruptBus : nullptr;
    X86SaveGuestFpuState();
    if (source == SourceTrapCall) {
        if (!bus || !bus->CallServiceHook(vector, 0, 0, cycles)) {
            if (!bus) *cycles = emu::CInterruptBus::kServiceHookCycles;
            return true;
        }
        *cycles += OpcodeCost(0xCD);
        return !X86InstructionAborted;
    }
    // Interrupt hooks see only the software interrupts of real and V86
    // code. An IRQ or exception may carry any vector the guest programmed
    // (an APIC timer at 40h, the firmware's disk hook; IRQ 1 at 21h, its
    // DOS hook), and protected-mode INT n belong to the system's own table.
    const bool hookable = source == SourceSoftware && X86CpuMode != 1;
    if (bus && hookable && bus->CallInterruptHook(vector, 0, 0, cycles)) {
        *cycles += OpcodeCost(0xCD);
        return !X86InstructionAborted;
    }
    *cycles = OpcodeCost(0xCD);
    if (X86CpuMode == 2 && source == SourceSoftware && !noIoplCheck && Iopl() != 3)
        return Raise(kVectorGeneralProtection, 0);
    if (X86CpuMode == 0) return ThroughIvt(vector);
    Gate g{};
    g.vector = vector;
    g.source = source;
    g.errorCode = errorCode;
    g.ext = source == SourceSoftware ? 0 : 1;
    g.entryRsp = Rsp();
    return ThroughIdt(g);
}

}  // namespace

bool X86IsContributoryVector(u32 vector) {
    return vector == kVectorDivide || (vector >= kVectorInvalidTss && vector <= kVectorGeneralProtection);
}

bool X86FinishFlagsWrite() {
    if (X86CpuMode != 0) {
        const bool ok = FlagSet(kFlagVm) ? X86EnterV86Mode(0) : X86EnterProtectedMode(0, 0);
        if (!ok) return false;
    }
    X86UpdateAlignmentCheck();
    if (FlagSet(kFlagTf)) {
        X86RequestBlockExit();
    } else {
        X86TrapPending = 0;
    }
    X86DirectionStep = FlagSet(kFlagDf) ? -1 : 1;
    return true;
}

bool X86DeliverInterrupt(u8 vector, u64* cycles, i32 source, i32 errorCode, u8 noIoplCheck) {
    if (Deliver(vector, cycles, source, errorCode, noIoplCheck)) {
        X86ClearFailedDeliveries();
        return true;
    }
    if (!X86ArchitecturalExceptionPending()) {
        X86ClearFailedDeliveries();
        return false;
    }
    X86NoteFailedDelivery(vector);
    if (source != SourceException) return false;
    // The fault raised while delivering the exception.
    const u32 fault = static_cast<u32>(X86PendingExceptionStack.topVector);
    if (vector == kVectorDoubleFault) {
        X86PopPendingException();
        X86NoteFailedDelivery(fault);
        X86EnterShutdown();
        return false;
    }
    const bool contributory = X86IsContributoryVector(fault);
    if ((X86IsContributoryVector(vector) && contributory) ||
        (vector == kVectorPageFault && (contributory || fault == kVectorPageFault))) {
        X86PopPendingException();
        X86RaiseException(kVectorDoubleFault, 0, false);
    }
    return false;
}
