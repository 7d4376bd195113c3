// The TLB sets as the walks fill them and the events that retire them, the
// CR3 load, the PDPTE registers and MOV to CR2.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/system/system.h"
#include "paging_fixture.h"

namespace {

// 32-bit paging: linear 0x00401000 -> 0x234000 (PDE 1 at 0x10004, PTE 1 at
// 0x11004); linear 0x00402000 not present.
class TlbTest : public PagingFixture {
protected:
    void SetUp() override {
        PagingFixture::SetUp();
        Put32(0x10004, 0x11007);
        Put32(0x11004, 0x234007);
        Put32(0x11008, 0x235006);
        Legacy(0x10000, false);
    }

    // Fills every legacy set for linear 0x401000; the entries' physical pages.
    void FillLegacySets() {
        for (u32 set = 0; set < kTlbSets; ++set) {
            u32 p;
            ASSERT_TRUE(PageTranslateLegacy(0x00401000, set, p));
            ASSERT_EQ(p, 0x234000u);
        }
    }
    static u32 LegacyHits(u8 cpl) {
        u32 hits = 0;
        for (u32 set = 0; set < kTlbSets; ++set) {
            const bool system = set == kTlbSystemRead || set == kTlbSystemWrite;
            hits += X86LegacyTlbHit(X86LegacyTlb[set][0x401], 0x00401000u | (system ? 0 : cpl));
        }
        return hits;
    }
};

// A page fault drops what every set holds for its page (here a read entry
// left standing when the page went not present) and keeps the other pages.
TEST_F(TlbTest, APageFaultDropsItsPageInEverySet) {
    FillLegacySets();
    ASSERT_EQ(LegacyHits(0), kTlbSets);
    u32 p;
    Put32(0x11008, 0x235007);
    ASSERT_TRUE(PageTranslateLegacy(0x00402000, kTlbRead, p));
    Put32(0x11008, 0x235006);
    EXPECT_FALSE(PageTranslateLegacy(0x00402000, kTlbWrite, p));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_FALSE(X86LegacyTlbHit(X86LegacyTlb[kTlbRead][0x402], 0x00402000u));
    EXPECT_FALSE(PageTranslateLegacy(0x00402000, kTlbRead, p));
    EXPECT_EQ(LegacyHits(0), kTlbSets);
}

// One walk fills the sets whose own walk it stands for: a write or a
// read-modify-write serves both and a read, a fetch serves a translation,
// a translation serves a fetch only where it found every entry accessed
// (it marks nothing; the fetch sets the Accessed bits), and a read serves a
// write where the write would pass and find the leaf dirty already.
TEST_F(TlbTest, AWalkFillsTheSetsItsRightsServe) {
    constexpr u32 R = 1u << kTlbRead, W = 1u << kTlbWrite, F = 1u << kTlbFetch, M = 1u << kTlbRmw,
                  T = 1u << kTlbTranslate;
    const struct {
        const char* name;
        u32 walked;
        u32 pde, pte;
        bool wp;    // CR0.WP
        u32 hits;  // the sets that hold the page after the walk
    } cases[] = {
        {"read", kTlbRead, 0x11007, 0x234007, false, R},
        {"read of a dirty page", kTlbRead, 0x11027, 0x234067, false, R | W | M},
        {"read of a dirty read-only page", kTlbRead, 0x11027, 0x234065, true, R},
        {"read of a dirty read-only page without CR0.WP", kTlbRead, 0x11027, 0x234065, false, R | W | M},
        {"read under a read-only table", kTlbRead, 0x11025, 0x234067, true, R},
        {"write", kTlbWrite, 0x11007, 0x234007, false, W | M | R},
        {"read-modify-write", kTlbRmw, 0x11007, 0x234007, false, W | M | R},
        {"fetch", kTlbFetch, 0x11007, 0x234007, false, F | T},
        {"translation of unaccessed entries", kTlbTranslate, 0x11007, 0x234007, false, T},
        {"translation of accessed entries", kTlbTranslate, 0x11027, 0x234027, false, T | F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put32(0x10004, c.pde);
        Put32(0x11004, c.pte);
        X86Cr0 = c.wp ? X86Cr0 | kCr0Wp : X86Cr0 & ~kCr0Wp;
        PageFlushTlb(false);
        u32 p;
        ASSERT_TRUE(PageTranslateLegacy(0x00401000, c.walked, p));
        ASSERT_EQ(p, 0x234000u);
        u32 hits = 0;
        for (u32 set : {kTlbRead, kTlbWrite, kTlbFetch, kTlbRmw, kTlbTranslate})
            if (X86LegacyTlbHit(X86LegacyTlb[set][0x401], 0x00401000u)) hits |= 1u << set;
        EXPECT_EQ(hits, c.hits);
    }
    X86Cr0 &= ~kCr0Wp;
    // The fetch behind a translation of unaccessed entries walks, and marks.
    Put32(0x10004, 0x11007);
    Put32(0x11004, 0x234007);
    PageFlushTlb(false);
    u32 p;
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbTranslate, p));
    EXPECT_EQ(Get32(0x11004), 0x234007u);
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbFetch, p));
    EXPECT_EQ(Get32(0x10004), 0x11027u);
    EXPECT_EQ(Get32(0x11004), 0x234027u);
}

