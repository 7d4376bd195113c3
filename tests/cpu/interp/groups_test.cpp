// The ModRM group bodies beyond their arithmetic: DIV and IDIV with #DE and
// their cycles, the LOCK rule per form, zero counts and write-backs, the
// indirect transfers, the bit tests' stores, and the descriptor-table and
// system-register groups with their check order.
#include <gtest/gtest.h>

#include "cpu/models/catalogue.h"
#include "host_ops.h"
#include "instruction_fixture.h"

namespace {

using namespace interp_test;

// Tests feed raw machine code to the interpreter and check the pending exception, registers, flags
// and memory afterwards. Most of them walk a table: they enter a processor mode, seed registers
// and guest RAM, run one instruction and compare, with -1 standing for no exception. Entering a
// mode resets the processor, so a test that needs a special privilege level, segment limit or
// control bit sets it after the entry. Guest RAM and the CPU model code are separate state that
// tests seed, and in places restore, by hand.
constexpr u64 kCr0Wp = 1ull << 16;

class GroupsTest : public InstructionTest {
protected:
    // Paged32 with the page of kData read-only to the supervisor too.
    void ReadOnlyData() {
        // The entry comes first because building the Paged32 tables writes 7 into each page entry
        // and would undo the change below.
        Enter(Mode::Paged32);
        // Follows the layout of the machine's tables: the directory fills the first page and table
        // t lies at page t + 1. Address bits 22 and up pick the table, bits 12-21 the 4-byte entry
        // in it.
        const u32 pte = guest::kPageTables + 0x1000 * ((kData >> 22) + 1) + 4 * ((kData >> 12) & 0x3FF);
        // Clears R/W, bit 1, so an entry ending in 7 ends in 5: still present and user, no longer
        // writable.
        Put<u32>(pte, Get<u32>(pte) & ~2u);
        // With WP clear, supervisor writes ignore the R/W bit, and the tests running at CPL 0
        // would see no fault.
        X86Cr0 |= kCr0Wp;
        // The entry and CR0 were changed behind the processor's back, so translations cached with
        // the old rights have to be dropped, or a write could still go through.
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    }
};

// ---- DIV and IDIV --------------------------------------------------------------

struct DivideCase {
    const char* name;
    Bytes code;  // divisor in RCX
    u64 rax, rdx, rcx;
    // -1 when the division succeeds, 0 for #DE. For a #DE row the two expected values below repeat
    // the inputs, since a faulting division leaves RAX and RDX alone.
    i32 vector;
    u64 raxAfter, rdxAfter;
    i32 cycles = 0;  // 0: not checked
};

TEST_F(GroupsTest, DivisionResultsFaultsAndCycles) {
    // The rows sit at the edges of the quotient range. 1FF / 2 is FF remainder 1, which packs into
    // AX as 1FF again, while 200 / 2 is 100 and no longer fits AL. For the 64-bit DIV, RDX equal
    // to the divisor gives a quotient of exactly 2^64, one too large. IDIV -7 / 2 truncates toward
    // zero: quotient -3, remainder -1.
    const DivideCase cases[] = {
        {"DIV r/m8 1FF / 2", {0xF6, 0xF1}, 0x1FF, 0, 2, -1, 0x1FF, 0, 17},
        {"DIV r/m8 200 / 2 overflows", {0xF6, 0xF1}, 0x200, 0, 2, 0, 0x200, 0},
        {"IDIV r/m8 -128 / 1", {0xF6, 0xF9}, 0xFF80, 0, 1, -1, 0x0080, 0},
        {"IDIV r/m8 128 / 1 overflows", {0xF6, 0xF9}, 0x0080, 0, 1, 0, 0x0080, 0},
        {"IDIV r/m16 80000000 / -1 overflows", {0x66, 0xF7, 0xF9}, 0, 0x8000, 0xFFFF, 0, 0, 0x8000},
        {"DIV r/m16 by 0", {0x66, 0xF7, 0xF1}, 5, 0, 0, 0, 5, 0},
        {"IDIV r/m32 -7 / 2", {0xF7, 0xF9}, 0xFFFFFFF9, 0xFFFFFFFF, 2, -1, 0xFFFFFFFD, 0xFFFFFFFF, 30 + 16},
        {"DIV r/m32 costs 25 + 16", {0xF7, 0xF1}, 100, 0, 7, -1, 14, 2, 25 + 16},
        {"DIV r/m64 2^64 / 2", {0x48, 0xF7, 0xF1}, 0, 1, 2, -1, 1ull << 63, 0, 25 + 35},
        {"DIV r/m64 with RDX = divisor", {0x48, 0xF7, 0xF1}, 0, 2, 2, 0, 0, 2},
        {"IDIV r/m64 INT64_MIN / -1", {0x48, 0xF7, 0xF9}, 1ull << 63, ~0ull, ~0ull, 0, 1ull << 63, ~0ull},
        {"IDIV r/m64 -1 / -1", {0x48, 0xF7, 0xF9}, ~0ull, ~0ull, ~0ull, -1, 1, 0},
    };
    for (const DivideCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        X86Gpr[kRegRax] = c.rax;
        X86Gpr[kRegRdx] = c.rdx;
        X86Gpr[kRegRcx] = c.rcx;
        // Starting with some status flags set and others clear tells inverted flags from kept
        // ones: 46 xor 8D5 is 893, so ZF and PF go out while CF, AF, SF and OF come on.
        X86Rflags = 0x2 | 0x0044;  // ZF PF
        const i32 cycles = Interpret(c.code);
        EXPECT_EQ(Pending(), c.vector);
        EXPECT_EQ(X86Gpr[kRegRax], c.raxAfter);
        EXPECT_EQ(X86Gpr[kRegRdx], c.rdxAfter);
        // The last code byte is the ModRM byte, and its middle three bits choose the operation: F1
        // gives /6, DIV, and F9 gives /7, IDIV.
        const bool div = (c.code.back() & 0x38) == 0x30;
        // The flags are undefined: DIV inverts the six, IDIV and #DE keep them.
        EXPECT_EQ(X86Rflags, c.vector < 0 && div ? (0x2 | 0x0044) ^ 0x08D5u : 0x2 | 0x0044u);
        if (c.cycles) {
            EXPECT_EQ(cycles, c.cycles);
        }
    }
}

// ---- LOCK ----------------------------------------------------------------------

struct LockCase {
    const char* name;
    Bytes memoryForm;  // the ModRM byte last but for any immediate: [EBX]
    // Applies to the memory form alone; the register form is expected to raise #UD in each row.
    bool lockable;
};

// With a register operand every form refuses LOCK; with memory only the
// read-modify-write forms take it.
TEST_F(GroupsTest, LockPerForm) {
    const LockCase cases[] = {
        {"ADD [mem], reg", {0x01, 0x03}, true},       {"ADD reg, [mem]", {0x03, 0x03}, false},
        {"CMP [mem], reg", {0x39, 0x03}, false},      {"TEST [mem], reg", {0x85, 0x03}, false},
        {"XCHG [mem], reg", {0x87, 0x03}, true},      {"MOV [mem], reg", {0x89, 0x03}, false},
        {"ADD [mem], imm8 (80)", {0x80, 0x03, 1}, true}, {"SBB [mem], imm8 (83)", {0x83, 0x1B, 1}, true},
        {"CMP [mem], imm8 (83)", {0x83, 0x3B, 1}, false}, {"ROL [mem], 1", {0xD1, 0x03}, false},
        {"SHL [mem], CL", {0xD3, 0x23}, false},       {"SAR [mem], imm8", {0xC1, 0x3B, 1}, false},
        {"TEST [mem], imm", {0xF6, 0x03, 1}, false},  {"NOT [mem]", {0xF7, 0x13}, true},
        {"NEG [mem]", {0xF7, 0x1B}, true},            {"MUL [mem]", {0xF7, 0x23}, false},
        {"DIV [mem]", {0xF7, 0x33}, false},           {"INC [mem]", {0xFF, 0x03}, true},
        {"DEC byte [mem]", {0xFE, 0x0B}, true},       {"PUSH [mem]", {0xFF, 0x33}, false},
        {"CALL [mem]", {0xFF, 0x13}, false},          {"BT [mem], imm8", {0x0F, 0xBA, 0x23, 1}, false},
        {"BTS [mem], imm8", {0x0F, 0xBA, 0x2B, 1}, true}, {"BTC [mem], imm8", {0x0F, 0xBA, 0x3B, 1}, true},
        {"SLDT [mem]", {0x0F, 0x00, 0x03}, false},    {"SGDT [mem]", {0x0F, 0x01, 0x03}, false},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Protected32);
        X86Gpr[kRegRsp] = 0x7000;
        Put<u32>(kData, 0x9100);
        Bytes code{0xF0};
        code.insert(code.end(), c.memoryForm.begin(), c.memoryForm.end());
        Interpret(code);
        // Vector 6 is #UD, the answer to a LOCK prefix the form does not take.
        EXPECT_EQ(Pending(), c.lockable ? -1 : 6);
        // The register form: mod 3.
        const size_t modrm = c.memoryForm[0] == 0x0F ? 3 : 2;
        // The index counts the F0 put in front: ModRM is byte 2 after a one-byte opcode and byte 3
        // after 0F xx. F0 01 03 becomes F0 01 C3, and an immediate behind it stays in place.
        code[modrm] |= 0xC0;
        // A fresh entry clears the exception left by the memory form, so the 6 expected below must
        // come from the register form.
        Enter(Mode::Protected32);
        Interpret(code);
        EXPECT_EQ(Pending(), 6);
    }
}

