// Instruction fetch at CS:RIP, the runner's code-address translators and
// the debugger's fault-free probes.
#include <gtest/gtest.h>

#include "cpu/paging/paging.h"
#include "paging_fixture.h"

namespace {

// 32-bit paging: 0x401000 -> 0x234000, 0x402000 -> 0x500000 (not adjacent),
// 0x403000 not present. 4-level (and compatibility mode): 0x8040201234 and
// 0x40201234 -> 0x456234. PAE: 0x40201234 -> 0x345234.
class FetchTest : public PagingFixture {
protected:
    // The map comes from the inherited SetUp and LegacyPages. The 4-level root is at 0x20000 and
    // the PAE root at 0x12000, and a test picks one by calling Legacy, Pae or Long. Some tests
    // call SetUp again to get back to this state.
    void SetUp() override {
        PagingFixture::SetUp();
        LegacyPages();
        // Root entries 0 and 1 share one lower table, so 0x40201234 and 0x8040201234 reach the
        // same leaf: index 1 at each of the three lower levels, then offset 0x234.
        Put64(0x20000, 0x21007);
        Put64(0x20008, 0x21007);
        Put64(0x21008, 0x22007);
        Put64(0x22008, 0x23007);
        Put64(0x23008, 0x456007);
        // A PAE directory-pointer entry carries only the present bit here, since its writable and
        // user bits are reserved.
        Put64(0x12008, 0x13001);
        Put64(0x13008, 0x14007);
        Put64(0x14008, 0x345007);
        Put32(0x456234, 0x44332211);
        Put32(0x345234, 0xDDCCBBAA);
        entry_ = {};
        // Fetches add their size to the Length of this entry, so it must point at a live object
        // before the first fetch. TearDown clears it because entry_ dies with the fixture.
        JitCurEntry = &entry_;
        Code(0, 0xFFFFFFFF, 1);
    }
    void TearDown() override { JitCurEntry = nullptr; }
    CodeCacheEntry entry_;
};

// A dword at 0xFFFE would end at 0x10001, past the bound 0xFFFF, so it is refused although its
// first two bytes fit. The single byte at 0xFFFE then succeeds.
TEST_F(FetchTest, LimitCheckedOnTheLastByte) {
    X86PagingOn = 0;
    Code(0, 0xFFFF, 1);
    X86Rip = 0xFFFE;
    u32 dword;
    EXPECT_FALSE(PageFetchCodeDword(dword));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Rip, 0xFFFEu);
    // Length grows by the operand size even when the fetch faults, while RIP stays: 4 from the
    // refused dword, then 5 after the byte.
    EXPECT_EQ(entry_.Length, 4);
    ClearFaults();
    u8 byte;
    EXPECT_TRUE(PageFetchCodeByte(byte));
    EXPECT_EQ(X86Rip, 0xFFFFu);
    EXPECT_EQ(entry_.Length, 5);
}

TEST_F(FetchTest, CodePageCacheServesTheRestOfThePage) {
    Legacy(0x10000, false);
    X86Rip = 0x401010;
    u32 v;
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0x13121110u);
    EXPECT_TRUE(X86CodePageCache.valid);
    // The TLB forgets the page, the cache does not.
    Put32(0x11004, 0);
    // With the page-table entry cleared and the TLB flushed, a new walk would fault, so the next
    // two fetches can only succeed through the code page cache.
    PageFlushTlb(false);
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0x17161514u);
    u64 q;
    ASSERT_TRUE(PageFetchCodeQword(q));
    EXPECT_EQ(q, 0x1F1E1D1C1B1A1918ull);
    EXPECT_EQ(X86Rip, 0x401020u);
    // Emptying the linear caches retires the code page cache too. The next fetch walks the tables,
    // finds the page missing and reports error code 0 with the unmoved RIP in CR2.
    X86InvalidateLinearPageCaches(false);
    EXPECT_FALSE(PageFetchCodeDword(v));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(TopCode(), 0u);
    EXPECT_EQ(X86Cr2, 0x401020u);
}

