// Jcc, JMP, CALL, RET and the LOOP family: the target by operand size with
// its wrap and limit, the counter by address size, the cycle column of a
// branch not taken, the runner's position moving with RIP, and what a
// faulting branch leaves.
#include <gtest/gtest.h>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

// Runs single near branches from tables and compares the pending vector, RIP, RCX and RSP with
// worked-out values, for faulting branches as well, so a counter or stack pointer changed too
// early is caught. NearBranchTest::Run prepares the state and checks it; the call and return table
// also needs return addresses in memory before each row and reads back what a CALL pushed. The
// last test calls Execute directly, to see the cycle count and the runner's position.
constexpr u64 kZf = 0x40;

struct BranchCase {
    const char* name;
    Mode mode;
    u32 at;
    Bytes code;
    u64 flags;
    u64 rcx;
    u64 rsp;
    u64 rip;  // after; for a fault, the RIP the fetches left
    u64 rcxAfter;
    u64 rspAfter;
    // -1 means that no exception is pending; 13 is the general protection fault of a bad target.
    i32 vector = -1;
    // Because 0 stands for the limit the mode came with, a row cannot ask for a limit of 0.
    u32 csLimit = 0;  // when not 0, replaces the CS limit
};

class NearBranchTest : public InstructionTest {
protected:
    // Enter comes first, as the limit, flags and registers of the row must override the state it
    // sets up.
    void Run(const BranchCase& c) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        if (c.csLimit) X86SegCs.Limit = c.csLimit;
        X86Rflags = 0x2 | c.flags;
        X86Gpr[kRegRcx] = c.rcx;
        X86Gpr[kRegRsp] = c.rsp;
        Interpret(c.code, c.at);
        EXPECT_EQ(Pending(), c.vector);
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86Gpr[kRegRcx], c.rcxAfter);
        EXPECT_EQ(X86Gpr[kRegRsp], c.rspAfter);
    }
};

TEST_F(NearBranchTest, TargetsCountersAndFaults) {
    // A count of 5 under a marked upper half: LOOP on CX must give AAAAAAAA00000004, while a
    // 32-bit write would clear the marker.
    constexpr u64 rcx = 0xAAAAAAAA00000005ull;
    // Displacements count from the instruction's end: 17C03 - 10 = 17BF3, cut by 66 to 7BF3. FE is
    // -2, back to the LOOP itself. An RCX of 10000 has CX 0 but ECX not 0, so JCXZ jumps and JECXZ
    // does not.
    const BranchCase cases[] = {
        {"JMP rel8 wraps IP at 64 KB", Mode::Real, 0xFFEE, {0xEB, 0x20}, 0, 1, 0x7000, 0x0010, 1, 0x7000},
        {"66 JE in 32-bit code cuts the target to 16 bits", Mode::Protected32, 0x17C00, {0x66, 0x74, 0xF0}, kZf, 1,
         0x7000, 0x7BF3, 1, 0x7000},
        {"JE not taken", Mode::Protected32, kCode, {0x74, 0x40}, 0, 1, 0x7000, kCode + 2, 1, 0x7000},
        {"a taken JMP above the CS limit", Mode::Protected32, kCode, {0xE9, 0x00, 0x10, 0, 0}, 0, 1, 0x7000,
         kCode + 5, 1, 0x7000, 13, 0x7FFF},
        {"a JE not taken is not checked", Mode::Protected32, kCode, {0x74, 0x7F}, 0, 1, 0x7000, kCode + 2, 1,
         0x7000, -1, 0x7C01},
        {"64-bit JMP has no limit", Mode::Long64, kCode, {0xE9, 0, 0, 0, 0x40}, 0, 1, 0x7000, kCode + 5 + 0x40000000,
         1, 0x7000, -1, 0x7FFF},
        {"LOOP with CX 1 falls through", Mode::Real, kCode, {0xE2, 0xFE}, 0, 0x10001, 0x7000, kCode + 2, 0x10000,
         0x7000},
        {"LOOP with CX 0 runs FFFF more times", Mode::Real, kCode, {0xE2, 0xFE}, 0, 0x10000, 0x7000, kCode,
         0x1FFFF, 0x7000},
        {"67 LOOP counts with ECX and clears the rest", Mode::Real, kCode, {0x67, 0xE2, 0xFD}, 0,
         0xAAAAAAAA00000002ull, 0x7000, kCode, 1, 0x7000},
        {"LOOPE with ZF 0 falls through", Mode::Real, kCode, {0xE1, 0xFE}, 0, rcx, 0x7000, kCode + 2, rcx - 1,
         0x7000},
        {"LOOPE with ZF 1", Mode::Real, kCode, {0xE1, 0xFE}, kZf, rcx, 0x7000, kCode, rcx - 1, 0x7000},
        {"LOOPNE with ZF 0", Mode::Real, kCode, {0xE0, 0xFE}, 0, rcx, 0x7000, kCode, rcx - 1, 0x7000},
        {"JCXZ looks at CX only", Mode::Real, kCode, {0xE3, 0x10}, 0, 0x10000, 0x7000, kCode + 0x12, 0x10000,
         0x7000},
        {"67 JECXZ looks at ECX", Mode::Real, kCode, {0x67, 0xE3, 0x10}, 0, 0x10000, 0x7000, kCode + 3, 0x10000,
         0x7000},
        {"JRCXZ in 64-bit code", Mode::Long64, kCode, {0xE3, 0x10}, 0, 0x100000000ull, 0x7000, kCode + 2,
         0x100000000ull, 0x7000},
        {"LOOP to a target above the limit keeps ECX", Mode::Protected32, kCode, {0xE2, 0x7F}, 0, 3, 0x7000,
         kCode + 2, 3, 0x7000, 13, 0x7C01},
    };
    for (const BranchCase& c : cases) Run(c);
}

