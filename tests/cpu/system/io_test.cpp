// Port I/O: the permission rule by mode, CPL/IOPL and TSS (32-bit, map
// past the limit, limit below 0x67, 16-bit, null TR, 64-bit code), the
// bitmap bytes a range tests; IN and OUT; INS and OUTS single and repeated
// with their chunks, fast and element paths, device aborts and the code
// page a store reaches.
#include <gtest/gtest.h>

#include "../access/access_fixture.h"
#include "cpu/system/system.h"
#include "framework/port_space.h"

namespace {

// A port device over a range: logs every access, reads back value + the
// count of reads, and aborts the instruction at the chosen write or read.
struct PortDevice {
    struct Access {
        bool write;
        u32 port;
        u32 size;
        u32 value;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> log;
    u32 readValue = 0x40;
    int abortAtWrite = -1, abortAtRead = -1;
    int writes = 0, reads = 0;
    u8 status = 0;

    static bool Read(void* context, u32 port, u32 size, void* buffer, bool) {
        auto* d = static_cast<PortDevice*>(context);
        const u32 value = d->readValue + static_cast<u32>(d->reads);
        std::memcpy(buffer, &value, size);
        d->log.push_back({false, port, size, value & (size == 4 ? ~0u : (1u << 8 * size) - 1)});
        if (d->reads++ == d->abortAtRead) X86CurrentCpu->AbortInstruction();
        return true;
    }
    static bool ReadStatus(void* context, u32 port, u32 size, void* buffer, bool peek, u8* status) {
        auto* d = static_cast<PortDevice*>(context);
        *status = d->status;
        return Read(context, port, size, buffer, peek);
    }
    static bool Write(void* context, u32 port, u32 size, const void* buffer) {
        auto* d = static_cast<PortDevice*>(context);
        u32 value = 0;
        std::memcpy(&value, buffer, size);
        d->log.push_back({true, port, size, value});
        if (d->writes++ == d->abortAtWrite) X86CurrentCpu->AbortInstruction();
        return true;
    }
};

class IoTest : public AccessFixture {
protected:
    static constexpr u32 kTss = 0x50000, kBuffer = 0x60000;
    static constexpr u16 kPort = 0x3F8;

    void SetUp() override {
        // A budget above the slice total would run the cycle count
        // backwards for the processor the fixture builds.
        CpuCycleBudget = CpuSliceTotal = 0;
        AccessFixture::SetUp();
        ports_ = std::make_unique<emu::CPortSpace>();
        int value = 0;
        ports_->Start(&value);
        cpu_->portSpace = ports_.get();
        device_ = PortDevice{};
        ports_->SetReadHandlers(0x3F0, 0x20, &device_, PortDevice::Read);
        ports_->SetWriteHandlers(0x3F0, 0x20, &device_, PortDevice::Write);
        X86Executing = 1;
        X86Rflags = 2;
        std::memset(X86CycleTable, 0, sizeof(X86CycleTable));
        std::memset(Ram() + kTss, 0, 0x3000);
        Tss32(0x2088, 0x68);
        X86Gpr[kRegRdx] = kPort;
    }
    void TearDown() override {
        X86Executing = 0;
        cpu_->portSpace = nullptr;
        AccessFixture::TearDown();
    }
    // A 32-bit TSS at kTss with its bitmap at mapBase, every bit clear.
    static void Tss32(u32 limit, u16 mapBase) {
        X86Tr.Selector = 0x28;
        X86Tr.Base = kTss;
        X86Tr.Limit = limit;
        X86Tr.UpperBound = limit;
        X86Tr.Attributes = kSegPresent | kSegSystem | kSegTss | kSegBusy | kSegBig;
        Put<u16>(kTss + 0x66, mapBase);
    }
    static void DenyPort(u32 port, u16 mapBase = 0x68) { Ram()[kTss + mapBase + (port >> 3)] |= 1 << (port & 7); }
    // Protected mode at cpl with IOPL iopl.
    static void Privilege(u8 cpl, u32 iopl) {
        X86CpuMode = 1;
        X86Cpl = cpl;
        X86Rflags = (X86Rflags & ~0x3000ull) | (iopl << 12);
    }

