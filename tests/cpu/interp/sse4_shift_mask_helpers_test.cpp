// The data-movement helpers translated code calls, through their operand
// protocol, against the host's own instructions: element shifts by every
// immediate byte, whole-register byte shifts, sign-mask extraction into a
// general register and the duplicating moves; the MMX write rule and the
// untouched bytes above an XMM operand.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

// insn $imm, %mm0 (or %xmm0) on the destination alone.
#define HOST_SHIFT_MM(Name, insn)                                                                                   \
    template <u8 Imm>                                                                                               \
    struct Name {                                                                                                   \
        static u64 Run(u64 d, u64) {                                                                                \
            asm volatile("movq %0, %%mm0\n\t" insn " %1, %%mm0\n\tmovq %%mm0, %0\n\temms" : "+m"(d) : "i"(Imm) : "mm0"); \
            return d;                                                                                               \
        }                                                                                                           \
    }
// An immediate shift encodes its count in the instruction, so the count has to be a template
// argument that the "i" constraint can turn into a constant. The second parameter of Run is unused
// and keeps the signature the same as that of two-operand host functions.
#define HOST_SHIFT_XMM(Name, insn)                                                                                     \
    template <u8 Imm>                                                                                                  \
    struct Name {                                                                                                      \
        static V128 Run(V128 d, V128) {                                                                                \
            asm volatile("movdqu %0, %%xmm0\n\t" insn " %1, %%xmm0\n\tmovdqu %%xmm0, %0" : "+m"(d) : "i"(Imm) : "xmm0"); \
            return d;                                                                                                  \
        }                                                                                                              \
    }

HOST_SHIFT_MM(PsllwMm, "psllw");
HOST_SHIFT_MM(PslldMm, "pslld");
HOST_SHIFT_MM(PsllqMm, "psllq");
HOST_SHIFT_MM(PsrlwMm, "psrlw");
HOST_SHIFT_MM(PsrldMm, "psrld");
HOST_SHIFT_MM(PsrlqMm, "psrlq");
HOST_SHIFT_MM(PsrawMm, "psraw");
HOST_SHIFT_MM(PsradMm, "psrad");
HOST_SHIFT_XMM(PsllwXmm, "psllw");
HOST_SHIFT_XMM(PslldXmm, "pslld");
HOST_SHIFT_XMM(PsllqXmm, "psllq");
HOST_SHIFT_XMM(PsrlwXmm, "psrlw");
HOST_SHIFT_XMM(PsrldXmm, "psrld");
HOST_SHIFT_XMM(PsrlqXmm, "psrlq");
HOST_SHIFT_XMM(PsrawXmm, "psraw");
HOST_SHIFT_XMM(PsradXmm, "psrad");
// The byte shifts of the whole register have an XMM form alone, so no MMX wrapper goes with these
// two.
HOST_SHIFT_XMM(PslldqXmm, "pslldq");
HOST_SHIFT_XMM(PsrldqXmm, "psrldq");

// Both indexes wrap around the table, so callers may pass sums such as i + 5 without a range
// check.
V128 EdgePair(u32 i, u32 j) { return {kEdges[i % std::size(kEdges)], kEdges[j % std::size(kEdges)]}; }