TEST_F(TlbTest, EverySetMissesAfterACr3Load) {
    FillLegacySets();
    X86LinearPageEntry& cached = X86LinearPageSlot(0, 0x401000);
    X86FillLinearPage(cached, 0x401000, Ram() + 0x234000, 0x234000, nullptr, X86LinearPageCacheGeneration);
    JitCodePos = 5;
    EXPECT_TRUE(PageWriteCr3(0x10000, true));
    EXPECT_EQ(LegacyHits(0), 0u);
    EXPECT_FALSE(X86LinearPageHit(cached, 0x401000, 4, X86LinearPageCacheGeneration));
    EXPECT_EQ(JitCodePos, kJitNoPosition);
}

// The translation comes from the TLB while it hits: a changed PTE is seen
// only after the entry missed.
TEST_F(TlbTest, Virtual8086RoundTripHitsAgain) {
    FillLegacySets();
    Put32(0x11004, 0x777007);
    u32 p;
    X86CpuMode = 2;
    PageFlushTlb(true);
    EXPECT_EQ(LegacyHits(0), 0u);
    X86CpuMode = 1;
    PageFlushTlb(true);
    EXPECT_EQ(LegacyHits(0), kTlbSets);
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbRead, p));
    EXPECT_EQ(p, 0x234000u);
    PageFlushTlb(false);
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbRead, p));
    EXPECT_EQ(p, 0x777000u);
}

TEST_F(TlbTest, CounterWrapRefillsOnes) {
    FillLegacySets();
    u64 q;
    ASSERT_TRUE(PageTranslatePae(0x00401000, kTlbRead, q));
    EXPECT_EQ(q, 0x234000u);
    X86LegacyTlbGeneration = 0x3FFFFFFF | (1u << 30);
    // The last count the PAE TLB's PCIDs draw from.
    X86PaeTlbLastCount = 0x7FFFFFFF;
    PageFlushTlb(false);
    EXPECT_EQ(X86LegacyTlbGeneration, 1u | (1u << 30));
    EXPECT_EQ(X86PaeTlbGeneration, 1u);
    const u8* legacy = reinterpret_cast<const u8*>(X86LegacyTlb);
    const u8* pae = reinterpret_cast<const u8*>(X86PaeTlb);
    for (size_t i = 0; i < sizeof(X86LegacyTlb); i += 4093) EXPECT_EQ(legacy[i], 0xFF);
    for (size_t i = 0; i < sizeof(X86PaeTlb); i += 4093) EXPECT_EQ(pae[i], 0xFF);
    EXPECT_EQ(LegacyHits(0), 0u);
}