    std::unique_ptr<emu::CPortSpace> ports_;
    PortDevice device_;
};

// The rule: checked with CPL > IOPL in protected mode (64-bit code too) and
// always in V86 mode; real mode and CPL <= IOPL never read the TSS.
TEST_F(IoTest, PermissionByModeAndTss) {
    enum Tss { k32, kMapPastLimit, kShortLimit, k16, kNull, k64 };
    struct Case {
        const char* name;
        u32 mode;  // 0 real, 1 protected, 2 V86, 3 64-bit code
        u8 cpl;
        u32 iopl;
        Tss tss;
        u32 port, width;
        u32 deny;  // a port whose bit is set, or ~0
        bool allowed;
    };
    const Case cases[] = {
        {"real mode, port denied, null TR", 0, 0, 0, kNull, kPort, 1, kPort, true},
        {"CPL 0 = IOPL, null TR", 1, 0, 0, kNull, kPort, 1, kPort, true},
        {"CPL 3, IOPL 3, null TR", 1, 3, 3, kNull, kPort, 1, kPort, true},
        {"CPL 3, bit clear", 1, 3, 0, k32, kPort, 1, ~0u, true},
        {"CPL 3, bit set", 1, 3, 0, k32, kPort, 1, kPort, false},
        {"CPL 1 > IOPL 0, bit set", 1, 1, 0, k32, kPort, 1, kPort, false},
        {"word at 0x3FF, bit of 0x400 set", 1, 3, 0, k32, 0x3FF, 2, 0x400, false},
        {"word at 0x3FF, bit of 0x3FF set", 1, 3, 0, k32, 0x3FF, 2, 0x3FF, false},
        {"word at 0x3FF, bit of 0x401 set", 1, 3, 0, k32, 0x3FF, 2, 0x401, true},
        {"dword at 0x3FC, bit of 0x3FF set", 1, 3, 0, k32, 0x3FC, 4, 0x3FF, false},
        {"dword at 0xFFFF reads past the last port", 1, 3, 0, k32, 0xFFFF, 4, 0x10002, false},
        {"map base past the limit", 1, 3, 0, kMapPastLimit, kPort, 1, ~0u, false},
        {"TSS limit below 0x67", 1, 3, 0, kShortLimit, kPort, 1, ~0u, false},
        {"16-bit TSS refuses every port", 1, 3, 0, k16, kPort, 1, ~0u, false},
        {"null TR", 1, 3, 0, kNull, kPort, 1, ~0u, false},
        {"V86 with IOPL 3, bit set", 2, 3, 3, k32, kPort, 1, kPort, false},
        {"V86 with IOPL 3, bit clear", 2, 3, 3, k32, kPort, 1, ~0u, true},
        {"64-bit code at CPL 3, bit set", 3, 3, 0, k64, kPort, 1, kPort, false},
        {"64-bit code at CPL 3, bit clear", 3, 3, 0, k64, kPort, 1, ~0u, true},
        {"64-bit code at CPL 0", 3, 0, 0, kNull, kPort, 1, kPort, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.mode == 3) {
            EnterLongMode(1);
            X86CpuMode = 1;
        }
        Privilege(c.cpl, c.iopl);
        if (c.mode != 3) X86CpuMode = c.mode;
        switch (c.tss) {
            case k32: Tss32(0x2088, 0x68); break;
            case k64: Tss32(0x2088, 0x68); break;
            case kMapPastLimit: Tss32(0x2088, 0x2100); break;
            case kShortLimit: Tss32(0x66, 0x68); break;
            case k16:
                Tss32(0x2B, 0x68);
                X86Tr.Attributes &= ~kSegBig;
                break;
            case kNull: X86Tr.Selector = 0; break;
        }
        if (c.deny != ~0u) DenyPort(c.deny);
        EXPECT_EQ(X86IoPermitted(static_cast<u16>(c.port), c.width), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(TopVector(), -1);
        } else {
            EXPECT_EQ(TopVector(), 13);
            EXPECT_EQ(TopCode(), 0u);
        }
    }
}

// The check itself: the bytes it reads, the addresses it reports, quiet
// reads with keepFaults 0, a supervisor-only TSS read at CPL 3.
TEST_F(IoTest, CheckReadsTheBitmapAtSupervisorRights) {
    u8 denied = 7;
    u64 area[2];
    DenyPort(0x3F8);
    ASSERT_TRUE(X86CheckIoPermission(0x3F8, 0x3F8, &denied, 1, area));
    EXPECT_EQ(denied, 1);
    EXPECT_EQ(area[0], kTss + 0x66u);
    EXPECT_EQ(area[1], kTss + 0x68u + 0x7F);
    ASSERT_TRUE(X86CheckIoPermission(0x3F9, 0x3FA, &denied, 1, area));
    EXPECT_EQ(denied, 0);

    // Faults of the reads are queued only with keepFaults.
    Tss32(0x66, 0x68);
    EXPECT_FALSE(X86CheckIoPermission(0x3F8, 0x3F8, &denied, 0, nullptr));
    EXPECT_EQ(TopVector(), -1);
    EXPECT_FALSE(X86CheckIoPermission(0x3F8, 0x3F8, &denied, 1, nullptr));
    EXPECT_EQ(TopVector(), 13);

    // A supervisor-only TSS page is read at CPL 3; an absent one faults.
    SetUp();
    EnablePaging(Paging::Legacy);
    Map(kTss, kTss, kPresent | kWritable);
    FlushAll();
    Privilege(3, 0);
    DenyPort(0x3F8);
    EXPECT_FALSE(X86IoPermitted(0x3F8, 1));
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    EXPECT_TRUE(X86IoPermitted(0x3F9, 1));
    Map(kTss, 0, 0);
    FlushAll();
    EXPECT_FALSE(X86IoPermitted(0x3F9, 1));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Cpl, 3);
}

// IN and OUT: the permission first, then the port; an IN whose port
// reports no data or aborts leaves the destination alone.
TEST_F(IoTest, InAndOut) {
    u32 value = 0x12345678;
    ASSERT_TRUE(X86PortOut(kPort, 2, value));
    ASSERT_TRUE(X86PortIn(kPort + 1, 4, &value));
    ASSERT_EQ(device_.log.size(), 2u);
    EXPECT_EQ(device_.log[0], (PortDevice::Access{true, kPort, 2, 0x5678}));
    EXPECT_EQ(device_.log[1], (PortDevice::Access{false, kPort + 1, 4, 0x40}));
    EXPECT_EQ(value, 0x40u);

    device_.abortAtRead = 1;
    value = 0x99;
    EXPECT_FALSE(X86PortIn(kPort, 1, &value));
    EXPECT_EQ(value, 0x99u);

    SetUp();
    ports_->SetReadStatusHandler(kPort, &device_, PortDevice::ReadStatus);
    device_.status = 1;
    value = 0x99;
    EXPECT_TRUE(X86PortIn(kPort, 1, &value));
    EXPECT_EQ(value, 0x99u);

    SetUp();
    Privilege(3, 0);
    DenyPort(kPort);
    EXPECT_FALSE(X86PortOut(kPort, 1, 0));
    EXPECT_TRUE(device_.log.empty());

    // The bodies on the operand pointers.
    SetUp();
    u16 port = kPort;
    u8 byte = 0xA5;
    X86Operand2Ptr = &port;
    X86OperandPtr = &byte;
    X86OutByteOperand();
    X86InByteOperand();
    EXPECT_EQ(byte, 0x40);
    EXPECT_EQ(device_.log[0], (PortDevice::Access{true, kPort, 1, 0xA5}));
}

constexpr u64 kDs = 0x100000, kEs = 0x200000;

struct IoBody {
    bool (*fn)();
    bool in;
    u32 address, width;
    u8 opcode;
};
constexpr IoBody kOutsbA16{X86RepOutsbA16, false, 16, 1, 0x6E};
constexpr IoBody kOutsbA32{X86RepOutsbA32, false, 32, 1, 0x6E};
constexpr IoBody kOutswA32{X86RepOutswA32, false, 32, 2, 0x6F};
constexpr IoBody kOutsdA16{X86RepOutsdA16, false, 16, 4, 0x6F};
constexpr IoBody kOutsdA64{X86RepOutsdA64, false, 64, 4, 0x6F};
constexpr IoBody kInsbA16{X86RepInsbA16, true, 16, 1, 0x6C};
constexpr IoBody kInsbA32{X86RepInsbA32, true, 32, 1, 0x6C};
constexpr IoBody kInswA16{X86RepInswA16, true, 16, 2, 0x6D};
constexpr IoBody kInsdA32{X86RepInsdA32, true, 32, 4, 0x6D};
constexpr IoBody kInswA64{X86RepInswA64, true, 64, 2, 0x6D};
constexpr IoBody kInsdA64{X86RepInsdA64, true, 64, 4, 0x6D};

class IoStringTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        Seg(X86SegDs, kDs, 0, 0xFFFF, kDataRw);
        Seg(X86SegEs, kEs, 0, 0xFFFF, kDataRw);
        X86Operand.segment = &X86SegDs;
        Pattern(kDs, kDs + 0x10000);
        std::memset(Ram() + kEs, 0, 0x10000);
    }
    // What the port saw (OUTS) or what memory holds (INS), element by element.
    void ExpectElements(const IoBody& b, u64 index, u64 elements, bool down) {
        for (u64 i = 0; i < elements; ++i) {
            const u64 offset = (index + (down ? -1 : 1) * static_cast<i64>(i * b.width)) & 0xFFFF;
            if (b.in) {
                u32 expected = (device_.readValue + static_cast<u32>(i)) & (b.width == 4 ? ~0u : (1u << 8 * b.width) - 1);
                u32 got = 0;
                std::memcpy(&got, Ram() + kEs + offset, b.width);
                ASSERT_EQ(got, expected) << "element " << i;
            } else {
                u32 expected = 0;
                std::memcpy(&expected, Ram() + kDs + offset, b.width);
                ASSERT_LT(i, device_.log.size());
                ASSERT_EQ(device_.log[i], (PortDevice::Access{true, kPort, b.width, expected})) << "element " << i;
            }
        }
    }
};

