// String elements: MOVS (byte to qword) and INS with every check in a
// fixed order, both sides translated before the source is read; the REP
// block entry points as element loops.
#include <gtest/gtest.h>

#include "access_fixture.h"

namespace {

class StringsTest : public AccessFixture {
protected:
    // Also called directly by the fault-order test, to put back the mappings and segments that a
    // previous case changed.
    void SetUp() override {
        AccessFixture::SetUp();
        EnablePaging(Paging::Legacy);
        // The source reads a logging device so that any read shows.
        device_.accept = 0x1FE;
        // Four 1 KB pages, so the device backs only the first 4 KB of the source. Linear 0x501000
        // maps to 0x401000, just past the device.
        MapDevice(device_, 0x400000 >> 10, 4);
        Map(0x500000, 0x400000);
        Map(0x501000, 0x401000);
        Map(0x600000, 0x600000);
        FlushAll();
        Seg(X86SegDs, 0x500000, 0, 0xFFFF, kDataRw);
        Seg(X86SegEs, 0x600000, 0, 0xFFFF, kDataRw);
    }
    LoggingDevice device_;
};

// The destination is always ES, as for the MOVS instruction; only the source segment can be
// chosen. Any width other than 1, 2 or 4 is taken as a qword.
bool Movs(u32 width, X86SegmentRegister* source, u32 from, u32 to) {
    switch (width) {
        case 1: return MemMovsByteOne(source, &X86SegEs, from, to);
        case 2: return MemMovsWordOne(source, &X86SegEs, from, to);
        case 4: return MemMovsDwordOne(source, &X86SegEs, from, to);
        default: return MemMovsQwordOne(source, &X86SegEs, from, to);
    }
}

// Faults in the order source rights, source bounds, destination rights,
// destination bounds, alignment, source first page, destination first
// page, source last page, destination last page; none reads the source.
TEST_F(StringsTest, MovsFaultOrder) {
    // Bits, so that one case can arrange several faults at once.
    enum Setup : u32 {
        kNone = 0,
        kSourceExecuteOnly = 1,
        kSourceSs = 2,
        kDestinationReadOnly = 4,
        kAlignmentCheck = 8,
        kSourceFirstAbsent = 0x10,
        kDestinationFirstAbsent = 0x20,
        kSourceLastAbsent = 0x40,
        kDestinationLastAbsent = 0x80,
    };
    struct Case {
        const char* name;
        u32 width;
        u32 setup;
        u32 from, to;
        i32 vector;
        u32 code;
        u64 cr2;
    };
    // Most cases break a second rule that comes later in the order, so the vector, error code or
    // CR2 tells which check ran first. A page fault on the last page reports the operand's last
    // byte, not the start of that page: a dword at 0xFFE ends at 0x1001, hence CR2 0x501001. Error
    // code 2 marks the write side and 0 the read side. The final byte case ends at 0xFFF, never
    // touches the absent page and succeeds.
    const Case cases[] = {
        {"source execute-only", 4, kSourceExecuteOnly | kDestinationReadOnly, 0x10, 0x10, 13, 0, 0},
        {"source through SS past its bound", 4, kSourceSs | kDestinationReadOnly, 0xFFFE, 0x10, 12, 0, 0},
        {"source past its bound", 2, kDestinationReadOnly, 0xFFFF, 0x10, 13, 0, 0},
        {"destination read-only", 4, kDestinationReadOnly | kAlignmentCheck, 0x10, 0x11, 13, 0, 0},
        {"destination past its bound", 8, kAlignmentCheck, 0x10, 0xFFF9, 13, 0, 0},
        {"misaligned destination", 4, kAlignmentCheck | kSourceFirstAbsent, 0x10, 0x12, 17, 0, 0},
        {"qword with a misaligned source", 8, kAlignmentCheck, 0x14, 0x10, 17, 0, 0},
        {"both first pages absent", 4, kSourceFirstAbsent | kDestinationFirstAbsent, 0x10, 0x10, 14, 0, 0x500010},
        {"destination first page absent", 4, kDestinationFirstAbsent | kSourceLastAbsent, 0x10, 0x10, 14, 2, 0x600010},
        {"source last page absent", 4, kSourceLastAbsent | kDestinationLastAbsent, 0xFFE, 0xFFE, 14, 0, 0x501001},
        {"destination last page absent", 8, kDestinationLastAbsent, 0xFF8, 0xFFC, 14, 2, 0x601003},
        {"byte, destination last page absent", 1, kDestinationLastAbsent, 0xFF8, 0xFFF, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        X86SegmentRegister* source = &X86SegDs;
        if (c.setup & kSourceSs) source = &X86SegSs;
        // SS gets the same base and bound as DS would, so only the segment differs and a bounds
        // fault through it gives 12 instead of 13. The execute-only attributes describe a present
        // code segment without the read right.
        Seg(*source, 0x500000, 0, 0xFFFF, c.setup & kSourceExecuteOnly ? kSegPresent | kSegCode : kDataRw);
        if (c.setup & kDestinationReadOnly) Seg(X86SegEs, 0x600000, 0, 0xFFFF, kDataRo);
        if (c.setup & kSourceFirstAbsent) Map(0x500000, 0, 0);
        if (c.setup & kDestinationFirstAbsent) Map(0x600000, 0, 0);
        if (c.setup & kSourceLastAbsent) Map(0x501000, 0, 0);
        // Mapped in every case, since SetUp does not map this page itself; flags of 0 make it
        // absent. The flush must follow all the mapping changes.
        Map(0x601000, 0x601000, c.setup & kDestinationLastAbsent ? 0 : kPresent | kWritable | kUser);
        FlushAll();
        X86AlignmentCheckActive = (c.setup & kAlignmentCheck) ? 1 : 0;
        Pattern(0x600000, 0x602000);
        // Snapshot of both destination pages, to prove later that a faulting element stored
        // nothing, not even the part before a page boundary.
        const std::vector<u8> before(Ram() + 0x600000, Ram() + 0x602000);
        ClearFaults();
        // Emptied right before the move, so a logged call can only come from this element.
        device_.calls.clear();
        const bool ok = Movs(c.width, source, c.from, c.to);
        // Switched off before the checks, because the successful case leaves the loop body early.
        X86AlignmentCheckActive = 0;
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        // The remaining checks hold for faults only: a successful move does read the device and
        // change the destination.
        if (c.vector < 0) continue;
        EXPECT_EQ(TopCode(), c.code);
        if (c.vector == 14) {
            EXPECT_EQ(X86Cr2, c.cr2);
        }
        EXPECT_TRUE(device_.calls.empty());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), Ram() + 0x600000));
    }
}

