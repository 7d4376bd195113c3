// Data accesses at a 64-bit linear address through the PAE TLB: plain
// reads and writes behind the linear-page cache, read-modify-write halves
// behind its RMW set, stack accesses behind the one-entry stack caches, and
// the string-copy steps, which use no cache.
//
// A cache hit costs a tag compare and a host access: no alignment check, no
// translation. A miss checks alignment (before any translation), translates
// the first byte and serves an access inside one 1 KB RAM or device page
// directly, filling the cache; everything else translates the last byte
// (and the middle ones for pages that are not adjacent) before the first
// byte moves. Write caches are filled for plain RAM and device pages only,
// so stores to pages holding translated code always reach the physical
// write path. With the generic forms forced no cache is read or filled:
// every access walks the TLB and the memory map.
#include <algorithm>
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/paging/paging_internal.h"
#include "foundation/host_services.h"

namespace {

constexpr u32 kReadSet = 0, kWriteSet = 1, kRmwSet = 2;

// Byte k of an access: a 64-bit sum in 64-bit code, else modulo 4 GB.
u64 NextLinear(u64 linear, u32 k) { return X86LongSubMode > 0 ? linear + k : static_cast<u32>(linear + k); }

bool AlignmentFault(u64 linear, u32 mask) {
    if (mask == 0 || !X86AlignmentCheckActive || (linear & mask) == 0) return false;
    X86RaiseAlignmentCheck();
    return true;
}

bool CachesBypassed() { return X86ForceGenericAccessors != 0; }

// The entries filled under the current linear generation (each once:
// when it held another generation before), emptied when it advances. The
// log holds every entry of the sets once; only refills after INVLPG
// emptied entries can fill it, and past its room every entry of the sets
// is emptied then.
constexpr u32 kFillLogEntries = kLinearPageSets * kLinearPageEntries;
X86LinearPageEntry* s_fills[kFillLogEntries];
u32 s_fillCount = 0;

void NoteFill(X86LinearPageEntry* entry) {
    if (s_fillCount < kFillLogEntries) s_fills[s_fillCount] = entry;
    if (s_fillCount <= kFillLogEntries) ++s_fillCount;
}

// The fills of CPL 3 kept across a round trip through the kernel: as CPL
// leaves 3 the entries filled since the last emptying stay as they are,
// out of reach (their hot entries empty, their generation no longer
// current). Back at CPL 3 a miss on such an entry takes it back, when CR3
// and the TLB generation are the ones it was filled under: the TLB then
// holds every translation the entries stand for (the address space was
// taken back unchanged, or no CR3 load or flush came between). An entry
// filled or emptied since, or an emptying for any other reason than a CPL
// change or a CR3 load, loses them.
struct KeptFills {
    u32 generation = 0;
    u32 tlbGeneration = 0;
    u64 cr3 = 0;
    bool valid = false;
    bool checked = false;  // CR3 and the TLB generation found theirs
} s_kept;

bool KeepsUserFills() { return !CachesBypassed() && X86LongSubMode != 0 && !(X86Cr4 & kCr4Pcide); }

// The kept entry that stands for linear taken back; false when there is none.
bool TakeBackUserFill(X86LinearPageEntry& entry, u64 linear) {
    if (X86Cpl != 3) return false;
    if (!s_kept.checked) {
        if (!KeepsUserFills() || X86Cr3 != s_kept.cr3 || X86PaeTlbGeneration != s_kept.tlbGeneration) {
            s_kept.valid = false;
            return false;
        }
        s_kept.checked = true;
    }
    const u64 marks = entry.tag & kLinearTagMarks;
    if (entry.generation != s_kept.generation || (entry.tag & ~marks) != (linear & ~0x3FFull)) return false;
    if (!X86FillLinearPage(entry, entry.tag & ~marks, entry.host, entry.physicalGranule, entry.mapEntry,
                           X86LinearPageCacheGeneration, marks))
        return false;
    NoteFill(&entry);
    ++g_x86PagingCounts.fillsTakenBack;
    return true;
}

// One entry of a linear-page cache set (rmw: of the RMW set).
struct LinearCache {
    X86LinearPageEntry& entry;
    bool rmw = false;
    bool Hit(u64 linear, u32 n) const {
        return !CachesBypassed() && entry.generation == X86LinearPageCacheGeneration &&
               (entry.tag & ~kLinearTagMarks) == (linear & ~0x3FFull) && (linear & 0x3FF) <= 0x400 - n;
    }
    bool TakeBack(u64 linear) const { return TakeBackUserFill(entry, linear); }
    u8* Host() const { return entry.host; }
    const emu::MemoryPageEntry* Map() const { return entry.mapEntry; }
    u32 Physical() const { return entry.physicalGranule; }
    bool Fill(u64 linear, u8* granule, u32 physical, const emu::MemoryPageEntry* map) {
        if (CachesBypassed()) return false;
        const bool logged = entry.generation == X86LinearPageCacheGeneration;
        u64 marks = granule == nullptr ? kLinearTagDevice : 0;
        if (rmw && (X86WriteClass(map) != kWriteClassRam || map->writeContext != map->readContext))
            marks |= kLinearTagNotPlainRmw;
        if (!X86FillLinearPage(entry, linear, granule, physical, map, X86LinearPageCacheGeneration, marks))
            return false;
        if (!logged) NoteFill(&entry);
        return true;
    }
};

// A one-entry stack cache; a word hits only at an even address.
struct StackCache {
    X86OneEntryPageCache& cache;
    bool TakeBack(u64) const { return false; }
    bool Hit(u64 linear, u32 n) const {
        return !CachesBypassed() && (n != 2 || (linear & 1) == 0) &&
               X86OneEntryHit(cache, kPageKeyLinear, linear, n, X86SegSs.Generation);
    }
    u8* Host() const { return cache.host; }
    const emu::MemoryPageEntry* Map() const { return cache.mapEntry; }
    u32 Physical() const { return cache.physicalPage; }
    bool Fill(u64 linear, u8* granule, u32 physical, const emu::MemoryPageEntry* map) {
        if (CachesBypassed() || linear >= kLastGranule) return false;
        X86FillOneEntry(cache, kPageKeyLinear, linear, granule, physical, map, X86SegSs.Generation);
        return true;
    }
};

struct NoCache {
    bool Hit(u64, u32) const { return false; }
    u8* Host() const { return nullptr; }
    const emu::MemoryPageEntry* Map() const { return nullptr; }
    u32 Physical() const { return 0; }
    bool Fill(u64, u8*, u32, const emu::MemoryPageEntry*) { return false; }
};

template <typename Cache>
void ReadHit(const Cache& cache, u64 linear, u32 n, u8* out) {
    if (cache.Host()) {
        common::CopyFewBytes(out, cache.Host() + (linear & 0x3FF), n);
    } else {
        paging::DeviceRead(cache.Map(), cache.Physical() + (linear & 0x3FF), n, out, false);
    }
}

template <typename Cache>
void WriteHit(const Cache& cache, u64 linear, u32 n, const u8* in) {
    if (cache.Host()) {
        common::CopyFewBytes(cache.Host() + (linear & 0x3FF), in, n);
    } else {
        paging::DeviceWrite(cache.Map(), cache.Physical() + (linear & 0x3FF), n, in);
    }
}

// Reads n bytes at linear whose first byte translated to physical.
template <typename Cache>
bool ReadAt(u64 linear, u64 physical, u32 n, u32 set, Cache& cache, u8* out, bool* filled = nullptr) {
    if (paging::InOnePage(physical, n)) {
        const emu::MemoryPageEntry* map;
        u8* granule;
        if (paging::ReadInPage(static_cast<u32>(physical), n, out, false, &map, &granule)) {
            const bool ok = map != nullptr && cache.Fill(linear, granule, static_cast<u32>(physical), map);
            if (filled) *filled = ok;
            return true;
        }
    }
    auto translate = [&](u32 k, u64& p) { return PageTranslatePae(NextLinear(linear, k), set, p); };
    return paging::ReadAcross(physical, n, translate, out, false);
}

// Stores n bytes at linear whose first byte translated to physical.
template <typename Cache>
bool WriteAt(u64 linear, u64 physical, u32 n, u32 set, Cache& cache, const u8* in, bool slowRule) {
    if (paging::InOnePage(physical, n)) {
        const u32 p = static_cast<u32>(physical);
        const emu::MemoryPageEntry* used;
        u8* granule;
        if (paging::WriteInPage(paging::PageEntryOf(p), p, n, in, &used, &granule)) {
            if (used) cache.Fill(linear, granule, p, used);
            return true;
        }
    }
    auto translate = [&](u32 k, u64& p) { return PageTranslatePae(NextLinear(linear, k), set, p); };
    return paging::WriteAcross(physical, n, translate, in, slowRule);
}

// A hit, or one on a kept entry taken back.
template <typename Cache>
bool Hits(const Cache& cache, u64 linear, u32 n) {
    return cache.Hit(linear, n) || (s_kept.valid && cache.TakeBack(linear) && cache.Hit(linear, n));
}

template <typename Cache>
bool Read64(u64 linear, u32 n, u32 alignMask, Cache cache, void* out) {
    u8* bytes = static_cast<u8*>(out);
    if (Hits(cache, linear, n)) {
        ReadHit(cache, linear, n, bytes);
        return true;
    }
    if (AlignmentFault(linear, alignMask)) return false;
    u64 physical;
    if (!PageTranslatePae(linear, kTlbRead, physical)) return false;
    u8 value[paging::kMaxAccessBytes];
    if (!ReadAt(linear, physical, n, kTlbRead, cache, value)) return false;
    std::memcpy(bytes, value, n);
    return true;
}

template <typename Cache>
bool Write64(u64 linear, u32 n, u32 alignMask, Cache cache, const void* in) {
    X86InsnStores = 1;
    const u8* bytes = static_cast<const u8*>(in);
    if (Hits(cache, linear, n)) {
        WriteHit(cache, linear, n, bytes);
        return true;
    }
    if (AlignmentFault(linear, alignMask)) return false;
    u64 physical;
    if (!PageTranslatePae(linear, kTlbWrite, physical)) return false;
    return WriteAt(linear, physical, n, kTlbWrite, cache, bytes, false);
}

LinearCache Slot(u32 set, u64 linear) { return {X86LinearPageSlot(set, linear), set == kRmwSet}; }
StackCache StackRead() { return {X86StackReadCache}; }
StackCache StackWrite() { return {X86StackWriteCache}; }

// ---- read-modify-write halves

template <u32 W>
bool RmwRead64(u64 linear, void* out) {
    X86RmwTargetBlock& target = X86RmwTarget;
    LinearCache cache = Slot(kRmwSet, linear);
    u8 value[8];
    if (Hits(cache, linear, W)) {
        target.physicalLow = cache.Physical() + static_cast<u32>(linear & 0x3FF);
        target.physicalHigh = 0;
        target.cacheEntry = &cache.entry;
        ReadHit(cache, linear, W, value);
        std::memcpy(out, value, W);
        return true;
    }
    if (AlignmentFault(linear, W - 1)) return false;
    u64 physical;
    if (!PageTranslatePae(linear, kTlbRmw, physical)) return false;
    target.physicalLow = static_cast<u32>(physical);
    target.physicalHigh = static_cast<u32>(physical >> 32);
    target.cacheEntry = nullptr;
    bool filled = false;
    if (!ReadAt(linear, physical, W, kTlbRmw, cache, value, &filled)) return false;
    if (filled) target.cacheEntry = &cache.entry;
    std::memcpy(out, value, W);
    return true;
}

// Stores at the place the read half found: through its cache entry while
// that page is still plain RAM or a device page, else from the physical
// address; only an access across pages translates again.
template <u32 W>
bool RmwWrite64(u64 linear, const void* in) {
    const X86RmwTargetBlock& target = X86RmwTarget;
    const u8* bytes = static_cast<const u8*>(in);
    const u64 physical = (static_cast<u64>(target.physicalHigh) << 32) | target.physicalLow;
    const emu::MemoryPageEntry* map = nullptr;
    if (target.cacheEntry) {
        map = target.cacheEntry->mapEntry;
    } else if (paging::InOnePage(physical, W)) {
        map = paging::PageEntryOf(target.physicalLow);
    }
    const emu::MemoryPageEntry* used;
    u8* granule;
    if (paging::WriteInPage(map, target.physicalLow, W, bytes, &used, &granule)) return true;
    auto translate = [&](u32 k, u64& p) { return PageTranslatePae(NextLinear(linear, k), kTlbRmw, p); };
    return paging::WriteAcross(physical, W, translate, bytes, false);
}

// ---- string-move copy steps

template <u32 W>
bool Copy64(u64 source, u64 destination) {
    if (W > 1 && X86AlignmentCheckActive && ((source | destination) & (W - 1))) {
        X86RaiseAlignmentCheck();
        return false;
    }
    u64 from, to;
    if (!PageTranslatePae(source, kTlbRead, from) || !PageTranslatePae(destination, kTlbWrite, to)) return false;
    NoCache none;
    u8 value[8];
    if (!ReadAt(source, from, W, kTlbRead, none, value)) return false;
    return WriteAt(destination, to, W, kTlbWrite, none, value, true);
}

// Elements through the write accessor; where its linear-page entry holds
// the element's granule with a host page, every element of the granule
// from there on at once, as each of them would hit it.
template <typename T, typename Write>
i32 StoreBlock(u64 linear, u64 mask, T value, i32 count, Write write) {
    constexpr u32 w = sizeof(T);
    i32 i = 0;
    while (i < count) {
        const LinearCache cache = Slot(kWriteSet, linear);
        i32 n = 1;
        if (mask == ~0ull && cache.Hit(linear, w) && cache.Host() != nullptr) {
            const u32 in = static_cast<u32>(linear & 0x3FF);
            n = std::min<i32>(static_cast<i32>((0x400 - in) / w), count - i);
            u8* to = cache.Host() + in;
            if constexpr (w == 1) {
                std::memset(to, value, static_cast<size_t>(n));
            } else {
                for (i32 k = 0; k < n; ++k) std::memcpy(to + static_cast<size_t>(k) * w, &value, w);
            }
            X86InsnStores = 1;
        } else if (!write(linear, value)) {
            return i;
        }
        i += n;
        linear = (linear + static_cast<u64>(n) * w) & mask;
    }
    return count;
}

emu::CX86CpuCore* Cpu() { return static_cast<emu::CX86CpuCore*>(X86CurrentCpu); }
u64& Rsp() { return X86Gpr[kRegRsp]; }
bool BigStack() { return (X86SegSs.Attributes & kSegBig) != 0; }

// The explicit-offset stack accessors the installers chose, else the
// checked ones.
bool StackReadWord(u32 offset, u16* out) {
    return X86StackReadWordAt ? X86StackReadWordAt(Cpu(), offset, out) : MemReadStackWordChecked(Cpu(), offset, out);
}
bool StackReadQword(u32 offset, u64* out) {
    return X86StackReadQwordAt ? X86StackReadQwordAt(Cpu(), offset, out)
                               : MemReadStackQwordChecked(Cpu(), offset, out);
}
bool StackWriteWord(u32 offset, u16 value) {
    return X86StackWriteWordAt ? X86StackWriteWordAt(Cpu(), offset, value)
                               : MemWriteStackWordChecked(Cpu(), offset, value);
}
bool StackWriteQword(u32 offset, u64 value) {
    return X86StackWriteQwordAt ? X86StackWriteQwordAt(Cpu(), offset, value)
                                : MemWriteStackQwordChecked(Cpu(), offset, value);
}

}  // namespace