// Chunks (the minimum of 8, cost 0 as 1, TF), counts, indices and budget;
// elements in port and memory order; the upper halves with 32-bit
// addressing; the 64-bit forms one element per call.
TEST_F(IoStringTest, ChunksCountsAndElements) {
    struct Case {
        const char* name;
        IoBody body;
        u64 count;
        i32 budget;
        u16 cost;
        bool tf, df;
        u64 index;
        u64 elements;
        i32 budgetAfter;
    };
    const Case cases[] = {
        {"OUTSB 100 with a budget for 50", kOutsbA32, 100, 98, 2, false, false, 0x100, 50, -2},
        {"OUTSB 3, whatever the budget", kOutsbA16, 3, -100, 2, false, false, 0x100, 3, -106},
        {"OUTSB minimum 8", kOutsbA16, 100, 1, 5, false, false, 0x100, 8, -39},
        {"OUTSB cost 0", kOutsbA32, 100, 20, 0, false, false, 0x100, 21, 20},
        {"OUTSW TF", kOutswA32, 100, 1000, 3, true, false, 0x100, 1, 997},
        {"OUTSD downwards", kOutsdA16, 20, 1000, 3, false, true, 0x800, 20, 940},
        {"OUTSB across a 1 KB page", kOutsbA16, 40, 1000, 1, false, false, 0x3F0, 40, 960},
        {"OUTSD across 64 KB wraps", kOutsdA16, 12, 1000, 1, false, false, 0xFFF0, 12, 988},
        {"INSB 100 with a budget for 50", kInsbA32, 100, 98, 2, false, false, 0x100, 50, -2},
        {"INSW downwards", kInswA16, 20, 1000, 3, false, true, 0x800, 20, 940},
        {"INSW across 64 KB wraps", kInswA16, 16, 1000, 1, false, false, 0xFFF0, 16, 984},
        {"INSD across a 1 KB page", kInsdA32, 16, 1000, 1, false, false, 0x3F0, 16, 984},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        X86CycleTable[c.body.opcode * 2] = c.cost;
        CpuCycleBudget = c.budget;
        X86Rflags = 2 | (c.tf ? 0x100 : 0) | (c.df ? 0x400 : 0);
        const u64 upper = c.body.address == 16 ? 0x1234'0000'0000'0000ull : 0x1234'0000'0000'0000ull;
        const int index = c.body.in ? kRegRdi : kRegRsi;
        X86Gpr[index] = upper | c.index;
        X86Gpr[kRegRcx] = upper | c.count;
        ASSERT_TRUE(c.body.fn());
        EXPECT_EQ(TopVector(), -1);
        EXPECT_EQ(CpuCycleBudget, c.budgetAfter);
        const u64 kept = c.body.address == 16 ? upper : 0;
        const u64 mask = c.body.address == 16 ? 0xFFFF : 0xFFFFFFFF;
        EXPECT_EQ(X86Gpr[kRegRcx], kept | (c.count - c.elements));
        const i64 moved = (c.df ? -1 : 1) * static_cast<i64>(c.elements * c.body.width);
        EXPECT_EQ(X86Gpr[index], kept | ((c.index + moved) & mask));
        ExpectElements(c.body, c.index, c.elements, c.df);
        EXPECT_EQ(device_.log.size(), c.elements);
    }

    // 64-bit addressing: one element per call at the cost of its opcode.
    for (IoBody b : {kOutsdA64, kInswA64, kInsdA64}) {
        SCOPED_TRACE(b.opcode);
        SetUp();
        EnterLongMode(1);
        X86CycleTable[b.opcode * 2] = 3;
        CpuCycleBudget = 100;
        X86Gpr[kRegRsi] = kDs + 0x10;
        X86Gpr[kRegRdi] = kEs + 0x10;
        X86Gpr[kRegRcx] = 5;
        ASSERT_TRUE(b.fn());
        EXPECT_EQ(X86Gpr[kRegRcx], 4u);
        EXPECT_EQ(CpuCycleBudget, 97);
        EXPECT_EQ(X86Gpr[b.in ? kRegRdi : kRegRsi], (b.in ? kEs : kDs) + 0x10 + b.width);
        ExpectElements(b, 0x10, 1, false);
    }
}

