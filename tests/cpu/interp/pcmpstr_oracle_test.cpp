// PCMPESTRI, PCMPESTRM, PCMPISTRI and PCMPISTRM for every immediate byte
// through the interpreter against the host's own instructions: index in
// RCX, mask in XMM0, the six arithmetic flags; explicit lengths past the
// element count, negative and the most negative, and with REX.W the 64-bit
// RAX and RDX. Then the string-compare core on hand-worked cases, among
// them the two where the hardware differs from a plain reading: a needle
// matching in part at the end of the block, and an empty needle.
#include "cpu/interp/simd/pcmpstr.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

struct PcmpOut {
    u64 rcx;
    V128 xmm0;
    u64 flags;  // OF, SF, ZF, AF, PF and CF
};

constexpr u64 kRcxBefore = 0xC3C3C3C3A5A5A5A5;
constexpr V128 kXmm0Before = {0x0F0E0D0C0B0A0908, 0x8877665544332211};

// The host instruction with XMM1 first, XMM2 second; XMM0 and RCX start
// with the values above. The flags go through the stack below the red
// zone.
#define PCMP_HOST(Name, insn)                                                                    \
    template <u8 Imm>                                                                            \
    struct Name {                                                                                \
        static PcmpOut Run(V128 a, V128 b, u64 rax, u64 rdx) {                                   \
            PcmpOut out{kRcxBefore, kXmm0Before, 0};                                             \
            asm volatile("movdqu %[a], %%xmm1\n\tmovdqu %[b], %%xmm2\n\tmovdqu %[x0], %%xmm0\n\t" \
                         insn "\n\t"                                                             \
                         "lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %[f]\n\tlea 128(%%rsp), %%rsp\n\t" \
                         "movdqu %%xmm0, %[x0]"                                                  \
                         : "+c"(out.rcx), [f] "=r"(out.flags), [x0] "+m"(out.xmm0)               \
                         : [a] "m"(a), [b] "m"(b), "a"(rax), "d"(rdx), [imm] "i"(Imm)            \
                         : "xmm0", "xmm1", "xmm2", "cc", "memory");                              \
            out.flags &= 0x08D5;                                                                 \
            return out;                                                                          \
        }                                                                                        \
    }
PCMP_HOST(HostEstrm, "pcmpestrm %[imm], %%xmm2, %%xmm1");
PCMP_HOST(HostEstri, "pcmpestri %[imm], %%xmm2, %%xmm1");
PCMP_HOST(HostIstrm, "pcmpistrm %[imm], %%xmm2, %%xmm1");
PCMP_HOST(HostIstri, "pcmpistri %[imm], %%xmm2, %%xmm1");
// 66 REX.W 0F 3A 60/61, ModRM C0 | 1 << 3 | 2.
PCMP_HOST(HostEstrmW, ".byte 0x66, 0x48, 0x0F, 0x3A, 0x60, 0xCA, %c[imm]");
PCMP_HOST(HostEstriW, ".byte 0x66, 0x48, 0x0F, 0x3A, 0x61, 0xCA, %c[imm]");

using HostPcmp = PcmpOut (*)(V128, V128, u64, u64);

V128 FromBytes(std::initializer_list<u8> bytes) {
    u8 b[16] = {};
    u32 i = 0;
    for (u8 v : bytes) b[i++] = v;
    V128 v;
    std::memcpy(&v, b, 16);
    return v;
}
V128 Fill(u8 value, u32 count, u8 last = 0) {
    u8 b[16] = {};
    std::memset(b, value, count);
    if (count < 16) b[count] = last;
    V128 v;
    std::memcpy(&v, b, 16);
    return v;
}

// Strings with a terminator at various places or none, repeated and
// signed-extreme elements, word patterns.
const V128 kOperands[] = {
    FromBytes({'a', 'b'}),
    FromBytes({'x', 'x', 'a', 'b'}),
    Fill('x', 15, 'a'),
    FromBytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}),
    FromBytes({'p', 'a', 'b', 'a', 'b', 'z', 'a', 'b', 'a', 'x', 'a', 'b', 'a', 'b', 'a', 'b'}),
    V128{},
    Fill(0x80, 16),
    Fill(0x7F, 7),
    FromBytes({'a', 'z', '0', '9', 'A', 'Z'}),
    FromBytes({0xF6, 0x0A, 0x80, 0xFF, 0x01, 0x7F}),
    FromBytes({0xFB, 0x14, 0xF6, 0x0A, 0x00, 0x7F, 0x80}),
    V128{0x0001800000007FFF, 0x1234FFFF00010002},
    V128{0x0000800000017FFE, 0x0000000000000000},
    V128{0x6162616261626162, 0x6162616261626162},
    V128{0x0123456789ABCDEF, 0xFEDCBA9876543210},
};