// ---- the fills of a generation

void PageEmptyLinearFills() {
    if (s_fillCount > kFillLogEntries) {
        for (auto& set : X86LinearPageCache) {
            for (X86LinearPageEntry& entry : set) X86EmptyLinearPage(entry);
        }
    } else {
        for (u32 i = 0; i < s_fillCount; ++i) X86EmptyLinearPage(*s_fills[i]);
    }
    s_fillCount = 0;
}

void PageKeepUserLinearFills() {
    s_kept.valid = false;
    if (!KeepsUserFills() || s_fillCount > kFillLogEntries) return;
    for (u32 i = 0; i < s_fillCount; ++i) X86HideLinearPage(*s_fills[i]);
    s_fillCount = 0;
    s_kept = {X86LinearPageCacheGeneration, X86PaeTlbGeneration, X86Cr3, true, false};
}

void PageDropUserLinearFills() { s_kept.valid = false; }

// ---- plain reads and writes

bool MemReadByte64(u64 linear, u8* out) { return Read64(linear, 1, 0, Slot(kReadSet, linear), out); }
bool MemReadWord64(u64 linear, u16* out) { return Read64(linear, 2, 1, Slot(kReadSet, linear), out); }
bool MemReadDword64(u64 linear, u32* out) { return Read64(linear, 4, 3, Slot(kReadSet, linear), out); }
bool MemReadQword64(u64 linear, u64* out) { return Read64(linear, 8, 7, Slot(kReadSet, linear), out); }
bool MemReadFword64(u64 linear, u8* out) { return Read64(linear, 6, 1, Slot(kReadSet, linear), out); }
bool MemReadTword64(u64 linear, u8* out) { return Read64(linear, 10, 1, Slot(kReadSet, linear), out); }
bool MemReadOword64(u64 linear, u8* out) { return Read64(linear, 16, 0, Slot(kReadSet, linear), out); }

