// MOVS, CMPS, STOS, LODS and SCAS, single and repeated: index and count
// registers by address size and direction, the source segment override,
// REPE and REPNE, the restart of an unfinished repeat, a fault in the
// middle of a run, and the FS/GS base of 64-bit addressing.
#include <gtest/gtest.h>

#include <cstring>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

constexpr u64 kDf = 0x400, kZf = 0x40;

class StringsTest : public InstructionTest {
protected:
    // Runs the instruction at kCode until RIP leaves it, at most limit
    // times; the number of executions.
    int RunRepeat(const Bytes& code, int limit = 100) {
        machine->Load(kCode, code);
        int runs = 0;
        do {
            Execute(kCode);
            ++runs;
        } while (X86Rip == kCode && Pending() < 0 && runs < limit);
        return runs;
    }
    void Fill(u32 at, const char* text) { std::memcpy(machine->Ram() + at, text, std::strlen(text)); }
};

TEST_F(StringsTest, SingleElementsStepByDirectionAndAddressSize) {
    const Case cases[] = {
        {"MOVSD with DF 1 lowers SI and DI by 4", Mode::Real, {0x66, 0xA5}, {{RSI, 0x9000}, {RDI, 0x9100}},
         {{RSI, 0x8FFC}, {RDI, 0x90FC}}, -1, 0x9100, 0x44332211, [] { X86Rflags |= kDf; X86DirectionStep = -1; }},
        {"STOSB at DI FFFF wraps DI to 0", Mode::Real, {0xAA}, {{RDI, 0x1234FFFF}, {RAX, 0x5A}}, {{RDI, 0x12340000}},
         -1, 0xFFFF, 0x5A, nullptr, 1},
        {"32-bit addressing clears the upper halves", Mode::Long64, {0x67, 0xA4},
         {{RSI, 0xFFFFFFFF00009000}, {RDI, 0xFFFFFFFF00009100}}, {{RSI, 0x9001}, {RDI, 0x9101}}, -1, 0x9100, 0x11,
         nullptr, 1},
        {"LODSD clears the upper half of RAX", Mode::Long64, {0xAD}, {{RSI, 0x9000}, {RAX, ~0ull}},
         {{RSI, 0x9004}, {RAX, 0x44332211}}},
        {"LODSW keeps the rest of RAX", Mode::Protected32, {0x66, 0xAD}, {{RSI, 0x9000}, {RAX, ~0ull}},
         {{RSI, 0x9002}, {RAX, 0xFFFFFFFFFFFF2211}}},
        {"an ES: override is the source of MOVS", Mode::Real, {0x26, 0xA4}, {{RSI, 0x9000}, {RDI, 0x9100}},
         {{RSI, 0x9001}, {RDI, 0x9101}}, -1, 0x9100, 0x11, [] { X86LoadSegmentRegister(X86SegDs, 0x1000, 1); },
         1},
        {"the destination stays ES", Mode::Real, {0x2E, 0xAA}, {{RDI, 0x9100}, {RAX, 0x77}}, {{RDI, 0x9101}}, -1,
         0x9100, 0x77, [] { X86LoadSegmentRegister(X86SegDs, 0x1000, 1); }, 1},
        {"64-bit MOVS adds the FS base to the source", Mode::Long64, {0x64, 0x48, 0xA5},
         {{RSI, 0x9000 - 0x3000}, {RDI, 0x9100}}, {{RSI, 0x9000 - 0x3000 + 8}, {RDI, 0x9108}}, -1, 0x9100,
         0x8877665544332211, [] { X86SegFs.Base = 0x3000; }, 8},
    };
    for (const Case& c : cases) {
        Put<u64>(0x9000, 0x8877665544332211ull);
        Put<u64>(0x19000, 0xEEEEEEEEEEEEEEEEull);
        Put<u64>(0x9100, 0);
        Put<u64>(0x19100, 0);
        RunCase(c);
    }
}

