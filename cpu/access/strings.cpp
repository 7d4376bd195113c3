// String elements with every check: one MOVS element; and the REP block
// entry points, which move runs of elements host to host where both sides
// allow it and single checked elements everywhere else (the INS elements
// are checked writes).
#include <algorithm>
#include <cstdint>

#include "cpu/access/engine.h"
#include "cpu/core/caches.h"
#include "cpu/paging/paging.h"

using namespace x86access;

namespace {

// Both sides are checked and translated (source first byte, destination
// first byte, then the rest of each) before the source is read, so no
// device sees a read of an element whose store faults.
template <u32 W, bool (*Copy64)(u64, u64)>
bool MovsOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset, u32 destinationOffset) {
    if (In64BitCode()) return Copy64(LinearOf(source, sourceOffset), LinearOf(destination, destinationOffset));
    if (!CheckSegment(source, sourceOffset, W, kNeedRead, 0) ||
        !CheckSegment(destination, destinationOffset, W, kNeedWrite, 0) ||
        !CheckAlignment(sourceOffset | destinationOffset, W - 1))
        return false;
    const u64 from = LinearOf(source, sourceOffset);
    const u64 to = LinearOf(destination, destinationOffset);
    Span read;
    Span write;
    if (!TranslateFirst(from, W, kTlbRead, read) || !TranslateFirst(to, W, kTlbWrite, write) ||
        !TranslateRest(from, kTlbRead, read) || !TranslateRest(to, kTlbWrite, write))
        return false;
    u8 bytes[W];
    PageUse use;
    ReadSpan(read, bytes, &use);
    // Only the word element offers the video window.
    WriteSpan(write, bytes, true, W == 2 && !X86PaePaging, &use);
    return true;
}

using MovsFn = bool (*)(X86SegmentRegister*, X86SegmentRegister*, u32, u32);

// ---- block runs: elements moved host to host inside one 1 KB physical
// page per side, with no translation, after the checks the element path
// would make for every one of them.

// Runs serve legacy paging and paging off outside 64-bit code, without
// alignment checking, unless the generic forms are forced.
bool RunsFit() {
    return !X86ForceGenericAccessors && !In64BitCode() && !X86PaePaging && !X86AlignmentCheckActive;
}

// How many elements of width w from offset on (downwards when down) one
// side can take as a run, with host the address of the first: the segment
// grants the rights, the offsets stay inside its bounds and below the
// address mask's wrap, the page is in the TLB set (paging on), and every
// element lies in the first one's 1 KB physical page of plain RAM (reads:
// RAM; writes: (flags & 0xAA) == 0x02, so never a page holding translated
// code). 0 when the side takes none.
u32 RunRoom(const X86SegmentRegister* s, u32 offset, u32 w, bool down, u32 mask, bool write, u8*& host) {
    if ((s->Attributes & (write ? kNeedWrite : kNeedRead)) == 0) return 0;
    const u64 top = std::min<u64>(s->UpperBound, mask);
    if (offset < s->LowerBound || static_cast<u64>(offset) + (w - 1) > top) return 0;
    const u32 linear = static_cast<u32>(s->Base + offset);
    u32 p;
    if (X86PagingOn) {
        const X86TlbEntryLegacy& e = X86LegacyTlb[write ? kTlbWrite : kTlbRead][X86TlbSlot(linear)];
        if (!X86LegacyTlbHit(e, (linear & 0xFFFFF000) | X86Cpl)) return 0;
        p = e.physicalPage | (linear & 0xFFF);
    } else {
        p = linear & static_cast<u32>(X86MemoryMapView.addressMask);
    }
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    const u32 in = p & 0x3FF;
    if (in > 0x400 - w || v.pageTable == nullptr || v.pageTableLimit == 0 || p > v.pageTableLimit) return 0;
    const emu::MemoryPageEntry* entry = &v.pageTable[p >> 10];
    u8* base;
    if (write) {
        if (X86WriteClass(entry) != kWriteClassRam) return 0;
        base = static_cast<u8*>(entry->writeContext);
    } else {
        if (X86ReadClass(entry) != kReadClassRam) return 0;
        base = static_cast<u8*>(entry->readContext);
    }
    if (base == nullptr) return 0;
    host = base + in;
    u64 inPage, inBounds;
    if (down) {
        inPage = in / w + 1;
        inBounds = (offset - s->LowerBound) / w + 1;
    } else {
        inPage = (0x400 - in) / w;
        inBounds = (top - (offset + (w - 1))) / w + 1;
    }
    return static_cast<u32>(std::min(inPage, inBounds));
}

