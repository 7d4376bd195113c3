// Implicit supervisor accesses, the debugger's linear byte read, the BIOS's
// segment probes, and the edges of the physical and 32-bit linear spaces.
#include <gtest/gtest.h>

#include "cpu/paging/paging.h"
#include "paging_fixture.h"

namespace {

// 32-bit paging: 0x401000 -> 0x234000, 0x402000 -> 0x500000 (not
// adjacent), 0x403000 not present, 0x404000 -> device at 0x603000,
// 0x405000 -> 0x235000 supervisor read-only, 0x406000 -> 0x236000 user
// read-only.
class SystemTest : public PagingFixture {
protected:
    void SetUp() override {
        PagingFixture::SetUp();
        LegacyPages();
        Put32(0x11014, 0x235001);
        Put32(0x11018, 0x236005);
        Legacy(0x10000, false);
    }
};

TEST_F(SystemTest, SupervisorRightsAtAnyCpl) {
    X86Cpl = 3;
    X86Cr0 |= 1u << 16;
    u32 v;
    ASSERT_TRUE(MemSystemReadDword(0x405010, &v, true));
    EXPECT_TRUE(MemSystemWriteDword(0x405010, 0xAABBCCDD, true));
    EXPECT_TRUE(MemSystemWriteWord(0x406000, 0x1234, true));
    EXPECT_EQ(Get32(0x235010), 0xAABBCCDDu);
    EXPECT_EQ(Get32(0x11014) & 0x60, 0x60u);
    // The set-4 entry filled at CPL 3 serves CPL 0.
    Put32(0x11014, 0x777001);
    X86Cpl = 0;
    ASSERT_TRUE(MemSystemReadDword(0x405010, &v, true));
    EXPECT_EQ(v, 0xAABBCCDDu);
}

TEST_F(SystemTest, QwordAcrossPages) {
    u64 q;
    ASSERT_TRUE(MemSystemReadQword(0x401FFC, &q, true));
    EXPECT_EQ(q, 0x83828180FFFEFDFCull);
    q = 5;
    X86Cr2 = 0;
    EXPECT_FALSE(MemSystemReadQword(0x402FFC, &q, true));
    EXPECT_EQ(TopCode(), 0u);
    EXPECT_EQ(X86Cr2, 0x403000u);  // the first byte on the faulting page
    EXPECT_EQ(q, 5u);
    ClearFaults();
    X86Cr2 = 0;
    EXPECT_FALSE(MemSystemReadQword(0x402FFC, &q, false));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(X86Cr2, 0u);
    EXPECT_FALSE(MemSystemWriteQword(0x402FFC, 0, true));
    EXPECT_EQ(TopCode(), 2u);
    EXPECT_EQ(Get32(0x500FFC), 0x7F7E7D7Cu);
    ClearFaults();
    EXPECT_FALSE(MemSystemWriteDword(0x403000, 0, false));
    EXPECT_FALSE(Pending());
}

// Device halving: each piece offered whole, then in halves, low first.
TEST_F(SystemTest, DeviceCascades) {
    Device device;
    MapDevice(device, 0x603000);
    for (u32 i = 0; i < 8; ++i) device.store[0x10 + i] = static_cast<u8>(0xA0 + i);
    struct Case {
        u32 accept;
        u32 width;
        std::vector<std::pair<u32, i8>> calls;  // (offset, size)
    };
    const Case cases[] = {
        {1u << 1, 4, {{0, 4}, {0, 2}, {0, 1}, {1, 1}, {2, 2}, {2, 1}, {3, 1}}},
        {1u << 1, 8, {{0, 8}, {0, 4}, {0, 2}, {0, 1}, {1, 1}, {2, 2}, {2, 1}, {3, 1},
                      {4, 4}, {4, 2}, {4, 1}, {5, 1}, {6, 2}, {6, 1}, {7, 1}}},
        {1u << 2, 8, {{0, 8}, {0, 4}, {0, 2}, {2, 2}, {4, 4}, {4, 2}, {6, 2}}},
    };
    for (const Case& c : cases) {
        device.accept = c.accept;
        device.calls.clear();
        u64 value = 0;
        if (c.width == 4) {
            u32 v;
            ASSERT_TRUE(MemSystemReadDword(0x404010, &v, true));
            value = v;
        } else {
            ASSERT_TRUE(MemSystemReadQword(0x404010, &value, true));
        }
        EXPECT_EQ(value, 0xA7A6A5A4A3A2A1A0ull & (c.width == 4 ? 0xFFFFFFFFull : ~0ull));
        ASSERT_EQ(device.calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(device.calls[i].address, 0x603010 + c.calls[i].first) << i;
            EXPECT_EQ(device.calls[i].size, c.calls[i].second) << i;
            EXPECT_FALSE(device.calls[i].peek);
        }
    }
    // Bytes nobody takes land in the RAM beneath.
    device.accept = 0;
    ASSERT_TRUE(MemSystemWriteDword(0x404020, 0x04030201, true));
    EXPECT_EQ(Get32(0x603020), 0x04030201u);
}

TEST_F(SystemTest, PagingOffWithA20Closed) {
    X86PagingOn = 0;
    X86MemoryMapView.addressMask = 0xFFEFFFFF;
    ASSERT_TRUE(MemSystemWriteDword(0xFFFFE, 0x44332211, true));
    EXPECT_EQ(Ram()[0xFFFFE], 0x11);
    EXPECT_EQ(Ram()[0xFFFFF], 0x22);
    EXPECT_EQ(Ram()[0], 0x33);
    EXPECT_EQ(Ram()[1], 0x44);
    EXPECT_EQ(Ram()[0x100000], 0);
    u32 v;
    ASSERT_TRUE(MemSystemReadDword(0xFFFFE, &v, true));
    EXPECT_EQ(v, 0x44332211u);
}

TEST_F(SystemTest, LongModeAccessedAndDirty) {
    Tables4 t;
    t.Map(0x00007F0000001000ull, 0x240000, 1);
    Long(t.root, false);
    X86Cpl = 3;
    const u32 pte = t.LeafAddress(0x00007F0000001000ull);
    u64 q;
    ASSERT_TRUE(MemSystemReadQwordPae(0x00007F0000001008ull, &q, true));
    EXPECT_EQ(Get64(pte) & 0x60, 0x20u);
    ASSERT_TRUE(MemSystemWriteQwordPae(0x00007F0000001008ull, 0x0102030405060708ull, true));
    EXPECT_EQ(Get64(pte) & 0x60, 0x60u);
    EXPECT_EQ(Get64(0x240008), 0x0102030405060708ull);
    EXPECT_FALSE(MemSystemWriteBytePae(0x00007F0000003000ull, 1, false));
    EXPECT_FALSE(Pending());
}

// The top of the 32-bit spaces: a linear range wraps to 0 outside 64-bit
// code; a physical range is never contiguous across 4 GB, and nothing above
// it is read or written.
TEST_F(SystemTest, EdgesOfThe32BitSpaces) {
    X86PagingOn = 0;
    Put32(0, 0x04030201);
    u64 q;
    ASSERT_TRUE(MemSystemReadQword(0xFFFFFFFC, &q, true));
    EXPECT_EQ(q, 0x04030201FFFFFFFFull);
    ASSERT_TRUE(MemSystemWriteWord(0xFFFFFFFF, 0x1234, true));
    EXPECT_EQ(Ram()[0], 0x12);
    // 64-bit code: 0x1000 -> 0xFFFFF000, 0x2000 -> 0x100000000 (adjacent).
    Tables4 t;
    t.Map(0x1000, 0xFFFFF000ull);
    t.Map(0x2000, 0x100000000ull);
    Long(t.root, false);
    const std::vector<u8> before = Snapshot(0, 0x1000);
    ASSERT_TRUE(MemSystemReadQwordPae(0x1FFC, &q, true));
    EXPECT_EQ(q, ~0ull);
    EXPECT_TRUE(MemSystemWriteQwordPae(0x1FFC, 0, true));
    EXPECT_TRUE(MemWriteQword64(0x1FFC, 0));
    u64 v;
    ASSERT_TRUE(MemReadQword64(0x1FFC, &v));
    EXPECT_EQ(v, ~0ull);
    EXPECT_EQ(Snapshot(0, 0x1000), before);
}

// The debugger's byte read: by the low 32 bits of the address outside
// 64-bit code (paging off, legacy, PAE, compatibility mode), by the whole
// address in it; an absent page answers false and raises nothing.
TEST_F(SystemTest, DebuggerReadsLinearBytesWithoutFaults) {
    Ram()[0x1F0005] = 0x5A;
    Tables4 t;
    t.Map(0x00007F0000001000ull, 0x234000);
    t.Map(0x1000, 0x500000);
    const struct {
        const char* name;
        int paging;  // 0 off, 1 legacy (SetUp's tables), 2 PAE, 3 64-bit, 4 compatibility mode
        u64 linear;
        bool read;
        u8 value;
    } rows[] = {
        {"paging off", 0, 0x234005, true, 0x05},
        {"paging off, the high half dropped", 0, 0x1234000000234006ull, true, 0x06},
        {"legacy paging", 1, 0x401007, true, 0x07},
        {"legacy paging, the next page not adjacent", 1, 0x402001, true, 0x81},
        {"legacy paging, absent page", 1, 0x403000, false, 0},
        {"PAE, a 2 MB page", 2, 0x1F0005, true, 0x5A},
        {"PAE, absent page", 2, 0x200000, false, 0},
        {"64-bit code", 3, 0x00007F0000001009ull, true, 0x09},
        {"64-bit code, absent page", 3, 0x00007F0000002000ull, false, 0},
        {"64-bit code, not canonical", 3, 0x80007F0000001009ull, false, 0},
        {"compatibility mode, the high half dropped", 4, 0x00007F0000001009ull, true, 0x89},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        switch (r.paging) {
            case 0: X86PagingOn = 0; X86PaePaging = 0; X86LongSubMode = 0; break;
            case 1: Legacy(0x10000, false); break;
            case 2:
                Put64(0x12000, 0x13001);
                Put64(0x13000, 0x87);
                Pae(0x12000);
                break;
            case 3: Long(t.root, false); break;
            default: Long(t.root, false, -1); break;
        }
        ClearFaults();
        X86Cr2 = 0x1234;
        u8 value = 0xEE;
        EXPECT_EQ(cpu_->ReadLinearByte(r.linear, &value), r.read);
        EXPECT_EQ(value, r.read ? r.value : 0xEE);
        EXPECT_FALSE(Pending());
        EXPECT_EQ(X86Cr2, 0x1234u);
    }
    X86Msr.efer = 0;
    Legacy(0x10000, false);
}

// ---- the BIOS's segment probes

TEST_F(SystemTest, SegmentProbes) {
    X86SegmentRegister s = {};
    Data(s, 0x400000, 0x10, 0x1233, kSegReadable);
    u64 p;
    EXPECT_FALSE(X86ProbeSegmentRead(&s, 0x1234, &p));  // above the upper bound
    s.UpperBound = 0xFFFF;
    ASSERT_TRUE(X86ProbeSegmentRead(&s, 0x1234, &p));
    EXPECT_EQ(p, 0x234234u);
    EXPECT_FALSE(X86ProbeSegmentWrite(&s, 0x1234, &p));  // not writable
    EXPECT_FALSE(X86ProbeSegmentRead(&s, 0xF, &p));      // below the lower bound
    EXPECT_FALSE(X86ProbeSegmentRead(&s, 0x3000, &p));   // not present
    s.Attributes = kSegPresent | kSegCode;
    EXPECT_FALSE(X86ProbeSegmentRead(&s, 0x1234, &p));  // execute-only
    // A read-only user page: writable for the supervisor without WP.
    s.Attributes = kSegPresent | kSegData | kSegWritable | kSegReadable;
    EXPECT_TRUE(X86ProbeSegmentWrite(&s, 0x6000, &p));
    X86Cpl = 3;
    EXPECT_FALSE(X86ProbeSegmentWrite(&s, 0x6000, &p));
    X86Cpl = 0;
    EXPECT_FALSE(Pending());
    // Under PAE paging the PAE tables answer.
    Put64(0x12008, 0x13001);
    Put64(0x13008, 0x14007);
    Put64(0x14008, 0x345007);
    Pae(0x12000);
    Data(s, 0x40200000, 0, 0xFFFFF, kSegReadable);
    ASSERT_TRUE(X86ProbeSegmentRead(&s, 0x1234, &p));
    EXPECT_EQ(p, 0x345234u);
}

}  // namespace
