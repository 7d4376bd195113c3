#include "cpu/core/caches.h"

#include <algorithm>
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/cpu_device.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"

namespace {

constexpr u32 kGenerationCountMask = 0x3FFFFFFF;

u32 ModeStamp() { return (X86CpuMode & 3) << 30; }

// The highest ordinary legacy count handed out: a kept address space's
// generation is never handed out again.
u32 s_legacyLastCount = 1;

void FillTlbsWithOnes(bool legacy, bool pae) {
    if (legacy) std::memset(X86LegacyTlb, 0xFF, sizeof(X86LegacyTlb));
    if (pae) std::memset(X86PaeTlb, 0xFF, sizeof(X86PaeTlb));
}

}  // namespace

X86PagingCounts g_x86PagingCounts;

namespace {

// No linear address matches base 1 under mask 0.
void NoLargePages() {
    X86TlbLargeBase = 1;
    X86TlbLargeMask = 0;
}

}  // namespace

void PageResetTlbs() {
    PageDropAddressSpaces();
    FillTlbsWithOnes(true, true);
    s_legacyLastCount = 1;
    X86LegacyTlbGeneration = 1;
    X86LegacyTlbGlobalGeneration = 1 | kLegacyTlbGlobalBit;
    std::memset(X86PcidGeneration, 0, sizeof(X86PcidGeneration));
    X86PaeTlbLastCount = 1;
    X86PaeTlbFloor = 0;
    X86PaeTlbGeneration = 1;
    X86PcidGeneration[PageCurrentPcid()] = 1;
    X86PaeTlbGlobalGeneration = 1 | kPaeTlbGlobalBit;
    NoLargePages();
    ++X86TlbEpoch;
    ++X86TlbGlobalEpoch;
    // The generations start again: no code page counts as touched.
    JitForgetTouchedCodePages();
}

namespace {

// The slots of JitTouchedCodePages set under the epoch, while few.
constexpr u32 kTouchedLog = 64;
u32 s_touchedLog[kTouchedLog];
u32 s_touchedCount = 0;

}  // namespace

void JitNoteTouchedCodePage(u64 page) {
    const u32 slot = static_cast<u32>(page) & (kJitTouchedPages - 1);
    JitTouchedCodePages[slot] = page;
    if (s_touchedCount < kTouchedLog) s_touchedLog[s_touchedCount] = slot;
    if (s_touchedCount <= kTouchedLog) ++s_touchedCount;
}

void JitForgetTouchedCodePages() {
    if (s_touchedCount > kTouchedLog) {
        std::fill(std::begin(JitTouchedCodePages), std::end(JitTouchedCodePages), ~0ull);
    } else {
        for (u32 i = 0; i < s_touchedCount; ++i) JitTouchedCodePages[s_touchedLog[i]] = ~0ull;
    }
    s_touchedCount = 0;
}

u32 PageCurrentPcid() { return (X86Cr4 & kCr4Pcide) ? static_cast<u32>(X86Cr3) & 0xFFF : 0; }