// 16-bit addressing wraps at 64 KB even where the segment reaches further
// and the linear bytes stay in one page: the chunk takes the element path.
TEST_F(IoStringTest, SixteenBitWrapWithABigSegment) {
    Seg(X86SegDs, kDs + 0x10, 0, 0xFFFFFFFF, kDataRw);
    X86CycleTable[0x6F * 2] = 1;
    CpuCycleBudget = 1000;
    X86Gpr[kRegRsi] = 0xFFF0;
    X86Gpr[kRegRcx] = 8;
    ASSERT_TRUE(X86RepOutsdA16());
    ASSERT_EQ(device_.log.size(), 8u);
    for (u32 i = 0; i < 8; ++i) {
        const u32 offset = (0xFFF0 + 4 * i) & 0xFFFF;
        EXPECT_EQ(device_.log[i].value, Get<u32>(kDs + 0x10 + offset)) << i;
    }
    EXPECT_EQ(X86Gpr[kRegRsi], 0x10u);
}

// A zero count returns at once, even where the port is denied; a denied
// port faults before any memory is read.
TEST_F(IoStringTest, ZeroCountAndDeniedPort) {
    Privilege(3, 0);
    DenyPort(kPort);
    LoggingDevice memory;
    MapDevice(memory, kDs >> 10, 64);
    X86Gpr[kRegRcx] = 0;
    EXPECT_TRUE(X86RepOutsdA32());
    EXPECT_EQ(TopVector(), -1);
    X86Gpr[kRegRcx] = 10;
    EXPECT_FALSE(X86RepOutsdA32());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(TopCode(), 0u);
    EXPECT_EQ(X86Gpr[kRegRcx], 10u);
    EXPECT_TRUE(memory.calls.empty());
    EXPECT_TRUE(device_.log.empty());
}