// ---- shifts, bit tests, NOT/NEG: stores and write-backs ---------------------------

TEST_F(GroupsTest, StoresAndWriteBacks) {
    // Counts and bit offsets are masked to the operand size before use. CL 20 is a zero count for
    // a dword and 40 for a qword, while 41 rotates a qword by 1. Bit offset 33 selects bit 1 of a
    // dword, and 200 selects bit 8 of a word (200 mod 16), so an immediate offset never moves the
    // memory address.
    const Case cases[] = {
        {"a zero count still clears a 32-bit register's upper half", Mode::Long64, {0xD3, 0xE0},
         {{RAX, 0xFFFFFFFF12345678}, {RCX, 0x20}}, {{RAX, 0x12345678}}},
        {"a zero count of a 64-bit shift is 0x40", Mode::Long64, {0x48, 0xD3, 0xE0}, {{RAX, 0xF0}, {RCX, 0x40}}, {}},
        {"CL 0x41 rotates a qword by 1", Mode::Long64, {0x48, 0xD3, 0xC0}, {{RAX, 0x8000000000000001}, {RCX, 0x41}},
         {{RAX, 3}}},
        {"ROL CL, CL rotates by the old CL", Mode::Long64, {0xD2, 0xC1}, {{RCX, 0x21}}, {{RCX, 0x42}}},
        {"SHL CL, CL", Mode::Long64, {0xD2, 0xE1}, {{RCX, 0x03}}, {{RCX, 0x18}}},
        {"BTS on a register zero-extends", Mode::Long64, {0x0F, 0xBA, 0xE8, 33}, {{RAX, 0xFFFFFFFF00000000}},
         {{RAX, 2}}},
        {"BT leaves the register", Mode::Long64, {0x0F, 0xBA, 0xE0, 33}, {{RAX, 0xFFFFFFFF00000002}}, {}},
        {"BT [mem], 200 tests bit 8 in place", Mode::Protected32, {0x66, 0x0F, 0xBA, 0x23, 200}, {}, {}, -1, kData,
         0x00000100},
        {"BTR [mem] clears the bit", Mode::Protected32, {0x0F, 0xBA, 0x33, 8}, {}, {}, -1, kData, 0},
        {"NEG of a 32-bit register clears the upper half", Mode::Long64, {0xF7, 0xD8}, {{RAX, 0xFFFFFFFF00000000}},
         {{RAX, 0}}},
        {"NOT [mem]", Mode::Protected32, {0xF7, 0x13}, {}, {}, -1, kData, 0xFFFFFEFF},
        {"INC byte [mem]", Mode::Protected32, {0xFE, 0x03}, {}, {}, -1, kData, 0x00000101},
    };
    for (const Case& c : cases) {
        // Rows such as BTR and NOT change this dword, so it is seeded again with only bit 8 set
        // before each one.
        Put<u32>(kData, 0x00000100);
        RunCase(c);
    }
}

