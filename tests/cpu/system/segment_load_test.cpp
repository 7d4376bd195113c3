// Segment-register loads from descriptor tables in guest RAM: data and
// stack loads by selector, descriptor and privilege, with the loaded
// fields or the fault and nothing changed; the Accessed write-back; real
// and virtual-8086 loads; CS loads into 64-bit and compatibility code.
#include <gtest/gtest.h>

#include "cpu/access/selectors.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

class SegmentLoadTest : public SystemFixture {
protected:
    // The fields a load fills, for comparing before and after.
    struct Fields {
        u64 base;
        u32 limit, attributes, lower, upper;
        u8 dpl;
        u16 selector;
        u64 raw;
        bool operator==(const Fields&) const = default;
    };
    static Fields Of(const X86SegmentRegister& s) {
        u64 raw;
        std::memcpy(&raw, s.RawDescriptor, 8);
        return {s.Base, s.Limit, s.Attributes, s.LowerBound, s.UpperBound, s.Dpl, s.Selector, raw};
    }
    static constexpr i32 kOk = -1;
    static void ExpectFault(i32 vector, u32 code) {
        EXPECT_EQ(TopVector(), vector);
        if (vector != kOk) {
            EXPECT_EQ(TopCode(), code);
        }
    }
};

constexpr u32 kData32 = kSegPresent | kSegData | kSegReadable | kSegWritable | kSegAccessed | kSegBig | kSegGranular;

