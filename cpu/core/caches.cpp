#include "cpu/core/caches.h"

#include <algorithm>
#include <cstring>

#include "cpu/core/code_cache.h"
#include "framework/cpu_device.h"

namespace {

constexpr u32 kGenerationCountMask = 0x3FFFFFFF;

u32 ModeStamp() { return (X86CpuMode & 3) << 30; }

void FillTlbsWithOnes(bool legacy, bool pae) {
    if (legacy) std::memset(X86LegacyTlb, 0xFF, sizeof(X86LegacyTlb));
    if (pae) std::memset(X86PaeTlb, 0xFF, sizeof(X86PaeTlb));
}

}  // namespace

X86PagingCounts g_x86PagingCounts;

void PageResetTlbs() {
    FillTlbsWithOnes(true, true);
    X86LegacyTlbGeneration = 1;
    X86PaeTlbGeneration = 1;
    X86LegacyTlbGlobalGeneration = 1 | kLegacyTlbGlobalBit;
    X86PaeTlbGlobalGeneration = 1 | kPaeTlbGlobalBit;
    // The generations start again: no code page counts as touched.
    JitTouchedCodePage = ~0ull;
}

namespace {

// The legacy counts live in bits 0-28, the PAE ones in bits 0-30; a wrap
// of either starts its TLB again with both generations.
constexpr u32 kLegacyCountMask = kLegacyTlbGlobalBit - 1;
constexpr u32 kPaeCountMask = kPaeTlbGlobalBit - 1;

void RestartLegacy() {
    FillTlbsWithOnes(true, false);
    JitTouchedCodePage = ~0ull;
    X86LegacyTlbGeneration = 1 | ModeStamp();
    X86LegacyTlbGlobalGeneration = 1 | kLegacyTlbGlobalBit | ModeStamp();
}
void RestartPae() {
    FillTlbsWithOnes(false, true);
    JitTouchedCodePage = ~0ull;
    X86PaeTlbGeneration = 1;
    X86PaeTlbGlobalGeneration = 1 | kPaeTlbGlobalBit;
}

// The next legacy generation of `generation` (advanced unless keep, the
// mode stamped); false when its count wrapped.
bool NextLegacy(u32& generation, u32 space, bool keep) {
    u32 count = generation & kLegacyCountMask;
    if (!keep || count == 0) count = (count + 1) & kLegacyCountMask;
    generation = count | space | ModeStamp();
    return count != 0;
}
bool NextPae(u32& generation, u32 space) {
    const u32 count = ((generation & kPaeCountMask) + 1) & kPaeCountMask;
    generation = count | space;
    return count != 0;
}

}  // namespace

void PageFlushTlb(bool keepGeneration) {
    if (!X86PagingOn) return;
    if (!keepGeneration) ++g_x86PagingCounts.flushes;
    if (!NextLegacy(X86LegacyTlbGeneration, 0, keepGeneration) ||
        !NextLegacy(X86LegacyTlbGlobalGeneration, kLegacyTlbGlobalBit, keepGeneration))
        RestartLegacy();
    if (!NextPae(X86PaeTlbGeneration, 0) || !NextPae(X86PaeTlbGlobalGeneration, kPaeTlbGlobalBit)) RestartPae();
}

void PageFlushTlbKeepGlobal() {
    if (!X86PagingOn) return;
    ++g_x86PagingCounts.cr3Loads;
    if (!NextLegacy(X86LegacyTlbGeneration, 0, false)) RestartLegacy();
    if (!NextPae(X86PaeTlbGeneration, 0)) RestartPae();
}

void X86EmptyLinearPage(X86LinearPageEntry& entry) {
    entry.tag = kLinearPageEmptyTag;
    entry.generation = 0;
    entry.host = nullptr;
}

bool X86FillLinearPage(X86LinearPageEntry& entry, u64 linear, u8* host, u32 physical,
                       const emu::MemoryPageEntry* mapEntry, u32 generation) {
    // The last 1 KB of the 64-bit space is never cached.
    if (linear > 0xFFFFFFFFFFFFFBFFull) return false;
    entry.tag = linear & ~0x3FFull;
    entry.host = host;
    entry.physicalGranule = physical & ~0x3FFu;
    entry.mapEntry = mapEntry;
    entry.generation = generation;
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

void X86InvalidateLinearPageCaches(bool keepSegmentGenerations) {
    bool wrapped = false;
    for (X86SegmentRegister* segment : X86SegmentTable) {
        if (!segment) continue;
        u32 count = segment->Generation & kGenerationCountMask;
        if (!keepSegmentGenerations) {
            count = (count + 1) & kGenerationCountMask;
            if (count == 0) wrapped = true;
        }
        segment->Generation = count | ModeStamp();
    }
    if (++X86LinearPageCacheGeneration == 0) wrapped = true;
    if (wrapped) X86ResetLinearPageCaches();
    X86EmptyOneEntry(X86StackReadCache);
    X86EmptyOneEntry(X86StackWriteCache);
    X86EmptyOneEntry(X86CodePageCache);
}

void X86BumpSegmentGeneration(X86SegmentRegister& segment) {
    if (++segment.Generation == 0 || (segment.Generation & kGenerationCountMask) == 0) X86ResetLinearPageCaches();
}

void X86ResetLinearPageCaches() {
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

SegmentPageRecord* X86SegmentPageAllocate(u32 key) {
    const u32 index = (SegmentPageCursor & (kSegmentPagePoolSize - 1)) + 1;
    // Past a wrap the whole pool stays in use (the pool size divides 2^32).
    if (++SegmentPageCursor == 0) SegmentPageCursor = kSegmentPagePoolSize;
    SegmentPageRecord* record = &SegmentPagePool[index];
    if (record->backSlot != 0) SegmentPageTable[record->backSlot - 1] = 0;
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    const u32 slot = key >> 10;
    record->backSlot = slot + 1;
    SegmentPageTable[slot] = index;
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