bool MemReadOword64Operand() { return MemReadOword64(X86Operand.linear, X86GetVecScratch1()); }
bool MemReadTword64Operand() { return MemReadTword64(X86Operand.linear, X86Operand.value); }
bool MemReadFword64Operand() { return MemReadFword64(X86Operand.linear, X86Operand.value); }
bool MemWriteOword64Operand() { return MemWriteOword64(X86Operand.linear, X86GetVecScratch1()); }

bool MemWriteByte64(u64 linear, u8 value) { return Write64(linear, 1, 0, Slot(kWriteSet, linear), &value); }
bool MemWriteWord64(u64 linear, u16 value) { return Write64(linear, 2, 1, Slot(kWriteSet, linear), &value); }
bool MemWriteDword64(u64 linear, u32 value) { return Write64(linear, 4, 3, Slot(kWriteSet, linear), &value); }
bool MemWriteQword64(u64 linear, u64 value) { return Write64(linear, 8, 7, Slot(kWriteSet, linear), &value); }
bool MemWriteTword64(u64 linear, const u8* bytes) { return Write64(linear, 10, 7, Slot(kWriteSet, linear), bytes); }
bool MemWriteOword64(u64 linear, const u8* bytes) { return Write64(linear, 16, 15, Slot(kWriteSet, linear), bytes); }

