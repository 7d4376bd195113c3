// The code-cache runner: one instruction for a budget of 0, budgets that
// end inside a page, crossings of 1 KB and 4 KB code pages, a code page
// above the directly indexed range, an instruction remapping its own code
// page, exceptions that end the slice after
// their delivery, the event check's cost, interrupts and their hold-off,
// STI; HLT, and shutdown.
#include <gtest/gtest.h>

#include <span>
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

struct RemapCase {
    const char* name;
    Bytes code;      // at linear kCode; two INC EAX at incAt, then CLI, HLT
    u32 incAt;
    bool newDirectory;  // a copy of the tables at 0x300000 with the new entry
    u32 eax;
};

// An instruction that falls through but maps the code's linear page to
// another physical page: the next entry is the new page's, never the old
// page's next byte.
TEST_F(RunnerTest, AnInstructionRemappingTheCodePageIsFollowedByTheNewPagesEntry) {
    constexpr u32 kTable0 = guest::kPageTables + 0x1000, kNewPage = 0x200000;
    const RemapCase cases[] = {
        {"PTE rewritten, INVLPG",
         {0xC7, 0x05, 0x1C, 0x10, 0x10, 0x00, 0x07, 0x00, 0x20, 0x00, 0x0F, 0x01, 0x3D, 0x00, 0x7C, 0x00, 0x00},
         17, false, 0xFFFFFFFE},
        {"MOV CR3 to tables mapping the page elsewhere", {0xB8, 0x00, 0x00, 0x30, 0x00, 0x0F, 0x22, 0xD8}, 8, true,
         0x2FFFFE},
    };
    for (const RemapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Enter(Mode::Paged32);
        Bytes oldCode = c.code, newCode = c.code;
        oldCode.insert(oldCode.end(), {kIncAx, kIncAx, 0xFA, 0xF4});
        newCode.insert(newCode.end(), {0x48, 0x48, 0xFA, 0xF4});
        Code(kCode, oldCode);
        Code(kNewPage + (kCode & 0xFFF), newCode);
        if (c.newDirectory) {
            std::memcpy(machine->Ram() + 0x300000, machine->Ram() + guest::kPageTables, 0x1000);
            std::memcpy(machine->Ram() + 0x301000, machine->Ram() + kTable0, 0x1000);
            machine->Put<u32>(0x300000, 0x301007);
            machine->Put<u32>(0x301000 + 4 * (kCode >> 12), kNewPage | 7);
        }
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        EXPECT_EQ(static_cast<u32>(X86Gpr[kRegRax]), c.eax);
        const u64 halt = kNewPage + (kCode & 0xFFF) + c.incAt + 3;
        ASSERT_NE(JitCurPage, nullptr);
        EXPECT_EQ(JitCurPage->base, halt & JitPageMask);
        EXPECT_EQ(JitCurEntry, JitPageEntries + (halt - JitCurPage->base));
        // The two DEC EAX ran on the new page's entries, none on the old one's.
        const u64 dec = halt - 3;
        ASSERT_EQ(dec & JitPageMask, JitCurPage->base);
        for (u64 at : {dec, dec + 1}) EXPECT_EQ(JitPageEntries[at - JitCurPage->base].Opcode, 0x48) << at;
        const u32 old = kCode + c.incAt;
        if (const CodePageRecord* r = JitPageTable[old >> 10]; r && r->valid && r->base == (old & JitPageMask)) {
            EXPECT_NE(r->entries[old - r->base].Opcode, 0x48);
        }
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

// ---- interrupts ---------------------------------------------------------------

TEST_F(RunnerTest, TheTwoChecksAfterAnInterruptTakeNone) {
    // Trap gates keep IF set in the handlers: the second request waits
    // for the third check after the first delivery.
    Enter(Mode::Protected32);
    constexpr u32 kIdt = 0x800, kFirst = 0x9000, kSecond = 0x9800;
    for (const auto& [vector, target] : {std::pair{0x40u, kFirst}, std::pair{0x41u, kSecond}}) {
        machine->Put<u32>(kIdt + 8 * vector, (guest::kCode32 << 16) | (target & 0xFFFF));
        machine->Put<u32>(kIdt + 8 * vector + 4, (target & 0xFFFF0000) | 0x8F00);
    }
    X86IdtrBase = kIdt;
    X86IdtrLimit = 0x7FF;
    Bytes first = Repeat(kIncAx, 16);
    first.insert(first.end(), {0xEB, 0xFE});
    Code(kFirst, first);
    Code(kSecond, {0x43, 0xEB, 0xFE});
    Code(kCode, Repeat(kNop, 16));
    X86Rflags |= 0x200;
    machine->requests.push_back({0x40, 0, true});
    machine->requests.push_back({0x41, 0, true});
    machine->cpu->Run(2000);
    EXPECT_EQ(machine->acknowledged, 2u);
    EXPECT_EQ(Ax(), 3);
    EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, 1u);
}

struct HaltCase {
    const char* name;
    Bytes halt;
    i32 passCount;
};

TEST_F(RunnerTest, StiHaltWithARequestPendingReturnsBehindTheHalt) {
    const HaltCase cases[] = {
        {"HLT waiting", {0xF4}, 0},
        {"CS: HLT waiting", {0x2E, 0xF4}, 0},
        {"HLT passing twice", {0xF4}, 2},
        {"HLT always passing", {0xF4}, -1},
        {"CS: HLT always passing", {0x2E, 0xF4}, -1},
    };
    for (const HaltCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Real);
        machine->acknowledged = 0;
        X86HaltRepeatCount = c.passCount;
        Vector(0x40, kHandler);
        Code(kHandler, {0x43, 0xCF});  // INC BX; IRET
        // STI; HLT; INC CX; JMP $
        Bytes code = {0xFB};
        code.insert(code.end(), c.halt.begin(), c.halt.end());
        code.insert(code.end(), {0x41, 0xEB, 0xFE});
        Code(kCode, code);
        machine->requests.push_back({0x40, 0, true});
        for (int i = 0; i < 40; ++i) machine->cpu->Run(0);
        const u32 behind = kCode + 1 + static_cast<u32>(c.halt.size());
        // Once, and after the HLT: the frame holds IP, CS, FLAGS.
        EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, 1u);
        EXPECT_EQ(machine->acknowledged, 1u);
        EXPECT_EQ(machine->Get<u16>(0x7000 - 6), behind);
        EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 1u);
        EXPECT_EQ(X86Rip, behind + 1);
        EXPECT_EQ(X86HaltRepeatCount, c.passCount > 0 ? c.passCount - 1 : c.passCount);
    }
}

