// Physical memory as the accessors reach it: page lookup through the CPU's
// view of the memory map, device access by halving, runs through the map's
// own reads and writes, the video window, and the guest physical writes with
// the translated-code step.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "framework/memory_map.h"

// While nonzero, RecordKeyOf gives no group, so accesses neither use nor fill segment page
// records.
u8 X86ForceGenericAccessors = 0;
// While null, stores skip both the translated-code step and the running-chain test.
X86CodeWriteHook JitCodeWriteHook = nullptr;

namespace {

constexpr u64 k4G = 0x100000000ull;

// The index wraps at 8: index 9 gives the same byte as index 1, bits 8 to 15 of openBus.
u8 OpenBusByte(u32 index) { return static_cast<u8>(emu::g_memoryTables.openBus >> (8 * (index & 7))); }

// A byte no device takes: RAM below the RAM size.
bool InRam(u64 physical) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    return v.ramBase != nullptr && physical < v.ramSize;
}

// The pieces of an access of n bytes: powers of two whole, 6, 10 and 16 in
// parts of at most 8 bytes.
template <typename Piece>
void ForPieces(u32 n, Piece piece) {
    // piece receives an offset and a length, low part first: 10 bytes become (0, 8) and then (8,
    // 2). Other lengths pass through whole, so callers must keep to 1, 2, 4, 8 and the three split
    // sizes; the map pieces treat an unlisted length as 8.
    switch (n) {
        case 6: piece(0u, 4u), piece(4u, 2u); break;
        case 10: piece(0u, 8u), piece(8u, 2u); break;
        case 16: piece(0u, 8u), piece(8u, 8u); break;
        default: piece(0u, n); break;
    }
}

void DeviceReadPiece(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek) {
    // The handler is offered the whole piece first, and a false answer means it refused. A refused
    // dword is retried as two words, and a refused word as two bytes, low half first, so one
    // access can call the handler up to seven times.
    if (e->readHandler(e->readContext, static_cast<u32>(p), static_cast<u32>(p >> 32), static_cast<i8>(n), out, peek))
        return;
    if (n == 1) {
        // The index is 0 whatever the byte's place in the access, so refused bytes outside RAM
        // read the same value.
        out[0] = InRam(p) ? X86MemoryMapView.ramBase[p] : OpenBusByte(0);
        return;
    }
    DeviceReadPiece(e, p, n / 2, out, peek);
    DeviceReadPiece(e, p + n / 2, n / 2, out + n / 2, peek);
}

void DeviceWritePiece(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in) {
    if (e->writeHandler(e->writeContext, static_cast<u32>(p), static_cast<u32>(p >> 32), static_cast<i8>(n), in))
        return;
    if (n == 1) {
        // A refused byte outside RAM is dropped without any report to the caller.
        if (InRam(p)) X86MemoryMapView.ramBase[p] = in[0];
        return;
    }
    DeviceWritePiece(e, p, n / 2, in);
    DeviceWritePiece(e, p + n / 2, n / 2, in + n / 2);
}

// One piece of 1, 2, 4 or 8 bytes wholly below 4 GB through the map.
void MapReadPiece(u32 p, u32 n, u8* out, bool peek) {
    switch (n) {
        case 1: out[0] = emu::MemoryMapReadByte(p, peek); return;
        case 2: {
            const u16 v = emu::MemoryMapReadWord(p, peek);
            std::memcpy(out, &v, 2);
            return;
        }
        case 4: {
            const u32 v = emu::MemoryMapReadDword(p, peek);
            std::memcpy(out, &v, 4);
            return;
        }
        default: {
            const u64 v = emu::MemoryMapReadQword(p, peek);
            std::memcpy(out, &v, 8);
            return;
        }
    }
}

void MapWritePiece(u32 p, u32 n, const u8* in) {
    switch (n) {
        case 1: emu::MemoryMapWriteByte(p, in[0]); return;
        case 2: {
            // The value is built by memcpy because in may point anywhere inside a longer buffer
            // and need not be aligned.
            u16 v;
            std::memcpy(&v, in, 2);
            emu::MemoryMapWriteWord(p, v);
            return;
        }
        case 4: {
            u32 v;
            std::memcpy(&v, in, 4);
            emu::MemoryMapWriteDword(p, v);
            return;
        }
        default: {
            u64 v;
            std::memcpy(&v, in, 8);
            emu::MemoryMapWriteQword(p, v);
            return;
        }
    }
}

