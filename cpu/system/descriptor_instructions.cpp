// LLDT, LTR, LAR and LSL. In long mode LDT and TSS descriptors are 16
// bytes: the second qword holds base bits 32-63 and a type field that must
// be 0.
#include "cpu/core/branches.h"
#include "cpu/core/segments.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

// S and type bits of a descriptor (bits 8-12 of the high dword).
u32 SystemType(const X86Descriptor& d) { return (d.high >> 8) & 0x1F; }
bool UpperTypeClear(u64 upper) { return ((upper >> 40) & 0x1F) == 0; }

// A GDT entry for LLDT and LTR; in long mode the whole 16-byte entry with
// its upper type checked.
bool FetchGdtSystem(u16 selector, bool wide, X86Descriptor* d, u64* upper) {
    const u16 code = SelectorCode(selector);
    if (selector & 4) return GpFault(code);
    if (!X86FetchDescriptor(selector, d, wide)) return false;
    *upper = 0;
    if (!wide) return true;
    if (!X86FetchDescriptorUpper(selector, *d, upper)) return false;
    return UpperTypeClear(*upper) || GpFault(code);
}

void CommitSystem(X86SegmentRegister& s, u16 selector, const X86Descriptor& d, u64 upper) {
    SetRawDescriptor(s, d.low, d.high);
    s.Selector = selector;
    s.PageCacheKind = 0;
    X86DecodeDescriptor(s, nullptr);
    s.Base |= (upper & 0xFFFFFFFFull) << 32;
}

void SetZf(bool set) { X86Rflags = set ? X86Rflags | kFlagZero : X86Rflags & ~kFlagZero; }

// The descriptor of LAR and LSL if the instruction accepts it: false with
// *accepted clear for a rejected selector, false with a fault queued when
// a read faulted.
bool FetchAccessible(u16 selector, bool lar, X86Descriptor* d, bool* accepted) {
    *accepted = false;
    if (NullSelector(selector)) return true;
    const u64 limit = (selector & 4) ? X86Ldtr.Limit : X86GdtrLimit;
    if ((selector & 0xFFF8) + 7ull > limit) return true;
    if (!X86FetchDescriptor(selector, d)) return false;
    const u32 t = SystemType(*d);
    const bool segment = (t & 0x10) != 0;
    if (!segment) {
        const u32 longTypes = lar ? (1u << 2 | 1u << 9 | 1u << 11 | 1u << 12) : (1u << 2 | 1u << 9 | 1u << 11);
        const u32 tss16 = 1u << 1 | 1u << 3;
        const u32 legacyTypes = lar ? (longTypes | tss16 | 1u << 4 | 1u << 5) : (longTypes | tss16);
        if (!((InLongMode() ? longTypes : legacyTypes) >> t & 1)) return true;
        if (X86LongSubMode > 0 || (X86LongSubMode < 0 && t == 12)) {
            if ((selector & 0xFFF8) + 15ull > limit) return true;
            u64 upper;
            if (!X86FetchDescriptorUpper(selector, *d, &upper)) return false;
            if (!UpperTypeClear(upper)) return true;
        }
    }
    if ((t & 0x1C) != 0x1C && (d->Dpl() < X86Cpl || (selector & 3) > d->Dpl())) return true;
    *accepted = true;
    return true;
}

}  // namespace

bool X86Lldt(u16 selector) {
    if (NullSelector(selector)) {
        X86MakeSegmentNull(X86Ldtr);
        X86Ldtr.Selector = selector;
        return true;
    }
    X86Descriptor d;
    u64 upper;
    if (!FetchGdtSystem(selector, InLongMode(), &d, &upper)) return false;
    const u16 code = SelectorCode(selector);
    if (SystemType(d) != 2) return GpFault(code);
    if (!d.Present()) return NpFault(code);
    CommitSystem(X86Ldtr, selector, d, upper);
    return true;
}

bool X86Ltr(u16 selector) {
    if (NullSelector(selector)) return GpFault(0);
    X86Descriptor d;
    u64 upper;
    if (!FetchGdtSystem(selector, InLongMode(), &d, &upper)) return false;
    const u16 code = SelectorCode(selector);
    // An available TSS; long mode knows only the 64-bit one.
    if ((SystemType(d) & 0x17) != 1 || (InLongMode() && SystemType(d) != 9)) return GpFault(code);
    if (!d.Present()) return NpFault(code);
    const X86SegmentRegister saved = X86Tr;
    CommitSystem(X86Tr, selector, d, upper);
    X86Descriptor busy = d;
    busy.high |= 0x200;
    if (!X86StoreDescriptor(busy)) {
        X86Tr = saved;
        return false;
    }
    X86Tr.Attributes |= kSegBusy;
    X86Tr.RawDescriptor[5] |= 0x02;
    X86Tr.Dpl = 3;
    return true;
}

bool X86Lar(u16 selector, u32* rights) {
    if (X86CpuMode != 1) return UdFault();
    X86Descriptor d;
    bool accepted;
    if (!FetchAccessible(selector, true, &d, &accepted)) return false;
    if (accepted) *rights = d.high & 0x00FFFF00;
    SetZf(accepted);
    return true;
}

bool X86Lsl(u16 selector, u32* limit) {
    if (X86CpuMode != 1) return UdFault();
    X86Descriptor d;
    bool accepted;
    if (!FetchAccessible(selector, false, &d, &accepted)) return false;
    if (accepted) *limit = d.Limit();
    SetZf(accepted);
    return true;
}
