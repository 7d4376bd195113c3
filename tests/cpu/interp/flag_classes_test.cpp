// The flag class each body leaves in its code-cache entry while the
// translator records: by opcode, and where the body decides (REP forms,
// faults), by what the instruction did. A class must hold for every later
// run of the same bytes: shifts by CL or an immediate record 7 whatever
// the count, and an instruction that writes guest memory or a port records
// 4 where it would record 1, else 0.
#include <gtest/gtest.h>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

// The class sits in the top three bits of the entry's Flags, so each constant is a class number
// shifted left by 13: kAll is class 1 (0x2000), kAllStores class 4 (0x8000), kNoFlags class 7
// (0xE000). The thirteen bits below belong to the entry and must survive a recording.
constexpr u16 kNone = 0x0000, kAll = 0x2000, kReadsCarry = 0x4000, kAllButCarry = 0x6000, kAllStores = 0x8000,
              kCarryOverflow = 0xA000, kNoFlags = 0xE000;

// The expected class is held already shifted into place. RCX serves as repeat count, shift count
// in CL, divisor and plain source operand at once; its default of 1 lets a REP form run one
// element and DIV succeed, and rows that need a zero or masked count override it.
struct ClassCase {
    const char* name;
    Mode mode;
    Bytes code;
    u16 flagClass;
    u64 rcx = 1;
};

class FlagClassTest : public InstructionTest {
protected:
    // JitCurEntry points at an entry that lives in the test body's loop, so it is cleared before
    // anything else in the process can follow it. The relaxed mode is a global too and would carry
    // over into the next test.
    void TearDown() override {
        JitCurEntry = nullptr;
        X86RelaxedMode = 0;
        InstructionTest::TearDown();
    }
};

