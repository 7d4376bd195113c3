// LLDT, LTR, LAR and LSL on GDT and LDT fixtures in legacy and long mode,
// the readable-selector check, and the inner-stack lookups in 16-, 32- and
// 64-bit TSSs.
#include <gtest/gtest.h>

#include "cpu/core/branches.h"
#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

// Holds the table-driven tests, in which each row sets the mode, writes a descriptor and runs the
// operation, then compares the recorded fault and the registers or outputs with the row. Faults
// are recorded rather than thrown, so ClearFaults must run before a step whose vector is checked,
// or an earlier fault would be read back. Registers and outputs start with marker values, which
// lets a refused operation be shown to have changed nothing.
class DescriptorInstructionTest : public SystemFixture {
protected:
    // Equals what TopVector() gives when no fault is recorded, so one comparison of vectors covers
    // both success and failure rows.
    static constexpr i32 kOk = -1;
};

TEST_F(DescriptorInstructionTest, Lldt) {
    struct Case {
        const char* name;
        i32 subMode;
        u16 selector;
        desc::Wide entry;
        i32 vector;
        u32 code;
        u64 base;
        u32 limit;
    };
    // Selector 0x13 is the GDT entry at 0x10 with RPL 3, while 0x14 has the table bit set, so its
    // entry goes to the LDT and the error code keeps that bit. With kG the limit field 0x1 becomes
    // (0x1 << 12) | 0xFFF = 0x1FFF. The 16-byte rows use bases above 4 GB, so a load that dropped
    // the high qword would show up.
    const Case cases[] = {
        {"null", 0, 0, {}, kOk, 0, 0, 0},
        {"null with RPL 3 keeps the selector", 0, 3, {}, kOk, 0, 0, 0},
        {"in the LDT", 0, 0x14, {System(kLdt, 0x1000, 0xFF)}, 13, 0x14, 0, 0},
        {"a TSS", 0, 0x10, {System(kTss32, 0x1000, 0x67)}, 13, 0x10, 0, 0},
        {"not present", 0, 0x10, {System(kLdt, 0x1000, 0xFF, 0, 0, false)}, 11, 0x10, 0, 0},
        {"LDT", 0, 0x13, {System(kLdt, 0x123456, 0xFFF)}, kOk, 0, 0x123456, 0xFFF},
        {"LDT with 4 KB granules", 0, 0x10, {System(kLdt, 0x123456, 0x1, 0, kG)}, kOk, 0, 0x123456, 0x1FFF},
        {"16-byte LDT in 64-bit code", 1, 0x10, System64(kLdt, 0x0000123456789000ull, 0xFFF), kOk, 0,
         0x0000123456789000ull, 0xFFF},
        {"16-byte LDT in compatibility mode", -1, 0x10, System64(kLdt, 0x0000001000000000ull, 0xFFF), kOk, 0,
         0x0000001000000000ull, 0xFFF},
        {"upper type not 0", 1, 0x10, System64(kLdt, 0x1000, 0xFFF, 0, 0, true, kLdt), 13, 0x10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        // Marker values for the state before the load: a faulting LLDT must leave both, and a null
        // selector must leave the base. PutDescriptor writes LDT entries at the fixed kLdtAddress,
        // so this changed base does not move them.
        X86Ldtr.Base = 0x5000;
        X86Ldtr.Limit = 0x77;
        // The Wide form writes 16 bytes even for an 8-byte entry, so an upper half left by another
        // row cannot leak into this one.
        PutDescriptor(c.selector, c.entry);
        EXPECT_EQ(X86Lldt(c.selector), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), c.code);
            EXPECT_EQ(X86Ldtr.Base, 0x5000u);
            EXPECT_EQ(X86Ldtr.Limit, 0x77u);
            continue;
        }
        // The selector is stored as given, RPL included: 0x13 stays 0x13, and the null selector 3
        // stays 3.
        EXPECT_EQ(X86Ldtr.Selector, c.selector);
        // The RPL bits do not count in the null test, so 0 and 3 both take the other branch.
        if (c.selector & 0xFFFC) {
            EXPECT_EQ(X86Ldtr.Base, c.base);
            EXPECT_EQ(X86Ldtr.Limit, c.limit);
            // The granularity bit is masked out because one row sets kG and the other loads do
            // not; the remaining attributes must be the same for all of them.
            EXPECT_EQ(X86Ldtr.Attributes & ~kSegGranular, 0x4185u);
        } else {
            // Unusable: no entry passes the limit test; the base stays.
            EXPECT_EQ(X86Ldtr.Attributes, 0u);
            EXPECT_EQ(X86Ldtr.Limit, 0u);
            EXPECT_EQ(X86Ldtr.Base, 0x5000u);
        }
    }
}