// A write-back that faults: nothing changes, flags included; a zero count
// and a BTS of a bit already set still write back.
TEST_F(GroupsTest, WriteBacksToAReadOnlyPageFault) {
    // The rows that fault are those that write their operand, even when the value would stay the
    // same; BT, CMP and TEST only read and must pass.
    const struct {
        const char* name;
        Bytes code;
        bool faults;
    } rows[] = {
        {"SHL [mem], CL with CL 0", {0xD3, 0x23}, true}, {"BTS of a set bit", {0x0F, 0xBA, 0x2B, 8}, true},
        {"BTR", {0x0F, 0xBA, 0x33, 8}, true},           {"BT", {0x0F, 0xBA, 0x23, 8}, false},
        {"CMP [mem], imm8", {0x83, 0x3B, 1}, false},     {"ADD [mem], imm8", {0x83, 0x03, 1}, true},
        {"NEG [mem]", {0xF7, 0x1B}, true},               {"TEST [mem], imm32", {0xF7, 0x03, 1, 0, 0, 0}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ReadOnlyData();
        // Put writes straight into RAM, past the paging, so it works although the guest's own
        // writes to this page fault.
        Put<u32>(kData, 0x00000100);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRcx] = 0;
        // With all status flags clear, a leaked update shows: NEG of 100 would set CF and SF, and
        // BTS of the set bit 8 would set CF.
        X86Rflags = 0x2;
        Interpret(r.code);
        // Vector 14 is #PF.
        EXPECT_EQ(Pending(), r.faults ? 14 : -1);
        EXPECT_EQ(Get<u32>(kData), 0x00000100u);
        // Flags are compared for faulting rows only, because BT, CMP and TEST complete and may
        // change them.
        if (r.faults) {
            EXPECT_EQ(X86Rflags, 0x2u);
        }
    }
}

