// The two-byte frame: cycles by form and column (at least one for a
// completed instruction, the entry only for a faulted one, none for a
// fault on the second byte or a VMX instruction without effect), the
// generation gate, LOCK refused before the body, the hand-off to the
// FP/SIMD group, and the flag classes recorded for the translator.
#include "map0f_fixture.h"

namespace {

using namespace map0f;

struct CycleCase {
    const char* name;
    Mode mode;
    Bytes code;
    i32 cycles;
    i32 vector;  // -1: completes
};

TEST_F(Map0FTest, CyclesFollowTheFormAndTheColumn) {
    // Register / memory entries of the map: 0F 84 1/1, 0F 94 1/2, 0F B6
    // 3/3, 0F AF 10/11, 0F A3 4/9, 0F BC 12/16, 0F C1 3/4, 0F A2 14/0, 0F
    // 32 9/0, 0F 1E and 0F C7 0/0; the one-byte entry of 0F counts 0.
    const CycleCase cases[] = {
        {"SETZ AL", Mode::Protected32, {0x0F, 0x94, 0xC0}, 1, -1},
        {"SETZ [EBX]", Mode::Protected32, {0x0F, 0x94, 0x03}, 2, -1},
        {"MOVZX EAX, byte [EBX]", Mode::Protected32, {0x0F, 0xB6, 0x03}, 3, -1},
        {"IMUL EAX, ECX", Mode::Protected32, {0x0F, 0xAF, 0xC1}, 10, -1},
        {"IMUL EAX, [EBX]", Mode::Protected32, {0x0F, 0xAF, 0x03}, 11, -1},
        {"BT EAX, ECX", Mode::Protected32, {0x0F, 0xA3, 0xC8}, 4, -1},
        {"BT [EBX], ECX", Mode::Protected32, {0x0F, 0xA3, 0x0B}, 9, -1},
        {"BSF EAX, [EBX]", Mode::Protected32, {0x0F, 0xBC, 0x03}, 16, -1},
        {"XADD [EBX], EAX", Mode::Protected32, {0x0F, 0xC1, 0x03}, 4, -1},
        {"CPUID", Mode::Protected32, {0x0F, 0xA2}, 14, -1},
        {"hint NOP: at least one", Mode::Protected32, {0x0F, 0x1E, 0x03}, 1, -1},
        {"CMPXCHG8B: at least one", Mode::Protected32, {0x0F, 0xC7, 0x0B}, 1, -1},
        {"SWAPGS: the register column of 0F 01", Mode::Long64, {0x0F, 0x01, 0xF8}, 1, -1},
        {"UD2: the entry of 0F 0B is 0", Mode::Protected32, {0x0F, 0x0B}, 0, 6},
        {"LOCK Jcc: refused, the register column", Mode::Protected32, {0xF0, 0x0F, 0x84, 0, 0, 0, 0}, 1, 6},
        {"LOCK IMUL EAX, [EBX]: before the decode", Mode::Protected32, {0xF0, 0x0F, 0xAF, 0x03}, 10, 6},
        {"BSF EAX, [EBX] faulting: the memory column", Mode::Paged32, {0x0F, 0xBC, 0x83, 0, 0, 0, 0x80}, 16, 14},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRdx] = 0;
        X86Gpr[kRegRax] = 1;
        EXPECT_EQ(Run(c.code), c.cycles);
        EXPECT_EQ(Pending(), c.vector);
    }
}

TEST_F(Map0FTest, RdmsrAtCplThreeChargesItsEntryWithTheFault) {
    Enter(Mode::Paged32);
    X86SetCpl(3);
    EXPECT_EQ(Run({0x0F, 0x32}), 9);
    EXPECT_EQ(Pending(), 13);
}

TEST_F(Map0FTest, ATakenJccChargesTheRegisterColumnANotTakenOneTheMemoryColumn) {
    Enter(Mode::Protected32);
    X86CycleTable[0x400 + 2 * 0x84] = 5;
    X86CycleTable[0x400 + 2 * 0x84 + 1] = 9;
    const Bytes je = {0x0F, 0x84, 0x10, 0, 0, 0};
    X86Rflags |= 0x40;
    EXPECT_EQ(Run(je), 5);
    EXPECT_EQ(X86Rip, kCode + 6 + 0x10);
    X86Rflags &= ~0x40ull;
    EXPECT_EQ(Run(je), 9);
    EXPECT_EQ(X86Rip, kCode + 6);
}

TEST_F(Map0FTest, APageFaultOnTheSecondByteChargesNothing) {
    Enter(Mode::Paged32);
    // 0F on the last byte of a page whose successor is not present.
    constexpr u32 kLast = 0x7FFF;
    machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * 8, 0);
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
    machine->Put<u8>(kLast, 0x0F);
    X86Rip = kLast;
    X86ResetPendingExceptions();
    X86Executing = 1;
    CpuCycleBudget = 1000;
    X86InterpretInstruction();
    X86Executing = 0;
    EXPECT_EQ(Pending(), 14);
    EXPECT_EQ(X86Cr2, 0x8000u);
    EXPECT_EQ(CpuCycleBudget, 1000);
}

TEST_F(Map0FTest, BeforeThe386OnlyTheDescriptorGroupsLarLslAndCltsExist) {
    Enter(Mode::Real, 0x2100);
    EXPECT_EQ(Run({0x0F, 0x06}), 10);
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(Run({0x0F, 0x20, 0xC0}), 0);
    EXPECT_EQ(Pending(), 6);
    EXPECT_EQ(X86Rip, kCode + 2);
}