bool MemWriteYword64(u64 linear, const u8* bytes) {
    return MemWriteOword64(linear, bytes) && MemWriteOword64(linear + 16, bytes + 16);
}

i32 MemStosByteBlock64(u64 linear, u64 mask, u8 value, i32 count) {
    return StoreBlock(linear, mask, value, count, MemWriteByte64);
}
i32 MemStosWordBlock64(u64 linear, u64 mask, u16 value, i32 count) {
    return StoreBlock(linear, mask, value, count, MemWriteWord64);
}
i32 MemStosDwordBlock64(u64 linear, u64 mask, u32 value, i32 count) {
    return StoreBlock(linear, mask, value, count, MemWriteDword64);
}
i32 MemStosQwordBlock64(u64 linear, u64 mask, u64 value, i32 count) {
    return StoreBlock(linear, mask, value, count, MemWriteQword64);
}

// ---- read-modify-write

bool MemRmwReadByte64(u64 linear, u8* out) { return RmwRead64<1>(linear, out); }
bool MemRmwReadWord64(u64 linear, u16* out) { return RmwRead64<2>(linear, out); }
bool MemRmwReadDword64(u64 linear, u32* out) { return RmwRead64<4>(linear, out); }
bool MemRmwReadQword64(u64 linear, u64* out) { return RmwRead64<8>(linear, out); }
bool MemRmwWriteByte64(u64 linear, u8 value) { return RmwWrite64<1>(linear, &value); }
bool MemRmwWriteWord64(u64 linear, u16 value) { return RmwWrite64<2>(linear, &value); }
bool MemRmwWriteDword64(u64 linear, u32 value) { return RmwWrite64<4>(linear, &value); }
bool MemRmwWriteQword64(u64 linear, u64 value) { return RmwWrite64<8>(linear, &value); }
bool MemRmwReadQword64Operand() { return RmwRead64<8>(X86Operand.linear, X86Operand.value); }
bool MemRmwWriteQword64Operand() { return RmwWrite64<8>(X86Operand.linear, X86Operand.value); }