// The tables pair a helper with 256 host functions, one per immediate. A helper gets its operands
// through globals: X86HelperDest points at the register bytes and X86JumpTarget carries the
// immediate.
TEST(ShiftMaskHelpersTest, ShiftsByEveryImmediateEqualTheHosts) {
    const struct {
        const char* name;
        std::array<HostMm, 256> host;
        X86SimdHelper helper;
    } mm[] = {
        {"psllw", ImmTable<HostMm, PsllwMm>(), X86SimdPsllwImmMm}, {"pslld", ImmTable<HostMm, PslldMm>(), X86SimdPslldImmMm},
        {"psllq", ImmTable<HostMm, PsllqMm>(), X86SimdPsllqImmMm}, {"psrlw", ImmTable<HostMm, PsrlwMm>(), X86SimdPsrlwImmMm},
        {"psrld", ImmTable<HostMm, PsrldMm>(), X86SimdPsrldImmMm}, {"psrlq", ImmTable<HostMm, PsrlqMm>(), X86SimdPsrlqImmMm},
        {"psraw", ImmTable<HostMm, PsrawMm>(), X86SimdPsrawImmMm}, {"psrad", ImmTable<HostMm, PsradMm>(), X86SimdPsradImmMm},
    };
    const struct {
        const char* name;
        std::array<HostXmm, 256> host;
        X86SimdHelper helper;
    } xmm[] = {
        {"psllw", ImmTable<HostXmm, PsllwXmm>(), X86SimdPsllwImmXmm},
        {"pslld", ImmTable<HostXmm, PslldXmm>(), X86SimdPslldImmXmm},
        {"psllq", ImmTable<HostXmm, PsllqXmm>(), X86SimdPsllqImmXmm},
        {"psrlw", ImmTable<HostXmm, PsrlwXmm>(), X86SimdPsrlwImmXmm},
        {"psrld", ImmTable<HostXmm, PsrldXmm>(), X86SimdPsrldImmXmm},
        {"psrlq", ImmTable<HostXmm, PsrlqXmm>(), X86SimdPsrlqImmXmm},
        {"psraw", ImmTable<HostXmm, PsrawXmm>(), X86SimdPsrawImmXmm},
        {"psrad", ImmTable<HostXmm, PsradXmm>(), X86SimdPsradImmXmm},
        {"pslldq", ImmTable<HostXmm, PslldqXmm>(), X86SimdPslldqXmm},
        {"psrldq", ImmTable<HostXmm, PsrldqXmm>(), X86SimdPsrldqXmm},
    };
    // Counts past the element width are part of the range: psllw by 16 or more must give zero, and
    // psraw by 16 or more must fill the element with its sign.
    for (u32 imm = 0; imm < 256; ++imm) {
        // The bits above the low byte are deliberately not zero: immediate 5 arrives as 0x7F7F05.
        // A helper that used the whole word as its count would shift too far and differ from the
        // host.
        X86JumpTarget = 0x7F7F00u | imm;
        for (u32 i = 0; i < std::size(kEdges); ++i) {
            for (const auto& c : mm) {
                // Ten bytes, since an MMX register lies in the low 8 bytes of an 80-bit x87
                // register. Bytes 8 and 9 are the sign and exponent word.
                u8 slot[10];
                std::memcpy(slot, &kEdges[i], 8);
                // Neither byte starts as 0xFF, so the check below can pass only if the helper
                // writes both.
                slot[8] = 0x34, slot[9] = 0x12;
                X86HelperDest = slot;
                // These forms have no source operand. A helper that read through the pointer would
                // crash here, and the null stays in place for the XMM loop too.
                X86HelperSource = nullptr;
                c.helper();
                u64 got;
                std::memcpy(&got, slot, 8);
                ASSERT_EQ(got, c.host[imm](kEdges[i], 0)) << c.name << " imm " << imm;
                // The AND is 0xFF only when both bytes are, which is the rule that an MMX write
                // sets the upper 16 bits to ones.
                ASSERT_EQ(slot[8] & slot[9], 0xFF) << c.name;
            }
            for (const auto& c : xmm) {
                // The operand takes the low 16 bytes. The other 16 keep the 0xC7 fill as a guard
                // that shows a write past the XMM operand.
                u8 reg[32];
                std::memset(reg, 0xC7, sizeof(reg));
                // The halves come from different table entries, so a helper that mixed them up, or
                // moved bytes wrongly across the middle, would show.
                const V128 a = EdgePair(i, i + 5);
                std::memcpy(reg, &a, 16);
                X86HelperDest = reg;
                c.helper();
                V128 got;
                std::memcpy(&got, reg, 16);
                ASSERT_EQ(got, c.host[imm](a, {})) << c.name << " imm " << imm;
                for (u32 k = 16; k < 32; ++k) ASSERT_EQ(reg[k], 0xC7);
            }
        }
    }
}

