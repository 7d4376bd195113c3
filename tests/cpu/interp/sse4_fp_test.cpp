// ROUNDPS, ROUNDPD, ROUNDSS, ROUNDSD, DPPS and DPPD through the interpreter
// against the host's own instructions for every immediate byte, over an
// edge table (signed zeros, denormals, infinities, quiet and signalling
// NaNs with payloads, extreme finites, halves and near-halves, values past
// the integer ranges), in every rounding mode with and without FTZ and
// DAZ: results, the flags ORed into the guest MXCSR, and the host MXCSR
// 0x1F80 after every instruction.
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "cpu/interp/simd/simd_helpers_fp.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000,
    0xFF800000, 0x7FC12345, 0xFFC00001, 0x7F812345, 0xFF800001, 0x3F000000, 0xBF000000, 0x3FC00000,
    0x40200000, 0xC0200000, 0x3EFFFFFF, 0x3F800001, 0x4B000000, 0x4AFFFFFF, 0xCB7FFFFF, 0x4F32D05E,
    0x3DCCCCCD, 0xBF7FFFFF, 0x3F400000, 0xC0400000, 0x1F800000, 0x5F800000,
};
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0010000000000000,
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000012345,
    0xFFF8000000000001, 0x7FF0000000012345, 0xFFF0000000000001, 0x3FE0000000000000, 0xBFE0000000000000,
    0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000, 0x3FDFFFFFFFFFFFFF, 0x4330000000000000,
    0x432FFFFFFFFFFFFF, 0x4340000000000000, 0x41E65A0BC0000000, 0x3FB999999999999A, 0xBFE8000000000000,
    0x7E37E43C8800759C, 0x3FF0000000000001, 0x2000000000000000, 0x6000000000000000,
};

V128 Singles(u32 a, u32 b, u32 c, u32 d) {
    constexpr u32 n = std::size(kSingles);
    return {kSingles[a % n] | u64{kSingles[b % n]} << 32, kSingles[c % n] | u64{kSingles[d % n]} << 32};
}
V128 Doubles(u32 a, u32 b) {
    constexpr u32 n = std::size(kDoubles);
    return {kDoubles[a % n], kDoubles[b % n]};
}