TEST_F(FetchTest, PageCachedOnlyWhenTheSegmentReachesPastIt) {
    X86PagingOn = 0;
    // The 1 KB page at 0xFC00 ends at 0xFFFF. It is cached once the bound reaches 0x10007, eight
    // bytes past that end, but not at 0x10006. With kind 0 even a bound of 0xFFFFF does not help.
    const struct {
        u32 upper;
        u16 kind;
        bool cached;
    } cases[] = {{0xFFFF, 1, false}, {0x10006, 1, false}, {0x10007, 1, true}, {0xFFFFF, 0, false}};
    for (const auto& c : cases) {
        Code(0, c.upper, c.kind);
        X86Rip = 0xFC00;
        u8 b;
        ASSERT_TRUE(PageFetchCodeByte(b));
        EXPECT_EQ(X86CodePageCache.valid != 0, c.cached) << c.upper;
    }
}

TEST_F(FetchTest, DwordAcrossPages) {
    Legacy(0x10000, false);
    X86Rip = 0x401FFE;
    u32 v;
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0x8180FFFEu);  // 0x234FFE, 0x234FFF, 0x500000, 0x500001
    EXPECT_EQ(X86Rip, 0x402002u);
    // Two bytes lie on the mapped page and two on the missing one. The whole fetch fails, and RIP
    // stays at the start of the dword while CR2 names the second page.
    X86Rip = 0x402FFE;
    X86Cr2 = 0;
    EXPECT_FALSE(PageFetchCodeDword(v));
    EXPECT_EQ(TopCode(), 0u);
    EXPECT_EQ(X86Cr2, 0x403000u);  // the first byte on the faulting page
    EXPECT_EQ(X86Rip, 0x402FFEu);
}

TEST_F(FetchTest, SixteenBitIpPastTheEnd) {
    X86RipMask = 0xFFFF;
    X86PagingOn = 0;
    Code(0, 0xFFFF, 1);
    X86Rip = 0xFFFF;
    u8 b;
    ASSERT_TRUE(PageFetchCodeByte(b));
    // With paging off the advance is not cut to 16 bits: 0xFFFF becomes 0x10000, which is past the
    // limit, so the next fetch raises 13 instead of wrapping to 0.
    EXPECT_EQ(X86Rip, 0x10000u);
    EXPECT_FALSE(PageFetchCodeByte(b));
    EXPECT_EQ(TopVector(), 13);
    // PAE paging masks the advance: 2 MB identity page at 0.
    Put64(0x12000, 0x13001);
    Put64(0x13000, 0x87);
    Pae(0x12000);
    X86Rip = 0xFFFF;
    ASSERT_TRUE(PageFetchCodeByte(b));
    EXPECT_EQ(X86Rip, 0u);
}

// A 4 GB code segment: the last dword and qword fit, one byte further not.
TEST_F(FetchTest, FlatSegmentEnd) {
    X86PagingOn = 0;
    X86Rip = 0xFFFFFFF8;
    u64 q;
    // The last byte is at 0xFFFFFFF8 + 7 = 0xFFFFFFFF, so the fetch fits and RIP wraps to 0.
    // Starting one byte later would need 0x100000000.
    ASSERT_TRUE(PageFetchCodeQword(q));
    EXPECT_EQ(q, ~0ull);
    EXPECT_EQ(X86Rip, 0u);
    X86Rip = 0xFFFFFFF9;
    EXPECT_FALSE(PageFetchCodeQword(q));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Rip, 0xFFFFFFF9u);
}

