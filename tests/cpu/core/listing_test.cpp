// The debugger's register listing, line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "foundation/lists.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture for comparing a whole register listing with a vector of expected lines in one
// expectation, so order, spacing and number of lines are checked together.
class ListingTest : public CpuFixture {
protected:
    // A true argument asks for the long listing with segments, false for the compact one. The
    // texts are gathered into strings of the result, which outlive the local list. A false return
    // from ListRegisters fails the test but does not stop it, so the lines gathered so far are
    // still compared.
    Lines List(bool full) {
        common::CStringList list;
        EXPECT_TRUE(cpu.ListRegisters(&list, full, 0));
        Lines lines;
        for (int i = 0; i < list.GetCount(); ++i) lines.push_back(list.GetAt(i)->GetNarrowText());
        return lines;
    }
    // Writes just the four fields below. The rest of the segment register, such as its raw
    // descriptor and bounds, keeps its earlier content.
    static void Segment(X86SegmentRegister& s, u16 selector, u64 base, u32 limit, u32 attributes) {
        s.Selector = selector;
        s.Base = base;
        s.Limit = limit;
        s.Attributes = attributes;
    }
};

// Common attribute sets without a size. Tests add kSegBig for 32-bit segments, kSegLong for 64-bit
// code and kSegExpandDown for a stack, and the label in the listing changes with them.
constexpr u32 kData = kSegPresent | kSegData | kSegReadable | kSegWritable;
constexpr u32 kCode = kSegPresent | kSegCode | kSegReadable;

// Without kSegBig the segments are labelled CODE16 and DATA16, though the registers print with
// 32-bit names. Below each selector stand base and limit: CS shows FFFF0000:0000FFFF, so with EIP
// 0000FFF0 the first fetch is at FFFFFFF0. Flags of 2 have none of the listed bits, hence ten
// dashes.
TEST_F(ListingTest, ResetProcessorInRealMode) {
    EXPECT_EQ(List(true), (Lines{"~CPU Registers",
                                 "EAX=00000000  ESP=00000000",
                                 "EBX=00000000  EBP=00000000",
                                 "ECX=00000000  ESI=00000000",
                                 "EDX=00000500  EDI=00000000",
                                 "CS:EIP = F000:0000FFF0",
                                 "EFLAGS = 00000002   CPL=0",
                                 "----------    REAL",
                                 "~CPU Segments",
                                 "CS=F000 (CODE16)",
                                 "   FFFF0000:0000FFFF",
                                 "SS=0000 (DATA16)",
                                 "   00000000:0000FFFF",
                                 "DS=0000 (DATA16)",
                                 "   00000000:0000FFFF",
                                 "ES=0000 (DATA16)",
                                 "   00000000:0000FFFF",
                                 "FS=0000 (DATA16)",
                                 "   00000000:0000FFFF",
                                 "GS=0000 (DATA16)",
                                 "   00000000:0000FFFF"}));
    // The compact form of the same state has no segments and no mode name, but keeps the flag
    // letters at the end of its EIP line.
    EXPECT_EQ(List(false), (Lines{"CPU X86, Frequency=25000000",
                                  "    EIP=0000FFF0h, EFLAGS=00000002h ----------",
                                  "    EAX=00000000h, EBX=00000000h, ECX=00000000h, EDX=00000500h",
                                  "    ESP=00000000h, EBP=00000000h, ESI=00000000h, EDI=00000000h"}));
}

