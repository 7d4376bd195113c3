// Data accesses at 64-bit linear addresses: the linear-page cache and its
// alignment rule, page crossings, the read-modify-write target, the stack
// forms, the string-copy steps, the CPL rule and the edges of the address
// spaces.
#include <gtest/gtest.h>

#include "cpu/access/access.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "paging_fixture.h"

namespace {

constexpr u64 kA = 0x0000123400000000ull;  // -> 0x200000
constexpr u64 kB = kA + 0x1000;            // -> 0x300000, not adjacent
constexpr u64 kC = kA + 0x2000;            // not present
constexpr u64 kDev = kA + 0x3000;          // -> device at 0x603000
constexpr u64 kHigh = kA + 0x4000;         // -> 0x100000000
constexpr u64 kSup = kA + 0x5000;          // supervisor, writable -> 0x400000
constexpr u64 kRo = kA + 0x6000;           // user, read-only -> 0x401000
constexpr u64 kTop = 0xFFFFFFFFFFFFF000ull;  // -> 0x500000
constexpr u64 kZero = 0;                     // -> 0x501000

class Linear64Test : public PagingFixture {
protected:
    void SetUp() override {
        PagingFixture::SetUp();
        Tables4 t;
        t.Map(kA, 0x200000);
        leafA_ = t.LeafAddress(kA);
        t.Map(kB, 0x300000);
        t.LeafAddress(kC);
        t.Map(kDev, 0x603000);
        t.Map(kHigh, 0x100000000ull);
        t.Map(kSup, 0x400000, 3);
        t.Map(kRo, 0x401000, 5);
        t.Map(kTop, 0x500000);
        t.Map(kZero, 0x501000);
        for (u32 i = 0; i < 0x1000; ++i) {
            Ram()[0x200000 + i] = static_cast<u8>(i);
            Ram()[0x300000 + i] = static_cast<u8>(0x80 + i);
        }
        Long(t.root, false);
        X86SegSs.Attributes = kSegPresent | kSegData | kSegWritable;
    }
    static bool ReadCached(u64 linear) {
        return X86LinearPageHit(X86LinearPageSlot(0, linear), linear, 1, X86LinearPageCacheGeneration);
    }
    static bool WriteCached(u64 linear) {
        return X86LinearPageHit(X86LinearPageSlot(1, linear), linear, 1, X86LinearPageCacheGeneration);
    }
    u32 leafA_ = 0;  // the PTE of kA
};

TEST_F(Linear64Test, AlignmentCheckedOnlyOnACacheMiss) {
    X86Cpl = 3;
    X86AlignmentCheckActive = 1;
    u32 v;
    EXPECT_FALSE(MemReadDword64(kA + 2, &v));
    EXPECT_EQ(TopVector(), 17);
    EXPECT_FALSE(ReadCached(kA));
    ClearFaults();
    ASSERT_TRUE(MemReadDword64(kA + 4, &v));
    EXPECT_TRUE(ReadCached(kA));
    ASSERT_TRUE(MemReadDword64(kA + 2, &v));
    EXPECT_EQ(v, 0x05040302u);
    u8 b;
    EXPECT_TRUE(MemReadByte64(kB + 1, &b));
    EXPECT_FALSE(MemWriteWord64(kB + 1, 0));
    EXPECT_EQ(TopVector(), 17);
}

TEST_F(Linear64Test, CrossingsTranslateEveryPageFirst) {
    u32 v;
    ASSERT_TRUE(MemReadDword64(kA + 0x3FE, &v));  // 1 KB crossing, same frame
    EXPECT_EQ(v, 0x0100FFFEu);
    EXPECT_FALSE(ReadCached(kA + 0x3FE));
    ASSERT_TRUE(MemReadDword64(kA + 0xFFE, &v));  // frames not adjacent
    EXPECT_EQ(v, 0x8180FFFEu);
    X86Cpl = 3;
    X86Cr2 = 0;
    v = 0x1234;
    EXPECT_FALSE(MemReadDword64(kB + 0xFFE, &v));
    EXPECT_EQ(TopCode(), 0x04u);
    EXPECT_EQ(X86Cr2, kB + 0x1000);
    EXPECT_EQ(v, 0x1234u);
    ClearFaults();
    EXPECT_FALSE(MemWriteQword64(kB + 0xFFC, 0));
    EXPECT_EQ(TopCode(), 0x06u);
    EXPECT_EQ(X86Cr2, kB + 0x1000);
    EXPECT_EQ(Get32(0x300FFC), 0x7F7E7D7Cu);
    ClearFaults();
    ASSERT_TRUE(MemWriteDword64(kA + 0xFFE, 0xDDCCBBAA));
    EXPECT_EQ(Ram()[0x200FFE], 0xAA);
    EXPECT_EQ(Ram()[0x200FFF], 0xBB);
    EXPECT_EQ(Ram()[0x300000], 0xCC);
    EXPECT_EQ(Ram()[0x300001], 0xDD);
}

TEST_F(Linear64Test, WritesFillTheCacheOnlyForPlainPages) {
    ASSERT_TRUE(MemWriteDword64(kA + 0x10, 0x11223344));
    EXPECT_TRUE(WriteCached(kA));
    EXPECT_EQ(Get32(0x200010), 0x11223344u);
    // A page holding translated code is never cached and always stored.
    emu::g_memoryTables.fineTable[0x200800 >> 10].flags |= emu::kPageHoldsCode;
    ASSERT_TRUE(MemWriteDword64(kA + 0x800, 0xCAFEF00D));
    EXPECT_FALSE(WriteCached(kA + 0x800));
    EXPECT_EQ(Get32(0x200800), 0xCAFEF00Du);
}

// Qword stack accesses go through the linear-page sets, so a stack in two
// granules keeps both; with the switch off the one-entry stack caches hold
// the last granule alone. A granule holding code is stored, never cached.
TEST_F(Linear64Test, QwordStackAccessesKeepEveryGranule) {
    constexpr u64 kLower = kA + 0x3F8, kUpper = kA + 0x400;
    auto oneEntry = [](const X86OneEntryPageCache& cache, u64 linear) {
        return X86OneEntryHit(cache, kPageKeyLinear, linear, 8, X86SegSs.Generation);
    };
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "one-entry caches" : "linear-page sets");
        JitLinearStackOff = off;
        X86InvalidateLinearPageCaches(false);
        ASSERT_TRUE(MemWriteStackQword64(kLower, 0x1122334455667788ull));
        ASSERT_TRUE(MemWriteStackQword64(kUpper, 0x99AABBCCDDEEFF00ull));
        u64 lower = 0, upper = 0;
        ASSERT_TRUE(MemReadStackQword64(kLower, &lower));
        ASSERT_TRUE(MemReadStackQword64(kUpper, &upper));
        EXPECT_EQ(lower, 0x1122334455667788ull);
        EXPECT_EQ(upper, 0x99AABBCCDDEEFF00ull);
        EXPECT_EQ(Get32(0x2003FC), 0x11223344u);
        EXPECT_EQ(Get32(0x200400), 0xDDEEFF00u);
        EXPECT_EQ(WriteCached(kLower), !off);
        EXPECT_EQ(WriteCached(kUpper), !off);
        EXPECT_EQ(ReadCached(kLower), !off);
        EXPECT_EQ(ReadCached(kUpper), !off);
        EXPECT_FALSE(oneEntry(X86StackWriteCache, kLower));
        EXPECT_EQ(oneEntry(X86StackWriteCache, kUpper), off);
        EXPECT_EQ(oneEntry(X86StackReadCache, kUpper), off);
        emu::g_memoryTables.fineTable[0x200800 >> 10].flags |= emu::kPageHoldsCode;
        ASSERT_TRUE(MemWriteStackQword64(kA + 0x800, 0x0102030405060708ull));
        EXPECT_EQ(Get32(0x200800), 0x05060708u);
        EXPECT_FALSE(WriteCached(kA + 0x800));
        EXPECT_FALSE(oneEntry(X86StackWriteCache, kA + 0x800));
        emu::g_memoryTables.fineTable[0x200800 >> 10].flags &= ~emu::kPageHoldsCode;
    }
    JitLinearStackOff = false;
}