TEST_F(NearBranchTest, CallsAndReturns) {
    // RET 4 with ESP 1FFFE moves only SP: FFFE + 2 + 4 wraps to 0004 and the upper word stays,
    // giving 10004.
    const BranchCase cases[] = {
        {"CALL rel32 in 64-bit code pushes 8 bytes", Mode::Long64, kCode, {0xE8, 0x10, 0, 0, 0}, 0, 1, 0x7000,
         kCode + 5 + 0x10, 1, 0x6FF8},
        {"CALL rel16 in 16-bit code", Mode::Real, kCode, {0xE8, 0x00, 0xF0}, 0, 1, 0x7000, (kCode + 3 + 0xF000) & 0xFFFF,
         1, 0x6FFE},
        {"CALL to above the limit pushes nothing", Mode::Protected32, kCode, {0xE8, 0, 0x10, 0, 0}, 0, 1, 0x7000,
         kCode + 5, 1, 0x7000, 13, 0x7FFF},
        {"RET 4 on a 16-bit stack at FFFE wraps", Mode::Real, kCode, {0xC2, 0x04, 0x00}, 0, 1, 0x1FFFE, 0x1234, 1,
         0x10004},
        {"RET above the limit leaves ESP", Mode::Protected32, kCode, {0xC3}, 0, 1, 0x7000, kCode + 1, 1, 0x7000, 13,
         0x1000},
        {"66 RET in 32-bit code zero-extends IP", Mode::Protected32, 0x10000, {0x66, 0xC3}, 0, 1, 0x7000, 0x1234, 1,
         0x7002},
        {"RET 8 in 64-bit code", Mode::Long64, kCode, {0xC2, 0x08, 0x00}, 0, 1, 0x7000, 0x0000567800001234ull, 1,
         0x7010},
        {"RET to a non-canonical address leaves RSP", Mode::Long64, kCode, {0xC3}, 0, 1, 0x7100, kCode + 1, 1,
         0x7100, 13},
    };
    for (const BranchCase& c : cases) {
        // One quadword serves three operand sizes: a RET pops 1234, 00001234 or 0000567800001234
        // from it.
        Put<u64>(0x7000, 0x0000567800001234ull);
        // Bit 62 is set and bit 63 clear, so the address is not canonical.
        Put<u64>(0x7100, 0x5678000000001234ull);
        // The 16-bit stack row has ESP 1FFFE, but its RET must read here, through SP alone.
        Put<u16>(0xFFFE, 0x1234);
        Run(c);
        // A faulting CALL pushed nothing to read. The test looks at the first byte only, so a CALL
        // row with a prefix would skip this check.
        if (c.vector < 0 && c.code[0] == 0xE8) {
            // The return address: the instruction's end.
            const u64 pushed = c.mode == Mode::Long64 ? Get<u64>(c.rspAfter) : Get<u16>(c.rspAfter);
            EXPECT_EQ(pushed, c.at + c.code.size()) << c.name;
        }
    }
}

// A taken branch moves the runner's position by what it moves RIP; a
// branch not taken charges the second cycle column.
TEST_F(NearBranchTest, PositionAndCycleColumns) {
    Enter(Mode::Protected32);
    // Two entries per opcode, taken first; 7 and 3 differ so that the returned cycles tell which
    // was used.
    X86CycleTable[0x74 * 2] = 7;
    X86CycleTable[0x74 * 2 + 1] = 3;
    machine->Load(kCode, {0x74, 0x10});
    // Only the change counts, so 100 is an arbitrary start. The position gains the displacement
    // 10, while RIP gains 12 with the two instruction bytes.
    JitCodePos = 100;
    X86Rflags = 0x2 | kZf;
    EXPECT_EQ(Execute(kCode), 7);
    EXPECT_EQ(X86Rip, kCode + 0x12);
    EXPECT_EQ(JitCodePos, 100 + 0x10);
    JitCodePos = 100;
    X86Rflags = 0x2;
    EXPECT_EQ(Execute(kCode), 3);
    EXPECT_EQ(JitCodePos, 100);
    // Across the 64 KB wrap in 16-bit code: by the distance from IP FFF0 to
    // 0010, backwards.
    Enter(Mode::Real);
    machine->Load(0xFFEE, {0xEB, 0x20});
    JitCodePos = 0x20;
    Execute(0xFFEE);
    // 30 - FFF0 is -FFC0, a negative position; adding the plain displacement would give 40.
    EXPECT_EQ(JitCodePos, 0x20 + 0x10 - 0xFFF0);
    EXPECT_EQ(X86Rip, 0x10u);
}

}  // namespace