// DS in protected mode: selector x descriptor x CPL x check.
TEST_F(SegmentLoadTest, DataSegmentLoads) {
    struct Case {
        const char* name;
        u8 cpl;
        u16 selector;
        u64 descriptor;  // at selector's entry
        u8 check;
        i32 vector;
        u32 code;
        Fields loaded;  // when it succeeds (raw with Accessed)
    };
    const u64 flat = Data(0, 0xFFFFF, 0);
    const u64 flatAccessed = flat | 1ull << 40;
    const Case cases[] = {
        {"flat data", 0, 0x10, flat, 1, kOk, 0, {0, 0xFFFFFFFF, kData32, 0, 0xFFFFFFFF, 0, 0x10, flatAccessed}},
        {"null with RPL 3: base kept", 3, 0x0003, flat, 1, kOk, 0, {0x5000, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0}},
        {"RPL above DPL", 0, 0x13, flat, 1, 13, 0x10, {}},
        {"CPL above DPL", 3, 0x13, flat, 1, 13, 0x10, {}},
        {"CPL above DPL, checks off", 3, 0x13, flat, 0, kOk, 0,
         {0, 0xFFFFFFFF, kData32, 0, 0xFFFFFFFF, 0, 0x13, flatAccessed}},
        {"DPL 3 at CPL 3",
         3,
         0x1B,
         Data(0x12345678, 0x12345, 3, kTypeDataRo, kD),
         1,
         kOk,
         0,
         {0x12345678, 0x12345, kSegPresent | kSegData | kSegReadable | kSegAccessed | kSegBig, 0, 0x12345, 3, 0x1B,
          Data(0x12345678, 0x12345, 3, kTypeDataRo | kAccessed, kD)}},
        {"execute-only code, checks off", 0, 0x10, Code(0, 0xFFFFF, 0, kTypeCodeX), 0, 13, 0x10, {}},
        {"readable code, DPL below CPL", 3, 0x13, Code(0, 0xFFFFF, 0), 1, 13, 0x10, {}},
        {"readable conforming code, DPL below CPL",
         3,
         0x13,
         Code(0, 0xFFFF, 0, kTypeCodeXrc, 0),
         1,
         kOk,
         0,
         {0, 0xFFFF, kSegPresent | kSegCode | kSegReadable | kSegConforming | kSegAccessed, 0, 0xFFFF, 0, 0x13,
          Code(0, 0xFFFF, 0, kTypeCodeXrc | kAccessed, 0)}},
        {"system descriptor", 0, 0x10, System(kLdt, 0, 0xFFFF), 1, 13, 0x10, {}},
        {"not present", 0, 0x10, Data(0, 0xFFFFF, 0, kTypeDataRw, kG | kD, false), 1, 11, 0x10, {}},
        {"conforming code not present", 3, 0x13,
         Segment(0, 0xFFFF, kTypeCodeXrc, 0, 0, false, false), 1, 11, 0x10, {}},
        {"16-bit expand-down, limit 0FFF",
         0,
         0x10,
         Data(0x20000, 0x0FFF, 0, kTypeDataRwDown, 0),
         1,
         kOk,
         0,
         {0x20000, 0xFFF, kSegPresent | kSegData | kSegReadable | kSegWritable | kSegExpandDown | kSegAccessed, 0x1000,
          0xFFFF, 0, 0x10, Data(0x20000, 0x0FFF, 0, kTypeDataRwDown | kAccessed, 0)}},
        {"32-bit expand-down, limit 0FFF",
         0,
         0x10,
         Data(0, 0x0FFF, 0, kTypeDataRwDown | kAccessed, kD),
         1,
         kOk,
         0,
         {0, 0xFFF, kSegPresent | kSegData | kSegReadable | kSegWritable | kSegExpandDown | kSegAccessed | kSegBig,
          0x1000, 0xFFFFFFFF, 0, 0x10, Data(0, 0x0FFF, 0, kTypeDataRwDown | kAccessed, kD)}},
        {"LDT entry", 0, 0x0C, flat, 1, kOk, 0, {0, 0xFFFFFFFF, kData32, 0, 0xFFFFFFFF, 0, 0x0C, flatAccessed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        X86Cpl = c.cpl;
        PutDescriptor(c.selector, c.descriptor);
        Install(X86SegDs, 0x08, Data(0x5000, 0xFF, 0));
        const Fields before = Of(X86SegDs);
        const bool ok = X86LoadSegmentProt(X86SegDs, c.selector, c.check);
        EXPECT_EQ(ok, c.vector == kOk);
        ExpectFault(c.vector, c.code);
        EXPECT_EQ(Of(X86SegDs), c.vector == kOk ? c.loaded : before);
        // Accessed is written back only by a load that succeeds.
        const u64 stored = GetDescriptor(c.selector);
        if (c.vector == kOk && (c.selector & 0xFFFC) != 0) {
            EXPECT_EQ(stored, c.descriptor | 1ull << 40);
        } else {
            EXPECT_EQ(stored, c.descriptor);
        }
        PutDescriptor(c.selector, 0);
    }
}

// The descriptor fetch by table and limit: an entry ending at the limit
// loads, one byte further faults; a null LDT holds nothing.
TEST_F(SegmentLoadTest, TableLimits) {
    struct Case {
        const char* name;
        u16 gdtLimit;
        bool ldtNull;
        u16 selector;
        i32 vector;
    };
    const Case cases[] = {
        {"last 8 bytes of the GDT", 0x17, false, 0x10, kOk},
        {"one byte past the GDT", 0x17, false, 0x18, 13},
        {"GDT limit 0x16", 0x16, false, 0x10, 13},
        {"LDT entry", 0xFFFF, false, 0x14, kOk},
        {"LDT selector with a null LDT", 0xFFFF, true, 0x14, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SetGdt(kGdtAddress, c.gdtLimit);
        if (c.ldtNull) X86Lldt(0);
        PutDescriptor(c.selector, Data(0, 0xFFFFF, 0));
        EXPECT_EQ(X86LoadSegmentProt(X86SegEs, c.selector, 1), c.vector == kOk);
        ExpectFault(c.vector, c.selector & 0xFFFC);
    }
}

// SS: writable data with DPL = RPL = CPL; the stack-size record; the null
// SS of 64-bit code.
TEST_F(SegmentLoadTest, StackSegmentLoads) {
    struct Case {
        const char* name;
        i32 subMode;
        u8 cpl;
        u16 selector;
        u64 descriptor;
        i32 vector;
        u32 code;
        i32 stackSize;
    };
    const Case cases[] = {
        {"32-bit stack", 0, 0, 0x10, Data(0, 0xFFFFF, 0), kOk, 0, -1},
        {"16-bit stack", 0, 0, 0x10, Data(0, 0xFFFF, 0, kTypeDataRw, 0), kOk, 0, 0},
        {"read-only data", 0, 0, 0x10, Data(0, 0xFFFFF, 0, kTypeDataRo), 13, 0x10, 0},
        {"code", 0, 0, 0x10, Code(0, 0xFFFFF, 0), 13, 0x10, 0},
        {"DPL 3 at CPL 0", 0, 0, 0x10, Data(0, 0xFFFFF, 3), 13, 0x10, 0},
        {"RPL 3 at CPL 3 on DPL 0", 0, 3, 0x13, Data(0, 0xFFFFF, 0), 13, 0x10, 0},
        {"RPL 0 at CPL 3 on DPL 3", 0, 3, 0x10, Data(0, 0xFFFFF, 3), 13, 0x10, 0},
        {"not present", 0, 0, 0x10, Data(0, 0xFFFFF, 0, kTypeDataRw, kG | kD, false), 12, 0x10, 0},
        {"null", 0, 0, 0, 0, 13, 0, 0},
        {"null in 64-bit code at CPL 0", 1, 0, 0, 0, kOk, 0, 1},
        {"null of RPL 2 at CPL 2 in 64-bit code", 1, 2, 2, 0, kOk, 0, 1},
        {"null at CPL 3 in 64-bit code", 1, 3, 3, 0, 13, 0, 0},
        {"null of RPL 1 at CPL 0 in 64-bit code", 1, 0, 1, 0, 13, 0, 0},
        {"null in compatibility mode", -1, 0, 0, 0, 13, 0, 0},
        {"64-bit code: stack size 1", 1, 0, 0x10, Data(0, 0xFFFF, 0, kTypeDataRw, 0), kOk, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        X86Cpl = c.cpl;
        Install(X86SegSs, 0x08, Data(0x7000, 0xFF, c.cpl));
        X86StackAddressSize = 0;
        if (c.descriptor) PutDescriptor(c.selector, c.descriptor);
        const Fields before = Of(X86SegSs);
        X86InterruptShadow = 0;
        EXPECT_EQ(X86LoadStackSegment(X86SegSs, c.selector, 1), c.vector == kOk);
        ExpectFault(c.vector, c.code);
        if (c.vector == kOk) {
            EXPECT_EQ(X86SegSs.Selector, c.selector & 0xFFFC ? c.selector : 0);
            EXPECT_EQ(X86StackAddressSize, c.stackSize);
            // MOV SS holds off interrupts for one instruction.
            EXPECT_EQ(X86InterruptShadow, 1);
        } else {
            EXPECT_EQ(Of(X86SegSs), before);
            EXPECT_EQ(X86InterruptShadow, 0);
        }
    }
}

// Real and V86 mode: base = selector x 16, the limit stays; in V86 mode
// D/B goes and the image follows the new base.
TEST_F(SegmentLoadTest, RealAndV86Loads) {
    for (u32 mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        ClearFaults();
        X86CpuMode = mode;
        X86SegFs.Limit = 0x12345;
        X86SegFs.UpperBound = 0x12345;
        X86SegFs.Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable | kSegBig;
        EXPECT_TRUE(X86LoadSegmentRegister(X86SegFs, 0x1240, 1));
        EXPECT_EQ(X86SegFs.Base, 0x12400u);
        EXPECT_EQ(X86SegFs.Selector, 0x1240);
        EXPECT_EQ(X86SegFs.Limit, 0x12345u);
        EXPECT_EQ(X86SegFs.UpperBound, 0x12345u);
        EXPECT_EQ((X86SegFs.Attributes & kSegBig) != 0, mode == 0);
        if (mode == 2) {
            // Limit bytes 45 23, byte 6 = 0x01, base bytes 00 24 01, byte 7 = 0.
            const u8 image[8] = {0x45, 0x23, 0x00, 0x24, 0x01, X86SegFs.RawDescriptor[5], 0x01, 0};
            EXPECT_EQ(std::memcmp(X86SegFs.RawDescriptor, image, 8), 0);
        }
        // A 1 KB-aligned base, but nothing is kept by offset in V86 mode.
        EXPECT_EQ(X86SegFs.PageCacheKind, mode == 0 ? kSegNumberFs : 0);
    }
}

// A real-mode register staying in low memory with a 64 KB limit keeps its
// accessors (a generation bump); a changed page-cache kind installs the
// write slots again, crossing 0x9000 the whole set.
TEST_F(SegmentLoadTest, RealModeShortcut) {
    enum Install { kBump, kWriteSlots, kFull };
    struct Case {
        const char* name;
        u16 from, to;
        Install install;
    };
    const Case cases[] = {
        {"0x1000 to 0x2000", 0x1000, 0x2000, kBump},
        {"0x1000 to 0x1001: page-cache kind changes", 0x1000, 0x1001, kWriteSlots},
        {"0x1000 to 0xA000", 0x1000, 0xA000, kFull},
        {"0x8FFF to 0x9000: page-cache kind changes", 0x8FFF, 0x9000, kWriteSlots},
        {"0x9001 to 0x9000", 0x9001, 0x9000, kFull},
    };
    static bool (*const marker)() = [] { return true; };
    for (X86SegmentRegister* s : {&X86SegDs, &X86SegSs}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", register " << s->RegisterNumber);
            X86CpuMode = 0;
            X86InstallRealAccessors(*s);
            EXPECT_TRUE(X86LoadSegmentRegister(*s, c.from, 1));
            s->Limit = s->UpperBound = 0xFFFF;
            s->LowerBound = 0;
            s->ReadByte = marker;
            s->WriteByte = marker;
            const u32 generation = s->Generation & 0x3FFFFFFF;
            EXPECT_TRUE(X86LoadSegmentRegister(*s, c.to, 1));
            EXPECT_EQ(s->ReadByte == marker, c.install != kFull);
            EXPECT_EQ(s->WriteByte == marker, c.install == kBump);
            if (c.install == kBump) {
                EXPECT_EQ(s->Generation & 0x3FFFFFFF, generation + 1);
            }
            EXPECT_EQ(s->PageCacheKind, (c.to * 16u) % 0x400 == 0 ? s->RegisterNumber : 0);
        }
    }
}

// The forms translated code calls: the selector word at X86HelperSource,
// the register at X86HelperDest or named by the form.
TEST_F(SegmentLoadTest, LoadsFromHelperOperands) {
    X86CpuMode = 0;
    u8 operand[4] = {0x34, 0x12, 0xFF, 0xFF};
    X86HelperSource = operand;
    X86HelperDest = &X86SegFs;
    EXPECT_TRUE(X86LoadSegmentFromHelper());
    EXPECT_EQ(X86SegFs.Selector, 0x1234);
    EXPECT_EQ(X86SegFs.Base, 0x12340u);
    EXPECT_TRUE(X86LoadGsFromHelper());
    EXPECT_EQ(X86SegGs.Base, 0x12340u);
    // Protected mode: a selector that faults leaves ES as it was.
    X86CpuMode = 1;
    operand[0] = 0x13;
    operand[1] = 0;
    PutDescriptor(0x10, Data(0, 0xFFFFF, 0));
    X86Cpl = 3;
    const u64 base = X86SegEs.Base;
    EXPECT_FALSE(X86LoadEsFromHelper());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86SegEs.Base, base);
}

// The page-cache kind and accessors after a protected-mode load.
TEST_F(SegmentLoadTest, ProtectedLoadInstalls) {
    PutDescriptor(0x10, Data(0x10000, 0xFFFF, 0, kTypeDataRw, 0));
    PutDescriptor(0x18, Data(0x10010, 0xFFFF, 0, kTypeDataRw, 0));
    X86SegGs.AccessorKind = kAccessorsProtected;
    const u32 generation = X86SegGs.Generation & 0x3FFFFFFF;
    EXPECT_TRUE(X86LoadSegmentRegister(X86SegGs, 0x10, 1));
    EXPECT_EQ(X86SegGs.PageCacheKind, kSegNumberGs);
    EXPECT_GT(X86SegGs.Generation & 0x3FFFFFFF, generation);
    EXPECT_EQ(X86SegGs.ReadByte, MemReadByteSelectProt);
    EXPECT_TRUE(X86LoadSegmentRegister(X86SegGs, 0x18, 1));
    EXPECT_EQ(X86SegGs.PageCacheKind, 0);
}

// CS: any present code segment; the caller's privilege checks aside.
TEST_F(SegmentLoadTest, CodeSegmentLoads) {
    struct Case {
        const char* name;
        u16 selector;
        u64 descriptor;
        i32 vector;
        u32 code;
    };
    const Case cases[] = {
        {"execute-only code", 0x10, Code(0, 0xFFFFF, 0, kTypeCodeX), kOk, 0},
        {"conforming code of DPL 3", 0x13, Code(0, 0xFFFFF, 3, kTypeCodeXc), kOk, 0},
        {"data", 0x10, Data(0, 0xFFFFF, 0), 13, 0x10},
        {"TSS", 0x10, System(kTss32, 0, 0x67), 13, 0x10},
        {"not present", 0x10, Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kD, false), 11, 0x10},
        {"null", 0x03, 0, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        Install(X86SegCs, 0x08, Code(0x1000, 0xFFFF, 0, kTypeCodeXr, 0));
        if (c.descriptor) PutDescriptor(c.selector, c.descriptor);
        const Fields before = Of(X86SegCs);
        JitCodePos = 5;
        EXPECT_EQ(X86LoadCodeSegmentProt(X86SegCs, c.selector), c.vector == kOk);
        ExpectFault(c.vector, c.code);
        // The runner looks its position up again in every case.
        EXPECT_EQ(JitCodePos, kJitNoPosition);
        if (c.vector == kOk) {
            EXPECT_EQ(X86SegCs.Selector, c.selector);
            EXPECT_EQ(X86SegCs.PageCacheKind, kSegNumberCs);
            EXPECT_EQ(GetDescriptor(c.selector), c.descriptor | 1ull << 40);
        } else {
            EXPECT_EQ(Of(X86SegCs), before);
        }
    }
}

// In long mode L picks 64-bit or compatibility code: base, limit, the
// address mask, page-cache kind 7 and every register's set follow.
TEST_F(SegmentLoadTest, CodeSegmentSwitchesSubMode) {
    EnterLongMode(-1);
    X86MemoryMapView.addressMask = 0xFFFFFFFF;
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs})
        X86InstallProtAccessors(*s, 1);
    PutDescriptor(0x10, Code(0x12345000, 0xFFFFF, 0, kTypeCodeXr, kG | kL));
    PutDescriptor(0x18, Code(0x2010, 0xFFFFF, 0, kTypeCodeXr, kG | kD));
    const u32 tlb = X86PaeTlbGeneration;
    EXPECT_TRUE(X86LoadCodeSegmentProt(X86SegCs, 0x10));
    EXPECT_EQ(X86LongSubMode, 1);
    EXPECT_EQ(X86SegCs.Base, 0u);
    EXPECT_EQ(X86SegCs.UpperBound, 0xFFFFFFFFu);
    EXPECT_EQ(X86SegCs.Attributes & (kSegLong | kSegBig), kSegLong | kSegBig);
    EXPECT_EQ(X86SegCs.PageCacheKind, kPageCacheKindLongCs);
    EXPECT_EQ(X86MemoryMapView.addressMask, ~0ull);
    EXPECT_NE(X86PaeTlbGeneration, tlb);
    // The data registers now address linearly.
    EXPECT_EQ(X86SegDs.ReadByte, MemReadByteSlot64);
    EXPECT_TRUE(X86LoadCodeSegmentProt(X86SegCs, 0x18));
    EXPECT_EQ(X86LongSubMode, -1);
    EXPECT_EQ(X86SegCs.Base, 0x2010u);
    EXPECT_EQ(X86SegCs.PageCacheKind, 0);
    EXPECT_EQ(X86MemoryMapView.addressMask, 0xFFFFFFFFull);
    EXPECT_EQ(X86SegDs.ReadByte, MemReadByteSelectProt);
}

// Real-mode CS loads: a load staying on the same side of 0x9000 with the
// same page-cache kind bumps; crossing it installs the whole set.
TEST_F(SegmentLoadTest, RealModeCodeLoads) {
    static bool (*const marker)() = [] { return true; };
    struct Case {
        const char* name;
        u16 from, to;
        bool kept;
    };
    const Case cases[] = {
        {"same selector", 0x8000, 0x8000, true},
        {"0x8000 to 0x8040", 0x8000, 0x8040, true},
        {"0x8000 to 0xA000", 0x8000, 0xA000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X86CpuMode = 0;
        X86InstallRealAccessors(X86SegCs);
        EXPECT_TRUE(X86LoadCodeSegment(X86SegCs, c.from));
        X86SegCs.Limit = X86SegCs.UpperBound = 0xFFFF;
        X86SegCs.ReadByte = marker;
        EXPECT_TRUE(X86LoadCodeSegment(X86SegCs, c.to));
        EXPECT_EQ(X86SegCs.Base, c.to * 16u);
        EXPECT_EQ(X86SegCs.ReadByte == marker, c.kept);
    }
}

}  // namespace
