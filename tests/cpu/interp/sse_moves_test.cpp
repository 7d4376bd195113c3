// The SSE moves, unpacks, shuffles and logic on byte patterns worked out
// by hand: which bytes of the register or memory each form moves, what it
// keeps and what it clears; the same-register forms; the non-temporal
// stores of SSE4A; a faulting load leaves its register. The word, mask and
// register-file moves, LDDQU, POPCNT, MOVNTI's width and the hint NOPs of
// 0F 18.
#include "simd_fixture.h"

namespace {

using namespace simdtest;

constexpr V128 kA = {0xA0A1A2A3A4A5A6A7, 0xA8A9AAABACADAEAF};  // XMM0 before
constexpr V128 kB = {0xB0B1B2B3B4B5B6B7, 0xB8B9BABBBCBDBEBF};  // XMM1 before
constexpr V128 kM = {0xC0C1C2C3C4C5C6C7, 0xC8C9CACBCCCDCECF};  // [EBX] before

class SseMovesTest : public SimdTest {};

TEST_F(SseMovesTest, EachFormMovesItsBytesAndKeepsOrClearsTheRest) {
    struct Case {
        const char* name;
        Bytes code;  // XMM0 is reg, XMM1 or [EBX] the r/m operand
        V128 xmm0, xmm1, memory;
    };
    const Case cases[] = {
        {"MOVUPS load reg", {0x0F, 0x10, 0xC1}, kB, kB, kM},
        {"MOVUPD load mem", {0x66, 0x0F, 0x10, 0x03}, kM, kB, kM},
        {"MOVSS load reg keeps 32-127", {0xF3, 0x0F, 0x10, 0xC1}, {0xA0A1A2A3B4B5B6B7, kA.hi}, kB, kM},
        {"MOVSS load mem clears 32-127", {0xF3, 0x0F, 0x10, 0x03}, {0x00000000C4C5C6C7, 0}, kB, kM},
        {"MOVSD load reg keeps 64-127", {0xF2, 0x0F, 0x10, 0xC1}, {kB.lo, kA.hi}, kB, kM},
        {"MOVSD load mem clears 64-127", {0xF2, 0x0F, 0x10, 0x03}, {kM.lo, 0}, kB, kM},
        {"MOVUPS store mem", {0x0F, 0x11, 0x03}, kA, kB, kA},
        {"MOVSS store mem", {0xF3, 0x0F, 0x11, 0x03}, kA, kB, {0xC0C1C2C3A4A5A6A7, kM.hi}},
        {"MOVSS store reg", {0xF3, 0x0F, 0x11, 0xC1}, kA, {0xB0B1B2B3A4A5A6A7, kB.hi}, kM},
        {"MOVSD store mem", {0xF2, 0x0F, 0x11, 0x03}, kA, kB, {kA.lo, kM.hi}},
        {"MOVUPD store reg", {0x66, 0x0F, 0x11, 0xC1}, kA, kA, kM},
        {"MOVHLPS", {0x0F, 0x12, 0xC1}, {kB.hi, kA.hi}, kB, kM},
        {"MOVLPS load", {0x0F, 0x12, 0x03}, {kM.lo, kA.hi}, kB, kM},
        {"MOVLPD load", {0x66, 0x0F, 0x12, 0x03}, {kM.lo, kA.hi}, kB, kM},
        {"MOVDDUP reg", {0xF2, 0x0F, 0x12, 0xC1}, {kB.lo, kB.lo}, kB, kM},
        {"MOVDDUP mem", {0xF2, 0x0F, 0x12, 0x03}, {kM.lo, kM.lo}, kB, kM},
        {"MOVSLDUP", {0xF3, 0x0F, 0x12, 0xC1}, {0xB4B5B6B7B4B5B6B7, 0xBCBDBEBFBCBDBEBF}, kB, kM},
        {"MOVSHDUP", {0xF3, 0x0F, 0x16, 0xC1}, {0xB0B1B2B3B0B1B2B3, 0xB8B9BABBB8B9BABB}, kB, kM},
        {"MOVLPS store", {0x0F, 0x13, 0x03}, kA, kB, {kA.lo, kM.hi}},
        {"MOVLPD store", {0x66, 0x0F, 0x13, 0x03}, kA, kB, {kA.lo, kM.hi}},
        {"MOVLHPS", {0x0F, 0x16, 0xC1}, {kA.lo, kB.lo}, kB, kM},
        {"MOVHPS load", {0x0F, 0x16, 0x03}, {kA.lo, kM.lo}, kB, kM},
        {"MOVHPD load", {0x66, 0x0F, 0x16, 0x03}, {kA.lo, kM.lo}, kB, kM},
        {"MOVHPS store", {0x0F, 0x17, 0x03}, kA, kB, {kA.hi, kM.hi}},
        {"MOVHPD store", {0x66, 0x0F, 0x17, 0x03}, kA, kB, {kA.hi, kM.hi}},
        {"UNPCKLPS", {0x0F, 0x14, 0xC1}, {0xB4B5B6B7A4A5A6A7, 0xB0B1B2B3A0A1A2A3}, kB, kM},
        {"UNPCKHPS", {0x0F, 0x15, 0xC1}, {0xBCBDBEBFACADAEAF, 0xB8B9BABBA8A9AAAB}, kB, kM},
        {"UNPCKLPD", {0x66, 0x0F, 0x14, 0xC1}, {kA.lo, kB.lo}, kB, kM},
        {"UNPCKHPD mem", {0x66, 0x0F, 0x15, 0x03}, {kA.hi, kM.hi}, kB, kM},
        {"UNPCKLPS xmm0, xmm0", {0x0F, 0x14, 0xC0}, {0xA4A5A6A7A4A5A6A7, 0xA0A1A2A3A0A1A2A3}, kB, kM},
        {"SHUFPS xmm0, xmm0, 0x1B reverses", {0x0F, 0xC6, 0xC0, 0x1B}, {0xACADAEAFA8A9AAAB, 0xA4A5A6A7A0A1A2A3},
         kB, kM},
        {"SHUFPS xmm0, [ebx], 0x4E", {0x0F, 0xC6, 0x03, 0x4E}, {kA.hi, kM.lo}, kB, kM},
        {"SHUFPD 0xFE acts as 2", {0x66, 0x0F, 0xC6, 0xC1, 0xFE}, {kA.lo, kB.hi}, kB, kM},
        {"SHUFPD xmm0, xmm0, 1", {0x66, 0x0F, 0xC6, 0xC0, 0x01}, {kA.hi, kA.lo}, kB, kM},
        {"ANDPS", {0x0F, 0x54, 0xC1}, {kA.lo & kB.lo, kA.hi & kB.hi}, kB, kM},
        {"ANDNPD", {0x66, 0x0F, 0x55, 0xC1}, {~kA.lo & kB.lo, ~kA.hi & kB.hi}, kB, kM},
        {"ORPS mem", {0x0F, 0x56, 0x03}, {kA.lo | kM.lo, kA.hi | kM.hi}, kB, kM},
        {"XORPD", {0x66, 0x0F, 0x57, 0xC1}, {kA.lo ^ kB.lo, kA.hi ^ kB.hi}, kB, kM},
        {"XORPS xmm0, xmm0", {0x0F, 0x57, 0xC0}, {0, 0}, kB, kM},
        {"MOVAPS load", {0x0F, 0x28, 0x03}, kM, kB, kM},
        {"MOVAPD load reg", {0x66, 0x0F, 0x28, 0xC1}, kB, kB, kM},
        {"MOVAPS store", {0x0F, 0x29, 0x03}, kA, kB, kA},
        {"MOVAPD store reg", {0x66, 0x0F, 0x29, 0xC1}, kA, kA, kM},
        {"MOVNTPS", {0x0F, 0x2B, 0x03}, kA, kB, kA},
        {"MOVNTPD", {0x66, 0x0F, 0x2B, 0x03}, kA, kB, kA},
    };
    Enter(Mode::Protected32);
    for (u32 n = 0; n < 2; ++n) std::memset(X86VectorFile + 64 * n + 16, 0xC7, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetXmm(0, kA);
        SetXmm(1, kB);
        std::memcpy(machine->Ram() + kData, &kM, 16);
        X86Mxcsr = 0x1F80;
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, kCode + c.code.size());
        EXPECT_EQ(Xmm(0), c.xmm0);
        EXPECT_EQ(Xmm(1), c.xmm1);
        V128 memory;
        std::memcpy(&memory, machine->Ram() + kData, 16);
        EXPECT_EQ(memory, c.memory);
        EXPECT_EQ(X86Mxcsr, 0x1F80u);
        EXPECT_TRUE(UpperUntouched(0, 0xC7));
        EXPECT_TRUE(UpperUntouched(1, 0xC7));
    }
}

