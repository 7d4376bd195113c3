// MOV in its ModRM, offset and immediate forms, LEA, XCHG, NOP, the
// accumulator sign extensions, XLAT and MOVSXD: registers and memory after
// one instruction, with the values worked out by hand.
#include <gtest/gtest.h>

#include "instruction_fixture.h"

namespace {

using namespace interp_test;

using MovesTest = InstructionTest;

// Tables of encodings go one row at a time through RunCase, a row giving the mode, the bytes, the
// registers before and after and, where it matters, an exception vector or a memory value.
// Registers often start with high bits set, so that a write of the wrong width shows in bits that
// had to be kept or cleared. The loops over rows that use memory store the same quadword at kData
// before each row, because some rows overwrite it. Rows that read through RBX without listing it
// rely on the fixture to point it at kData.
TEST_F(MovesTest, RegisterWidthsAndByteRegisters) {
    // ModRM CC is 11 001 100: source CL, destination number 4, which is AH without a REX prefix
    // and SPL with one, even the bare 40. A 32-bit result clears bits 32-63 in Real mode too, so a
    // RAX of all ones becomes 44332211. That row also needs its 67: without it ModRM 03 would mean
    // [BP+DI].
    const Case cases[] = {
        {"MOV EAX, ECX clears the upper half", Mode::Long64, {0x89, 0xC8}, {{RCX, 0xAAAABBBBCCCCDDDD}},
         {{RAX, 0xCCCCDDDD}}},
        {"MOV AX, CX keeps bits 16-63", Mode::Long64, {0x66, 0x89, 0xC8}, {{RAX, 0x1234567812345678}, {RCX, 0xFFFF}},
         {{RAX, 0x123456781234FFFF}}},
        {"MOV AH, CL writes bits 8-15", Mode::Long64, {0x88, 0xCC}, {{RAX, 0}, {RCX, 0x5A}}, {{RAX, 0x5A00}}},
        {"with a REX the same encoding writes SPL", Mode::Long64, {0x40, 0x88, 0xCC}, {{RSP, 0x7000}, {RCX, 0x5A}},
         {{RSP, 0x705A}}},
        {"MOV RAX, [RBX]", Mode::Long64, {0x48, 0x8B, 0x03}, {}, {{RAX, 0x8877665544332211}}},
        {"MOV EAX, [EBX] in 16-bit code with 66 67", Mode::Real, {0x66, 0x67, 0x8B, 0x03}, {{RAX, ~0ull}},
         {{RAX, 0x44332211}}},
        {"48 B0 is MOV AL, imm8", Mode::Long64, {0x48, 0xB0, 0x77}, {{RAX, ~0ull}}, {{RAX, 0xFFFFFFFFFFFFFF77}}},
        {"49 B0 loads R8B", Mode::Long64, {0x49, 0xB0, 0x77}, {{R8, 0}}, {{R8, 0x77}}},
        {"B8 with REX.W takes 8 bytes", Mode::Long64, {0x48, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8}, {},
         {{RBX, 0x0807060504030201}}},
        {"B8 takes 4 bytes and clears", Mode::Long64, {0xB9, 1, 2, 3, 4}, {}, {{RCX, 0x04030201}}},
        {"C7 with REX.W sign-extends", Mode::Long64, {0x48, 0xC7, 0xC1, 0, 0, 0, 0x80}, {},
         {{RCX, 0xFFFFFFFF80000000}}},
        {"C6 to memory", Mode::Protected32, {0xC6, 0x03, 0xAB}, {}, {}, -1, kData, 0x443322AB},
        {"C6 /1 is invalid", Mode::Protected32, {0xC6, 0x0B, 0xAB}, {}, {}, 6, kData, 0x44332211},
        {"C7 /7 is invalid", Mode::Long64, {0xC7, 0xF8, 0, 0, 0, 0}, {}, {}, 6},
    };
    for (const Case& c : cases) {
        // Stored again for each row: C6 leaves 443322AB, and the row after it expects 44332211 to
        // survive an invalid opcode.
        Put<u64>(kData, 0x8877665544332211ull);
        RunCase(c);
    }
}

TEST_F(MovesTest, EffectiveAddresses) {
    // The sum is cut first to the address size, then to the operand size. 12345678 + 11111111 =
    // 23456789, of which AX takes 6789; with 67, FFFFFFFF + 2 wraps to 1 although the destination
    // is 64 bits wide. The RIP-relative base is the end of the 7-byte instruction.
    const Case cases[] = {
        {"LEA EAX, [EBX+ECX*4+8]", Mode::Protected32, {0x8D, 0x44, 0x8B, 0x08}, {{RBX, 0x1000}, {RCX, 0x10}},
         {{RAX, 0x1048}}},
        {"LEA with a register operand", Mode::Protected32, {0x8D, 0xC1}, {}, {}, 6},
        {"LEA RAX, FS:[RBX] takes no base", Mode::Long64, {0x64, 0x48, 0x8D, 0x03}, {{RBX, 0x12345}},
         {{RAX, 0x12345}}},
        {"LEA AX, [EBX+ECX] keeps bits 16-63", Mode::Protected32, {0x66, 0x8D, 0x04, 0x0B},
         {{RAX, 0xFFFFFFFFFFFFFFFF}, {RBX, 0x12345678}, {RCX, 0x11111111}}, {{RAX, 0xFFFFFFFFFFFF6789}}},
        {"LEA with 67 in 64-bit code wraps at 4 GB", Mode::Long64, {0x67, 0x48, 0x8D, 0x04, 0x0B},
         {{RBX, 0xFFFFFFFF}, {RCX, 2}}, {{RAX, 1}}},
        {"RIP-relative LEA", Mode::Long64, {0x48, 0x8D, 0x05, 0x10, 0, 0, 0}, {}, {{RAX, kCode + 7 + 0x10}}},
    };
    // LEA only computes an address and reads no memory, so nothing is stored at kData here.
    for (const Case& c : cases) RunCase(c);
}

TEST_F(MovesTest, ExchangesAndSignExtensions) {
    // REX.B makes 90 a real exchange with R8D, whose 32-bit writes clear both upper halves, while
    // plain 90 must leave RAX whole. LOCK is accepted only with a memory operand, hence vector 6
    // for ModRM C3. CWD writes DX alone, so 1234 stays above FFFF in EDX.
    const Case cases[] = {
        {"90 is NOP, upper RAX kept", Mode::Long64, {0x90}, {{RAX, ~0ull}}, {}},
        {"41 90 exchanges EAX and R8D, clearing both", Mode::Long64, {0x41, 0x90},
         {{RAX, 0xAAAAAAAA11111111}, {R8, 0xBBBBBBBB22222222}}, {{RAX, 0x22222222}, {R8, 0x11111111}}},
        {"XCHG CX, AX", Mode::Real, {0x91}, {{RAX, 0x1234}, {RCX, 0x5678}}, {{RAX, 0x5678}, {RCX, 0x1234}}},
        {"LOCK XCHG [EBX], EAX", Mode::Protected32, {0xF0, 0x87, 0x03}, {{RAX, 0xCAFEBABE}}, {{RAX, 0x44332211}}, -1,
         kData, 0xCAFEBABE},
        {"LOCK XCHG EAX, EBX", Mode::Protected32, {0xF0, 0x87, 0xC3}, {}, {}, 6},
        {"CBW", Mode::Real, {0x98}, {{RAX, 0x1280}}, {{RAX, 0xFF80}}},
        {"CWDE clears the upper half", Mode::Long64, {0x98}, {{RAX, 0xFFFFFFFF00018000}}, {{RAX, 0xFFFF8000}}},
        {"CDQE", Mode::Long64, {0x48, 0x98}, {{RAX, 0x80000000}}, {{RAX, 0xFFFFFFFF80000000}}},
        {"CWD", Mode::Real, {0x99}, {{RAX, 0x8000}, {RDX, 0x12340000}}, {{RDX, 0x1234FFFF}}},
        {"CDQ clears EDX and its upper half", Mode::Long64, {0x99}, {{RAX, 0x7FFFFFFF}, {RDX, ~0ull}}, {{RDX, 0}}},
        {"CQO", Mode::Long64, {0x48, 0x99}, {{RAX, 0x8000000000000000}}, {{RDX, ~0ull}}},
        {"MOVSXD RAX, ECX", Mode::Long64, {0x48, 0x63, 0xC1}, {{RCX, 0x80000000}}, {{RAX, 0xFFFFFFFF80000000}}},
        {"63 without REX.W moves the dword", Mode::Long64, {0x63, 0xC1}, {{RAX, ~0ull}, {RCX, 0xFFFFFFFF80000000}},
         {{RAX, 0x80000000}}},
        {"66 63 moves the word", Mode::Long64, {0x66, 0x63, 0xC1}, {{RAX, ~0ull}, {RCX, 0x1234}},
         {{RAX, 0xFFFFFFFFFFFF1234}}},
    };
    for (const Case& c : cases) {
        Put<u64>(kData, 0x8877665544332211ull);
        RunCase(c);
    }
}

TEST_F(MovesTest, OffsetFormsAndXlat) {
    constexpr u64 gsBase = 0x20000;
    // The row's offset is kData - gsBase + 3, so adding the base gives kData + 3, where the byte
    // is 44. Leaving the base out would read another address.
    const auto gs = [] { X86SegGs.Base = gsBase; };
    // The offset's length follows the address size, not the operand size: 66 A1 still carries 8
    // bytes in 64-bit code, while 67 A0 carries 4.
    const Case cases[] = {
        {"A0 with an 8-byte offset", Mode::Long64, Concat({0xA0}, kData + 1, 8), {{RAX, 0}}, {{RAX, 0x22}}},
        {"67 A0 takes 4 bytes", Mode::Long64, Concat({0x67, 0xA0}, kData + 2, 4), {{RAX, 0}}, {{RAX, 0x33}}},
        {"GS: adds the GS base", Mode::Long64, Concat({0x65, 0xA0}, kData - gsBase + 3, 8), {{RAX, 0}},
         {{RAX, 0x44}}, -1, 0, 0, gs},
        {"A1 in 32-bit code", Mode::Protected32, Concat({0xA1}, kData, 4), {{RAX, ~0ull}}, {{RAX, 0x44332211}}},
        {"A1 with 66 in 64-bit code keeps the rest", Mode::Long64, Concat({0x66, 0xA1}, kData, 8), {{RAX, ~0ull}},
         {{RAX, 0xFFFFFFFFFFFF2211}}},
        {"A3 stores EAX", Mode::Protected32, Concat({0xA3}, kData, 4), {{RAX, 0x01020304}}, {}, -1, kData,
         0x01020304},
        {"XLAT at BX + AL wraps at 64 KB", Mode::Real, {0xD7}, {{RBX, 0xFFFF}, {RAX, 0x1201}}, {{RAX, 0x12AB}}},
        {"XLAT in 64-bit code", Mode::Long64, {0x48, 0xD7}, {{RBX, kData}, {RAX, 2}}, {{RAX, 0x33}}},
    };
    for (const Case& c : cases) {
        // The A3 row leaves 01020304 here; without a fresh store the last row would load 02 from
        // kData + 2 instead of 33.
        Put<u64>(kData, 0x8877665544332211ull);
        // For the Real XLAT row: FFFF + AL 01 = 10000, cut to 16 bits is 0, so AL gets AB and AH
        // keeps 12.
        Put<u8>(0, 0xAB);
        RunCase(c);
    }
}

}  // namespace
