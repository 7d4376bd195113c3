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

inline const emu::MemoryPageEntry* PageEntryOf(u32 p) { return X86LookupPhysicalPage(p).entry; }

inline void DeviceRead(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek) {
    X86DeviceRead(e, p, n, out, peek);
}
inline void DeviceWrite(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in) { X86DeviceWrite(e, p, n, in); }

// n bytes inside one 1 KB page below 4 GB from a RAM or device page; false
// (nothing read) for other kinds. entry and granule report what was used
// for the caches: granule null for a device page, both null for a RAM
// entry without a buffer, which reads as open bus.
bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule);
// The same for a store through map, the entry of p's page: false (nothing
// stored) unless map is plain RAM or a device page; a RAM entry without a
// buffer drops the bytes and reports no entry.
bool WriteInPage(const emu::MemoryPageEntry* map, u32 p, u32 n, const u8* in, const emu::MemoryPageEntry** entry,
                 u8** granule);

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