// The memory map serves a RAM page itself; any other page calls out of the
// processor, which saves the guest x87 state first.
bool PlainRamEntry(const emu::MemoryPageEntry* e, bool write) {
    // RAM is recognised by its handler functions, either the 1 KB page or the megabyte kind, and
    // not by its context pointer.
    return write ? e->writeHandler == emu::RamPageWrite || e->writeHandler == emu::RamMegabyteWrite
                 : e->readHandler == emu::RamPageRead || e->readHandler == emu::RamMegabyteRead;
}
// An entry that runs no device: plain RAM, or nothing (refused reads,
// dropped writes), also through a forward to the map's default entry.
bool QuietEntry(const emu::MemoryPageEntry* e, bool write) {
    if (PlainRamEntry(e, write)) return true;
    // A forward counts as quiet just when its context is the default entry; a forward to another
    // entry might reach a device.
    const emu::MemoryPageEntry* none = &emu::g_memoryTables.defaultEntry;
    if (write)
        return e->writeHandler == emu::IgnoreWrite || (e->writeHandler == emu::ForwardWrite && e->writeContext == none);
    return e->readHandler == emu::DeclineRead || (e->readHandler == emu::ForwardRead && e->readContext == none);
}
bool QuietBytes(u64 physical, u32 size, bool write) {
    for (u32 k = 0; k < size; ++k) {
        const u64 p = physical + k;
        // Bytes at or above 4 GB run no device on the map route, so they cannot make the access
        // noisy.
        if (p < k4G && !QuietEntry(X86LookupPhysicalPage(static_cast<u32>(p)).entry, write)) return false;
    }
    return true;
}
bool PlainRam(u64 physical, u32 size, bool write) {
    // A run may end exactly at 4 GB: 8 bytes at 0xFFFFFFF8 pass, 8 bytes at 0xFFFFFFFC do not.
    if (physical + size > k4G) return false;
    // Testing the two ends is enough because a run of at most 16 bytes touches no more than two 1
    // KB pages.
    return PlainRamEntry(X86LookupPhysicalPage(static_cast<u32>(physical)).entry, write) &&
           PlainRamEntry(X86LookupPhysicalPage(static_cast<u32>(physical + size - 1)).entry, write);
}
bool PlainRam(const u32* address, const bool* kept, u32 size) {
    for (u32 k = 0; k < size; ++k) {
        // Dropped bytes are ignored, so a store with no kept byte counts as plain RAM and skips
        // the device steps.
        if (kept[k] && !PlainRamEntry(X86LookupPhysicalPage(address[k]).entry, true)) return false;
    }
    return true;
}

// An installed legacy-window write hook; the null hook and no hook take
// nothing.
bool WriteHookInstalled() {
    const CpuMemoryHook hook = CpuMemoryHookB;
    return hook != nullptr && hook != &emu::CCpuDevice::NullMemoryHookB;
}

bool QuietStoreAt(u32 address) { return QuietEntry(X86LookupPhysicalPage(address).entry, true); }

bool QuietStore(const u32* address, const bool* kept, u32 size) {
    for (u32 k = 0; k < size; ++k) {
        if (kept[k] && !QuietStoreAt(address[k])) return false;
    }
    return true;
}

bool StoresIntoPlainRam(u32 address) { return PlainRamEntry(X86LookupPhysicalPage(address).entry, true); }

// The translated-code step for one written byte.
void CodeWriteStep(u64 physical, bool first, bool slowPath) {
    if (JitCodeWriteHook == nullptr || JitPageTable == nullptr) return;
    const u64 page = physical >> 10;
    // The table has one slot per 1 KB page and may not reach all of memory; an address beyond it
    // has no record to look up.
    if (page >= JitPageTableSlots) return;
    if (CodePageRecord* record = JitPageTable[page]) JitCodeWriteHook(record, physical, first, slowPath);
}