TEST_F(StringsTest, MovsCopiesEveryWidth) {
    for (u32 width : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(width);
        device_.calls.clear();
        // The offsets cross 1 KB boundaries at different points: the dword crosses only in the
        // destination (0x3FE to 0x401), the qword on both sides. The device's bytes are expected
        // to equal the low byte of their address, so the source needs no filling.
        ASSERT_TRUE(Movs(width, &X86SegDs, 0x3FC, 0x3FE));
        for (u32 k = 0; k < width; ++k) EXPECT_EQ(Ram()[0x6003FE + k], static_cast<u8>(0x4003FC + k));
    }
    // 64-bit code: no segment checks, only FS and GS add their base.
    EnterLongMode(1);
    Seg(X86SegFs, 0x10000, 0, 0, 0);
    Seg(X86SegEs, 0x20000, 0, 0, 0);
    Put<u64>(0x10040, 0x1122334455667788ull);
    // FS adds its base, giving 0x10040 for the source. The ES base of 0x20000 is ignored, so the
    // data lands at 0x30000 and not 0x50000. Zero attributes and bounds on both segments would
    // fault if they were checked.
    ASSERT_TRUE(MemMovsQwordOne(&X86SegFs, &X86SegEs, 0x40, 0x30000));
    EXPECT_EQ(Get<u64>(0x30000), 0x1122334455667788ull);
}