TEST_F(TlbTest, DataSetsCarryTheCplSupervisorSetsDoNot) {
    FillLegacySets();
    EXPECT_EQ(LegacyHits(3), 2u);  // sets 4 and 5
    Put32(0x11004, 0x777007);
    u32 p;
    X86Cpl = 3;
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbRead, p));
    EXPECT_EQ(p, 0x777000u);
    ASSERT_TRUE(PageTranslateLegacy(0x00401000, kTlbSystemRead, p));
    EXPECT_EQ(p, 0x234000u);
}

// A "TLBM" value never reaches a tag.
TEST_F(TlbTest, TagModeWordIsNotInTheTags) {
    X86PageTlbTagBits = 0x800;
    FillLegacySets();
    EXPECT_EQ(X86LegacyTlb[kTlbRead][0x401].tag, 0x00401000u);
    EXPECT_EQ(LegacyHits(0), kTlbSets);
    X86PageTlbTagBits = 0;
}

TEST_F(TlbTest, QuietSystemWalkLeavesNoTrace) {
    FillLegacySets();
    X86Cr2 = 0x1234;
    const u32 generation = X86LegacyTlbGeneration;
    u32 p;
    EXPECT_FALSE(PageTranslateLegacy(0x00402000, kTlbSystemRead, p, false));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(X86Cr2, 0x1234u);
    EXPECT_EQ(X86LegacyTlbGeneration, generation);
    EXPECT_EQ(LegacyHits(0), kTlbSets);
}

// ---- CR3

TEST_F(TlbTest, Cr3LoadAtCpl3FaultsAndKeepsEverything) {
    FillLegacySets();
    X86Cpl = 3;
    EXPECT_FALSE(PageWriteCr3(0x50000, true));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr3, 0x10000u);
    EXPECT_EQ(LegacyHits(3), 2u);
    ClearFaults();
    EXPECT_TRUE(PageWriteCr3(0x50000, false));  // the task switch
    EXPECT_EQ(X86Cr3, 0x50000u);
}

// In 64-bit code the high half is kept up to the physical-address width;
// a bit above it, bit 63 among them without CR4.PCIDE, is #GP(0) (SDM
// vol. 2B MOV to CR3) with CR3 unchanged.
TEST_F(TlbTest, Cr3HighHalfOnlyIn64BitCode) {
    Long(0x20000, false, -1);
    X86PhysAddrReservedMask = 0xFFFFFF00;  // 40 bits
    EXPECT_TRUE(PageWriteCr3(0x8000000100020FFFull, true));
    EXPECT_EQ(X86Cr3, 0x00020FFFu);
    X86LongSubMode = 1;
    EXPECT_TRUE(PageWriteCr3(0x0000000100020FFFull, true));
    EXPECT_EQ(X86Cr3, 0x0000000100020FFFull);
    for (u64 reserved : {0x8000000000020000ull, 0x0000010000020000ull}) {
        EXPECT_FALSE(PageWriteCr3(reserved, true));
        EXPECT_EQ(X86PendingExceptionStack.topVector, 13);
        EXPECT_EQ(X86Cr3, 0x0000000100020FFFull);
        X86ResetPendingExceptions();
    }
}