// A byte stored at address takes code from the running chain.
bool StoreMeetsRunningChainAt(u32 address) {
    // The order matters: the slot number is bounded before the table is read, and the chain is
    // asked about just for pages that have a record.
    return JitCodeWriteHook != nullptr && JitPageTable != nullptr && (address >> 10) < JitPageTableSlots &&
           JitPageTable[address >> 10] && JitCodeWriteMeetsRunningChain(address);
}

bool StoreMeetsRunningChain(const u32* address, const bool* kept, u32 size) {
    for (u32 k = 0; k < size; ++k) {
        if (kept[k] && StoreMeetsRunningChainAt(address[k])) return true;
    }
    return false;
}

// What a stopped access reads; the instruction runs again.
void StoppedRead(u8* out, u32 size) { std::memset(out, 0xFF, size); }

}  // namespace

X86PhysicalPage X86LookupPhysicalPage(u32 physical) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    // The fine table has an entry per 1 KB and is used up to pageTableLimit, which is an address
    // and not a slot count. For 0x12345678 it gives slot 0x48D15 and offset 0x278; above the limit
    // the directory gives slot 0x123 and offset 0x45678 within the megabyte.
    if (v.pageTable != nullptr && v.pageTableLimit != 0 && physical <= v.pageTableLimit)
        return {&v.pageTable[physical >> 10], physical & 0x3FF, true};
    const emu::MemoryPageEntry* entry =
        v.megabyteDirectory != nullptr ? v.megabyteDirectory[physical >> 20] : &emu::g_memoryTables.defaultEntry;
    return {entry, physical & 0xFFFFF, false};
}

// Valid for RAM entries, whose context is the host base; other entries keep handler data there, so
// check the read class first. The offset is rounded down to 1 KB: 0x45678 in a megabyte entry
// gives base + 0x45400, while a fine entry adds 0.
u8* X86PageReadHost(const X86PhysicalPage& page) {
    u8* base = static_cast<u8*>(page.entry->readContext);
    return base == nullptr ? nullptr : base + (page.offset & ~0x3FFu);
}

u8* X86PageWriteHost(const X86PhysicalPage& page) {
    u8* base = static_cast<u8*>(page.entry->writeContext);
    return base == nullptr ? nullptr : base + (page.offset & ~0x3FFu);
}

void X86DeviceRead(const emu::MemoryPageEntry* entry, u64 physical, u32 size, u8* out, bool peek) {
    // The stop test comes before the handler, since a device read may have effects that a rerun of
    // the instruction would repeat. Peeks and quiet entries do not ask for a stop.
    if (!peek && !QuietEntry(entry, false) && X86CheckedAccessStops()) return StoppedRead(out, size);
    X86SaveGuestFpuState();
    ForPieces(size, [&](u32 at, u32 n) { DeviceReadPiece(entry, physical + at, n, out + at, peek); });
}

bool X86OfferLegacyWindowStore(u64 physical, u32 size, const u8* bytes) {
    // The whole store must lie inside the window; one that straddles either edge is not offered.
    if (physical < kLegacyWindowFirst || physical + (size - 1) > kLegacyWindowLast || !WriteHookInstalled())
        return false;
    // True tells the caller that nothing is left to do, and that covers a stopped access as well
    // as a store the hook took.
    if (X86CheckedAccessStops()) return true;
    X86SaveGuestFpuState();
    // The hook reads the value through the pointer; it never writes it.
    return CpuMemoryHookB(CpuMemoryHookContext, static_cast<u32>(physical), 0, static_cast<i8>(size),
                          const_cast<u8*>(bytes));
}

void X86DeviceWrite(const emu::MemoryPageEntry* entry, u64 physical, u32 size, const u8* in) {
    // The hook gets the first chance, so a store it takes does not reach the device handler.
    if (X86OfferLegacyWindowStore(physical, size, in) || (!QuietEntry(entry, true) && X86CheckedAccessStops()))
        return;
    X86SaveGuestFpuState();
    ForPieces(size, [&](u32 at, u32 n) { DeviceWritePiece(entry, physical + at, n, in + at); });
}