// The 16-byte entry must fit below the GDT limit in long mode.
TEST_F(DescriptorInstructionTest, WideEntryAtTheGdtEnd) {
    EnterLongMode(1);
    PutDescriptor(0x10, System64(kLdt, 0x1000, 0xFF));
    PutDescriptor(0x20, System64(kTss64, 0x2000, 0x67));
    // The entry at 0x10 occupies bytes 0x10 to 0x1F. Limit 0x17 admits just its low qword and 0x1E
    // is one byte short, so both must raise #GP with the selector as error code.
    for (u16 limit : {0x17, 0x1E}) {
        SCOPED_TRACE(limit);
        ClearFaults();
        SetGdt(kGdtAddress, limit);
        EXPECT_FALSE(X86Lldt(0x10));
        EXPECT_EQ(TopVector(), 13);
        EXPECT_EQ(TopCode(), 0x10u);
    }
    ClearFaults();
    // The limit is the offset of the last valid byte, so 0x1F is the smallest that admits the
    // whole entry.
    SetGdt(kGdtAddress, 0x1F);
    EXPECT_TRUE(X86Lldt(0x10));
    // The same edge for LTR: the entry at 0x20 ends at 0x2F, and 0x2E cuts off its last byte.
    SetGdt(kGdtAddress, 0x2E);
    EXPECT_FALSE(X86Ltr(0x20));
    EXPECT_EQ(TopCode(), 0x20u);
}

