// IRET, IRETD and IRETQ in every mode: real mode, virtual-8086 mode (IOPL
// 3, or IOPL below 3 with CR4.VME for the 16-bit form), protected and long
// mode at the same or an outer level, the nested-task return and the
// return to virtual-8086 mode. A fault before the CS load leaves RSP,
// RFLAGS, CS, SS and CPL as they were.
#include <cstring>

#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

u64& Rsp() { return X86Gpr[kRegRsp]; }

bool Fail(bool) { return false; }

// The flags image through the writable mask, then the steps every flags
// write shares.
void CommitImage(u64 image) {
    const u64 writable = X86EflagsMask;
    X86Rflags = (image & writable) | (X86Rflags & ~writable);
    X86FinishFlagsWrite();
}

struct Frame {
    u64 entryRsp;
    u64 oldFlags;
    u32 size;
    u64 ip;
    u16 cs;
    u32 flags;  // the popped image, widened as the form says
};

// The failed CS load puts the writable flags and RSP back.
bool RollBack(const Frame& f) {
    CommitImage(f.oldFlags);
    Rsp() = f.entryRsp;
    return false;
}

bool PopFrame(Frame& f) {
    u64 ip, cs, flags;
    if (!X86StackPop(f.size, &ip) || !X86StackPop(f.size, &cs) || !X86StackPop(f.size, &flags)) {
        Rsp() = f.entryRsp;
        return false;
    }
    f.ip = ip;
    f.cs = static_cast<u16>(cs);
    f.flags = f.size == 2 ? static_cast<u32>(flags) | (static_cast<u32>(X86Rflags) & 0xFFFF0000u)
                          : static_cast<u32>(flags);
    return true;
}

// VM, VIF and VIP keep their values in real mode, as POPF leaves them.
bool RealIret(Frame& f) {
    if (!PopFrame(f)) return false;
    constexpr u32 kKept = 0x1A0000;
    CommitImage((f.flags & ~kKept) | (static_cast<u32>(X86Rflags) & kKept));
    X86LoadCodeSegment(X86SegCs, f.cs);
    X86Rip = static_cast<u32>(f.ip);
    return true;
}

bool V86Iret(Frame& f) {
    const u32 e = static_cast<u32>(X86Rflags);
    if (Iopl() == 3) {
        if (!PopFrame(f)) return false;
        f.flags = f.size == 2 ? (e & 0x3000) | (f.flags & 0xFFFFCFFF) : (e & 0x1A3000) | (f.flags & 0xFFE5CFFF);
    } else {
        // Below IOPL 3 only the 16-bit form runs, with the mode extensions.
        if (f.size != 2 || !(X86Cr4 & 1)) return Fail(X86RaiseGeneralProtection(0));
        if (!PopFrame(f)) return false;
        const u32 popped = f.flags;
        if ((popped & 0x100) || ((popped & 0x200) && (e & 0x100000))) {
            Rsp() = f.entryRsp;
            return Fail(X86RaiseGeneralProtection(0));
        }
        u32 v = popped & 0xFFF7FFFF;
        if (popped & 0x200) v |= 0x80000;
        f.flags = (e & 0x3200) | (v & 0xFFFFCDFF);
    }
    // IRETD past the 64 KB of a V86 code segment.
    if (f.ip > 0xFFFF) {
        Rsp() = f.entryRsp;
        return Fail(X86RaiseGeneralProtection(0));
    }
    CommitImage(f.flags);
    X86LoadCodeSegmentProt(X86SegCs, f.cs);
    X86Rip = f.ip & 0xFFFF;
    return true;
}

// Pops a selector slot and a stack pointer slot of the frame's size.
bool PopStack(const Frame& f, u64* sp, u16* ss) {
    u64 value;
    if (!X86StackPop(f.size, sp) || !X86StackPop(f.size, &value)) return false;
    *ss = static_cast<u16>(value);
    return true;
}

bool ToV86(const Frame& f) {
    u64 values[6];
    for (u64& v : values) {
        if (!X86StackPop(4, &v)) {
            Rsp() = f.entryRsp;
            return false;
        }
    }
    const u64 writable = X86EflagsMask;
    X86Rflags = (f.flags & writable) | (X86Rflags & ~writable);
    Rsp() = f.entryRsp;
    X86EnterV86Mode(0);
    X86FinishFlagsWrite();
    X86LoadCodeSegmentProt(X86SegCs, f.cs);
    X86SegmentRegister* const order[] = {&X86SegSs, &X86SegEs, &X86SegDs, &X86SegFs, &X86SegGs};
    for (int i = 0; i < 5; ++i) X86LoadCodeSegmentProt(*order[i], static_cast<u16>(values[i + 1]));
    Rsp() = static_cast<u32>(values[0]);
    X86Rip = f.ip & 0xFFFF;
    return true;
}