TEST_F(ListingTest, Protected32BitCodeWithPaePaging) {
    X86CpuMode = 1;
    X86Cpl = 3;
    X86PagingOn = 1;
    // Bit 5 of CR4 is PAE. Together with paging on and no long mode it gives the suffix "PAE"
    // behind PROT32.
    X86Cr4 = 0x20;
    // 0x4ED5 sets the listed flags except trap: NT (bit 14), O, D, I (11 to 9), S, Z (7, 6), A
    // (4), P (2) and C (0). Bit 8 is clear, which leaves the one dash in "NODI-SZAPC".
    X86Rflags = 0x4ED5;
    X86Rip = 0x00401000;
    // The high half is filled to prove that the 32-bit layout drops it: the line must read
    // EAX=12345678.
    X86Gpr[kRegRax] = 0xFFFFFFFF12345678;
    X86Gpr[kRegRbx] = 0x9ABCDEF0;
    X86Gpr[kRegRsp] = 0x0012FF80;
    X86Gpr[kRegRdi] = 0xA;
    Segment(X86SegCs, 0x001B, 0, 0xFFFFFFFF, kCode | kSegBig);
    // The expand-down attribute turns the label from DATA32 into STACK32. Base and limit are still
    // printed as stored, not as the range the segment covers.
    Segment(X86SegSs, 0x0010, 0x100000, 0xFFF, kData | kSegExpandDown | kSegBig);
    Segment(X86SegDs, 0x0023, 0, 0xFFFFFFFF, kData | kSegBig);
    Segment(X86SegEs, 0x0023, 0, 0xFFFFFFFF, kData | kSegBig);
    Segment(X86SegFs, 0x003B, 0x7FFDF000, 0xFFF, kData | kSegBig);
    // With no attributes there is neither a type nor a size to name, so the label must be UNKN16.
    Segment(X86SegGs, 0x0000, 0, 0, 0);
    EXPECT_EQ(List(true), (Lines{"~CPU Registers",
                                 "EAX=12345678  ESP=0012FF80",
                                 "EBX=9ABCDEF0  EBP=00000000",
                                 "ECX=00000000  ESI=00000000",
                                 "EDX=00000500  EDI=0000000A",
                                 "CS:EIP = 001B:00401000",
                                 "EFLAGS = 00004ED5   CPL=3",
                                 "NODI-SZAPC  PROT32, PAE",
                                 "~CPU Segments",
                                 "CS=001B (CODE32)",
                                 "   00000000:FFFFFFFF",
                                 "SS=0010 (STACK32)",
                                 "   00100000:00000FFF",
                                 "DS=0023 (DATA32)",
                                 "   00000000:FFFFFFFF",
                                 "ES=0023 (DATA32)",
                                 "   00000000:FFFFFFFF",
                                 "FS=003B (DATA32)",
                                 "   7FFDF000:00000FFF",
                                 "GS=0000 (UNKN16)",
                                 "   00000000:00000000"}));
}

TEST_F(ListingTest, SixtyFourBitCodeAndItsCompactForm) {
    X86CpuMode = 1;
    // In protected mode a sub-mode of 1 selects the 64-bit layout; the end of this test uses -1
    // for compatibility code.
    X86LongSubMode = 1;
    X86Cpl = 3;
    X86PagingOn = 1;
    X86Cr4 = 0x20;
    X86Rflags = 0x246;
    // The listing prints RIP with 13 hex digits, so this value loses three of its four leading
    // zeros and reads 07FF612345678.
    X86Rip = 0x00007FF612345678;
    // Register i holds its own number in each hex digit, so a line tells which index it was read
    // from: RBX shows 3s and RSP shows 4s, following the encoding order A, C, D, B, SP, BP, SI,
    // DI. Index 15 gives sixteen Fs without overflow.
    for (int i = 0; i < 16; ++i) X86Gpr[i] = 0x1111111111111111ull * static_cast<u64>(i);
    Segment(X86SegCs, 0x0033, 0, 0xFFFFFFFF, kCode | kSegBig | kSegLong);
    Segment(X86SegDs, 0x002B, 0, 0xFFFFFFFF, kData | kSegBig);
    Segment(X86SegSs, 0x002B, 0, 0xFFFFFFFF, kData | kSegBig);
    Segment(X86SegEs, 0x002B, 0, 0xFFFFFFFF, kData | kSegBig);
    Segment(X86SegFs, 0x0053, 0xFFFFF78000000000, 0xFFFFFFFF, kData | kSegBig);
    // The selector is zero but the base is not. The 64-bit listing must still print the base,
    // which it does for FS and GS alone; the other four segments show a selector only.
    Segment(X86SegGs, 0x0000, 0x000000C0DE000000, 0xFFFFFFFF, kData | kSegBig);
    EXPECT_EQ(List(true), (Lines{"~CPU Registers",
                                 "RAX=0000000000000000  R8 =8888888888888888",
                                 "RBX=3333333333333333  R9 =9999999999999999",
                                 "RCX=1111111111111111  R10=AAAAAAAAAAAAAAAA",
                                 "RDX=2222222222222222  R11=BBBBBBBBBBBBBBBB",
                                 "RSP=4444444444444444  R12=CCCCCCCCCCCCCCCC",
                                 "RBP=5555555555555555  R13=DDDDDDDDDDDDDDDD",
                                 "RSI=6666666666666666  R14=EEEEEEEEEEEEEEEE",
                                 "RDI=7777777777777777  R15=FFFFFFFFFFFFFFFF",
                                 "CS:RIP = 0033:07FF612345678",
                                 "RFLAGS = 0000000000000246   CPL=3",
                                 "---I--Z-P-  64-BIT, LONG",
                                 "~CPU Segments",
                                 "CS=0033 DS=002B FS=0053 (FFFFF78000000000)",
                                 "SS=002B ES=002B GS=0000 (000000C0DE000000)"}));
    // Only the low halves.
    EXPECT_EQ(List(false), (Lines{"CPU X86, Frequency=25000000",
                                  "    EIP=12345678h, EFLAGS=00000246h ---I--Z-P-",
                                  "    EAX=00000000h, EBX=33333333h, ECX=11111111h, EDX=22222222h",
                                  "    ESP=44444444h, EBP=55555555h, ESI=66666666h, EDI=77777777h"}));
    // Compatibility code lists the 32-bit layout, still with long paging.
    X86LongSubMode = -1;
    // Takes kSegLong away as well, so that attributes and sub-mode agree on 32-bit code.
    X86SegCs.Attributes = kCode | kSegBig;
    // Element 7 is the flags and mode line of the 32-bit layout, after the heading, four register
    // lines, CS:EIP and EFLAGS. In the 64-bit layout it would be the RSI line, so the index also
    // proves that the layout changed.
    EXPECT_EQ(List(true)[7], "---I--Z-P-  PROT32, LONG");
}