// ---- indirect transfers ------------------------------------------------------------

TEST_F(GroupsTest, IndirectTransfers) {
    // The number after the stack address is the value expected there: for a CALL the return
    // address, kCode plus the instruction's length. At SP 0 a 16-bit stack wraps to FFFE and keeps
    // the upper bits of RSP, 00AB. PUSH [ESP] must form its address before ESP drops, or it would
    // read the new slot instead of the old top.
    const Case cases[] = {
        {"CALL [RBX] in 64-bit code reads and pushes 8 bytes", Mode::Long64, {0xFF, 0x13}, {{RSP, 0x7000}},
         {{RSP, 0x6FF8}}, -1, 0x6FF8, kCode + 2, nullptr, 8},
        {"66 CALL [RBX] elsewhere than on AMD reads and pushes 8 bytes", Mode::Long64, {0x66, 0xFF, 0x13},
         {{RSP, 0x7000}}, {{RSP, 0x6FF8}}, -1, 0x6FF8, kCode + 3, nullptr, 8},
        {"CALL [BX] on a 16-bit stack at SP 0", Mode::Real, {0xFF, 0x17}, {{RSP, 0x00AB0000}}, {{RSP, 0x00ABFFFE}}, -1,
         0xFFFE, kCode + 2, nullptr, 2},
        {"CALL EAX on a 32-bit stack clears RSP's upper half", Mode::Protected32, {0xFF, 0xD0},
         {{RSP, 0xAAAA000000007000}, {RAX, 0x8000}},
         {{RSP, 0x6FFC}}, -1, 0x6FFC, kCode + 2},
        {"PUSH [ESP] pushes the old top", Mode::Protected32, {0xFF, 0x34, 0x24}, {{RSP, 0x7000}}, {{RSP, 0x6FFC}}, -1,
         0x6FFC, 0xCAFEF00D},
        {"PUSH in 64-bit code pushes 8 bytes", Mode::Long64, {0xFF, 0x33}, {{RSP, 0x7000}}, {{RSP, 0x6FF8}}, -1,
         0x6FF8, 0x9100, nullptr, 8},
        {"far JMP with a register operand", Mode::Protected32, {0xFF, 0xE8}, {}, {}, 6},
        {"far CALL with a register operand", Mode::Protected32, {0xFF, 0xD8}, {}, {}, 6},
        {"FF /7", Mode::Protected32, {0xFF, 0xF8}, {}, {}, 6},
        {"FE /2", Mode::Protected32, {0xFE, 0x13}, {}, {}, 6},
    };
    for (const Case& c : cases) {
        Put<u64>(kData, 0x9100);
        // The old stack top that PUSH [ESP] has to read and push.
        Put<u32>(0x7000, 0xCAFEF00D);
        RunCase(c);
    }
    // On AMD models 66h narrows a near branch in 64-bit code.
    const u32 model = CpuModelCode;
    // The model code is global, so the old value is kept and put back once the AMD checks are
    // done.
    CpuModelCode = 0x7221;
    Put<u64>(kData, 0x9100);
    RunCase({"66 CALL [RBX] on AMD reads and pushes 2 bytes", Mode::Long64, {0x66, 0xFF, 0x13}, {{RSP, 0x7000}},
             {{RSP, 0x6FFE}}, -1, 0x6FFE, kCode + 3, nullptr, 2});
    Enter(Mode::Long64);
    // The bits above 16 show whether the target was narrowed: here 9100 must remain. The same
    // bytes run again below under the restored model and must keep FFFF9100.
    Put<u64>(kData, 0xFFFF9100);
    Interpret({0x66, 0xFF, 0x23});
    EXPECT_EQ(X86Rip, 0x9100u);
    CpuModelCode = model;
    // The targets.
    Enter(Mode::Long64);
    X86Gpr[kRegRsp] = 0x7000;
    // A target above 4 GB proves that all eight bytes are read and that RIP is not cut to 32 bits.
    Put<u64>(kData, 0x123456789);
    Interpret({0xFF, 0x23});
    EXPECT_EQ(X86Rip, 0x123456789u);
    Enter(Mode::Long64);
    Put<u64>(kData, 0xFFFF9100);
    Interpret({0x66, 0xFF, 0x23});
    EXPECT_EQ(X86Rip, 0xFFFF9100u);
    // A non-canonical target is #GP(0), RIP as fetched.
    Enter(Mode::Long64);
    // Bit 63 is set while bits 47-62 are clear, so the address is not a sign extension of bit 47.
    Put<u64>(kData, 0x8000000000000000ull);
    Interpret({0xFF, 0x23});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86Rip, kCode + 2);
    // 16-bit code: a word target above the limit is #GP(0), RIP as fetched.
    Enter(Mode::Protected16);
    // Shortens the loaded segment directly, without touching its descriptor. The code runs at
    // 7C00, inside the limit, and the target 8000 is the first offset beyond it.
    X86SegCs.Limit = 0x7FFF;
    X86Gpr[kRegRax] = 0x8000;
    Interpret({0xFF, 0xE0}, 0x7C00);
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86Rip, 0x7C02u);
}

