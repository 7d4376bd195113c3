// The software caches of address translation. None is updated in place:
// entries carry the generation they were filled under (the linear-cache
// generation, a segment's Generation, a TLB generation) and invalidation
// advances the generation or empties the entry. An emptied entry never
// hits, whatever address is looked up.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// ---- paging TLBs
// An entry holds the generation of its TLB it was filled under: the
// ordinary one, or for a global page (G set with CR4.PGE) the global one.
// The PAE TLB keeps an ordinary generation per PCID (X86PcidGeneration);
// X86PaeTlbGeneration is the current PCID's, so an entry of another PCID
// does not hit. Every step below that may change a translation advances
// X86TlbEpoch.
// PageFlushTlb drops every entry, global ones and those of every PCID
// included (keepGeneration: the legacy TLB keeps its entries unless its
// count wrapped; the mode is stamped into its generations either way).
// A generation that wraps fills its TLB with 0xFF first and starts that
// TLB again.
void PageFlushTlb(bool keepGeneration);
// A CR3 load that switches to pcid (0 without CR4.PCIDE): with flush, the
// ordinary entries of that PCID go (the legacy TLB's too); global pages
// and other PCIDs' entries stay. Without flush (bit 63 under CR4.PCIDE)
// the PCID's entries stay as well.
void PageLoadCr3Tlb(u32 pcid, bool flush);
// INVLPG: the entries of the 4 KB page of linear in every set of both
// TLBs, whatever PCID or global generation they carry; inside the range of
// large pages, every entry.
void PageInvalidatePage(u64 linear);
// INVPCID 0: the ordinary entries of pcid for the page of linear.
void PageInvalidatePcidPage(u32 pcid, u64 linear);
// INVPCID 1: the ordinary entries of pcid.
void PageInvalidatePcid(u32 pcid);
// INVPCID 3: the ordinary entries of every PCID (2 is PageFlushTlb).
void PageInvalidateAllPcids();
// The PCID translations are made under: CR3 bits 11:0 with CR4.PCIDE.
u32 PageCurrentPcid();
// A walk filled an entry of a page of size bytes (> 4 KB) holding linear.
void PageNoteLargePage(u64 linear, u64 size);
// Fills both TLBs with 0xFF and sets the generations to their first values.
void PageResetTlbs();
// Address spaces kept across CR3 loads without PCIDs (the entries of the
// space left stay under its generation; see address_spaces.cpp). At a load
// that drops the ordinary entries: true when the space of the new CR3 took
// its entries back; else the caller starts fresh generations and calls
// PageBeginAddressSpace.
bool PageResumeAddressSpace();
void PageBeginAddressSpace();
// Before such a load: the space being left keeps the link stamp in force,
// which it brings back when it takes its entries back.
void PageKeepLinkStamp();
// Walks log nothing (CR3 loads under PCIDs).
void PageLeaveAddressSpace();
// No kept space takes its entries back: every ordinary entry went.
void PageDropAddressSpaces();
// A paging-structure entry a walk read as value before marking it, at
// address (host: its bytes in a plain RAM page, else null).
struct PageWalkRead {
    u32 address;
    u32 size;
    u64 value;
    const u8* host;
};
// The walk read these and filled an ordinary (not global) entry.
void PageLogWalk(const PageWalkRead* reads, u32 count);
// No code page counts as touched under any TLB epoch.
void JitForgetTouchedCodePages();
// Linear code page `page` (the address >> 12) counts as touched under the
// TLB epoch.
void JitNoteTouchedCodePage(u64 page);
inline constexpr u32 kLegacyTlbGlobalBit = 1u << 29;
inline constexpr u32 kPaeTlbGlobalBit = 1u << 31;
inline bool X86LegacyTlbHit(const X86TlbEntryLegacy& entry, u32 tag) {
    return entry.tag == tag && (entry.generation == g_x86.X86LegacyTlbGeneration ||
                                entry.generation == g_x86.X86LegacyTlbGlobalGeneration);
}
inline bool X86PaeTlbHit(const X86TlbEntryPae& entry, u64 tag) {
    return entry.tag == tag &&
           (entry.generation == g_x86.X86PaeTlbGeneration || entry.generation == g_x86.X86PaeTlbGlobalGeneration);
}

// Counts over a run, for reports: page walks that filled a TLB entry,
// full TLB flushes, CR3 loads (which keep global pages), address spaces
// taken back at a CR3 load, linear-cache entries of CPL 3 taken back after
// a round trip through the kernel.
struct X86PagingCounts {
    u64 walks = 0;
    u64 flushes = 0;
    u64 cr3Loads = 0;
    u64 spacesResumed = 0;
    u64 fillsTakenBack = 0;
};
extern X86PagingCounts g_x86PagingCounts;