// n elements of width w from source to destination, element k at
// +k*w (-k*w down), each read whole before it is written: where the two
// ranges overlap against the direction the copy goes element by element,
// so every element reads what the ones before it wrote.
void CopyRun(u8* to, const u8* from, u32 w, u32 n, bool down) {
    const uintptr_t t = reinterpret_cast<uintptr_t>(to), f = reinterpret_cast<uintptr_t>(from);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * w;
    if (down) {
        // The elements span from - (n - 1) * w up to from + w.
        const uintptr_t low = bytes - w;
        if (t >= f || t + w <= f - low) {
            std::memmove(to - low, from - low, bytes);
            return;
        }
        for (u32 k = 0; k < n; ++k) {
            u8 element[8];
            std::memcpy(element, from - static_cast<uintptr_t>(k) * w, w);
            std::memcpy(to - static_cast<uintptr_t>(k) * w, element, w);
        }
        return;
    }
    if (t <= f || t >= f + bytes) {
        std::memmove(to, from, bytes);
        return;
    }
    for (u32 k = 0; k < n; ++k) {
        u8 element[8];
        std::memcpy(element, from + static_cast<uintptr_t>(k) * w, w);
        std::memcpy(to + static_cast<uintptr_t>(k) * w, element, w);
    }
}

u32 MovsBlock(MovsFn one, u32 width, bool down, X86SegmentRegister* source, X86SegmentRegister* destination,
              u32 sourceOffset, u32 destinationOffset, u32 mask, u32 count) {
    const u32 step = down ? 0u - width : width;
    const bool runs = RunsFit();
    u32 i = 0;
    while (i < count) {
        u32 n = 0;
        u8 *from = nullptr, *to = nullptr;
        if (runs && (n = RunRoom(source, sourceOffset, width, down, mask, false, from)) != 0)
            n = std::min({n, RunRoom(destination, destinationOffset, width, down, mask, true, to), count - i});
        if (n == 0) {
            if (!one(source, destination, sourceOffset, destinationOffset)) return i;
            n = 1;
        } else {
            CopyRun(to, from, width, n, down);
        }
        i += n;
        sourceOffset = (sourceOffset + n * step) & mask;
        destinationOffset = (destinationOffset + n * step) & mask;
    }
    return count;
}

template <typename T, bool (*Write)(X86SegmentRegister*, u32, T)>
u32 StosBlock(X86SegmentRegister* segment, u32 offset, u32 mask, T value, u32 count) {
    constexpr u32 w = sizeof(T);
    const bool runs = RunsFit() && w <= 4;
    u32 i = 0;
    while (i < count) {
        u32 n = 0;
        u8* to = nullptr;
        if (runs) n = std::min(RunRoom(segment, offset, w, false, mask, true, to), count - i);
        if (n == 0) {
            if (!Write(segment, offset, value)) return i;
            n = 1;
        } else if constexpr (w == 1) {
            std::memset(to, value, n);
        } else {
            for (u32 k = 0; k < n; ++k) std::memcpy(to + k * w, &value, w);
        }
        i += n;
        offset = (offset + n * w) & mask;
    }
    return count;
}

// ---- 64-bit code: runs inside one 1 KB physical page per side, whose
// 4 KB page the side's TLB set holds for the CPL (so the element loop would
// translate it without a walk or a fault), of plain RAM (the write side
// never a page holding translated code); elements elsewhere.

