// The emitter's encodings, read back by objdump: mnemonic and operands
// against text written from the instruction set's register names and
// operand rules (a cell as [rbp + its offset - 128], RBP standing at
// g_x86 + 128 in generated code), and the address objdump resolves (a
// branch or call target) against the address the operand names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jit/cache/code_buffer.h"
#include "jit/emit/emitter.h"
#include "tests/jit/disasm.h"

using namespace jit;

namespace {

// Each table is indexed by the register number as instructions encode it, so one code gives the
// same register at each width: code 4 is rsp, esp, sp or spl.
const char* const kNames64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                  "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kNames32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                  "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kNames16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                                  "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Codes 4 to 7 mean spl, bpl, sil and dil here, which the CPU reads that way only behind a REX
// prefix. Without one the same codes mean ah, ch, dh and bh, so those have a table of their own.
const char* const kNames8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                                 "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Indexed by code minus 4: ah is encoded as 4, ch as 5, dh as 6 and bh as 7.
const char* const kHighNames[4] = {"ah", "ch", "dh", "bh"};

// The high flag has to be looked at before the width, because AH and SPL share code 4 and the
// switch alone would give "spl" for both. Widths other than 8, 4 and 2 fall through to the byte
// names, so XMM operands are named elsewhere.
std::string Name(Reg r) {
    if (r.high) return kHighNames[r.code - 4];
    switch (r.width) {
    case 8: return kNames64[r.code];
    case 4: return kNames32[r.code];
    case 2: return kNames16[r.code];
    default: return kNames8[r.code];
    }
}
// Leaves the high flag at its default, so R(1, 4) is expected to read back as spl and not as ah.
Reg R(u8 width, u8 code) { return Reg{code, width}; }

// Lower case without leading zeros, as objdump prints numbers. The longest result is "0x", 16
// digits and the terminator, 19 bytes of the 24.
std::string Hex(u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Cells at the edges of one-byte displacements from RBP (g_x86 + 128) and
// the state's last qword.
std::vector<Cell> EdgeCells() {
    // Less the 128 that RBP is ahead, the first four are displacements -128, -1, 127 and 128: both
    // ends of the one-byte form, the middle, and the first that needs four bytes. The last offset
    // depends on the size of the state.
    return {Cell{0}, Cell{0x7F}, Cell{0xFF}, Cell{0x100}, Cell{static_cast<u32>(sizeof(X86CpuState) - 8)}};
}

// One instruction and what objdump must say of it. The text has to be in the form Disassemble
// returns: single spaces, and "TARGET" for the address of a direct branch. The target is compared
// even when empty, so an address that objdump resolves unexpectedly is a failure too.
struct Case {
    std::function<void(Emitter&)> emit;
    std::string text;
    std::optional<u64> target;
};

// The emitted bytes are only read back, not executed, so operands need not point at valid memory
// and calls and jumps may name anything encodable.
class EmitEncodingTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a buffer
    // that failed to open. The size is 1 MiB, used from offset 0 by each test.
    void SetUp() override { ASSERT_TRUE(buffer_.Open(1 << 20)); }

    // Emits every case one after another, disassembles the lot and compares
    // each instruction.
    void Check(const std::vector<Case>& cases) {
        // All cases share one emitter and lie back to back, which is what lets the end of one be
        // checked against the start of the next.
        Emitter e(buffer_, 0, buffer_.Size());
        std::vector<u64> at;
        for (const Case& c : cases) {
            // Taken before the case is emitted: this is the key under which Disassemble files the
            // instruction.
            at.push_back(e.ExecAddress());
            c.emit(e);
            // Stops at the first refusal, since an emitter that has failed writes nothing more and
            // the later addresses would all coincide.
            ASSERT_FALSE(e.Failed()) << c.text;
        }
        ASSERT_TRUE(e.Finish());
        const auto lines = Disassemble(buffer_, 0, e.Position());
        for (size_t i = 0; i < cases.size(); ++i) {
            // A miss means objdump saw no instruction start here, for instance because an earlier
            // one decoded longer than it should. Disassemble returns an empty map when it cannot
            // get objdump's output, so that ends here as a failure as well and does not pass
            // unnoticed.
            const auto it = lines.find(at[i]);
            ASSERT_NE(it, lines.end()) << cases[i].text;
            EXPECT_EQ(it->second.text, cases[i].text);
            EXPECT_EQ(it->second.target, cases[i].target) << cases[i].text;
            // The instruction ends where the next case starts.
            if (i + 1 < cases.size()) {
                // The next address objdump decoded must be the next case's start. A case that
                // wrote a stray byte or a second instruction fails here though its first text
                // matches. The last case has no successor and goes without this check.
                const auto next = lines.upper_bound(at[i]);
                ASSERT_NE(next, lines.end());
                EXPECT_EQ(next->first, at[i + 1]) << cases[i].text << " is not one instruction";
            }
        }
    }

    // GoogleTest builds a new fixture object for each test, so bytes from one test do not reach
    // another.
    CodeBuffer buffer_;
};

TEST_F(EmitEncodingTest, RegisterMovesOfEveryWidth) {
    std::vector<Case> cases;
    // The two sources per destination cover both sides of register 8 in each combination. For i =
    // 0 they are 15 and 4 (rax from r15 and from rsp), for i = 8 they are 7 and 12. REX.R and
    // REX.B are thus each seen set and clear, and a swapped pair of operands shows because source
    // and destination always differ.
    for (u8 width : {8, 4, 2, 1}) {
        for (u8 i = 0; i < 16; ++i) {
            for (u8 j : {u8(15 - i), u8((i + 4) & 15)}) {
                const Reg d = R(width, i), s = R(width, j);
                cases.push_back({[d, s](Emitter& e) { e.Mov(d, s); }, "mov " + Name(d) + "," + Name(s), {}});
            }
        }
    }
    // The AH class with the legacy byte registers, in both directions.
    for (u8 h = 0; h < 4; ++h) {
        // Partners stop at BL because an instruction with a REX prefix cannot name AH to BH, and
        // SPL or R8B would need that prefix. RefusalsWriteNothing covers those pairs.
        const Reg high = HighByte(h);
        for (u8 j = 0; j < 4; ++j) {
            const Reg low = B(j);
            cases.push_back({[high, low](Emitter& e) { e.Mov(high, low); }, "mov " + Name(high) + "," + Name(low), {}});
            cases.push_back({[high, low](Emitter& e) { e.Mov(low, high); }, "mov " + Name(low) + "," + Name(high), {}});
        }
        // The last argument is the source width in bytes; the source's high flag must survive into
        // the ModRM byte, or this would read SPL or AL.
        cases.push_back({[high](Emitter& e) { e.Movzx(reg::eax, high, 1); }, "movzx eax," + Name(high), {}});
        cases.push_back({[high](Emitter& e) { e.Setcc(Cond::Ne, high); }, "setne " + Name(high), {}});
    }
    // Jumps through every 64-bit register.
    for (u8 i = 0; i < 16; ++i) {
        // A jump through a register keeps its operand in the text and has no target, since
        // Disassemble rewrites only branches with a literal address.
        const Reg r = Q(i);
        cases.push_back({[r](Emitter& e) { e.JmpReg(r); }, "jmp " + Name(r), {}});
    }
    Check(cases);
}

TEST_F(EmitEncodingTest, CellsAreAddressedFromTheBase) {
    std::vector<Case> cases;
    for (Cell c : EdgeCells()) {
        const std::string at = CellText(c);
        // objdump spells out the operand size, so a wrong operand-size prefix, REX.W or byte
        // opcode shows in the text although the address is right.
        const std::string q = "QWORD PTR " + at, d = "DWORD PTR " + at, w = "WORD PTR " + at, b = "BYTE PTR " + at;
        cases.push_back({[c](Emitter& e) { e.Mov(reg::rax, c); }, "mov rax," + q, {}});
        // No width is passed with a register operand: the register's own width sets the size of
        // the access to the cell.
        cases.push_back({[c](Emitter& e) { e.Mov(c, Q(15)); }, "mov " + q + ",r15", {}});
        cases.push_back({[c](Emitter& e) { e.Mov(c, D(9)); }, "mov " + d + ",r9d", {}});
        cases.push_back({[c](Emitter& e) { e.Mov(W(10), c); }, "mov r10w," + w, {}});
        cases.push_back({[c](Emitter& e) { e.Mov(c, B(6)); }, "mov " + b + ",sil", {}});
        // AH is encodable here because a cell's base is RBP, which needs no REX prefix; the SIL
        // store above it does need one.
        cases.push_back({[c](Emitter& e) { e.Mov(reg::ah, c); }, "mov ah," + b, {}});
        cases.push_back({[c](Emitter& e) { e.Movzx(D(11), c, 2); }, "movzx r11d," + w, {}});
        cases.push_back({[c](Emitter& e) { e.Movsx(reg::rax, c, 1); }, "movsx rax," + b, {}});
        // Sign extension from four bytes has its own opcode and mnemonic, movsxd, unlike the
        // one-byte and two-byte sources.
        cases.push_back({[c](Emitter& e) { e.Movsx(reg::rdx, c, 4); }, "movsxd rdx," + d, {}});
        // Trailing immediates behind the displacement.
        cases.push_back({[c](Emitter& e) { e.Add(c, 8, 0x7F); }, "add " + q + ",0x7f", {}});
        // 0x7f above fits the one-byte immediate, which the CPU sign-extends; 0x80 does not, for
        // as a byte it would mean -128 and objdump would print 0xffffffffffffff80. It has to take
        // the four-byte form.
        cases.push_back({[c](Emitter& e) { e.Sub(c, 8, 0x80); }, "sub " + q + ",0x80", {}});
        cases.push_back({[c](Emitter& e) { e.And(c, 2, 0xF72A); }, "and " + w + ",0xf72a", {}});
        cases.push_back({[c](Emitter& e) { e.Cmp(c, 1, 0xFF); }, "cmp " + b + ",0xff", {}});
        // A qword store has only a four-byte immediate, which is sign-extended, so -1 fits and is
        // shown at the full 64 bits.
        cases.push_back({[c](Emitter& e) { e.MovImm(c, 8, -1); }, "mov " + q + ",0xffffffffffffffff", {}});
        cases.push_back({[c](Emitter& e) { e.MovImm(c, 2, 0x1234); }, "mov " + w + ",0x1234", {}});
        cases.push_back({[c](Emitter& e) { e.MovImm(c, 1, 0x80); }, "mov " + b + ",0x80", {}});
        cases.push_back({[c](Emitter& e) { e.Test(c, 4, 0x80000000); }, "test " + d + ",0x80000000", {}});
        cases.push_back({[c](Emitter& e) { e.Bt(c, 4, 0); }, "bt " + d + ",0x0", {}});
        cases.push_back({[c](Emitter& e) { e.Shl(c, 8, 5); }, "shl " + q + ",0x5", {}});
        cases.push_back({[c](Emitter& e) { e.Or(c, reg::ax); }, "or " + w + ",ax", {}});
        cases.push_back({[c](Emitter& e) { e.Adc(reg::rcx, c); }, "adc rcx," + q, {}});
        cases.push_back({[c](Emitter& e) { e.Test(c, reg::rax); }, "test " + q + ",rax", {}});
        cases.push_back({[c](Emitter& e) { e.Inc(c, 8); }, "inc " + q, {}});
        cases.push_back({[c](Emitter& e) { e.Dec(c, 4); }, "dec " + d, {}});
        cases.push_back({[c](Emitter& e) { e.Neg(c, 8); }, "neg " + q, {}});
        cases.push_back({[c](Emitter& e) { e.Setcc(Cond::B, c); }, "setb " + b, {}});
        // An indirect call through the cell, so the text keeps the operand and no target is
        // resolved.
        cases.push_back({[c](Emitter& e) { e.CallCell(c); }, "call " + q, {}});
        cases.push_back({[c](Emitter& e) { e.Prefetch(c); }, "prefetcht0 " + b, {}});
    }
    Check(cases);
}

// [base + index * scale + disp] text as objdump writes it.
std::string MemText(const Mem& m) {
    // Only the names in the brackets follow the address size; the size of the data is put in front
    // by the caller.
    const char* const* names = m.addr32 ? kNames32 : kNames64;
    // With neither base nor index objdump writes the bare address behind "ds:", without brackets.
    if (m.base < 0 && m.index < 0) return "ds:" + Hex(static_cast<u32>(m.disp));
    std::string s = "[";
    if (m.base >= 0) s += names[m.base];
    if (m.index >= 0) {
        if (m.base >= 0) s += "+";
        // The scale is kept as a shift count: 3 is written as *8.
        s += std::string(names[m.index]) + "*" + std::to_string(1 << m.scale);
    }
    // A zero displacement is shown only where the encoding must carry one: without a base, and
    // with RBP or R13 as base, whose low three bits are 5 and which have no form without
    // displacement. So base 13 with displacement 0 reads "[r13+0x0]", while base 12 reads "[r12]".
    if (m.disp != 0 || m.base < 0 || (m.base & 7) == 5) {
        // The value is widened before it is negated so that the lowest 32-bit number does not
        // overflow. -16 gives "-0x10".
        s += m.disp < 0 ? "-" + Hex(static_cast<u64>(-static_cast<i64>(m.disp))) : "+" + Hex(static_cast<u64>(m.disp));
    }
    return s + "]";
}

TEST_F(EmitEncodingTest, MemoryFormsByBaseIndexScaleAndDisplacement) {
    std::vector<Case> cases;
    // -128 and 127 are the last values of the one-byte displacement, -129 and 128 the first that
    // need four bytes.
    const i32 disps[] = {0, 1, -128, 127, 128, -129, 0x12345678};
    // -1 stands for no base. Going through all 16 registers takes in RSP and R12, which need a SIB
    // byte even without an index, and RBP and R13, which need a displacement even when it is zero.
    for (i8 base = -1; base < 16; ++base) {
        // 12 is the telling index: its low three bits equal RSP's, which mean "no index" unless
        // REX.X is set. RSP itself cannot be an index and is tried in RefusalsWriteNothing.
        for (i8 index : {i8(-1), i8(1), i8(12), i8(13), i8(5)}) {
            if (base < 0 && index < 0) continue;
            for (u8 scale = 0; scale < 4; ++scale) {
                // Without an index the scale changes nothing in the expected text, so one value is
                // enough.
                if (index < 0 && scale != 0) continue;
                for (i32 disp : disps) {
                    if (base < 0 && disp < 0) continue;
                    const Mem m{base, index, scale, disp};
                    cases.push_back({[m](Emitter& e) { e.Mov(reg::rdx, m); }, "mov rdx,QWORD PTR " + MemText(m), {}});
                }
            }
        }
    }
    const Mem absolute{-1, -1, 0, 0x1000};
    // In 64-bit code the short ModRM form for a bare displacement is relative to RIP, so an
    // absolute address has to go through a SIB byte with neither base nor index. The text tells
    // the two apart.
    cases.push_back({[absolute](Emitter& e) { e.Mov(D(8), absolute); }, "mov r8d,DWORD PTR " + MemText(absolute), {}});
    // 32-bit addressing in 64-bit code and LEA.
    const Mem m32{0, 1, 3, 0x10, true};
    // The fifth field asks for 32-bit address registers, hence [eax+ecx*8+0x10]; the 32-bit
    // destination is independent of it.
    cases.push_back({[m32](Emitter& e) { e.Mov(reg::eax, m32); }, "mov eax,DWORD PTR " + MemText(m32), {}});
    const Mem lea{0, 2, 2, -16};
    // LEA takes its operand size from the destination alone: the address registers stay 64-bit for
    // EAX as for R13.
    cases.push_back({[lea](Emitter& e) { e.Lea(reg::eax, lea); }, "lea eax," + MemText(lea), {}});
    cases.push_back({[lea](Emitter& e) { e.Lea(Q(13), lea); }, "lea r13," + MemText(lea), {}});
    const Mem at{0};
    cases.push_back({[at](Emitter& e) { e.Movsx(reg::eax, at, 2); }, "movsx eax,WORD PTR [rax]", {}});
    Check(cases);
}

TEST_F(EmitEncodingTest, ImmediatesAtTheirSignEdges) {
    std::vector<Case> cases;
    struct Row {
        u8 width;
        i64 imm;
        const char* shown;
    };
    // The shown text is the immediate after sign extension to the operand width, printed unsigned.
    // Narrow widths take either spelling of a value: -1 and 0xFFFF are both valid for a word, -128
    // and 0xFF for a byte. Only the 8-byte rows are limited to signed 32 bits.
    const Row rows[] = {
        {8, 127, "0x7f"},       {8, 128, "0x80"},           {8, -128, "0xffffffffffffff80"},
        {8, -129, "0xffffffffffffff7f"}, {8, 0x7FFFFFFF, "0x7fffffff"}, {8, -0x80000000ll, "0xffffffff80000000"},
        {4, -128, "0xffffff80"}, {4, 0x80000000, "0x80000000"}, {4, 0xFFFFFFFF, "0xffffffff"},
        {2, 0x7FFF, "0x7fff"},   {2, 0x8000, "0x8000"},       {2, -1, "0xffff"},
        {1, 0x7F, "0x7f"},       {1, -128, "0x80"},           {1, 0xFF, "0xff"},
    };
    for (const Row& r : rows) {
        // Code 3 is the RBX family, which has no short accumulator opcode, so these rows go
        // through the general ModRM immediate forms.
        const Reg acc = R(r.width, 3);
        cases.push_back({[r, acc](Emitter& e) { e.Add(acc, r.width, r.imm); }, "add " + Name(acc) + "," + r.shown, {}});
        cases.push_back({[r, acc](Emitter& e) { e.Xor(acc, r.width, r.imm); }, "xor " + Name(acc) + "," + r.shown, {}});
    }
    // Register loads pick the shortest form that gives the 64-bit value.
    cases.push_back({[](Emitter& e) { e.MovImm(Q(10), 0x80000000); }, "mov r10d,0x80000000", {}});
    // -1 survives sign extension from 32 bits, so the shorter mov does. The R10 load above must
    // instead use the 32-bit register, whose write clears the upper half; sign extension would
    // give 0xffffffff80000000.
    cases.push_back({[](Emitter& e) { e.MovImm(reg::rax, -1); }, "mov rax,0xffffffffffffffff", {}});
    // Neither zero nor sign extension of 32 bits gives this value, which leaves the ten-byte form
    // that objdump calls movabs.
    cases.push_back({[](Emitter& e) { e.MovImm(reg::rcx, 0x123456789ABCDEF0ll); }, "movabs rcx,0x123456789abcdef0", {}});
    cases.push_back({[](Emitter& e) { e.Movabs(Q(9), 0x7FFF00001234ull); }, "movabs r9,0x7fff00001234", {}});
    // A load into AH must go out without a REX prefix, the load into DIL below it only with one.
    cases.push_back({[](Emitter& e) { e.MovImm(reg::ah, 0x12); }, "mov ah,0x12", {}});
    cases.push_back({[](Emitter& e) { e.MovImm(B(7), 0xFF); }, "mov dil,0xff", {}});
    cases.push_back({[](Emitter& e) { e.MovImm(W(14), 0xFFFF); }, "mov r14w,0xffff", {}});
    // Three-operand multiplies: the byte form up to 127, else the full one.
    const Mem table{6, 0, 2, 0};
    // The first source may be memory: base 6 and index 0 with shift 2 are [rsi+rax*4].
    cases.push_back({[table](Emitter& e) { e.ImulImm(reg::eax, table, 0x348); }, "imul eax,DWORD PTR [rsi+rax*4],0x348", {}});
    cases.push_back({[](Emitter& e) { e.ImulImm(D(12), Rm(D(13)), 127); }, "imul r12d,r13d,0x7f", {}});
    cases.push_back({[](Emitter& e) { e.ImulImm(D(12), Rm(D(13)), 128); }, "imul r12d,r13d,0x80", {}});
    cases.push_back({[](Emitter& e) { e.ImulImm(Q(9), Rm(Q(3)), -2); }, "imul r9,rbx,0xfffffffffffffffe", {}});
    // One below the range of the byte form. Both lengths print a sign-extended value, so -2 and
    // -129 differ here in the number and not in the mnemonic.
    cases.push_back({[](Emitter& e) { e.ImulImm(Q(9), Rm(Q(3)), -129); }, "imul r9,rbx,0xffffffffffffff7f", {}});
    cases.push_back({[](Emitter& e) { e.ImulImm(W(1), Rm(W(2)), 0x7FFF); }, "imul cx,dx,0x7fff", {}});
    Check(cases);
}

TEST_F(EmitEncodingTest, OneByteAndStackForms) {
    // objdump prints the 64-bit flag push as plain "pushf". The rotate's count reads "1" and not
    // "0x1", which shows that the by-one opcode was chosen over the one with an immediate byte.
    Check({
        {[](Emitter& e) { e.Lahf(); }, "lahf", {}},
        {[](Emitter& e) { e.Sahf(); }, "sahf", {}},
        {[](Emitter& e) { e.Pushfq(); }, "pushf", {}},
        {[](Emitter& e) { e.Push(Q(12)); }, "push r12", {}},
        {[](Emitter& e) { e.Pop(reg::rax); }, "pop rax", {}},
        {[](Emitter& e) { e.Ret(); }, "ret", {}},
        {[](Emitter& e) { e.Nop(); }, "nop", {}},
        {[](Emitter& e) { e.ShiftCl(ShiftOp::Sar, Q(8), 8); }, "sar r8,cl", {}},
        {[](Emitter& e) { e.Shift(ShiftOp::Rcl, reg::eax, 4, 1); }, "rcl eax,1", {}},
        {[](Emitter& e) { e.Not(W(1), 2); }, "not cx", {}},
    });
}

TEST_F(EmitEncodingTest, BitScansAndConditionalMoves) {
    // Offset 0x100 is 128 from RBP, so the memory forms here carry a four-byte displacement.
    const Cell c{0x100};
    const std::string at = CellText(c);
    // The flag picks the direction: true scans up from bit 0 (BSF), false down from the top (BSR).
    // The destination comes first and sets the operand size, also for a cell.
    Check({
        {[](Emitter& e) { e.BitScan(true, Q(9), Q(0)); }, "bsf r9,rax", {}},
        {[](Emitter& e) { e.BitScan(false, D(1), D(12)); }, "bsr ecx,r12d", {}},
        {[](Emitter& e) { e.BitScan(true, W(2), W(8)); }, "bsf dx,r8w", {}},
        {[c](Emitter& e) { e.BitScan(false, reg::rax, c); }, "bsr rax,QWORD PTR " + at, {}},
        {[](Emitter& e) { e.Cmov(Cond::E, D(1), D(2)); }, "cmove ecx,edx", {}},
        {[](Emitter& e) { e.Cmov(Cond::Ne, Q(11), Q(3)); }, "cmovne r11,rbx", {}},
        {[](Emitter& e) { e.Cmov(Cond::G, W(0), W(15)); }, "cmovg ax,r15w", {}},
        {[c](Emitter& e) { e.Cmov(Cond::B, D(8), c); }, "cmovb r8d,DWORD PTR " + at, {}},
    });
}

TEST_F(EmitEncodingTest, LabelsAtTheirReachEdges) {
    // Each branch's target is counted from the branch's own end, by hand:
    // start + length + distance.
    Emitter e(buffer_, 0, buffer_.Size());
    // Labels need padding between the branches, so this test keeps its own addresses and looks up
    // only the branches, without Check.
    const u64 start = e.ExecAddress();
    const Label back = e.NewLabel();
    e.Bind(back);
    for (int i = 0; i < 126; ++i) e.Nop();
    const u64 shortBack = e.ExecAddress();
    e.Jmp(back, Reach::Short);  // 126 + 2 bytes back: -128
    const Label fwd = e.NewLabel();
    // Two bytes long with 127 NOPs behind it: the furthest a one-byte distance reaches forward.
    const u64 shortFwd = e.ExecAddress();
    e.Jcc(Cond::E, fwd, Reach::Short);
    for (int i = 0; i < 127; ++i) e.Nop();
    e.Bind(fwd);  // +127
    const Label farFwd = e.NewLabel();
    const u64 nearFwd = e.ExecAddress();
    // The near conditional jump is six bytes, two of opcode and four of distance; 300 is beyond
    // the one-byte form.
    e.Jcc(Cond::A, farFwd, Reach::Near);
    for (int i = 0; i < 300; ++i) e.Nop();
    e.Bind(farFwd);
    const u64 nearBack = e.ExecAddress();
    e.Jmp(back, Reach::Near);
    const u64 call = e.ExecAddress();
    // Disassemble serves only as a function whose address is known to the test; the call is not
    // executed.
    e.Call(reinterpret_cast<Routine>(&Disassemble));
    ASSERT_TRUE(e.Finish());
    const auto lines = Disassemble(buffer_, 0, e.Position());
    EXPECT_EQ(lines.at(shortBack).text, "jmp TARGET");
    EXPECT_EQ(lines.at(shortBack).target, start);
    EXPECT_EQ(lines.at(shortFwd).text, "je TARGET");
    EXPECT_EQ(lines.at(shortFwd).target, shortFwd + 2 + 127);
    EXPECT_EQ(lines.at(nearFwd).text, "ja TARGET");
    EXPECT_EQ(lines.at(nearFwd).target, nearFwd + 6 + 300);
    EXPECT_EQ(lines.at(nearBack).text, "jmp TARGET");
    EXPECT_EQ(lines.at(nearBack).target, start);
    EXPECT_EQ(lines.at(call).text, "call TARGET");
    EXPECT_EQ(lines.at(call).target, reinterpret_cast<u64>(&Disassemble));
    // The short jump plus its padding: confirms that it took two bytes and was not widened.
    EXPECT_EQ(nearFwd - shortFwd, 2u + 127u);
}

// The packed-integer forms on every XMM pair's classes (each side below and
// above 8), cells and memory operands; objdump's names of the SDM's
// mnemonics.
TEST_F(EmitEncodingTest, PackedIntegerFormsOnHostXmmRegisters) {
    // objdump's mnemonic of each 66 0F opcode (SDM vol. 2, the opcode map).
    const struct {
        PackedOp op;
        const char* name;
    } ops[] = {{PackedOp::Pcmpgtb, "pcmpgtb"}, {PackedOp::Pcmpgtw, "pcmpgtw"}, {PackedOp::Pcmpgtd, "pcmpgtd"},
               {PackedOp::Pcmpeqb, "pcmpeqb"}, {PackedOp::Pcmpeqw, "pcmpeqw"}, {PackedOp::Pcmpeqd, "pcmpeqd"},
               {PackedOp::Paddq, "paddq"},     {PackedOp::Pmullw, "pmullw"},   {PackedOp::Psubusb, "psubusb"},
               {PackedOp::Psubusw, "psubusw"}, {PackedOp::Pminub, "pminub"},   {PackedOp::Pand, "pand"},
               {PackedOp::Paddusb, "paddusb"}, {PackedOp::Paddusw, "paddusw"}, {PackedOp::Pmaxub, "pmaxub"},
               {PackedOp::Pandn, "pandn"},     {PackedOp::Pavgb, "pavgb"},     {PackedOp::Pavgw, "pavgw"},
               {PackedOp::Pmulhuw, "pmulhuw"}, {PackedOp::Pmulhw, "pmulhw"},   {PackedOp::Psubsb, "psubsb"},
               {PackedOp::Psubsw, "psubsw"},   {PackedOp::Pminsw, "pminsw"},   {PackedOp::Por, "por"},
               {PackedOp::Paddsb, "paddsb"},   {PackedOp::Paddsw, "paddsw"},   {PackedOp::Pmaxsw, "pmaxsw"},
               {PackedOp::Pxor, "pxor"},       {PackedOp::Pmuludq, "pmuludq"}, {PackedOp::Pmaddwd, "pmaddwd"},
               {PackedOp::Psadbw, "psadbw"},   {PackedOp::Psubb, "psubb"},     {PackedOp::Psubw, "psubw"},
               {PackedOp::Psubd, "psubd"},     {PackedOp::Psubq, "psubq"},     {PackedOp::Paddb, "paddb"},
               {PackedOp::Paddw, "paddw"},     {PackedOp::Paddd, "paddd"}};
    const auto x = [](u8 n) { return "xmm" + std::to_string(n); };
    const std::string o = "XMMWORD PTR ";
    std::vector<Case> cases;
    // Destinations and sources on both sides of register 8, so each pair of REX.R and REX.B values
    // occurs for each operation.
    for (const u8 d : {0, 7, 8, 15}) {
        for (const u8 s : {1, 9}) {
            for (const auto& op : ops) {
                // Captured by value: the emitting functions run later, in Check, when the loop
                // variables are gone.
                cases.push_back({[op, d, s](Emitter& e) { e.Packed(op.op, Xmm{d}, Xmm{s}); },
                                 std::string(op.name) + " " + x(d) + "," + x(s), {}});
            }
            cases.push_back({[d, s](Emitter& e) { e.Movdqu(Xmm{d}, Xmm{s}); }, "movdqu " + x(d) + "," + x(s), {}});
            cases.push_back({[d, s](Emitter& e) { e.Ptest(Xmm{d}, Xmm{s}); }, "ptest " + x(d) + "," + x(s), {}});
            // The destination is a general register; with the 64-bit one REX.W has to be set for
            // objdump to name it rax and not eax.
            cases.push_back({[d, s](Emitter& e) { e.Pmovmskb(D(d), Xmm{s}); },
                             "pmovmskb " + Name(D(d)) + "," + x(s), {}});
            cases.push_back({[d, s](Emitter& e) { e.Pmovmskb(Q(d), Xmm{s}); },
                             "pmovmskb " + Name(Q(d)) + "," + x(s), {}});
        }
    }
    for (Cell c : EdgeCells()) {
        // An XMM operand is 16 bytes, so at the last edge cell it extends past the state. That
        // does no harm, as only the encoding is read.
        const std::string cell = o + CellText(c);
        cases.push_back({[c](Emitter& e) { e.Movdqu(Xmm{3}, c); }, "movdqu xmm3," + cell, {}});
        cases.push_back({[c](Emitter& e) { e.Movdqu(c, Xmm{12}); }, "movdqu " + cell + ",xmm12", {}});
        cases.push_back({[c](Emitter& e) { e.Packed(PackedOp::Pcmpeqb, Xmm{10}, c); }, "pcmpeqb xmm10," + cell, {}});
        cases.push_back({[c](Emitter& e) { e.Ptest(Xmm{1}, c); }, "ptest xmm1," + cell, {}});
    }
    // A bare base; base and index both above 7; RSP, which needs a SIB byte; and 32-bit
    // addressing, whose extra prefix has to go in front of REX.
    for (const Mem m : {Mem{0}, Mem{13, 12, 3, 0x40}, Mem{4, -1, 0, -16}, Mem{5, 1, 1, 0x12345678, true}}) {
        cases.push_back({[m](Emitter& e) { e.Movdqu(Xmm{9}, m); }, "movdqu xmm9," + o + MemText(m), {}});
        cases.push_back({[m](Emitter& e) { e.Movdqu(m, Xmm{2}); }, "movdqu " + o + MemText(m) + ",xmm2", {}});
        cases.push_back({[m](Emitter& e) { e.Packed(PackedOp::Pminub, Xmm{6}, m); }, "pminub xmm6," + o + MemText(m), {}});
        cases.push_back({[m](Emitter& e) { e.Ptest(Xmm{14}, m); }, "ptest xmm14," + o + MemText(m), {}});
    }
    Check(cases);
}

// The shuffles with an immediate, PSHUFB, PALIGNR, the string compares
// (REX.W for the wide lengths) and the qword moves: registers on both sides
// of 8, cells (an immediate behind the displacement) and memory.
TEST_F(EmitEncodingTest, ShufflesStringComparesAndQwordMoves) {
    const auto x = [](u8 n) { return "xmm" + std::to_string(n); };
    const std::string o = "XMMWORD PTR ", q = "QWORD PTR ";
    std::vector<Case> cases;
    for (const u8 d : {0, 9}) {
        for (const u8 s : {1, 15}) {
            const std::string ds = x(d) + "," + x(s);
            // A register given through Rm with width 16 means an XMM register.
            cases.push_back({[d, s](Emitter& e) { e.Pshufd(Xmm{d}, Rm(Reg{s, 16}), 0x1B); }, "pshufd " + ds + ",0x1b", {}});
            cases.push_back({[d, s](Emitter& e) { e.Pshuflw(Xmm{d}, Xmm{s}, 0x93); }, "pshuflw " + ds + ",0x93", {}});
            cases.push_back({[d, s](Emitter& e) { e.Pshufhw(Xmm{d}, Rm(Reg{s, 16}), 0xFF); }, "pshufhw " + ds + ",0xff", {}});
            cases.push_back({[d, s](Emitter& e) { e.Pshufb(Xmm{d}, Xmm{s}); }, "pshufb " + ds, {}});
            cases.push_back({[d, s](Emitter& e) { e.Palignr(Xmm{d}, Rm(Reg{s, 16}), 5); }, "palignr " + ds + ",0x5", {}});
            cases.push_back({[d, s](Emitter& e) { e.Punpcklqdq(Xmm{d}, Xmm{s}); }, "punpcklqdq " + ds, {}});
            cases.push_back({[d, s](Emitter& e) { e.MovqLoad(Xmm{d}, Rm(Reg{s, 16})); }, "movq " + ds, {}});
            const char* names[] = {"pcmpestrm", "pcmpestri", "pcmpistrm", "pcmpistri"};
            // The four opcodes are consecutive, so the opcode less 0x60 picks the mnemonic.
            for (u8 op = 0x60; op <= 0x63; ++op) {
                cases.push_back({[d, s, op](Emitter& e) { e.PcmpStr(op, Xmm{d}, Rm(Reg{s, 16}), 0x3A, false); },
                                 std::string(names[op - 0x60]) + " " + ds + ",0x3a", {}});
            }
            // The final true sets REX.W, which makes the explicit-length compares take their
            // lengths from the 64-bit RAX and RDX; objdump marks that with a q. The
            // implicit-length forms read no length registers.
            cases.push_back({[d, s](Emitter& e) { e.PcmpStr(0x61, Xmm{d}, Rm(Reg{s, 16}), 0x0C, true); },
                             "pcmpestriq " + ds + ",0xc", {}});
        }
    }
    for (Cell c : EdgeCells()) {
        const std::string cell = o + CellText(c);
        // The immediate byte follows the displacement, so a misplaced one would change both the
        // address and the number shown.
        cases.push_back({[c](Emitter& e) { e.Pshufd(Xmm{3}, c, 0x4E); }, "pshufd xmm3," + cell + ",0x4e", {}});
        cases.push_back({[c](Emitter& e) { e.Palignr(Xmm{12}, c, 0x11); }, "palignr xmm12," + cell + ",0x11", {}});
        cases.push_back({[c](Emitter& e) { e.Pshufb(Xmm{10}, c); }, "pshufb xmm10," + cell, {}});
        cases.push_back({[c](Emitter& e) { e.PcmpStr(0x63, Xmm{1}, c, 0x08, false); }, "pcmpistri xmm1," + cell + ",0x8", {}});
        cases.push_back({[c](Emitter& e) { e.MovqLoad(Xmm{2}, c); }, "movq xmm2," + q + CellText(c), {}});
        cases.push_back({[c](Emitter& e) { e.MovqStore(c, Xmm{11}); }, "movq " + q + CellText(c) + ",xmm11", {}});
    }
    for (const Mem m : {Mem{0}, Mem{13, 12, 3, 0x40}}) {
        cases.push_back({[m](Emitter& e) { e.Pshuflw(Xmm{9}, m, 1); }, "pshuflw xmm9," + o + MemText(m) + ",0x1", {}});
        cases.push_back({[m](Emitter& e) { e.PcmpStr(0x60, Xmm{6}, m, 0x45, true); },
                         "pcmpestrmq xmm6," + o + MemText(m) + ",0x45", {}});
    }
    Check(cases);
}

TEST_F(EmitEncodingTest, RefusalsWriteNothing) {
    struct Row {
        const char* what;
        std::function<void(Emitter&)> emit;
        EmitError error;
    };
    // Each row sits just past something the other tests accept: a 64-bit add takes 0x7FFFFFFF but
    // not 0x80000000, a word multiply 0x7FFF but not 0x8000. AH fails with any operand that needs
    // REX, including an R12 base.
    const std::vector<Row> rows = {
        {"AH with SIL", [](Emitter& e) { e.Mov(reg::ah, B(6)); }, EmitError::RexWithHighByte},
        {"AH with R8B", [](Emitter& e) { e.Mov(B(8), reg::bh); }, EmitError::RexWithHighByte},
        {"AH into R9D", [](Emitter& e) { e.Movzx(D(9), reg::ch, 1); }, EmitError::RexWithHighByte},
        {"a word multiply by 8000h", [](Emitter& e) { e.ImulImm(W(1), Rm(W(2)), 0x8000); }, EmitError::ImmediateOverflow},
        {"AH and an R12 base", [](Emitter& e) { e.Mov(reg::dh, Mem{12}); }, EmitError::RexWithHighByte},
        {"imm32 overflow", [](Emitter& e) { e.Add(reg::rax, 8, 0x80000000ll); }, EmitError::ImmediateOverflow},
        {"imm32 overflow, store", [](Emitter& e) { e.MovImm(Cell{0}, 8, 0x100000000ll); }, EmitError::ImmediateOverflow},
        {"word overflow", [](Emitter& e) { e.Cmp(reg::ax, 2, 0x10000); }, EmitError::ImmediateOverflow},
        {"byte overflow", [](Emitter& e) { e.MovImm(Cell{0}, 1, 0x100); }, EmitError::ImmediateOverflow},
        {"RSP as index", [](Emitter& e) { e.Mov(reg::rax, Mem{0, 4, 1, 0}); }, EmitError::BadOperand},
        {"XMM16", [](Emitter& e) { e.Packed(PackedOp::Pxor, Xmm{16}, Xmm{0}); }, EmitError::BadOperand},
        {"no packed opcode", [](Emitter& e) { e.Packed(static_cast<PackedOp>(0xD7), Xmm{0}, Xmm{1}); },
         EmitError::BadOperand},
        {"PMOVMSKB into a word register", [](Emitter& e) { e.Pmovmskb(reg::ax, Xmm{0}); }, EmitError::BadOperand},
        {"short jump 128 ahead",
         [](Emitter& e) {
             const Label l = e.NewLabel();
             e.Jmp(l, Reach::Short);
             for (int i = 0; i < 128; ++i) e.Nop();
             // The distance is known only once the label is bound, so the refusal comes here and
             // not at the jump: 128 NOPs are one more than the 127 that fit.
             e.Bind(l);
         },
         EmitError::ShortOutOfReach},
        {"short jump 129 back",
         [](Emitter& e) {
             const Label l = e.NewLabel();
             e.Bind(l);
             for (int i = 0; i < 127; ++i) e.Nop();
             // The label is already bound, so the jump itself is refused: 127 NOPs and its own two
             // bytes make -129, one below the limit.
             e.Jmp(l, Reach::Short);
         },
         EmitError::ShortOutOfReach},
    };
    for (const Row& r : rows) {
        // 0xCC marks untouched bytes and is laid down afresh for each row. A NOP is 0x90, so any
        // write would show.
        buffer_.Fill(0, 0xCC, 4096);
        // A new emitter per row, because an error stays with the emitter that met it.
        Emitter e(buffer_, 0, 4096);
        r.emit(e);
        EXPECT_TRUE(e.Failed()) << r.what;
        EXPECT_EQ(e.Error(), r.error) << r.what;
        // A refused instruction leaves its bytes as they were; later calls
        // write nothing either.
        const size_t at = e.Position();
        // One valid instruction after the failure: neither the position nor the byte there may
        // change.
        e.Nop();
        EXPECT_EQ(e.Position(), at) << r.what;
        EXPECT_EQ(buffer_.ExecBase()[at], 0xCC) << r.what;
    }
}

TEST_F(EmitEncodingTest, AnOverrunWritesNothingPastTheArea) {
    buffer_.Fill(0, 0xCC, 64);
    Emitter e(buffer_, 0, 9);
    // The offset matters: at cell 0 the displacement would take one byte, the instruction eight,
    // and it would fit into the nine.
    e.MovImm(Cell{0x100}, 8, 1);  // 11 bytes (a four-byte displacement): does not fit
    EXPECT_EQ(e.Error(), EmitError::Overrun);
    // The instruction is refused whole; no leading part of it stays behind.
    EXPECT_EQ(e.Position(), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer_.ExecBase()[i], 0xCC) << i;
    // An area of exactly ten bytes proves that the limit itself is usable, so the bounds check is
    // not one byte too strict.
    Emitter f(buffer_, 0, 10);
    f.Movabs(reg::rax, 1);  // exactly 10
    EXPECT_FALSE(f.Failed());
    f.Nop();
    EXPECT_EQ(f.Error(), EmitError::Overrun);
    // The first byte outside the area, where the refused NOP would have gone.
    EXPECT_EQ(buffer_.ExecBase()[10], 0xCC);
}

}  // namespace