// A device aborting at the k-th port access: k - 1 elements done, the
// count and index at the k-th, which goes to the port again on resume.
TEST_F(IoStringTest, DeviceAbortAtElementK) {
    for (IoBody b : {kOutsbA32, kInsbA32, kOutsdA16}) {
        for (bool down : {false, true}) {
            SCOPED_TRACE(testing::Message() << b.opcode << (down ? " down" : " up"));
            SetUp();
            X86CycleTable[b.opcode * 2] = 2;
            CpuCycleBudget = 1000;
            X86Rflags = 2 | (down ? 0x400 : 0);
            const int index = b.in ? kRegRdi : kRegRsi;
            X86Gpr[index] = 0x800;
            X86Gpr[kRegRcx] = 20;
            const i64 spent = static_cast<i64>(CpuSliceTotal) - CpuCycleBudget;
            if (b.in) {
                device_.abortAtRead = 4;
            } else {
                device_.abortAtWrite = 4;
            }
            EXPECT_FALSE(b.fn());
            EXPECT_EQ(X86Gpr[kRegRcx], 16u);
            const i64 moved = (down ? -4 : 4) * static_cast<i64>(b.width);
            EXPECT_EQ(X86Gpr[index], static_cast<u64>(0x800 + moved));
            // The abort ends the slice, which keeps the count of cycles
            // spent: the four elements done, the rest given back.
            EXPECT_EQ(static_cast<i64>(CpuSliceTotal) - CpuCycleBudget, spent + 4 * 2);
            // INS dropped the aborted read; OUTS wrote it and writes again.
            ExpectElements(b, 0x800, 4, down);
            EXPECT_EQ(device_.log.size(), 5u);
        }
    }
}