// ---- stack

bool MemReadStackWord64(u64 linear, u16* out) { return Read64(linear, 2, 1, StackRead(), out); }
bool MemReadStackDword64(u64 linear, u32* out) { return Read64(linear, 4, 3, StackRead(), out); }
bool MemReadStackQword64(u64 linear, u64* out) {
    if (!JitLinearStackOff) return Read64(linear, 8, 7, Slot(kReadSet, linear), out);
    return Read64(linear, 8, 7, StackRead(), out);
}
bool MemWriteStackWord64(u64 linear, u16 value) { return Write64(linear, 2, 1, StackWrite(), &value); }
bool MemWriteStackDword64(u64 linear, u32 value) { return Write64(linear, 4, 3, StackWrite(), &value); }
bool MemWriteStackQword64(u64 linear, u64 value) {
    if (!JitLinearStackOff) return Write64(linear, 8, 7, Slot(kWriteSet, linear), &value);
    return Write64(linear, 8, 7, StackWrite(), &value);
}

// A stopped access (JitCheckedStop) leaves the stack pointer as it was.
bool MemPopWord() {
    u16 value;
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!MemReadStackWord64(Rsp(), &value) || JitCheckedStop) return false;
        Rsp() += 2;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp());
        if (!StackReadWord(esp, &value) || JitCheckedStop) return false;
        Rsp() = static_cast<u32>(esp + 2);
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp());
        if (!StackReadWord(sp, &value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(sp + 2);
    }
    std::memcpy(X86Operand.value, &value, 2);
    return true;
}

