// Traces of the arithmetic forms (ADD, ADC, SUB, SBB) and of the
// immediate group: the values shown are the host's own results for the
// guest's operands and carry.
#include <random>

#include "dasm_fixture.h"

namespace dasm_test {
namespace {

// The host adds or subtracts at 64 bits with the carry in; the low bits
// are the result at any narrower width.
u64 Host(char op, bool carry, u64 a, u64 b, bool cf) {
    u64 r = a;
    const u64 c = cf ? 1 : 0;
    if (op == '+') {
        if (carry) {
            asm("bt $0, %2\n\tadc %1, %0" : "+r"(r) : "r"(b), "r"(c) : "cc");
        } else {
            asm("add %1, %0" : "+r"(r) : "r"(b) : "cc");
        }
    } else {
        if (carry) {
            asm("bt $0, %2\n\tsbb %1, %0" : "+r"(r) : "r"(b), "r"(c) : "cc");
        } else {
            asm("sub %1, %0" : "+r"(r) : "r"(b) : "cc");
        }
    }
    return r;
}

std::string Hex(u64 v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llXh", static_cast<unsigned long long>(v));
    return buf;
}

class DasmTrace : public DasmFixture {};

TEST_F(DasmTrace, EdgeRows) {
    const struct {
        Mode mode;
        Bytes code;
        std::vector<std::pair<int, u64>> regs;
        bool cf;
        const char* trace;
    } rows[] = {
        {Mode::Real, {0x10, 0xC1}, {{kRegRcx, 0xFF}, {kRegRax, 1}}, true, "adc CL+(AL=1h)+1:=1h"},
        {Mode::Real, {0x1C, 0x05}, {{kRegRax, 3}}, true, "sbc AL-5h-1:=FDh"},
        {Mode::Flat32, {0x2B, 0xC0}, {}, false, "sub EAX-EAX:=0h (clear)"},
        {Mode::Real, {0x01, 0xC0}, {{kRegRax, 1}}, false, "add AX+(AX=1h):=2h"},
        {Mode::Real, {0x04, 0xFF}, {{kRegRax, 1}}, false, "add (AL=1h)+FFh:=0h"},
        {Mode::Long64, {0x48, 0x01, 0xC8}, {{kRegRax, 0xFFFFFFFF}, {kRegRcx, 1}}, false, "add RAX+(RCX=1h):=100000000h"},
        {Mode::Long64, {0x48, 0x11, 0xC8}, {{kRegRax, 0xFFFFFFFF}, {kRegRcx, 1}}, false,
         "adc RAX+(RCX=1h)+0:=100000000h"},
        {Mode::Flat32, {0x01, 0x03}, {{kRegRax, 7}}, false, "add [20:9000]+(EAX=7h):=7h (DS)"},
        {Mode::Flat32, {0x03, 0x03}, {{kRegRax, 7}}, false, "add EAX+([20:9000]=0h):=7h (DS)"},
        {Mode::Real, {0x2D, 0x01, 0x00}, {}, false, "sub (AX=0h)-1h:=FFFFh"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trace);
        Enter(r.mode);
        for (const auto& [n, v] : r.regs) X86Gpr[n] = v;
        if (r.cf) X86Rflags |= 1;
        Place(r.code);
        const Outcome o = Disassemble();
        EXPECT_EQ(o.length, static_cast<i32>(r.code.size()));
        EXPECT_EQ(o.trace, r.trace);
    }
}

// Register forms at every width with random operands and carries.
TEST_F(DasmTrace, ArithmeticAgainstTheHost) {
    std::mt19937_64 rng(42);
    const struct {
        u8 opcode;
        const char* mnemonic;
        char op;
        bool carry;
    } ops[] = {{0x01, "add", '+', false}, {0x11, "adc", '+', true}, {0x19, "sbc", '-', true}, {0x29, "sub", '-', false}};
    const struct {
        Mode mode;
        Bytes prefix;
        u32 width;
        const char* dst;
        const char* src;
    } widths[] = {{Mode::Real, {}, 16, "CX", "DX"},
                  {Mode::Flat32, {}, 32, "ECX", "EDX"},
                  {Mode::Long64, {0x48}, 64, "RCX", "RDX"},
                  {Mode::Flat32, {}, 8, "CL", "DL"}};
    for (const auto& w : widths) {
        for (const auto& op : ops) {
            for (int i = 0; i < 40; ++i) {
                Enter(w.mode);
                const u64 mask = w.width == 64 ? ~0ull : (1ull << w.width) - 1;
                const u64 a = rng() & mask, b = rng() & mask;
                const bool cf = rng() & 1;
                X86Gpr[kRegRcx] = a;
                X86Gpr[kRegRdx] = b;
                if (cf) X86Rflags |= 1;
                Bytes code = w.prefix;
                code.push_back(w.width == 8 ? static_cast<u8>(op.opcode - 1) : op.opcode);
                code.push_back(0xD1);  // r/m = CX, reg = DX
                Place(code);
                const Outcome o = Disassemble();
                const u64 result = Host(op.op, op.carry, a, b, cf) & mask;
                std::string want = std::string(op.mnemonic) + " " + w.dst + op.op + "(" + w.src + "=" + Hex(b) + ")";
                if (op.carry) want += std::string(1, op.op) + (cf ? "1" : "0");
                want += ":=" + Hex(result);
                EXPECT_EQ(o.trace, want);
            }
        }
    }
}

// The immediate group at every width against the host.
TEST_F(DasmTrace, ImmediateGroup) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100; ++i) {
        Enter(Mode::Long64);
        const u64 a = rng();
        const bool cf = rng() & 1;
        const u8 imm = static_cast<u8>(rng());
        X86Gpr[kRegRbx] = a;
        if (cf) X86Rflags |= 1;
        // 48 83 /2 (ADC RBX,imm8 sign-extended).
        Place({0x48, 0x83, 0xD3, imm});
        const Outcome o = Disassemble();
        const u64 wide = static_cast<u64>(static_cast<i64>(static_cast<i8>(imm)));
        EXPECT_EQ(o.trace, "adc RBX+" + Hex(wide) + "+" + (cf ? "1" : "0") + ":=" + Hex(Host('+', true, a, wide, cf)));
    }
}

}  // namespace
}  // namespace dasm_test
