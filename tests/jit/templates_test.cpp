// The 64-bit templates, the routine calls and the address emitters, run
// through the debug JitEnter on g_x86's cells and compared with the
// interpreter's shared arithmetic (cpu/interp/onebyte/alu.h) and with
// addresses worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/core/state.h"
#include "cpu/interp/onebyte/alu.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/arith64.h"
#include "jit/emit/helpers64.h"

using namespace jit;

namespace {

Cell Gpr(int n) { return CellOf(&g_x86.X86Gpr[n]); }
const Cell kFlags = JIT_CELL(X86Rflags);
// Bits outside the six status flags that every merge must keep.
constexpr u64 kOtherBits = 0xFFFFFFFF00000000ull | 0x7202;
// The flags word a routine sees: the low 16 bits of RFLAGS.
u16 Word(u16 status) { return static_cast<u16>((kOtherBits | status) & 0xFFFF); }

class TemplatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(buffer_.Open(256 * 1024));
        saved_ = new u8[sizeof(X86CpuState)];
        std::memcpy(saved_, &g_x86, sizeof(X86CpuState));
        g_jitTranslation = JitTranslationState{};
    }
    void TearDown() override {
        std::memcpy(static_cast<void*>(&g_x86), saved_, sizeof(X86CpuState));
        delete[] saved_;
    }

    // Emits `body` and RET at a fresh place, runs it through the debug
    // entry; the bytes it took.
    template <typename F>
    size_t Run(F body) {
        Emitter e(buffer_, next_, buffer_.Size());
        g_jitEmitter = &e;
        body(e);
        const size_t bytes = e.Position() - next_;
        e.Ret();
        EXPECT_TRUE(e.Finish());
        g_jitEmitter = nullptr;
        CodeBuffer::Serialize();
        EXPECT_TRUE(JitEnterDebug(buffer_.ExecBase() + next_)) << "ABI broken";
        next_ = (e.Position() + 15) & ~size_t{15};
        return bytes;
    }

    CodeBuffer buffer_;
    size_t next_ = 0;
    u8* saved_ = nullptr;
};

u16 Reference(AluOp op, u64 d, u64 s, u16 flags, u64* result) {
    using x86alu::Alu;
    using A = x86alu::AluOp;
    switch (op) {
    case AluOp::Add: *result = Alu<A::Add, u64>(d, s, flags); break;
    case AluOp::Or: *result = Alu<A::Or, u64>(d, s, flags); break;
    case AluOp::Adc: *result = Alu<A::Adc, u64>(d, s, flags); break;
    case AluOp::Sbb: *result = Alu<A::Sbb, u64>(d, s, flags); break;
    case AluOp::And: *result = Alu<A::And, u64>(d, s, flags); break;
    case AluOp::Sub: *result = Alu<A::Sub, u64>(d, s, flags); break;
    case AluOp::Xor: *result = Alu<A::Xor, u64>(d, s, flags); break;
    case AluOp::Cmp: Alu<A::Cmp, u64>(d, s, flags); *result = d; break;
    }
    return flags;
}

const u64 kValues[] = {0,
                       1,
                       0x00000000FFFFFFFFull,
                       0x0000000100000000ull,
                       0x7FFFFFFFFFFFFFFFull,
                       0x8000000000000000ull,
                       0xFFFFFFFF00000000ull,
                       0xFFFFFFFFFFFFFFFFull,
                       0x123456789ABCDEF8ull};
const u16 kIncoming[] = {0x0002, 0x08D7};

TEST_F(TemplatesTest, AluMatchesTheSharedArithmetic) {
    for (int o = 0; o < 8; ++o) {
        const AluOp op = static_cast<AluOp>(o);
        for (u64 d : kValues) {
            for (u64 s : kValues) {
                for (u16 in : kIncoming) {
                    g_x86.X86Gpr[0] = d;
                    g_x86.X86Gpr[1] = s;
                    g_x86.X86Rflags = kOtherBits | in;
                    Run([op](Emitter& e) { JitEmitAlu64(e, op, Gpr(0), Gpr(1), kFlags, kJitArithFlags); });
                    u64 want = 0;
                    const u16 flags = Reference(op, d, s, Word(in), &want);
                    EXPECT_EQ(g_x86.X86Gpr[0], want) << o << " " << std::hex << d << " " << s;
                    EXPECT_EQ(g_x86.X86Rflags, (kOtherBits & ~0xFFFFull) | flags)
                        << o << " " << std::hex << d << " " << s << " in " << in;
                    EXPECT_EQ(g_x86.X86Gpr[1], s);
                }
            }
        }
    }
}