TEST_F(SseMovesTest, MoveMasksTakeTheSignBitsAndClearTheHighDword) {
    Enter(Mode::Long64);
    // (-1.0, 2.0, -0.0, a NaN with the sign clear).
    SetXmm(9, {0x40000000BF800000, 0x7FC0000080000000});
    X86Gpr[kRegRax] = 0xFFFFFFFFFFFFFFFF;
    Run({0x41, 0x0F, 0x50, 0xC1});  // MOVMSKPS eax, xmm9
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(X86Gpr[kRegRax], 5u);
    X86Gpr[10] = 0xFFFFFFFFFFFFFFFF;
    Run({0x66, 0x44, 0x0F, 0x50, 0xD1});  // MOVMSKPD r10d, xmm1
    SetXmm(1, {0x8000000000000000, 0});
    Run({0x66, 0x44, 0x0F, 0x50, 0xD1});
    EXPECT_EQ(X86Gpr[10], 1u);
}

TEST_F(SseMovesTest, NonTemporalScalarStoresNeedSse4a) {
    // A model that reports SSE4A, and the default one, which does not.
    u32 sse4a = 0;
    for (u32 i = 0; i < X86ModelCount() && !sse4a; ++i) {
        Enter(Mode::Protected32, X86ModelAt(i)->code);
        if ((X86FeatureWords.ext1Ecx >> 6) & 1) sse4a = X86ModelAt(i)->code;
    }
    ASSERT_NE(sse4a, 0u);
    for (const bool featured : {true, false}) {
        SCOPED_TRACE(featured ? "SSE4A" : "no SSE4A");
        Enter(Mode::Protected32, featured ? sse4a : kX86DefaultModelCode);
        SetXmm(0, kA);
        std::memcpy(machine->Ram() + kData, &kM, 16);
        Run({0xF3, 0x0F, 0x2B, 0x03});  // MOVNTSS [ebx], xmm0
        EXPECT_EQ(Pending(), featured ? -1 : 6);
        EXPECT_EQ(Get<u64>(kData), featured ? 0xC0C1C2C3A4A5A6A7 : kM.lo);
        Run({0xF2, 0x0F, 0x2B, 0x03});  // MOVNTSD [ebx], xmm0
        EXPECT_EQ(Pending(), featured ? -1 : 6);
        EXPECT_EQ(Get<u64>(kData), featured ? kA.lo : kM.lo);
        EXPECT_EQ(Get<u64>(kData + 8), kM.hi);
        Run({0xF3, 0x0F, 0x2B, 0xC1});  // a register operand
        EXPECT_EQ(Pending(), 6);
    }
}