// EAX/RAX and EDX/RDX.
const std::pair<u64, u64> kLengths[] = {
    {0, 0}, {3, 5}, {16, 16}, {static_cast<u32>(-20), 3}, {5, 0}, {0x80000000, 7}, {100, 8},
    {17, static_cast<u32>(-1)}, {8, 16}, {2, 16}, {15, 1},
};
// With REX.W the 64-bit values count.
const std::pair<u64, u64> kLengths64[] = {
    {0x100000003, 5}, {3, 0xFFFFFFFF00000004}, {0xFFFFFFFFFFFFFFFE, 0x8000000000000000}, {0x7FFFFFFFFFFFFFFF, 2},
    {4, 0xFFFFFFFFFFFFFFF0},
};

struct PcmpForm {
    u8 opcode;
    const char* name;
    std::array<HostPcmp, 256> host;
    bool explicitLengths;
};
const PcmpForm kForms[] = {
    {0x60, "PCMPESTRM", ImmTable<HostPcmp, HostEstrm>(), true},
    {0x61, "PCMPESTRI", ImmTable<HostPcmp, HostEstri>(), true},
    {0x62, "PCMPISTRM", ImmTable<HostPcmp, HostIstrm>(), false},
    {0x63, "PCMPISTRI", ImmTable<HostPcmp, HostIstri>(), false},
};

class PcmpStrTest : public ThreeByteTest {
protected:
    // The guest instruction once loaded, on operands a, b and lengths.
    void Check(const HostPcmp host, V128 a, V128 b, u64 rax, u64 rdx, u32 imm) {
        const PcmpOut want = host(a, b, rax, rdx);
        SetXmm(0, kXmm0Before);
        SetXmm(1, a);
        SetXmm(2, b);
        X86Gpr[0] = rax;
        X86Gpr[1] = kRcxBefore;
        X86Gpr[2] = rdx;
        X86Rflags = 0x0202 | (0x08D5 ^ 0x0014);  // OF, SF, ZF, CF set, AF and PF clear
        Again();
        ASSERT_TRUE(Completed());
        ASSERT_EQ(X86Gpr[1], want.rcx) << "imm " << std::hex << imm << " a " << a << " b " << b << " rax " << rax << " rdx " << rdx;
        ASSERT_EQ(Xmm(0), want.xmm0) << "imm " << std::hex << imm << " a " << a << " b " << b << " rax " << rax << " rdx " << rdx;
        ASSERT_EQ(X86Rflags & 0x08D5, want.flags) << "imm " << std::hex << imm << " a " << a << " b " << b << " rax " << rax << " rdx " << rdx;
        ASSERT_EQ(X86Rflags & ~u64{0x08D5}, 0x0202u);
        ASSERT_EQ(X86Gpr[0], rax);
        ASSERT_EQ(X86Gpr[2], rdx);
    }
};

TEST_F(PcmpStrTest, EveryImmediateEqualsTheHostsInstruction) {
    if (!HostHas("sse4.2")) GTEST_SKIP() << "the host has no SSE4.2 to compare with";
    EnterWithFeatures(Mode::Protected32);
    for (const PcmpForm& f : kForms) {
        SCOPED_TRACE(f.name);
        for (u32 imm = 0; imm < 256; ++imm) {
            Load(Map3A({0x66}, f.opcode, {RegRm(1, 2), static_cast<u8>(imm)}));
            for (const V128& a : kOperands) {
                for (const V128& b : kOperands) {
                    if (!f.explicitLengths) {
                        Check(f.host[imm], a, b, 0, 0, imm);
                        continue;
                    }
                    for (const auto& [rax, rdx] : kLengths) Check(f.host[imm], a, b, rax, rdx, imm);
                }
            }
        }
    }
}

TEST_F(PcmpStrTest, ExplicitLengthsWithRexWAreTheWholeRaxAndRdx) {
    if (!HostHas("sse4.2")) GTEST_SKIP() << "the host has no SSE4.2 to compare with";
    EnterWithFeatures(Mode::Long64);
    const std::array<HostPcmp, 256> hosts[] = {ImmTable<HostPcmp, HostEstrmW>(), ImmTable<HostPcmp, HostEstriW>()};
    for (u32 form = 0; form < 2; ++form) {
        for (u32 imm = 0; imm < 256; ++imm) {
            Load({0x66, 0x48, 0x0F, 0x3A, static_cast<u8>(0x60 + form), RegRm(1, 2), static_cast<u8>(imm)});
            for (u32 i = 0; i < std::size(kOperands); ++i) {
                const V128 &a = kOperands[i], &b = kOperands[(i * 7 + 3) % std::size(kOperands)];
                for (const auto& [rax, rdx] : kLengths64) Check(hosts[form][imm], a, b, rax, rdx, imm);
                for (const auto& [rax, rdx] : kLengths) Check(hosts[form][imm], a, b, rax, rdx, imm);
            }
        }
    }
}