TEST_F(Map0FTest, AVmxInstructionWithoutEffectGoesOnWithoutCycles) {
    Enter(Mode::Paged32);
    ASSERT_TRUE(X86WriteCr0(static_cast<u32>(X86Cr0) | 0x20, 0));
    ASSERT_TRUE(X86WriteCr4(static_cast<u32>(X86Cr4) | 0x2000, 0));
    // VMXON and VMPTRLD of regions carrying the revision identifier.
    const u32 revision = static_cast<u32>(X86Msr.vmxBasic) & 0x7FFFFFFF;
    machine->Put<u32>(0x3000, revision);
    machine->Put<u32>(0x4000, revision);
    machine->Put<u64>(kData, 0x3000);
    machine->Put<u64>(kData + 8, 0x4000);
    X86Gpr[kRegRbx] = kData;
    Run({0xF3, 0x0F, 0xC7, 0x33});
    ASSERT_EQ(Pending(), -1);
    Run({0x0F, 0xC7, 0x73, 0x08});
    ASSERT_EQ(Pending(), -1);
    ASSERT_EQ(X86CurrentVmcs, 0x4000u);
    // CR3-target count 0: VMLAUNCH would enter a guest.
    X86Rflags = 0x8D7;
    const Bytes vmlaunch = {0x0F, 0x01, 0xC2};
    EXPECT_EQ(Run(vmlaunch), 0);
    ExpectCompleted(vmlaunch);
    EXPECT_EQ(X86InstructionAborted, 0);
    EXPECT_EQ(X86Rflags, 0x8D7u);
    EXPECT_NE(X86VmxOperation, 0);
}

TEST_F(Map0FTest, TheFpSimdGroupIsReachedOnlyWithMmx) {
    struct Case {
        u32 model;
        Bytes code;
    };
    // P1 without MMX; on Nehalem the group declines opcodes without an
    // instruction and the frame raises #UD.
    const Case cases[] = {
        {0x5110, {0x0F, 0x6F, 0xC0}}, {0x5110, {0x0F, 0xAE, 0xF8}}, {0x5110, {0xF3, 0x0F, 0xB8, 0xC0}},
        {0x7730, {0x0F, 0x0A}},       {0x7730, {0x0F, 0x27}},       {0x7730, {0x0F, 0xA6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model << " 0F " << int(c.code[c.code.size() - 2]));
        Enter(Mode::Protected32, c.model);
        Run(c.code);
        EXPECT_EQ(Pending(), 6);
    }
}

struct ClassCase {
    const char* name;
    Mode mode;
    Bytes code;
    u16 flagClass;  // bits 13-15 of the entry's flags
    u32 model = kX86DefaultModelCode;
};

TEST_F(Map0FTest, FlagClassesAreRecordedByForm) {
    const ClassCase cases[] = {
        {"Jcc reads flags", Mode::Protected32, {0x0F, 0x84, 0, 0, 0, 0}, 0x0000},
        {"CMOVcc reads flags", Mode::Protected32, {0x0F, 0x44, 0xC1}, 0x0000},
        {"MOVZX", Mode::Protected32, {0x0F, 0xB6, 0xC1}, 0xE000},
        {"BSWAP", Mode::Protected32, {0x0F, 0xC8}, 0xE000},
        {"PUSH FS: a store", Mode::Protected32, {0x0F, 0xA0}, 0x0000},
        {"POP FS", Mode::Protected32, {0x0F, 0xA1}, 0xE000},
        {"IMUL: all six (SF from the product, ZF, AF, PF 0)", Mode::Protected32, {0x0F, 0xAF, 0xC1}, 0x2000},
        {"SHLD by CL = 1: CL may be 0 next time", Mode::Protected32, {0x0F, 0xA5, 0xC8}, 0xE000},
        {"SHLD by 32: no shift, no flag", Mode::Protected32, {0x0F, 0xA4, 0xC8, 32}, 0xE000},
        {"XADD to memory: stores, clears the six", Mode::Protected32, {0x0F, 0xC1, 0x03}, 0x8000},
        {"SETE to memory: a store", Mode::Protected32, {0x0F, 0x94, 0x03}, 0x0000},
        {"CMPXCHG", Mode::Protected32, {0x0F, 0xB1, 0xC8}, 0x2000},
        {"XADD", Mode::Protected32, {0x0F, 0xC1, 0xC8}, 0x2000},
        {"BT changes CF only", Mode::Protected32, {0x0F, 0xA3, 0xC8}, 0x0000},
        {"RDTSC", Mode::Protected32, {0x0F, 0x31}, 0xE000},
        {"CLTS", Mode::Protected32, {0x0F, 0x06}, 0xE000},
        {"hint NOP", Mode::Protected32, {0x0F, 0x1F, 0xC0}, 0xE000},
        {"MOV EAX, CR0", Mode::Protected32, {0x0F, 0x20, 0xC0}, 0xE000},
        {"RDRAND (Ivy Bridge)", Mode::Protected32, {0x0F, 0xC7, 0xF0}, 0x2000, 0x7A80},
        {"SWAPGS", Mode::Long64, {0x0F, 0x01, 0xF8}, 0xE000},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode, c.model);
        X86Gpr[kRegRcx] = 1;
        CodeCacheEntry entry{};
        entry.Flags = 0x4123;
        JitFlagClassRecording = 1;
        Run(c.code, &entry);
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(entry.Flags, c.flagClass | 0x0123);
        JitFlagClassRecording = 0;
        entry.Flags = 0x4123;
        Run(c.code, &entry);
        EXPECT_EQ(entry.Flags, 0x4123);
    }
}

}  // namespace