void X86ReadPhysical(u64 physical, u32 size, u8* out, bool peek) {
    // Plain RAM skips both the stop test and the x87 save, as the map serves it without leaving
    // the processor.
    if (!PlainRam(physical, size, false)) {
        if (!peek && !QuietBytes(physical, size, false) && X86CheckedAccessStops()) return StoppedRead(out, size);
        X86SaveGuestFpuState();
    }
    if (physical + size <= k4G) {
        ForPieces(size, [&](u32 at, u32 n) { MapReadPiece(static_cast<u32>(physical + at), n, out + at, peek); });
        return;
    }
    // Past 4 GB nothing answers.
    for (u32 i = 0; i < size; ++i) {
        // For 4 bytes at 0xFFFFFFFE, the first two come from the map and the last two are open-bus
        // bytes 2 and 3.
        const u64 p = physical + i;
        out[i] = p < k4G ? emu::MemoryMapReadByte(static_cast<u32>(p), peek) : OpenBusByte(i);
    }
}

bool X86QuietStores(const u64* physical, u32 count) {
    for (u32 k = 0; k < count; ++k) {
        const u64 p = physical[k];
        if (p >= k4G) continue;
        const u32 a = static_cast<u32>(p);
        // A store is quiet when it runs no device and also leaves the running chain's code alone.
        // WriteSpan relies on both to decide on a stop once, ahead of its byte loop.
        if (!QuietStoreAt(a) || StoreMeetsRunningChainAt(a)) return false;
    }
    return true;
}

// The common path of the guest physical writes. It works out where each byte goes, settles
// devices, hooks and stops, reports code changes, and then stores. size may be at most 16, the
// length of the arrays. The result is true on every path, including stopped and dropped stores, so
// it does not tell whether memory changed.
bool WritePhysBytes(u64 physical, const u8* bytes, u32 size, bool masked, bool slowPath) {
    const u32 mask = static_cast<u32>(X86MemoryMapView.addressMask);
    u32 address[16] = {};
    bool kept[16];
    bool run = true;
    for (u32 k = 0; k < size; ++k) {
        const u64 p = physical + k;
        kept[k] = p < k4G;
        // The first byte keeps its address as given and the mask applies from the second on. With
        // a mask of 0xFFFFF, a word at 0xFFFFF puts its second byte at 0, so the store is no
        // longer a run.
        address[k] = static_cast<u32>(p) & (masked && k > 0 ? mask : 0xFFFFFFFFu);
        run = run && kept[k] && address[k] == static_cast<u32>(physical) + k;
    }
    const bool plain = PlainRam(address, kept, size);
    // Asked before the x87 save and the hook, so a stopped store leaves no effect behind. A store
    // that is all quiet goes on without asking.
    if (!plain && JitCheckedAccess && !QuietStore(address, kept, size) && X86CheckedAccessStops()) return true;
    if (!plain) X86SaveGuestFpuState();
    // A run that is not all plain RAM goes to the legacy-window hook first.
    if (run && !plain && X86OfferLegacyWindowStore(physical, size, bytes)) return true;
    // A checked routine's store into the running chain's code stops before
    // any byte is reported or moves.
    if (JitCheckedAccess && StoreMeetsRunningChain(address, kept, size) && X86CheckedAccessStops()) return true;
    // The code step covers all kept bytes before any of them is stored; the hook's first flag is
    // set for byte 0 alone.
    for (u32 k = 0; k < size; ++k) {
        if (kept[k]) CodeWriteStep(address[k], k == 0, slowPath);
    }
    if (run) {
        // A run has consecutive addresses below 4 GB, so address[at] is enough to place a whole
        // piece.
        ForPieces(size, [&](u32 at, u32 n) { MapWritePiece(address[at], n, bytes + at); });
        return true;
    }
    for (u32 k = 0; k < size; ++k) {
        if (!kept[k]) continue;
        // The earlier offer covered runs only, so scattered bytes are offered to the window hook
        // one at a time. Those bound for plain RAM go straight to the map.
        if (!plain && !StoresIntoPlainRam(address[k]) && X86OfferLegacyWindowStore(address[k], 1, bytes + k)) continue;
        emu::MemoryMapWriteByte(address[k], bytes[k]);
    }
    return true;
}

namespace {

// Passes masked as true, so bytes after the first wrap through addressMask. The size comes from T,
// so the argument's type sets how many bytes are written.
template <typename T>
bool WritePlain(u32 physical, T value, bool slowPath) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return WritePhysBytes(physical, bytes, sizeof(T), true, slowPath);
}

