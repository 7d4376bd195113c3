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
    // Starting from a copy of a leaves the operand untouched; the asm operand "+r" then reads and
    // writes r in place. The operand order is AT&T, so the destination comes last and the
    // subtraction is r - b, not b - r.
    u64 r = a;
    // The carry has to be a 0 or 1 in a register, because bt $0 copies bit 0 of that register into
    // the host's CF.
    const u64 c = cf ? 1 : 0;
    if (op == '+') {
        if (carry) {
            // bt and adc sit in one asm statement because the compiler may put flag-changing code
            // between two separate ones, and adc would then add a stray carry.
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
    // Callers mask this to the operand width. That is sound because carries and borrows only move
    // upward: 1 - 2 gives FFFFFFFFFFFFFFFFh here, and the low 16 bits are the FFFFh that a 16-bit
    // SUB leaves.
    return r;
}

// The host's flags after CMP a,b at the given width.
u64 HostCmpFlags(u32 width, u64 a, u64 b) {
    u64 flags = 0;
    // Unlike a sum, flags can't be had from a 64-bit operation and a mask: 7Fh - 80h overflows as
    // bytes but not as quadwords. So each width runs its own cmp on truncated operands.
    switch (width) {
    case 8: {
        u8 x = static_cast<u8>(a), y = static_cast<u8>(b);
        // The flags are pushed and popped within the same asm statement, before other code can
        // change them. The AT&T order makes this x - y, so CF is set when x is below y, unsigned.
        asm("cmpb %2, %1\n\tpushfq\n\tpopq %0" : "=r"(flags) : "q"(x), "q"(y) : "cc");
        break;
    }
    case 16: {
        u16 x = static_cast<u16>(a), y = static_cast<u16>(b);
        asm("cmpw %2, %1\n\tpushfq\n\tpopq %0" : "=r"(flags) : "r"(x), "r"(y) : "cc");
        break;
    }
    case 32: {
        u32 x = static_cast<u32>(a), y = static_cast<u32>(b);
        asm("cmpl %2, %1\n\tpushfq\n\tpopq %0" : "=r"(flags) : "r"(x), "r"(y) : "cc");
        break;
    }
    default: asm("cmpq %2, %1\n\tpushfq\n\tpopq %0" : "=r"(flags) : "r"(a), "r"(b) : "cc"); break;
    }
    // This is the whole flags image, bits unrelated to the comparison included, so compare it
    // through Letters and not as a number.
    return flags;
}

// The six letters O S Z A P C of a flags image, capital when set.
std::string Letters(u64 flags) {
    // The order of the rows is the order of the letters in a trace, from OF at bit 11 down to CF
    // at bit 0; changing it breaks every expected CMP string.
    static constexpr struct {
        u32 bit;
        char set;
    } kBits[6] = {{11, 'O'}, {7, 'S'}, {6, 'Z'}, {4, 'A'}, {2, 'P'}, {0, 'C'}};
    std::string s;
    // Adding 'a' - 'A' turns the capital into its small letter for a clear flag. An image of 8D5h
    // has all six bits set and gives "OSZAPC", while 0 gives "oszapc".
    for (const auto& b : kBits) s += (flags >> b.bit) & 1 ? b.set : static_cast<char>(b.set + ('a' - 'A'));
    return s;
}

// Upper-case hex without leading zeros, with h at the end: 0 gives "0h" and 255 gives "FFh". The
// longest result is 16 digits, the h and the terminator, 18 bytes, so the buffer can't truncate
// it.
std::string Hex(u64 v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llXh", static_cast<unsigned long long>(v));
    return buf;
}

// The host's result of shift-group operation reg on v by count at the
// given width, with the carry in.
#define ZAN_HOST_SHIFT(T, sfx)                                                                        \
    {                                                                                                 \
        T x = static_cast<T>(v);                                                                      \
        switch (reg) {                                                                                \
        case 0: asm("rol" sfx " %%cl, %0" : "+r"(x) : "c"(count) : "cc"); break;                       \
        case 1: asm("ror" sfx " %%cl, %0" : "+r"(x) : "c"(count) : "cc"); break;                       \
        case 2: asm("bt $0, %2\n\trcl" sfx " %%cl, %0" : "+r"(x) : "c"(count), "r"(c) : "cc"); break;  \
        case 3: asm("bt $0, %2\n\trcr" sfx " %%cl, %0" : "+r"(x) : "c"(count), "r"(c) : "cc"); break;  \
        case 4:                                                                                       \
        case 6: asm("shl" sfx " %%cl, %0" : "+r"(x) : "c"(count) : "cc"); break;                       \
        case 5: asm("shr" sfx " %%cl, %0" : "+r"(x) : "c"(count) : "cc"); break;                       \
        default: asm("sar" sfx " %%cl, %0" : "+r"(x) : "c"(count) : "cc"); break;                      \
        }                                                                                             \
        return x;                                                                                     \
    }
// Runs the real instruction with the unmasked count in CL, so the host applies its own masking: 6
// bits of the count at 64 bits, 5 bits at the narrower widths. The value is cut to the width
// first, so that rotates wrap and sar takes its sign at the right bit; the result comes back
// zero-extended.
u64 HostShift(u32 reg, u32 width, u64 v, u8 count, bool cf) {
    const u64 c = cf ? 1 : 0;
    switch (width) {
    case 8: {
        // The byte case is written out instead of using the macro because its operand has the q
        // constraint, which asks for a register with a byte form; the macro asks for r.
        u8 x = static_cast<u8>(v);
        switch (reg) {
        case 0: asm("rolb %%cl, %0" : "+q"(x) : "c"(count) : "cc"); break;
        case 1: asm("rorb %%cl, %0" : "+q"(x) : "c"(count) : "cc"); break;
        // The rotates through carry take CF as an extra bit, 9 bits in all for a byte, so bt must
        // load it right before them. With carry 1, rcl of 80h by 1 gives 01h; with carry 0 it
        // gives 0.
        case 2: asm("bt $0, %2\n\trclb %%cl, %0" : "+q"(x) : "c"(count), "r"(c) : "cc"); break;
        case 3: asm("bt $0, %2\n\trcrb %%cl, %0" : "+q"(x) : "c"(count), "r"(c) : "cc"); break;
        case 4:
        // Operation 6 is the same left shift as 4. The two differ in the trace's name, not in the
        // result.
        case 6: asm("shlb %%cl, %0" : "+q"(x) : "c"(count) : "cc"); break;
        case 5: asm("shrb %%cl, %0" : "+q"(x) : "c"(count) : "cc"); break;
        default: asm("sarb %%cl, %0" : "+q"(x) : "c"(count) : "cc"); break;
        }
        return x;
    }
    // The macro expands to a braced block that ends in a return, so these cases need no break, and
    // each has its own x of the right type.
    case 16: ZAN_HOST_SHIFT(u16, "w")
    case 32: ZAN_HOST_SHIFT(u32, "l")
    default: ZAN_HOST_SHIFT(u64, "q")
    }
}
#undef ZAN_HOST_SHIFT

// Fixture for comparing one instruction's whole trace with an expected string. A test first calls
// Enter for the mode, then sets registers, flags and memory, and calls ExpectTrace last, since the
// trace shows the operand values found at decode time.
class DasmTrace : public DasmFixture {
protected:
    // The instruction placed at CS:RIP decodes whole and shows this trace.
    void ExpectTrace(const Bytes& code, const std::string& trace) {
        Place(code);
        const Outcome o = Disassemble();
        // The length is checked beside the text, so a decode that takes too few or too many bytes
        // fails even when its trace reads right. Both are EXPECTs, so one bad row doesn't stop the
        // rest.
        EXPECT_EQ(o.length, static_cast<i32>(code.size()));
        EXPECT_EQ(o.trace, trace);
    }
};

// Hand-worked rows for wraparound, carry and memory operands. Some rest on the state Enter leaves:
// AX reads as 0 where no register is given, and ModRM 03h, which is [EBX], reaches offset 9000h
// without RBX being set.
TEST_F(DasmTrace, EdgeRows) {
    // The first row is FFh + 1 + 1 = 101h, cut to 1h in a byte; the second is 3 - 5 - 1 = -3,
    // shown as FDh. ADC and SBB show their carry term even when it is 0, and subtracting a
    // register from itself is marked "(clear)".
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
        // CF is set here but not cleared for the other rows, which therefore need Enter to leave
        // it clear.
        if (r.cf) X86Rflags |= 1;
        ExpectTrace(r.code, r.trace);
    }
}