// The host address of linear's byte for a run of w-byte elements from it,
// upwards or downwards, and in *room how many whole elements its 1 KB page
// holds from there on; null when the side takes no run.
u8* RunSide64(u64 linear, u32 w, bool down, bool write, u32* room) {
    const u32 set = write ? kTlbWrite : kTlbRead;
    const X86TlbEntryPae& entry = X86PaeTlb[set][X86TlbSlot(linear)];
    if (!X86PaeTlbHit(entry, (linear & ~0xFFFull) | X86Cpl)) return nullptr;
    const u64 p = entry.physicalPage | (linear & 0xFFF);
    const u32 in = static_cast<u32>(p & 0x3FF);
    if ((p >> 32) != 0 || in > 0x400 - w) return nullptr;
    const X86PhysicalPage page = X86LookupPhysicalPage(static_cast<u32>(p));
    if (write ? X86WriteClass(page.entry) != kWriteClassRam : X86ReadClass(page.entry) != kReadClassRam)
        return nullptr;
    u8* base = write ? X86PageWriteHost(page) : X86PageReadHost(page);
    if (base == nullptr) return nullptr;
    *room = down ? in / w + 1 : (0x400 - in) / w;
    return base + in;
}

template <u32 W, bool (*Copy64)(u64, u64)>
u32 MovsBlock64(u64 source, u64 destination, bool down, u32 count) {
    const u64 step = down ? 0 - static_cast<u64>(W) : W;
    const bool runs = !X86ForceGenericAccessors && !X86AlignmentCheckActive;
    u32 i = 0;
    while (i < count) {
        u32 n = 0, fromRoom = 0, toRoom = 0;
        u8* from = runs ? RunSide64(source, W, down, false, &fromRoom) : nullptr;
        u8* to = from ? RunSide64(destination, W, down, true, &toRoom) : nullptr;
        if (to != nullptr) {
            n = std::min({fromRoom, toRoom, count - i});
            CopyRun(to, from, W, n, down);
        } else {
            if (!Copy64(source, destination)) return i;
            n = 1;
        }
        i += n;
        source += n * step;
        destination += n * step;
    }
    return count;
}

}  // namespace

u32 MemMovsByteBlock64(u64 source, u64 destination, bool down, u32 count) {
    return MovsBlock64<1, MemCopyByte64>(source, destination, down, count);
}
u32 MemMovsWordBlock64(u64 source, u64 destination, bool down, u32 count) {
    return MovsBlock64<2, MemCopyWord64>(source, destination, down, count);
}
u32 MemMovsDwordBlock64(u64 source, u64 destination, bool down, u32 count) {
    return MovsBlock64<4, MemCopyDword64>(source, destination, down, count);
}
u32 MemMovsQwordBlock64(u64 source, u64 destination, bool down, u32 count) {
    return MovsBlock64<8, MemCopyQword64>(source, destination, down, count);
}

bool MemMovsByteOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset) {
    return MovsOne<1, MemCopyByte64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsWordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                    u32 destinationOffset) {
    return MovsOne<2, MemCopyWord64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsDwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset) {
    return MovsOne<4, MemCopyDword64>(source, destination, sourceOffset, destinationOffset);
}
bool MemMovsQwordOne(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                     u32 destinationOffset) {
    return MovsOne<8, MemCopyQword64>(source, destination, sourceOffset, destinationOffset);
}

u32 MemMovsByteBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsByteOne, 1, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsWordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                       u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsWordOne, 2, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsDwordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                        u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsDwordOne, 4, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsQwordBlockUp(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                        u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsQwordOne, 8, false, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsByteBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsByteOne, 1, true, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsWordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                         u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsWordOne, 2, true, source, destination, sourceOffset, destinationOffset, mask, count);
}
u32 MemMovsDwordBlockDown(X86SegmentRegister* source, X86SegmentRegister* destination, u32 sourceOffset,
                          u32 destinationOffset, u32 mask, u32 count) {
    return MovsBlock(MemMovsDwordOne, 4, true, source, destination, sourceOffset, destinationOffset, mask, count);
}

u32 MemStosByteBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u8, MemWriteByteChecked>(segment, offset, mask, static_cast<u8>(value), count);
}
u32 MemStosWordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u16, MemWriteWordChecked>(segment, offset, mask, static_cast<u16>(value), count);
}
u32 MemStosDwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u32 value, u32 count) {
    return StosBlock<u32, MemWriteDwordChecked>(segment, offset, mask, value, count);
}
i32 MemStosQwordBlock(X86SegmentRegister* segment, u32 offset, u32 mask, u64 value, i32 count) {
    if (count <= 0) return count;
    return static_cast<i32>(
        StosBlock<u64, MemWriteQwordChecked>(segment, offset, mask, value, static_cast<u32>(count)));
}