TEST_F(SseMovesTest, AFaultingLoadOrStoreChangesNothing) {
    Enter(Mode::Paged32);
    // Past the 16 MB the harness maps: a page fault.
    X86Gpr[kRegRbx] = 0x01000000;
    for (const Bytes& code : {Bytes{0x0F, 0x10, 0x03}, Bytes{0xF3, 0x0F, 0x10, 0x03}, Bytes{0x0F, 0x16, 0x03},
                              Bytes{0x0F, 0x58, 0x03}, Bytes{0x0F, 0x28, 0x03}}) {
        SetXmm(0, kA);
        Run(code);
        EXPECT_EQ(Pending(), 14);
        EXPECT_EQ(Xmm(0), kA);
    }
}

// Words by imm8 (& 3 for MMX, & 7 for XMM), sign-bit masks, moves
// between the MMX and XMM files and an unaligned LDDQU, in 64-bit code so
// that the zero-extension of the general register shows.
TEST_F(SseMovesTest, WordMaskAndRegisterFileMovesPickTheirElements) {
    constexpr u64 kMm0 = 0x0706050403020100, kMm1 = 0x80FF7F0001FE8081;  // mask of MM1: 0xC7
    constexpr V128 kX1 = {kMm1, 0x0D0C0B0A090880FF};                       // mask: 0x03C7
    constexpr u64 kRax = 0xFFFFFFFF5555AAAA;
    struct Case {
        const char* name;
        Bytes code;  // MM0 / XMM0 / EAX is reg, MM1 / XMM1 / [RBX] r/m
        u64 mm0;
        V128 xmm0;
        u64 rax;
    };
    const Case cases[] = {
        {"PINSRW mm0, eax, 6: word 2", {0x0F, 0xC4, 0xC0, 0x06}, 0x0706AAAA03020100, kA, kRax},
        {"PINSRW xmm0, eax, 13: word 5", {0x66, 0x0F, 0xC4, 0xC0, 0x0D}, kMm0, {kA.lo, 0xA8A9AAABAAAAAEAF}, kRax},
        {"PINSRW xmm0, [rbx], 8: word 0", {0x66, 0x0F, 0xC4, 0x03, 0x08}, kMm0, {0xA0A1A2A3A4A54140, kA.hi}, kRax},
        {"PEXTRW eax, mm1, 7: word 3", {0x0F, 0xC5, 0xC1, 0x07}, kMm0, kA, 0x80FF},
        {"PEXTRW eax, xmm1, 9: word 1", {0x66, 0x0F, 0xC5, 0xC1, 0x09}, kMm0, kA, 0x01FE},
        {"PEXTRW rax, xmm1, 6 (REX.W): word 6", {0x66, 0x48, 0x0F, 0xC5, 0xC1, 0x06}, kMm0, kA, 0x0B0A},
        {"PMOVMSKB eax, mm1", {0x0F, 0xD7, 0xC1}, kMm0, kA, 0xC7},
        {"PMOVMSKB eax, xmm1", {0x66, 0x0F, 0xD7, 0xC1}, kMm0, kA, 0x03C7},
        {"MOVQ2DQ xmm0, mm1: the high half cleared", {0xF3, 0x0F, 0xD6, 0xC1}, kMm0, {kMm1, 0}, kRax},
        {"MOVDQ2Q mm0, xmm1: the low half", {0xF2, 0x0F, 0xD6, 0xC1}, kX1.lo, kA, kRax},
        {"LDDQU xmm0, [rbx + 1]", {0xF2, 0x0F, 0xF0, 0x43, 0x01}, kMm0, {0x4847464544434241, 0x504F4E4D4C4B4A49},
         kRax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        SetMmx(0, kMm0);
        SetMmx(1, kMm1);
        SetXmm(0, kA);
        SetXmm(1, kX1);
        X86Gpr[kRegRax] = kRax;
        for (u32 i = 0; i < 32; ++i) machine->Put<u8>(kData + i, static_cast<u8>(0x40 + i));
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, kCode + c.code.size());
        EXPECT_EQ(Mmx(0), c.mm0);
        EXPECT_EQ(Mmx(1), kMm1);
        EXPECT_EQ(Xmm(0), c.xmm0);
        EXPECT_EQ(Xmm(1), kX1);
        EXPECT_EQ(X86Gpr[kRegRax], c.rax);
        // An MMX register written takes the MMX write rule's 0xFFFF.
        EXPECT_EQ(SlotTop(0), c.mm0 != kMm0 ? 0xFFFF : kSlotTop);
        EXPECT_EQ(SlotTop(1), kSlotTop);
    }
}