// Register forms at every width with random operands and carries.
TEST_F(DasmTrace, ArithmeticAgainstTheHost) {
    // A fixed seed gives the same operands on every run, so a failure can be repeated.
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
                // Shifting a 64-bit value by 64 is undefined in C++, so the 64-bit mask is spelt
                // out. For 16 bits the other branch gives 10000h - 1 = FFFFh.
                const u64 mask = w.width == 64 ? ~0ull : (1ull << w.width) - 1;
                const u64 a = rng() & mask, b = rng() & mask;
                const bool cf = rng() & 1;
                X86Gpr[kRegRcx] = a;
                X86Gpr[kRegRdx] = b;
                // The carry is set for ADD and SUB as well, whose results must not change with it.
                if (cf) X86Rflags |= 1;
                Bytes code = w.prefix;
                // In these opcode pairs the byte form is one below the wider form, for example 18h
                // and 19h for SBB, so one table serves every width.
                code.push_back(w.width == 8 ? static_cast<u8>(op.opcode - 1) : op.opcode);
                code.push_back(0xD1);  // r/m = CX, reg = DX
                Place(code);
                const Outcome o = Disassemble();
                // Host works at 64 bits, so the mask brings the result down to the register's
                // width: FFh + 1 is 100h there and 0h in CL.
                const u64 result = Host(op.op, op.carry, a, b, cf) & mask;
                std::string want = std::string(op.mnemonic) + " " + w.dst + op.op + "(" + w.src + "=" + Hex(b) + ")";
                // The carry term repeats the operator and shows 0 as well as 1, giving "+0" or
                // "-1". ADD and SUB have no such term.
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
        // All 100 rounds take the same 64-bit ADC form; what varies is RBX, the immediate byte and
        // the carry.
        Enter(Mode::Long64);
        const u64 a = rng();
        const bool cf = rng() & 1;
        const u8 imm = static_cast<u8>(rng());
        X86Gpr[kRegRbx] = a;
        if (cf) X86Rflags |= 1;
        // 48 83 /2 (ADC RBX,imm8 sign-extended).
        Place({0x48, 0x83, 0xD3, imm});
        const Outcome o = Disassemble();
        // The cast through i8 and i64 extends the sign as the processor does for opcode 83h: 80h
        // becomes FFFFFFFFFFFFFF80h, and the trace shows that wide value, not the byte.
        const u64 wide = static_cast<u64>(static_cast<i64>(static_cast<i8>(imm)));
        EXPECT_EQ(o.trace, "adc RBX+" + Hex(wide) + "+" + (cf ? "1" : "0") + ":=" + Hex(Host('+', true, a, wide, cf)));
    }
}

