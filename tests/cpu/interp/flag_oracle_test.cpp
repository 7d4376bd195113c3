// Whole instructions against the host's own: each form runs through the
// interpreter on registers and the host runs the same operation on the same
// values; the destination (upper bits included) and every flag the
// architecture defines must match, and no bit outside the status flags may
// move. The undefined flags' fixed values are the arithmetic's (alu_test).
#include <gtest/gtest.h>

#include <string>

#include "host_ops.h"
#include "instruction_fixture.h"

namespace {

using namespace interp_test;
using host::Op;

// Bits the instructions must leave: upper register halves for narrow
// results, and the RFLAGS bits around the status flags.
constexpr u64 kJunk = 0xA5C3F00F1E2D3C4Bull;
// These are set on entry and compared afterwards, so a body that rebuilt RFLAGS from the status
// bits alone would lose them and fail.
constexpr u64 kKeptFlags = 0x0600;  // IF, DF

// Says where the second operand lives: RCX at the full operand width, its low byte as a count, the
// implied 1 of the D0/D1 opcodes, or an immediate that Check appends to the code.
enum class Source { Rcx, Cl, One, Imm };

// A form is a template without its immediate: Check appends immBytes bytes for each value it
// tries. signExtend tells how the host's operand is made from that immediate, which matters where
// it is narrower than the operation.
struct Form {
    std::string name;
    Mode mode;
    u32 width;
    Bytes code;  // through the ModRM byte; destination RAX, source RCX
    Op op;
    Source source = Source::Rcx;
    u32 immBytes = 0;
    bool signExtend = false;
};

// A shift of a 64-bit value by 64 is undefined in C++, hence the separate case for the full width.
// Mask(16) is 0xFFFF.
u64 Mask(u32 width) { return width == 64 ? ~0ull : (1ull << width) - 1; }
u64 SignExtend(u64 v, u32 bytes) {
    // Moves the value's top bit to bit 63 and lets the arithmetic shift copy it back down. One
    // byte 0x80 is shifted by 56 and returns as 0xFFFFFFFFFFFFFF80; bits above the given bytes
    // fall out on the left. bytes must be 1 to 8, since 0 would shift by 64.
    const u32 shift = 64 - 8 * bytes;
    return static_cast<u64>(static_cast<i64>(v << shift) >> shift);
}
// The register after a result of width bits: bytes and words keep the
// rest, a dword clears it.
u64 Merge(u64 old, u64 result, u32 width) {
    if (width == 32) return result & 0xFFFFFFFF;
    // At width 8 a result of 0xFF over the junk value changes its last byte 4B to FF and nothing
    // else. At width 64 the inverted mask is 0, so nothing of the old register is left.
    return (old & ~Mask(width)) | (result & Mask(width));
}

// Prefixes for an operand width in 64-bit code.
Bytes Sized(u32 width, Bytes code) {
    // Widths 8 and 32 need no prefix in 64-bit code: the byte opcodes are separate and 32 bits is
    // the default. At most one prefix is inserted, in front of the whole opcode, so a 0F escape
    // stays next to its second byte.
    if (width == 16) code.insert(code.begin(), 0x66);
    if (width == 64) code.insert(code.begin(), 0x48);
    return code;
}

std::vector<Form> AluForms() {
    // The order is the encoding: k is both the opcode row (base k * 8) and the ModRM reg field of
    // the 80 to 83 group. SUB is k = 5, so its row starts at 0x28, its Gv,Ev form is 0x2B and its
    // immediate forms are /5. Reordering the table would test the wrong operations.
    static const Op ops[8] = {Op::Add, Op::Or, Op::Adc, Op::Sbb, Op::And, Op::Sub, Op::Xor, Op::Cmp};
    static const char* names[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
    std::vector<Form> forms;
    for (u8 k = 0; k < 8; ++k) {
        const u8 base = static_cast<u8>(k * 8);
        const std::string n = names[k];
        // The Eb,Gb and Gb,Eb forms swap the two arguments of RegForm, so the destination is RAX
        // in both and Check needs no case for the direction.
        forms.push_back({n + " Eb,Gb", Mode::Long64, 8, {base, RegForm(1, 0)}, ops[k]});
        forms.push_back({n + " Gb,Eb", Mode::Long64, 8, {static_cast<u8>(base + 2), RegForm(0, 1)}, ops[k]});
        forms.push_back({n + " AL,Ib", Mode::Long64, 8, {static_cast<u8>(base + 4)}, ops[k], Source::Imm, 1});
        forms.push_back({n + " Eb,Ib (80)", Mode::Long64, 8, {0x80, RegForm(k, 0)}, ops[k], Source::Imm, 1});
        // 0x82 is an invalid opcode in 64-bit code, so this alias of 0x80 is tried in 32-bit code.
        forms.push_back({n + " Eb,Ib (82)", Mode::Protected32, 8, {0x82, RegForm(k, 0)}, ops[k], Source::Imm, 1});
        for (u32 w : {16u, 32u, 64u}) {
            const std::string s = n + " w" + std::to_string(w);
            // Iz stops at four bytes: a 64-bit operation takes a sign-extended imm32. At widths 16
            // and 32 the immediate already fills the operand and the extension changes nothing.
            const u32 iz = w == 16 ? 2 : 4;
            forms.push_back({s + " Ev,Gv", Mode::Long64, w, Sized(w, {static_cast<u8>(base + 1), RegForm(1, 0)}),
                             ops[k]});
            forms.push_back({s + " Gv,Ev", Mode::Long64, w, Sized(w, {static_cast<u8>(base + 3), RegForm(0, 1)}),
                             ops[k]});
            forms.push_back({s + " eAX,Iz", Mode::Long64, w, Sized(w, {static_cast<u8>(base + 5)}), ops[k],
                             Source::Imm, iz, true});
            forms.push_back({s + " Ev,Iz (81)", Mode::Long64, w, Sized(w, {0x81, RegForm(k, 0)}), ops[k],
                             Source::Imm, iz, true});
            // Here the extension counts at every width: an immediate byte of 0x80 is the operand
            // 0xFF80 at 16 bits and 0xFFFFFF80 at 32.
            forms.push_back({s + " Ev,Ib (83)", Mode::Long64, w, Sized(w, {0x83, RegForm(k, 0)}), ops[k],
                             Source::Imm, 1, true});
        }
        // Without prefixes in 16-bit and 32-bit code.
        forms.push_back({n + " real Ev,Gv", Mode::Real, 16, {static_cast<u8>(base + 1), RegForm(1, 0)}, ops[k]});
        forms.push_back({n + " prot32 Ev,Ib", Mode::Protected32, 32, {0x83, RegForm(k, 0)}, ops[k], Source::Imm, 1,
                         true});
    }
    forms.push_back({"TEST Eb,Gb", Mode::Long64, 8, {0x84, RegForm(1, 0)}, Op::Test});
    forms.push_back({"TEST AL,Ib", Mode::Long64, 8, {0xA8}, Op::Test, Source::Imm, 1});
    forms.push_back({"TEST Eb,Ib", Mode::Long64, 8, {0xF6, RegForm(0, 0)}, Op::Test, Source::Imm, 1});
    // Reg field 1 is a second encoding of the same TEST and must take its immediate too; a decoder
    // that skipped it would run the immediate as the next opcode.
    forms.push_back({"TEST Eb,Ib /1", Mode::Long64, 8, {0xF6, RegForm(1, 0)}, Op::Test, Source::Imm, 1});
    for (u32 w : {16u, 32u, 64u}) {
        const u32 iz = w == 16 ? 2 : 4;
        forms.push_back({"TEST Ev,Gv", Mode::Long64, w, Sized(w, {0x85, RegForm(1, 0)}), Op::Test});
        forms.push_back({"TEST eAX,Iz", Mode::Long64, w, Sized(w, {0xA9}), Op::Test, Source::Imm, iz, true});
        forms.push_back({"TEST Ev,Iz", Mode::Long64, w, Sized(w, {0xF7, RegForm(0, 0)}), Op::Test, Source::Imm, iz,
                         true});
    }
    return forms;
}

// INC, DEC, NOT and NEG take no second operand. CheckAll still goes through its sources for them:
// the value lands in RCX, which has to come back unchanged.
std::vector<Form> UnaryForms() {
    std::vector<Form> forms;
    const struct {
        const char* name;
        Op op;
        u8 opcode;  // byte form; +1 for the others
        u8 reg;
    } unary[] = {{"INC", Op::Inc, 0xFE, 0}, {"DEC", Op::Dec, 0xFE, 1}, {"NOT", Op::Not, 0xF6, 2},
                 {"NEG", Op::Neg, 0xF6, 3}};
    for (const auto& u : unary) {
        forms.push_back({std::string(u.name) + " Eb", Mode::Long64, 8, {u.opcode, RegForm(u.reg, 0)}, u.op});
        for (u32 w : {16u, 32u, 64u}) {
            forms.push_back({std::string(u.name) + " Ev w" + std::to_string(w), Mode::Long64, w,
                             Sized(w, {static_cast<u8>(u.opcode + 1), RegForm(u.reg, 0)}), u.op});
        }
    }
    // The register in the opcode, outside 64-bit code.
    forms.push_back({"INC eAX", Mode::Protected32, 32, {0x40}, Op::Inc});
    forms.push_back({"DEC eAX", Mode::Protected32, 32, {0x48}, Op::Dec});
    // In 32-bit code 66 selects the 16-bit form, so the upper bits of the register must be kept,
    // where the plain 0x40 row clears those above bit 31.
    forms.push_back({"INC AX", Mode::Protected32, 16, {0x66, 0x40}, Op::Inc});
    forms.push_back({"DEC AX", Mode::Real, 16, {0x48}, Op::Dec});
    // IMUL Gv,Ev,Iz and Gv,Ev,Ib: destination RAX, source RCX.
    for (u32 w : {16u, 32u, 64u}) {
        const std::string s = " w" + std::to_string(w);
        // The reg field names the destination here, so RAX receives and RCX is multiplied, the
        // reverse of the unary rows above.
        forms.push_back({"IMUL Gv,Ev,Iz" + s, Mode::Long64, w, Sized(w, {0x69, RegForm(0, 1)}), Op::Imul2,
                         Source::Imm, w == 16 ? 2u : 4u, true});
        forms.push_back({"IMUL Gv,Ev,Ib" + s, Mode::Long64, w, Sized(w, {0x6B, RegForm(0, 1)}), Op::Imul2,
                         Source::Imm, 1, true});
    }
    return forms;
}

std::vector<Form> ShiftForms() {
    // Reg field 6 is a second encoding of SHL, so Op::Shl stands at index 4 and again at index 6,
    // under the name SAL.
    static const Op ops[8] = {Op::Rol, Op::Ror, Op::Rcl, Op::Rcr, Op::Shl, Op::Shr, Op::Shl, Op::Sar};
    static const char* names[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
    std::vector<Form> forms;
    for (u8 k = 0; k < 8; ++k) {
        for (u32 w : {8u, 16u, 32u, 64u}) {
            const std::string n = std::string(names[k]) + " w" + std::to_string(w);
            // The low opcode bit chooses between byte and wider operands: D0, D2 and C0 are the
            // byte forms, D1, D3 and C1 the others. The prefix from Sized then tells 16, 32 and 64
            // bits apart.
            const u8 wide = w == 8 ? 0 : 1;
            const u8 modrm = RegForm(k, 0);
            forms.push_back({n + " by 1", Mode::Long64, w, Sized(w, {static_cast<u8>(0xD0 + wide), modrm}), ops[k],
                             Source::One});
            forms.push_back({n + " by CL", Mode::Long64, w, Sized(w, {static_cast<u8>(0xD2 + wide), modrm}), ops[k],
                             Source::Cl});
            forms.push_back({n + " by Ib", Mode::Long64, w, Sized(w, {static_cast<u8>(0xC0 + wide), modrm}), ops[k],
                             Source::Imm, 1});
        }
    }
    // BT, BTS, BTR, BTC with an immediate bit number.
    static const Op bits[4] = {Op::Bt, Op::Bts, Op::Btr, Op::Btc};
    // The bit tests take reg fields 4 to 7 of 0F BA and have no byte form, so the widths start at
    // 16.
    for (u8 k = 0; k < 4; ++k) {
        for (u32 w : {16u, 32u, 64u}) {
            forms.push_back({"BTx Ev,Ib /" + std::to_string(4 + k) + " w" + std::to_string(w), Mode::Long64, w,
                             Sized(w, {0x0F, 0xBA, RegForm(4 + k, 0)}), bits[k], Source::Imm, 1});
        }
    }
    return forms;
}

template <typename T>
host::Out<T> HostResult(const Form& f, u64 d, u64 s, u16 in) {
    // The casts cut the 64-bit test values to the operand type, so the host executes at exactly
    // the width the form encodes.
    return host::Run<T>(f.op, static_cast<T>(d), static_cast<T>(s), in);
}

class FlagOracle : public InstructionTest {
protected:
    // Runs f on d and s (the source, count or bit number) and compares.
    void Check(const Form& f, u64 d, u64 s, u16 in) {
        Bytes code = f.code;
        // Differs from the junk in RAX in its low word (0x6611 against 0x3C4B), so mixing up the
        // two registers shows in the result.
        u64 rcx = kJunk ^ 0x5A5A;
        u64 source = s;
        switch (f.source) {
        // Junk stays above the operand width, and a body that read too much of RCX would differ
        // from the host.
        case Source::Rcx: rcx = (rcx & ~Mask(f.width)) | (s & Mask(f.width)); break;
        // Bits 8 and up stay junk, so a body that took its count from more than CL would be
        // caught.
        case Source::Cl: rcx = (rcx & ~0xFFull) | (s & 0xFF); break;
        // The opcode implies the count, so the s from the sweep is dropped and the host must be
        // given 1 as well.
        case Source::One: source = 1; break;
        case Source::Imm:
            Append(code, s, f.immBytes);
            // The host needs the operand as the processor sees it, not the raw s. For an Ib of
            // 0x80 at width 16 the extension gives 0xFFFFFFFFFFFFFF80 and the mask 0xFF80; without
            // signExtend, as for a shift count of 255, the byte stays 0xFF.
            source = (f.signExtend ? SignExtend(s, f.immBytes) : s & Mask(8 * f.immBytes)) & Mask(f.width);
            break;
        }
        u64 rax = (kJunk & ~Mask(f.width)) | (d & Mask(f.width));
        // IMUL Gv,Ev,I multiplies the r/m operand (RCX): RAX only receives.
        if (f.op == Op::Imul2) std::swap(rax, rcx);
        X86Gpr[kRegRax] = rax;
        X86Gpr[kRegRcx] = rcx;
        // Bit 1 always reads as set on x86. The incoming status flags matter twice: ADC, SBB, RCL
        // and RCR consume the carry, and instructions that leave a flag alone must hand it back.
        X86Rflags = 0x2 | kKeptFlags | in;
        Interpret(code);
        const auto what = ::testing::Message() << f.name << " d " << std::hex << d << " s " << s << " flags " << in;
        // An unexpected exception ends this check before the registers are compared; the sweep
        // goes on with the next values.
        ASSERT_EQ(Pending(), -1) << what;
        // Narrow results are widened into one 64-bit pair, so the comparisons below are written
        // once for all widths.
        host::Out<u64> h{};
        switch (f.width) {
        case 8: {
            const auto r = HostResult<u8>(f, d, source, in);
            h = {r.value, r.flags};
            break;
        }
        case 16: {
            const auto r = HostResult<u16>(f, d, source, in);
            h = {r.value, r.flags};
            break;
        }
        case 32: {
            const auto r = HostResult<u32>(f, d, source, in);
            h = {r.value, r.flags};
            break;
        }
        default: h = HostResult<u64>(f, d, source, in); break;
        }
        // An operation without a destination, such as CMP, must leave all 64 bits of RAX, even at
        // width 32. One that has a destination is merged by width: a 32-bit shift by 0 still
        // clears the upper half.
        const u64 want = host::Stores(f.op) ? Merge(rax, h.value, f.width) : rax;
        EXPECT_EQ(X86Gpr[kRegRax], want) << what;
        EXPECT_EQ(X86Gpr[kRegRcx], rcx) << what;
        // Which flags are defined can depend on the count, as with OF after a shift, so the source
        // as executed is passed and not the raw s.
        const u16 defined = host::DefinedFlags(f.op, f.width, source);
        EXPECT_EQ(X86Rflags & defined, h.flags & defined) << what;
        // 0x08D5 is the six status flags: CF, PF, AF, ZF, SF and OF. Whatever lies outside them
        // must read 0x0602 again, as it was set before the run.
        EXPECT_EQ(X86Rflags & ~0x08D5ull, 0x2 | kKeptFlags) << what;
    }

    void CheckAll(const std::vector<Form>& forms, const std::vector<u64>& sources) {
        for (const Form& f : forms) {
            // The mode is entered once per form. That is enough because Check sets RAX, RCX and
            // RFLAGS anew for each combination of values.
            Enter(f.mode);
            for (u16 in : {host::kAllClear, host::kAllSet}) {
                for (u64 d : host::EdgeValues<u64>()) {
                    for (u64 s : sources) Check(f, d, s, in);
                }
            }
        }
    }
};

// Sign and carry edges of several widths. Check cuts them to the operand, so 0x80000000 is the
// sign bit at 32 bits and simply 0 at 8 and 16.
const std::vector<u64> kOperands = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000, 0x8000000000000000ull,
                                    ~0ull, 0x0123456789ABCDEFull};
// Counts and bit numbers: 0 to width + 1 at the edges, 31, 63, 255.
const std::vector<u64> kCounts = {0, 1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 63, 64, 65, 255};

TEST_F(FlagOracle, AluAndTestForms) { CheckAll(AluForms(), kOperands); }
TEST_F(FlagOracle, IncDecNotNegAndImulWithAnImmediate) { CheckAll(UnaryForms(), kOperands); }
// The processor masks counts to five bits, or six for 64-bit operands: 33 acts as 1 at width 32
// and stays 33 at width 64.
TEST_F(FlagOracle, ShiftsRotatesAndBitTestsByEveryCountSource) { CheckAll(ShiftForms(), kCounts); }

// MUL and IMUL of F6/F7: the accumulator by RCX into AX or rDX:rAX.
TEST_F(FlagOracle, OneOperandMultiplication) {
    Enter(Mode::Long64);
    for (u32 w : {8u, 16u, 32u, 64u}) {
        for (bool sign : {false, true}) {
            // Reg field 4 is MUL and 5 is IMUL, with RCX as the r/m operand.
            const Bytes code = Sized(w, {static_cast<u8>(w == 8 ? 0xF6 : 0xF7), RegForm(sign ? 5 : 4, 1)});
            for (u64 a : host::EdgeValues<u64>()) {
                for (u64 s : kOperands) {
                    const u64 rax = (kJunk & ~Mask(w)) | (a & Mask(w));
                    // The complement of RAX's junk makes RDX recognizable: the byte form must
                    // leave it whole, the 16-bit form its upper 48 bits, and the 32-bit form must
                    // clear the upper half.
                    const u64 rdx = ~kJunk;
                    X86Gpr[kRegRax] = rax;
                    X86Gpr[kRegRdx] = rdx;
                    X86Gpr[kRegRcx] = s;
                    X86Rflags = 0x2 | kKeptFlags;
                    Interpret(code);
                    const auto what = ::testing::Message() << (sign ? "IMUL" : "MUL") << " w" << w << " " << std::hex
                                                           << a << " * " << s;
                    u64 low = 0, high = 0;
                    u16 flags = 0;
                    // The host's result has a different type at each width, so a generic lambda
                    // widens its parts into common variables.
                    auto take = [&](auto r) {
                        low = r.low;
                        high = r.high;
                        flags = r.flags;
                    };
                    switch (w) {
                    case 8: take(sign ? host::Imul<u8>(u8(a), u8(s), 0) : host::Mul<u8>(u8(a), u8(s), 0)); break;
                    case 16: take(sign ? host::Imul<u16>(u16(a), u16(s), 0) : host::Mul<u16>(u16(a), u16(s), 0)); break;
                    case 32: take(sign ? host::Imul<u32>(u32(a), u32(s), 0) : host::Mul<u32>(u32(a), u32(s), 0)); break;
                    default: take(sign ? host::Imul<u64>(a, s, 0) : host::Mul<u64>(a, s, 0)); break;
                    }
                    if (w == 8) {
                        // The byte form puts the whole product in AX: 0xFF times 0xFF unsigned is
                        // 0xFE01, low 0x01 and high 0xFE. It is therefore merged as one 16-bit
                        // result.
                        EXPECT_EQ(X86Gpr[kRegRax], Merge(rax, low | high << 8, 16)) << what;
                        EXPECT_EQ(X86Gpr[kRegRdx], rdx) << what;
                    } else {
                        EXPECT_EQ(X86Gpr[kRegRax], Merge(rax, low, w)) << what;
                        EXPECT_EQ(X86Gpr[kRegRdx], Merge(rdx, high, w)) << what;
                    }
                    // MUL and IMUL define just CF and OF; the mask 0x0801 leaves the undefined
                    // flags out of the comparison with the host.
                    EXPECT_EQ(X86Rflags & 0x0801, flags & 0x0801u) << what;
                }
            }
        }
    }
}

}  // namespace
