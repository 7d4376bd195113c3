// PUSH and POP of registers, immediates and r/m operands, PUSHA, ENTER and
// LEAVE: the stack pointer by the stack width, element widths by operand
// size and mode, and the stack pointer of a failed instruction.
#include <gtest/gtest.h>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

using StackTest = InstructionTest;

// Above the 16 MB the paged entry state maps.
constexpr u32 kUnmapped = 0x2000000;

TEST_F(StackTest, PushesAndPops) {
    // Worked row: PUSH SP with ESP 12340000 wraps only the low 16 bits, 0 - 2 = FFFE, so ESP
    // becomes 1234FFFE, and the word stored is SP from before the push, 0. The 6A rows sign-extend
    // one byte to the operand size: 80 becomes FF80, FFFFFF80 or FFFFFFFFFFFFFF80.
    const Case cases[] = {
        {"PUSH SP at SP 0 writes 0 at FFFE", Mode::Real, {0x54}, {{RSP, 0x12340000}}, {{RSP, 0x1234FFFE}}, -1, 0xFFFE,
         0x0000, nullptr, 2},
        {"PUSH EAX on a 32-bit stack", Mode::Protected32, {0x50}, {{RSP, 0x7000}, {RAX, 0xCAFEBABE}},
         {{RSP, 0x6FFC}}, -1, 0x6FFC, 0xCAFEBABE},
        {"POP ECX clears the upper half", Mode::Protected32, {0x59}, {{RSP, 0x7000}, {RCX, ~0ull}},
         {{RSP, 0x7004}, {RCX, 0x44332211}}},
        {"POP SP takes the popped value", Mode::Real, {0x5C}, {{RSP, 0x7000}}, {{RSP, 0x2211}}},
        {"POP ESP takes the popped value", Mode::Protected32, {0x5C}, {{RSP, 0x7000}}, {{RSP, 0x44332211}}},
        {"POP R12 is an ordinary pop", Mode::Long64, {0x41, 0x5C}, {{RSP, 0x7000}},
         {{RSP, 0x7008}, {12, 0x8877665544332211}}},
        {"PUSH RAX moves RSP by 8", Mode::Long64, {0x50}, {{RSP, 0x7000}, {RAX, 0x0102030405060708}},
         {{RSP, 0x6FF8}}, -1, 0x6FF8, 0x0102030405060708, nullptr, 8},
        {"66 PUSH AX moves RSP by 2", Mode::Long64, {0x66, 0x50}, {{RSP, 0x7000}, {RAX, 0x0102030405060708}},
         {{RSP, 0x6FFE}}, -1, 0x6FFE, 0x0708, nullptr, 2},
        {"6A 80 with a 16-bit operand", Mode::Real, {0x6A, 0x80}, {{RSP, 0x7000}}, {{RSP, 0x6FFE}}, -1, 0x6FFE,
         0xFF80, nullptr, 2},
        {"6A 80 with a 32-bit operand", Mode::Protected32, {0x6A, 0x80}, {{RSP, 0x7000}}, {{RSP, 0x6FFC}}, -1,
         0x6FFC, 0xFFFFFF80},
        {"6A 80 in 64-bit code", Mode::Long64, {0x6A, 0x80}, {{RSP, 0x7000}}, {{RSP, 0x6FF8}}, -1, 0x6FF8,
         0xFFFFFFFFFFFFFF80, nullptr, 8},
        {"68 80000000 in 64-bit code", Mode::Long64, {0x68, 0, 0, 0, 0x80}, {{RSP, 0x7000}}, {{RSP, 0x6FF8}}, -1,
         0x6FF8, 0xFFFFFFFF80000000, nullptr, 8},
        {"POP [ESP] stores at the raised ESP", Mode::Protected32, {0x8F, 0x04, 0x24}, {{RSP, 0x7000}},
         {{RSP, 0x7004}}, -1, 0x7004, 0x44332211},
        {"POP EAX through 8F", Mode::Protected32, {0x8F, 0xC0}, {{RSP, 0x7000}}, {{RSP, 0x7004}, {RAX, 0x44332211}}},
        {"8F /1 is invalid", Mode::Protected32, {0x8F, 0xC8}, {{RSP, 0x7000}}, {}, 6},
        {"POP to an unmapped page leaves ESP", Mode::Paged32, Concat({0x8F, 0x05}, kUnmapped, 4), {{RSP, 0x7000}},
         {}, 14},
        {"PUSHA stores DI lowest", Mode::Real, {0x60}, {{RSP, 0x7000}, {RDI, 0xBEEF}}, {{RSP, 0x6FF0}}, -1, 0x6FF0,
         0xBEEF, nullptr, 2},
    };
    for (const Case& c : cases) {
        // One little-endian pattern serves each pop width: 2 bytes read 2211, 4 read 44332211, 8
        // read the whole value. It is rewritten for each row because POP [ESP] stores over its
        // upper half at 7004.
        Put<u64>(0x7000, 0x8877665544332211ull);
        // A 64-bit pop that read at the raised pointer, 7008, would return all ones instead of the
        // pattern.
        Put<u64>(0x7008, 0xFFFFFFFFFFFFFFFFull);
        // The PUSH SP row expects 0 here, so a nonzero word beforehand proves that the push really
        // wrote it.
        Put<u16>(0xFFFE, 0xAAAA);
        RunCase(c);
    }
}

