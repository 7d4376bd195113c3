// Guest isolation at the edges of the address spaces: no access reaches
// host memory outside RAM, the video buffer or a device (these tests run
// under AddressSanitizer in the sanitized build), and what lies beyond RAM
// reads as open bus and drops writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "access_fixture.h"

namespace {

class IsolationTest : public AccessFixture {};

// Physical 0xFFFFFFFF with paging off: the bytes after it wrap to 0 as
// linear addresses do, never past the top of the physical space.
TEST_F(IsolationTest, TopOfThePhysicalSpace) {
    Seg(X86SegDs, 0xFFFFFFFF, 0, 0xFFFF, kDataRw);
    Put<u32>(0, 0x44332211);
    u32 v;
    ASSERT_TRUE(MemReadDwordChecked(&X86SegDs, 0, &v));
    EXPECT_EQ(v, 0x332211FFu);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0, 0xDDCCBBAA));
    EXPECT_EQ(Get<u32>(0), 0x44DDCCBBu);
    u8 bytes[16];
    X86ReadPhysical(0xFFFFFFF8, 16, bytes);
    for (u8 b : bytes) EXPECT_EQ(b, 0xFF);
    WritePhysOword(0xFFFFFFF8, bytes);
    WritePhysBytes(0xFFFFFFFF, bytes, 16, true, false);
    EXPECT_EQ(Get<u32>(0), 0x44DDCCBBu);
}

// Linear 0xFFFFFFFC under paging, DS base 0xFFFFFC00 with a word at 0x3FF,
// and a segment based at 0xFFFFFFF0: the bytes after 4 GB wrap to 0.
TEST_F(IsolationTest, TopOfThe32BitLinearSpace) {
    for (Paging paging : {Paging::Legacy, Paging::Pae}) {
        EnablePaging(paging);
        Map(0xFFFFF000, 0xDFF000);
        FlushAll();
        Pattern(0, 0x2000);
        Pattern(0xDFF000, 0xE00000);
        Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
        u64 q;
        ASSERT_TRUE(MemReadQwordChecked(&X86SegDs, 0xFFFFFFF8, &q));
        u32 d;
        ASSERT_TRUE(MemReadDwordChecked(&X86SegDs, 0xFFFFFFFC, &d));
        EXPECT_EQ(d, Get<u32>(0xDFFFFC));
        Seg(X86SegDs, 0xFFFFFC00, 0, 0xFFFF, kDataRw);
        u16 w;
        ASSERT_TRUE(MemReadWordChecked(&X86SegDs, 0x3FF, &w));
        EXPECT_EQ(w, Ram()[0xDFFFFF] | Ram()[0] << 8);
        ASSERT_TRUE(MemWriteWordChecked(&X86SegDs, 0x3FF, 0xBBAA));
        EXPECT_EQ(Ram()[0xDFFFFF], 0xAA);
        EXPECT_EQ(Ram()[0], 0xBB);
        Seg(X86SegDs, 0xFFFFFFF0, 0, 0xFFFF, kDataRw);
        u8 o[16];
        ASSERT_TRUE(MemReadOwordChecked(&X86SegDs, 0x8, o));
        EXPECT_EQ(o[8], Ram()[0]);
        ASSERT_TRUE(MemWriteOwordChecked(&X86SegDs, 0x8, o));
    }
}