bool MemPopQword() {
    u64 value;
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!MemReadStackQword64(Rsp(), &value) || JitCheckedStop) return false;
        Rsp() += 8;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp());
        if (!StackReadQword(esp, &value) || JitCheckedStop) return false;
        Rsp() = static_cast<u32>(esp + 8);
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp());
        if (!StackReadQword(sp, &value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | static_cast<u16>(sp + 8);
    }
    std::memcpy(X86Operand.value, &value, 8);
    return true;
}

bool MemPushWord() {
    u16 value;
    std::memcpy(&value, X86Operand.value, 2);
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!MemWriteStackWord64(Rsp() - 2, value) || JitCheckedStop) return false;
        Rsp() -= 2;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp()) - 2;
        if (!StackWriteWord(esp, value) || JitCheckedStop) return false;
        Rsp() = esp;
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp() - 2);
        if (!StackWriteWord(sp, value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | sp;
    }
    return true;
}

bool MemPushQword() {
    u64 value;
    std::memcpy(&value, X86Operand.value, 8);
    if (X86LongSubMode > 0) {
        X86StackAddressSize = 1;
        if (!MemWriteStackQword64(Rsp() - 8, value) || JitCheckedStop) return false;
        Rsp() -= 8;
    } else if (BigStack()) {
        X86StackAddressSize = -1;
        const u32 esp = static_cast<u32>(Rsp()) - 8;
        if (!StackWriteQword(esp, value) || JitCheckedStop) return false;
        Rsp() = esp;
    } else {
        X86StackAddressSize = 0;
        const u16 sp = static_cast<u16>(Rsp() - 8);
        if (!StackWriteQword(sp, value) || JitCheckedStop) return false;
        Rsp() = (Rsp() & ~0xFFFFull) | sp;
    }
    return true;
}

// The pop count comes from X86HandlerImmediate (0 for RET), as for every
// occupant of the RET member; the runner's position moves by the distance
// RIP moves.
bool X86RetNearDword64() {
    u32 target;
    if (!MemReadStackDword64(Rsp(), &target)) return false;
    Rsp() += 4 + static_cast<u64>(X86HandlerImmediate);
    JitCodePos = static_cast<i32>(static_cast<u32>(JitCodePos) + static_cast<u32>(target - X86Rip));
    X86Rip = target;
    return true;
}

// ---- string-move copy steps

bool MemCopyByte64(u64 source, u64 destination) { return Copy64<1>(source, destination); }
bool MemCopyWord64(u64 source, u64 destination) { return Copy64<2>(source, destination); }
bool MemCopyDword64(u64 source, u64 destination) { return Copy64<4>(source, destination); }
bool MemCopyQword64(u64 source, u64 destination) { return Copy64<8>(source, destination); }