TEST_F(Linear64Test, DevicePagesHalveAndFallBackToRam) {
    Device device;
    MapDevice(device, 0x603000);
    device.accept = 1u << 1;  // bytes only
    device.store[4] = 0x12;
    device.store[5] = 0x34;
    u16 w;
    ASSERT_TRUE(MemReadWord64(kDev + 4, &w));
    EXPECT_EQ(w, 0x3412);
    ASSERT_EQ(device.calls.size(), 3u);  // 2, then 1 + 1
    EXPECT_EQ(device.calls[0].size, 2);
    EXPECT_EQ(device.calls[1].address, 0x603004u);
    EXPECT_EQ(device.calls[2].address, 0x603005u);
    // Declining everything reads and writes the RAM under the window.
    device.accept = 0;
    Ram()[0x603008] = 0x5A;
    u8 b;
    ASSERT_TRUE(MemReadByte64(kDev + 8, &b));
    EXPECT_EQ(b, 0x5A);
    ASSERT_TRUE(MemWriteByte64(kDev + 9, 0xA5));
    EXPECT_EQ(Ram()[0x603009], 0xA5);
}

TEST_F(Linear64Test, AboveFourGigabytes) {
    u64 q;
    ASSERT_TRUE(MemReadQword64(kHigh + 8, &q));
    EXPECT_EQ(q, ~0ull);
    const std::vector<u8> before = Snapshot(0, 0x1000);
    EXPECT_TRUE(MemWriteQword64(kHigh + 8, 0));
    EXPECT_TRUE(MemWriteByte64(kHigh, 0));
    EXPECT_EQ(Snapshot(0, 0x1000), before);
    EXPECT_FALSE(ReadCached(kHigh));
    EXPECT_FALSE(WriteCached(kHigh));
}