// The last 1 KB of the 64-bit linear space: accesses there wrap to 0
// (FS based at the top), through the checked path and the slot forms.
TEST_F(IsolationTest, LastKilobyteOfThe64BitSpace) {
    EnterLongMode(1);
    Map(0xFFFFFFFFFFFFF000ull, 0x5000);
    FlushAll();
    Pattern(0, 0x6000);
    Seg(X86SegFs, 0xFFFFFFFFFFFFFFF0ull, 0, 0, kDataRw);
    u64 q;
    ASSERT_TRUE(MemReadQwordChecked(&X86SegFs, 0xC, &q));
    EXPECT_EQ(q & 0xFFFFFFFF, Get<u32>(0x5FFC));
    EXPECT_EQ(q >> 32, Get<u32>(0));
    ASSERT_TRUE(MemWriteQwordChecked(&X86SegFs, 0xC, 0x8877665544332211ull));
    EXPECT_EQ(Get<u32>(0x5FFC), 0x44332211u);
    EXPECT_EQ(Get<u32>(0), 0x88776655u);
    X86Operand.linear = 0xFFFFFFFFFFFFFFFEull;
    X86Operand.value[0] = 0x12;
    X86Operand.value[1] = 0x34;
    ASSERT_TRUE(MemWriteWordSlot64());
    EXPECT_EQ(Ram()[0x5FFE], 0x12);
    ASSERT_TRUE(MemReadDwordSlot64());
}

// A window at the top of 4 GB and one larger than its buffer. The checked
// path offers the window only stores to pages the map does not write
// itself; only stores inside both the window and the buffer reach it.
TEST_F(IsolationTest, VideoWindowEdges) {
    std::vector<u8> buffer(0x10000, 0), small(0x1000, 0);
    std::vector<u8> dirty(0x41), smallDirty(5);
    u8 changed = 0;
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    // At the top of 4 GB the map's handlers serve the pages: nothing comes
    // to the buffer, whatever the store.
    cpu_->SetVideoWindow(0xFFFF0000, 0xFFFFFFFF);
    cpu_->SetVideoBuffers(buffer.data(), buffer.size(), dirty.data(), dirty.size(), &changed);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0xFFFFFFFC, 0x11223344));
    ASSERT_TRUE(MemWriteWordChecked(&X86SegDs, 0xFFFFFFFE, 0x5566));
    Seg(X86SegDs, 0xFFFFFFFF, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0, 0x99AABBCC));
    EXPECT_EQ(Ram()[0], 0xBB);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));

    // A 1 MB window over read-only RAM pages with a 4 KB buffer.
    ASSERT_TRUE(map_->SetPageAccess(1, 0x800000 >> 10, 8));
    FlushAll();
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    cpu_->SetVideoWindow(0x800000, 0x8FFFFF);
    cpu_->SetVideoBuffers(small.data(), small.size(), smallDirty.data(), smallDirty.size(), &changed);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x800FFC, 0x01020304));
    EXPECT_EQ(small[0xFFF], 0x01);
    EXPECT_EQ(smallDirty[3], 0xFF);
    EXPECT_EQ(smallDirty[4], 0xFF);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x800FFE, 0x05060708));
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x801000, 0x05060708));
    EXPECT_EQ(small[0xFFE], 0x02);
    EXPECT_EQ(Get<u32>(0x801000), 0u);
    cpu_->SetVideoWindow(~0ull, 0);
    cpu_->SetVideoBuffers(nullptr, 0, nullptr, 0, nullptr);
}

