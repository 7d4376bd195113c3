// Segment-register loads: the descriptor fetch and Accessed write-back,
// data and stack segment loads in every mode, CS loads with the switch
// between 64-bit and compatibility code, and the forms translated code
// calls.
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

// The linear address of a table entry: 32-bit and A20 masked outside long
// mode; in long mode 64-bit with only the low half masked.
u64 TableAddress(u64 base, u64 offset) {
    const u64 mask = X86MemoryMapView.addressMask & 0xFFFFFFFFull;
    if (!InLongMode()) return static_cast<u32>(base + offset) & mask;
    const u64 sum = base + offset;
    return (sum & ~0xFFFFFFFFull) | (sum & mask);
}

bool ReadSystemQword(u64 address, u64* out) {
    if (!InLongMode()) return MemSystemReadQword(static_cast<u32>(address), out, true);
    return MemSystemReadQwordPae(address, out, true);
}

bool WriteSystemQword(u64 address, u64 value) {
    if (!InLongMode()) return MemSystemWriteQword(static_cast<u32>(address), value, true);
    return MemSystemWriteQwordPae(address, value, true);
}

// Sets Accessed in the descriptor and in its table entry when it is clear.
bool MarkAccessed(X86Descriptor& d) {
    if (d.high & 0x100) return true;
    d.high |= 0x100;
    return X86StoreDescriptor(d);
}

// Fills a segment object from a checked descriptor: image, selector, DPL
// and the decoded fields. Only CS passes the sub-mode.
void Commit(X86SegmentRegister& s, u16 selector, const X86Descriptor& d, i32* longModeFlag) {
    SetRawDescriptor(s, d.low, d.high);
    s.Selector = selector;
    s.PageCacheKind = 0;
    X86DecodeDescriptor(s, longModeFlag);
}

// Real and virtual-8086 loads: base = selector x 16; in V86 mode D/B goes
// and the image is rebuilt around the new base (limit, bounds and the
// other attributes stay).
void LoadRealSelector(X86SegmentRegister& s, u16 selector) {
    s.Selector = selector;
    s.Base = (static_cast<u32>(selector) << 4) & static_cast<u32>(X86MemoryMapView.addressMask);
    if (X86CpuMode != 2) return;
    s.Attributes &= ~kSegBig;
    const u32 limit = s.Limit > 0xFFFFF ? 0xFFFFF : s.Limit;
    u8* d = s.RawDescriptor;
    d[0] = static_cast<u8>(limit);
    d[1] = static_cast<u8>(limit >> 8);
    d[6] = static_cast<u8>((limit >> 16) & 15);
    d[2] = static_cast<u8>(s.Base);
    d[3] = static_cast<u8>(s.Base >> 8);
    d[4] = static_cast<u8>(s.Base >> 16);
    d[7] = 0;
}

// A real-mode register that stays in low memory with a 64 KB limit keeps
// its installed real-mode accessors: a bump retires what was cached by it,
// a changed page-cache kind re-installs the write and RMW-read slots.
bool KeepsRealAccessors(const X86SegmentRegister& s, u16 oldSelector) {
    return X86CpuMode == 0 && s.AccessorKind == kAccessorsReal && oldSelector <= 0x9000 && s.Selector <= 0x9000 &&
           s.UpperBound == 0xFFFF;
}

void FinishDataLoad(X86SegmentRegister& s, u16 oldSelector, u16 oldKind) {
    s.PageCacheKind = X86DerivePageCacheKind(s);
    if (!KeepsRealAccessors(s, oldSelector)) {
        X86ReinstallSegmentAccessors(s);
    } else if (s.PageCacheKind == oldKind) {
        X86BumpSegmentGeneration(s);
    } else {
        X86InstallRealWriteAccessors(s);
    }
}

void EmptyStackCaches() {
    X86EmptyOneEntry(X86StackReadCache);
    X86EmptyOneEntry(X86StackWriteCache);
}

// The checks of a protected-mode SS load up to the commit.
bool CheckStackDescriptor(u16 selector, u8 check, X86Descriptor* d) {
    if (!X86FetchDescriptor(selector, d)) return false;
    const u16 code = SelectorCode(selector);
    if (!d->IsWritableData()) return GpFault(code);
    if (check && (d->Dpl() != X86Cpl || d->Dpl() != (selector & 3))) return GpFault(code);
    if (!d->Present()) return SsFault(code);
    return MarkAccessed(*d);
}

// The protected-mode SS load; *done is set when the 64-bit null SS was
// taken, which needs no further bookkeeping.
bool LoadStackProt(X86SegmentRegister& s, u16 selector, u8 check, bool* done) {
    *done = false;
    if (NullSelector(selector)) {
        // 64-bit code may run on a null SS at CPL 0-2 (RPL = CPL).
        if (X86LongSubMode != 1 || X86Cpl > 2 || selector != X86Cpl) return GpFault(0);
        X86MakeSegmentNull(s);
        X86StackAddressSize = 1;
        *done = true;
        return true;
    }
    X86Descriptor d;
    if (!CheckStackDescriptor(selector, check, &d)) return false;
    Commit(s, selector, d, nullptr);
    X86SetStackSizeRecord();
    return true;
}

}  // namespace