// Back in an address space after a CR3 load elsewhere, its entries hit
// again while every paging-structure entry their walks read holds what it
// held: a walk would fill the same ones. Linear 401000h under two spaces
// that share the table beneath their roots, in 32-bit and 4-level paging.
TEST_F(TlbTest, AnAddressSpaceLeftKeepsItsEntriesWhileItsTablesHold) {
    struct Tables {
        u64 a, b;             // the two CR3 values
        u32 leaf, neighbour;  // the PTE of 401000h, one of 404000h (same 1 KB)
        u32 upper;            // the entry that points to the PTE's table
        u32 size;             // entry bytes
    };
    const auto put = [](const Tables& t, u32 at, u64 v) { t.size == 8 ? Put64(at, v) : Put32(at, static_cast<u32>(v)); };
    const auto get = [](const Tables& t, u32 at) { return t.size == 8 ? Get64(at) : Get32(at); };
    const struct {
        const char* name;
        // Done while space A is current (after its first read of 401000h)
        // and while B is (the CR3 load of B between).
        void (*inA)(const Tables&, decltype(put)&, decltype(get)&);
        void (*inB)(const Tables&, decltype(put)&, decltype(get)&);
        bool walks;     // the read in A again walks
        u32 physical;   // and finds
    } cases[] = {
        {"nothing changed", nullptr, nullptr, false, 0x234000},
        {"the PTE read maps another page", nullptr,
         [](const Tables& t, decltype(put)& p, decltype(get)&) { p(t, t.leaf, 0x777027); }, true, 0x777000},
        {"another PTE of its 1 KB changed", nullptr,
         [](const Tables& t, decltype(put)& p, decltype(get)&) { p(t, t.neighbour, 0x999007); }, false, 0x234000},
        {"the PTE read lost its Accessed bit", nullptr,
         [](const Tables& t, decltype(put)& p, decltype(get)& g) { p(t, t.leaf, g(t, t.leaf) & ~0x20ull); }, true,
         0x234000},
        {"the entry above it points to another table", nullptr,
         [](const Tables& t, decltype(put)& p, decltype(get)& g) {
             p(t, 0x12000 + t.size, 0x888027);  // entry 1: 401000h
             p(t, t.upper, (g(t, t.upper) & ~0xFFFFF000ull) | 0x12000);
         },
         true, 0x888000},
        {"every entry flushed", nullptr, [](const Tables&, decltype(put)&, decltype(get)&) { PageFlushTlb(false); },
         true, 0x234000},
        // The read set keeps the old page while A is current (the PTE changed
        // without an INVLPG); a fetch's walk read the new one, so the load
        // must not bring the old back.
        {"the PTE changed under a filled entry, read again", [](const Tables& t, decltype(put)& p, decltype(get)&) {
             p(t, t.leaf, 0x777027);
             u64 q;
             ASSERT_TRUE(PageTranslate(0x401000, kTlbFetch, q));
             ASSERT_EQ(q, 0x777000u);
             ASSERT_TRUE(PageTranslate(0x401000, kTlbRead, q));
             ASSERT_EQ(q, 0x234000u);
         },
         nullptr, true, 0x777000},
    };
    for (const bool is64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (is64 ? " (4-level)" : " (32-bit)"));
            Tables t{};
            if (is64) {
                Tables4 tables(0x100000);
                tables.Map(0x401000, 0x234000);
                tables.Map(0x404000, 0x603000);
                const u32 b = tables.Alloc();
                Put64(b, Get64(tables.root));
                const u32 pml4e = tables.root, pdpte = static_cast<u32>(Get64(pml4e)) & 0xFFFFF000;
                const u32 pde = (static_cast<u32>(Get64(pdpte)) & 0xFFFFF000) + 2 * 8;
                t = {tables.root, b, tables.LeafAddress(0x401000), tables.LeafAddress(0x404000), pde, 8};
                Long(t.a, false);
            } else {
                Put32(0x10004, 0x11007);
                Put32(0x11004, 0x234007);
                Put32(0x11010, 0x603007);
                Put32(0x50004, 0x11007);
                t = {0x10000, 0x50000, 0x11004, 0x11010, 0x10004, 4};
                Legacy(0x10000, false);
            }
            u64 p;
            ASSERT_TRUE(PageWriteCr3(t.a, true));
            ASSERT_TRUE(PageTranslate(0x401000, kTlbRead, p));
            ASSERT_EQ(p, 0x234000u);
            if (c.inA) c.inA(t, put, get);
            ASSERT_TRUE(PageWriteCr3(t.b, true));
            if (c.inB) c.inB(t, put, get);
            ASSERT_TRUE(PageWriteCr3(t.a, true));
            const u64 walks = g_x86PagingCounts.walks;
            ASSERT_TRUE(PageTranslate(0x401000, kTlbRead, p));
            EXPECT_EQ(g_x86PagingCounts.walks - walks, c.walks ? 1u : 0u);
            EXPECT_EQ(p, c.physical);
            // A walk marks what it reads.
            EXPECT_TRUE(get(t, t.leaf) & 0x20);
        }
    }
}