namespace {

// The legacy counts live in bits 0-28, the PAE ones in bits 0-30; a wrap
// of either starts its TLB again with both generations.
constexpr u32 kLegacyCountMask = kLegacyTlbGlobalBit - 1;
constexpr u32 kPaeCountMask = kPaeTlbGlobalBit - 1;

void RestartLegacy() {
    PageDropAddressSpaces();
    s_legacyLastCount = 1;
    FillTlbsWithOnes(true, false);
    JitForgetTouchedCodePages();
    X86LegacyTlbGeneration = 1 | ModeStamp();
    X86LegacyTlbGlobalGeneration = 1 | kLegacyTlbGlobalBit | ModeStamp();
}
// Every PCID starts again too: the current one gets the first count.
void RestartPae() {
    PageDropAddressSpaces();
    FillTlbsWithOnes(false, true);
    JitForgetTouchedCodePages();
    std::memset(X86PcidGeneration, 0, sizeof(X86PcidGeneration));
    X86PaeTlbLastCount = 1;
    X86PaeTlbFloor = 0;
    X86PaeTlbGeneration = 1;
    X86PcidGeneration[PageCurrentPcid()] = 1;
    X86PaeTlbGlobalGeneration = 1 | kPaeTlbGlobalBit;
}

// The next legacy generation of `generation` (advanced unless keep, the
// mode stamped); false when its count wrapped.
bool NextLegacy(u32& generation, u32 space, bool keep, u32* last = nullptr) {
    u32 count = generation & kLegacyCountMask;
    if (!keep || count == 0) count = ((last ? std::max(count, *last) : count) + 1) & kLegacyCountMask;
    if (last) *last = std::max(*last, count);
    generation = count | space | ModeStamp();
    return count != 0;
}
bool NextLegacyOrdinary(bool keep) { return NextLegacy(X86LegacyTlbGeneration, 0, keep, &s_legacyLastCount); }
void NextLegacyOrdinary() {
    if (!NextLegacyOrdinary(false)) RestartLegacy();
}

// A fresh generation for pcid (made the current one when it is current);
// with keep, a generation the PCID holds that is not stale stays.
void RenewPcid(u32 pcid, bool keep) {
    const u32 current = PageCurrentPcid();
    u32 generation = X86PcidGeneration[pcid];
    if (!keep || generation <= X86PaeTlbFloor) {
        const u32 count = (X86PaeTlbLastCount + 1) & kPaeCountMask;
        if (count == 0) {
            RestartPae();
            if (pcid == current) return;
            generation = ++X86PaeTlbLastCount;
        } else {
            generation = X86PaeTlbLastCount = count;
        }
        X86PcidGeneration[pcid] = generation;
    }
    if (pcid == current) X86PaeTlbGeneration = generation;
}

// Drops entry when it maps the page of linear (and carries generation,
// unless any).
template <typename Entry, typename Linear>
void DropSlot(Entry& entry, Linear page, bool any, u32 generation) {
    if ((entry.tag & ~static_cast<decltype(entry.tag)>(0xFFF)) != page) return;
    if (any || entry.generation == generation) entry.tag = static_cast<decltype(entry.tag)>(~0ull);
}

bool InLargeRange(u64 linear) { return (linear & X86TlbLargeMask) == X86TlbLargeBase; }

}  // namespace

void PageFlushTlb(bool keepGeneration) {
    if (!X86PagingOn) return;
    ++X86TlbEpoch;
    // Global entries go either way (their generation advances below).
    ++X86TlbGlobalEpoch;
    if (!keepGeneration) {
        ++g_x86PagingCounts.flushes;
        NoLargePages();
    }
    PageDropAddressSpaces();
    if (!NextLegacyOrdinary(keepGeneration) ||
        !NextLegacy(X86LegacyTlbGlobalGeneration, kLegacyTlbGlobalBit, keepGeneration))
        RestartLegacy();
    const u32 global = ((X86PaeTlbGlobalGeneration & kPaeCountMask) + 1) & kPaeCountMask;
    if (global == 0) {
        RestartPae();
        return;
    }
    X86PaeTlbGlobalGeneration = global | kPaeTlbGlobalBit;
    X86PaeTlbFloor = X86PaeTlbLastCount;
    RenewPcid(PageCurrentPcid(), false);
}

void PageLoadCr3Tlb(u32 pcid, bool flush) {
    if (!X86PagingOn) return;
    const bool spaces = flush && !(X86Cr4 & kCr4Pcide);
    // Before the load moves the epoch.
    if (spaces) PageKeepLinkStamp();
    ++X86TlbEpoch;
    ++g_x86PagingCounts.cr3Loads;
    if (spaces && PageResumeAddressSpace()) return;
    if (flush) NextLegacyOrdinary();
    RenewPcid(pcid & 0xFFF, !flush);
    if (spaces) {
        PageBeginAddressSpace();
    } else {
        PageLeaveAddressSpace();
    }
}

