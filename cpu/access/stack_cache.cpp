#include "cpu/access/stack_cache.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/access/engine.h"
#include "cpu/core/caches.h"
#include "cpu/paging/paging.h"
#include "foundation/host_services.h"

namespace {

// Whatever the cached forms do not serve goes to the checked access: 64-bit
// code, alignment checking, PAE paging, 8086-class word offsets and the
// generic forms forced.
bool TakesChecked(u32 n) {
    return X86ForceGenericAccessors || X86LongSubMode > 0 || X86AlignmentCheckActive || X86PaePaging ||
           (n == 2 && CpuModelCode < 0x2000);
}

// The physical address of a stack access at linear through a hit in the
// TLB set (paging on) or the address mask (paging off); false on a miss.
bool StackPhysical(u32 linear, u32 set, u32& p) {
    if (X86PagingOn) {
        const X86TlbEntryLegacy& e = X86LegacyTlb[set][X86TlbSlot(linear)];
        if (!X86LegacyTlbHit(e, (linear & 0xFFFFF000) | X86Cpl)) return false;
        p = e.physicalPage | (linear & 0xFFF);
    } else {
        p = linear & static_cast<u32>(X86MemoryMapView.addressMask);
    }
    return true;
}

// The fine-table entry of an access of n bytes inside the 1 KB page of p;
// null when the access leaves the page or the table does not cover it.
const emu::MemoryPageEntry* FineEntry(u32 p, u32 n) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    if ((p & 0x3FF) > 0x400 - n || v.pageTable == nullptr || v.pageTableLimit == 0 || p > v.pageTableLimit)
        return nullptr;
    return &v.pageTable[p >> 10];
}

// The n bytes at key through the read cache, when it covers them.
bool ReadProbe(u8 keyKind, u32 key, u8* out, u32 n) {
    const X86OneEntryPageCache& c = X86StackReadCache;
    if (!X86OneEntryHit(c, keyKind, key, n, X86SegSs.Generation)) return false;
    common::CopyFewBytes(out, c.host + (key & 0x3FF), n);
    return true;
}

// The stack read through the last-stack-page read cache, keyed as the write
// cache is. It holds plain RAM pages only; a device page inside one 1 KB
// page is read through its handler, uncached; a page crossing, a TLB miss,
// any other page or a fault is the checked read's.
template <typename T>
bool CachedStackRead(emu::CX86CpuCore* cpu, u32 offset, T* out, bool (*checked)(emu::CX86CpuCore*, u32, T*)) {
    constexpr u32 n = sizeof(T);
    const X86SegmentRegister& ss = X86SegSs;
    if (TakesChecked(n)) return checked(cpu, offset, out);
    u8 bytes[n];
    const bool offsetKeyed = ss.PageCacheKind != 0;
    const u32 linear = static_cast<u32>(ss.Base + offset);
    if (offsetKeyed && ReadProbe(kPageKeyOffset, offset, bytes, n)) {
        std::memcpy(out, bytes, n);
        return true;
    }
    if (!(ss.Attributes & kSegReadable) || offset < ss.LowerBound ||
        static_cast<u64>(offset) + (n - 1) > ss.UpperBound)
        return checked(cpu, offset, out);
    if (!offsetKeyed && ReadProbe(kPageKeyLinear, linear, bytes, n)) {
        std::memcpy(out, bytes, n);
        return true;
    }
    u32 p;
    if (!StackPhysical(linear, kTlbRead, p)) return checked(cpu, offset, out);
    const emu::MemoryPageEntry* entry = FineEntry(p, n);
    if (entry == nullptr) return checked(cpu, offset, out);
    // A device page is read in place and never cached.
    if (X86ReadClass(entry) == kReadClassDevice) {
        X86DeviceRead(entry, p, n, bytes);
        std::memcpy(out, bytes, n);
        return true;
    }
    if (X86ReadClass(entry) != kReadClassRam || entry->readContext == nullptr) return checked(cpu, offset, out);
    u8* host = static_cast<u8*>(entry->readContext);
    std::memcpy(out, host + (p & 0x3FF), n);
    if (offsetKeyed) {
        if (x86access::PageInsideBounds(&ss, offset, 0x40F))
            X86FillOneEntry(X86StackReadCache, kPageKeyOffset, offset, host, p & ~0x3FFu, entry, ss.Generation);
    } else {
        X86FillOneEntry(X86StackReadCache, kPageKeyLinear, linear, host, p & ~0x3FFu, entry, ss.Generation);
    }
    return true;
}

// The stored n bytes through the entry, when it covers them.
bool Probe(u8 keyKind, u32 key, const u8* bytes, u32 n) {
    X86OneEntryPageCache& c = X86StackWriteCache;
    if (!X86OneEntryHit(c, keyKind, key, n, X86SegSs.Generation)) return false;
    const u32 g = key & 0x3FF;
    if (c.host != nullptr) {
        std::memcpy(c.host + g, bytes, n);
    } else {
        X86DeviceWrite(c.mapEntry, c.physicalPage + g, n, bytes);
    }
    return true;
}