// ---- linear-page caches
// Advances the linear generation and empties the one-entry caches; with
// keepSegmentGenerations false every segment generation advances too. The
// mode is stamped into each segment generation either way.
void X86InvalidateLinearPageCaches(bool keepSegmentGenerations);
// The same for a change of privilege or a CR3 load, which leave the user
// fills kept (PageKeepUserLinearFills) where they are.
void X86InvalidateLinearPageCachesForPrivilege();
// CPL crossing 3 with paging on: the linear caches emptied for the new
// privilege, the fills of CPL 3 kept when it leaves 3.
void X86CrossCplBoundary(u8 oldCpl, u8 newCpl);
// The TLBs drop the page of linear (PageInvalidatePage), and the caches
// what may stand for it: the linear sets that page's granules, unless the
// TLBs dropped everything (a large page's range, paging off), the caches
// keyed by segment offsets everything, as X86InvalidateLinearPageCaches.
void X86InvalidateLinearPage(u64 linear);
// The full sweep: every cache and record empty, generations 1. Runs at
// Start, CPU reset, after a state load and when a generation wraps.
void X86ResetLinearPageCaches();
// At the start of a run: when the generic accessors were forced since the
// last run, the linear-page, RMW page and one-entry caches filled before
// are invalidated, so code that does not test the setting at each access
// finds no entry while it is on (nothing fills one then).
void X86NoteForcedGenericAccessors();
// Adds 1 to a segment generation; a wrap of its count resets everything.
void X86BumpSegmentGeneration(X86SegmentRegister& segment);
// Hit for an access of n bytes at L: generation equal, tag the granule and
// the access inside it.
inline bool X86LinearPageHit(const X86LinearPageEntry& entry, u64 linear, u32 n, u32 generation) {
    return entry.generation == generation && entry.tag == (linear & ~0x3FFull) && (linear & 0x3FF) <= 0x400 - n;
}
inline X86LinearPageEntry& X86LinearPageSlot(u32 set, u64 linear) {
    return g_x86.X86LinearPageCache[set][(linear >> 10) & (kLinearPageEntries - 1)];
}
inline X86LinearPageEntry& X86RmwPageSlot(u32 offset, u16 kind) {
    return g_x86.X86RmwPageCache[((offset >> 10) & 0x3FF) * 8 + (kind & 7)];
}
// Fills an entry for the granule of linear, its tag with `marks` (bits 0
// and 1); refused (false) in the last 1 KB of the 64-bit space, which is
// never cached. An entry of a linear set renews its hot entry, as does
// emptying one.
bool X86FillLinearPage(X86LinearPageEntry& entry, u64 linear, u8* host, u32 physical,
                       const emu::MemoryPageEntry* mapEntry, u32 generation, u64 marks = 0);
void X86EmptyLinearPage(X86LinearPageEntry& entry);
// Only its hot entry emptied: generated code's short hits miss it.
void X86HideLinearPage(const X86LinearPageEntry& entry);

// Qword stack accesses of 64-bit code go through the linear-page sets (the
// read set for pops, the write set for pushes) instead of the one-entry
// stack caches, so that a stack spanning granules keeps all of them (off
// by the translator's "linear-stack" switch).
inline bool JitLinearStackOff = false;

// One-entry caches: a hit needs valid, the key kind, the granule with the
// access inside it, and the recorded segment generation.
inline bool X86OneEntryHit(const X86OneEntryPageCache& cache, u8 keyKind, u64 key, u32 n, u32 segmentGeneration) {
    return cache.valid && cache.keyKind == keyKind && cache.tag == (key & ~0x3FFull) && (key & 0x3FF) <= 0x400 - n &&
           cache.segmentGeneration == segmentGeneration;
}
void X86FillOneEntry(X86OneEntryPageCache& cache, u8 keyKind, u64 key, u8* host, u32 physical,
                     const emu::MemoryPageEntry* mapEntry, u32 segmentGeneration);
// Advanced by every fill and every emptying of the code-page cache, so that
// a copy of what it held can be known to be current.
inline u32 X86CodePageCacheEpoch = 0;
inline void X86EmptyOneEntry(X86OneEntryPageCache& cache) {
    cache.valid = 0;
    if (&cache == &g_x86.X86CodePageCache) ++X86CodePageCacheEpoch;
}

// ---- segment page records
// The record of the 1 KB page of key; the empty record when none.
inline SegmentPageRecord* X86SegmentPageLookup(u32 key) {
    return reinterpret_cast<SegmentPageRecord*>(reinterpret_cast<u8*>(g_x86.SegmentPagePool) +
                                                g_x86.SegmentPageTable[key >> 10]);
}
// Takes the next pool record for the page of key (evicting what it served).
SegmentPageRecord* X86SegmentPageAllocate(u32 key);
// The group of a record a kind fills; kinds 1-6 only.
SegmentPageGroup& X86SegmentPageGroup(SegmentPageRecord* record, u16 kind);

// ---- long mode
// First entry into 64-bit code since reset: clears the upper register
// halves, flushes code and the caches. Later calls do nothing.
void X86ActivateLongModeRegisters();

inline u32 X86GetMemMapEntryFlags(const emu::MemoryPageEntry* entry) { return entry->flags; }