TEST_F(TlbTest, Cr3WithPagingOffStoresAndKeepsGenerations) {
    X86PagingOn = 0;
    const u32 legacy = X86LegacyTlbGeneration, pae = X86PaeTlbGeneration;
    const u32 linear = X86LinearPageCacheGeneration;
    EXPECT_TRUE(PageWriteCr3(0x30000, true));
    EXPECT_EQ(X86Cr3, 0x30000u);
    EXPECT_EQ(X86LegacyTlbGeneration, legacy);
    EXPECT_EQ(X86PaeTlbGeneration, pae);
    EXPECT_NE(X86LinearPageCacheGeneration, linear);
}

// PDPTEs for CR3 0x345678 come from 0x345660, 0x345668, 0x345670, 0x345678.
TEST_F(TlbTest, PdpteLoad) {
    for (u32 i = 0; i < 4; ++i) Put64(0x345660 + 8 * i, 0x100001 + 0x1000 * i);
    ASSERT_TRUE(PageLoadPaePdptes(0x345678, false));
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(X86Pdpte[i], 0x100001u + 0x1000 * i);
        EXPECT_EQ(X86PdpteBase[i], 0x100000u + 0x1000 * i);
    }
    struct Case {
        const char* name;
        u32 index;
        u64 value;
        bool loads;
    };
    const Case cases[] = {
        {"R/W in a present entry", 0, 0x100003, false},
        {"R/W in a not-present entry", 0, 0x100002, true},
        {"bit 8 reserved", 1, 0x100101, false},
        {"bit 9 free", 1, 0x100201, true},
        {"high 0x0F on a 36-bit model", 2, 0x0000000F00100001ull, true},
        {"high 0x10 on a 36-bit model", 2, 0x0000001000100001ull, false},
        {"bad third entry", 2, 0x100041, false},
    };
    X86PhysAddrReservedMask = 0xFFFFFFF0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 4; ++i) Put64(0x345660 + 8 * i, 0x100001 + 0x1000 * i);
        ASSERT_TRUE(PageLoadPaePdptes(0x345678, false));
        for (u32 i = 0; i < 4; ++i) Put64(0x345660 + 8 * i, 0x200001);
        Put64(0x345660 + 8 * c.index, c.value);
        ClearFaults();
        EXPECT_EQ(PageLoadPaePdptes(0x345678, false), c.loads);
        if (c.loads) {
            EXPECT_EQ(X86Pdpte[c.index], c.value);
        } else {
            EXPECT_EQ(TopVector(), 13);
            for (u32 i = 0; i < 4; ++i) EXPECT_EQ(X86Pdpte[i], 0x100001u + 0x1000 * i);
        }
    }
    // Long mode reads nothing.
    Put64(0x345660, 0x100003);
    X86Pdpte[0] = 0x42;
    EXPECT_TRUE(PageLoadPaePdptes(0x345678, true));
    EXPECT_EQ(X86Pdpte[0], 0x42u);
}

TEST_F(TlbTest, Cr3WithBadPdpteKeepsCr3AndRegisters) {
    Put64(0x12008, 0x13001);
    Pae(0x12000);
    Put64(0x50000, 0x13003);
    EXPECT_FALSE(PageWriteCr3(0x50000, true));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr3, 0x12000u);
    EXPECT_EQ(X86Pdpte[1], 0x13001u);
    // The PDPTEs in memory are read only at the load.
    Put64(0x12008, 0);
    EXPECT_EQ(X86Pdpte[1], 0x13001u);
}

TEST_F(TlbTest, Cr2Write) {
    X86LongSubMode = 0;
    EXPECT_TRUE(X86WriteCr2(0x123456789ull));
    EXPECT_EQ(X86Cr2, 0x23456789u);
    X86LongSubMode = 1;
    EXPECT_TRUE(X86WriteCr2(0x123456789ull));
    EXPECT_EQ(X86Cr2, 0x123456789ull);
    X86Cpl = 2;
    EXPECT_FALSE(X86WriteCr2(5));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr2, 0x123456789ull);
}

}  // namespace