// Which NaN a dot product returns when several lanes hold one differs
// between host processors; any NaN passes where the host's is a NaN.
::testing::AssertionResult SameDotProduct(const V128& got, const V128& want, bool doubles, bool dot) {
    auto lanes_match = [&](u64 a, u64 b) {
        if (a == b) return true;
        if (!dot) return false;
        if (doubles) return (a & 0x7FF0000000000000) == 0x7FF0000000000000 && (a << 12) != 0 &&
                            (b & 0x7FF0000000000000) == 0x7FF0000000000000 && (b << 12) != 0;
        for (int half = 0; half < 2; ++half) {
            const u32 x = static_cast<u32>(a >> (32 * half)), y = static_cast<u32>(b >> (32 * half));
            if (x == y) continue;
            if ((x & 0x7F800000) != 0x7F800000 || (x << 9) == 0 || (y & 0x7F800000) != 0x7F800000 || (y << 9) == 0)
                return false;
        }
        return true;
    };
    if (lanes_match(got.lo, want.lo) && lanes_match(got.hi, want.hi)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << got << " != host " << want;
}

// Rounding control 0-3 with nothing, FTZ, DAZ or both.
std::vector<u32> Modes() {
    std::vector<u32> modes;
    for (u32 rc = 0; rc < 4; ++rc) {
        for (u32 extra : {0u, 0x8000u, 0x0040u, 0x8040u}) modes.push_back(0x1F80 | rc << 13 | extra);
    }
    return modes;
}

MAP38_HOST_FP_IMM(HostRoundps, "roundps");
MAP38_HOST_FP_IMM(HostRoundpd, "roundpd");
MAP38_HOST_FP_IMM(HostRoundss, "roundss");
MAP38_HOST_FP_IMM(HostRoundsd, "roundsd");
MAP38_HOST_FP_IMM(HostDpps, "dpps");
MAP38_HOST_FP_IMM(HostDppd, "dppd");

struct FpForm {
    u8 opcode;
    const char* name;
    std::array<HostFp, 256> host;
    bool doubles;
    u32 immediates;  // imm 0 .. immediates - 1
};

const FpForm kForms[] = {
    {0x08, "ROUNDPS", ImmTable<HostFp, HostRoundps>(), false, 256},
    {0x09, "ROUNDPD", ImmTable<HostFp, HostRoundpd>(), true, 256},
    {0x0A, "ROUNDSS", ImmTable<HostFp, HostRoundss>(), false, 256},
    {0x0B, "ROUNDSD", ImmTable<HostFp, HostRoundsd>(), true, 256},
    {0x40, "DPPS", ImmTable<HostFp, HostDpps>(), false, 256},
    {0x41, "DPPD", ImmTable<HostFp, HostDppd>(), true, 256},
};

class Sse4FpTest : public ThreeByteTest {};

TEST_F(Sse4FpTest, RoundingAndDotProductsEqualTheHostsInEveryModeForEveryImmediate) {
    if (!HostHas("sse4.1")) GTEST_SKIP() << "the host has no SSE4.1 to compare with";
    EnterWithFeatures(Mode::Protected32);
    const std::vector<u32> modes = Modes();
    for (const FpForm& f : kForms) {
        SCOPED_TRACE(f.name);
        const bool dot = f.opcode >= 0x40;
        const u32 count = f.doubles ? std::size(kDoubles) : std::size(kSingles);
        for (u32 imm = 0; imm < f.immediates; ++imm) {
            // XMM1 = op(XMM1, XMM2, imm).
            Load(Map3A({0x66}, f.opcode, {RegRm(1, 2), static_cast<u8>(imm)}));
            for (u32 i = 0; i < count; ++i) {
                for (u32 j : {0u, 3u, 8u}) {
                    if (!dot && j != 0) continue;
                    const V128 s = f.doubles ? Doubles(i, i + j + 7) : Singles(i, i + j + 7, i + 13, i + 19);
                    const V128 d = f.doubles ? Doubles(i + j + 4, i + 2) : Singles(i + j + 3, i + 5, i + 11, i + 17);
                    for (u32 mode : modes) {
                        u32 want = 0;
                        const V128 result = f.host[imm](d, s, mode, &want);
                        SetXmm(1, d);
                        SetXmm(2, s);
                        X86Mxcsr = mode;
                        Again();
                        ASSERT_TRUE(Completed());
                        ASSERT_TRUE(SameDotProduct(Xmm(1), result, f.doubles, dot)) << "imm " << imm << " mode " << std::hex << mode << " d " << d << " s " << s;
                        ASSERT_EQ(X86Mxcsr, mode | want) << "imm " << imm << " d " << d << " s " << s;
                        ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                    }
                }
            }
        }
    }
    X86Mxcsr = 0x1F80;
}

// The helpers translated code calls: destination and source by pointer,
// the immediate in the low byte of the jump target; a scalar source is
// exactly its width, and the source may be the destination.
TEST_F(Sse4FpTest, HelpersEqualTheHostsThroughTheirProtocol) {
    if (!HostHas("sse4.1")) GTEST_SKIP() << "the host has no SSE4.1 to compare with";
    struct Helper {
        const char* name;
        void (*helper)();
        HostFp (*host)(u32 imm);
        bool doubles;
        u32 width;
    };
    const Helper helpers[] = {
        {"ROUNDPS", X86SimdRoundps, [](u32 imm) { return ImmTable<HostFp, HostRoundps>()[imm]; }, false, 16},
        {"ROUNDPD", X86SimdRoundpd, [](u32 imm) { return ImmTable<HostFp, HostRoundpd>()[imm]; }, true, 16},
        {"ROUNDSS", X86SimdRoundss, [](u32 imm) { return ImmTable<HostFp, HostRoundss>()[imm]; }, false, 4},
        {"ROUNDSD", X86SimdRoundsd, [](u32 imm) { return ImmTable<HostFp, HostRoundsd>()[imm]; }, true, 8},
        {"DPPS", X86SimdDpps, [](u32 imm) { return ImmTable<HostFp, HostDpps>()[imm]; }, false, 16},
        {"DPPD", X86SimdDppd, [](u32 imm) { return ImmTable<HostFp, HostDppd>()[imm]; }, true, 16},
    };
    EnterWithFeatures(Mode::Protected32);
    for (const Helper& h : helpers) {
        SCOPED_TRACE(h.name);
        for (u32 imm : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x09u, 0x31u, 0xF1u, 0xFFu}) {
            const HostFp host = h.host(imm);
            for (u32 i = 0; i < 12; ++i) {
                const V128 s = h.doubles ? Doubles(i, i + 7) : Singles(i, i + 7, i + 13, i + 19);
                const V128 d = h.doubles ? Doubles(i + 4, i + 2) : Singles(i + 3, i + 5, i + 11, i + 17);
                for (u32 mode : {0x1F80u, 0x5F80u, 0x7F80u | 0x8040u}) {
                    u32 want = 0;
                    const V128 result = host(d, s, mode, &want);
                    V128 dest = d;
                    std::vector<u8> source(h.width);
                    std::memcpy(source.data(), &s, h.width);
                    X86Mxcsr = mode;
                    X86HelperDest = &dest;
                    X86HelperSource = source.data();
                    X86JumpTarget = 0xABCD00 | imm;
                    h.helper();
                    const bool dot = std::strncmp(h.name, "DP", 2) == 0;
                    ASSERT_TRUE(SameDotProduct(dest, result, h.doubles, dot)) << "imm " << imm << " mode " << std::hex << mode;
                    ASSERT_EQ(X86Mxcsr, mode | want) << "imm " << imm;
                    ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                    // The source as the destination.
                    if (h.width == 16) {
                        V128 same = s;
                        X86Mxcsr = mode;
                        X86HelperDest = X86HelperSource = &same;
                        h.helper();
                        ASSERT_TRUE(SameDotProduct(same, host(s, s, mode, &want), h.doubles, dot)) << "imm " << imm;
                    }
                }
            }
        }
    }
    X86Mxcsr = 0x1F80;
}

