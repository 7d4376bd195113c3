// Physical memory as the paging code reaches it: the page entry of an
// address, reads and writes of RAM and device pages with the halving rule,
// runs of bytes through the memory map or the bus, and the guest physical
// writes that keep translated code coherent. Addresses are 64-bit; nothing
// at or above 4 GB reaches the map (reads give the open-bus value, writes
// are dropped), and no run is contiguous across 4 GB.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"
#include "framework/page_entry.h"

namespace paging {

// Page kinds of an entry's flags.
inline constexpr u32 kReadRam = 0x01, kReadDevice = 0x05;
inline constexpr u32 kWriteRam = 0x02, kWriteDevice = 0x0A;
inline u32 ReadKind(const emu::MemoryPageEntry* e) { return e->flags & emu::kDirectReadMask; }
inline u32 WriteKind(const emu::MemoryPageEntry* e) { return e->flags & emu::kDirectWriteMask; }

// The entry answering for p: its 1 KB entry up to the end of the fine
// table, else its megabyte's entry. Null when the CPU has no memory view.
const emu::MemoryPageEntry* PageEntryOf(u32 p);
// Host address of byte p on a RAM page through the entry's read (write)
// context: a fine entry's context is its 1 KB page, a megabyte entry's its
// megabyte.
u8* ReadHostOf(const emu::MemoryPageEntry* e, u32 p);
u8* WriteHostOf(const emu::MemoryPageEntry* e, u32 p);
// The start of p's 1 KB page on such a page (what the caches record).
inline u8* GranuleOf(u8* host, u32 p) { return host - (p & 0x3FF); }

// Device access of n bytes (1-16; 6, 10 and 16 in their pieces 4+2, 8+2,
// 8+8), each piece offered whole and halved when declined; a declined byte
// reads the RAM block below the RAM size, else the open-bus byte, and is
// stored into the RAM block below the RAM size, else dropped.
void DeviceRead(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek);
void DeviceWrite(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in);

// n bytes inside one 1 KB page below 4 GB from a RAM or device page; false
// (nothing read) for other kinds. entry and granule report what was used
// (granule null for a device page) for the caches.
bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule);

// True when n bytes at p are one physical run: the last byte's address q
// is p + n - 1 without passing 4 GB.
inline bool Contiguous(u64 p, u64 q, u32 n) {
    return q == p + (n - 1) && (p >> 32) == (q >> 32) && ((p + (n - 1)) >> 32) == (p >> 32);
}
// A run of n physical bytes read through the memory map (below 4 GB) or the
// bus (open bus above); pieces past a 4 GB boundary continue at the next
// high half under the high half of the address mask.
void ReadRun(u64 p, u32 n, u8* out, bool peek);
u8 ReadByte(u64 p, bool peek);

// Guest physical writes of n bytes (1-16, in the pieces above) with code invalidation;
// above 4 GB nothing is stored. slowRule: the owning instruction of the
// first byte gets the interpret stub rather than a retranslation.
bool WritePhys(u64 p, u32 n, const u8* bytes, bool slowRule);

// p advanced by k as the physical-write and bus rules do: a carry out of
// the low half goes to the next high half under the mask's high half.
u64 AdvancePhysical(u64 p, u32 k);

}  // namespace paging