// 1 MB of RAM: accesses at and beyond its end read open bus past the last
// byte and drop writes; a device page above RAM that refuses everything
// neither reads nor writes host memory.
TEST_F(IsolationTest, OneMegabyteOfRam) {
    Build(1 << 20);
    Pattern(0xFF000, 0x100000);
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    u32 v;
    ASSERT_TRUE(MemReadDwordChecked(&X86SegDs, 0xFFFFE, &v));
    EXPECT_EQ(v, 0xFFFF0000u | PatternByte(0xFFFFE) | PatternByte(0xFFFFF) << 8);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0xFFFFE, 0xDDCCBBAA));
    EXPECT_EQ(Ram()[0xFFFFF], 0xBB);
    u8 o[16];
    ASSERT_TRUE(MemReadOwordChecked(&X86SegDs, 0xFFFF8, o));
    EXPECT_EQ(o[15], 0xFF);
    ASSERT_TRUE(MemWriteOwordChecked(&X86SegDs, 0xFFFF8, o));
    LoggingDevice device;
    MapDevice(device, 0x200000 >> 10, 1);
    ASSERT_TRUE(MemReadDwordChecked(&X86SegDs, 0x200000, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(MemWriteQwordChecked(&X86SegDs, 0x200000, 1));
    u64 q;
    ASSERT_TRUE(MemRmwReadQwordChecked(&X86SegDs, 0xFFFFC, &q));
    ASSERT_TRUE(MemRmwWriteQword(&X86SegDs, 0xFFFFC, q));
}

// A RAM entry of the map that lost its buffer: the paging paths read it as
// open bus (all ones), drop stores to it and cache nothing, whether it holds
// data, code, a page table or the page-directory-pointer table.
TEST_F(IsolationTest, RamEntryWithoutABuffer) {
    constexpr u32 kPage = 0x40000;
    constexpr u64 kLinear = 0x0000007000000000ull;
    Pattern(kPage, kPage + 0x400);
    const std::vector<u8> before(Ram() + kPage, Ram() + kPage + 0x400);
    emu::MemoryPageEntry& e = X86MemoryMapView.pageTable[kPage >> 10];
    ASSERT_EQ(X86ReadClass(&e), kReadClassRam);
    ASSERT_EQ(X86WriteClass(&e), kWriteClassRam);
    void* const readContext = e.readContext;
    void* const writeContext = e.writeContext;
    e.readContext = e.writeContext = nullptr;

    u32 v = 0;
    EXPECT_TRUE(MemSystemReadDword(kPage + 0x10, &v, true));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_TRUE(MemSystemWriteDword(kPage + 0x10, 0x12345678, true));
    // Present PDPTEs with every reserved bit set.
    EXPECT_FALSE(PageLoadPaePdptes(kPage, false));
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();

    // A page table there: the PTE of 0x80000000 has its PAT bit set, a
    // reserved bit on this model.
    EnablePaging(Paging::Legacy);
    Put<u32>(static_cast<u32>(X86Cr3) + 4 * 0x200, kPage | 7);
    FlushAll();
    X86Cr2 = 0;
    EXPECT_FALSE(MemReadDwordChecked(&X86SegDs, 0x80000000, &v));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(TopCode(), 0x09u);
    EXPECT_EQ(X86Cr2, 0x80000000u);
    ClearFaults();

    // 64-bit code reading, writing and fetching there.
    EnterLongMode(1);
    Map(kLinear, kPage);
    FlushAll();
    X86RipMask = ~0ull;
    Seg(X86SegCs, 0, 0, 0xFFFFFFFF, kCodeRx | kSegLong);
    v = 0;
    ASSERT_TRUE(MemReadDword64(kLinear + 0x20, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(X86LinearPageHit(X86LinearPageSlot(0, kLinear), kLinear + 0x20, 4, X86LinearPageCacheGeneration));
    EXPECT_TRUE(MemWriteDword64(kLinear + 0x20, 0x11223344));
    EXPECT_FALSE(X86LinearPageHit(X86LinearPageSlot(1, kLinear), kLinear + 0x20, 4, X86LinearPageCacheGeneration));
    v = 0;
    ASSERT_TRUE(MemRmwReadDword64(kLinear + 0x30, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
    EXPECT_TRUE(MemRmwWriteDword64(kLinear + 0x30, 0));
    EXPECT_TRUE(MemWriteStackDword64(kLinear + 0x40, 0));
    EXPECT_FALSE(X86StackWriteCache.valid);
    X86Rip = kLinear + 0x50;
    v = 0;
    ASSERT_TRUE(PageFetchCodeDword(v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(X86CodePageCache.valid);

    e.readContext = readContext;
    e.writeContext = writeContext;
    EXPECT_EQ(std::vector<u8>(Ram() + kPage, Ram() + kPage + 0x400), before);
}

}  // namespace