// Far JMP and CALL through a 10-byte pointer with REX.W carry the whole
// 64-bit offset.
TEST_F(GroupsTest, FarTransfersWithRexWTakeTenBytePointers) {
    // These are the /3 and /5 forms of FF; reg << 3 | 3 gives ModRM 1B and 2B, both addressing
    // [RBX].
    for (const u8 reg : {u8{3}, u8{5}}) {
        SCOPED_TRACE(reg == 3 ? "CALL" : "JMP");
        Enter(Mode::Long64);
        X86Gpr[kRegRsp] = 0x7000;
        Put<u64>(kData, 0x0000000123456789ull);
        // The selector follows the 8-byte offset, which makes the pointer ten bytes long.
        Put<u16>(kData + 8, guest::kCode64);
        Interpret({0x48, 0xFF, static_cast<u8>(reg << 3 | 3)});
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, 0x123456789u);
        EXPECT_EQ(X86SegCs.Selector, guest::kCode64);
        // The far CALL pushes CS and then RIP in 8-byte slots, 16 bytes in all, so the return
        // address lies at the lower one. The JMP leaves the stack alone.
        EXPECT_EQ(X86Gpr[kRegRsp], reg == 3 ? 0x7000u - 16 : 0x7000u);
        if (reg == 3) {
            EXPECT_EQ(Get<u64>(0x7000 - 16), kCode + 3);
        }
    }
}

// ---- 0F 00 and 0F 01 --------------------------------------------------------------

