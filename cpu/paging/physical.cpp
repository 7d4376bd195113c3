#include "cpu/paging/physical.h"

#include <cstring>

#include "framework/memory_map.h"

namespace paging {

namespace {

u8 OpenBusByte() { return static_cast<u8>(emu::g_memoryTables.openBus); }

bool IsFine(u32 p) { return X86MemoryMapView.pageTable != nullptr && p <= X86MemoryMapView.pageTableLimit; }

u8 DeclinedByte(u64 p) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    return v.ramBase != nullptr && p < v.ramSize ? v.ramBase[p] : OpenBusByte();
}

void DeviceReadPiece(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek) {
    if (e->readHandler(e->readContext, static_cast<u32>(p), static_cast<u32>(p >> 32), static_cast<i8>(n), out,
                       peek))
        return;
    if (n == 1) {
        out[0] = DeclinedByte(p);
        return;
    }
    DeviceReadPiece(e, p, n / 2, out, peek);
    DeviceReadPiece(e, p + n / 2, n / 2, out + n / 2, peek);
}

void DeviceWritePiece(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in) {
    if (e->writeHandler(e->writeContext, static_cast<u32>(p), static_cast<u32>(p >> 32), static_cast<i8>(n), in))
        return;
    if (n == 1) {
        const X86MemoryMapViewBlock& v = X86MemoryMapView;
        if (v.ramBase != nullptr && p < v.ramSize) v.ramBase[p] = in[0];
        return;
    }
    DeviceWritePiece(e, p, n / 2, in);
    DeviceWritePiece(e, p + n / 2, n / 2, in + n / 2);
}

// The pieces of an n-byte access: powers of two whole, 6, 10 and 16 split.
template <typename Piece>
void ForPieces(u32 n, Piece piece) {
    switch (n) {
        case 6: piece(0u, 4u), piece(4u, 2u); break;
        case 10: piece(0u, 8u), piece(8u, 2u); break;
        case 16: piece(0u, 8u), piece(8u, 8u); break;
        default: piece(0u, n); break;
    }
}

void ReadPiece(u64 p, u32 n, u8* out, bool peek) {
    const u32 high = static_cast<u32>(p >> 32);
    const u32 low = static_cast<u32>(p);
    if (static_cast<u64>(low) + n - 1 <= 0xFFFFFFFFull) {
        if (high != 0) {
            const u64 open = emu::g_memoryTables.openBus;
            std::memcpy(out, &open, n);
            return;
        }
        switch (n) {
            case 1: out[0] = emu::MemoryMapReadByte(low, peek); return;
            case 2: {
                const u16 v = emu::MemoryMapReadWord(low, peek);
                std::memcpy(out, &v, 2);
                return;
            }
            case 4: {
                const u32 v = emu::MemoryMapReadDword(low, peek);
                std::memcpy(out, &v, 4);
                return;
            }
            default: {
                const u64 v = emu::MemoryMapReadQword(low, peek);
                std::memcpy(out, &v, 8);
                return;
            }
        }
    }
    ReadPiece(p, n / 2, out, peek);
    ReadPiece(AdvancePhysical(p, n / 2), n / 2, out + n / 2, peek);
}

}  // namespace

u64 AdvancePhysical(u64 p, u32 k) {
    const u64 low = (p & 0xFFFFFFFFull) + k;
    u32 high = static_cast<u32>(p >> 32);
    if (low >> 32) high = (high + 1) & static_cast<u32>(X86MemoryMapView.addressMask >> 32);
    return (static_cast<u64>(high) << 32) | (low & 0xFFFFFFFFull);
}

const emu::MemoryPageEntry* PageEntryOf(u32 p) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    if (IsFine(p)) return &v.pageTable[p >> 10];
    if (v.megabyteDirectory == nullptr) return nullptr;
    return v.megabyteDirectory[p >> 20];
}

u8* ReadHostOf(const emu::MemoryPageEntry* e, u32 p) {
    return static_cast<u8*>(e->readContext) + (IsFine(p) ? p & 0x3FF : p & 0xFFFFF);
}

u8* WriteHostOf(const emu::MemoryPageEntry* e, u32 p) {
    return static_cast<u8*>(e->writeContext) + (IsFine(p) ? p & 0x3FF : p & 0xFFFFF);
}

void DeviceRead(const emu::MemoryPageEntry* e, u64 p, u32 n, u8* out, bool peek) {
    ForPieces(n, [&](u32 at, u32 size) { DeviceReadPiece(e, p + at, size, out + at, peek); });
}

void DeviceWrite(const emu::MemoryPageEntry* e, u64 p, u32 n, const u8* in) {
    ForPieces(n, [&](u32 at, u32 size) { DeviceWritePiece(e, p + at, size, in + at); });
}

bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule) {
    const emu::MemoryPageEntry* e = PageEntryOf(p);
    if (e == nullptr) return false;
    const u32 kind = ReadKind(e);
    if (kind == kReadRam) {
        u8* host = ReadHostOf(e, p);
        std::memcpy(out, host, n);
        *entry = e;
        *granule = GranuleOf(host, p);
        return true;
    }
    if (kind == kReadDevice) {
        DeviceRead(e, p, n, out, peek);
        *entry = e;
        *granule = nullptr;
        return true;
    }
    return false;
}

void ReadRun(u64 p, u32 n, u8* out, bool peek) {
    ForPieces(n, [&](u32 at, u32 size) { ReadPiece(AdvancePhysical(p, at), size, out + at, peek); });
}

u8 ReadByte(u64 p, bool peek) {
    u8 value;
    ReadPiece(p, 1, &value, peek);
    return value;
}

namespace {

void WritePiece(u64 p, u32 n, const u8* bytes) {
    const u32 low = static_cast<u32>(p);
    if ((p >> 32) != 0) return;
    if (static_cast<u64>(low) + n - 1 > 0xFFFFFFFFull) {
        for (u32 i = 0; i < n; ++i) {
            const u64 q = AdvancePhysical(p, i);
            if ((q >> 32) == 0) emu::MemoryMapWriteByte(static_cast<u32>(q), bytes[i]);
        }
        return;
    }
    switch (n) {
        case 1: emu::MemoryMapWriteByte(low, bytes[0]); break;
        case 2: {
            u16 v;
            std::memcpy(&v, bytes, 2);
            emu::MemoryMapWriteWord(low, v);
            break;
        }
        case 4: {
            u32 v;
            std::memcpy(&v, bytes, 4);
            emu::MemoryMapWriteDword(low, v);
            break;
        }
        default: {
            u64 v;
            std::memcpy(&v, bytes, 8);
            emu::MemoryMapWriteQword(low, v);
            break;
        }
    }
}

}  // namespace

// The plain guest physical write through the map's own writes. The
// interpret-only code cache holds no translated code to detach.
bool WritePhys(u64 p, u32 n, const u8* bytes, bool) {
    ForPieces(n, [&](u32 at, u32 size) { WritePiece(AdvancePhysical(p, at), size, bytes + at); });
    return true;
}

}  // namespace paging