// The last 1 KB of the space is served but never cached; a qword at its
// end wraps to linear 0.
TEST_F(Linear64Test, LastKilobyteOfTheSpace) {
    u32 v;
    Put32(0x500FF0, 0x600DCAFE);
    ASSERT_TRUE(MemReadDword64(0xFFFFFFFFFFFFFFF0ull, &v));
    EXPECT_EQ(v, 0x600DCAFEu);
    EXPECT_EQ(X86LinearPageSlot(0, 0xFFFFFFFFFFFFFFF0ull).tag, kLinearPageEmptyTag);
    ASSERT_TRUE(MemWriteQword64(0xFFFFFFFFFFFFFFFCull, 0x8877665544332211ull));
    EXPECT_EQ(Get32(0x500FFC), 0x44332211u);
    EXPECT_EQ(Get32(0x501000), 0x88776655u);
    EXPECT_EQ(X86LinearPageSlot(1, 0xFFFFFFFFFFFFFFFCull).tag, kLinearPageEmptyTag);
    u64 q;
    ASSERT_TRUE(MemReadStackQword64(0xFFFFFFFFFFFFFFF8ull, &q));
    EXPECT_FALSE(X86StackReadCache.valid);
}

// Outside 64-bit code the bytes after 0xFFFFFFFF are at linear 0.
TEST_F(Linear64Test, CompatibilityModeWrapsAt4G) {
    Tables4 t(0x800000);
    t.Map(0xFFFFF000, 0x500000);
    t.Map(kZero, 0x501000);
    Long(t.root, false, -1);
    Put32(0x500FFC, 0x44332211);
    Put32(0x501000, 0x88776655);
    u32 v;
    ASSERT_TRUE(MemReadDword64(0xFFFFFFFE, &v));
    EXPECT_EQ(v, 0x66554433u);
    ASSERT_TRUE(MemWriteDword64(0xFFFFFFFE, 0xDDCCBBAA));
    EXPECT_EQ(Get32(0x500FFC), 0xBBAA2211u);
    EXPECT_EQ(Get32(0x501000), 0x8877DDCCu);
}

TEST_F(Linear64Test, Cr3LoadRetiresCachedGranules) {
    u32 v;
    ASSERT_TRUE(MemReadDword64(kA, &v));
    EXPECT_EQ(v, 0x03020100u);
    Tables4 again(0x800000);
    again.Map(kA, 0x300000);
    ASSERT_TRUE(PageWriteCr3(again.root, true));
    ASSERT_TRUE(MemReadDword64(kA, &v));
    EXPECT_EQ(v, 0x83828180u);
}

// The kernel writes a supervisor page, then user code tries: every write
// route faults with 7, the read-modify-write read half too (it proves write
// access), a plain read with 5.
TEST_F(Linear64Test, CplChangeRetiresEveryRoute) {
    struct Route {
        const char* name;
        bool (*kernel)();
        bool (*user)();
        u32 code;
    };
    const Route routes[] = {
        {"write", [] { return MemWriteDword64(kSup, 1); }, [] { return MemWriteDword64(kSup + 4, 2); }, 7},
        {"stack", [] { return MemWriteStackDword64(kSup, 1); }, [] { return MemWriteStackDword64(kSup + 4, 2); },
         7},
        {"copy", [] { return MemCopyDword64(kA, kSup); }, [] { return MemCopyDword64(kA, kSup + 4); }, 7},
        {"rmw",
         [] {
             u32 v;
             return MemRmwReadDword64(kSup, &v) && MemRmwWriteDword64(kSup, v + 1);
         },
         [] {
             u32 v;
             return MemRmwReadDword64(kSup + 4, &v);
         },
         7},
        {"read", [] { u32 v; return MemReadDword64(kSup, &v); }, [] { u32 v; return MemReadDword64(kSup + 4, &v); },
         5},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        SetUp();
        ASSERT_TRUE(r.kernel());
        X86SetCpl(3);
        EXPECT_FALSE(r.user());
        EXPECT_EQ(TopVector(), 14);
        EXPECT_EQ(TopCode(), r.code);
        EXPECT_EQ(Get32(0x400004), 0u);
    }
}