template <typename T>
bool CachedStackWrite(emu::CX86CpuCore* cpu, u32 offset, T value, bool (*checked)(emu::CX86CpuCore*, u32, T)) {
    constexpr u32 n = sizeof(T);
    const X86SegmentRegister& ss = X86SegSs;
    if (TakesChecked(n)) return checked(cpu, offset, value);
    u8 bytes[n];
    std::memcpy(bytes, &value, n);
    const bool offsetKeyed = ss.PageCacheKind != 0;
    const u32 linear = static_cast<u32>(ss.Base + offset);
    if (offsetKeyed && Probe(kPageKeyOffset, offset, bytes, n)) return true;
    if (offset < ss.LowerBound || static_cast<u64>(offset) + (n - 1) > ss.UpperBound) return checked(cpu, offset, value);
    if (!offsetKeyed && Probe(kPageKeyLinear, linear, bytes, n)) return true;
    u32 p;
    if (!StackPhysical(linear, kTlbWrite, p)) return checked(cpu, offset, value);
    // In one 1 KB page of the fine table: plain RAM or a device here,
    // translated code and everything else by the checked write.
    const emu::MemoryPageEntry* entry = FineEntry(p, n);
    if (entry == nullptr) return checked(cpu, offset, value);
    const u32 kind = X86WriteClass(entry);
    u8* host = nullptr;
    if (kind == kWriteClassRam) {
        host = static_cast<u8*>(entry->writeContext);
        if (host == nullptr) return checked(cpu, offset, value);
        std::memcpy(host + (p & 0x3FF), bytes, n);
    } else if (kind == kWriteClassDevice) {
        X86DeviceWrite(entry, p, n, bytes);
    } else {
        return checked(cpu, offset, value);
    }
    // The fill window of an offset-keyed page: inside the bounds with 16
    // bytes of slack, the sum in 64 bits.
    if (offsetKeyed) {
        if (x86access::PageInsideBounds(&ss, offset, 0x40F))
            X86FillOneEntry(X86StackWriteCache, kPageKeyOffset, offset, host, p & ~0x3FFu, entry, ss.Generation);
    } else {
        X86FillOneEntry(X86StackWriteCache, kPageKeyLinear, linear, host, p & ~0x3FFu, entry, ss.Generation);
    }
    return true;
}

}  // namespace

bool MemWriteStackWordCached(emu::CX86CpuCore* cpu, u32 offset, u16 value) {
    return CachedStackWrite<u16>(cpu, offset, value, MemWriteStackWordChecked);
}
bool MemWriteStackDwordCached(emu::CX86CpuCore* cpu, u32 offset, u32 value) {
    return CachedStackWrite<u32>(cpu, offset, value, MemWriteStackDwordChecked);
}
bool MemWriteStackQwordCached(emu::CX86CpuCore* cpu, u32 offset, u64 value) {
    return CachedStackWrite<u64>(cpu, offset, value, MemWriteStackQwordChecked);
}

bool MemReadStackWordCached(emu::CX86CpuCore* cpu, u32 offset, u16* out) {
    return CachedStackRead<u16>(cpu, offset, out, MemReadStackWordChecked);
}
bool MemReadStackDwordCached(emu::CX86CpuCore* cpu, u32 offset, u32* out) {
    return CachedStackRead<u32>(cpu, offset, out, MemReadStackDwordChecked);
}
bool MemReadStackQwordCached(emu::CX86CpuCore* cpu, u32 offset, u64* out) {
    return CachedStackRead<u64>(cpu, offset, out, MemReadStackQwordChecked);
}

namespace {

u64& Rsp() { return X86Gpr[kRegRsp]; }

// POP through a cached read: SP or ESP by SS.B, moved only after the read
// succeeded and was not stopped (JitCheckedStop); 64-bit code takes the
// generic pop.
template <typename T, bool (*Read)(emu::CX86CpuCore*, u32, T*), bool (*Generic)()>
bool PopCached() {
    if (X86LongSubMode > 0) return Generic();
    T value;
    if (X86SegSs.Attributes & kSegBig) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp());
        if (!Read(nullptr, esp, &value) || JitCheckedStop) return false;
        Rsp() = static_cast<u32>(esp + sizeof(T));
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp());
        if (!Read(nullptr, sp, &value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(sp + sizeof(T));
    }
    std::memcpy(X86Operand.value, &value, sizeof(T));
    return true;
}

template <typename T, bool (*Write)(emu::CX86CpuCore*, u32, T), bool (*Generic)()>
bool PushCached() {
    if (X86LongSubMode > 0) return Generic();
    T value;
    std::memcpy(&value, X86Operand.value, sizeof(T));
    if (X86SegSs.Attributes & kSegBig) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp()) - sizeof(T);
        if (!Write(nullptr, esp, value) || JitCheckedStop) return false;
        Rsp() = esp;
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp() - sizeof(T));
        if (!Write(nullptr, sp, value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | sp;
    }
    return true;
}

}  // namespace

bool MemPopWordSsCached() { return PopCached<u16, MemReadStackWordCached, MemPopWord>(); }
bool MemPopDwordSsCached() { return PopCached<u32, MemReadStackDwordCached, MemPopDword>(); }
bool MemPushWordSsCached() { return PushCached<u16, MemWriteStackWordCached, MemPushWord>(); }
bool MemPushDwordSsCached() { return PushCached<u32, MemWriteStackDwordCached, MemPushDword>(); }

X86AccessorFn X86StackFormRoutine(X86Form form) {
    switch (form) {
        case X86Form::PopWordSsCached: return MemPopWordSsCached;
        case X86Form::PopDwordSsCached: return MemPopDwordSsCached;
        case X86Form::PushWordSsCached: return MemPushWordSsCached;
        case X86Form::PushDwordSsCached: return MemPushDwordSsCached;
        default: return nullptr;
    }
}

bool X86StackFormsFit() { return !X86ForceGenericAccessors && X86LongSubMode <= 0 && !X86PaePaging; }
