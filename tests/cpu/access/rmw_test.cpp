// Read-modify-write operands: the read half checks what the whole access
// needs and remembers the target, the write half stores there.
#include <gtest/gtest.h>

#include "access_fixture.h"

namespace {

class RmwTest : public AccessFixture {};

// The read half: a segment not both readable and writable is #GP(0), SS
// included; bounds give #SS(0) through SS; a read-only page is the
// write-protection #PF (3, or 7 at CPL 3), and a supervisor write to it
// passes with CR0.WP clear; a supervisor page at CPL 3 reports a write (7).
TEST_F(RmwTest, ReadHalfFaults) {
    struct Case {
        const char* name;
        X86SegmentRegister* segment;
        u32 attributes, upper;
        u32 offset;
        u8 cpl;
        u64 page;  // entry flags of the page, 0 for the default mapping
        bool wp;
        i32 vector;
        u32 code;
    };
    constexpr u64 kRo = kPresent | kUser, kSup = kPresent | kWritable;
    const Case cases[] = {
        {"read-only DS", &X86SegDs, kDataRo, 0xFFFF, 0x10, 0, 0, false, 13, 0},
        {"read-only SS", &X86SegSs, kDataRo, 0xFFFF, 0x10, 0, 0, false, 13, 0},
        {"read-only SS beyond its bound", &X86SegSs, kDataRo, 0xFFFF, 0xFFFF, 0, 0, false, 13, 0},
        {"SS bound", &X86SegSs, kDataRw, 0xFFFF, 0xFFFE, 0, 0, false, 12, 0},
        {"DS bound", &X86SegDs, kDataRw, 0xFFFF, 0xFFFE, 0, 0, false, 13, 0},
        {"read-only page at CPL 3", &X86SegDs, kDataRw, 0xFFFF, 0x10, 3, kRo, false, 14, 7},
        {"read-only page at CPL 0 with WP", &X86SegDs, kDataRw, 0xFFFF, 0x10, 0, kRo, true, 14, 3},
        {"read-only page at CPL 0 without WP", &X86SegDs, kDataRw, 0xFFFF, 0x10, 0, kRo, false, -1, 0},
        {"supervisor page at CPL 3", &X86SegDs, kDataRw, 0xFFFF, 0x10, 3, kSup, false, 14, 7},
        {"supervisor read-only page at CPL 3, SS", &X86SegSs, kDataRw, 0xFFFF, 0x10, 3, kPresent, false, 14, 7},
        {"supervisor page at CPL 0", &X86SegDs, kDataRw, 0xFFFF, 0x10, 0, kSup, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnablePaging(Paging::Legacy);
        if (c.page) Map(0x40000, 0x40000, c.page);
        if (c.wp) X86Cr0 |= 1u << 16;
        X86Cpl = c.cpl;
        FlushAll();
        Seg(*c.segment, 0x40000, 0, c.upper, c.attributes);
        ClearFaults();
        Put<u32>(0x40000 + c.offset, 0x11223344);
        u32 v = 0xEEEEEEEE;
        const bool ok = MemRmwReadDwordChecked(c.segment, c.offset, &v);
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector >= 0) {
            EXPECT_EQ(TopCode(), c.code);
            EXPECT_EQ(v, 0xEEEEEEEEu);
        } else {
            EXPECT_EQ(v, 0x11223344u);
        }
        X86Cpl = 0;
    }
}

// Every read half writes the whole target: the physical address, its high
// half (0 outside PAE, also on a cache hit) and the cache entry or null.
TEST_F(RmwTest, ReadHalfRemembersTheTarget) {
    EnablePaging(Paging::Legacy);
    Map(0x50000, 0x61000);
    FlushAll();
    Seg(X86SegDs, 0x50000, 0, 0xFFFF, kDataRw);
    X86RmwTarget = {0xDEAD, 0xBEEF, nullptr, nullptr};
    u16 w;
    ASSERT_TRUE(MemRmwReadWordChecked(&X86SegDs, 0x124, &w));
    EXPECT_EQ(X86RmwTarget.physicalLow, 0x61124u);
    EXPECT_EQ(X86RmwTarget.physicalHigh, 0u);
    X86LinearPageEntry* entry = X86RmwTarget.cacheEntry;
    ASSERT_NE(entry, nullptr);

    // A hit: no checks (rights cleared without a generation change), the
    // same entry, the high half written.
    X86RmwTarget.physicalHigh = 0xBEEF;
    X86SegDs.Attributes = 0;
    ASSERT_TRUE(MemRmwReadWordChecked(&X86SegDs, 0x130, &w));
    EXPECT_EQ(X86RmwTarget.physicalLow, 0x61130u);
    EXPECT_EQ(X86RmwTarget.physicalHigh, 0u);
    EXPECT_EQ(X86RmwTarget.cacheEntry, entry);

    // Not cached: a page whose + 0x407 passes the bound, and any access
    // while alignment checking is active.
    Seg(X86SegDs, 0x50000, 0, 0x1406, kDataRw);
    ASSERT_TRUE(MemRmwReadWordChecked(&X86SegDs, 0x1000, &w));
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
    Seg(X86SegDs, 0x50000, 0, 0xFFFF, kDataRw);
    X86AlignmentCheckActive = 1;
    ASSERT_TRUE(MemRmwReadWordChecked(&X86SegDs, 0x200, &w));
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
    X86AlignmentCheckActive = 0;

    // Under PAE the high half of a frame above 4 GB.
    EnablePaging(Paging::Pae);
    Map(0x50000, 0x300061000ull);
    FlushAll();
    Seg(X86SegDs, 0x50000, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemRmwReadWordChecked(&X86SegDs, 0x124, &w));
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(X86RmwTarget.physicalLow, 0x61124u);
    EXPECT_EQ(X86RmwTarget.physicalHigh, 3u);
    EXPECT_TRUE(MemRmwWriteWord(&X86SegDs, 0x124, 0x1234));
    EXPECT_EQ(Get<u16>(0x61124), 0);
}

// The write half stores where the read half found the operand; one that
// crosses a page translates the rest again and faults, storing nothing,
// when the page went away in between.
TEST_F(RmwTest, WriteHalf) {
    EnablePaging(Paging::Legacy);
    Map(0x70000, 0x81000);
    Map(0x71000, 0x90000);
    FlushAll();
    Seg(X86SegDs, 0x70000, 0, 0xFFFF, kDataRw);
    u64 q;
    ASSERT_TRUE(MemRmwReadQwordChecked(&X86SegDs, 0xFFC, &q));
    ASSERT_TRUE(MemRmwWriteQword(&X86SegDs, 0xFFC, 0x8877665544332211ull));
    EXPECT_EQ(Get<u32>(0x81FFC), 0x44332211u);
    EXPECT_EQ(Get<u32>(0x90000), 0x88776655u);

    ASSERT_TRUE(MemRmwReadQwordChecked(&X86SegDs, 0xFFC, &q));
    EXPECT_EQ(q, 0x8877665544332211ull);
    Map(0x71000, 0, 0);
    FlushAll();
    EXPECT_FALSE(MemRmwWriteQword(&X86SegDs, 0xFFC, 0));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Cr2, 0x71003u);
    EXPECT_EQ(Get<u32>(0x81FFC), 0x44332211u);