TEST_F(StringsTest, RepeatedCompareAndScan) {
    Enter(Mode::Real);
    Fill(0x9000, "abc");
    Fill(0x9100, "abc");
    X86Gpr[kRegRsi] = 0x9000;
    X86Gpr[kRegRdi] = 0x9100;
    X86Gpr[kRegRcx] = 3;
    EXPECT_EQ(RunRepeat({0xF3, 0xA6}), 3);
    EXPECT_EQ(X86Gpr[kRegRcx], 0u);
    EXPECT_TRUE(X86Rflags & kZf);
    EXPECT_EQ(X86Rip, kCode + 2);
    EXPECT_EQ(X86Gpr[kRegRsi], 0x9003u);

    // REPNE SCASB stops behind the match.
    Fill(0x9200, "xyz");
    X86Gpr[kRegRdi] = 0x9200;
    X86Gpr[kRegRcx] = 10;
    X86Gpr[kRegRax] = 'y';
    EXPECT_EQ(RunRepeat({0xF2, 0xAE}), 2);
    EXPECT_EQ(X86Gpr[kRegRcx], 8u);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x9202u);
    EXPECT_TRUE(X86Rflags & kZf);

    // The later of F2 and F3 decides: F3 F2 is REPNE, F2 F3 REPE.
    Fill(0x9300, "aab");
    for (const Bytes& code : {Bytes{0xF3, 0xF2, 0xAE}, Bytes{0xF2, 0xF3, 0xAE}}) {
        X86Gpr[kRegRdi] = 0x9300;
        X86Gpr[kRegRcx] = 3;
        X86Gpr[kRegRax] = 'a';
        RunRepeat(code);
        EXPECT_EQ(X86Gpr[kRegRdi], code[1] == 0xF2 ? 0x9301u : 0x9303u);
    }

    // A zero count touches nothing, flags included.
    X86Gpr[kRegRcx] = 0;
    X86Gpr[kRegRdi] = 0x9200;
    X86Rflags = 0x2 | 0x8D5;
    EXPECT_EQ(RunRepeat({0xF3, 0xA6}), 1);
    EXPECT_EQ(X86Rflags, 0x2u | 0x8D5);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x9200u);
}

TEST_F(StringsTest, RepeatedMovesRestartUntilTheCountIsSpent) {
    Enter(Mode::Protected32);
    // A zero count does nothing and completes.
    X86Gpr[kRegRcx] = 0;
    X86Gpr[kRegRsi] = 0x9000;
    EXPECT_EQ(RunRepeat({0xF3, 0xA4}), 1);
    EXPECT_EQ(X86Gpr[kRegRsi], 0x9000u);
    EXPECT_EQ(X86Rip, kCode + 2);

    // More elements than one budget pays for: the instruction runs again.
    X86Gpr[kRegRcx] = 300000;
    X86Gpr[kRegRdi] = 0x200000;
    X86Gpr[kRegRax] = 0x5A;
    const int runs = RunRepeat({0xF3, 0xAA});
    EXPECT_GT(runs, 1);
    EXPECT_EQ(X86Gpr[kRegRcx], 0u);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x200000u + 300000);
    EXPECT_EQ(Get<u8>(0x200000 + 299999), 0x5A);
}

// The fifth element is on a page that is not present: #PF, with CX, SI
// and DI telling the four that were moved.
TEST_F(StringsTest, AFaultInTheMiddleOfARepeatLeavesTheRegistersAtTheElement) {
    Enter(Mode::Paged32);
    constexpr u32 kEnd = 16u << 20;  // the first unmapped byte
    X86Gpr[kRegRsi] = kEnd - 4;
    X86Gpr[kRegRdi] = 0x9000;
    X86Gpr[kRegRcx] = 10;
    RunRepeat({0xF3, 0xA4});
    EXPECT_EQ(Pending(), 14);
    EXPECT_EQ(X86Gpr[kRegRcx], 6u);
    EXPECT_EQ(X86Gpr[kRegRsi], kEnd);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x9004u);
}

}  // namespace