TEST_F(FlagClassTest, RecordedByEachBody) {
    // In the memory rows ModRM 0x0B is [EBX] with ECX and 0x03 is [EBX] with reg field 0; the same
    // opcode with 0xC8 or 0xC0 works on registers. Such pairs show that the class follows the
    // operand and not the opcode alone: ADD Eb,Gb gives class 1 on AL and class 4 on memory.
    const ClassCase cases[] = {
        {"ADD Eb,Gb", Mode::Protected32, {0x00, 0xC8}, kAll},
        {"ADC Ev,Gv", Mode::Protected32, {0x11, 0xC8}, kReadsCarry},
        {"CMP AL,Ib", Mode::Protected32, {0x3C, 0x01}, kAll},
        {"TEST Ev,Gv", Mode::Protected32, {0x85, 0xC8}, kAll},
        {"INC eAX", Mode::Protected32, {0x40}, kAllButCarry},
        // The products write all six: CF = OF, SF, and ZF, AF, PF 0.
        {"IMUL Gv,Ev,Ib", Mode::Protected32, {0x6B, 0xC1, 3}, kAll},
        {"IMUL Gv,Ev", Mode::Protected32, {0x0F, 0xAF, 0xC1}, kAll},
        {"DAA", Mode::Protected32, {0x27}, kNone},
        {"AAM", Mode::Protected32, {0xD4, 0x0A}, kNone},
        {"MOV Ev,Gv", Mode::Protected32, {0x89, 0xC8}, kNoFlags},
        {"MOV Ev,Gv to memory: a store", Mode::Protected32, {0x89, 0x0B}, kNone},
        {"MOV Gv,Ev from memory", Mode::Protected32, {0x8B, 0x0B}, kNoFlags},
        {"PUSH eAX: a store", Mode::Protected32, {0x50}, kNone},
        {"POP eAX", Mode::Protected32, {0x58}, kNoFlags},
        {"PUSHF", Mode::Protected32, {0x9C}, kNone},
        {"POPF", Mode::Protected32, {0x9D}, kAll},
        {"SAHF", Mode::Protected32, {0x9E}, kNone},
        {"CLI", Mode::Protected32, {0xFA}, kNoFlags},
        {"HLT", Mode::Protected32, {0xF4}, kNoFlags},
        {"IN AL,Ib", Mode::Protected32, {0xE4, 0xE0}, kNoFlags},
        {"JE", Mode::Protected32, {0x74, 0x00}, kNone},
        {"CLC", Mode::Protected32, {0xF8}, kNone},
        {"MOVSB: a store", Mode::Protected32, {0xA4}, kNone},
        {"LODSB", Mode::Protected32, {0xAC}, kNoFlags},
        {"REP MOVSB: a store", Mode::Protected32, {0xF3, 0xA4}, kNone},
        {"OUT Ib,AL: a port write", Mode::Protected32, {0xE6, 0x80}, kNone},
        {"CMPSB", Mode::Protected32, {0xA6}, kAll},
        {"REPE CMPSB with a count of 0", Mode::Protected32, {0xF3, 0xA6}, kNone, 0},
        {"REPE CMPSB", Mode::Protected32, {0xF3, 0xA6}, kNone},
        {"ADD Eb,Ib (80)", Mode::Protected32, {0x80, 0xC0, 1}, kAll},
        {"ADC Eb,Ib (80)", Mode::Protected32, {0x80, 0xD0, 1}, kReadsCarry},
        {"CMP Ev,Ib (83)", Mode::Protected32, {0x83, 0xF8, 1}, kAll},
        {"ROL by 1", Mode::Protected32, {0xD1, 0xC0}, kCarryOverflow},
        {"ROL Eb by CL 8: CL may be 0 next time", Mode::Protected32, {0xD2, 0xC0}, kNoFlags, 8},
        {"ROL by an immediate", Mode::Protected32, {0xC1, 0xC0, 3}, kNoFlags},
        {"SHL by an immediate", Mode::Protected32, {0xC1, 0xE0, 3}, kNoFlags},
        {"SHL memory by 1: a store", Mode::Protected32, {0xD1, 0x23}, kNone},
        {"ROL memory by 1: a store", Mode::Protected32, {0xD1, 0x03}, kNone},
        {"SHL memory by CL: a store", Mode::Protected32, {0xD3, 0x23}, kNone},
        {"RCR by CL", Mode::Protected32, {0xD3, 0xD8}, kNone},
        {"ROL by CL 0", Mode::Protected32, {0xD3, 0xC0}, kNoFlags, 0x20},
        {"RCL by 1", Mode::Protected32, {0xD1, 0xD0}, kNone},
        // A shift keeps AF: by one it writes CF and OF, not all six.
        {"SHL by 1", Mode::Protected32, {0xD1, 0xE0}, kCarryOverflow},
        {"SAR Eb by 1", Mode::Protected32, {0xD0, 0xF8}, kCarryOverflow},
        {"SAR by CL 0", Mode::Protected32, {0xD3, 0xF8}, kNoFlags, 0},
        {"SHLD by CL", Mode::Protected32, {0x0F, 0xA5, 0xC8}, kNoFlags, 0},
        {"SHLD memory by an immediate: a store", Mode::Protected32, {0x0F, 0xA4, 0x0B, 4}, kNone},
        {"ADD Eb,Gb to memory: stores, clears the six", Mode::Protected32, {0x00, 0x0B}, kAllStores},
        {"ADD Gb,Eb from memory", Mode::Protected32, {0x02, 0x0B}, kAll},
        {"CMP Eb,Gb with memory", Mode::Protected32, {0x38, 0x0B}, kAll},
        {"ADC Eb,Gb to memory: a store", Mode::Protected32, {0x10, 0x0B}, kNone},
        {"INC Eb in memory: a store", Mode::Protected32, {0xFE, 0x03}, kNone},
        {"ADD Ev,Ib (83) to memory", Mode::Protected32, {0x83, 0x03, 1}, kAllStores},
        {"SETE to memory: a store", Mode::Protected32, {0x0F, 0x94, 0x03}, kNone},
        {"FST to memory: a store", Mode::Protected32, {0xD9, 0x13}, kNone},
        {"TEST Eb,Ib", Mode::Protected32, {0xF6, 0xC0, 1}, kAll},
        {"NOT", Mode::Protected32, {0xF7, 0xD0}, kNoFlags},
        {"NOT of an unmapped operand", Mode::Paged32, {0xF7, 0x15, 0, 0, 0, 2}, kNone},
        {"NEG", Mode::Protected32, {0xF7, 0xD8}, kAll},
        {"MUL", Mode::Protected32, {0xF7, 0xE1}, kAll},
        {"IMUL Ev", Mode::Protected32, {0xF7, 0xE9}, kAll},
        {"DIV", Mode::Protected32, {0xF7, 0xF1}, kNoFlags},
        {"DIV by 0", Mode::Protected32, {0xF7, 0xF1}, kNone, 0},
        {"INC Eb", Mode::Protected32, {0xFE, 0xC0}, kAllButCarry},
        {"PUSH Ev: a store", Mode::Protected32, {0xFF, 0xF0}, kNone},
        {"CALL Ev", Mode::Protected32, {0xFF, 0xD3}, kNone},
        {"BT Ev,Ib", Mode::Protected32, {0x0F, 0xBA, 0xE0, 1}, kNone},
        {"SLDT", Mode::Protected32, {0x0F, 0x00, 0xC0}, kNoFlags},
        {"VERR", Mode::Protected32, {0x0F, 0x00, 0xE0}, kNone},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        CodeCacheEntry entry{};
        // Starting from a stale class 1 makes the kNone rows meaningful: they pass if the old
        // class was really cleared, leaving 0x0123. The low pattern shows that the other bits are
        // kept, so a kNoFlags row ends at 0xE123.
        entry.Flags = 0x0123 | kAll;
        JitFlagClassRecording = 1;
        X86Gpr[kRegRax] = 0x10;
        X86Gpr[kRegRcx] = c.rcx;
        // DIV ECX divides EDX:EAX. With EDX 0 and EAX 0x10 the quotient by 1 is 0x10 and fits; a
        // non-zero EDX would overflow it and turn the plain DIV row into a fault.
        X86Gpr[kRegRdx] = 0;
        X86Gpr[kRegRsp] = 0x7000;
        // Source and destination are the same address, so CMPSB compares a byte with itself and
        // finds it equal.
        X86Gpr[kRegRsi] = X86Gpr[kRegRdi] = 0x9000;
        // The stack top holds what POPF loads: just the fixed bit 1, so neither the trap flag nor
        // any status flag comes in with it. POP eAX reads the same dword.
        Put<u32>(0x7000, 0x2);
        machine->Load(kCode, c.code);
        // The entry is a new object in each pass, so the pointer has to be set again for every
        // case before the instruction runs.
        JitCurEntry = &entry;
        Execute(kCode);
        EXPECT_EQ(entry.Flags, 0x0123 | c.flagClass);
    }
}

// Repeated CMPS and SCAS record class 1 only in the relaxed mode, and not
// for 8-byte elements or 64-bit addressing.
TEST_F(FlagClassTest, RelaxedRepeatedCompares) {
    // The first row is the same code that records class 0 in the test above, where the relaxed
    // mode is off. The 67 prefix brings 64-bit code down to 32-bit addressing, so its row gets
    // class 1 again, while REX.W makes the CMPSQ elements 8 bytes wide.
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
        // The entry starts at zero, so Flags can be compared with the bare class and needs no
        // pattern in the low bits.
        CodeCacheEntry entry{};
        JitFlagClassRecording = 1;
        // Two elements make the repeat loop go round: REPE CMPSB at equal addresses finds the
        // first pair equal and goes on to the second.
        X86Gpr[kRegRcx] = 2;
        X86Gpr[kRegRsi] = X86Gpr[kRegRdi] = 0x9000;
        machine->Load(kCode, c.code);
        JitCurEntry = &entry;
        Execute(kCode);
        EXPECT_EQ(entry.Flags, c.flagClass);
    }
}

}  // namespace