TEST_F(DescriptorInstructionTest, Ltr) {
    struct Case {
        const char* name;
        i32 subMode;
        u16 selector;
        desc::Wide entry;
        i32 vector;
        u32 code;
        u64 base;
        u32 attributes;  // besides busy
    };
    // A busy TSS is refused like a wrong type, with #GP and the selector, while an available type
    // that is not present gives #NP (11). In long mode type 1 is no longer a TSS, and a nonzero
    // type in the upper half is refused as well. The null selector 0x03 reports error code 0,
    // without its RPL.
    const Case cases[] = {
        {"null", 0, 0x03, {}, 13, 0, 0, 0},
        {"in the LDT", 0, 0x14, {System(kTss32, 0x1000, 0x67)}, 13, 0x14, 0, 0},
        {"busy 32-bit TSS", 0, 0x10, {System(kTss32Busy, 0x1000, 0x67)}, 13, 0x10, 0, 0},
        {"busy 16-bit TSS", 0, 0x10, {System(kTss16Busy, 0x1000, 0x2B)}, 13, 0x10, 0, 0},
        {"an LDT", 0, 0x10, {System(kLdt, 0x1000, 0x67)}, 13, 0x10, 0, 0},
        {"a call gate", 0, 0x10, {Gate(kCallGate32, 0x08, 0x1000, 0)}, 13, 0x10, 0, 0},
        {"not present", 0, 0x10, {System(kTss32, 0x1000, 0x67, 0, 0, false)}, 11, 0x10, 0, 0},
        {"32-bit TSS", 0, 0x10, {System(kTss32, 0x123456, 0x67)}, kOk, 0, 0x123456, 0xC285},
        {"16-bit TSS", 0, 0x18, {System(kTss16, 0x1000, 0x2B)}, kOk, 0, 0x1000, 0x4285},
        {"64-bit TSS", 1, 0x10, System64(kTss64, 0x0000123400005000ull, 0x67), kOk, 0, 0x0000123400005000ull,
         0xC285},
        {"64-bit TSS in compatibility mode", -1, 0x10, System64(kTss64, 0x0000123400005000ull, 0x67), kOk, 0,
         0x0000123400005000ull, 0xC285},
        {"16-bit TSS in long mode", 1, 0x10, System64(kTss16, 0x5000, 0x2B), 13, 0x10, 0, 0},
        {"upper type not 0", 1, 0x10, System64(kTss64, 0x5000, 0x67, 0, 0, true, 1), 13, 0x10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        // Gives TR a known earlier task. Only the register is set, not the GDT entry at 0x08, so
        // the checks after a fault can tell an untouched TR from a partly loaded one.
        LoadTaskRegister(0x08, System(kTss32Busy, 0x7000, 0x67));
        PutDescriptor(c.selector, c.entry);
        EXPECT_EQ(X86Ltr(c.selector), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), c.code);
            EXPECT_EQ(X86Tr.Selector, 0x08);
            EXPECT_EQ(X86Tr.Base, 0x7000u);
            // A refused LTR must not write the table either: an available TSS that failed another
            // check must not be left marked busy.
            EXPECT_EQ(GetDescriptor(c.selector), c.entry[0]);
            continue;
        }
        EXPECT_EQ(X86Tr.Selector, c.selector);
        EXPECT_EQ(X86Tr.Base, c.base);
        EXPECT_EQ(X86Tr.Attributes, c.attributes | kSegBusy);
        // The accepted descriptors have DPL 0, yet the register is expected to hold 3, as
        // LoadTaskRegister also sets it.
        EXPECT_EQ(X86Tr.Dpl, 3);
        // The entry now reads back as busy, in the table and in the image.
        EXPECT_EQ(GetDescriptor(c.selector), c.entry[0] | 0x200ull << 32);
        // Byte 5 is the access byte, descriptor bits 40 to 47, so its bit 1 is the descriptor bit
        // 41 tested above. Setting it turns type 9 into 0xB and type 1 into 3.
        EXPECT_EQ(X86Tr.RawDescriptor[5] & 0x02, 0x02);
    }
}