// The first operand in XMM0 is read before the mask replaces it; a memory
// second operand needs no alignment.
TEST_F(PcmpStrTest, MaskFormsReadXmm0BeforeWritingItAndTakeAMisalignedSource) {
    EnterWithFeatures(Mode::Protected32);
    // PCMPISTRM XMM0, [EBX + 1], 0x40: equal any, byte mask.
    Load(Map3A({0x66}, 0x62, {0x43, 0x01, 0x40}));
    SetXmm(0, FromBytes({'a', 'b'}));
    const V128 haystack = FromBytes({'x', 'a', 'y', 'b', 'b'});
    std::memcpy(machine->Ram() + kData + 1, &haystack, 16);
    Again();
    ASSERT_TRUE(Completed());
    EXPECT_EQ(Xmm(0), (V128{0xFFFF00FF00, 0}));
}

// The core on its own: hand-worked results.
struct CoreCase {
    const char* name;
    V128 first, second;
    u8 imm;
    u8 explicitLengths;
    u64 rax, rdx;
    u64 rcx;  // index forms
    u64 flags;
};

TEST(PcmpStrCoreTest, HandWorkedCasesGiveTheHardwaresIndexAndFlags) {
    constexpr u64 CF = 0x01, ZF = 0x40, SF = 0x80, OF = 0x800;
    const CoreCase cases[] = {
        {"equal ordered: \"ab\" in \"xxab\"", FromBytes({'a', 'b'}), FromBytes({'x', 'x', 'a', 'b'}), 0x0C, 0, 0, 0, 2, CF | ZF | SF},
        // "a" of "ab" at the last byte matches as far as the block reaches.
        {"equal ordered: partial match at the block's end", FromBytes({'a', 'b'}), Fill('x', 15, 'a'), 0x0C, 0, 0, 0, 15, CF | SF},
        // An empty needle matches at every position, also past len2.
        {"equal ordered: empty needle, most significant", V128{}, Fill('x', 5), 0x4C, 0, 0, 0, 15, CF | ZF | SF | OF},
        {"explicit lengths: -20 is 16", Fill('x', 16), Fill('x', 16), 0x08, 1, static_cast<u32>(-20), 3, 0, CF | ZF | OF},
        {"explicit lengths: -2^31 is 16", Fill('x', 16), Fill('y', 16), 0x00, 1, 0x80000000, 16, 16, 0},
        {"no REX.W: bit 32 of RAX unused", Fill('x', 16), Fill('x', 16), 0x08, 1, 0x100000003, 16, 0, CF | SF | OF},
        {"REX.W: RAX 2^32 + 3 is 16", Fill('x', 16), Fill('x', 16), 0x08, 2, 0x100000003, 16, 0, CF | OF},
        // Equal each, len1 3, len2 5: bits 0-2 equal, 3-4 clear, 5-15 set.
        {"equal each", FromBytes({1, 2, 3}), FromBytes({1, 2, 3, 4, 5}), 0x48, 1, 3, 5, 15, CF | ZF | SF | OF},
        // Signed byte ranges (-10, 10): -5 in, 20 out.
        {"signed ranges", FromBytes({0xF6, 0x0A}), FromBytes({0x14, 0xFB}), 0x06, 1, 2, 2, 1, CF | ZF | SF},
        // Word elements, IntRes1 0x0F; negative: 0xF0; masked negative
        // with len2 6: 0x30.
        {"negative words", FromBytes({1, 0}), V128{0x0001000100010001, 0x0002000200020002}, 0x11, 1, 1, 8, 4, CF | SF},
        {"masked negative words", FromBytes({1, 0}), V128{0x0001000100010001, 0x0002000200020002}, 0x71, 1, 1, 6, 5, CF | ZF | SF},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        X86Gpr[0] = c.rax;
        X86Gpr[1] = 0xFFFFFFFFFFFFFFFF;
        X86Gpr[2] = c.rdx;
        X86Rflags = 0x0202 | 0x0014;
        X86PcmpStrCompare(reinterpret_cast<const u8*>(&c.first), reinterpret_cast<const u8*>(&c.second), &c.imm,
                          c.explicitLengths, 1);
        EXPECT_EQ(X86Gpr[1], c.rcx);
        EXPECT_EQ(X86Rflags, 0x0202 | c.flags);
    }
}

}  // namespace