void PageInvalidatePage(u64 linear) {
    if (!X86PagingOn) return;
    if (InLargeRange(linear)) {
        PageFlushTlb(false);
        return;
    }
    ++X86TlbEpoch;
    // It drops a global entry too: the global link slots go when one may
    // name the page.
    const u64 page = linear & ~0xFFFull;
    if (page >= JitGlobalLinkLow && page <= JitGlobalLinkHigh) ++X86TlbGlobalEpoch;
    const u32 slot = X86TlbSlot(linear);
    for (u32 set = 0; set < kTlbSets; ++set) {
        DropSlot(X86PaeTlb[set][slot], linear & ~0xFFFull, true, 0);
        if ((linear >> 32) == 0) DropSlot(X86LegacyTlb[set][slot], static_cast<u32>(linear) & 0xFFFFF000u, true, 0);
    }
}

void PageInvalidatePcidPage(u32 pcid, u64 linear) {
    if (!X86PagingOn) return;
    pcid &= 0xFFF;
    if (InLargeRange(linear)) {
        PageInvalidatePcid(pcid);
        return;
    }
    ++X86TlbEpoch;
    const u32 generation = X86PcidGeneration[pcid];
    const bool current = pcid == PageCurrentPcid();
    const u32 slot = X86TlbSlot(linear);
    for (u32 set = 0; set < kTlbSets; ++set) {
        if (generation > X86PaeTlbFloor) DropSlot(X86PaeTlb[set][slot], linear & ~0xFFFull, false, generation);
        if (current && (linear >> 32) == 0)
            DropSlot(X86LegacyTlb[set][slot], static_cast<u32>(linear) & 0xFFFFF000u, false, X86LegacyTlbGeneration);
    }
}

void PageInvalidatePcid(u32 pcid) {
    if (!X86PagingOn) return;
    pcid &= 0xFFF;
    ++X86TlbEpoch;
    if (pcid == PageCurrentPcid()) NextLegacyOrdinary();
    // A PCID without live entries keeps none to drop.
    if (X86PcidGeneration[pcid] > X86PaeTlbFloor || pcid == PageCurrentPcid()) RenewPcid(pcid, false);
}

void PageInvalidateAllPcids() {
    if (!X86PagingOn) return;
    ++X86TlbEpoch;
    PageDropAddressSpaces();
    NextLegacyOrdinary();
    X86PaeTlbFloor = X86PaeTlbLastCount;
    RenewPcid(PageCurrentPcid(), false);
}

void PageNoteLargePage(u64 linear, u64 size) {
    u64 mask = ~(size - 1);
    if (X86TlbLargeBase & 1) {
        X86TlbLargeBase = linear & mask;
        X86TlbLargeMask = mask;
        return;
    }
    // Widened until it holds both; mask 0 is the whole space.
    mask &= X86TlbLargeMask;
    while ((linear & mask) != (X86TlbLargeBase & mask)) mask <<= 1;
    X86TlbLargeBase &= mask;
    X86TlbLargeMask = mask;
}

namespace {

// The hot entry beside an entry of a linear set, else null.
X86LinearPageHotEntry* HotOf(const X86LinearPageEntry& entry) {
    const auto first = reinterpret_cast<uintptr_t>(&X86LinearPageCache[0][0]);
    const auto at = reinterpret_cast<uintptr_t>(&entry);
    if (at < first || at >= first + sizeof(X86LinearPageCache)) return nullptr;
    return &X86LinearPageHot[0][0] + (at - first) / sizeof(X86LinearPageEntry);
}

void SyncHot(const X86LinearPageEntry& entry) {
    X86LinearPageHotEntry* hot = HotOf(entry);
    if (hot == nullptr) return;
    hot->tag = entry.host != nullptr ? entry.tag : kLinearPageEmptyTag;
    hot->addend = reinterpret_cast<uintptr_t>(entry.host) - (entry.tag & ~0x3FFull);
}

}  // namespace

void X86HideLinearPage(const X86LinearPageEntry& entry) {
    if (X86LinearPageHotEntry* hot = HotOf(entry)) hot->tag = kLinearPageEmptyTag;
}