// What CPL 3 filled is kept across a round trip through CPL 0: a miss on
// an entry back at CPL 3 takes it back while CR3 and the TLB generation are
// the ones it was filled under (no CR3 load, or the kernel's tables loaded
// and the user's taken back unchanged); an entry the kernel invalidated or
// filled again, a changed table, or an emptying for another reason fills
// it again from the tables.
TEST_F(Linear64Test, UserFillsComeBackAfterARoundTripThroughTheKernel) {
    struct Row {
        const char* name;
        void (*kernel)(u64 user, u32 leafB);
        u64 takenBack;
        u32 b;  // what kB reads after
    };
    const Row rows[] = {
        {"no CR3 load", [](u64, u32) {}, 3, 0x83828180},
        {"the kernel's tables and back",
         [](u64 user, u32) {
             Tables4 kernel(0x800000);
             kernel.Map(kSup, 0x400000, 3);
             ASSERT_TRUE(PageWriteCr3(kernel.root, true));
             ASSERT_TRUE(MemWriteDword64(kSup, 1));
             ASSERT_TRUE(PageWriteCr3(user, true));
         },
         3, 0x83828180},
        {"a user entry changed",
         [](u64 user, u32 leafB) {
             Tables4 kernel(0x800000);
             ASSERT_TRUE(PageWriteCr3(kernel.root, true));
             Put64(leafB, 0x200000 | 7);
             ASSERT_TRUE(PageWriteCr3(user, true));
         },
         0, 0x03020100},
        {"INVLPG", [](u64, u32) { PageInvlpg(kA); }, 1, 0x83828180},
        {"the kernel reads the page", [](u64, u32) { u32 v; ASSERT_TRUE(MemReadDword64(kA, &v)); }, 2, 0x83828180},
        {"another emptying", [](u64, u32) { X86OnCodePageBound(); }, 0, 0x83828180},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        const u64 user = X86Cr3;
        ASSERT_TRUE(PageWriteCr3(user, true));  // the space the TLB may take back
        u32 v;
        X86SetCpl(3);
        ASSERT_TRUE(MemReadDword64(kA, &v));
        ASSERT_TRUE(MemReadDword64(kB, &v));
        ASSERT_TRUE(MemWriteDword64(kA + 8, 0x5A5A5A5A));
        X86SetCpl(0);
        r.kernel(user, leafA_ + 8);  // kB: the next entry of the same table
        X86SetCpl(3);
        EXPECT_FALSE(ReadCached(kA));
        const u64 before = g_x86PagingCounts.fillsTakenBack;
        ASSERT_TRUE(MemReadDword64(kA, &v));
        EXPECT_EQ(v, 0x03020100u);
        ASSERT_TRUE(MemReadDword64(kB, &v));
        EXPECT_EQ(v, r.b);
        ASSERT_TRUE(MemWriteDword64(kA + 8, 0xA5A5A5A5));
        EXPECT_EQ(Get32(0x200008), 0xA5A5A5A5u);
        EXPECT_EQ(g_x86PagingCounts.fillsTakenBack - before, r.takenBack);
        EXPECT_TRUE(ReadCached(kA));
    }
}

// More granules than a few thousand, all read at CPL 3: every one of them
// comes back after a round trip, none is filled again from the tables.
TEST_F(Linear64Test, AWideUserWorkingSetComesBackWholeAfterARoundTrip) {
    constexpr u32 kPages = 1280;  // 5 MB: 5120 granules, on one frame
    constexpr u64 kWide = 0x0000567800000000ull;
    Tables4 t(0x700000);
    for (u32 i = 0; i < kPages; ++i) t.Map(kWide + 0x1000ull * i, 0x200000);
    ASSERT_TRUE(PageWriteCr3(t.root, true));
    X86SetCpl(3);
    u32 v;
    for (u32 g = 0; g < 4 * kPages; ++g) ASSERT_TRUE(MemReadDword64(kWide + 0x400ull * g, &v));
    X86SetCpl(0);
    X86SetCpl(3);
    const u64 before = g_x86PagingCounts.fillsTakenBack;
    const u64 walks = g_x86PagingCounts.walks;
    for (u32 g = 0; g < 4 * kPages; ++g) {
        ASSERT_TRUE(MemReadDword64(kWide + 0x400ull * g + 4, &v));
        ASSERT_EQ(v, 0x07060504u) << g;
    }
    EXPECT_EQ(g_x86PagingCounts.fillsTakenBack - before, 4u * kPages);
    EXPECT_EQ(g_x86PagingCounts.walks, walks);
}

TEST_F(Linear64Test, RmwReadHalfChecksWritePermission) {
    u32 v;
    X86Cpl = 3;
    EXPECT_FALSE(MemRmwReadDword64(kRo, &v));
    EXPECT_EQ(TopCode(), 0x07u);
    ClearFaults();
    X86Cpl = 0;
    X86Cr0 |= 1u << 16;
    EXPECT_FALSE(MemRmwReadDword64(kRo, &v));
    EXPECT_EQ(TopCode(), 0x03u);
    ClearFaults();
    X86Cr0 &= ~(1ull << 16);
    EXPECT_TRUE(MemRmwReadDword64(kRo, &v));
}