TEST_F(GroupsTest, StoresOfSystemRegisters) {
    // The destination decides the width: a 32-bit register is zero-extended, a 16-bit one keeps
    // its upper bits, and memory receives only a word, so AAAAAAAA turns into AAAA0030. SMSW EAX
    // is expected to give 0011 from CR0 80000011, without the paging bit. The lambdas set the
    // system state a row needs.
    const Case cases[] = {
        {"SLDT EAX zero-extends", Mode::Protected32, {0x0F, 0x00, 0xC0}, {{RAX, ~0ull}}, {{RAX, 0x28}}, -1, 0, 0,
         [] { X86Ldtr.Selector = 0x28; }},
        {"SLDT AX keeps bits 16-63", Mode::Protected32, {0x66, 0x0F, 0x00, 0xC0}, {{RAX, ~0ull}},
         {{RAX, 0xFFFFFFFFFFFF0028}}, -1, 0, 0, [] { X86Ldtr.Selector = 0x28; }},
        {"STR [mem] writes a word", Mode::Protected32, {0x0F, 0x00, 0x0B}, {}, {}, -1, kData, 0xAAAA0030,
         [] { X86Tr.Selector = 0x30; }},
        {"SLDT in real mode", Mode::Real, {0x0F, 0x00, 0xC0}, {}, {}, 6},
        {"SMSW EAX", Mode::Protected32, {0x0F, 0x01, 0xE0}, {{RAX, ~0ull}}, {{RAX, 0x0011}}, -1, 0, 0,
         [] { X86Cr0 = 0x80000011; }},
        {"SMSW with UMIP at CPL 3", Mode::Protected32, {0x0F, 0x01, 0xE0}, {}, {}, 13, 0, 0,
         [] { X86Cr4 |= 1ull << 11; X86Cpl = 3; }},
        {"SGDT with a register operand", Mode::Protected32, {0x0F, 0x01, 0xC0}, {}, {}, 6},
        {"0F 00 /6", Mode::Protected32, {0x0F, 0x00, 0x33}, {}, {}, 6},
        {"0F 01 /5", Mode::Protected32, {0x0F, 0x01, 0x2B}, {}, {}, 6},
    };
    for (const Case& c : cases) {
        Put<u32>(kData, 0xAAAAAAAA);
        RunCase(c);
    }
    // SGDT: 24 base bits and FF on an 80286-class model with a 16-bit
    // operand, 32 bits otherwise; 10 bytes in 64-bit code.
    for (u32 model : {0x2100u, 0x3100u}) {
        Enter(Mode::Protected16);
        CpuModelCode = model;
        X86GdtrBase = 0x12345678;
        X86GdtrLimit = 0x3F;
        // Six bytes are stored but eight are compared, so the two beyond them must start as zero.
        Put<u64>(kData, 0);
        Interpret({0x0F, 0x01, 0x07});  // [BX]
        // Read as one little-endian number, the low word is the limit 003F and the base follows.
        // The 80286-class model puts FF where base byte 12 would be.
        EXPECT_EQ(Get<u64>(kData), model == 0x2100 ? 0xFF345678003Full : 0x12345678003Full);
    }
    // The loop changed the global model code; the 64-bit check runs on the default model.
    CpuModelCode = kX86DefaultModelCode;
    Enter(Mode::Long64);
    X86IdtrBase = 0x123456789ABCull;
    X86IdtrLimit = 0xFFF;
    Interpret({0x0F, 0x01, 0x0B});
    // The limit word comes first and the base starts right behind it, at offset 2.
    EXPECT_EQ(Get<u16>(kData), 0xFFF);
    EXPECT_EQ(Get<u64>(kData + 2), 0x123456789ABCull);
}