// The edge list, by hand (high dword : low dword).
TEST_F(TemplatesTest, EdgeListWorkedByHand) {
    struct Row {
        AluOp op;
        u64 d, s;
        u64 result;
        u16 flags;  // of the six
    };
    const Row rows[] = {
        // ADD 1 to 0:FFFFFFFF: AF and PF (low byte 0); no carry out of 64 bits.
        {AluOp::Add, 0xFFFFFFFFull, 1, 0x100000000ull, 0x0014},
        // ZF only when both halves are zero.
        {AluOp::And, 0x100000000ull, 0xFFFFFFFFull, 0, 0x0044},
        {AluOp::Or, 0x100000000ull, 0, 0x100000000ull, 0x0004},
        {AluOp::Or, 0xFFFFFFFF00000000ull, 0, 0xFFFFFFFF00000000ull, 0x0084},
        // SUB 1 from 0: all ones, CF SF AF PF.
        {AluOp::Sub, 0, 1, ~0ull, 0x0095},
    };
    for (const Row& r : rows) {
        g_x86.X86Gpr[2] = r.d;
        g_x86.X86Gpr[3] = r.s;
        g_x86.X86Rflags = 0x2;
        Run([&r](Emitter& e) { JitEmitAlu64(e, r.op, Gpr(2), Gpr(3), kFlags, kJitArithFlags); });
        EXPECT_EQ(g_x86.X86Gpr[2], r.result);
        EXPECT_EQ(g_x86.X86Rflags, 0x2u | r.flags) << static_cast<int>(r.op);
    }
    // INC of all ones: 0 with ZF AF PF, CF kept; DEC of 80000000:0: OF, SF 0.
    g_x86.X86Gpr[4] = ~0ull;
    g_x86.X86Rflags = 0x3;
    Run([](Emitter& e) { JitEmitInc64(e, Gpr(4), kFlags, kJitArithFlags); });
    EXPECT_EQ(g_x86.X86Gpr[4], 0u);
    EXPECT_EQ(g_x86.X86Rflags, 0x3u | 0x0054);
    g_x86.X86Gpr[4] = 0x8000000000000000ull;
    g_x86.X86Rflags = 0x2;
    Run([](Emitter& e) { JitEmitDec64(e, Gpr(4), kFlags, kJitArithFlags); });
    EXPECT_EQ(g_x86.X86Gpr[4], 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(g_x86.X86Rflags, 0x2u | 0x0814);  // OF, AF (borrow from bit 4), PF (FFh: eight ones)
}

TEST_F(TemplatesTest, IncDecMatchTheSharedArithmetic) {
    for (bool dec : {false, true}) {
        for (u64 v : kValues) {
            for (u16 in : kIncoming) {
                g_x86.X86Gpr[9] = v;
                g_x86.X86Rflags = kOtherBits | in;
                Run([dec](Emitter& e) {
                    if (dec) {
                        JitEmitDec64(e, Gpr(9), kFlags, 0x0800);
                    } else {
                        JitEmitInc64(e, Gpr(9), kFlags, 0x0800);
                    }
                });
                u16 flags = Word(in);
                const u64 want = dec ? x86alu::Dec<u64>(v, flags) : x86alu::Inc<u64>(v, flags);
                EXPECT_EQ(g_x86.X86Gpr[9], want);
                EXPECT_EQ(g_x86.X86Rflags, (kOtherBits & ~0xFFFFull) | flags) << dec << std::hex << " " << v;
            }
        }
    }
}

TEST_F(TemplatesTest, ImmediatesMatchTheSharedArithmetic) {
    const u64 imms[] = {1, 0x7F, 0x80, 0xFFFFFFFFFFFFFF80ull, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, 0x80000000ull,
                        0xFFFFFFFFull, ~0ull, 0x8000000000000001ull};
    for (int o = 0; o < 8; ++o) {
        const AluOp op = static_cast<AluOp>(o);
        for (u64 d : kValues) {
            for (u64 imm : imms) {
                g_x86.X86Gpr[5] = d;
                g_x86.X86Rflags = kOtherBits | 0x0001;
                Run([op, imm](Emitter& e) {
                    JitEmitAlu64Imm(e, op, Gpr(5), static_cast<u32>(imm), static_cast<u32>(imm >> 32), kFlags, 0x0001);
                });
                u64 want = 0;
                const u16 flags = Reference(op, d, imm, Word(0x0001), &want);
                EXPECT_EQ(g_x86.X86Gpr[5], want) << o << std::hex << " " << d << " " << imm;
                EXPECT_EQ(g_x86.X86Rflags, (kOtherBits & ~0xFFFFull) | flags) << o << std::hex << " " << d << " " << imm;
            }
        }
    }
    // All ones (the sign extension of -1) added to 1: 0 with CF and ZF.
    g_x86.X86Gpr[5] = 1;
    g_x86.X86Rflags = 0x2;
    Run([](Emitter& e) { JitEmitAlu64Imm(e, AluOp::Add, Gpr(5), ~0u, ~0u, kFlags, kJitArithFlags); });
    EXPECT_EQ(g_x86.X86Gpr[5], 0u);
    EXPECT_EQ(g_x86.X86Rflags & 0x41, 0x41u);
}

TEST_F(TemplatesTest, TestAndSelfFormsAndNarrowing) {
    for (u64 d : kValues) {
        for (u64 s : kValues) {
            g_x86.X86Gpr[6] = d;
            g_x86.X86Gpr[7] = s;
            g_x86.X86Rflags = kOtherBits | 0x08D5;
            Run([](Emitter& e) { JitEmitTest64(e, Gpr(6), Gpr(7), kFlags); });
            u64 r;
            const u16 flags = Reference(AluOp::And, d, s, Word(0x08D5), &r);
            EXPECT_EQ(g_x86.X86Gpr[6], d);
            EXPECT_EQ(g_x86.X86Rflags, (kOtherBits & ~0xFFFFull) | flags);
        }
    }
    // No live flag: the word is left alone, AND and OR of a cell with
    // itself emit nothing, XOR stores 0, SUB still subtracts.
    g_x86.X86Gpr[0] = 0x55;
    g_x86.X86Rflags = 0x2;
    EXPECT_EQ(Run([](Emitter& e) { JitEmitAlu64(e, AluOp::And, Gpr(0), Gpr(0), kFlags, 0); }), 0u);
    EXPECT_EQ(Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Or, Gpr(0), Gpr(0), kFlags, 0); }), 0u);
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Add, Gpr(0), Gpr(0), kFlags, 0); });
    EXPECT_EQ(g_x86.X86Gpr[0], 0xAAu);
    EXPECT_EQ(g_x86.X86Rflags, 0x2u);
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Xor, Gpr(0), Gpr(0), kFlags, 0); });
    EXPECT_EQ(g_x86.X86Gpr[0], 0u);
    EXPECT_EQ(g_x86.X86Rflags, 0x2u);
    g_x86.X86Gpr[0] = 9;
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Sub, Gpr(0), Gpr(0), kFlags, 0); });
    EXPECT_EQ(g_x86.X86Gpr[0], 0u);
    EXPECT_EQ(g_x86.X86Rflags, 0x2u);
    // CMP and SBB merge with nothing live; ADC still takes the carry in.
    g_x86.X86Gpr[0] = 0;
    g_x86.X86Gpr[1] = 1;
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Cmp, Gpr(0), Gpr(1), kFlags, 0); });
    EXPECT_EQ(g_x86.X86Rflags, 0x2u | 0x95);
    g_x86.X86Rflags = 0x3;
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Adc, Gpr(0), Gpr(1), kFlags, 0); });
    EXPECT_EQ(g_x86.X86Gpr[0], 2u);
    EXPECT_EQ(g_x86.X86Rflags, 0x3u);
    // A copy of the flags: X86Rflags is not touched.
    g_x86.JitFlagsScratch = 0x1;
    g_x86.X86Rflags = 0x2;
    Run([](Emitter& e) { JitEmitAlu64(e, AluOp::Sbb, Gpr(0), Gpr(1), JIT_CELL(JitFlagsScratch), 0); });
    EXPECT_EQ(g_x86.X86Gpr[0], 0u);
    EXPECT_EQ(g_x86.JitFlagsScratch, 0x44u);  // 2 - 1 - CF: ZF PF
    EXPECT_EQ(g_x86.X86Rflags, 0x2u);
}