// INS checks #AC as the I/O string bodies do; rights before bounds.
TEST_F(StringsTest, InsChecks) {
    struct Case {
        const char* name;
        bool dword;
        u32 attributes;
        u32 offset;
        bool alignmentCheck;
        i32 vector;
    };
    // The bound applies to the last byte: a dword at 0xFFFD would end at 0x10000 and faults, while
    // a word at 0xFFFE ends at 0xFFFF and fits.
    const Case cases[] = {
        {"dword", true, kDataRw, 0x10, false, -1},
        {"misaligned dword without alignment checking", true, kDataRw, 0x11, false, -1},
        {"misaligned dword with alignment checking", true, kDataRw, 0x11, true, 17},
        {"misaligned word with alignment checking", false, kDataRw, 0x11, true, 17},
        {"aligned word with alignment checking", false, kDataRw, 0x12, true, -1},
        {"read-only ES past its bound", true, kDataRo, 0xFFFE, false, 13},
        {"ES bound", true, kDataRw, 0xFFFD, false, 13},
        {"word at the bound", false, kDataRw, 0xFFFE, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seg(X86SegEs, 0x600000, 0, 0xFFFF, c.attributes);
        X86AlignmentCheckActive = c.alignmentCheck;
        ClearFaults();
        const bool ok =
            c.dword ? MemInsDwordOne(&X86SegEs, c.offset, 0xA1B2C3D4) : MemInsWordOne(&X86SegEs, c.offset, 0xC3D4);
        X86AlignmentCheckActive = 0;
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        if (ok) {
            // The word value is the low half of the dword value, so on this little-endian layout
            // one 16-bit check serves both widths.
            EXPECT_EQ(Get<u16>(0x600000 + c.offset), 0xC3D4);
        }
    }
    // A dword into a page that is not present.
    ClearFaults();
    Seg(X86SegEs, 0x600000, 0, 0xFFFF, kDataRw);
    Map(0x601000, 0, 0);
    FlushAll();
    Seg(X86SegEs, 0x600000, 0, 0xFFFF, kDataRw);
    // The dword covers 0xFFE to 0x1001 and so runs into the absent page; CR2 again names its last
    // byte.
    EXPECT_FALSE(MemInsDwordOne(&X86SegEs, 0xFFE, 1));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Cr2, 0x601001u);
}

// The block entry points move element by element, the offsets stepped and
// masked, and stop at the first fault with the elements done counted.
TEST_F(StringsTest, BlocksAreElementLoops) {
    Seg(X86SegDs, 0x10000, 0, 0xFFFF, kDataRw);
    Seg(X86SegEs, 0x20000, 0, 0xFFFF, kDataRw);
    Pattern(0x10000, 0x20000);
    // With a 16-bit mask the offsets run 0xFFFC, 0xFFFE, 0, so the third word wraps to the start
    // of both segments.
    EXPECT_EQ(MemMovsWordBlockUp(&X86SegDs, &X86SegEs, 0xFFFC, 0xFFFC, 0xFFFF, 3), 3u);
    EXPECT_EQ(Get<u16>(0x2FFFC), Get<u16>(0x1FFFC));
    EXPECT_EQ(Get<u16>(0x2FFFE), Get<u16>(0x1FFFE));
    EXPECT_EQ(Get<u16>(0x20000), Get<u16>(0x10000));
    // A 32-bit mask: the third element runs past the bound.
    ClearFaults();
    // Unmasked, the third source offset is 0x10000, above the bound of 0xFFFF, so two elements are
    // reported.
    EXPECT_EQ(MemMovsWordBlockUp(&X86SegDs, &X86SegEs, 0xFFFC, 0x100, 0xFFFFFFFF, 3), 2u);
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    // Downward, the offsets name the highest element: first 0x8 to 0x208, then 0x4 to 0x204, which
    // is the one checked.
    EXPECT_EQ(MemMovsDwordBlockDown(&X86SegDs, &X86SegEs, 0x8, 0x208, 0xFFFF, 2), 2u);
    EXPECT_EQ(Get<u32>(0x20204), Get<u32>(0x10004));
    // The dwords go to 0xFFF8, 0xFFFC and, wrapped, 0.
    EXPECT_EQ(MemStosDwordBlock(&X86SegEs, 0xFFF8, 0xFFFF, 0xA5A5A5A5, 3), 3u);
    EXPECT_EQ(Get<u32>(0x20000), 0xA5A5A5A5u);
    // A count of zero or below comes back unchanged.
    EXPECT_EQ(MemStosQwordBlock(&X86SegEs, 0x40, 0xFFFF, 1, 0), 0);
    EXPECT_EQ(MemStosQwordBlock(&X86SegEs, 0x40, 0xFFFF, 1, -2), -2);
}

}  // namespace