TEST_F(GroupsTest, LoadsOfSystemRegisters) {
    // LGDT with a 16-bit operand takes 24 base bits; in 64-bit code all 64
    // even with 66.
    Enter(Mode::Protected32);
    Put<u16>(kData, 0x1FF);
    // Each byte of the base differs, so the result shows how many were taken: 667788 for 24 bits,
    // 55667788 for 32, and the whole value in 64-bit code.
    Put<u64>(kData + 2, 0x1122334455667788ull);
    Interpret({0x66, 0x0F, 0x01, 0x13});
    EXPECT_EQ(X86GdtrLimit, 0x1FF);
    EXPECT_EQ(X86GdtrBase, 0x667788u);
    Interpret({0x0F, 0x01, 0x1B});
    EXPECT_EQ(X86IdtrBase, 0x55667788u);
    Enter(Mode::Long64);
    Interpret({0x66, 0x0F, 0x01, 0x13});
    EXPECT_EQ(X86GdtrBase, 0x1122334455667788ull);
    // LGDT at CPL 3 faults before the operand is decoded; with a register
    // operand it is #UD.
    Enter(Mode::Protected32);
    X86Cpl = 3;
    // ModRM 15 calls for a 4-byte displacement. A length of 3 shows that the fault came after the
    // ModRM byte, before the displacement was fetched.
    Interpret({0x0F, 0x01, 0x15, 0, 0, 0, 0});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86InstructionLength(), 3u);
    X86Cpl = 0;
    Interpret({0x0F, 0x01, 0xD2});
    EXPECT_EQ(Pending(), 6);
    // LMSW: no CPL test in real mode; #GP(0) at CPL 1 in protected mode.
    Enter(Mode::Real);
    // Sets MP, EM and TS but leaves PE clear, so the processor stays in real mode.
    X86Gpr[kRegRax] = 0x0E;
    Interpret({0x0F, 0x01, 0xF0});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(X86Cr0 & 0xE, 0xEu);
    Enter(Mode::Protected32);
    X86Cpl = 1;
    Interpret({0x0F, 0x01, 0xF0});
    EXPECT_EQ(Pending(), 13);
    // INVLPG: #UD in real mode and on 0x3xxx models; the register form #UD.
    Enter(Mode::Real);
    Interpret({0x0F, 0x01, 0x3F});
    EXPECT_EQ(Pending(), 6);
    Enter(Mode::Protected32);
    CpuModelCode = 0x3100;
    Interpret({0x0F, 0x01, 0x3B});
    EXPECT_EQ(Pending(), 6);
    // Off the 0x3xxx models, so that the #UD below is due to the register form and not to the
    // model.
    CpuModelCode = 0x7730;
    Interpret({0x0F, 0x01, 0xFB});
    EXPECT_EQ(Pending(), 6);
    Enter(Mode::Paged32);
    // Read after the entry, because loading the page tables may itself move the generation; the
    // difference must come from INVLPG.
    const u32 generation = X86LegacyTlbGeneration;
    Interpret({0x0F, 0x01, 0x3B});
    EXPECT_EQ(Pending(), -1);
    EXPECT_NE(X86LegacyTlbGeneration, generation);
}

// VERR and VERW against the harness GDT: ZF answers, nothing faults.
TEST_F(GroupsTest, VerifyReadAndWrite) {
    constexpr u64 kZf = 0x40;
    // Access is judged by the weaker of CPL and RPL: DPL 0 data fails at CPL 3, and equally at CPL
    // 0 through a selector with RPL 3. Conforming code skips that test, so it is readable at CPL 3
    // despite its DPL of 0. Null and out-of-range selectors just clear ZF.
    const struct {
        const char* name;
        u16 selector;
        u8 cpl;
        bool write;
        bool zf;
    } rows[] = {
        {"readable code", guest::kCode32, 0, false, true},
        {"code is never writable", guest::kCode32, 0, true, false},
        {"writable data", guest::kData32, 0, true, true},
        {"data DPL 0 at CPL 3", guest::kData32, 3, false, false},
        {"RPL 3 on DPL 0 data", guest::kData32 | 3, 0, false, false},
        {"null selector", 0, 0, false, false},
        {"past the GDT", 0x100, 0, false, false},
        {"conforming code at CPL 3", 0x30, 3, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(Mode::Protected32);
        // A conforming readable code segment at 0x30, the GDT grown to it.
        Put<u64>(guest::kGdt + 0x30, guest::Descriptor(0, 0xFFFFF, 0x9E, 0xC));
        // The last byte of the descriptor at 30 is 37. The machine's own limit of 2F covers six
        // entries and would leave this one outside.
        X86GdtrLimit = 0x37;
        X86Cpl = r.cpl;
        X86Gpr[kRegRax] = r.selector;
        // ZF starts as the opposite of the expected answer, so an instruction that leaves it
        // untouched fails the row.
        X86Rflags = r.zf ? 0x2 : 0x2 | kZf;
        // E0 is /4, VERR AX, and E8 is /5, VERW AX.
        Interpret({0x0F, 0x00, static_cast<u8>(r.write ? 0xE8 : 0xE0)});
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ((X86Rflags & kZf) != 0, r.zf);
    }
}

}  // namespace
