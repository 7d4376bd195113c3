// Programs that enter paged protected mode and 64-bit mode themselves from
// real mode and run two-byte instructions there (twobyte32, twobyte64):
// moves and extensions, bit tests and scans, double shifts, multiply,
// compare-exchange, FS and GS, CPUID, the time-stamp counter, MSRs,
// SYSENTER/SYSEXIT and SYSCALL/SYSRET across rings, CR8 and VMX root
// operation. The expected values are worked out by hand.
#include "program_fixture.h"

namespace {

using namespace programs;

TEST_F(ProgramTest, TwoByteInstructionsInPagedProtectedMode) {
    RunEverywhere("twobyte32", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        ExpectResults(m, 0,
                      {0xE0000011,  // the reset CR0 with PE and PG
                       0x20000,     // CR3
                       0x80, 0xFFFFFF80, 0xFFFF8180,
                       0x44332211,
                       0x80000000,  // bit 31 of the dword below the operand
                       0x3456789A, 0xF0123456,
                       1, 0,        // 2^32 does not fit: OF, low half 0
                       9, 9, 0,     // CMPXCHG: stored; then EAX loaded, ZF clear
                       13, 10,      // XADD
                       8, 31,       // BSF, BSR
                       1, 2,        // CMOVNZ not taken, CMOVZ taken
                       55,
                       0x20,        // PUSH FS, POP GS
                       0x1234, 0x10,
                       0x756E6547, 0x49656E69, 0x6C65746E,  // "GenuineIntel"
                       1,
                       3, 4,        // ECX:EBX stored
                       0x6000,
                       0x00CF9B00, 0xFFFFFFFF,
                       0x1B,        // SYSEXIT: SYSENTER_CS + 16, RPL 3
                       0x08, 0x6000,
                       0x12345,
                       1,
                       0xAAAAAA01});
        EXPECT_EQ(X86PagingOn, 1);
        EXPECT_EQ(X86Cpl, 0);
    });
}

TEST_F(ProgramTest, TwoByteInstructionsIn64BitMode) {
    RunEverywhere("twobyte64", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        ExpectResults(m, 0,
                      {0xFFFFFF80, 0xFFFFFFFF,
                       0x04030201, 0x08070605,
                       0,           // the false 32-bit CMOV cleared bits 32-63
                       1, 0x80000000,
                       1, 0x33333333,
                       5, 0,        // XADD: RAX = 2^32 + 5, RCX the old RAX
                       1,
                       0x12345678,  // 0123456789ABCDEFh << 4 | F
                       40,
                       8,
                       0x12340000,
                       0x000106A5, 0, 0,
                       7,
                       0x08, 0x2B, 0x200,
                       0,           // VMXON: VMsucceed
                       0x12345678, 0x12345678,
                       1,           // VMLAUNCH without effect keeps ZF
                       0x9000,
                       0,           // VMXOFF: VMsucceed
                       0x77,
                       0,           // F3 0F BD is BSR here
                       55});
        EXPECT_EQ(X86LongSubMode, 1);
        EXPECT_EQ(X86VmxOperation, 0);
        EXPECT_EQ(X86Cr8, 7u);
    });
}

}  // namespace