// Every read half sets the whole target: the physical address in both
// halves and the cache entry, or null.
TEST_F(Linear64Test, RmwTarget) {
    u32 v;
    ASSERT_TRUE(MemRmwReadDword64(kHigh + 4, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(X86RmwTarget.physicalHigh, 1u);
    EXPECT_EQ(X86RmwTarget.physicalLow, 4u);
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
    EXPECT_TRUE(MemRmwWriteDword64(kHigh + 4, 0));
    ASSERT_TRUE(MemRmwReadDword64(kA + 0x20, &v));  // fills the RMW set
    EXPECT_EQ(X86RmwTarget.cacheEntry, &X86LinearPageSlot(2, kA));
    ASSERT_TRUE(MemRmwReadDword64(kHigh + 4, &v));
    ASSERT_TRUE(MemRmwReadDword64(kA + 0x24, &v));  // a hit
    EXPECT_EQ(v, 0x27262524u);
    EXPECT_EQ(X86RmwTarget.physicalHigh, 0u);
    EXPECT_EQ(X86RmwTarget.physicalLow, 0x200024u);
    EXPECT_EQ(X86RmwTarget.cacheEntry, &X86LinearPageSlot(2, kA));
    ASSERT_TRUE(MemRmwWriteDword64(kA + 0x24, v + 1));
    EXPECT_EQ(Get32(0x200024), 0x27262525u);
    // Across frames: no target entry; the write half translates again.
    u16 w;
    ASSERT_TRUE(MemRmwReadWord64(kA + 0xFFF, &w));
    EXPECT_EQ(w, 0x80FF);
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
    ASSERT_TRUE(MemRmwWriteWord64(kA + 0xFFF, 0x1234));
    EXPECT_EQ(Ram()[0x200FFF], 0x34);
    EXPECT_EQ(Ram()[0x300000], 0x12);
}

// ---- stack

u32 g_stackOffset;
bool ReadQwordAt(emu::CX86CpuCore*, u32 offset, u64* out) {
    g_stackOffset = offset;
    *out = 0x1122334455667788ull;
    return true;
}
bool WriteQwordAt(emu::CX86CpuCore*, u32 offset, u64) {
    g_stackOffset = offset;
    return true;
}
bool FailQwordAt(emu::CX86CpuCore*, u32, u64*) { return false; }

TEST_F(Linear64Test, PopAndPushForms) {
    X86Gpr[kRegRsp] = 0;
    std::memcpy(X86Operand.value, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_TRUE(MemPushQword());
    EXPECT_EQ(X86Gpr[kRegRsp], 0xFFFFFFFFFFFFFFF8ull);
    EXPECT_EQ(Get64(0x500FF8), 0x0807060504030201ull);
    EXPECT_EQ(X86StackAddressSize, 1);
    X86StackReadQwordAt = ReadQwordAt;
    X86StackWriteQwordAt = WriteQwordAt;
    X86LongSubMode = 0;
    X86SegSs.Attributes |= kSegBig;
    X86Gpr[kRegRsp] = 0xABCD0000FFFFFFFCull;
    ASSERT_TRUE(MemPopQword());
    EXPECT_EQ(g_stackOffset, 0xFFFFFFFCu);
    EXPECT_EQ(X86Gpr[kRegRsp], 4u);
    EXPECT_EQ(X86StackAddressSize, -1);
    X86SegSs.Attributes &= ~kSegBig;
    X86Gpr[kRegRsp] = 0xABCD0000FFFFFFFCull;
    ASSERT_TRUE(MemPopQword());
    EXPECT_EQ(g_stackOffset, 0xFFFCu);
    EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD0000FFFF0004ull);
    EXPECT_EQ(X86StackAddressSize, 0);
    X86Gpr[kRegRsp] = 0xABCD000000000004ull;
    ASSERT_TRUE(MemPushQword());
    EXPECT_EQ(g_stackOffset, 0xFFFCu);
    EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD00000000FFFCull);
    X86StackReadQwordAt = FailQwordAt;
    X86SegSs.Attributes |= kSegBig;
    EXPECT_FALSE(MemPopQword());
    EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD00000000FFFCull);
    EXPECT_EQ(X86StackAddressSize, -1);
}

TEST_F(Linear64Test, StackCacheHitsAndAlignment) {
    X86Cpl = 3;
    X86AlignmentCheckActive = 1;
    u16 w;
    u32 d;
    ASSERT_TRUE(MemReadStackWord64(kA + 0x10, &w));
    EXPECT_TRUE(X86StackReadCache.valid);
    ASSERT_TRUE(MemReadStackDword64(kA + 0x13, &d));  // misaligned, served by the cache
    EXPECT_EQ(d, 0x16151413u);
    EXPECT_FALSE(MemReadStackWord64(kA + 0x11, &w));  // an odd word never hits
    EXPECT_EQ(TopVector(), 17);
    ClearFaults();
    X86InvalidateLinearPageCaches(false);
    EXPECT_FALSE(MemReadStackDword64(kA + 0x13, &d));
    EXPECT_EQ(TopVector(), 17);
    ClearFaults();
    X86AlignmentCheckActive = 0;
    X86Cr2 = 0;
    EXPECT_FALSE(MemWriteStackDword64(kB + 0xFFE, 0));
    EXPECT_EQ(X86Cr2, kB + 0x1000);
    EXPECT_EQ(Ram()[0x300FFE], 0x7E);
}