    // In one page: a plain store, a device write.
    ClearFaults();
    LoggingDevice device;
    device.accept = 1 << 4;
    MapDevice(device, 0xA0000 >> 10, 1);
    Map(0x72000, 0xA0000);
    FlushAll();
    u32 d;
    ASSERT_TRUE(MemRmwReadDwordChecked(&X86SegDs, 0x2010, &d));
    ASSERT_TRUE(MemRmwWriteDword(&X86SegDs, 0x2010, 0xCAFE));
    EXPECT_EQ(device.calls.back(), (LoggingDevice::Call{true, 0xA0010, 4}));
    EXPECT_EQ(device.Byte(0xA0011), 0xCA);
}

// Paging off, A20 off: the bytes past 1 MB fold to the bottom.
TEST_F(RmwTest, WriteHalfFoldsWithA20) {
    Seg(X86SegDs, 0xFFFF0, 0, 0xFFFF, kDataRw);
    X86MemoryMapView.addressMask = ~(1ull << 20);
    FlushAll();
    u64 q;
    ASSERT_TRUE(MemRmwReadQwordChecked(&X86SegDs, 0xC, &q));
    ASSERT_TRUE(MemRmwWriteQword(&X86SegDs, 0xC, 0x8877665544332211ull));
    EXPECT_EQ(Get<u32>(0xFFFFC), 0x44332211u);
    EXPECT_EQ(Get<u32>(0), 0x88776655u);
    X86MemoryMapView.addressMask = ~0ull;
}

// Slot forms on X86Operand: the Operand pair anywhere outside 64-bit code,
// the Slot64 pair at the linear address in 64-bit code.
TEST_F(RmwTest, SlotForms) {
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    X86Operand.segment = &X86SegDs;
    X86Operand.offset = 0x40;
    Put<u8>(0x10040, 0x7F);
    ASSERT_TRUE(MemRmwReadByteOperand());
    EXPECT_EQ(X86Operand.value[0], 0x7F);
    X86Operand.value[0] = 0x80;
    ASSERT_TRUE(MemRmwWriteByteOperand());
    EXPECT_EQ(Get<u8>(0x10040), 0x80);

    EnterLongMode(1);
    X86Operand.linear = 0x20040;
    Put<u16>(0x20040, 0x1234);
    ASSERT_TRUE(MemRmwReadWordSlot64());
    EXPECT_EQ(X86Operand.value[0], 0x34);
    X86Operand.value[0] = 0x56;
    ASSERT_TRUE(MemRmwWriteWordSlot64());
    EXPECT_EQ(Get<u16>(0x20040), 0x1256);
}

}  // namespace