TEST_F(FetchTest, HostAddressOnlyForOneRamPage) {
    Device device;
    MapDevice(device, 0x603000);
    Legacy(0x10000, false);
    const u8* host = nullptr;
    u32 v;
    X86Rip = 0x401100;
    ASSERT_TRUE(PageFetchCodeDwordNoCache(v, host));
    EXPECT_EQ(host, Ram() + 0x234100);
    X86Rip = 0x4013FE;  // crosses a 1 KB page
    // All four bytes are in one frame, but 0x4013FE + 3 passes the 1 KB boundary at 0x401400. The
    // host pointer left by the previous fetch must therefore be reset to null.
    ASSERT_TRUE(PageFetchCodeDwordNoCache(v, host));
    EXPECT_EQ(v, 0x0100FFFEu);  // bytes 0x3FE, 0x3FF, 0x400, 0x401 of the frame
    EXPECT_EQ(host, nullptr);
    device.store[0x10] = 0x5A;
    X86Rip = 0x404010;
    u8 b;
    ASSERT_TRUE(PageFetchCodeByteNoCache(b, host));
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(host, nullptr);
}

TEST_F(FetchTest, SixtyFourBitCodeIgnoresBaseAndLimit) {
    Long(0x20000, false);
    // A limit of 0 would refuse this fetch in other modes, and adding the base of 0x5000 would
    // move it off the mapped page.
    Code(0x5000, 0, 7);
    X86Rip = 0x8040201234ull;
    u32 v;
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(X86Rip, 0x8040201238ull);
}

TEST_F(FetchTest, NoExecuteFetchAndFrameAbove4G) {
    Long(0x20000, false);
    Code(0, 0, 7);
    X86Msr.efer |= 1u << 11;
    Put64(0x23008, (1ull << 63) | 0x456007);
    X86Rip = 0x8040201234ull;
    u8 b;
    EXPECT_FALSE(PageFetchCodeByte(b));
    // 0x11 is the present bit plus the instruction-fetch bit: the page exists, but bit 63 of its
    // leaf forbids execution once EFER bit 11 is set.
    EXPECT_EQ(TopCode(), 0x11u);
    ClearFaults();
    // Bit 32 moves the frame to 0x100456000. The fetch there succeeds with all ones, and the page
    // is not cached.
    Put64(0x23008, (1ull << 32) | 0x456007);
    PageFlushTlb(false);
    u32 v;
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(X86CodePageCache.valid);
}

// ---- the code-address translators

TEST_F(FetchTest, CodeTranslators) {
    struct Case {
        const char* name;
        int paging;  // 0 off, 1 legacy, 2 PAE, 3 64-bit, 4 compatibility
        u64 mask;
        u64 base;
        u64 rip;
        u8 cpl;
        u64 expected;
        X86TranslateCodeFn chosen;
    };
    // With A20 closed, 0xFFFF0 + 0x10 = 0x100000 loses bit 20 and gives 0. Without paging and with
    // legacy paging, a zero base selects a different translator from a nonzero one. PAE keeps the
    // form that adds the base even when it is 0.
    const Case cases[] = {
        {"A20 closed", 0, 0xFFEFFFFF, 0xFFFF0, 0x10, 0, 0, PageTranslateCsRipMasked},
        {"paging off, based", 0, ~0ull, 0x1000, 0x10, 0, 0x1010, PageTranslateCsRipUnpaged},
        {"paging off, base 0", 0, ~0ull, 0, 0x12345, 0, 0x12345, PageTranslateRipUnpaged},
        {"legacy", 1, ~0ull, 0, 0x401234, 3, 0x234234, PageTranslateRipLegacy},
        {"legacy, based", 1, ~0ull, 0x1000, 0x400234, 0, 0x234234, PageTranslateCsRipLegacy},
        {"legacy, not present", 1, ~0ull, 0, 0x403000, 0, 0xFFFFFFFF, PageTranslateRipLegacy},
        {"PAE", 2, ~0ull, 0, 0x40201234, 0, 0x345234, PageTranslateCsRipPae},
        {"64-bit ignores the base", 3, ~0ull, 0x5000, 0x8040201234ull, 0, 0x456234, PageTranslateRipPae},
        {"compatibility adds the base", 4, ~0ull, 0x1000, 0x40200234, 0, 0x456234, PageTranslateCsRipPae},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the paging mode, mask, base and CPL, so the state is rebuilt to keep
        // one case from leaking into the next.
        SetUp();
        switch (c.paging) {
            case 0: X86PagingOn = 0; break;
            case 1: Legacy(0x10000, false); break;
            case 2: Pae(0x12000); break;
            default: Long(0x20000, false, c.paging == 3 ? 1 : -1); break;
        }
        X86MemoryMapView.addressMask = c.mask;
        X86SegCs.Base = c.base;
        X86Rip = c.rip;
        X86Cpl = c.cpl;
        // One call both installs the translator in X86SegCs.TranslateCode and returns the address
        // translated for the current RIP.
        EXPECT_EQ(X86SelectCodeTranslator(), c.expected);
        EXPECT_EQ(X86SegCs.TranslateCode, c.chosen);
        EXPECT_FALSE(Pending());
    }
}