TEST_F(Linear64Test, NearReturnWithADwordOperand) {
    X86Gpr[kRegRsp] = kA + 0x40;
    X86Rip = 0x43424000;
    JitCodePos = 0x100;
    X86HandlerImmediate = 8;
    ASSERT_TRUE(X86RetNearDword64());
    EXPECT_EQ(X86Rip, 0x43424140u);
    EXPECT_EQ(X86Gpr[kRegRsp], kA + 0x4C);
    EXPECT_EQ(JitCodePos, 0x240);
    X86Gpr[kRegRsp] = kC;
    EXPECT_FALSE(X86RetNearDword64());
    EXPECT_EQ(X86Rip, 0x43424140u);
    EXPECT_EQ(X86Gpr[kRegRsp], kC);
    EXPECT_EQ(JitCodePos, 0x240);
}

// The generic dword RET in 64-bit code hands its member to the 64-bit form
// (forced generic, it keeps its member); the second return runs through the
// member with another pop count. The return addresses are the bytes of kA's
// frame at 0x40 and 0x80.
TEST_F(Linear64Test, TheGenericDwordReturnInstallsThe64BitForm) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "generic forced" : "specialising");
        X86ForceGenericAccessors = forced;
        retNearDword = X86RetNearDword;
        X86Gpr[kRegRsp] = kA + 0x40;
        X86Rip = 0x43424000;
        JitCodePos = 0x100;
        X86HandlerImmediate = 8;
        ASSERT_TRUE(retNearDword());
        EXPECT_EQ(X86Rip, 0x43424140u);
        EXPECT_EQ(X86Gpr[kRegRsp], kA + 0x4C);
        EXPECT_EQ(JitCodePos, 0x240);
        EXPECT_EQ(retNearDword, forced ? X86RetNearDword : X86RetNearDword64);
        X86Gpr[kRegRsp] = kA + 0x80;
        X86HandlerImmediate = 2;
        ASSERT_TRUE(retNearDword());
        EXPECT_EQ(X86Rip, 0x83828180u);
        EXPECT_EQ(X86Gpr[kRegRsp], kA + 0x86);
        EXPECT_EQ(JitCodePos, 0x240 + 0x40404040);
        EXPECT_EQ(retNearDword, forced ? X86RetNearDword : X86RetNearDword64);
    }
    X86ForceGenericAccessors = 0;
    retNearDword = X86RetNearDword;
}

// ---- string-copy steps

TEST_F(Linear64Test, CopyReadsTheWholeElementFirst) {
    ASSERT_TRUE(MemCopyQword64(kA + 0x40, kA + 0x41));
    EXPECT_EQ(Get64(0x200041), 0x4746454443424140ull);
    X86Cpl = 3;
    X86AlignmentCheckActive = 1;
    EXPECT_FALSE(MemCopyWord64(kA + 0x80, kA + 0x91));
    EXPECT_EQ(TopVector(), 17);
    EXPECT_EQ(Ram()[0x200091], 0x91);
    ClearFaults();
    EXPECT_TRUE(MemCopyByte64(kA + 0x80, kA + 0x91));
    X86AlignmentCheckActive = 0;
    X86Cr2 = 0;
    EXPECT_FALSE(MemCopyDword64(kA, kB + 0xFFE));
    EXPECT_EQ(TopCode(), 0x06u);
    EXPECT_EQ(X86Cr2, kB + 0x1000);
    EXPECT_EQ(Ram()[0x300FFE], 0x7E);
    ClearFaults();
    ASSERT_TRUE(MemCopyDword64(kHigh, kA + 0x100));
    EXPECT_EQ(Get32(0x200100), 0xFFFFFFFFu);
    const std::vector<u8> before = Snapshot(0, 0x1000);
    EXPECT_TRUE(MemCopyQword64(kA, kHigh));
    EXPECT_EQ(Snapshot(0, 0x1000), before);
}

TEST_F(Linear64Test, StoreBlocksStopAtTheFirstFault) {
    EXPECT_EQ(MemStosDwordBlock64(kB + 0xFF8, ~0ull, 0x01010101, 4), 2);
    EXPECT_EQ(Get32(0x300FFC), 0x01010101u);
    EXPECT_EQ(MemStosByteBlock64(kA, ~0ull, 9, 0), 0);
}