// Faults of the element paths: a limit or a page fault at element k.
TEST_F(IoStringTest, FaultAtElementK) {
    // INSD: the destination limit ends inside the sixth element.
    X86CycleTable[0x6D * 2] = 1;
    CpuCycleBudget = 1000;
    Seg(X86SegEs, kEs, 0, 0x100 + 5 * 4 + 2, kDataRw);
    X86Gpr[kRegRdi] = 0x100;
    X86Gpr[kRegRcx] = 10;
    EXPECT_FALSE(X86RepInsdA32());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Gpr[kRegRcx], 5u);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x100u + 5 * 4);
    EXPECT_EQ(CpuCycleBudget, 995);
    // The port was read for the failing element too: its value is dropped.
    EXPECT_EQ(device_.log.size(), 6u);

    // 32-bit addressing in 64-bit code: a page fault at the third element
    // clears the upper halves, one at the first keeps them.
    for (u32 failAt : {0u, 2u}) {
        SCOPED_TRACE(failAt);
        SetUp();
        EnterLongMode(1);
        Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
        X86Operand.segment = &X86SegDs;
        Map(kDs + 0x1000, 0, 0);
        FlushAll();
        X86CycleTable[0x6E * 2] = 1;
        CpuCycleBudget = 1000;
        X86Gpr[kRegRsi] = 0x7777'0000'0000'0000ull | (kDs + 0x1000 - failAt);
        X86Gpr[kRegRcx] = 0x7777'0000'0000'0000ull | 10;
        EXPECT_FALSE(X86RepOutsbA32());
        EXPECT_EQ(TopVector(), 14);
        const u64 upper = failAt == 0 ? 0x7777'0000'0000'0000ull : 0;
        EXPECT_EQ(X86Gpr[kRegRcx], upper | (10 - failAt));
        EXPECT_EQ(X86Gpr[kRegRsi], upper | (kDs + 0x1000));
        EXPECT_EQ(device_.log.size(), failAt);
    }
}

// INS whose 1 KB window overlaps the TSS's bitmap checks every element: the
// store that sets the port's bit denies the next element.
TEST_F(IoStringTest, InsIntoTheBitmapRechecksEachElement) {
    Privilege(3, 0);
    Seg(X86SegEs, kTss, 0, 0xFFFF, kDataRw);
    X86CycleTable[0x6C * 2] = 1;
    CpuCycleBudget = 1000;
    // Element 3 lands on the bitmap byte of ports 0x3F8-0x3FF.
    X86Gpr[kRegRdi] = 0x68 + 0x7F - 3;
    X86Gpr[kRegRcx] = 10;
    device_.readValue = 0xFF - 3;
    EXPECT_FALSE(X86RepInsbA16());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Gpr[kRegRcx], 6u);
    EXPECT_EQ(Ram()[kTss + 0x68 + 0x7F], 0xFF);
}

// INS into a page holding translated code reports every written byte.
std::vector<u32> g_codeWrites;
void RecordCodeWrite(CodePageRecord*, u64 physical, bool, bool slowPath) {
    if (slowPath) g_codeWrites.push_back(physical);
}

TEST_F(IoStringTest, InsIntoACodePageReachesInvalidation) {
    std::vector<CodePageRecord*> table(0x1000, nullptr);
    CodePageRecord record{};
    const u32 page = static_cast<u32>((kEs + 0x400) >> 10);
    table[page] = &record;
    X86MemoryMapView.pageTable[page].flags |= emu::kPageHoldsCode;
    JitPageTable = table.data();
    JitPageTableSlots = static_cast<u32>(table.size());
    JitCodeWriteHook = RecordCodeWrite;
    g_codeWrites.clear();
    X86CycleTable[0x6D * 2] = 1;
    CpuCycleBudget = 1000;
    X86Gpr[kRegRdi] = 0x410;
    X86Gpr[kRegRcx] = 3;
    ASSERT_TRUE(X86RepInswA16());
    const std::vector<u32> expected = {0x200410, 0x200411, 0x200412, 0x200413, 0x200414, 0x200415};
    EXPECT_EQ(g_codeWrites, expected);
    EXPECT_EQ(Get<u16>(kEs + 0x414), 0x42);
    X86MemoryMapView.pageTable[page].flags &= ~emu::kPageHoldsCode;
}