// The guest's sticky flags stay, and a memory source of the scalar width
// is read whole (ROUNDSS: 4 bytes, ROUNDSD: 8) with the rest of the
// destination kept.
TEST_F(Sse4FpTest, ScalarRoundingReadsItsWidthKeepsTheUpperLanesAndTheStickyFlags) {
    EnterWithFeatures(Mode::Protected32);
    const V128 d = {0x1111111122222222, 0x3333333344444444};
    // 2.5 down, toward MXCSR (up) and nearest even.
    struct Case {
        u8 opcode, imm;
        u64 memory;
        u64 low;
    } cases[] = {
        {0x0A, 0x01, 0x40200000, 0x1111111140000000},
        {0x0A, 0x04, 0x40200000, 0x1111111140400000},
        {0x0A, 0x00, 0x40200000, 0x1111111140000000},
        {0x0B, 0x01, 0x4004000000000000, 0x4000000000000000},
        {0x0B, 0x04, 0x4004000000000000, 0x4008000000000000},
        // -0.3 rounds to -0 to nearest: the sign stays.
        {0x0B, 0x00, 0xBFD3333333333333, 0x8000000000000000},
    };
    for (const Case& c : cases) {
        Load(Map3A({0x66}, c.opcode, {AtRbx(5), c.imm}));
        Put<u64>(kData, c.memory);
        SetXmm(5, d);
        X86Mxcsr = 0x5F80 | 0x02;  // up, DE sticky
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(Xmm(5), (V128{c.low, d.hi}));
        EXPECT_EQ(X86Mxcsr, 0x5F80u | 0x02 | 0x20);
    }
    X86Mxcsr = 0x1F80;
}

// A guest MXCSR with every exception unmasked and every bit set: the host
// still runs masked (nothing traps), the flags reach the guest cell.
TEST_F(Sse4FpTest, UnmaskedGuestExceptionsNeverTrapOnTheHost) {
    if (!HostHas("sse4.1")) GTEST_SKIP() << "the host has no SSE4.1 to compare with";
    EnterWithFeatures(Mode::Protected32);
    const auto dpps = ImmTable<HostFp, HostDpps>();
    const auto roundss = ImmTable<HostFp, HostRoundss>();
    // inf x 0 (IE), max x max (OE, PE), SNaN.
    const V128 d = {0x7F7FFFFF7F800000, 0x000000017F812345}, s = {0x7F7FFFFF00000000, 0x3F80000000000001};
    for (u32 guest : {0x0000u, 0xFFFFu, 0x6000u, 0x8040u}) {
        SCOPED_TRACE(guest);
        u32 want = 0;
        const V128 result = dpps[0xF1](d, s, (guest & 0xFFC0) | 0x1F80, &want);
        Load(Map3A({0x66}, 0x40, {RegRm(1, 2), 0xF1}));
        SetXmm(1, d);
        SetXmm(2, s);
        X86Mxcsr = guest & 0xFFC0;
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(Xmm(1), result);
        EXPECT_EQ(X86Mxcsr, (guest & 0xFFC0) | want);
        EXPECT_NE(want, 0u);
        EXPECT_EQ(_mm_getcsr(), 0x1F80u);
        const V128 nan = {0x7F812345, 0};
        const V128 rounded = roundss[0x04](d, nan, (guest & 0xFFC0) | 0x1F80, &want);
        Load(Map3A({0x66}, 0x0A, {RegRm(1, 2), 0x04}));
        SetXmm(1, d);
        SetXmm(2, nan);
        X86Mxcsr = guest & 0xFFC0;
        Again();
        EXPECT_EQ(Xmm(1), rounded);
        EXPECT_EQ(X86Mxcsr, (guest & 0xFFC0) | want);
        EXPECT_EQ(_mm_getcsr(), 0x1F80u);
    }
    X86Mxcsr = 0x1F80;
}

}  // namespace