TEST_F(FetchTest, TranslatorsNeverFaultNorMark) {
    Legacy(0x10000, false);
    Put32(0x10004, 0x11003);  // supervisor
    X86Cpl = 3;
    X86Rip = 0x401234;
    X86Cr2 = 7;
    // The directory entry lacks the user bit, so at CPL 3 the result is all ones. That value is
    // the only sign of failure, as no fault is queued and CR2 keeps its 7.
    EXPECT_EQ(PageTranslateRipLegacy(), 0xFFFFFFFFu);
    EXPECT_FALSE(Pending());
    EXPECT_EQ(X86Cr2, 7u);
    // Setting the accessed bit would have turned 0x11003 into 0x11023.
    EXPECT_EQ(Get32(0x10004), 0x11003u);
    EXPECT_EQ(Get32(0x11004), 0x234007u);
    // A read-only page translates; bit 63 never does, whatever NXE says.
    X86Cpl = 0;
    Put32(0x11004, 0x234005);
    EXPECT_EQ(PageTranslateRipLegacy(), 0x234234u);
    for (u64 nxe : {0ull, 1ull << 11}) {
        SetUp();
        Put64(0x14008, (1ull << 63) | 0x345007);
        Pae(0x12000);
        X86Msr.efer = nxe;
        X86Rip = 0x40201234;
        // The PAE form reports failure as 64 one bits, where the legacy form gives 0xFFFFFFFF.
        EXPECT_EQ(PageTranslateCsRipPae(), ~0ull);
        EXPECT_FALSE(Pending());
    }
}

// ---- probes

TEST_F(FetchTest, ProbesLeaveNoTrace) {
    Legacy(0x10000, false);
    Data(X86SegDs, 0, 0, 0xFFFFFFFF, kSegReadable | kSegWritable);
    X86Cr2 = 9;
    u32 v;
    ASSERT_TRUE(PageProbeReadDword(&X86SegDs, 0x401234, &v));
    EXPECT_EQ(v, 0x37363534u);
    EXPECT_EQ(Get32(0x10004), 0x11007u);
    EXPECT_EQ(Get32(0x11004), 0x234007u);
    // The read TLB slot still holds its empty tag, so the probe walked the tables without filling
    // it.
    EXPECT_EQ(X86LegacyTlb[kTlbRead][0x401].tag, 0xFFFFFFFFu);
    EXPECT_FALSE(PageProbeReadDword(&X86SegDs, 0x403000, &v));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(X86Cr2, 9u);
    // Supervisor pages: refused at CPL 3, read-only is fine at CPL 0.
    Put32(0x11004, 0x234001);
    EXPECT_TRUE(PageProbeReadDword(&X86SegDs, 0x401234, &v));
    X86Cpl = 3;
    EXPECT_FALSE(PageProbeReadDword(&X86SegDs, 0x401234, &v));
}