namespace {

// What one flush event keeps of a translation the TLB holds: linear
// 0x401000 mapped to 0x234000, its PTE then changed to 0x777000 in memory.
// Kept, the old page still serves; dropped, the walk finds the new one.
// By the SDM (vol. 3A 4.10.4): a CR3 load drops non-global pages and keeps
// global ones (G with CR4.PGE), with CR4.PCIDE and bit 63 set it need drop
// nothing, and this TLB keeps the PCID's entries whatever tables CR3 then
// names; every CR4 write that changes PGE drops all; INVLPG drops the
// page, global or not.
enum class Event { Cr3Load, Cr3LoadNoFlush, Cr3LoadOtherNoFlush, Cr4PgeToggle, Invlpg };
struct TlbRuleRow {
    const char* name;
    bool globalPte;  // G in the PTE
    bool pge;        // CR4.PGE
    bool pcide;      // CR4.PCIDE (64-bit code)
    Event event;
    bool kept;
};
constexpr TlbRuleRow kTlbRuleRows[] = {
    {"CR3 load, non-global page", false, true, false, Event::Cr3Load, false},
    {"CR3 load, global page", true, true, false, Event::Cr3Load, true},
    {"CR3 load, G without CR4.PGE", true, false, false, Event::Cr3Load, false},
    {"CR4.PGE toggled, global page", true, true, false, Event::Cr4PgeToggle, false},
    {"INVLPG, non-global page", false, true, false, Event::Invlpg, false},
    {"INVLPG, global page", true, true, false, Event::Invlpg, false},
    {"PCIDE, CR3 load without bit 63", false, true, true, Event::Cr3Load, false},
    {"PCIDE, CR3 load with bit 63", false, true, true, Event::Cr3LoadNoFlush, true},
    {"PCIDE, bit 63, other tables", false, true, true, Event::Cr3LoadOtherNoFlush, true},
    {"PCIDE, CR3 load, global page", true, true, true, Event::Cr3Load, true},
};

class TlbRules : public PagingFixture {};

TEST_F(TlbRules, EachFlushEventKeepsWhatTheArchitectureKeeps) {
    for (const TlbRuleRow& r : kTlbRuleRows) {
        SCOPED_TRACE(r.name);
        // 4-level tables at 0x10000 (PML4), 0x12000, 0x13000, 0x11000 (PT);
        // a copy of them at 0x20000 for the other CR3.
        for (u32 base : {0x10000u, 0x20000u}) {
            Put64(base, (base + 0x2000) | 7);
            Put64(base + 0x2000, (base + 0x3000) | 7);
            Put64(base + 0x3000 + 8 * 2, (base + 0x1000) | 7);
            Put64(base + 0x1000 + 8 * 1, 0x234007 | (r.globalPte ? 0x100 : 0));
        }
        Long(0x10000, false);
        if (r.pge) X86Cr4 |= 0x80;
        if (r.pcide) X86Cr4 |= 0x20000;
        const u64 linear = 0x401000;
        u64 p = 0;
        ASSERT_TRUE(PageTranslatePae(linear, kTlbRead, p));
        ASSERT_EQ(p, 0x234000u);
        for (u32 base : {0x10000u, 0x20000u}) Put64(base + 0x1000 + 8 * 1, 0x777007 | (r.globalPte ? 0x100 : 0));
        switch (r.event) {
            case Event::Cr3Load: ASSERT_TRUE(PageWriteCr3(0x10000, true)); break;
            case Event::Cr3LoadNoFlush: ASSERT_TRUE(PageWriteCr3(0x10000 | (1ull << 63), true)); break;
            case Event::Cr3LoadOtherNoFlush: ASSERT_TRUE(PageWriteCr3(0x20000 | (1ull << 63), true)); break;
            case Event::Cr4PgeToggle:
                ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) & ~0x80u, 0));
                ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | 0x80u, 0));
                break;
            case Event::Invlpg:
                X86Operand.linear = linear;
                ASSERT_TRUE(X86Invlpg());
                break;
        }
        // Bit 63 is never written to CR3.
        EXPECT_EQ(X86Cr3 >> 63, 0u);
        ASSERT_TRUE(PageTranslatePae(linear, kTlbRead, p));
        EXPECT_EQ(p, r.kept ? 0x234000u : 0x777000u);
    }
}