// POPCNT counts the source of its width, writes the destination of that
// width (a 32-bit one zero-extended, a 16-bit one merged) and clears OF,
// SF, AF, PF and CF, setting ZF only for a zero source; other flags stay.
// MOVNTI stores 4 bytes, 8 with REX.W.
TEST_F(SseMovesTest, PopcntCountsByWidthAndMovntiStoresItsWidth) {
    constexpr u64 kFlagsBefore = 0x2 | 0x8D5 | 0x400;  // the six, and DF
    constexpr u64 kRax = 0x1111222233334444;
    struct Case {
        const char* name;
        Bytes code;
        u64 rcx;
        u64 memory;  // the qword at [RBX] before
        u64 rax;     // after
        u64 flags;   // after
        u64 memoryAfter;
    };
    const Case cases[] = {
        {"POPCNT eax, ecx of 0", {0xF3, 0x0F, 0xB8, 0xC1}, 0xFFFFFFFF00000000, 0, 0, 0x442, 0},
        {"POPCNT eax, ecx of FFFFFFFFh", {0xF3, 0x0F, 0xB8, 0xC1}, 0x00000000FFFFFFFF, 0, 32, 0x402, 0},
        {"POPCNT rax, rcx", {0xF3, 0x48, 0x0F, 0xB8, 0xC1}, 0x8000000000000001, 0, 2, 0x402, 0},
        {"POPCNT rax, rcx of all ones", {0xF3, 0x48, 0x0F, 0xB8, 0xC1}, ~0ull, 0, 64, 0x402, 0},
        {"POPCNT ax, cx keeps bits 16-63", {0x66, 0xF3, 0x0F, 0xB8, 0xC1}, 0xFFFFFFFFFFFF00F0, 0, 0x1111222233330004,
         0x402, 0},
        {"POPCNT ax, cx of 0", {0x66, 0xF3, 0x0F, 0xB8, 0xC1}, 0xFFFFFFFFFFFF0000, 0, 0x1111222233330000, 0x442, 0},
        {"POPCNT eax, [rbx]", {0xF3, 0x0F, 0xB8, 0x03}, 0, 0xFFFFFFFF0F0F0F0F, 16, 0x402, 0xFFFFFFFF0F0F0F0F},
        {"POPCNT rax, [rbx]", {0xF3, 0x48, 0x0F, 0xB8, 0x03}, 0, 0xF000000000000001, 5, 0x402, 0xF000000000000001},
        {"POPCNT ax, [rbx]", {0x66, 0xF3, 0x0F, 0xB8, 0x03}, 0, 0xFFFFFFFFFFFF8001, 0x1111222233330002, 0x402,
         0xFFFFFFFFFFFF8001},
        {"MOVNTI [rbx], ecx: 4 bytes", {0x0F, 0xC3, 0x0B}, 0x1122334455667788, 0xEEEEEEEEEEEEEEEE, kRax,
         kFlagsBefore, 0xEEEEEEEE55667788},
        {"MOVNTI [rbx], rcx (REX.W): 8 bytes", {0x48, 0x0F, 0xC3, 0x0B}, 0x1122334455667788, 0xEEEEEEEEEEEEEEEE,
         kRax, kFlagsBefore, 0x1122334455667788},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        X86Gpr[kRegRax] = kRax;
        X86Gpr[kRegRcx] = c.rcx;
        machine->Put<u64>(kData, c.memory);
        machine->Put<u64>(kData + 8, 0xEEEEEEEEEEEEEEEE);
        X86Rflags = kFlagsBefore;
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(X86Gpr[kRegRax], c.rax);
        EXPECT_EQ(X86Rflags, c.flags);
        EXPECT_EQ(Get<u64>(kData), c.memoryAfter);
        EXPECT_EQ(Get<u64>(kData + 8), 0xEEEEEEEEEEEEEEEEull);
    }
    // A register operand is no MOVNTI.
    Run({0x0F, 0xC3, 0xC1});
    EXPECT_EQ(Pending(), 6);
}