// Passes masked as false: addresses run on past 4 GB, where the bytes are dropped instead of
// wrapping.
template <typename T>
bool Write64(u64 physical, T value) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return WritePhysBytes(physical, bytes, sizeof(T), false, false);
}

// The low dword fills bytes 0 to 3 and the high word bytes 4 and 5, the order in which they go to
// memory.
void Fword(u8 (&bytes)[6], u32 low, u16 high) {
    std::memcpy(bytes, &low, 4);
    std::memcpy(bytes + 4, &high, 2);
}

}  // namespace

bool WritePhysByte(u32 physical, u8 value) { return WritePlain(physical, value, false); }
bool WritePhysWord(u32 physical, u16 value) { return WritePlain(physical, value, false); }
bool WritePhysDword(u32 physical, u32 value) { return WritePlain(physical, value, false); }
bool WritePhysQword(u32 physical, u64 value) { return WritePlain(physical, value, false); }
bool WritePhysFword(u32 physical, u32 low, u16 high) {
    u8 bytes[6];
    Fword(bytes, low, high);
    return WritePhysBytes(physical, bytes, 6, true, false);
}
// bytes must point to at least 10 readable bytes, and to 16 in the Oword form below; no length is
// passed to check against.
bool WritePhysTword(u32 physical, const u8* bytes) { return WritePhysBytes(physical, bytes, 10, true, false); }
bool WritePhysOword(u32 physical, const u8* bytes) { return WritePhysBytes(physical, bytes, 16, true, false); }

bool WritePhys64Byte(u64 physical, u8 value) { return Write64(physical, value); }
bool WritePhys64Word(u64 physical, u16 value) { return Write64(physical, value); }
bool WritePhys64Dword(u64 physical, u32 value) { return Write64(physical, value); }
bool WritePhys64Qword(u64 physical, u64 value) { return Write64(physical, value); }
bool WritePhys64Fword(u64 physical, u32 low, u16 high) {
    u8 bytes[6];
    Fword(bytes, low, high);
    return WritePhysBytes(physical, bytes, 6, false, false);
}
bool WritePhys64Tword(u64 physical, const u8* bytes) { return WritePhysBytes(physical, bytes, 10, false, false); }
bool WritePhys64Oword(u64 physical, const u8* bytes) { return WritePhysBytes(physical, bytes, 16, false, false); }

// The SlowPath forms differ from the plain ones just in the flag handed to JitCodeWriteHook;
// masking, stops and window offers are the same.
bool WritePhysByteSlowPath(u32 physical, u8 value) { return WritePlain(physical, value, true); }
bool WritePhysWordSlowPath(u32 physical, u16 value) { return WritePlain(physical, value, true); }
bool WritePhysDwordSlowPath(u32 physical, u32 value) { return WritePlain(physical, value, true); }
bool WritePhysQwordSlowPath(u32 physical, u64 value) { return WritePlain(physical, value, true); }

bool X86InVideoWindow(u64 physical, u32 size) {
    const X86VideoBuffersBlock& b = CpuVideoBuffers;
    // effectiveLast is inclusive and the last byte is tested too, so a store that runs over the
    // end is not treated as video.
    return b.active && physical >= CpuVideoWindow.base && physical + (size - 1) <= b.effectiveLast;
}

void X86StoreVideo(u64 physical, u32 size, const u8* bytes) {
    // Callers must have checked X86InVideoWindow, because the offset below is used without a
    // bounds test. A store the hook takes, or one that is stopped, changes neither the frame nor
    // the dirty map.
    if (X86OfferLegacyWindowStore(physical, size, bytes)) return;
    const X86VideoBuffersBlock& b = CpuVideoBuffers;
    const u64 d = physical - CpuVideoWindow.base;
    std::memcpy(b.frame + d, bytes, size);
    // One map byte stands for 1 KB of the frame.
    b.dirtyMap[d >> 10] = 0xFF;
    // The next block is marked for any store wider than a byte, without working out whether it
    // crosses: 4 bytes at offset 0x7FE touch blocks 1 and 2, and 4 bytes at 0x400 mark the same
    // two. The map therefore needs a slot after the block being written.
    if (size > 1) b.dirtyMap[(d >> 10) + 1] = 0xFF;
    *b.changedFlag = 1;
}
