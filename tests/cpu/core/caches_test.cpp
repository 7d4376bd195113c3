/*
 * Checks which cached translations outlive an operation and which must stop hitting. One helper
 * fills an entry in each kind of structure, stamped with the generation live at that moment;
 * another asks whether those entries still hit, and a table of operations runs between the two.
 * The later tests take the edges: emptied entries at the top of the address space, one page's
 * invalidation, eviction and reset of the segment record pool, both TLBs after a reset, and who
 * frees the code page table. The caches are global, so the reset in the fixture's set-up is what
 * parts one test from the next.
 */
#include "cpu/core/caches.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu_fixture.h"

namespace {

using CacheTest = CpuFixture;

// One filled entry of every structure, then an operation, then hit or miss.
struct Filled {
    u32 dsGeneration;
    u32 ssGeneration;
    u32 csGeneration;
};

// Each entry carries the generation current at the call, so a later bump makes it miss without
// anyone touching the entry. The host pointers are null because the tests compare keys and never
// access memory through an entry.
Filled FillAll(u64 linear, u32 offset) {
    X86FillLinearPage(X86LinearPageSlot(kTlbRead, linear), linear, nullptr, 0x1000, nullptr,
                      X86LinearPageCacheGeneration);
    // Same entry type and fill call as the linear set above, but stamped with the DS generation:
    // it can outlive a new linear generation and dies with the segment's.
    X86FillLinearPage(X86RmwPageSlot(offset, kSegNumberDs), offset, nullptr, 0x1000, nullptr, X86SegDs.Generation);
    SegmentPageRecord* record = X86SegmentPageAllocate(offset);
    record->dsRead.key = X86SegDs.Generation;
    // The ES key sits in the same record as the DS one but follows its own segment's generation,
    // so the two are probed separately.
    X86SegmentPageGroup(record, kSegNumberEs).read.key = X86SegEs.Generation;
    X86FillOneEntry(X86StackReadCache, kPageKeyOffset, offset, nullptr, 0, nullptr, X86SegSs.Generation);
    X86FillOneEntry(X86StackWriteCache, kPageKeyOffset, offset, nullptr, 0, nullptr, X86SegSs.Generation);
    X86FillOneEntry(X86CodePageCache, kPageKeyOffset, offset, nullptr, 0, nullptr, X86SegCs.Generation);
    return {X86SegDs.Generation, X86SegSs.Generation, X86SegCs.Generation};
}

// Filled by position both in Probe and in the expected column of the case table, so a reordered
// field would silently change what every row means.
struct Hits {
    bool linear, rmw, dsRecord, esGroup, stackRead, stackWrite, code;
};

// Compares against the generations live now, not those returned by FillAll. The record needs no
// null check: a page without one looks up the shared empty record, whose zero key matches no live
// generation.
Hits Probe(u64 linear, u32 offset) {
    SegmentPageRecord* record = X86SegmentPageLookup(offset);
    return {X86LinearPageHit(X86LinearPageSlot(kTlbRead, linear), linear, 4, X86LinearPageCacheGeneration),
            X86LinearPageHit(X86RmwPageSlot(offset, kSegNumberDs), offset, 4, X86SegDs.Generation),
            record->dsRead.key == X86SegDs.Generation,
            X86SegmentPageGroup(record, kSegNumberEs).read.key == X86SegEs.Generation,
            X86OneEntryHit(X86StackReadCache, kPageKeyOffset, offset, 4, X86SegSs.Generation),
            X86OneEntryHit(X86StackWriteCache, kPageKeyOffset, offset, 4, X86SegSs.Generation),
            X86OneEntryHit(X86CodePageCache, kPageKeyOffset, offset, 4, X86SegCs.Generation)};
}

void CplTo3() {
    X86PagingOn = 1;
    X86SetCpl(3);
}
// Writes the CPL directly to get to 3, so that only the drop to 0 can be what retires the entries.
void CplTo0From3() {
    X86PagingOn = 1;
    X86Cpl = 3;
    X86SetCpl(0);
}
// CPL 1 is still supervisor to the paging unit, so the page permissions checked at fill time hold
// and nothing may be dropped.
void CplWithinSupervisor() {
    X86PagingOn = 1;
    X86SetCpl(1);
}
// Without paging there is no user or supervisor page to tell apart, so even reaching CPL 3 keeps
// every entry.
void CplTo3PagingOff() {
    X86PagingOn = 0;
    X86SetCpl(3);
}
// Runs the switch alone; the way back is covered by RestoreCplRetiresAgain.
void SwitchAndRestore() {
    X86PagingOn = 1;
    X86SwitchCpl(3);
}
void TemporaryCpl() {
    X86PagingOn = 1;
    X86SetTemporaryCpl(3);
    X86SetTemporaryCpl(0);
}
void KeepGenerations() { X86InvalidateLinearPageCaches(true); }
void RetireAll() { X86InvalidateLinearPageCaches(false); }
// Asks to keep the generations, yet everything must go: a CPU mode changed since the fill
// overrides the request.
void ModeSwitchKeeping() {
    X86CpuMode = 1;
    X86InvalidateLinearPageCaches(true);
}
void CodePageBound() { X86OnCodePageBound(); }
void InvalidateCode() { X86CurrentCpu->InvalidateCodePage(5); }
// Moving the DS generation already makes the DS entries miss; the point is that the wrap retires
// the others too. Numbers start over after it, so an entry stamped 1 long ago would hit again once
// the counter came back to 1.
void WrapGeneration() {
    X86SegDs.Generation = 0x3FFFFFFF;
    X86BumpSegmentGeneration(X86SegDs);
}

TEST_F(CacheTest, OperationsRetireTheRightStructures) {
    struct Case {
        const char* name;
        void (*operation)();
        Hits expected;
    };
    const Hits none{false, false, false, false, false, false, false};
    // Rows expecting all true guard against needless flushes, rows with none against stale hits.
    const Case cases[] = {
        {"invalidate keeping segment generations", KeepGenerations, {false, true, true, true, false, false, false}},
        {"invalidate all", RetireAll, none},
        {"mode switch keeping generations", ModeSwitchKeeping, none},
        {"code page bound", CodePageBound, none},
        {"InvalidateCodePage", InvalidateCode, none},
        {"CPL 0 -> 3 paging on", CplTo3, none},
        {"CPL 3 -> 0 paging on", CplTo0From3, none},
        {"CPL 0 -> 1 paging on", CplWithinSupervisor, {true, true, true, true, true, true, true}},
        {"CPL 0 -> 3 paging off", CplTo3PagingOff, {true, true, true, true, true, true, true}},
        {"switch CPL 0 -> 3", SwitchAndRestore, none},
        {"temporary CPL for supervisor accesses", TemporaryCpl, {true, true, true, true, true, true, true}},
        {"generation wrap at 0x3FFFFFFF", WrapGeneration, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row's CPL, mode and generations. Left at CPL 3, for instance, the
        // next switch to 3 would cross nothing and retire nothing.
        cpu.ResetProcessor();
        const u64 linear = 0x12345400;
        const u32 offset = 0x5400;
        FillAll(linear, offset);
        const Hits before = Probe(linear, offset);
        // A miss after the operation proves something only if the entry hit before it.
        ASSERT_TRUE(before.linear && before.rmw && before.dsRecord && before.esGroup && before.stackRead &&
                    before.stackWrite && before.code);
        c.operation();
        const Hits after = Probe(linear, offset);
        EXPECT_EQ(after.linear, c.expected.linear);
        EXPECT_EQ(after.rmw, c.expected.rmw);
        EXPECT_EQ(after.dsRecord, c.expected.dsRecord);
        EXPECT_EQ(after.esGroup, c.expected.esGroup);
        EXPECT_EQ(after.stackRead, c.expected.stackRead);
        EXPECT_EQ(after.stackWrite, c.expected.stackWrite);
        EXPECT_EQ(after.code, c.expected.code);
    }
}

TEST_F(CacheTest, RestoreCplRetiresAgain) {
    X86PagingOn = 1;
    X86SwitchCpl(3);
    // Filled after the switch to CPL 3 has done its own retiring, so the misses below can come
    // only from the restore.
    FillAll(0x400, 0x400);
    X86RestoreCpl();
    EXPECT_EQ(X86Cpl, 0);
    EXPECT_FALSE(Probe(0x400, 0x400).linear);
    EXPECT_FALSE(Probe(0x400, 0x400).dsRecord);
}

TEST_F(CacheTest, EmptiedEntriesNeverHit) {
    // After a full reset the generations restart at 1; an emptied entry must
    // not hit even where its tag's page lies, the last 1 KB of the space.
    X86ResetLinearPageCaches();
    // Both ends of the space: 0xFFFFFFFFFFFFFBFF is the last byte below the top granule,
    // 0xFFFFFFFFFFFFFC00 the first one in it.
    for (u64 linear : {0ull, 0x3FFull, 0xFFFFFFFFFFFFFBFFull, 0xFFFFFFFFFFFFFC00ull, 0xFFFFFFFFFFFFFFFCull}) {
        SCOPED_TRACE(linear);
        EXPECT_FALSE(X86LinearPageHit(X86LinearPageSlot(kTlbWrite, linear), linear, 1, X86LinearPageCacheGeneration));
        EXPECT_FALSE(X86LinearPageHit(X86RmwPageSlot(static_cast<u32>(linear), 3), linear, 1, X86SegDs.Generation));
        EXPECT_FALSE(X86OneEntryHit(X86StackReadCache, kPageKeyOffset, linear, 1, X86SegSs.Generation));
        EXPECT_FALSE(X86OneEntryHit(X86CodePageCache, kPageKeyLinear, linear, 1, X86SegCs.Generation));
    }
    // The last 1 KB is never filled, and an access crossing a granule misses.
    X86LinearPageEntry& top = X86LinearPageSlot(kTlbRead, 0xFFFFFFFFFFFFFC00ull);
    // The fill reports the refusal by returning false, so callers must not count on an entry being
    // there afterwards.
    EXPECT_FALSE(X86FillLinearPage(top, 0xFFFFFFFFFFFFFC00ull, nullptr, 0, nullptr, X86LinearPageCacheGeneration));
    X86LinearPageEntry& e = X86LinearPageSlot(kTlbRead, 0x1000);
    X86FillLinearPage(e, 0x1000, nullptr, 0, nullptr, X86LinearPageCacheGeneration);
    // The granule runs from 0x1000 to 0x13FF. Eight bytes at 0x13F8 end exactly on 0x13FF and hit;
    // at 0x13F9 they end on 0x1400, in the next granule.
    EXPECT_TRUE(X86LinearPageHit(e, 0x13F8, 8, X86LinearPageCacheGeneration));
    EXPECT_FALSE(X86LinearPageHit(e, 0x13F9, 8, X86LinearPageCacheGeneration));
    // The empty record matches no live generation.
    EXPECT_NE(X86SegmentPageLookup(0x7000)->dsRead.key, X86SegDs.Generation);
}

// A page's invalidation drops its granules from every linear set, the top
// page of the space too (whose end wraps to 0), and keeps its neighbour's.
TEST_F(CacheTest, APageInvalidationDropsItsGranulesAlone) {
    X86PagingOn = 1;
    for (u64 page : {0x7000ull, 0xFFFFFFFFFFFFF000ull}) {
        SCOPED_TRACE(page);
        const u64 neighbour = page - 0x1000;
        for (u32 set = 0; set < kLinearPageSets; ++set) {
            // The page's own fourth granule is left out because in the top page it is the one that
            // can't be filled. The neighbour's last granule, 0x6C00 for page 0x7000, borders the
            // page directly and would show a range starting too low.
            for (u64 at : {page, page + 0x400, page + 0x800, neighbour + 0xC00}) {
                ASSERT_TRUE(X86FillLinearPage(X86LinearPageSlot(set, at), at, nullptr, 0, nullptr,
                                              X86LinearPageCacheGeneration));
            }
        }
        // An address inside the page, 0x7123 for the first one: the invalidation has to round down
        // to the page start itself.
        X86InvalidateLinearPage(page + 0x123);
        for (u32 set = 0; set < kLinearPageSets; ++set) {
            for (u64 at : {page, page + 0x400, page + 0x800}) {
                EXPECT_FALSE(X86LinearPageHit(X86LinearPageSlot(set, at), at, 4, X86LinearPageCacheGeneration))
                    << "set " << set << " granule " << std::hex << at;
            }
            EXPECT_TRUE(X86LinearPageHit(X86LinearPageSlot(set, neighbour + 0xC00), neighbour + 0xC00, 4,
                                         X86LinearPageCacheGeneration))
                << "set " << set;
        }
    }
}

TEST_F(CacheTest, TheRecordAfterThePoolEvictsTheFirst) {
    SegmentPageRecord* first = X86SegmentPageAllocate(0);
    first->dsRead.key = X86SegDs.Generation;
    // With page 0 taken above, this uses up the pool exactly, so the next allocation must evict.
    for (u32 i = 1; i < kSegmentPagePoolSize; ++i) X86SegmentPageAllocate(i << 10);
    EXPECT_EQ(X86SegmentPageLookup(0), first);
    SegmentPageRecord* again = X86SegmentPageAllocate(0x12345u << 10);
    EXPECT_EQ(again, first);
    EXPECT_EQ(X86SegmentPageLookup(0), &SegmentPagePool[0]) << "evicted page back to the empty record";
    EXPECT_EQ(X86SegmentPageLookup(0x12345u << 10), first);
    // The key was live when the record was evicted. Kept, it would let the new page hit on the old
    // page's translation.
    EXPECT_EQ(first->dsRead.key, 0u);
}


TEST_F(CacheTest, AResetLeavesNoRecordBehindWhetherThePoolWasFullOrNot) {
    // A few records, then more than the pool holds (the first ones evicted):
    // after the reset every page looks up the empty record, no record keeps
    // a field, and records taken afterwards start from the first again.
    for (u32 taken : {3u, kSegmentPagePoolSize + 5}) {
        SCOPED_TRACE(taken);
        X86ResetLinearPageCaches();
        for (u32 i = 0; i < taken; ++i) {
            // Pages seven granules apart: 0x400, 0x2000, 0x3C00 and so on.
            SegmentPageRecord* record = X86SegmentPageAllocate((i * 7 + 1) << 10);
            record->dsRead.key = X86SegDs.Generation;
            record->groups[3].write.key = X86SegEs.Generation;
        }
        X86ResetLinearPageCaches();
        u32 dirtySlots = 0;
        // A slot holds an index into the pool, and 0 names the empty record, so a nonzero slot is
        // a page still mapped.
        for (u32 slot = 0; slot < kSegmentPageSlots; ++slot) dirtySlots += SegmentPageTable[slot] != 0;
        EXPECT_EQ(dirtySlots, 0u);
        u32 dirtyRecords = 0;
        // Inclusive bound: index 0 is the empty record and the usable ones run from 1 to
        // kSegmentPagePoolSize.
        for (u32 index = 0; index <= kSegmentPagePoolSize; ++index) {
            const u8* bytes = reinterpret_cast<const u8*>(&SegmentPagePool[index]);
            dirtyRecords += std::any_of(bytes, bytes + sizeof(SegmentPageRecord), [](u8 b) { return b != 0; });
        }
        EXPECT_EQ(dirtyRecords, 0u);
        EXPECT_EQ(X86SegmentPageAllocate(0x5000), &SegmentPagePool[1]);
    }
}
TEST_F(CacheTest, ResetLeavesBothTlbsEmptyAtGenerationOne) {
    EXPECT_EQ(X86LegacyTlbGeneration, 1u);
    EXPECT_EQ(X86PaeTlbGeneration, 1u);
    for (u32 set = 0; set < kTlbSets; ++set) {
        EXPECT_EQ(X86LegacyTlb[set][0].tag, 0xFFFFFFFFu);
        // The emptied tag is all ones, so the last page of the 4 GB space is the likeliest to
        // match it by accident.
        EXPECT_FALSE(X86LegacyTlbHit(X86LegacyTlb[set][kTlbEntries - 1], 0xFFFFF000u));
        EXPECT_FALSE(X86PaeTlbHit(X86PaeTlb[set][7], 0x7000));
    }
    // Paging off: a flush changes nothing; on: both generations advance.
    PageFlushTlb(false);
    EXPECT_EQ(X86PaeTlbGeneration, 1u);
    X86PagingOn = 1;
    X86CpuMode = 1;
    PageFlushTlb(false);
    EXPECT_EQ(X86LegacyTlbGeneration, 0x40000002u);
    EXPECT_EQ(X86PaeTlbGeneration, 2u);
}

// A code-page table installed over the code cache's own (a test's fake
// one) is not the cache's to free: the release frees what the cache
// allocated (ASan reports a leak or a bad free otherwise) and forgets both.
TEST_F(CacheTest, CodeCacheReleaseFreesOnlyTheTableItAllocated) {
    ASSERT_TRUE(JitInitCodeCache(64, 1, 4096));
    std::vector<CodePageRecord*> fake(0x400, nullptr);
    // Lives on the stack, so a release that walked the fake table and freed its records would be a
    // bad free.
    CodePageRecord record{};
    fake[5] = &record;
    // Overwrites the global pointer to the cache's own table; the release must know its allocation
    // by other means than JitPageTable.
    JitPageTable = fake.data();
    JitPageTableSlots = static_cast<u32>(fake.size());
    JitReleaseCodeCache();
    EXPECT_EQ(JitPageTable, nullptr);
    EXPECT_EQ(JitPageTableSlots, 0u);
    EXPECT_EQ(fake[5], &record);
    // Releasing twice in a row must do nothing the second time, and a new init must work
    // afterwards.
    JitReleaseCodeCache();
    ASSERT_TRUE(JitInitCodeCache(64, 1, 4096));
    EXPECT_NE(JitPageTable, nullptr);
    EXPECT_NE(JitPageTable, fake.data());
    JitReleaseCodeCache();
}

}  // namespace