TEST_F(ListingTest, SixteenBitModelsAndTheNestedTaskFlag) {
    // The model code has to be set before the reset, which takes DX=0200 and the 16-bit start
    // values from it.
    cpu.SetModelCode(0x2000);
    cpu.ResetProcessor();
    // Bit 14 is NT and gives the leading N; bit 1 has no letter.
    X86Rflags = 0x4002;
    EXPECT_EQ(List(true), (Lines{"~CPU Registers", "AX=0000  SP=0000", "BX=0000  BP=0000", "CX=0000  SI=0000",
                                 "DX=0200  DI=0000", "CS:IP = F000:FFF0", "FLAGS = 4002", "N---------",
                                 "~CPU Segments", "CS=F000 (IP=FFF0)", "SS=0000 (SP=0000)", "DS=0000 (SI=0000)",
                                 "ES=0000 (DI=0000)"}));
    EXPECT_EQ(List(false), (Lines{"CPU X86, Frequency=25000000", "    IP=FFF0h, FLAGS=4002h N---------",
                                  "    AX=0000h, BX=0000h, CX=0000h, DX=0200h",
                                  "    SP=0000h, BP=0000h, SI=0000h, DI=0000h"}));
    // An 8086-class code never shows NT.
    cpu.SetModelCode(0x1FFF);
    // The flags are still 0x4002 because there was no new reset. Only the model code differs, so
    // the missing N comes from the class check. The flags line is element 7 in this layout too.
    EXPECT_EQ(List(true)[7], "----------");
    // Virtual-8086 mode and system-management mode.
    cpu.SetModelCode(0x7730);
    X86CpuMode = 2;
    EXPECT_EQ(List(true)[7], "N---------    VM86");
    // A big code segment must not change the VM86 label.
    X86SegCs.Attributes |= kSegBig;
    EXPECT_EQ(List(true)[7], "N---------    VM86");
    X86CpuMode = 1;
    X86SmmActive = 1;
    X86PagingOn = 1;
    X86Cr4 = 0;
    // SMM takes the place of the protected-mode name and is also marked right after the flags.
    // With CR4 zero the paging suffix is the plain one, not PAE.
    EXPECT_EQ(List(true)[7], "N--------- SMM    SMM, PAGING");
    X86SmmActive = 0;
}

}  // namespace