TEST_F(FetchTest, ProbeBoundsAlignmentAndPages) {
    Legacy(0x10000, false);
    Data(X86SegDs, 0x400000, 0, 0x1001, kSegReadable);
    u16 w;
    // With an upper bound of 0x1001, a word at 0x1001 needs byte 0x1002 and is refused, while one
    // at 0x1000 ends exactly on the bound.
    EXPECT_FALSE(PageProbeReadWord(&X86SegDs, 0x1001, &w));
    EXPECT_TRUE(PageProbeReadWord(&X86SegDs, 0x1000, &w));
    X86SegDs.UpperBound = 0xFFFF;
    u32 v;
    X86AlignmentCheckActive = 1;
    EXPECT_FALSE(PageProbeReadDword(&X86SegDs, 0x1002, &v));
    X86AlignmentCheckActive = 0;
    // The base makes this linear 0x401FFE, so the probe joins two bytes from each of two separate
    // frames. At 0x2FFE the second page is missing, and the output variable keeps its old value.
    ASSERT_TRUE(PageProbeReadDword(&X86SegDs, 0x1FFE, &v));
    EXPECT_EQ(v, 0x8180FFFEu);
    v = 0x1234;
    EXPECT_FALSE(PageProbeReadDword(&X86SegDs, 0x2FFE, &v));
    EXPECT_EQ(v, 0x1234u);
    X86SegDs.Attributes &= ~kSegReadable;
    EXPECT_FALSE(PageProbeReadWord(&X86SegDs, 0x1000, &w));
}

TEST_F(FetchTest, ProbeReadsDevicesWithPeek) {
    Device device;
    MapDevice(device, 0x603000);
    device.store[0] = 0x77;
    Legacy(0x10000, false);
    u8 b;
    ASSERT_TRUE(PageProbeReadByteLinear(0x404000, &b));
    EXPECT_EQ(b, 0x77);
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_TRUE(device.calls[0].peek);
}

TEST_F(FetchTest, ProbeWithA20Closed) {
    X86PagingOn = 0;
    X86MemoryMapView.addressMask = 0xFFEFFFFF;
    Ram()[0] = 0x3C;
    u8 b;
    // 0x100000 with bit 20 masked off is 0, where the test byte was stored.
    ASSERT_TRUE(PageProbeReadByteLinear(0x100000, &b));
    EXPECT_EQ(b, 0x3C);
}

TEST_F(FetchTest, ProbeFetches) {
    X86PagingOn = 0;
    Code(0, 0xFFFF, 1);
    X86Rip = 0xFFFF;
    u16 w;
    EXPECT_FALSE(PageProbeFetchCodeWord(&w));
    EXPECT_EQ(X86Rip, 0xFFFFu);
    u8 b;
    EXPECT_TRUE(PageProbeFetchCodeByte(&b));
    EXPECT_EQ(X86Rip, 0x10000u);
    Legacy(0x10000, false);
    Code(0, 0xFFFFFFFF, 1);
    X86Rip = 0x401008;
    u64 q;
    ASSERT_TRUE(PageProbeFetchCodeQword(&q));
    EXPECT_EQ(q, 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(X86Rip, 0x401010u);
    // Probe fetches advance RIP on success, but unlike real fetches they leave the entry's Length
    // alone.
    EXPECT_EQ(entry_.Length, 0);
    X86Rip = 0x403000;
    EXPECT_FALSE(PageProbeFetchCodeQword(&q));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(X86Rip, 0x403000u);
}

TEST_F(FetchTest, CompositeProbes) {
    Legacy(0x10000, false);
    Data(X86SegDs, 0, 0, 0xFFFFFFFF, kSegReadable);
    u8 out[32] = {};
    ASSERT_TRUE(PageProbeReadFword(&X86SegDs, 0x401010, out));
    const u8 fword[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, fword, 8));
    // A yword whose last qword lies on the missing page keeps the rest.
    std::memset(out, 0xEE, sizeof out);
    // Only 0x403000 - 0x402FF0 = 16 bytes come before the missing page, so bytes 0 to 15 are
    // filled and byte 16 keeps its 0xEE.
    EXPECT_FALSE(PageProbeReadYword(&X86SegDs, 0x402FF0, out));
    EXPECT_EQ(out[0], 0x70);
    EXPECT_EQ(out[15], 0x7F);
    EXPECT_EQ(out[16], 0xEE);
}

}  // namespace