u32 X86Descriptor::Limit() const {
    u32 limit = (high & 0xF0000) | (low & 0xFFFF);
    if (high & 0x800000) limit = limit << 12 | 0xFFF;
    return limit;
}

bool X86FetchDescriptor(u16 selector, X86Descriptor* out, bool wide, u32 limitVector) {
    const u32 index = selector & 0xFFF8;
    const bool local = (selector & 4) != 0;
    const u64 limit = local ? X86Ldtr.Limit : X86GdtrLimit;
    const u64 base = local ? X86Ldtr.Base : X86GdtrBase;
    if (static_cast<u64>(index) + (wide ? 15 : 7) > limit) return SelectorFault(limitVector, SelectorCode(selector));
    X86Descriptor d;
    d.address = TableAddress(base, index);
    u64 value;
    if (!ReadSystemQword(d.address, &value)) return false;
    d.low = static_cast<u32>(value);
    d.high = static_cast<u32>(value >> 32);
    *out = d;
    return true;
}

bool X86FetchDescriptorUpper(u16 selector, const X86Descriptor& d, u64* upper) {
    const bool local = (selector & 4) != 0;
    const u64 limit = local ? X86Ldtr.Limit : X86GdtrLimit;
    if ((selector & 0xFFF8) + 15ull > limit) return GpFault(SelectorCode(selector));
    const u64 sum = d.address + 8;
    const u64 at = InLongMode() ? (sum & ~0xFFFFFFFFull) | (sum & X86MemoryMapView.addressMask & 0xFFFFFFFFull)
                                : static_cast<u32>(sum) & X86MemoryMapView.addressMask;
    return ReadSystemQword(at, upper);
}

bool X86StoreDescriptor(const X86Descriptor& d) { return WriteSystemQword(d.address, d.Qword()); }

bool X86DescriptorReadable(u8 access, u16 selector, bool checkPrivilege) {
    if ((access & 0x10) == 0) return false;
    if (access & 0x08) {
        if ((access & 0x02) == 0) return false;
        if (access & 0x04) return true;
    }
    const u32 dpl = (access >> 5) & 3;
    return !checkPrivilege || (dpl >= X86Cpl && dpl >= (selector & 3u));
}

bool X86SelectorReadable(u16 selector, bool checkPrivilege) {
    if (X86CpuMode != 1 || (selector & 0xFFFC) == 0) return true;
    const u64 limit = (selector & 4) ? X86Ldtr.Limit : X86GdtrLimit;
    if ((selector & 0xFFF8) + 7ull > limit) return false;
    X86Descriptor d;
    return X86FetchDescriptor(selector, &d) && X86DescriptorReadable(d.Access(), selector, checkPrivilege);
}

void X86MakeSegmentNull(X86SegmentRegister& s) {
    s.Attributes = 0;
    s.LowerBound = 0xFFFFFFFF;
    s.UpperBound = 0;
    s.Limit = 0;
    std::memset(s.RawDescriptor, 0, sizeof s.RawDescriptor);
    s.PageCacheKind = 0;
    s.Selector = 0;
}

void X86NullOuterDataSegments() {
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegDs, &X86SegFs, &X86SegGs}) {
        const u32 a = s->Attributes;
        const bool reachable = (a & kSegData) || ((a & kSegCode) && !(a & kSegConforming));
        if (a != 0 && reachable && s->Dpl < X86Cpl) X86MakeSegmentNull(*s);
    }
}

void X86SetStackSizeRecord() {
    X86StackAddressSize = X86LongSubMode > 0 ? 1 : (X86SegSs.Attributes & kSegBig) ? -1 : 0;
}

bool X86LoadSegmentProt(X86SegmentRegister& s, u16 selector, u8 check) {
    if (X86CpuMode != 1) {
        LoadRealSelector(s, selector);
        return true;
    }
    if (NullSelector(selector)) {
        X86MakeSegmentNull(s);
        return true;
    }
    X86Descriptor d;
    if (!X86FetchDescriptor(selector, &d)) return false;
    const u16 code = SelectorCode(selector);
    const u8 access = d.Access();
    if (!(access & 0x10)) return GpFault(code);
    bool conforming = false;
    if (access & 0x08) {
        if (!(access & 0x02)) return GpFault(code);
        conforming = (access & 0x04) != 0;
    }
    if (check && !conforming && (d.Dpl() < X86Cpl || (selector & 3) > d.Dpl())) return GpFault(code);
    if (!d.Present()) return NpFault(code);
    if (!MarkAccessed(d)) return false;
    Commit(s, selector, d, nullptr);
    return true;
}

bool X86LoadStackSegmentProt(X86SegmentRegister& s, u16 selector, u8 check) {
    if (X86CpuMode != 1) {
        LoadRealSelector(s, selector);
    } else {
        bool done;
        if (!LoadStackProt(s, selector, check, &done)) return false;
        if (done) return true;
    }
    s.PageCacheKind = X86DerivePageCacheKind(s);
    EmptyStackCaches();
    X86ReinstallSegmentAccessors(s);
    return true;
}