// The mask functions load with movdqu, which accepts a V128 at an unaligned address.
u32 HostMovmskps(V128 s) {
    u32 r;
    asm("movdqu %1, %%xmm1\n\tmovmskps %%xmm1, %0" : "=r"(r) : "m"(s) : "xmm1");
    return r;
}
u32 HostMovmskpd(V128 s) {
    u32 r;
    asm("movdqu %1, %%xmm1\n\tmovmskpd %%xmm1, %0" : "=r"(r) : "m"(s) : "xmm1");
    return r;
}
u32 HostPmovmskbXmm(V128 s) {
    u32 r;
    asm("movdqu %1, %%xmm1\n\tpmovmskb %%xmm1, %0" : "=r"(r) : "m"(s) : "xmm1");
    return r;
}
// The emms is needed because the MMX instructions mark the x87 registers as in use, which would
// upset later x87 code in the test process.
u32 HostPmovmskbMm(u64 s) {
    u32 r;
    asm volatile("movq %1, %%mm1\n\tpmovmskb %%mm1, %0\n\temms" : "=r"(r) : "m"(s) : "mm1");
    return r;
}

TEST(ShiftMaskHelpersTest, MasksFillTheWholeGeneralRegisterAndDuplicatesEqualTheHosts) {
    const HostXmm movshdup = SIMD_HOST_XMM("movshdup"), movsldup = SIMD_HOST_XMM("movsldup");
    for (u32 i = 0; i < 16; ++i) {
        for (u32 j = 0; j < 16; ++j) {
            const V128 s = EdgePair(i, j);
            // All ones at the start, so a helper that wrote just the low 32 bits or the mask bits
            // would leave high bits behind. The host's u32 widens with zeros in the comparison.
            u64 gpr = 0xFFFFFFFFFFFFFFFF;
            X86HelperDest = &gpr;
            X86HelperSource = const_cast<V128*>(&s);
            X86SimdMovmskps();
            ASSERT_EQ(gpr, HostMovmskps(s));
            // Refilled before the next helper, since the previous mask has already cleared the
            // high bits.
            gpr = ~0ull;
            X86SimdMovmskpd();
            ASSERT_EQ(gpr, HostMovmskpd(s));
            gpr = ~0ull;
            X86SimdPmovmskbXmm();
            ASSERT_EQ(gpr, HostPmovmskbXmm(s));
            gpr = ~0ull;
            // This index is not wrapped, so kEdges needs at least 16 entries. The result depends
            // on i alone and is repeated for each j.
            X86HelperSource = const_cast<u64*>(&kEdges[i]);
            X86SimdPmovmskbMm();
            ASSERT_EQ(gpr, HostPmovmskbMm(kEdges[i]));
            // The duplicates, also with one register as both operands.
            const V128 d = EdgePair(j, i + 3);
            for (const auto& [helper, host] : {std::pair<X86SimdHelper, HostXmm>{X86SimdMovshdup, movshdup}, std::pair<X86SimdHelper, HostXmm>{X86SimdMovsldup, movsldup}}) {
                // The destination starts with other data than the source, so a lane that the
                // helper failed to write tends to show up as a difference.
                V128 reg = d;
                X86HelperDest = &reg;
                X86HelperSource = const_cast<V128*>(&s);
                helper();
                ASSERT_EQ(reg, host(d, s));
                // Now source and destination are the same storage. A helper that wrote a lane
                // before reading it for a later one would go wrong here.
                reg = s;
                X86HelperSource = &reg;
                helper();
                ASSERT_EQ(reg, host(s, s));
            }
        }
    }
}

}  // namespace