// A HLT that waits ends its slice where it runs: the rest of the budget
// passes as idle cycles at once, none of it spent running the HLT again;
// the next call finds the wait and spends all of its budget idle. A HLT
// that passes (a repeat count) runs on within the call.
TEST_F(RunnerTest, AHaltThatWaitsSpendsTheRestOfItsBudgetIdle) {
    struct Case {
        const char* name;
        i32 passCount;
        u64 leastIdle;  // of the two calls' 2 x 50000 cycles
    };
    // CLI, the HLT's first run and the call's first entry cost under 64.
    const Case cases[] = {{"waiting", 0, 100000 - 64}, {"always passing", -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Real);
        X86HaltRepeatCount = c.passCount;
        X86Gpr[kRegRcx] = 0;
        Code(kCode, {0xFA, 0xF4, 0x41, 0xEB, 0xFC});  // CLI; HLT; INC CX; JMP to the HLT
        const u64 idle = machine->cpu->GetIdleCycles();
        // A slice that runs may end a few cycles behind its budget.
        EXPECT_GE(machine->cpu->Run(50000), 50000);
        EXPECT_GE(machine->cpu->Run(50000), 50000);
        const u64 spent = machine->cpu->GetIdleCycles() - idle;
        if (c.leastIdle != 0) {
            EXPECT_GE(spent, c.leastIdle);
            EXPECT_EQ(X86Rip, kCode + 1);
            EXPECT_EQ(X86Gpr[kRegRcx] & 0xFFFF, 0u);
        } else {
            EXPECT_EQ(spent, 0u);
            EXPECT_GT(X86Gpr[kRegRcx] & 0xFFFF, 1000u);
        }
    }
}

// ---- single-step -------------------------------------------------------------

struct StepCase {
    const char* name;
    Bytes code;
    bool trapFlag;
    u16 stackWord;  // the word at SS:SP, for POP SS and POPF
    // Instructions that run before the #DB is delivered, and the IP it
    // returns to.
    int before;
    u32 returnIp;
};

TEST_F(RunnerTest, SingleStepTrapsAfterTheInstructionTheTrapFlagCovers) {
    const StepCase cases[] = {
        {"TF set", {kIncAx, kIncAx}, true, 0, 1, kCode + 1},
        {"POP SS holds the trap for one instruction", {0x17, kIncAx, kIncAx}, true, 0, 2, kCode + 2},
        {"POPF setting TF traps after the next", {0x9D, kIncAx, kIncAx}, false, 0x0102, 2, kCode + 2},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Real);
        Vector(1, kHandler);
        Code(kHandler, Repeat(kNop, 4));
        Code(kCode, c.code);
        machine->Put<u16>(0x7000, c.stackWord);
        if (c.trapFlag) X86Rflags |= 0x100;
        for (int i = 0; i < c.before; ++i) {
            EXPECT_NE(X86Rip, kHandler) << "after instruction " << i;
            machine->cpu->Run(0);
        }
        EXPECT_EQ(X86Rip, kHandler);
        // The frame: IP, CS, FLAGS below where SP stood.
        const u16 sp = static_cast<u16>(X86Gpr[kRegRsp]);
        EXPECT_EQ(machine->Get<u16>(sp), c.returnIp);
        EXPECT_NE(machine->Get<u16>(sp + 4) & 0x100, 0);
        EXPECT_EQ(X86Rflags & 0x100, 0u);
    }
}

// ---- cycles --------------------------------------------------------------------