TEST_F(StackTest, EnterAndLeave) {
    // ENTER 8,0 pushes BP (1234) at 6FFE, copies 6FFE to BP, then lowers SP by 8 to 6FF6; the
    // upper 48 bits of RBP stay. LEAVE runs the other way: SP takes BP, 7000, and the pop into BP
    // raises it by the element size, to 7002, 7004 or 7008.
    const Case cases[] = {
        {"ENTER 8,0 on a 16-bit stack", Mode::Real, {0xC8, 8, 0, 0}, {{RSP, 0x7000}, {RBP, 0x6666666666661234}},
         {{RSP, 0x6FF6}, {RBP, 0x6666666666666FFE}}, -1, 0x6FFE, 0x1234, nullptr, 2},
        {"LEAVE on a 32-bit stack", Mode::Protected32, {0xC9}, {{RSP, 0x100}, {RBP, 0x7000}},
         {{RSP, 0x7004}, {RBP, 0x44332211}}},
        {"LEAVE on a 16-bit stack keeps the upper bits", Mode::Real, {0xC9},
         {{RSP, 0x5555000000000100}, {RBP, 0x6666666666667000}}, {{RSP, 0x5555000000007002}, {RBP, 0x6666666666662211}}},
        {"LEAVE in 64-bit code", Mode::Long64, {0xC9}, {{RSP, 0x100}, {RBP, 0x7000}},
         {{RSP, 0x7008}, {RBP, 0x8877665544332211}}},
        {"LEAVE whose pop faults leaves RSP", Mode::Paged32, {0xC9}, {{RSP, 0x100}, {RBP, kUnmapped}}, {}, 14},
    };
    for (const Case& c : cases) {
        Put<u64>(0x7000, 0x8877665544332211ull);
        RunCase(c);
    }
}

// The forms an 8086 lacks: PUSH imm, PUSHA, POPA, ENTER, LEAVE.
TEST_F(StackTest, EightySixModelsRefuseTheLaterForms) {
    // Immediates have their 16-bit lengths: 68 takes a word, C8 a word and a nesting level byte.
    const Bytes forms[] = {{0x68, 1, 2}, {0x6A, 1}, {0x60}, {0x61}, {0xC8, 1, 0, 0}, {0xC9}};
    // The two values sit on either side of the boundary: 1FFF must refuse each form, 2000 must
    // accept it.
    for (u32 model : {0x1FFFu, 0x2000u}) {
        for (const Bytes& code : forms) {
            SCOPED_TRACE(testing::Message() << std::hex << model << " " << int(code[0]));
            Enter(Mode::Real);
            CpuModelCode = model;
            X86Gpr[kRegRsp] = 0x7000;
            // LEAVE loads SP from BP, so BP needs a usable stack address too.
            X86Gpr[kRegRbp] = 0x7000;
            Interpret(code);
            // Vector 6 is #UD; -1 means that no exception is pending.
            EXPECT_EQ(Pending(), model == 0x1FFF ? 6 : -1);
        }
    }
}

}  // namespace