// 0F 18 /4-/7 are hint NOPs with any operand: a memory one is decoded but
// never accessed, so an address past mapped memory does not fault. The
// prefetches /0-/3 take only memory.
TEST_F(SseMovesTest, PrefetchHintsFourToSevenAreNops) {
    const struct {
        const char* name;
        Bytes code;
        i32 vector;
    } rows[] = {
        {"0F 18 /4 [ebx]", {0x0F, 0x18, 0x23}, -1},
        {"0F 18 /5 [ebx + disp32]", {0x0F, 0x18, 0xAB, 0x00, 0x10, 0x00, 0x00}, -1},
        {"0F 18 /6 ecx", {0x0F, 0x18, 0xF1}, -1},
        {"0F 18 /7 ecx", {0x0F, 0x18, 0xF9}, -1},
        {"PREFETCHNTA [ebx]", {0x0F, 0x18, 0x03}, -1},
        {"PREFETCHT0 ecx", {0x0F, 0x18, 0xC9}, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(Mode::Paged32);
        const u64 before[4] = {X86Gpr[0], X86Gpr[1], X86Gpr[2], X86Gpr[3]};
        X86Gpr[kRegRbx] = 0x01000000;  // past the 16 MB the harness maps
        Run(r.code);
        EXPECT_EQ(Pending(), r.vector);
        if (r.vector < 0) {
            EXPECT_EQ(X86Rip, kCode + r.code.size());
            EXPECT_EQ(X86Cr2, 0u);
            EXPECT_EQ(X86Gpr[1], before[1]);
        }
    }
}

// An operand in the last bytes of mapped memory: each form reads or
// writes exactly its width, so only the 16-byte forms fault.
TEST_F(SseMovesTest, OperandsAreAccessedAtTheirWidthAtTheEndOfMappedMemory) {
    const struct {
        const char* name;
        Bytes code;  // [EBX]
        u32 width;
    } forms[] = {
        {"ADDSS", {0xF3, 0x0F, 0x58, 0x03}, 4},
        {"CMPSS", {0xF3, 0x0F, 0xC2, 0x03, 0x01}, 4},
        {"COMISS", {0x0F, 0x2F, 0x03}, 4},
        {"RCPSS", {0xF3, 0x0F, 0x53, 0x03}, 4},
        {"CVTSS2SD", {0xF3, 0x0F, 0x5A, 0x03}, 4},
        {"CVTSS2SI", {0xF3, 0x0F, 0x2D, 0x03}, 4},
        {"CVTSI2SD", {0xF2, 0x0F, 0x2A, 0x03}, 4},
        {"MOVSS load", {0xF3, 0x0F, 0x10, 0x03}, 4},
        {"MOVSS store", {0xF3, 0x0F, 0x11, 0x03}, 4},
        {"ADDSD", {0xF2, 0x0F, 0x58, 0x03}, 8},
        {"UCOMISD", {0x66, 0x0F, 0x2E, 0x03}, 8},
        {"CVTPS2PD", {0x0F, 0x5A, 0x03}, 8},
        {"CVTDQ2PD", {0xF3, 0x0F, 0xE6, 0x03}, 8},
        {"CVTSD2SI", {0xF2, 0x0F, 0x2D, 0x03}, 8},
        {"CVTPI2PS", {0x0F, 0x2A, 0x03}, 8},
        {"CVTPS2PI", {0x0F, 0x2D, 0x03}, 8},
        {"MOVSD store", {0xF2, 0x0F, 0x11, 0x03}, 8},
        {"MOVHPS load", {0x0F, 0x16, 0x03}, 8},
        {"MOVLPS store", {0x0F, 0x13, 0x03}, 8},
        {"MOVDDUP", {0xF2, 0x0F, 0x12, 0x03}, 8},
        {"ADDPS", {0x0F, 0x58, 0x03}, 16},
        {"MOVUPS store", {0x0F, 0x11, 0x03}, 16},
        {"CVTPD2PI", {0x66, 0x0F, 0x2D, 0x03}, 16},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Enter(Mode::Paged32);
        X86Gpr[kRegRbx] = 0x01000000 - 8 + (f.width == 4 ? 4 : 0);
        Run(f.code);
        EXPECT_EQ(Pending(), f.width == 16 ? 14 : -1);
    }
}

}  // namespace