// With the generic forms forced no route reads or fills its cache: a
// page the TLB forgot (the cache still holding it) faults, and a fresh
// access leaves the cache empty.
TEST_F(Linear64Test, ForcedGenericFormsBypassEveryCache) {
    constexpr u64 kAt = kA + 0x10;
    struct Route {
        const char* name;
        bool (*access)();
        bool (*cached)();
    };
    static bool (*const inSet)(u32) = [](u32 set) {
        return X86LinearPageHit(X86LinearPageSlot(set, kAt), kAt, 4, X86LinearPageCacheGeneration);
    };
    const Route routes[] = {
        {"read", [] { u32 v; return MemReadDword64(kAt, &v); }, [] { return inSet(0); }},
        {"write", [] { return MemWriteDword64(kAt, 1); }, [] { return inSet(1); }},
        {"rmw",
         [] {
             u32 v;
             return MemRmwReadDword64(kAt, &v) && MemRmwWriteDword64(kAt, v + 1);
         },
         [] { return inSet(2) || X86RmwTarget.cacheEntry != nullptr; }},
        {"stack read", [] { u32 v; return MemReadStackDword64(kAt, &v); },
         [] { return X86OneEntryHit(X86StackReadCache, kPageKeyLinear, kAt, 4, X86SegSs.Generation); }},
        {"stack write", [] { return MemWriteStackDword64(kAt, 1); },
         [] { return X86OneEntryHit(X86StackWriteCache, kPageKeyLinear, kAt, 4, X86SegSs.Generation); }},
        {"fetch",
         [] {
             X86Rip = kAt;
             u32 v;
             return PageFetchCodeDword(v);
         },
         [] { return X86OneEntryHit(X86CodePageCache, kPageKeyLinear, kAt, 4, X86SegCs.Generation); }},
    };
    const u64 pte = Get64(leafA_);
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        Code(0, 0xFFFFFFFF, 7);
        ClearFaults();
        ASSERT_TRUE(r.access());
        EXPECT_TRUE(r.cached());
        Put64(leafA_, 0);
        PageFlushTlb(false);
        X86ForceGenericAccessors = 1;
        X86Cr2 = 0;
        EXPECT_FALSE(r.access());
        EXPECT_EQ(TopVector(), 14);
        EXPECT_EQ(X86Cr2, kAt);
        Put64(leafA_, pte);
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
        ClearFaults();
        X86RmwTarget.cacheEntry = nullptr;
        ASSERT_TRUE(r.access());
        EXPECT_FALSE(r.cached());
        X86ForceGenericAccessors = 0;
    }
}

}  // namespace

// The sets hold no tag of a generation before the current one, whether the
// fills since the last advance fit the record of them or not: generated
// code compares the tags alone.
TEST_F(Linear64Test, AnInvalidationEmptiesEveryEntryFilledBefore) {
    for (u32 pages : {100u, 1100u}) {
        SCOPED_TRACE(pages);
        Tables4 t(0x800000);
        for (u32 i = 0; i < pages; ++i) t.Map(kA + i * 0x1000ull, 0x200000);
        ASSERT_TRUE(PageWriteCr3(t.root, true));
        for (u32 i = 0; i < pages; ++i) {
            for (u32 g = 0; g < 4; ++g) {
                const u64 a = kA + i * 0x1000ull + g * 0x400;
                u8 v;
                ASSERT_TRUE(MemReadByte64(a, &v));
                ASSERT_TRUE(MemWriteByte64(a, v));
                ASSERT_TRUE(MemRmwReadByte64(a, &v));
                ASSERT_TRUE(MemRmwWriteByte64(a, v));
            }
        }
        u32 filled[kLinearPageSets] = {};
        for (u32 set = 0; set < kLinearPageSets; ++set) {
            for (const X86LinearPageEntry& e : X86LinearPageCache[set]) filled[set] += e.tag != kLinearPageEmptyTag;
            EXPECT_EQ(filled[set], 4 * pages) << "set " << set;
        }
        X86InvalidateLinearPageCaches(true);
        for (u32 set = 0; set < kLinearPageSets; ++set) {
            u32 left = 0;
            for (const X86LinearPageEntry& e : X86LinearPageCache[set]) left += e.tag != kLinearPageEmptyTag;
            EXPECT_EQ(left, 0u) << "set " << set;
        }
    }
}

// A working set of 16 MB (what a host's second-level TLB of 1,536-2,048
// 4 KB entries about reaches) read, written and updated stays in all three
// sets: the second pass misses nowhere.
TEST_F(Linear64Test, TheSetsHoldSixteenMegabytes) {
    constexpr u32 kPages = 16 << 8;
    Tables4 t(0x800000);
    for (u32 i = 0; i < kPages; ++i) t.Map(kA + i * 0x1000ull, 0x200000);
    ASSERT_TRUE(PageWriteCr3(t.root, true));
    for (u64 a = kA; a < kA + kPages * 0x1000ull; a += 0x400) {
        u8 v;
        ASSERT_TRUE(MemReadByte64(a, &v));
        ASSERT_TRUE(MemWriteByte64(a, v));
        ASSERT_TRUE(MemRmwReadByte64(a, &v));
        ASSERT_TRUE(MemRmwWriteByte64(a, v));
    }
    u32 missed[kLinearPageSets] = {};
    for (u64 a = kA; a < kA + kPages * 0x1000ull; a += 0x400) {
        for (u32 set = 0; set < kLinearPageSets; ++set)
            missed[set] += !X86LinearPageHit(X86LinearPageSlot(set, a), a, 1, X86LinearPageCacheGeneration);
    }
    for (u32 set = 0; set < kLinearPageSets; ++set) EXPECT_EQ(missed[set], 0u) << "set " << set;
}

