// Physical memory as the paging code reaches it, on the memory-map steps of
// the accessors (cpu/access): the page entry of an address, RAM and device
// pages with the halving rule, runs through the map, and the guest
// physical writes that keep translated code coherent. Nothing at or above
// 4 GB reaches the map (reads give the open-bus value, writes are dropped),
// and no run is contiguous across 4 GB.
#pragma once

#include "cpu/access/access.h"
#include "cpu/core/state.h"
#include "foundation/types.h"
#include "framework/page_entry.h"

namespace paging {

inline constexpr u32 kWriteRam = kWriteClassRam, kWriteDevice = kWriteClassDevice;
inline u32 WriteKind(const emu::MemoryPageEntry* e) { return X86WriteClass(e); }

inline const emu::MemoryPageEntry* PageEntryOf(u32 p) { return X86LookupPhysicalPage(p).entry; }
// Host address of byte p on a RAM page through the entry's write context.
inline u8* WriteHostOf(const emu::MemoryPageEntry* e, u32 p) {
    const X86PhysicalPage page = X86LookupPhysicalPage(p);
    return static_cast<u8*>(e->writeContext) + page.offset;
}
// The start of p's 1 KB page on such a page (what the caches record).
inline u8* GranuleOf(u8* host, u32 p) { return host - (p & 0x3FF); }

inline void DeviceRead(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek) {
    X86DeviceRead(e, p, n, out, peek);
}
inline void DeviceWrite(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in) { X86DeviceWrite(e, p, n, in); }

// n bytes inside one 1 KB page below 4 GB from a RAM or device page; false
// (nothing read) for other kinds. entry and granule report what was used
// (granule null for a device page) for the caches.
bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule);

// True when n bytes at p are one physical run: the last byte's address q
// is p + n - 1 without passing 4 GB.
inline bool Contiguous(u64 p, u64 q, u32 n) {
    return q == p + (n - 1) && (p >> 32) == (q >> 32) && ((p + (n - 1)) >> 32) == (p >> 32);
}
inline void ReadRun(u64 p, u32 n, u8* out, bool peek) { X86ReadPhysical(p, n, out, peek); }
inline u8 ReadByte(u64 p, bool peek) {
    u8 value;
    X86ReadPhysical(p, 1, &value, peek);
    return value;
}
// slowRule: the owning instruction of the first byte gets the interpret
// stub rather than a retranslation.
inline bool WritePhys(u64 p, u32 n, const u8* bytes, bool slowRule) {
    return WritePhysBytes(p, bytes, n, false, slowRule);
}

}  // namespace paging