bool NestedTaskReturn() {
    if (X86LongSubMode != 0) return Fail(X86RaiseGeneralProtection(0));
    if ((X86Tr.Selector & 0xFFFC) == 0) return Fail(X86RaiseGeneralProtection(0));
    if (!(X86Tr.Attributes & kSegPresent)) return Fail(X86RaiseSegmentNotPresent(X86Tr.Selector & 0xFFFC));
    u16 link;
    if (!MemSystemReadWord(static_cast<u32>(X86Tr.Base), &link, true)) return false;
    if ((link & 0xFFFC) == 0) return Fail(X86RaiseGeneralProtection(0));
    const u16 code = link & 0xFFFC;
    if ((link & 4) || (link & 0xFFF8u) + 7u > X86GdtrLimit) return Fail(X86RaiseInvalidTss(code));
    X86Descriptor d;
    d.address = static_cast<u32>(X86GdtrBase + (link & 0xFFF8u)) & static_cast<u32>(X86MemoryMapView.addressMask);
    u64 value;
    if (!MemSystemReadQword(static_cast<u32>(d.address), &value, true)) return false;
    d.low = static_cast<u32>(value);
    d.high = static_cast<u32>(value >> 32);
    if ((d.Access() & 0x17) != 0x03) return Fail(X86RaiseInvalidTss(code));
    if (!d.Present()) return Fail(X86RaiseSegmentNotPresent(code));
    return X86TaskSwitchTail(link, d, kTaskSwitchIret);
}

// SS from the popped selector (a null one only in long mode).
void LoadStack(u16 selector, const X86Descriptor& d, bool null) {
    X86SegmentRegister scratch;
    std::memcpy(static_cast<void*>(&scratch), &X86SegSs, sizeof scratch);
    if (null) {
        X86MakeSegmentNull(scratch);
    } else {
        SetRawDescriptor(scratch, d.low, d.high);
        X86DecodeDescriptor(scratch, nullptr);
        scratch.Base &= 0xFFFFFFFFull;
    }
    scratch.Selector = selector;
    X86SegmentRegisterAssign(X86SegSs, scratch);
}

bool ProtectedIret(Frame& f) {
    if (!PopFrame(f)) return false;
    if ((f.flags & 0x20000) && f.size != 2) {
        if (X86LongSubMode != 0 || X86Cpl > 0) {
            Rsp() = f.entryRsp;
            return Fail(X86RaiseGeneralProtection(0));
        }
        return ToV86(f);
    }
    const u64 afterPop = Rsp();
    Rsp() = f.entryRsp;
    const u16 c = f.cs;
    const u8 rpl = c & 3;
    if ((c & 0xFFFC) == 0) return Fail(X86RaiseGeneralProtection(0));
    X86Descriptor code;
    if (!X86FetchDescriptor(c, &code)) return false;
    const u16 cCode = c & 0xFFFC;
    if (!code.IsCode() || rpl < X86Cpl) return Fail(X86RaiseGeneralProtection(cCode));
    if ((code.Access() & 0x04) ? code.Dpl() > rpl : code.Dpl() != rpl) return Fail(X86RaiseGeneralProtection(cCode));
    if (!code.Present()) return Fail(X86RaiseSegmentNotPresent(cCode));
    const bool toLong = X86LongSubMode != 0 && (code.high & 0x200000);
    if (!toLong && !X86CheckOffsetLimit(code, f.ip)) return false;

    const bool outer = rpl > X86Cpl;
    const bool was64 = X86LongSubMode > 0;
    u64 sp = 0;
    u16 s = 0;
    X86Descriptor stack;
    bool nullStack = false;
    if (outer || was64) {
        Rsp() = afterPop;
        const bool popped = PopStack(f, &sp, &s);
        Rsp() = f.entryRsp;
        if (!popped) return false;
        if ((s & 0xFFFC) == 0) {
            // A null SS only for 64-bit code, and never at CPL 3.
            if (X86LongSubMode == 0) return Fail(X86RaiseGeneralProtection(0));
            if (!toLong) return Fail(X86RaiseGeneralProtection(cCode));
            if (rpl == 3) return Fail(X86RaiseGeneralProtection(0));
            nullStack = true;
        } else {
            if (!X86FetchDescriptor(s, &stack)) return false;
            const u16 sCode = s & 0xFFFC;
            if ((s & 3) != rpl || !stack.IsWritableData() || stack.Dpl() != rpl)
                return Fail(X86RaiseGeneralProtection(sCode));
            if (!stack.Present()) return Fail(X86RaiseSegmentNotPresent(sCode));
        }
    }

    // The flags image, with CPL and IOPL as before the instruction.
    const u32 p = f.flags, e = static_cast<u32>(X86Rflags);
    u32 image = (p & 0x4DD5) | (e & 0xFFFFB22A);
    if (f.size != 2) image = (image & 0xFFDAFFFF) | (p & 0x250000);
    if (X86Cpl <= Iopl()) image = (image & ~0x200u) | (p & 0x200);
    if (X86Cpl == 0) {
        image = (image & ~0x3000u) | (p & 0x3000);
        if (f.size != 2) image = (image & ~0x180000u) | (p & 0x180000);
    }
    CommitImage(image);

    if (!X86LoadCodeSegmentProt(X86SegCs, c)) return RollBack(f);
    if (outer) X86SetCpl(rpl);
    X86Rip = f.ip;
    if (!outer && !was64) {
        Rsp() = afterPop;
        return true;
    }
    LoadStack(s, stack, nullStack);
    Rsp() = sp;
    X86SetStackSizeRecord();
    if (outer) X86NullOuterDataSegments();
    return true;
}

}  // namespace

bool X86Iret() {
    Frame f{};
    f.entryRsp = Rsp();
    f.oldFlags = X86Rflags;
    X86SetTransferSizes();
    f.size = X86CurrentOperandSize == 0 ? 2 : X86CurrentOperandSize < 0 ? 4 : 8;
    switch (X86CpuMode) {
        case 0: return RealIret(f);
        case 2: return V86Iret(f);
        default: return (X86Rflags & 0x4000) ? NestedTaskReturn() : ProtectedIret(f);
    }
}