// The TLB reaches 64 MB of 4 KB pages: with the linear sets emptied, a
// second pass over a working set that large walks nowhere.
TEST_F(Linear64Test, TheTlbHoldsSixtyFourMegabytes) {
    constexpr u32 kPages = 64 << 8;
    Tables4 t(0x800000);
    for (u32 i = 0; i < kPages; ++i) t.Map(kA + i * 0x1000ull, 0x200000);
    ASSERT_TRUE(PageWriteCr3(t.root, true));
    auto pass = [] {
        for (u64 a = kA; a < kA + kPages * 0x1000ull; a += 0x1000) {
            u8 v;
            ASSERT_TRUE(MemReadByte64(a, &v));
        }
    };
    pass();
    X86InvalidateLinearPageCaches(true);
    const u64 walks = g_x86PagingCounts.walks;
    pass();
    EXPECT_EQ(g_x86PagingCounts.walks, walks);
}

// Beside each entry generated code reads its hot entry: a RAM granule's
// tag and the host page less the granule; for a device page nothing an
// access could match; emptied with its entry.
TEST_F(Linear64Test, HotEntriesStandBesideTheSets) {
    auto hot = [](u32 set, u64 linear) -> const X86LinearPageHotEntry& {
        return X86LinearPageHot[set][(linear >> 10) & (kLinearPageEntries - 1)];
    };
    Device device;
    MapDevice(device, 0x603000);
    u32 v;
    ASSERT_TRUE(MemReadDword64(kA + 0x10, &v));
    ASSERT_TRUE(MemWriteDword64(kB + 0x420, v));
    ASSERT_TRUE(MemReadDword64(kDev, &v));
    EXPECT_EQ(hot(0, kA).tag, kA);
    EXPECT_EQ(kA + 0x10 + hot(0, kA).addend, reinterpret_cast<u64>(Ram() + 0x200010));
    EXPECT_EQ(hot(1, kB + 0x400).tag, kB + 0x400);
    EXPECT_EQ(kB + 0x420 + hot(1, kB + 0x400).addend, reinterpret_cast<u64>(Ram() + 0x300420));
    EXPECT_EQ(hot(0, kDev).tag, kLinearPageEmptyTag);
    PageInvlpg(kA);
    EXPECT_EQ(hot(0, kA).tag, kLinearPageEmptyTag);
    EXPECT_EQ(hot(1, kB + 0x400).tag, kB + 0x400);
}

// Marked tags: a device page's in every set, and in the RMW set a page
// whose write half could not store where its read half read; the
// accessors still hit them.
TEST_F(Linear64Test, DeviceAndReadOnlyEntriesCarryMarks) {
    Device device;
    MapDevice(device, 0x603000);
    u32 v;
    ASSERT_TRUE(MemReadDword64(kDev, &v));
    ASSERT_TRUE(MemWriteDword64(kDev + 4, v));
    ASSERT_TRUE(MemRmwReadDword64(kA + 0x10, &v));
    EXPECT_EQ(X86LinearPageSlot(0, kDev).tag, kDev | kLinearTagDevice);
    EXPECT_EQ(X86LinearPageSlot(1, kDev).tag, kDev | kLinearTagDevice);
    EXPECT_EQ(X86LinearPageSlot(2, kA).tag, kA);
    const size_t calls = device.calls.size();
    ASSERT_TRUE(MemReadDword64(kDev, &v));
    EXPECT_EQ(device.calls.size(), calls + 1);
    // ROM over the page of 0x200000.
    ASSERT_TRUE(map_->SetPageAccess(1, 0x200000 >> 10, 1));
    X86InvalidateLinearPageCaches(true);
    ASSERT_TRUE(MemRmwReadDword64(kA + 0x10, &v));
    EXPECT_EQ(X86LinearPageSlot(2, kA).tag, kA | kLinearTagNotPlainRmw);
    EXPECT_EQ(X86LinearPageHot[2][(kA >> 10) & (kLinearPageEntries - 1)].tag, kA | kLinearTagNotPlainRmw);
    EXPECT_TRUE(X86RmwTarget.cacheEntry != nullptr);
    EXPECT_TRUE(map_->SetPageAccess(3, 0x200000 >> 10, 1));
}
