// Segment page records as the checked accessors fill and use them. A filled
// record stands for the checks, so a test clears the segment's rights
// without moving its generation and repeats the access in the same 1 KB
// page: it succeeds exactly when the first access filled a record.
#include <gtest/gtest.h>

#include "access_fixture.h"

namespace {

class RecordsTest : public AccessFixture {
protected:
    // Does a second access at offset + 1 (same page) skip the checks?
    static bool Recorded(X86SegmentRegister& s, u32 offset, bool write, u32 width) {
        const u32 rights = s.Attributes;
        ClearFaults();
        bool ok = Access(s, offset, write, width);
        EXPECT_TRUE(ok);
        s.Attributes = 0;
        ClearFaults();
        ok = Access(s, offset, write, width);
        s.Attributes = rights;
        X86BumpSegmentGeneration(s);
        ClearFaults();
        return ok;
    }
    static bool Access(X86SegmentRegister& s, u32 offset, bool write, u32 width) {
        if (width == 1) {
            u8 b = 0x5A;
            return write ? MemWriteByteChecked(&s, offset, b) : MemReadByteChecked(&s, offset, &b);
        }
        u16 w = 0x5A5A;
        return write ? MemWriteWordChecked(&s, offset, w) : MemReadWordChecked(&s, offset, &w);
    }
};

TEST_F(RecordsTest, FillRules) {
    struct Case {
        const char* name;
        u64 base;
        u32 lower, upper, offset;
        bool write;
        u32 width;
        bool alignmentCheck, paging;
        bool recorded;
    };
    const Case cases[] = {
        {"page + 0x40F above the bound", 0x10000, 0, 0x140E, 0x1000, false, 2, false, false, false},
        {"page + 0x40F at the bound", 0x10000, 0, 0x140F, 0x1000, false, 2, false, false, true},
        {"write, page + 0x40F at the bound", 0x10000, 0, 0x140F, 0x1000, true, 2, false, false, true},
        {"page below the lower bound", 0x10000, 0x1001, 0xFFFF, 0x1004, false, 2, false, false, false},
        {"page at the lower bound", 0x10000, 0x1000, 0xFFFF, 0x1004, false, 2, false, false, true},
        {"last 64 KB page", 0x10000, 0, 0xFFFF, 0xFC00, false, 2, false, false, false},
        {"top page of the offset space", 0x100400, 0, 0xFFFFFFFF, 0xFFFFFC00, false, 1, false, false, false},
        {"page below the top", 0x100400, 0, 0xFFFFFFFF, 0xFFFFF800, false, 1, false, false, true},
        {"word read with alignment checking", 0x10000, 0, 0xFFFF, 0x100, false, 2, true, false, false},
        {"byte read with alignment checking", 0x10000, 0, 0xFFFF, 0x100, false, 1, true, false, true},
        {"byte write with alignment checking", 0x10000, 0, 0xFFFF, 0x100, true, 1, true, false, false},
        {"base not 1 KB aligned, paging off", 0x9FF10, 0, 0xFFFF, 0x100, true, 2, false, false, true},
        {"base not 1 KB aligned, paging on", 0x9FF10, 0, 0xFFFF, 0x100, true, 2, false, true, false},
        {"1 KB aligned base, paging on", 0x10000, 0, 0xFFFF, 0x100, false, 2, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnablePaging(c.paging ? Paging::Legacy : Paging::Off);
        Seg(X86SegDs, c.base, c.lower, c.upper, kDataRw);
        X86AlignmentCheckActive = c.alignmentCheck;
        EXPECT_EQ(Recorded(X86SegDs, c.offset, c.write, c.width), c.recorded);
        X86AlignmentCheckActive = 0;
    }
}

// Nothing is recorded with the generic forms forced, or in 64-bit code.
TEST_F(RecordsTest, NoRecordsForcedOrIn64BitCode) {
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    X86ForceGenericAccessors = 1;
    EXPECT_FALSE(Recorded(X86SegDs, 0x100, false, 2));
    EXPECT_FALSE(Recorded(X86SegDs, 0x100, true, 2));
    X86ForceGenericAccessors = 0;
    EnterLongMode(1);
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    u16 w;
    ASSERT_TRUE(MemReadWordChecked(&X86SegDs, 0x100, &w));
    EXPECT_EQ(SegmentPageTable[0x100 >> 10], 0u);
    EXPECT_EQ(SegmentPageTable[0x10100 >> 10], 0u);
}

// A read record serves reads only; the ES string slot and ES's own slot
// are apart.
TEST_F(RecordsTest, SlotsAreApart) {
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    u8 b;
    ASSERT_TRUE(MemReadByteChecked(&X86SegDs, 0x200, &b));
    X86SegDs.Attributes = 0;
    EXPECT_TRUE(MemReadByteChecked(&X86SegDs, 0x201, &b));
    EXPECT_FALSE(MemWriteByteChecked(&X86SegDs, 0x201, 1));
    EXPECT_EQ(TopVector(), 13);

    ClearFaults();
    Seg(X86SegEs, 0x20000, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemReadByteEsChecked(0x300, &b));
    X86SegEs.Attributes = 0;
    EXPECT_TRUE(MemReadByteEsChecked(0x301, &b));
    EXPECT_FALSE(MemReadByteChecked(&X86SegEs, 0x301, &b));
    Seg(X86SegEs, 0x20000, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemReadByteChecked(&X86SegEs, 0x400, &b));
    X86SegEs.Attributes = 0;
    EXPECT_FALSE(MemReadByteEsChecked(0x401, &b));
}

// A linear-keyed record still checks the bounds on every hit.
TEST_F(RecordsTest, LinearKeyedHitChecksBounds) {
    Seg(X86SegDs, 0x9FF10, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemWriteWordChecked(&X86SegDs, 0x100, 1));
    X86SegDs.UpperBound = 0x100;
    EXPECT_FALSE(MemWriteWordChecked(&X86SegDs, 0x100, 2));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(Get<u16>(0x9FF10 + 0x100), 1);
}

// A device page is recorded without a host page: the next write through
// the record goes to the device at the recorded physical page.
TEST_F(RecordsTest, DevicePageRecordedWithoutHost) {
    LoggingDevice device;
    device.accept = 0x1FE;
    MapDevice(device, 0x400000 >> 10, 1);
    Seg(X86SegDs, 0x400000, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x10, 0x11223344));
    X86SegDs.Attributes = 0;
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x20, 0x55667788));
    EXPECT_EQ(device.calls.back(), (LoggingDevice::Call{true, 0x400020, 4}));
}

}  // namespace