void X86EmptyLinearPage(X86LinearPageEntry& entry) {
    entry.tag = kLinearPageEmptyTag;
    entry.generation = 0;
    entry.host = nullptr;
    SyncHot(entry);
}

bool X86FillLinearPage(X86LinearPageEntry& entry, u64 linear, u8* host, u32 physical,
                       const emu::MemoryPageEntry* mapEntry, u32 generation, u64 marks) {
    // The last 1 KB of the 64-bit space is never cached.
    if (linear > 0xFFFFFFFFFFFFFBFFull) return false;
    entry.tag = (linear & ~0x3FFull) | marks;
    entry.host = host;
    entry.physicalGranule = physical & ~0x3FFu;
    entry.mapEntry = mapEntry;
    entry.generation = generation;
    SyncHot(entry);
    return true;
}

void X86FillOneEntry(X86OneEntryPageCache& cache, u8 keyKind, u64 key, u8* host, u32 physical,
                     const emu::MemoryPageEntry* mapEntry, u32 segmentGeneration) {
    cache.valid = 1;
    cache.keyKind = keyKind;
    cache.tag = key & ~0x3FFull;
    cache.host = host;
    cache.physicalPage = physical & ~0x3FFu;
    cache.mapEntry = mapEntry;
    cache.segmentGeneration = segmentGeneration;
    if (&cache == &g_x86.X86CodePageCache) ++X86CodePageCacheEpoch;
}

namespace {

// Every segment generation advanced (unless keep), the mode stamped; true
// when a count wrapped.
bool StampSegmentGenerations(bool keep) {
    bool wrapped = false;
    for (X86SegmentRegister* segment : X86SegmentTable) {
        if (!segment) continue;
        u32 count = segment->Generation & kGenerationCountMask;
        if (!keep) {
            count = (count + 1) & kGenerationCountMask;
            if (count == 0) wrapped = true;
        }
        segment->Generation = count | ModeStamp();
    }
    return wrapped;
}

void EmptyOneEntryCaches() {
    X86EmptyOneEntry(X86StackReadCache);
    X86EmptyOneEntry(X86StackWriteCache);
    X86EmptyOneEntry(X86CodePageCache);
}

void InvalidateLinearPageCaches(bool keepSegmentGenerations) {
    bool wrapped = StampSegmentGenerations(keepSegmentGenerations);
    PageEmptyLinearFills();
    if (++X86LinearPageCacheGeneration == 0) wrapped = true;
    if (wrapped) X86ResetLinearPageCaches();
    EmptyOneEntryCaches();
}

}  // namespace

void X86InvalidateLinearPageCachesForPrivilege() { InvalidateLinearPageCaches(false); }

void X86InvalidateLinearPageCaches(bool keepSegmentGenerations) {
    PageDropUserLinearFills();
    InvalidateLinearPageCaches(keepSegmentGenerations);
}

void X86CrossCplBoundary(u8 oldCpl, u8 newCpl) {
    if (!X86PagingOn || (oldCpl == 3) == (newCpl == 3)) return;
    if (oldCpl == 3) PageKeepUserLinearFills();
    X86InvalidateLinearPageCachesForPrivilege();
}

void X86InvalidateLinearPage(u64 linear) {
    // Inside the range of a large page the TLB drops everything.
    const bool everything = !X86PagingOn || InLargeRange(linear);
    PageInvalidatePage(linear);
    if (everything) {
        X86InvalidateLinearPageCaches(false);
        return;
    }
    // What segments and the one-entry caches hold is keyed by offsets:
    // all of it goes. The linear sets lose the page's granules only.
    if (StampSegmentGenerations(false)) X86ResetLinearPageCaches();
    const u64 page = linear & ~0xFFFull;
    for (u32 set = 0; set < kLinearPageSets; ++set) {
        // Counted, not bounded by the page's end: the top page's end wraps.
        for (u64 k = 0; k < 4; ++k) {
            const u64 granule = page + k * 0x400;
            X86LinearPageEntry& entry = X86LinearPageSlot(set, granule);
            if ((entry.tag & ~kLinearTagMarks) == granule) X86EmptyLinearPage(entry);
        }
    }
    EmptyOneEntryCaches();
}