// Under 5-level paging (CR4.LA57) linear addresses have 57 bits: INVLPG
// and INVPCID type 0 of 0001008040201234h, canonical only with 57 bits,
// drop its translation (SDM vol. 3A 4.10.4.1), and no fault is raised. With
// 48 bits the same address is not canonical: INVPCID is #GP(0) and INVLPG
// does nothing. No model has LA57: the tests give CR4 the bit directly.
TEST_F(TlbRules, FiveLevelInvalidationsTakeFiftySevenBitAddresses) {
    constexpr u64 kLinear = 0x0001008040201234;
    enum class Op { Invlpg, Invpcid };
    const struct {
        const char* name;
        Op op;
        bool fiveLevel;
        bool dropped;
        i32 vector;
    } rows[] = {
        {"INVLPG, 5-level", Op::Invlpg, true, true, -1},
        {"INVPCID 0, 5-level", Op::Invpcid, true, true, -1},
        {"INVLPG, 4-level", Op::Invlpg, false, false, -1},
        {"INVPCID 0, 4-level", Op::Invpcid, false, false, 13},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        // PML5 at 24000h, then 20000h, 21000h, 22000h, 23000h: entry 1 of
        // each. 4-level tables read the PML4 at 20000h with the same entries.
        Put64(0x24008, 0x20007);
        Put64(0x20008, 0x21007);
        Put64(0x21008, 0x22007);
        Put64(0x22008, 0x23007);
        Put64(0x23008, 0x456007);
        Long(r.fiveLevel ? 0x24000 : 0x20000, r.fiveLevel);
        const u64 linear = r.fiveLevel ? kLinear : kLinear & 0x0000FFFFFFFFFFFF;
        u64 p = 0;
        ASSERT_TRUE(PageTranslatePae(linear, kTlbRead, p));
        ASSERT_EQ(p, 0x456234u);
        Put64(0x23008, 0x777007);
        if (r.op == Op::Invlpg) {
            PageInvlpg(kLinear);
        } else {
            u8 descriptor[16] = {};
            std::memcpy(descriptor + 8, &kLinear, 8);
            EXPECT_EQ(PageInvpcid(0, descriptor), r.vector < 0);
        }
        EXPECT_EQ(TopVector(), r.vector);
        X86ResetPendingExceptions();
        ASSERT_TRUE(PageTranslatePae(linear, kTlbRead, p));
        EXPECT_EQ(p, r.dropped ? 0x777234u : 0x456234u);
    }
}

// The counts a run reports: walks that filled an entry, full flushes and
// CR3 loads, each counted once.
TEST_F(TlbRules, WalksFlushesAndCr3LoadsAreCounted) {
    Put64(0x10000, 0x12007);
    Put64(0x12000, 0x13007);
    Put64(0x13000 + 8 * 2, 0x11007);
    Put64(0x11000 + 8 * 1, 0x234007);
    Long(0x10000, false);
    const X86PagingCounts before = g_x86PagingCounts;
    u64 p;
    ASSERT_TRUE(PageTranslatePae(0x401000, kTlbRead, p));  // a walk
    ASSERT_TRUE(PageTranslatePae(0x401000, kTlbRead, p));  // a hit
    ASSERT_TRUE(PageWriteCr3(0x10000, true));
    PageFlushTlb(false);
    ASSERT_TRUE(PageTranslatePae(0x401008, kTlbWrite, p));  // a walk
    EXPECT_EQ(g_x86PagingCounts.walks - before.walks, 2u);
    EXPECT_EQ(g_x86PagingCounts.cr3Loads - before.cr3Loads, 1u);
    EXPECT_EQ(g_x86PagingCounts.flushes - before.flushes, 1u);
}

}  // namespace
