#include "cpu/access/stack_cache.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/access/engine.h"
#include "cpu/core/caches.h"

namespace {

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
    if (X86ForceGenericAccessors || X86LongSubMode > 0 || X86AlignmentCheckActive || X86PaePaging ||
        (n == 2 && CpuModelCode < 0x2000))
        return checked(cpu, offset, value);
    u8 bytes[n];
    std::memcpy(bytes, &value, n);
    const bool offsetKeyed = ss.PageCacheKind != 0;
    const u32 linear = static_cast<u32>(ss.Base + offset);
    if (offsetKeyed && Probe(kPageKeyOffset, offset, bytes, n)) return true;
    if (offset < ss.LowerBound || static_cast<u64>(offset) + (n - 1) > ss.UpperBound) return checked(cpu, offset, value);
    if (!offsetKeyed && Probe(kPageKeyLinear, linear, bytes, n)) return true;
    u32 p;
    if (X86PagingOn) {
        const X86TlbEntryLegacy& e = X86LegacyTlb[kTlbWrite][(linear >> 12) & 0xFFF];
        if (!X86LegacyTlbHit(e, (linear & 0xFFFFF000) | X86Cpl)) return checked(cpu, offset, value);
        p = e.physicalPage | (linear & 0xFFF);
    } else {
        p = linear & static_cast<u32>(X86MemoryMapView.addressMask);
    }
    // In one 1 KB page of the fine table: plain RAM or a device here,
    // translated code and everything else by the checked write.
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    if ((p & 0x3FF) > 0x400 - n || v.pageTable == nullptr || v.pageTableLimit == 0 || p > v.pageTableLimit)
        return checked(cpu, offset, value);
    const emu::MemoryPageEntry* entry = &v.pageTable[p >> 10];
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
