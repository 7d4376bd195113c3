// The flag class each body leaves in its code-cache entry while the
// translator records: by opcode, and where the body decides (counts, REP
// forms, faults), by what the instruction did.
#include <gtest/gtest.h>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

constexpr u16 kNone = 0x0000, kAll = 0x2000, kReadsCarry = 0x4000, kAllButCarry = 0x6000, kCarryOverflow = 0xA000,
              kNoFlags = 0xE000;

struct ClassCase {
    const char* name;
    Mode mode;
    Bytes code;
    u16 flagClass;
    u64 rcx = 1;
};

class FlagClassTest : public InstructionTest {
protected:
    void TearDown() override {
        JitCurEntry = nullptr;
        X86RelaxedMode = 0;
        InstructionTest::TearDown();
    }
};

TEST_F(FlagClassTest, RecordedByEachBody) {
    const ClassCase cases[] = {
        {"ADD Eb,Gb", Mode::Protected32, {0x00, 0xC8}, kAll},
        {"ADC Ev,Gv", Mode::Protected32, {0x11, 0xC8}, kReadsCarry},
        {"CMP AL,Ib", Mode::Protected32, {0x3C, 0x01}, kAll},
        {"TEST Ev,Gv", Mode::Protected32, {0x85, 0xC8}, kAll},
        {"INC eAX", Mode::Protected32, {0x40}, kAllButCarry},
        {"IMUL Gv,Ev,Ib", Mode::Protected32, {0x6B, 0xC1, 3}, kCarryOverflow},
        {"DAA", Mode::Protected32, {0x27}, kNone},
        {"AAM", Mode::Protected32, {0xD4, 0x0A}, kNone},
        {"MOV Ev,Gv", Mode::Protected32, {0x89, 0xC8}, kNoFlags},
        {"PUSH eAX", Mode::Protected32, {0x50}, kNoFlags},
        {"PUSHF", Mode::Protected32, {0x9C}, kNone},
        {"POPF", Mode::Protected32, {0x9D}, kAll},
        {"SAHF", Mode::Protected32, {0x9E}, kNone},
        {"CLI", Mode::Protected32, {0xFA}, kNoFlags},
        {"HLT", Mode::Protected32, {0xF4}, kNoFlags},
        {"IN AL,Ib", Mode::Protected32, {0xE4, 0xE0}, kNoFlags},
        {"JE", Mode::Protected32, {0x74, 0x00}, kNone},
        {"CLC", Mode::Protected32, {0xF8}, kNone},
        {"MOVSB", Mode::Protected32, {0xA4}, kNoFlags},
        {"REP MOVSB", Mode::Protected32, {0xF3, 0xA4}, kNoFlags},
        {"CMPSB", Mode::Protected32, {0xA6}, kAll},
        {"REPE CMPSB with a count of 0", Mode::Protected32, {0xF3, 0xA6}, kNone, 0},
        {"REPE CMPSB", Mode::Protected32, {0xF3, 0xA6}, kNone},
        {"ADD Eb,Ib (80)", Mode::Protected32, {0x80, 0xC0, 1}, kAll},
        {"ADC Eb,Ib (80)", Mode::Protected32, {0x80, 0xD0, 1}, kReadsCarry},
        {"CMP Ev,Ib (83)", Mode::Protected32, {0x83, 0xF8, 1}, kAll},
        {"ROL by 1", Mode::Protected32, {0xD1, 0xC0}, kCarryOverflow},
        {"ROL Eb by CL 8", Mode::Protected32, {0xD2, 0xC0}, kCarryOverflow, 8},
        {"ROL by CL 0", Mode::Protected32, {0xD3, 0xC0}, kNone, 0x20},
        {"RCL by 1", Mode::Protected32, {0xD1, 0xD0}, kNone},
        {"SHL by 1", Mode::Protected32, {0xD1, 0xE0}, kAll},
        {"SAR by CL 0", Mode::Protected32, {0xD3, 0xF8}, kNone, 0},
        {"TEST Eb,Ib", Mode::Protected32, {0xF6, 0xC0, 1}, kAll},
        {"NOT", Mode::Protected32, {0xF7, 0xD0}, kNoFlags},
        {"NOT of an unmapped operand", Mode::Paged32, {0xF7, 0x15, 0, 0, 0, 2}, kNoFlags},
        {"NEG", Mode::Protected32, {0xF7, 0xD8}, kAll},
        {"MUL", Mode::Protected32, {0xF7, 0xE1}, kCarryOverflow},
        {"DIV", Mode::Protected32, {0xF7, 0xF1}, kNoFlags},
        {"DIV by 0", Mode::Protected32, {0xF7, 0xF1}, kNone, 0},
        {"INC Eb", Mode::Protected32, {0xFE, 0xC0}, kAllButCarry},
        {"PUSH Ev", Mode::Protected32, {0xFF, 0xF0}, kNoFlags},
        {"CALL Ev", Mode::Protected32, {0xFF, 0xD3}, kNone},
        {"BT Ev,Ib", Mode::Protected32, {0x0F, 0xBA, 0xE0, 1}, kNone},
        {"SLDT", Mode::Protected32, {0x0F, 0x00, 0xC0}, kNoFlags},
        {"VERR", Mode::Protected32, {0x0F, 0x00, 0xE0}, kNone},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        CodeCacheEntry entry{};
        entry.Flags = 0x0123 | kAll;
        JitFlagClassRecording = 1;
        X86Gpr[kRegRax] = 0x10;
        X86Gpr[kRegRcx] = c.rcx;
        X86Gpr[kRegRdx] = 0;
        X86Gpr[kRegRsp] = 0x7000;
        X86Gpr[kRegRsi] = X86Gpr[kRegRdi] = 0x9000;
        Put<u32>(0x7000, 0x2);
        machine->Load(kCode, c.code);
        JitCurEntry = &entry;
        Execute(kCode);
        EXPECT_EQ(entry.Flags, 0x0123 | c.flagClass);
    }
}

// Repeated CMPS and SCAS record class 1 only in the relaxed mode, and not
// for 8-byte elements or 64-bit addressing.
TEST_F(FlagClassTest, RelaxedRepeatedCompares) {
    const ClassCase cases[] = {
        {"REPE CMPSB", Mode::Protected32, {0xF3, 0xA6}, kAll},
        {"REPNE SCASD", Mode::Protected32, {0xF2, 0xAF}, kAll},
        {"REPE CMPSQ", Mode::Long64, {0xF3, 0x48, 0xA7}, kNone},
        {"REPE CMPSB with 64-bit addressing", Mode::Long64, {0xF3, 0xA6}, kNone},
        {"REPE CMPSB with 67 in 64-bit code", Mode::Long64, {0x67, 0xF3, 0xA6}, kAll},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        X86RelaxedMode = 1;
        CodeCacheEntry entry{};
        JitFlagClassRecording = 1;
        X86Gpr[kRegRcx] = 2;
        X86Gpr[kRegRsi] = X86Gpr[kRegRdi] = 0x9000;
        machine->Load(kCode, c.code);
        JitCurEntry = &entry;
        Execute(kCode);
        EXPECT_EQ(entry.Flags, c.flagClass);
    }
}

}  // namespace