// CMP of the immediate group: the letters are those of the subtraction
// alone, whatever the guest's own flags say.
TEST_F(DasmTrace, ImmediateCompareRows) {
    // In the first row 12h - 5h = 0Dh: the low digit 2 is below 5, so A is set, and 0Dh has three
    // one bits, so parity is odd and p stays small. In the third row 80000000h - 1 = 7FFFFFFFh
    // loses the sign bit, which is signed overflow, hence O.
    const struct {
        Mode mode;
        Bytes code;
        u64 rax;
        const char* trace;
    } rows[] = {
        {Mode::Real, {0x80, 0xF8, 0x05}, 0x12, "cmp (AL=12h)-5h ? oszApc"},
        {Mode::Flat32, {0x83, 0xF8, 0x01}, 0, "cmp (EAX=0h)-1h ? oSzAPC"},
        {Mode::Flat32, {0x83, 0xF8, 0x01}, 0x80000000, "cmp (EAX=80000000h)-1h ? OszAPc"},
        {Mode::Real, {0x81, 0xF8, 0x00, 0x80}, 0x8000, "cmp (AX=8000h)-8000h ? osZaPc"},
        {Mode::Long64, {0x48, 0x83, 0xF8, 0xFF}, 0, "cmp (RAX=0h)-FFFFFFFFFFFFFFFFh ? oszApC"},
        // 7Fh - 80h: 0FFh, signed overflow, borrow out of bits 7 and 3.
        {Mode::Real, {0x82, 0xF8, 0x80}, 0x7F, "cmp (AL=7Fh)-80h ? OSzaPC"},
        {Mode::Flat32, {0x80, 0x3B, 0x10}, 0, "cmp ([20:9000]=0h)-10h ? oSzaPC (DS)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trace);
        for (const bool guestFlags : {false, true}) {
            Enter(r.mode);
            X86Gpr[kRegRax] = r.rax;
            // 8D5h sets CF, PF, AF, ZF, SF and OF together. Each row then runs with these flags
            // clear and with all of them set, so letters copied from the guest's flags would fail
            // in at least one pass.
            if (guestFlags) X86Rflags |= 0x8D5;
            ExpectTrace(r.code, r.trace);
        }
    }
}

TEST_F(DasmTrace, ImmediateCompareAgainstTheHost) {
    std::mt19937_64 rng(11);
    const struct {
        Mode mode;
        Bytes head;
        u32 width;
        u32 immBytes;
        const char* reg;
    } forms[] = {{Mode::Real, {0x80, 0xF9}, 8, 1, "CL"},
                 {Mode::Real, {0x81, 0xF9}, 16, 2, "CX"},
                 {Mode::Flat32, {0x81, 0xF9}, 32, 4, "ECX"},
                 {Mode::Long64, {0x48, 0x81, 0xF9}, 64, 4, "RCX"}};
    for (const auto& f : forms) {
        for (int i = 0; i < 200; ++i) {
            Enter(f.mode);
            const u64 mask = f.width == 64 ? ~0ull : (1ull << f.width) - 1;
            // Small operands often, so that equal and near values come up.
            u64 a = rng(), raw = rng();
            // Every fourth round keeps both operands below 16. The comma makes this a single
            // statement, so the if governs both assignments.
            if (i % 4 == 0) a &= 0xF, raw &= 0xF;
            // Here the immediate starts as the same value, for the zero flag. At 64 bits only its
            // low 32 bits are encoded, so the two are equal only if sign extension restores the
            // upper half.
            if (i % 8 == 1) raw = a;
            a &= mask;
            X86Gpr[kRegRcx] = a;
            Bytes code = f.head;
            // Immediates are stored with the low byte first: 1234h goes in as 34h, 12h.
            for (u32 k = 0; k < f.immBytes; ++k) code.push_back(static_cast<u8>(raw >> (8 * k)));
            // The 64-bit form still carries four immediate bytes, which the processor
            // sign-extends: 80000000h is compared as FFFFFFFF80000000h. The narrower forms use the
            // immediate at its own width.
            const u64 imm = f.width == 64 ? static_cast<u64>(static_cast<i64>(static_cast<i32>(raw)))
                                          : raw & mask;
            Place(code);
            const Outcome o = Disassemble();
            EXPECT_EQ(o.trace, "cmp (" + std::string(f.reg) + "=" + Hex(a) + ")-" + Hex(imm) + " ? " +
                                   Letters(HostCmpFlags(f.width, a, imm)));
        }
    }
}

// The logical, compare and test forms of the one-byte map (the source's
// value is shown, the destination's is not), and NOT and NEG.
TEST_F(DasmTrace, LogicCompareAndNegateRows) {
    // Some rows pin down encodings that are easy to confuse. 20 E4 names AH, but the same bytes
    // after a plain 40h prefix name SPL. 90h with REX.B is an exchange with R8 and no longer a
    // NOP. With both operands the same register, XOR is marked "(clear)", and AND and OR "(test)".
    // TEST lists just S, Z and P, as it clears OF and CF and leaves AF undefined.
    const struct {
        Mode mode;
        Bytes code;
        std::vector<std::pair<int, u64>> regs;
        u8 memory;  // the byte at kData
        const char* trace;
    } rows[] = {
        {Mode::Flat32, {0x31, 0xC0}, {{kRegRax, 0x1234}}, 0, "xor EAX^EAX:=0h (clear)"},
        {Mode::Flat32, {0x33, 0xC0}, {{kRegRax, 0x1234}}, 0, "xor EAX^EAX:=0h (clear)"},
        {Mode::Real, {0x20, 0xC0}, {{kRegRax, 5}}, 0, "and AL & AL:=5h (test)"},
        {Mode::Real, {0x09, 0xC9}, {}, 0, "or CX|CX:=0h (test)"},
        {Mode::Real, {0x09, 0xD8}, {{kRegRax, 0x1200}, {kRegRbx, 0x34}}, 0, "or AX|(BX=34h):=1234h"},
        {Mode::Real, {0x0B, 0xC3}, {{kRegRax, 0x1200}, {kRegRbx, 0x34}}, 0, "or AX|(BX=34h):=1234h"},
        {Mode::Flat32, {0x20, 0x03}, {{kRegRax, 0x0F}}, 0x3C, "and [20:9000] & (AL=Fh):=Ch (DS)"},
        {Mode::Flat32, {0x32, 0x03}, {{kRegRax, 0x0F}}, 0x3C, "xor AL^([20:9000]=3Ch):=33h (DS)"},
        {Mode::Long64, {0x48, 0x21, 0xD8}, {{kRegRax, 0x100000001}, {kRegRbx, 0x300000001}}, 0,
         "and RAX & (RBX=300000001h):=100000001h"},
        {Mode::Long64, {0x48, 0x23, 0xC3}, {{kRegRax, 0x100000001}, {kRegRbx, 0x300000001}}, 0,
         "and RAX & (RBX=300000001h):=100000001h"},
        {Mode::Long64, {0x48, 0x25, 0x00, 0x00, 0x00, 0x80}, {{kRegRax, 0x1234567812345678}}, 0,
         "and (RAX=1234567812345678h) & FFFFFFFF80000000h:=1234567800000000h"},
        {Mode::Real, {0x0D, 0x05, 0x00}, {{kRegRax, 0x12340000}}, 0, "or (AX=0h)|5h:=5h"},
        {Mode::Real, {0x34, 0xFF}, {{kRegRax, 0x5A}}, 0, "xor (AL=5Ah)^FFh:=A5h"},
        {Mode::Real, {0x20, 0xE4}, {{kRegRax, 0x300}}, 0, "and AH & AH:=3h (test)"},
        {Mode::Long64, {0x40, 0x20, 0xE4}, {{kRegRsp, 0x7007}}, 0, "and SPL & SPL:=7h (test)"},
        {Mode::Real, {0x3C, 0x34}, {{kRegRax, 0x12}}, 0, "cmp (AL=12h)-34h ? oSzAPC"},
        {Mode::Real, {0x3C, 0x05}, {{kRegRax, 5}}, 0, "cmp (AL=5h)-5h ? osZaPc"},
        {Mode::Real, {0x3C, 0x01}, {{kRegRax, 0x80}}, 0, "cmp (AL=80h)-1h ? OszApc"},
        {Mode::Real, {0x3D, 0xFF, 0xFF}, {{kRegRax, 0x7FFF}}, 0, "cmp (AX=7FFFh)-FFFFh ? OSzaPC"},
        {Mode::Long64, {0x48, 0x3D, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 0, "cmp (RAX=0h)-FFFFFFFFFFFFFFFFh ? oszApC"},
        {Mode::Long64, {0x48, 0x39, 0xD8}, {{kRegRax, 0x100000000}, {kRegRbx, 1}}, 0,
         "cmp (RAX=100000000h)-(RBX=1h) ? oszAPc"},
        {Mode::Flat32, {0x38, 0x03}, {{kRegRax, 0x34}}, 0x12, "cmp ([20:9000]=12h)-(AL=34h) ? oSzAPC (DS)"},
        {Mode::Flat32, {0x3A, 0x03}, {{kRegRax, 0x34}}, 0x12, "cmp (AL=34h)-([20:9000]=12h) ? oszaPc (DS)"},
        {Mode::Real, {0x3A, 0xC3}, {{kRegRax, 5}, {kRegRbx, 7}}, 0, "cmp (AL=5h)-(BL=7h) ? oSzApC"},
        {Mode::Real, {0xA8, 0x0F}, {{kRegRax, 0xF0}}, 0, "test (AL=F0h) & Fh ? sZP"},
        {Mode::Real, {0xA8, 0x80}, {{kRegRax, 0x80}}, 0, "test (AL=80h) & 80h ? Szp"},
        {Mode::Long64, {0x48, 0xA9, 0x00, 0x00, 0x00, 0x80}, {{kRegRax, 0x8000000000000001}}, 0,
         "test (RAX=8000000000000001h) & FFFFFFFF80000000h ? SzP"},
        {Mode::Real, {0x85, 0xD8}, {{kRegRax, 0xFF00}, {kRegRbx, 0x0F0F}}, 0, "test (AX=FF00h) & (BX=F0Fh) ? szP"},
        {Mode::Flat32, {0x84, 0x03}, {{kRegRax, 0x83}}, 0x81, "test ([20:9000]=81h) & (AL=83h) ? SzP (DS)"},
        {Mode::Real, {0xF6, 0xD0}, {{kRegRax, 0x0F}}, 0, "not(AL=Fh):=F0h"},
        {Mode::Real, {0xF7, 0xD0}, {}, 0, "not(AX=0h):=FFFFh"},
        {Mode::Long64, {0x48, 0xF7, 0xD0}, {}, 0, "not(RAX=0h):=FFFFFFFFFFFFFFFFh"},
        {Mode::Real, {0xF7, 0xD8}, {{kRegRax, 1}}, 0, "neg(AX=1h):=FFFFh"},
        {Mode::Real, {0xF6, 0xD8}, {{kRegRax, 0x80}}, 0, "neg(AL=80h):=80h"},
        {Mode::Flat32, {0xF7, 0xD8}, {}, 0, "neg(EAX=0h):=0h"},
        {Mode::Flat32, {0xF7, 0xD8}, {{kRegRax, 0x80000000}}, 0, "neg(EAX=80000000h):=80000000h"},
        {Mode::Flat32, {0xF6, 0x1B}, {}, 5, "neg([20:9000]=5h):=FBh (DS)"},
        {Mode::Flat32, {0xF6, 0x13}, {}, 0xA5, "not([20:9000]=A5h):=5Ah (DS)"},
        {Mode::Flat32, {0x8C, 0xD8}, {}, 0, "EAX:=(DS=20h)"},
        {Mode::Flat32, {0x8C, 0x1B}, {}, 0, "[20:9000]:=(DS=20h) (DS)"},
        {Mode::Real, {0x8E, 0xD8}, {{kRegRax, 0x1234}}, 0, "DS:=(AX=1234h)"},
        {Mode::Flat32, {0x8E, 0x03}, {}, 0x28, "ES:=([20:9000]=28h) (DS)"},
        {Mode::Real, {0x86, 0xD8}, {{kRegRax, 0x41}, {kRegRbx, 7}}, 0, "xchg BL=7h, AL=41h"},
        {Mode::Flat32, {0x87, 0x03}, {{kRegRax, 0x1234}}, 0x78, "xchg EAX=1234h, [20:9000]=78h (DS)"},
        {Mode::Flat32, {0x93}, {{kRegRax, 1}, {kRegRbx, 5}}, 0, "xchg EAX=1h, EBX=5h"},
        {Mode::Real, {0x97}, {{kRegRax, 0x10002}, {kRegRdi, 0x20003}}, 0, "xchg AX=2h, DI=3h"},
        {Mode::Long64, {0x41, 0x90}, {{kRegRax, 1}, {8, 2}}, 0, "xchg EAX=1h, R8D=2h"},
        {Mode::Long64, {0x49, 0x90}, {{kRegRax, 0x100000000}, {8, 3}}, 0, "xchg RAX=100000000h, R8=3h"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trace);
        Enter(r.mode);
        for (const auto& [n, v] : r.regs) X86Gpr[n] = v;
        // Written for every row, so a row that gives 0 can't show a byte left by an earlier one.
        // Just one byte is stored; the 32-bit exchange that expects 78h also needs the three bytes
        // above it to be zero.
        machine->Put<u8>(kData, r.memory);
        ExpectTrace(r.code, r.trace);
    }
    // CS is no destination.
    Enter(Mode::Real);
    // ModRM C8h has 1 in its reg field, which is CS. The refused decode has length -1 and its
    // trace holds the fault in place of an instruction, so ExpectTrace, which wants the full
    // length, can't be used.
    Place({0x8E, 0xC8});
    const Outcome o = Disassemble();
    EXPECT_EQ(o.length, -1);
    EXPECT_EQ(o.trace, "#UD (invalid segreg index)");
}

// The register forms of OR, AND, XOR and CMP at every width against the host.
TEST_F(DasmTrace, LogicAndCompareAgainstTheHost) {
    std::mt19937_64 rng(5);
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
        // These are the forms of OR, AND, XOR and CMP that write to or compare r/m; the byte forms
        // are again one opcode lower.
        for (const u8 opcode : {0x09, 0x21, 0x31, 0x39}) {
            for (int i = 0; i < 60; ++i) {
                Enter(w.mode);
                const u64 mask = w.width == 64 ? ~0ull : (1ull << w.width) - 1;
                u64 a = rng() & mask, b = rng() & mask;
                // Equal values reach the zero results of XOR and CMP. The registers still differ,
                // so no "(clear)" or "(test)" mark is expected even then.
                if (i % 6 == 0) b = a;
                if (i % 6 == 1) a &= 0xF, b &= 0xF;
                X86Gpr[kRegRcx] = a;
                X86Gpr[kRegRdx] = b;
                Bytes code = w.prefix;
                code.push_back(w.width == 8 ? static_cast<u8>(opcode - 1) : opcode);
                code.push_back(0xD1);  // r/m = CX, reg = DX
                Place(code);
                const Outcome o = Disassemble();
                u64 r = a;
                std::string want;
                switch (opcode) {
                case 0x09:
                    // No bit of a logical result depends on its neighbours, so one 64-bit
                    // operation with a mask covers every width.
                    asm("or %1, %0" : "+r"(r) : "r"(b) : "cc");
                    want = std::string("or ") + w.dst + "|(" + w.src + "=" + Hex(b) + "):=" + Hex(r & mask);
                    break;
                case 0x21:
                    asm("and %1, %0" : "+r"(r) : "r"(b) : "cc");
                    want = std::string("and ") + w.dst + " & (" + w.src + "=" + Hex(b) + "):=" + Hex(r & mask);
                    break;
                case 0x31:
                    asm("xor %1, %0" : "+r"(r) : "r"(b) : "cc");
                    want = std::string("xor ") + w.dst + "^(" + w.src + "=" + Hex(b) + "):=" + Hex(r & mask);
                    break;
                default:
                    // CMP prints both operand values and the flags, and no result. Its flags
                    // depend on the width, so they come from HostCmpFlags.
                    want = std::string("cmp (") + w.dst + "=" + Hex(a) + ")-(" + w.src + "=" + Hex(b) + ") ? " +
                           Letters(HostCmpFlags(w.width, a, b));
                    break;
                }
                EXPECT_EQ(o.trace, want);
            }
        }
    }
}

// Every shift and rotate by CL (0-255) at every width, carry 0 and 1,
// against the host; the count shows unmasked.
TEST_F(DasmTrace, ShiftsAgainstTheHost) {
    std::mt19937_64 rng(3);
    // Indexed by the ModRM reg field, as is the switch in HostShift; the two must keep the same
    // order.
    static constexpr const char* kNames[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
    const struct {
        Mode mode;
        Bytes prefix;
        u8 opcode;
        u32 width;
        const char* name;
    } widths[] = {{Mode::Real, {}, 0xD2, 8, "BL"},
                  {Mode::Real, {}, 0xD3, 16, "BX"},
                  {Mode::Flat32, {}, 0xD3, 32, "EBX"},
                  {Mode::Long64, {0x48}, 0xD3, 64, "RBX"}};
    for (const auto& w : widths) {
        for (u32 reg = 0; reg < 8; ++reg) {
            for (u32 count = 0; count < 256; ++count) {
                Enter(w.mode);
                const u64 mask = w.width == 64 ? ~0ull : (1ull << w.width) - 1;
                const u64 v = rng() & mask;
                // Bit 1 of the count picks the carry: counts 0 and 1 run with it clear, 2 and 3
                // with it set, and so on. Both carry values thus meet odd and even counts without
                // doubling the rounds.
                const bool cf = (count >> 1) & 1;
                X86Gpr[kRegRbx] = v;
                X86Gpr[kRegRcx] = count;
                if (cf) X86Rflags |= 1;
                Bytes code = w.prefix;
                code.push_back(w.opcode);
                // C3h selects a register operand with r/m 3, which is BL, BX, EBX or RBX, and the
                // operation goes into bits 3 to 5: 7 gives FBh, a SAR.
                code.push_back(static_cast<u8>(0xC3 | (reg << 3)));
                Place(code);
                const Outcome o = Disassemble();
                // The odd operations (ror, rcr, shr, sar) are those that move right, so bit 0 of
                // reg chooses the arrow. The count is decimal and unmasked: 33 on EBX prints as
                // "CL=33" although the value moves by 1.
                const std::string want = std::string(kNames[reg]) + " (" + w.name + "=" + Hex(v) + ")" +
                                         ((reg & 1) ? ">>" : "<<") + "(CL=" + std::to_string(count) +
                                         "):=" + Hex(HostShift(reg, w.width, v, static_cast<u8>(count), cf) & mask);
                EXPECT_EQ(o.trace, want) << "count " << count;
            }
        }
    }
}

// The count-1 and imm8 forms and a memory operand, worked by hand.
TEST_F(DasmTrace, ShiftRows) {
    // The large counts show the masking. RCR EAX by 200 moves by 200 mod 32 = 8: 12345678h moves
    // right to 123456h, the carry 0 enters at bit 24, and the low seven bits of 78h land on top as
    // F0h, giving F0123456h. SAR AL by 31 fills the byte with the sign, while 32 masks to 0 and
    // leaves 80h as it was.
    const struct {
        Mode mode;
        Bytes code;
        u64 rax;
        bool cf;
        u8 memory;
        const char* trace;
    } rows[] = {
        {Mode::Real, {0xD0, 0xC0}, 0x81, false, 0, "rol (AL=81h)<<1:=3h"},
        {Mode::Real, {0xD0, 0xC8}, 0x01, false, 0, "ror (AL=1h)>>1:=80h"},
        {Mode::Flat32, {0x66, 0xC1, 0xC0, 0x11}, 0x8001, false, 0, "rol (AX=8001h)<<17:=3h"},
        {Mode::Long64, {0x48, 0xC1, 0xC0, 0x41}, 0x8000000000000000, false, 0,
         "rol (RAX=8000000000000000h)<<65:=1h"},
        {Mode::Flat32, {0xC1, 0xD8, 0xC8}, 0x12345678, false, 0, "rcr (EAX=12345678h)>>200:=F0123456h"},
        {Mode::Real, {0xD0, 0xD0}, 0x80, true, 0, "rcl (AL=80h)<<1:=1h"},
        {Mode::Real, {0xD0, 0xD8}, 0x01, true, 0, "rcr (AL=1h)>>1:=80h"},
        {Mode::Real, {0xC0, 0xE0, 0x09}, 0xFF, false, 0, "shl (AL=FFh)<<9:=0h"},
        {Mode::Real, {0xC0, 0xF8, 0x1F}, 0x80, false, 0, "sar (AL=80h)>>31:=FFh"},
        {Mode::Real, {0xC0, 0xF8, 0x20}, 0x80, false, 0, "sar (AL=80h)>>32:=80h"},
        {Mode::Real, {0xD1, 0xE8}, 0x8001, false, 0, "shr (AX=8001h)>>1:=4000h"},
        {Mode::Real, {0xD1, 0xF0}, 0x4001, false, 0, "sal (AX=4001h)<<1:=8002h"},
        {Mode::Flat32, {0xD0, 0x2B}, 0, false, 0x90, "shr ([20:9000]=90h)>>1:=48h (DS)"},
        {Mode::Flat32, {0xC0, 0x03, 0x04}, 0, false, 0x12, "rol ([20:9000]=12h)<<4:=21h (DS)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.trace);
        Enter(r.mode);
        X86Gpr[kRegRax] = r.rax;
        if (r.cf) X86Rflags |= 1;
        machine->Put<u8>(kData, r.memory);
        ExpectTrace(r.code, r.trace);
    }
}

// The decimal adjustments after every BCD sum, difference, product and
// dividend of two digits or two-digit numbers: the traces show the decimal
// answer. The flags are those the host's add or subtract leaves.
TEST_F(DasmTrace, DecimalAdjustments) {
    // Packs a number from 0 to 99 as two decimal digits: 47 becomes 47h.
    auto bcd = [](u32 n) { return ((n / 10) << 4) | (n % 10); };
    // The adjustment traces pad with zeros to a fixed number of digits, so Hex, which drops them,
    // doesn't fit here. The h is added by the caller.
    auto hex2 = [](u32 v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", v);
        return std::string(buf);
    };
    auto hex4 = [](u32 v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", v);
        return std::string(buf);
    };
    // Returns the trace of one adjustment with the given AX. flags may hold bits from 11h only,
    // that is CF and AF; both are cleared first, so they come from the caller alone. tail holds
    // the base byte that AAM and AAD take.
    auto run = [&](u8 op, u32 ax, u64 flags, Bytes tail = {}) {
        Enter(Mode::Real);
        X86Gpr[kRegRax] = ax;
        X86Rflags = (X86Rflags & ~0x11ull) | flags;
        Bytes code{op};
        code.insert(code.end(), tail.begin(), tail.end());
        Place(code);
        return Disassemble().trace;
    };
    for (u32 a = 0; a < 100; a += 3) {
        for (u32 b = 0; b < 100; b += 7) {
            const u32 x = bcd(a), y = bcd(b);
            u64 addFlags = 0, subFlags = 0;
            u8 sum = static_cast<u8>(x), diff = static_cast<u8>(x);
            // The adjustment needs the CF and AF of the addition before it. 09h + 07h = 10h looks
            // like a valid decimal number, and AF alone tells DAA to add 6 for 16h; 48h + 35h =
            // 7Dh is corrected for its digit D instead, to 83h.
            asm("addb %2, %0\n\tpushfq\n\tpopq %1" : "+q"(sum), "=r"(addFlags) : "q"(static_cast<u8>(y)) : "cc");
            asm("subb %2, %0\n\tpushfq\n\tpopq %1" : "+q"(diff), "=r"(subFlags) : "q"(static_cast<u8>(y)) : "cc");
            EXPECT_EQ(run(0x27, sum, addFlags & 0x11), "daa(AL=" + hex2(sum) + "h):=" + hex2(bcd((a + b) % 100)) + "h")
                << a << "+" << b;
            // Adding 100 before the subtraction keeps the unsigned value from wrapping when b is
            // larger. For 0 - 7 the byte is F9h with both flags set, and DAS takes off 66h to
            // leave 93h.
            EXPECT_EQ(run(0x2F, diff, subFlags & 0x11),
                      "das(AL=" + hex2(diff) + "h):=" + hex2(bcd((a + 100 - b) % 100)) + "h")
                << a << "-" << b;
        }
    }
    for (u32 h = 0; h < 3; ++h) {
        for (u32 x = 0; x < 10; ++x) {
            for (u32 y = 0; y < 10; ++y) {
                // AH starts as h, so the carry or borrow into the next digit can be seen. The
                // difference is cut to a byte, so a negative one wraps in AL without touching AH:
                // 3 - 5 gives FEh.
                const u32 sumAx = (h << 8) | (x + y), diffAx = (h << 8) | ((x - y) & 0xFF);
                // AF is the borrow out of the low digit, which for single digits happens just when
                // x is below y.
                const u64 af = (x & 0xF) < y ? 0x10 : 0;
                // The digits' add carries out of the low nibble past 15.
                EXPECT_EQ(run(0x37, sumAx, x + y > 15 ? 0x10 : 0),
                          "aaa(AX=" + hex4(sumAx) + "h):=" + hex4(((h + (x + y) / 10) << 8) | ((x + y) % 10)) + "h");
                // With h = 0 and a borrow, AH wraps to FFh: 3 - 5 starts at AX = 00FEh with AF set
                // and ends at FF08h, where 8 is 13 - 5.
                EXPECT_EQ(run(0x3F, diffAx, af),
                          "aas(AX=" + hex4(diffAx) + "h):=" +
                              hex4((((h - (x < y ? 1 : 0)) & 0xFF) << 8) | ((x + 10 - y) % 10)) + "h");
                const u32 product = x * y, dividendAx = (x << 8) | y;
                char aam[16];
                // AAM's result has at least two digits but isn't padded to four: 7 prints as 07,
                // while 81 makes AX 0801h and prints as 801.
                std::snprintf(aam, sizeof aam, "%02X", ((product / 10) << 8) | (product % 10));
                EXPECT_EQ(run(0xD4, product, 0, {0x0A}), "aam(AX=" + hex4(product) + "h,0Ah):=" + aam + "h");
                // AAD folds the two digits into AL: 2 and 3 give 23, shown as 17h. The largest
                // value, 99, is 63h, so two hex digits are enough.
                EXPECT_EQ(run(0xD5, dividendAx, 0, {0x0A}),
                          "aad(AX=" + hex4(dividendAx) + "h,0Ah):=" + hex2(10 * x + y) + "h");
            }
        }
    }
    // AAM divides AL by its immediate byte, so a base of 0 raises the divide error and the trace
    // shows only that.
    EXPECT_EQ(run(0xD4, 0x3F, 0, {0x00}), "Divide Error (DE)");
    // Inputs that no decimal sum or difference leaves. 9Ah needs both corrections, 66h in all, and
    // wraps to 00h.
    EXPECT_EQ(run(0x27, 0x9A, 0), "daa(AL=9Ah):=00h");
    // CF alone makes DAS subtract 60h, even from 0, which gives A0h.
    EXPECT_EQ(run(0x2F, 0x00, 1), "das(AL=00h):=A0h");
    // The correction adds 106h to the whole of AX, so the carry out of AL reaches AH: 00FFh + 106h
    // = 0205h, and AH grows by 2, not 1.
    EXPECT_EQ(run(0x37, 0x00FF, 0), "aaa(AX=00FFh):=0205h");
    // Here 6 is taken from the whole of AX, giving 01FAh; AH then drops once more to 0, and AL
    // keeps its low digit, Ah.
    EXPECT_EQ(run(0x3F, 0x0200, 0x10), "aas(AX=0200h):=000Ah");
    EXPECT_EQ(run(0xD4, 0x3F, 0, {0x0A}), "aam(AX=003Fh,0Ah):=603h");
    EXPECT_EQ(run(0xD5, 0x0203, 0, {0x0A}), "aad(AX=0203h,0Ah):=17h");
}

}  // namespace
}  // namespace dasm_test
