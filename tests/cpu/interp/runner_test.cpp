// The code-cache runner: one instruction for a budget of 0, budgets that
// end inside a page, crossings of 1 KB and 4 KB code pages, a code page
// above the directly indexed range, exceptions that end the slice after
// their delivery, the event check's cost, interrupts and their hold-off,
// STI; HLT, and shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_machine.h"

namespace {

using guest::Mode;
using Bytes = std::vector<u8>;

constexpr u8 kIncAx = 0x40, kNop = 0x90;
constexpr u32 kCode = 0x7C00;
// Real-mode interrupt handlers live here; IVT entries point at them.
constexpr u32 kHandler = 0x9000;

class RunnerTest : public ::testing::Test {
protected:
    void Start(i32 cacheMode = 1) {
        machine.reset();
        machine = guest::StartMachine(16ull << 20, cacheMode);
        ASSERT_TRUE(machine);
    }
    void SetUp() override { Start(); }

    void Enter(Mode mode, u32 entry = kCode) { ASSERT_TRUE(machine->Enter(mode, entry, 0x7000)); }
    void Code(u32 at, const Bytes& bytes) { machine->Load(at, bytes); }
    static Bytes Repeat(u8 byte, size_t n) { return Bytes(n, byte); }
    // IVT entry of vector: handler at kHandler + offset in segment 0.
    void Vector(u32 vector, u32 target) { machine->Put<u32>(4 * vector, target); }
    static u16 Ax() { return static_cast<u16>(X86Gpr[kRegRax]); }

    std::unique_ptr<guest::CGuestMachine> machine;
};

TEST_F(RunnerTest, ABudgetOfZeroRunsOneInstructionAndReturnsItsCycles) {
    Enter(Mode::Real);
    Code(kCode, Repeat(kIncAx, 8));
    const u64 before = machine->cpu->GetCycleCount();
    EXPECT_EQ(machine->cpu->Run(0), 1);
    EXPECT_EQ(Ax(), 1);
    EXPECT_EQ(X86Rip, kCode + 1);
    EXPECT_EQ(machine->cpu->GetCycleCount(), before + 1);
    // An instruction that costs nothing still counts one cycle.
    X86CycleTable[kIncAx * 2] = 0;
    EXPECT_EQ(machine->cpu->Run(0), 1);
    EXPECT_EQ(Ax(), 2);
}

struct BudgetCase {
    const char* name;
    bool interruptsOn;
    i32 budget;
    u16 executed;  // INC AX of 1 cycle each
    i32 consumed;
};

TEST_F(RunnerTest, ABudgetEndingInsideAPageStopsBeforeTheNextEntry) {
    // The first event check with IF set finds no request: 1 cycle, and the
    // slice goes on in the fast path; with IF clear every entry is checked
    // for free.
    const BudgetCase cases[] = {
        {"IF clear", false, 10, 10, 10},
        {"IF set", true, 10, 9, 10},
        {"IF set, one cycle", true, 1, 1, 2},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Real);
        if (c.interruptsOn) X86Rflags |= 0x200;
        Code(kCode, Repeat(kIncAx, 64));
        const u64 before = machine->cpu->GetCycleCount();
        EXPECT_EQ(machine->cpu->Run(c.budget), c.consumed);
        EXPECT_EQ(Ax(), c.executed);
        EXPECT_EQ(X86Rip, kCode + c.executed);
        EXPECT_EQ(machine->cpu->GetCycleCount(), before + c.consumed);
    }
}

struct CrossingCase {
    const char* name;
    i32 cacheMode;
    u32 start;
    u64 nextPage;  // the page the run ends in
};

TEST_F(RunnerTest, CodeCrossesOneAndFourKilobytePagesInOneRun) {
    const CrossingCase cases[] = {
        {"1 KB pages, 1 KB boundary", 1, 0x83F0, 0x8400},
        {"1 KB pages, 4 KB boundary", 1, 0x8FF0, 0x9000},
        {"4 KB pages, 1 KB boundary", 5, 0x83F0, 0x8000},
        {"4 KB pages, 4 KB boundary", 5, 0x8FF0, 0x9000},
    };
    for (const CrossingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.cacheMode);
        Enter(Mode::Protected32, c.start);
        X86Rflags |= 0x200;
        Code(c.start, Repeat(kIncAx, 64));
        EXPECT_EQ(machine->cpu->Run(33), 33);
        EXPECT_EQ(Ax(), 32);
        EXPECT_EQ(X86Rip, c.start + 32);
        ASSERT_NE(JitCurPage, nullptr);
        EXPECT_EQ(JitCurPage->base, c.nextPage);
        EXPECT_TRUE(JitCurPage->valid);
    }
}

TEST_F(RunnerTest, APageAboveTheIndexedRangeRunsThroughAHighRecord) {
    static u8 rom[4096];
    std::fill(std::begin(rom), std::end(rom), kIncAx);
    constexpr u32 kRom = 0xFFFFF000;
    ASSERT_TRUE(machine->GetMemoryMap()->MapHostBuffer(kRom >> 10, 4, rom, true, false));
    ASSERT_GT(kRom, JitDirectLimit);
    Enter(Mode::Protected32, kRom);
    EXPECT_EQ(machine->cpu->Run(16), 16);
    EXPECT_EQ(Ax(), 16);
    ASSERT_NE(JitCurPage, nullptr);
    EXPECT_EQ(JitCurPage->base, kRom);
    EXPECT_GE(JitCurPage->index, JitRecordCount - kHighCodeRecords);
}

TEST_F(RunnerTest, AnExceptionEndsTheSliceAfterItsDeliveryAndARestartCostsTen) {
    Enter(Mode::Real);
    Vector(7, kHandler);
    Code(kHandler, Repeat(kIncAx, 8));
    // An x87 escape with CR0.TS: #NM, raised by the frame for 1 cycle.
    Code(kCode, {kIncAx, 0xD8, 0xC0, kIncAx});
    X86FpuTrapFlag = 1;
    X86CycleTable[0xCD * 2] = 0;  // delivery cost
    EXPECT_EQ(machine->cpu->Run(1000), 1 + 1 + 10);
    EXPECT_EQ(Ax(), 1);
    EXPECT_EQ(X86Rip, kHandler);
    EXPECT_EQ(X86PendingExceptionStack.topVector, -1);
    // The frame pushed the address of the escape: the restart point.
    EXPECT_EQ(machine->Get<u16>(0x7000 - 6), kCode + 1);
}

TEST_F(RunnerTest, APageOfPrefixesRaisesGeneralProtectionAndRunReturns) {
    Enter(Mode::Real);
    Vector(13, kHandler);
    Code(kHandler, Repeat(kIncAx, 8));
    Code(kCode, Repeat(0x26, 0x1000));
    EXPECT_LT(machine->cpu->Run(100000), 100000);
    EXPECT_EQ(X86Rip, kHandler);
    EXPECT_EQ(machine->Get<u16>(0x7000 - 6), kCode);
}

TEST_F(RunnerTest, ShutdownFetchesNothing) {
    Enter(Mode::Real);
    Code(kCode, Repeat(kIncAx, 8));
    X86EnterShutdown();
    ASSERT_EQ(X86Halted, 1);
    EXPECT_EQ(machine->cpu->Run(500), 500);
    EXPECT_EQ(Ax(), 0);
    EXPECT_EQ(X86Rip, kCode);
}

}  // namespace