TEST_F(DescriptorInstructionTest, LarAndLsl) {
    struct Case {
        const char* name;
        i32 subMode;
        u8 cpl;
        u16 selector;
        desc::Wide entry;
        bool lar;
        bool accepted;
        u32 value;  // rights or limit
    };
    // Every field is distinct, so a misplaced one shows. The high dword is 0x12DAD234; LAR keeps
    // bits 8 to 23, giving 0x00DAD200, in which the A is the top nibble of the limit. LSL scales
    // 0xABCDE to 0xABCDEFFF.
    const u64 data = Data(0x12345678, 0xABCDE, 2, kTypeDataRw, kG | kD | kAvl);
    // For anything but conforming code, DPL must be at least both CPL and RPL: CPL 2 with selector
    // 0x13 (RPL 3) fails on DPL 2. LAR accepts call and task gates, but LSL refuses them, as a
    // gate has no limit. In long mode the 16-bit TSS and the task gate drop out too.
    const Case cases[] = {
        {"LAR of data", 0, 0, 0x10, {data}, true, true, 0x00DAD200},
        {"LSL of data, 4 KB granules", 0, 0, 0x10, {data}, false, true, 0xABCDEFFF},
        {"LSL with G and limit 0xFF", 0, 0, 0x10, {Data(0, 0xFF, 0, kTypeDataRw, kG)}, false, true, 0xFFFFF},
        {"LSL byte-granular", 0, 0, 0x10, {Data(0, 0x12345, 0, kTypeDataRw, 0)}, false, true, 0x12345},
        {"null", 0, 0, 0x03, {}, true, false, 0},
        {"past the GDT (limit 0xFFF7)", 0, 0, 0xFFF8, {}, true, false, 0},
        {"DPL below CPL", 0, 3, 0x13, {Data(0, 0xFF, 0)}, false, false, 0},
        {"RPL above DPL", 0, 2, 0x13, {Data(0, 0xFF, 2)}, true, false, 0},
        {"conforming code below CPL", 0, 3, 0x13, {Code(0, 0xFF, 0, kTypeCodeXc, 0)}, true, true, 0x00009C00},
        {"non-conforming code below CPL", 0, 3, 0x13, {Code(0, 0xFF, 0, kTypeCodeX, 0)}, true, false, 0},
        {"LAR of a 16-bit call gate", 0, 0, 0x10, {Gate(kCallGate16, 0x08, 0x1234, 0)}, true, true, 0x00008400},
        {"LSL of a 16-bit call gate", 0, 0, 0x10, {Gate(kCallGate16, 0x08, 0x1234, 0)}, false, false, 0},
        {"LAR of a task gate", 0, 0, 0x10, {Gate(kTaskGate, 0x08, 0, 0)}, true, true, 0x00008500},
        {"LSL of a 16-bit TSS", 0, 0, 0x10, {System(kTss16, 0, 0x2B)}, false, true, 0x2B},
        {"LAR of an interrupt gate", 0, 0, 0x10, {Gate(kIntGate32, 0x08, 0, 0)}, true, false, 0},
        {"LAR of a 16-bit TSS in long mode", 1, 0, 0x10, System64(kTss16, 0, 0x2B), true, false, 0},
        {"LAR of a task gate in long mode", -1, 0, 0x10, {Gate(kTaskGate, 0x08, 0, 0), 0}, true, false, 0},
        {"LSL of a 64-bit TSS", 1, 0, 0x10, System64(kTss64, 0x1000, 0x67), false, true, 0x67},
        {"LSL of a 64-bit TSS, upper type not 0", 1, 0, 0x10, System64(kTss64, 0x1000, 0x67, 0, 0, true, 2), false,
         false, 0},
        {"LAR of a 64-bit call gate in compatibility mode", -1, 0, 0x10, Gate64(kCallGate64, 0x08, 0x1000, 3), true,
         true, 0x0000EC00},
        {"LAR of a 64-bit call gate, upper type not 0", -1, 0, 0x10,
         Gate64(kCallGate64, 0x08, 0x1000, 3, 0, true, 1), true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        SubMode(c.subMode);
        // With limit 0xFFF7 the last entry that fits is at 0xFFF0, so selector 0xFFF8 lies wholly
        // outside. The limit 0xFFFF from SetUp would admit it.
        SetGdt(kGdtAddress, 0xFFF7);
        X86Cpl = c.cpl;
        // At selector 0xFFF8 the upper qword lands on the first LDT slot, since the LDT starts
        // right after the 64 KB of the GDT; that row writes zeros.
        PutDescriptor(c.selector, c.entry);
        // ZF starts as the opposite of the expected result, so the check below fails if the
        // instruction does not write the flag.
        X86Rflags = c.accepted ? 0x2 : 0x42;
        u32 value = 0xAAAAAAAA;
        // A refused selector is not a fault: the call still returns true, ZF carries the answer
        // and the destination keeps its old value.
        EXPECT_TRUE(c.lar ? X86Lar(c.selector, &value) : X86Lsl(c.selector, &value));
        EXPECT_EQ(TopVector(), -1);
        EXPECT_EQ((X86Rflags & kFlagZero) != 0, c.accepted);
        EXPECT_EQ(value, c.accepted ? c.value : 0xAAAAAAAA);
        PutDescriptor(c.selector, desc::Wide{});
    }
}

// Whether a selector names a readable segment, with and without the
// privilege test: true outside protected mode and for null selectors
// (whatever the table holds), false past the table limit and for system
// entries, code by its readable and conforming bits, data and readable
// code by DPL against CPL and RPL. An entry on an absent page raises #PF
// and answers false.
TEST_F(DescriptorInstructionTest, SelectorReadable) {
    struct Case {
        const char* name;
        u32 mode;
        u8 cpl;
        u16 selector;
        u64 entry;
        bool checked, unchecked;
    };
    // Checked and unchecked differ only where privilege decides: data with DPL 2 read at CPL 0
    // through selector 0x13 fails on RPL 3, but passes unchecked. Conforming readable code skips
    // that comparison. The present bit plays no part, so the not-present row answers true. The
    // first null row puts a system entry in slot 0 to show that the table is not consulted.
    const Case cases[] = {
        {"real mode, past the limit", 0, 0, 0xFFF8, 0, true, true},
        {"V86 mode, a system entry", 2, 3, 0x10, System(kLdt, 0, 0xFF), true, true},
        {"null", 1, 3, 0x0003, System(kLdt, 0, 0xFF), true, true},
        {"null in the LDT's place", 1, 3, 0x0000, 0, true, true},
        {"past the GDT (limit 0xFFF7)", 1, 0, 0xFFF8, 0, false, false},
        {"last entry of the GDT", 1, 0, 0xFFF0, Data(0, 0xFF, 0), true, true},
        {"LDT entry", 1, 0, 0x0014, Data(0, 0xFF, 0), true, true},
        {"LDT system entry", 1, 0, 0x0014, System(kTss32, 0, 0x67), false, false},
        {"a call gate", 1, 0, 0x10, Gate(kCallGate32, 0x08, 0x1000, 3), false, false},
        {"execute-only code", 1, 0, 0x10, Code(0, 0xFF, 0, kTypeCodeX), false, false},
        {"execute-only conforming code", 1, 0, 0x10, Code(0, 0xFF, 0, kTypeCodeXc), false, false},
        {"readable code at the privilege", 1, 2, 0x12, Code(0, 0xFF, 2, kTypeCodeXr), true, true},
        {"readable code below CPL", 1, 3, 0x13, Code(0, 0xFF, 2, kTypeCodeXr), false, true},
        {"readable conforming code below CPL and RPL", 1, 3, 0x13, Code(0, 0xFF, 0, kTypeCodeXrc), true, true},
        {"data at the privilege", 1, 3, 0x13, Data(0, 0xFF, 3), true, true},
        {"read-only data below CPL", 1, 3, 0x13, Data(0, 0xFF, 2, kTypeDataRo), false, true},
        {"data below RPL", 1, 0, 0x13, Data(0, 0xFF, 2), false, true},
        {"data above CPL and RPL", 1, 1, 0x11, Data(0, 0xFF, 3, kTypeDataRwDown), true, true},
        {"not present data", 1, 0, 0x10, Data(0, 0xFF, 0, kTypeDataRw, kG, false), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubMode(0);
        SetGdt(kGdtAddress, 0xFFF7);
        PutDescriptor(c.selector, c.entry);
        // Set after SubMode(0), which is there for protected mode, so that the real-mode and V86
        // rows get their own mode.
        X86CpuMode = c.mode;
        X86Cpl = c.cpl;
        for (const bool check : {true, false}) {
            ClearFaults();
            EXPECT_EQ(X86SelectorReadable(c.selector, check), check ? c.checked : c.unchecked) << check;
            EXPECT_EQ(TopVector(), -1);
        }
        X86CpuMode = 1;
        PutDescriptor(c.selector, 0);
    }
    // Long mode: the table's base above 4 GB on no page.
    SubMode(1);
    // The limit admits selector 0x10, so the lookup gets as far as reading the entry, and that
    // read faults. The privilege test is off, which leaves the page fault as the reason for the
    // answer.
    SetGdt(0x0000700000000000ull, 0xFFFF);
    ClearFaults();
    EXPECT_FALSE(X86SelectorReadable(0x10, false));
    EXPECT_EQ(TopVector(), 14);
    ClearFaults();
}

// A 16-byte entry crossing the GDT limit is refused by LAR in long mode.
TEST_F(DescriptorInstructionTest, LarOfAWideEntryAtTheGdtEnd) {
    EnterLongMode(-1);
    PutDescriptor(0x10, Gate64(kCallGate64, 0x08, 0x1000, 0));
    // Only the low qword, bytes 0x10 to 0x17, fits. LLDT and LTR raise #GP in this situation, but
    // LAR just clears ZF, which is set beforehand to make that visible.
    SetGdt(kGdtAddress, 0x17);
    u32 rights = 0;
    X86Rflags = 0x42;
    EXPECT_TRUE(X86Lar(0x10, &rights));
    EXPECT_EQ(X86Rflags & kFlagZero, 0u);
}

TEST_F(DescriptorInstructionTest, LarAndLslOutsideProtectedMode) {
    // Real mode and V86 mode: both instructions are invalid opcodes there (#UD, vector 6), so
    // unlike a refused selector this returns false.
    for (u32 mode : {0u, 2u}) {
        ClearFaults();
        X86CpuMode = mode;
        u32 value;
        EXPECT_FALSE(X86Lsl(0x10, &value));
        EXPECT_EQ(TopVector(), 6);
        ClearFaults();
        EXPECT_FALSE(X86Lar(0x10, &value));
        EXPECT_EQ(TopVector(), 6);
    }
}

// Inner stacks by TSS format, level, IST index and TR limit.
TEST_F(DescriptorInstructionTest, TssStacks) {
    constexpr u32 tss = kTssAddress;
    // Each level has its own stack pointer, and its SS has the level as RPL (0x10, 0x21, 0x32), so
    // a read from the wrong slot is noticed.
    Tss32Image t32;
    t32.esp[0] = 0x11110000;
    t32.ss[0] = 0x10;
    t32.esp[1] = 0x22220000;
    t32.ss[1] = 0x21;
    t32.esp[2] = 0x33330000;
    t32.ss[2] = 0x32;
    struct Case {
        const char* name;
        u8 format;  // 16, 32
        u32 limit;
        u8 level;
        u8 ext;
        i32 vector;
        u32 code;
        u16 ss;
        u32 sp;
    };
    // The limit must cover the whole SS:SP pair. In the 32-bit form level 1 has ESP at 0x0C and SS
    // at 0x10 to 0x11, so 0x11 passes and 0x10 raises #TS (10). In the 16-bit form level 2 has SS
    // at 0x0C to 0x0D, so 0x0C is one short. The error code is the TR selector 0x2B without its
    // RPL, 0x28, and ext sets bit 0, giving 0x29. Level 3 has no slot and gives #GP with code 0.
    const Case cases[] = {
        {"32-bit level 0", 32, 0x67, 0, 0, kOk, 0, 0x10, 0x11110000},
        {"32-bit level 2", 32, 0x67, 2, 0, kOk, 0, 0x32, 0x33330000},
        {"32-bit level 1 at limit 0x11", 32, 0x11, 1, 0, kOk, 0, 0x21, 0x22220000},
        {"32-bit level 1 at limit 0x10", 32, 0x10, 1, 0, 10, 0x28, 0, 0},
        {"32-bit level 1 at limit 0x10, external", 32, 0x10, 1, 1, 10, 0x29, 0, 0},
        {"level 3", 32, 0x67, 3, 0, 13, 0, 0, 0},
        {"16-bit level 2 at limit 0x2B", 16, 0x2B, 2, 0, kOk, 0, 0x32, 0x3333},
        {"16-bit level 2 at limit 0x0C", 16, 0x0C, 2, 0, 10, 0x28, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        if (c.format == 32) {
            WriteTss32(tss, t32);
            LoadTaskRegister(0x2B, System(kTss32Busy, tss, c.limit));
        } else {
            Tss16Image t16;
            for (int i = 0; i < 3; ++i) {
                // Takes the high half, because the low halves are all zero and could not tell the
                // levels apart: 0x33330000 gives 0x3333.
                t16.sp[i] = static_cast<u16>(t32.esp[i] >> 16);
                t16.ss[i] = t32.ss[i];
            }
            WriteTss16(tss, t16);
            LoadTaskRegister(0x2B, System(kTss16Busy, tss, c.limit));
        }
        // Markers for the outputs: on a fault neither may be written, not even the half of the
        // pair that lies inside the limit.
        u16 ss = 0xAAAA;
        u32 sp = 0xAAAAAAAA;
        EXPECT_EQ(X86GetTssStack(c.level, &ss, &sp, c.ext), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector == kOk) {
            EXPECT_EQ(ss, c.ss);
            EXPECT_EQ(sp, c.sp);
        } else {
            EXPECT_EQ(TopCode(), c.code);
            EXPECT_EQ(ss, 0xAAAA);
            EXPECT_EQ(sp, 0xAAAAAAAAu);
        }
    }
    // A null task register.
    ClearFaults();
    // Level 0 is valid in itself, so the fault comes from the empty register; it is #GP with code
    // 0, not the #TS of a short TSS.
    LoadTaskRegister(0, 0);
    u16 ss;
    u32 sp;
    EXPECT_FALSE(X86GetTssStack(0, &ss, &sp, 0));
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(TopCode(), 0u);
}

TEST_F(DescriptorInstructionTest, Tss64Stacks) {
    EnterLongMode(1);
    Tss64Image t;
    t.rsp[1] = 0xFFFF800012345678ull;
    // Gives each IST slot its own value, so IST 7 reads 0xFFFFF00000007000 and a wrong index
    // shows.
    for (int i = 1; i < 8; ++i) t.ist[i] = 0x1000ull * i + 0xFFFFF00000000000ull;
    WriteTss64(kTssAddress, t);
    struct Case {
        const char* name;
        u32 limit;
        u8 level, ist;
        i32 vector;
        u64 rsp;
    };
    // RSP1 occupies 0x0C to 0x13 and IST7 0x54 to 0x5B, so the limits 0x13 and 0x5B just fit, and
    // one less raises #TS. A nonzero ist replaces the level altogether: level 3 is refused with
    // ist 0 but accepted with ist 1.
    const Case cases[] = {
        {"RSP1", 0x67, 1, 0, kOk, 0xFFFF800012345678ull},
        {"RSP1 at limit 0x13", 0x13, 1, 0, kOk, 0xFFFF800012345678ull},
        {"RSP1 at limit 0x12", 0x12, 1, 0, 10, 0},
        {"RSP3", 0x67, 3, 0, 13, 0},
        {"IST7 at limit 0x5B", 0x5B, 0, 7, kOk, 0xFFFFF00000007000ull},
        {"IST7 at limit 0x5A", 0x5A, 0, 7, 10, 0},
        {"IST1 ignores the level", 0x67, 3, 1, kOk, 0xFFFFF00000001000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        LoadTaskRegister(0x40, System(kTss64Busy, kTssAddress, c.limit));
        u64 rsp = 1;
        EXPECT_EQ(X86GetTss64Stack(c.level, &rsp, 0, c.ist), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(rsp, c.vector == kOk ? c.rsp : 1);
        // The error code is compared for the #TS rows alone; selector 0x40 has RPL 0 and ext is 0,
        // so it appears unchanged.
        if (c.vector == 10) {
            EXPECT_EQ(TopCode(), 0x40u);
        }
    }
}

}  // namespace