struct CostCase {
    const char* name;
    Bytes code;
    i32 cycles;  // from the built-in table
};

// One instruction a call, IF clear: each call returns the instruction's
// cost alone.
TEST_F(RunnerTest, AFixedSequenceCostsWhatTheCycleTablePredicts) {
    const CostCase real[] = {
        {"ADD [BX],AL", {0x00, 0x07}, 3},
        {"ADD AL,CL", {0x00, 0xC8}, 1},
        {"CMP AL,AL", {0x38, 0xC0}, 1},
        {"JZ taken", {0x74, 0x00}, 1},
        {"JNZ not taken", {0x75, 0x00}, 1},
        {"LOOP taken (CX 2)", {0xE2, 0xFE}, 6},
        {"LOOP not taken (CX 1)", {}, 5},
        {"CS: ADD AL,CL", {0x2E, 0x00, 0xC8}, 2},
        {"LOCK ADD [BX],AL", {0xF0, 0x00, 0x07}, 3},
        {"MOV ECX,7", {0x66, 0xB9, 0x07, 0x00, 0x00, 0x00}, 2},
        {"XOR EDX,EDX", {0x66, 0x31, 0xD2}, 2},
        {"DIV ECX", {0x66, 0xF7, 0xF1}, 1 + 25 + 16},
        {"DIV CX", {0xF7, 0xF1}, 25},
    };
    const CostCase long64[] = {
        {"REX.W ADD RAX,RCX", {0x48, 0x01, 0xC8}, 1},
        {"XOR EDX,EDX", {0x31, 0xD2}, 1},
        {"REX.W DIV RCX", {0x48, 0xF7, 0xF1}, 25 + 35},
    };
    for (const auto& [mode, cases] :
         {std::pair{Mode::Real, std::span<const CostCase>(real)}, std::pair{Mode::Long64, std::span<const CostCase>(long64)}}) {
        Enter(mode);
        Bytes code;
        for (const CostCase& c : cases) code.insert(code.end(), c.code.begin(), c.code.end());
        Code(kCode, code);
        X86Gpr[kRegRbx] = 0x9000;
        X86Gpr[kRegRcx] = 2;
        X86Gpr[kRegRax] = 100;
        for (const CostCase& c : cases) EXPECT_EQ(machine->cpu->Run(0), c.cycles) << c.name;
        EXPECT_EQ(X86PendingExceptionStack.topVector, -1);
    }
}

// ---- deliveries that fault -----------------------------------------------------

class DeliveryFaultTest : public RunnerTest {
protected:
    static constexpr u32 kIdt = 0x800;
    // A 32-bit interrupt gate to target, or a gate not present.
    void Gate(u32 vector, u32 target, bool present = true) {
        machine->Put<u32>(kIdt + 8 * vector, (guest::kCode32 << 16) | (target & 0xFFFF));
        machine->Put<u32>(kIdt + 8 * vector + 4, (target & 0xFFFF0000) | (present ? 0x8E00 : 0x0E00));
    }
    void SetUp() override {
        RunnerTest::SetUp();
        Enter(Mode::Protected32);
        X86IdtrBase = kIdt;
        X86IdtrLimit = 0x7FF;
        X86Gpr[kRegRbx] = 0x1234;
    }
};

TEST_F(DeliveryFaultTest, AFaultDeliveringAnExceptionBecomesADoubleFault) {
    Gate(0, 0, false);
    Gate(8, kHandler);
    Code(kHandler, Repeat(kNop, 4));
    // DIV CL with CL 0.
    Code(kCode, {0xB1, 0x00, 0xF6, 0xF1});
    machine->cpu->Run(1000);
    EXPECT_EQ(X86Rip, kHandler);
    // #DF pushes error code 0 above nothing else of the first fault.
    EXPECT_EQ(machine->Get<u32>(static_cast<u32>(X86Gpr[kRegRsp])), 0u);
    EXPECT_EQ(machine->Get<u32>(static_cast<u32>(X86Gpr[kRegRsp]) + 4), kCode + 2);
    EXPECT_EQ(X86CpuMode, 1u);
    EXPECT_EQ(X86Gpr[kRegRbx], 0x1234u);
    EXPECT_EQ(X86Halted, 0);
}

TEST_F(DeliveryFaultTest, AFaultDeliveringAnInterruptIsTakenAndTheRequestStays) {
    Gate(0x40, 0, false);
    Gate(11, kHandler);
    Code(kHandler, {0xEB, 0xFE});
    Code(kCode, Repeat(kNop, 16));
    X86Rflags |= 0x200;
    machine->requests.push_back({0x40, 0, true});
    machine->cpu->Run(1000);
    EXPECT_EQ(X86Rip, kHandler);
    // #NP for the IDT entry, external: (0x40 x 8) | IDT | EXT.
    EXPECT_EQ(machine->Get<u32>(static_cast<u32>(X86Gpr[kRegRsp])), 0x40u * 8 + 3);
    EXPECT_EQ(machine->acknowledged, 0u);
    EXPECT_EQ(machine->requests.size(), 1u);
}

}  // namespace