// Paged: the chunk translates through its page; a chunk across two 4 KB
// pages mapped apart, and PAE paging, reach the right physical bytes.
TEST_F(IoStringTest, PagedChunks) {
    for (Paging paging : {Paging::Legacy, Paging::Pae}) {
        SCOPED_TRACE(static_cast<int>(paging));
        SetUp();
        EnablePaging(paging);
        Map(kEs + 0x1000, 0x400000);
        FlushAll();
        X86CycleTable[0x6C * 2] = 1;
        CpuCycleBudget = 1000;
        X86Gpr[kRegRdi] = 0xFF8;
        X86Gpr[kRegRcx] = 16;
        ASSERT_TRUE(X86RepInsbA32());
        for (u32 i = 0; i < 16; ++i) {
            const u64 physical = i < 8 ? kEs + 0xFF8 + i : 0x400000 + i - 8;
            EXPECT_EQ(Ram()[physical], static_cast<u8>(0x40 + i));
        }
        // OUTSB within a page, from the mapped page.
        X86Gpr[kRegRsi] = 0x1000;
        X86Gpr[kRegRcx] = 4;
        X86Operand.segment = &X86SegEs;
        device_.log.clear();
        ASSERT_TRUE(X86RepOutsbA32());
        ASSERT_EQ(device_.log.size(), 4u);
        EXPECT_EQ(device_.log[3].value, 0x4Bu);
    }
}

// The element path stores 0 for a read that reports no data.
TEST_F(IoStringTest, ReadStatusStoresZero) {
    ports_->SetReadStatusHandler(kPort, &device_, PortDevice::ReadStatus);
    device_.status = 1;
    X86CycleTable[0x6C * 2] = 1;
    CpuCycleBudget = 1000;
    X86Rflags = 2 | 0x400;
    std::memset(Ram() + kEs + 0x100, 0x77, 8);
    X86Gpr[kRegRdi] = 0x104;
    X86Gpr[kRegRcx] = 4;
    ASSERT_TRUE(X86RepInsbA16());
    for (u32 i = 0x101; i <= 0x104; ++i) EXPECT_EQ(Ram()[kEs + i], 0);
    EXPECT_EQ(Ram()[kEs + 0x100], 0x77);
    // INSD with alignment checking active: #AC on a misaligned index.
    X86AlignmentCheckActive = 1;
    X86Rflags = 2;
    X86Gpr[kRegRdi] = 0x102;
    X86Gpr[kRegRcx] = 4;
    EXPECT_FALSE(X86RepInsdA16());
    EXPECT_EQ(TopVector(), 17);
    X86AlignmentCheckActive = 0;
}

// Single INS and OUTS: one element, the index stepped by the address size.
TEST_F(IoStringTest, SingleElements) {
    X86Gpr[kRegRsi] = 0xABCD'0000'0000'FFFFull;
    ASSERT_TRUE(X86OutsbA16());
    EXPECT_EQ(X86Gpr[kRegRsi], 0xABCD'0000'0000'0000ull);
    EXPECT_EQ(device_.log[0].value, PatternByte(static_cast<u32>(kDs + 0xFFFF)));
    X86Gpr[kRegRdi] = 0xABCD'0000'0000'0010ull;
    X86Rflags = 2 | 0x400;
    ASSERT_TRUE(X86InswA32());
    EXPECT_EQ(X86Gpr[kRegRdi], 0x0Eu);
    EXPECT_EQ(Get<u16>(kEs + 0x10), 0x40);

    // A denied OUTS faults before its read would (#SS through SS).
    SetUp();
    Privilege(3, 0);
    DenyPort(kPort);
    Seg(X86SegSs, 0, 0, 0, kDataRw);
    X86Operand.segment = &X86SegSs;
    X86Gpr[kRegRsi] = 0;
    EXPECT_FALSE(X86OutsdA32());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(TopCode(), 0u);
}

}  // namespace