bool X86LoadStackSegment(X86SegmentRegister& s, u16 selector, u8 check) {
    // MOV SS and POP SS hold off interrupts for one instruction in every
    // mode, so that the stack pointer can follow.
    if (X86CpuMode == 1) {
        if (!X86LoadStackSegmentProt(s, selector, check)) return false;
        X86InterruptShadow = 1;
        return true;
    }
    const u16 oldSelector = s.Selector;
    const u16 oldKind = s.PageCacheKind;
    LoadRealSelector(s, selector);
    X86InterruptShadow = 1;
    s.PageCacheKind = X86DerivePageCacheKind(s);
    EmptyStackCaches();
    if (!KeepsRealAccessors(s, oldSelector)) {
        X86ReinstallSegmentAccessors(s);
    } else if (s.PageCacheKind == oldKind) {
        X86BumpSegmentGeneration(s);
    } else {
        X86InstallRealStackWriteAccessors(s);
    }
    return true;
}

bool X86LoadSegmentRegister(X86SegmentRegister& s, u16 selector, u8 check) {
    if (&s == &X86SegSs) return X86LoadStackSegment(s, selector, check);
    const u16 oldSelector = s.Selector;
    const u16 oldKind = s.PageCacheKind;
    if (!X86LoadSegmentProt(s, selector, check)) return false;
    FinishDataLoad(s, oldSelector, oldKind);
    return true;
}

namespace {
u16 HelperSelector() {
    u16 selector;
    std::memcpy(&selector, X86HelperSource, 2);
    return selector;
}
}  // namespace

bool X86LoadSegmentFromHelper() {
    return X86LoadSegmentRegister(*static_cast<X86SegmentRegister*>(X86HelperDest), HelperSelector(), 1);
}
bool X86LoadDsFromHelper() { return X86LoadSegmentRegister(X86SegDs, HelperSelector(), 1); }
bool X86LoadEsFromHelper() { return X86LoadSegmentRegister(X86SegEs, HelperSelector(), 1); }
bool X86LoadFsFromHelper() { return X86LoadSegmentRegister(X86SegFs, HelperSelector(), 1); }
bool X86LoadGsFromHelper() { return X86LoadSegmentRegister(X86SegGs, HelperSelector(), 1); }

// ---- CS

namespace {

void FinishCodeLoad() {
    X86SegCs.PageCacheKind = X86DerivePageCacheKind(X86SegCs);
    X86EmptyOneEntry(X86CodePageCache);
}

bool LoadCodeProt(X86SegmentRegister& s, u16 selector) {
    if (NullSelector(selector)) return GpFault(0);
    X86Descriptor d;
    if (!X86FetchDescriptor(selector, &d)) return false;
    const u16 code = SelectorCode(selector);
    if (!d.IsCode()) return GpFault(code);
    if (!d.Present()) return NpFault(code);
    if (!MarkAccessed(d)) return false;
    if (&s != &X86SegCs) {
        Commit(s, selector, d, nullptr);
        return true;
    }
    const i32 oldSubMode = X86LongSubMode;
    Commit(s, selector, d, oldSubMode != 0 ? &X86LongSubMode : nullptr);
    X86FollowCodeMode();
    FinishCodeLoad();
    if (X86LongSubMode != oldSubMode) {
        // Every register takes the set of the new sub-mode (64-bit code
        // addresses linearly), and nothing translated for the old one
        // may hit.
        X86RefreshSegmentAccessors();
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    } else {
        X86ReinstallSegmentAccessors(s);
    }
    return true;
}

}  // namespace

bool X86LoadCodeSegmentProt(X86SegmentRegister& s, u16 selector) {
    ResetCodePosition();
    if (X86CpuMode == 1) return LoadCodeProt(s, selector);
    LoadRealSelector(s, selector);
    if (&s != &X86SegCs) return true;
    FinishCodeLoad();
    X86ReinstallSegmentAccessors(s);
    return true;
}

bool X86LoadCodeSegment(X86SegmentRegister& s, u16 selector) {
    ResetCodePosition();
    if (X86CpuMode == 1) return LoadCodeProt(s, selector);
    const u16 oldSelector = s.Selector;
    const u16 oldKind = s.PageCacheKind;
    LoadRealSelector(s, selector);
    if (&s != &X86SegCs) return true;
    FinishCodeLoad();
    const bool crosses = (oldSelector > 0x9000) != (selector > 0x9000);
    if (s.AccessorKind != kAccessorsReal || crosses || s.UpperBound != 0xFFFF) {
        X86ReinstallSegmentAccessors(s);
    } else if (s.PageCacheKind != oldKind) {
        X86InstallRealCodeWriteAccessors(s);
    } else {
        X86BumpSegmentGeneration(s);
        if (selector != oldSelector) s.TranslateCode = X86SelectCodeTranslator;
    }
    return true;
}