void X86NoteForcedGenericAccessors() {
    static u8 s_forcedBefore = 0;
    if (X86ForceGenericAccessors != 0 && s_forcedBefore == 0) {
        X86InvalidateLinearPageCaches(true);
        for (X86LinearPageEntry& entry : X86RmwPageCache) X86EmptyLinearPage(entry);
    }
    s_forcedBefore = X86ForceGenericAccessors;
}

void X86BumpSegmentGeneration(X86SegmentRegister& segment) {
    if (++segment.Generation == 0 || (segment.Generation & kGenerationCountMask) == 0) X86ResetLinearPageCaches();
}

void X86ResetLinearPageCaches() {
    PageDropUserLinearFills();
    PageEmptyLinearFills();
    for (auto& set : X86LinearPageCache) {
        for (X86LinearPageEntry& entry : set) X86EmptyLinearPage(entry);
    }
    for (X86LinearPageEntry& entry : X86RmwPageCache) X86EmptyLinearPage(entry);
    X86EmptyOneEntry(X86StackReadCache);
    X86EmptyOneEntry(X86StackWriteCache);
    X86EmptyOneEntry(X86CodePageCache);
    X86LinearPageCacheGeneration = 1;
    for (X86SegmentRegister* segment : X86SegmentTable) {
        if (segment) segment->Generation = 1;
    }
    // The pool is handed out in order from record 1, so only the records
    // taken since the last reset hold anything, and only their slots of the
    // table are set.
    const u32 used = std::min(SegmentPageCursor, kSegmentPagePoolSize);
    for (u32 index = 1; index <= used; ++index) {
        const u32 backSlot = SegmentPagePool[index].backSlot;
        if (backSlot != 0) SegmentPageTable[backSlot - 1] = 0;
    }
    std::memset(static_cast<void*>(SegmentPagePool + 1), 0, sizeof(SegmentPageRecord) * used);
    SegmentPageCursor = 0;
    X86RmwTarget.cacheEntry = nullptr;
    X86RmwTarget.dsRecord = nullptr;
}

static_assert(static_cast<u64>(kSegmentPagePoolSize + 1) * sizeof(SegmentPageRecord) < (1ull << 32),
              "a record's byte offset in the pool fits the table's slots");

SegmentPageRecord* X86SegmentPageAllocate(u32 key) {
    const u32 index = (SegmentPageCursor & (kSegmentPagePoolSize - 1)) + 1;
    // Past a wrap the whole pool stays in use (the pool size divides 2^32).
    if (++SegmentPageCursor == 0) SegmentPageCursor = kSegmentPagePoolSize;
    SegmentPageRecord* record = &SegmentPagePool[index];
    if (record->backSlot != 0) SegmentPageTable[record->backSlot - 1] = 0;
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    const u32 slot = key >> 10;
    record->backSlot = slot + 1;
    SegmentPageTable[slot] = index * static_cast<u32>(sizeof(SegmentPageRecord));
    return record;
}

SegmentPageGroup& X86SegmentPageGroup(SegmentPageRecord* record, u16 kind) {
    // Kinds 0 and 7 never fill a group; they land on the unused group 0.
    return record->groups[kind >= 1 && kind <= 6 ? kind : 0];
}

void X86ActivateLongModeRegisters() {
    if (X86LongModeEntered) return;
    X86LongModeEntered = 1;
    for (u64& reg : X86Gpr) reg &= 0xFFFFFFFFull;
    if (JitTranslatorOn) {
        // Code translated before holds the legacy forms; the chain that
        // runs this instruction stays.
        JitFlushCodeCache();
        PageFlushTlb(false);
    } else if (X86CurrentCpu) {
        X86CurrentCpu->InvalidateAllCode();
    }
    X86InvalidateLinearPageCaches(false);
}