// ---- routine calls

u64 ShiftReference(ShiftOp op, u64 v, u32 count, u16& flags) {
    using S = x86alu::ShiftOp;
    switch (op) {
    case ShiftOp::Rol: return x86alu::ShiftGroup<S::Rol, u64>(v, count, flags);
    case ShiftOp::Ror: return x86alu::ShiftGroup<S::Ror, u64>(v, count, flags);
    case ShiftOp::Rcl: return x86alu::ShiftGroup<S::Rcl, u64>(v, count, flags);
    case ShiftOp::Rcr: return x86alu::ShiftGroup<S::Rcr, u64>(v, count, flags);
    case ShiftOp::Shl:
    case ShiftOp::Sal: return x86alu::ShiftGroup<S::Shl, u64>(v, count, flags);
    case ShiftOp::Shr: return x86alu::ShiftGroup<S::Shr, u64>(v, count, flags);
    case ShiftOp::Sar: return x86alu::ShiftGroup<S::Sar, u64>(v, count, flags);
    }
    return 0;
}

TEST_F(TemplatesTest, ShiftAndRotateCallsMatchTheSharedRoutines) {
    const u32 counts[] = {0, 1, 4, 31, 32, 33, 63, 64, 65, 0xFF};
    const ShiftOp ops[] = {ShiftOp::Rol, ShiftOp::Ror, ShiftOp::Rcl, ShiftOp::Rcr,
                           ShiftOp::Shl, ShiftOp::Shr, ShiftOp::Sar};
    for (ShiftOp op : ops) {
        for (u64 v : kValues) {
            for (u32 count : counts) {
                for (u16 in : kIncoming) {
                    g_x86.X86Gpr[10] = v;
                    g_x86.X86Gpr[1] = count;  // CL
                    g_x86.X86Rflags = kOtherBits | in;
                    Run([op](Emitter& e) { JitEmitShift64HelperCall(e, op, Gpr(10), Gpr(1), kFlags); });
                    u16 flags = Word(in);
                    const u64 want = ShiftReference(op, v, count & 0xFF, flags);
                    EXPECT_EQ(g_x86.X86Gpr[10], want) << static_cast<int>(op) << std::hex << " " << v << " " << count;
                    EXPECT_EQ(g_x86.X86Rflags, (kOtherBits & ~0xFFFFull) | flags);
                }
            }
            g_x86.X86Gpr[10] = v;
            g_x86.X86Rflags = 0x3;
            Run([op](Emitter& e) { JitEmitShift64By1HelperCall(e, op, Gpr(10), kFlags); });
            u16 flags = 0x3;
            EXPECT_EQ(g_x86.X86Gpr[10], ShiftReference(op, v, 1, flags));
            EXPECT_EQ(g_x86.X86Rflags, flags);
        }
    }
    // By hand: RCL by 1 of 80000000:0 with CF 0 gives 0, CF 1, OF 1; count
    // 64 changes nothing; 65 acts as 1 (SHL of 80000000:0: 0, CF ZF PF OF).
    g_x86.X86Gpr[10] = 0x8000000000000000ull;
    g_x86.X86Rflags = 0x2;
    Run([](Emitter& e) { JitEmitShift64By1HelperCall(e, ShiftOp::Rcl, Gpr(10), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[10], 0u);
    EXPECT_EQ(g_x86.X86Rflags, 0x803u);
    g_x86.X86Gpr[1] = 64;
    g_x86.X86Gpr[10] = 0x8000000000000000ull;
    Run([](Emitter& e) { JitEmitShift64HelperCall(e, ShiftOp::Shl, Gpr(10), Gpr(1), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[10], 0x8000000000000000ull);
    EXPECT_EQ(g_x86.X86Rflags, 0x803u);
    g_x86.X86Gpr[1] = 65;
    g_x86.X86Rflags = 0x12;  // AF stays
    Run([](Emitter& e) { JitEmitShift64HelperCall(e, ShiftOp::Shl, Gpr(10), Gpr(1), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[10], 0u);
    EXPECT_EQ(g_x86.X86Rflags, 0x12u | 0x845);
}

TEST_F(TemplatesTest, NegAndMultiplyCallsMatchTheSharedRoutines) {
    for (u64 v : kValues) {
        g_x86.X86Gpr[3] = v;
        g_x86.X86Rflags = 0x2;
        Run([](Emitter& e) { JitEmitNeg64HelperCall(e, Gpr(3), kFlags); });
        u16 flags = 0x2;
        EXPECT_EQ(g_x86.X86Gpr[3], x86alu::Neg<u64>(v, flags));
        EXPECT_EQ(g_x86.X86Rflags, flags);
    }
    // NEG of 0: ZF, no CF; of 2^63: itself with CF and OF.
    g_x86.X86Gpr[3] = 0;
    Run([](Emitter& e) { JitEmitNeg64HelperCall(e, Gpr(3), kFlags); });
    EXPECT_EQ(g_x86.X86Rflags & 0x8C1, 0x40u);
    g_x86.X86Gpr[3] = 1ull << 63;
    Run([](Emitter& e) { JitEmitNeg64HelperCall(e, Gpr(3), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[3], 1ull << 63);
    EXPECT_EQ(g_x86.X86Rflags & 0x801, 0x801u);

    for (u64 a : kValues) {
        for (u64 b : kValues) {
            // MUL r/m64: RDX:RAX := RAX * operand; the low destination is a factor.
            g_x86.X86Gpr[0] = a;
            g_x86.X86Gpr[2] = 0x5A5A;
            g_x86.X86Gpr[8] = b;
            g_x86.X86Rflags = 0x8D7;
            Run([](Emitter& e) { JitEmitMul64HelperCall(e, Gpr(2), Gpr(0), Gpr(0), Gpr(8), kFlags); });
            u16 flags = 0x8D7;
            const auto p = x86alu::Mul<u64>(a, b, flags);
            EXPECT_EQ(g_x86.X86Gpr[0], p.low);
            EXPECT_EQ(g_x86.X86Gpr[2], p.high);
            EXPECT_EQ(g_x86.X86Rflags, flags);
            // IMUL with two operands: no high destination.
            g_x86.X86Gpr[4] = 0x77;
            g_x86.X86Gpr[6] = a;
            g_x86.X86Rflags = 0x2;
            Run([](Emitter& e) { JitEmitImul64HelperCall(e, nullptr, Gpr(6), Gpr(6), Gpr(8), kFlags); });
            flags = 0x2;
            const auto q = x86alu::Imul<u64>(a, b, flags);
            EXPECT_EQ(g_x86.X86Gpr[6], q.low);
            EXPECT_EQ(g_x86.X86Gpr[4], 0x77u);
            EXPECT_EQ(g_x86.X86Rflags, flags);
        }
    }
    // By hand: MUL of 1:0 by 1:0 is high 0:1, low 0, CF OF; IMUL of all ones
    // by all ones is 1 with a high qword of 0, CF 0 OF 0.
    g_x86.X86Gpr[0] = 1ull << 32;
    g_x86.X86Gpr[8] = 1ull << 32;
    g_x86.X86Rflags = 0xD6;
    Run([](Emitter& e) { JitEmitMul64HelperCall(e, Gpr(2), Gpr(0), Gpr(0), Gpr(8), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[0], 0u);
    EXPECT_EQ(g_x86.X86Gpr[2], 1u);
    EXPECT_EQ(g_x86.X86Rflags, 0x803u);  // SF ZF AF PF cleared, bit 1 kept
    g_x86.X86Gpr[0] = ~0ull;
    g_x86.X86Gpr[8] = ~0ull;
    Run([](Emitter& e) { JitEmitImul64HelperCall(e, &static_cast<const Cell&>(Gpr(2)), Gpr(0), Gpr(0), Gpr(8), kFlags); });
    EXPECT_EQ(g_x86.X86Gpr[0], 1u);
    EXPECT_EQ(g_x86.X86Gpr[2], 0u);
    EXPECT_EQ(g_x86.X86Rflags & 0x801, 0u);
}

// ---- addresses

TEST_F(TemplatesTest, SixteenBitAddresses) {
    struct Row {
        int first, second;  // register numbers, -1 none
        u16 firstValue, secondValue;
        i32 disp;
        u32 offset;  // by hand
    };
    const Row rows[] = {
        {3, 6, 0x1000, 0x0234, 5, 0x1239},     // [BX+SI+5]
        {-1, -1, 0, 0, 0x8123, 0x8123},        // [disp16]
        {3, -1, 0xFFFF, 0, 2, 0x0001},         // 16-bit wrap
        {5, 7, 0x0100, 0x0010, -128, 0x0090},  // [BP+DI-128]
        {6, -1, 0xFFF0, 0, 128, 0x0070},       // [SI+128] wraps
        {7, -1, 0x1234, 0, 0, 0x1234},         // [DI]
    };
    for (const Row& r : rows) {
        g_x86.X86Gpr[3] = 0xAAAA000000000000ull;  // high bits never count
        if (r.first >= 0) g_x86.X86Gpr[r.first] = 0xFFFF0000ull | r.firstValue;
        if (r.second >= 0) g_x86.X86Gpr[r.second] = 0x12340000ull | r.secondValue;
        g_x86.X86Operand.offset = 0xDEADBEEF;
        g_x86.X86Operand.segment = nullptr;
        g_jitTranslation.JitStoredSegment = nullptr;
        Run([&r](Emitter& e) {
            const Cell a = r.first >= 0 ? Gpr(r.first) : Cell{};
            const Cell b = r.second >= 0 ? Gpr(r.second) : Cell{};
            JitEmitAddress16(e, &g_x86.X86SegSs, r.first >= 0 ? &a : nullptr, r.second >= 0 ? &b : nullptr, r.disp);
        });
        EXPECT_EQ(g_x86.X86Operand.offset, r.offset) << r.first << " " << r.disp;
        EXPECT_EQ(g_x86.X86Operand.segment, &g_x86.X86SegSs);
    }
    // A displacement read at run time from a cell.
    g_x86.X86Gpr[3] = 0x0010;
    g_x86.X86LiveDispValue = -0x20;
    Run([](Emitter& e) {
        const Cell bx = Gpr(3);
        JitEmitAddress16DispVar(e, &g_x86.X86SegDs, &bx, nullptr, JIT_CELL(X86LiveDispValue));
    });
    EXPECT_EQ(g_x86.X86Operand.offset, 0xFFF0u);
}

TEST_F(TemplatesTest, TheSegmentIsStoredOnlyWhenItChanges) {
    g_jitTranslation.JitStoredSegment = nullptr;
    g_x86.X86Operand.segment = nullptr;
    Run([](Emitter& e) { JitEmitAddress32(e, &g_x86.X86SegDs, nullptr, nullptr, 0, 0x100); });
    EXPECT_EQ(g_x86.X86Operand.segment, &g_x86.X86SegDs);
    // The block's code has stored DS already: a second operand with DS
    // stores nothing, one with ES stores ES.
    g_x86.X86Operand.segment = nullptr;
    Run([](Emitter& e) { JitEmitAddress32(e, &g_x86.X86SegDs, nullptr, nullptr, 0, 0x100); });
    EXPECT_EQ(g_x86.X86Operand.segment, nullptr);
    Run([](Emitter& e) { JitEmitAddress32(e, &g_x86.X86SegEs, nullptr, nullptr, 0, 0x100); });
    EXPECT_EQ(g_x86.X86Operand.segment, &g_x86.X86SegEs);
}

TEST_F(TemplatesTest, ThirtyTwoAndSixtyFourBitAddresses) {
    struct Row {
        int kind;  // 0: 32-bit, 1: 64-bit, 2: 32-bit in 64-bit code
        int base, index;
        u8 scale;
        i32 disp;
        X86SegmentRegister* segment;
        u64 want;  // offset (kind 0) or linear, by hand
    };
    g_x86.X86Gpr[0] = 0x00000000FFFFFFF8ull;  // RAX
    g_x86.X86Gpr[1] = 0x0000000000000003ull;  // RCX
    g_x86.X86Gpr[5] = 0xFFFFFFFF80000000ull;  // RBP
    g_x86.X86Gpr[13] = 0x0000000100000010ull;  // R13
    g_x86.X86SegFs.Base = 0x0000700000001000ull;
    g_x86.X86SegDs.Base = 0x5000;  // no base in 64-bit code
    const Row rows[] = {
        // [RAX+RCX*8+10h]: the carry out of the low dword reaches the high one.
        {1, 0, 1, 3, 0x10, &g_x86.X86SegDs, 0x0000000100000020ull},
        // FS:[RAX-10h]
        {1, 0, -1, 0, -0x10, &g_x86.X86SegFs, 0x0000700000001000ull + 0xFFFFFFE8ull},
        {1, 5, 13, 0, -128, &g_x86.X86SegSs, 0xFFFFFFFF80000000ull + 0x0000000100000010ull - 128},
        {1, -1, 1, 2, 128, &g_x86.X86SegDs, 0x8Cu},
        {1, -1, -1, 0, -1, &g_x86.X86SegDs, ~0ull},
        // 32-bit sums wrap at 4 GB, then zero-extend; FS adds its base after.
        {0, 0, 1, 3, 0x10, &g_x86.X86SegDs, 0x20u},
        {0, 5, -1, 0, 128, &g_x86.X86SegSs, 0x80000080u},
        {0, -1, -1, 0, -4, &g_x86.X86SegDs, 0xFFFFFFFCu},
        {2, 0, 1, 3, 0x10, &g_x86.X86SegDs, 0x20u},
        {2, 0, -1, 0, 0x10, &g_x86.X86SegFs, 0x0000700000001000ull + 0x8u},
        {2, 13, -1, 0, 0, &g_x86.X86SegDs, 0x10u},
    };
    for (const Row& r : rows) {
        g_x86.X86Operand.offset = 0xDEADBEEF;
        g_x86.X86Operand.linear = 0xDEADBEEFDEADBEEFull;
        Run([&r](Emitter& e) {
            const Cell b = r.base >= 0 ? Gpr(r.base) : Cell{};
            const Cell i = r.index >= 0 ? Gpr(r.index) : Cell{};
            const Cell* pb = r.base >= 0 ? &b : nullptr;
            const Cell* pi = r.index >= 0 ? &i : nullptr;
            g_jitEmitter = &e;
            if (r.kind == 0) {
                JitEmitEffectiveAddress32(r.segment, pb, pi, r.scale, r.disp);
            } else if (r.kind == 1) {
                JitEmitEffectiveAddress64(r.segment, pb, pi, r.scale, r.disp);
            } else {
                JitEmitEffectiveAddress64Addr32(r.segment, pb, pi, r.scale, r.disp);
            }
        });
        if (r.kind == 0) {
            EXPECT_EQ(g_x86.X86Operand.offset, r.want) << r.base << " " << r.disp;
        } else {
            EXPECT_EQ(g_x86.X86Operand.linear, r.want) << r.kind << " " << r.base << " " << r.disp;
        }
        EXPECT_EQ(g_x86.X86Operand.segment, r.segment);
    }
}

// The largest host code the templates here give one guest instruction
// stays under the bound the driver reserves per instruction.
TEST_F(TemplatesTest, LargestTemplateFitsTheInstructionBound) {
    size_t most = 0;
    const Cell rdx = Gpr(2), rax = Gpr(0);
    most = std::max(most, Run([&](Emitter& e) { JitEmitMul64HelperCall(e, rdx, rax, rax, Gpr(8), kFlags); }));
    most = std::max(most, Run([&](Emitter& e) {
                        JitEmitAlu64Imm(e, AluOp::Sbb, rax, 1, 0x80000000u, kFlags, kJitArithFlags);
                    }));
    most = std::max(most, Run([&](Emitter& e) {
                        const Cell a = Gpr(5), b = Gpr(13);
                        g_jitTranslation.JitStoredSegment = nullptr;
                        JitEmitAddress64(e, &g_x86.X86SegFs, &a, &b, 3, -0x12345678, &rdx);
                    }));
    std::printf("largest template: %zu bytes (bound %u)\n", most, kJitMaxInsnHostBytes);
    EXPECT_LT(most, kJitMaxInsnHostBytes / 4);
}

}  // namespace
