// COMISS, UCOMISS, COMISD and UCOMISD against the host's instruction
// (RFLAGS and the guest MXCSR flags) over the edge table in every rounding
// mode with DAZ and FTZ; RCP and RSQRT: equal to the host on the special
// operands, within 1.5 * 2^-12 of the exact value elsewhere, MXCSR
// untouched; the cycles and flag classes of the floating-point forms and
// the checks before their ModRM byte.
#include <xmmintrin.h>

#include <cmath>

#include "cpu/interp/simd/simd_helpers_fp.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

// The ZF, PF and CF the host's insn "%xmm1, %xmm0" leaves, its MXCSR flags.
using HostCompare = u32 (*)(u64 a, u64 b, u32 mxcsr, u32* flags);
// The unary plus turns the captureless lambda into a plain function pointer. The setcc
// instructions come straight after the compare, while its flags are intact, and the host MXCSR
// goes back to 0x1F80 before the asm ends. The result has ZF, PF and CF at their RFLAGS positions,
// so an unordered compare gives 0x40 | 0x04 | 0x01 = 0x45. The six MXCSR exception flags go out
// through the pointer.
#define COMPARE_HOST(insn)                                                                          \
    +[](u64 a, u64 b, u32 mxcsr, u32* flags) -> u32 {                                              \
        u32 f = 0;                                                                                  \
        const u32 host = 0x1F80;                                                                    \
        u8 z, p, c;                                                                                 \
        asm volatile("ldmxcsr %[m]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\t" insn             \
                     " %%xmm1, %%xmm0\n\tsetz %[z]\n\tsetp %[p]\n\tsetc %[c]\n\tstmxcsr %[f]\n\t"   \
                     "ldmxcsr %[h]"                                                                 \
                     : [f] "=m"(f), [z] "=q"(z), [p] "=q"(p), [c] "=q"(c)                           \
                     : [a] "m"(a), [b] "m"(b), [m] "m"(mxcsr), [h] "m"(host)                        \
                     : "xmm0", "xmm1", "cc", "memory");                                             \
        *flags = f & 0x3F;                                                                          \
        return (z ? 0x40u : 0) | (p ? 0x04u : 0) | (c ? 0x01u : 0);                                 \
    }

// One compare instruction in three shapes: bytes for the interpreter, the host's own instruction,
// and the helper called directly. The test requires the three to agree.
struct CompareCase {
    const char* name;
    // Goes before the 0F escape: empty for the single forms, 66 for the double forms.
    Bytes prefix;
    u8 opcode;
    // Selects the edge table and the operand width, 8 bytes or 4, of the direct helper call.
    bool isDouble;
    HostCompare host;
    void (*helper)();
};
const CompareCase kCompares[] = {
    {"ucomiss", {}, 0x2E, false, COMPARE_HOST("ucomiss"), X86SimdUcomiss},
    {"comiss", {}, 0x2F, false, COMPARE_HOST("comiss"), X86SimdComiss},
    {"ucomisd", {0x66}, 0x2E, true, COMPARE_HOST("ucomisd"), X86SimdUcomisd},
    {"comisd", {0x66}, 0x2F, true, COMPARE_HOST("comisd"), X86SimdComisd},
};

// Signed zeros, denormals, the smallest normal, small whole numbers, the largest finite values,
// infinities, then quiet and signalling NaNs. The loops take their bounds from this table for
// doubles as well, so kDoubles must have the same length or some of its entries would go untested.
constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x3F800000, 0xBF800000, 0x40000000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFD00001, 0x7F800001, 0xFFA5A5A5,
};
// Holds the same kinds of value at the same indexes as kSingles.
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
    0x0010000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x4000000000000000,
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFFC000000000001, 0x7FF0000000000001, 0xFFF5A5A5A5A5A5A5,
};
// The 16 combinations of four rounding modes (0x6000), DAZ (0x40) and FTZ (0x8000). The exception
// masks are set and the exception flags clear in all of them, so a compare cannot trap on the host
// and the flags read afterwards come from that compare.
constexpr u32 kModes[] = {
    0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x1FC0, 0x3FC0, 0x5FC0, 0x7FC0,
    0x9F80, 0xBF80, 0xDF80, 0xFF80, 0x9FC0, 0xBFC0, 0xDFC0, 0xFFC0,
};
// Every arithmetic flag set, and IF, DF and the reserved bit 1, which stay.
constexpr u64 kFlagsBefore = 0x8D5 | 0x602;

class SseCompareTest : public SimdTest {
protected:
    // The tests leave other modes in the guest MXCSR, so it returns to its default before the base
    // class tears down.
    void TearDown() override {
        X86Mxcsr = 0x1F80;
        SimdTest::TearDown();
    }
    // A single comes back in the low 32 bits with zeros above. On a little-endian host, the first
    // 4 bytes of the result are therefore the operand itself.
    u64 Edge(bool isDouble, u32 i) const {
        return isDouble ? kDoubles[i % std::size(kDoubles)] : kSingles[i % std::size(kSingles)];
    }
};

// Runs 4 instructions in 16 modes over 16 x 16 operand pairs, which makes 16384 host compares.
// Each is checked against a register form, a memory form and a direct helper call.
TEST_F(SseCompareTest, OrderedComparesSetZfPfCfAsTheHostAndClearOfSfAf) {
    Enter(Mode::Protected32);
    for (const CompareCase& c : kCompares) {
        SCOPED_TRACE(c.name);
        for (u32 mode : kModes) {
            for (u32 i = 0; i < std::size(kSingles); ++i) {
                for (u32 j = 0; j < std::size(kSingles); ++j) {
                    const u64 a = Edge(c.isDouble, i), b = Edge(c.isDouble, j);
                    u32 flags = 0;
                    // Taken once per pair, since the register form, the memory form and the helper
                    // must all give this answer.
                    const u32 want = c.host(a, b, mode, &flags);
                    // XMM1 with XMM2, then XMM1 with [EBX].
                    for (const bool memory : {false, true}) {
                        // The high halves are distinct markers. They must play no part in the
                        // compare, and the one in XMM1 is checked afterwards.
                        SetXmm(1, {a, 0x1234});
                        SetXmm(2, {b, 0x5678});
                        Put<u64>(kData, b);
                        // Set again for each run, because the run before has changed both RFLAGS
                        // and the sticky MXCSR flags.
                        X86Rflags = kFlagsBefore;
                        X86Mxcsr = mode;
                        Bytes code = c.prefix;
                        code.insert(code.end(), {0x0F, c.opcode, memory ? AtRbx(1) : RegRm(1, 2)});
                        Run(code);
                        ASSERT_EQ(Pending(), -1);
                        // kFlagsBefore is 0xED7. Without the six arithmetic flags 0x602 is left,
                        // so an equal compare must end at 0x642 and an unordered one at 0x647.
                        // This also proves that OF, SF and AF are cleared while IF and DF stay.
                        ASSERT_EQ(X86Rflags, (kFlagsBefore & ~u64{0x8D5}) | want)
                            << std::hex << a << " " << b << " mode " << mode;
                        // The low six bits of mode are zero, so the OR adds exactly the flags that
                        // the host raised.
                        ASSERT_EQ(X86Mxcsr, mode | flags);
                        // The interpreter must not leave the guest's rounding, DAZ or FTZ in the
                        // host register, where they would change the test's own arithmetic.
                        ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                        // A compare writes no register, so both halves of its first operand must
                        // survive.
                        ASSERT_EQ(Xmm(1), (V128{a, 0x1234}));
                    }
                    // The helper on exact-width operands.
                    std::vector<u8> da(c.isDouble ? 8 : 4), db(da.size());
                    // The buffers have exactly the operand's size, 4 or 8 bytes. A helper that
                    // read a full 8 or 16 bytes would leave the allocation, which a memory checker
                    // can report.
                    std::memcpy(da.data(), &a, da.size());
                    std::memcpy(db.data(), &b, db.size());
                    X86HelperDest = da.data();
                    X86HelperSource = db.data();
                    // The interpreter runs above changed both registers, so the helper gets the
                    // same starting state as they did.
                    X86Rflags = kFlagsBefore;
                    X86Mxcsr = mode;
                    c.helper();
                    ASSERT_EQ(X86Rflags, (kFlagsBefore & ~u64{0x8D5}) | want);
                    ASSERT_EQ(X86Mxcsr, mode | flags);
                }
            }
        }
        // A register with itself: equal, or unordered for a NaN.
        for (u32 i = 0; i < std::size(kSingles); ++i) {
            const u64 a = Edge(c.isDouble, i);
            u32 flags = 0;
            // The host runs in the default mode while the guest MXCSR keeps what the last pass
            // left. That does not matter for ZF, PF and CF: a number equals itself with or without
            // DAZ, and a NaN is unordered in any mode. The MXCSR flags could differ and are not
            // compared here.
            const u32 want = c.host(a, a, 0x1F80, &flags);
            SetXmm(3, {a, 0});
            X86Rflags = kFlagsBefore;
            Bytes code = c.prefix;
            code.insert(code.end(), {0x0F, c.opcode, RegRm(3, 3)});
            Run(code);
            ASSERT_EQ(X86Rflags, (kFlagsBefore & ~u64{0x8D5}) | want);
        }
    }
}

// The predicate evaluators answer as CMPSS and CMPSD.
TEST_F(SseCompareTest, PredicatesOfTwoElementsAreThoseOfTheScalarCompares) {
    Enter(Mode::Protected32);
    // The range goes past the eight predicates of the legacy encoding, so the evaluators and the
    // interpreted instruction must also agree on an immediate with bit 3 set.
    for (u8 predicate = 0; predicate < 16; ++predicate) {
        for (u32 i = 0; i < std::size(kSingles); ++i) {
            for (u32 j = 0; j < std::size(kSingles); ++j) {
                for (const bool isDouble : {false, true}) {
                    const u64 a = Edge(isDouble, i), b = Edge(isDouble, j);
                    SetXmm(0, {a, 0});
                    SetXmm(1, {b, 0});
                    // F2 selects the double form and F3 the single form. The ModRM byte C1 names
                    // XMM0 as destination and XMM1 as source.
                    Run({static_cast<u8>(isDouble ? 0xF2 : 0xF3), 0x0F, 0xC2, 0xC1, predicate});
                    // The instruction leaves a mask of all ones or all zeros in the element, so
                    // bit 0 is enough to tell the answer.
                    const bool want = (Xmm(0).lo & 1) != 0;
                    // Passing bytes lets the same variable serve both widths, because a single
                    // sits in the first 4 bytes.
                    const u8* pa = reinterpret_cast<const u8*>(&a);
                    const u8* pb = reinterpret_cast<const u8*>(&b);
                    ASSERT_EQ(isDouble ? X86CompareDoublePredicate(predicate, pa, pb)
                                       : X86CompareSinglePredicate(predicate, pa, pb),
                              want)
                        << int(predicate) << " " << std::hex << a << " " << b;
                }
            }
        }
    }
}

// ---- RCP and RSQRT

struct EstimateCase {
    const char* name;
    Bytes code;  // XMM0 from XMM1
    // Picks the square root form, which decides the host instruction, the exact formula and the
    // set of special operands.
    bool root;
    // A scalar form computes lane 0, and the other three lanes of XMM0 must keep their old
    // contents.
    bool scalar;
    void (*helper)();
};
const EstimateCase kEstimates[] = {
    {"rcpps", {0x0F, 0x53, 0xC1}, false, false, X86SimdRcpps},
    {"rcpss", {0xF3, 0x0F, 0x53, 0xC1}, false, true, X86SimdRcpss},
    {"rsqrtps", {0x0F, 0x52, 0xC1}, true, false, X86SimdRsqrtps},
    {"rsqrtss", {0xF3, 0x0F, 0x52, 0xC1}, true, true, X86SimdRsqrtss},
};

// Estimates one lane with the scalar instruction, also when the form under test is packed. The low
// bits of an ordinary estimate may differ between processors, so the caller asks for equality on
// special operands alone.
u32 HostEstimate(bool root, u32 x) {
    u32 r;
    if (root) {
        asm("movd %1, %%xmm0\n\trsqrtss %%xmm0, %%xmm0\n\tmovd %%xmm0, %0" : "=r"(r) : "r"(x) : "xmm0");
    } else {
        asm("movd %1, %%xmm0\n\trcpss %%xmm0, %%xmm0\n\tmovd %%xmm0, %0" : "=r"(r) : "r"(x) : "xmm0");
    }
    return r;
}
// Copies the bits, so the word is reinterpreted and not converted as a number.
float AsFloat(u32 x) {
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// Operands: the specials (zeros, denormals, infinities, NaNs, negatives
// for the root, results too small for a normal single) and normal values
// across the range.
std::vector<u32> EstimateOperands() {
    std::vector<u32> v = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                          0x7FC00000, 0xFFC12345, 0x7F800001, 0xFFA5A5A5, 0xBF800000, 0x7F7FFFFF,
                          0xFF7FFFFF, 0x7F000000, 0x7E900000, 0x40000000, 0x40400000, 0x40800000,
                          0x3F800000, 0x00800000, 0x80800000, 0x7E7FFFFF, 0x3EAAAAAB};
    // The step is about one and a half exponent steps, so the walk changes exponent and mantissa
    // together. It gives 169 positive values and the same number of negative ones, and it ends
    // below infinity, before the sign bit could be reached.
    for (u32 x = 0x00812345; x < 0x7F800000; x += 0x00C0FFEE) {
        v.push_back(x);
        v.push_back(x | 0x80000000);
    }
    return v;
}
// Magnitudes from 1.11111111110100000000000B * 2^125 to
// 1.00000000000110000000001B * 2^126: the host may or may not flush the
// reciprocal there.
bool EitherWay(u32 x) {
    // The sign does not matter. 0x7E800000, which is 2^126, falls inside the range: its reciprocal
    // 2^-126 is the smallest normal single, right at the edge where flushing begins.
    const u32 m = x & 0x7FFFFFFF;
    return m >= 0x7E7FE800 && m <= 0x7E800C01;
}
// Chooses between bit equality with the host and the error bound. Exponent 0 means zero or
// denormal, and 0xFF means infinity or NaN. For the root any negative value is special too. For
// the reciprocal, exponents from 0xFD up are: 0x7E900000 is 1.125 * 2^126, so its reciprocal is
// too small for a normal single.
bool Special(bool root, u32 x) {
    const u32 exponent = (x >> 23) & 0xFF;
    if (exponent == 0 || exponent == 0xFF) return true;
    return root ? (x >> 31) != 0 : exponent >= 0xFD;
}

TEST_F(SseCompareTest, ReciprocalsEqualTheHostOnSpecialsAndAreWithinTheErrorBoundElsewhere) {
    Enter(Mode::Protected32);
    for (const EstimateCase& c : kEstimates) {
        SCOPED_TRACE(c.name);
        for (u32 x : EstimateOperands()) {
            // Skipped for the reciprocal alone. The root of such a value is an ordinary number and
            // is still tested.
            if (!c.root && EitherWay(x)) continue;
            // Four lanes: x and three neighbours; DAZ, FTZ and the rounding
            // control change nothing, no flag is recorded.
            const u32 lanes[4] = {x, 0x3F800000, x ^ 0x80000000, 0x40800000};
            V128 source;
            std::memcpy(&source, lanes, 16);
            // A pattern unlike the results, so lanes that a scalar form must keep can be
            // recognised.
            const V128 before = {0x1111111122222222, 0x3333333344444444};
            SetXmm(0, before);
            SetXmm(1, source);
            // DAZ, FTZ and rounding toward zero are all on and the exception flags are clear, so a
            // flag recorded by the instruction would make the comparison after the run fail.
            X86Mxcsr = 0xFFC0;
            // The exact values below are computed on the host: its flags
            // go before each run.
            _mm_setcsr(0x1F80);
            Run(c.code);
            ASSERT_EQ(Pending(), -1);
            ASSERT_EQ(X86Mxcsr, 0xFFC0u);
            ASSERT_EQ(_mm_getcsr(), 0x1F80u);
            u32 got[4];
            const V128 result = Xmm(0);
            std::memcpy(got, &result, 16);
            // The helper on the same operands.
            u8 slot[16];
            std::memcpy(slot, &before, 16);
            X86HelperDest = slot;
            X86HelperSource = &source;
            c.helper();
            // Interpreter and helper must agree in all 16 bytes, including the lanes that a scalar
            // form leaves alone. An estimate with two different answers would make guest results
            // depend on the way the code was run.
            ASSERT_EQ(std::memcmp(slot, &result, 16), 0);
            ASSERT_EQ(X86Mxcsr, 0xFFC0u);
            ASSERT_EQ(_mm_getcsr(), 0x1F80u);
            const u32 lanesComputed = c.scalar ? 1 : 4;
            for (u32 k = 0; k < 4; ++k) {
                u32 old[4];
                std::memcpy(old, &before, 16);
                // Lanes past the computed ones must still hold the old XMM0 and not the source.
                if (k >= lanesComputed) {
                    ASSERT_EQ(got[k], old[k]);
                    continue;
                }
                const u32 in = lanes[k];
                if (!c.root && EitherWay(in)) continue;
                const u32 host = HostEstimate(c.root, in);
                if (Special(c.root, in)) {
                    ASSERT_EQ(got[k], host) << std::hex << in;
                    continue;
                }
                // Computed in double, whose rounding error is far too small to matter against a
                // bound of about 2^-11.4.
                const double exact = c.root ? 1.0 / std::sqrt(double(AsFloat(in))) : 1.0 / double(AsFloat(in));
                // The bound is relative to the exact value. For an operand of 4 the reciprocal is
                // 0.25, so the result may be off by about 0.0000916.
                ASSERT_LE(std::fabs(double(AsFloat(got[k])) - exact), 1.5 * std::ldexp(std::fabs(exact), -12))
                    << std::hex << in;
                // Holds the host to the same bound, which confirms that the bound and the exact
                // value are sound on this machine.
                ASSERT_LE(std::fabs(double(AsFloat(host)) - exact), 1.5 * std::ldexp(std::fabs(exact), -12));
            }
        }
    }
    // The double arithmetic above raises host exception flags, and these must not stay for
    // whatever runs next.
    _mm_setcsr(0x1F80);
}

// Checks the functions on single words against fixed results, so this test does not depend on the
// host's estimate instructions.
TEST_F(SseCompareTest, ReciprocalsOfTheSpecialOperands) {
    // Worked by hand.
    const struct {
        // All three are raw bit patterns, so signed zeros and NaN payloads are compared exactly.
        // The signalling NaN 0x7F800001, for example, must come back as 0x7FC00001, with just the
        // quiet bit added.
        u32 in, rcp, rsqrt;
    } known[] = {
        {0x00000000, 0x7F800000, 0x7F800000},  // +0
        {0x80000000, 0xFF800000, 0xFF800000},  // -0
        {0x00000001, 0x7F800000, 0x7F800000},  // a denormal is a zero
        {0x807FFFFF, 0xFF800000, 0xFF800000},
        {0x7F800000, 0x00000000, 0x00000000},  // +infinity
        {0xFF800000, 0x80000000, 0xFFC00000},  // -infinity
        {0xBF800000, 0xBF800000, 0xFFC00000},  // -1: the default NaN for the root
        {0x7F800001, 0x7FC00001, 0x7FC00001},  // a signalling NaN comes back quiet
        {0x7F7FFFFF, 0x00000000, 0x1F800000},  // the reciprocal flushed; 1/sqrt(2^128) = 2^-64
        {0x40800000, 0x3E800000, 0x3F000000},  // 4: 0.25, 0.5
        {0x40400000, 0x3EAAAAAB, 0x3F13CD3A},  // 3: the nearest singles
    };
    // EXPECT lets the remaining rows run after a mismatch. For the operand 3 exact words are
    // required, which is much stricter than the 1.5 * 2^-12 allowed above.
    for (const auto& k : known) {
        EXPECT_EQ(X86ReciprocalSingle(k.in), k.rcp) << std::hex << k.in;
        EXPECT_EQ(X86ReciprocalSqrtSingle(k.in), k.rsqrt) << std::hex << k.in;
    }
}

// ---- cycles, flag classes, checks

class SseFormsTest : public SimdTest {
protected:
    // The one-byte frame's share: each prefix byte (1 in both columns
    // here), the 0F escape, and the two-byte entry of the opcode (memory
    // column).
    static i32 Escapes(const Bytes& code, u8 opcode) {
        // The table has two columns per opcode, the odd index being the memory column, and the
        // two-byte opcodes start at 0x400. For opcode 0x58 the second index is 0x400 + 0xB0 + 1 =
        // 0x4B1.
        i32 cycles = X86CycleTable[0x0F * 2 + 1] + X86CycleTable[0x400 + opcode * 2 + 1];
        // Counts the bytes before the first 0F: F3 0F 58 C1 adds one cycle, 0F 58 C1 none.
        for (const u8 b : code) {
            if (b == 0x0F) break;
            cycles += 1;
        }
        return cycles;
    }
};

TEST_F(SseFormsTest, FormsChargeTheirPairPlusOneAndRecordTheirFlagClass) {
    Enter(Mode::Protected32);
    // Fixes the price of the three prefixes used below in both columns, so that the one cycle per
    // prefix in Escapes holds.
    for (const u8 prefix : {0x66, 0xF2, 0xF3}) X86CycleTable[prefix * 2] = X86CycleTable[prefix * 2 + 1] = 1;
    const struct {
        const char* name;
        Bytes code;
        u8 opcode;
        i32 cycles;  // beyond the escapes
        // The class bits expected in the entry: 0x2000 for the compares, nothing for the store,
        // 0xE000 for the other rows. They lie above the 0x0123 that the test puts in the entry
        // first.
        u16 flagClass;
    } forms[] = {
        {"ADDPS reg", {0x0F, 0x58, 0xC1}, 0x58, 2 + 1, 0xE000},
        {"ADDPS mem", {0x0F, 0x58, 0x03}, 0x58, 3 + 1, 0xE000},
        {"ADDSS reg", {0xF3, 0x0F, 0x58, 0xC1}, 0x58, 1 + 1, 0xE000},
        {"SQRTPD reg", {0x66, 0x0F, 0x51, 0xC1}, 0x51, 75 + 1, 0xE000},
        {"DIVSD mem", {0xF2, 0x0F, 0x5E, 0x03}, 0x5E, 30 + 1, 0xE000},
        {"CMPPS reg", {0x0F, 0xC2, 0xC1, 0x00}, 0xC2, 0 + 1, 0xE000},
        {"COMISS reg", {0x0F, 0x2F, 0xC1}, 0x2F, 1 + 1, 0x2000},
        {"UCOMISD mem", {0x66, 0x0F, 0x2E, 0x03}, 0x2E, 2 + 1, 0x2000},
        {"CVTPS2PD reg", {0x0F, 0x5A, 0xC1}, 0x5A, 3 + 1, 0xE000},
        {"CVTSI2SS reg", {0xF3, 0x0F, 0x2A, 0xC1}, 0x2A, 1 + 1, 0xE000},
        {"CVTTSS2SI mem", {0xF3, 0x0F, 0x2C, 0x03}, 0x2C, 2 + 1, 0xE000},
        {"MOVUPS load mem", {0x0F, 0x10, 0x03}, 0x10, 4 + 1, 0xE000},
        {"MOVUPS store mem: a store", {0x0F, 0x11, 0x03}, 0x11, 5 + 1, 0x0000},
        {"MOVHLPS", {0x0F, 0x12, 0xC1}, 0x12, 1 + 1, 0xE000},
        {"MOVLPS mem", {0x0F, 0x12, 0x03}, 0x12, 2 + 1, 0xE000},
        {"MOVMSKPS", {0x0F, 0x50, 0xC1}, 0x50, 1 + 1, 0xE000},
        {"PREFETCHNTA", {0x0F, 0x18, 0x03}, 0x18, 0 + 1, 0xE000},
        {"XORPS reg", {0x0F, 0x57, 0xC1}, 0x57, 2 + 1, 0xE000},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        CodeCacheEntry entry{};
        // These low bits must survive the recording. A row with class 0xE000 has to end at 0xE123,
        // so overwriting the whole field would fail.
        entry.Flags = 0x0123;
        JitFlagClassRecording = 1;
        // ADDSS reg, for example, must cost the two table entries, 1 for its F3 prefix and 1 + 1
        // for the form itself.
        EXPECT_EQ(Run(f.code, &entry), Escapes(f.code, f.opcode) + f.cycles);
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(entry.Flags, f.flagClass | 0x0123);
    }
}

TEST_F(SseFormsTest, ChecksComeBeforeTheModrmByteAndChangeNothing) {
    // CPUID bits taken from the guest's words.
    constexpr u32 kSse = 1u << 25, kSse2 = 1u << 26, kSse3 = 1u;
    const struct {
        const char* name;
        Bytes code;
        // The first value is ORed into CR0, where 4 is EM and 8 is TS. The second is removed from
        // CR4, where 0x200 is OSFXSR.
        u64 cr0Set, cr4Clear;
        // The exception expected: 6 for an invalid opcode, 7 for device not available, 13 for
        // general protection.
        i32 vector;  // -1 completes
        // These default to zero, so rows that keep all CPUID features can leave them out.
        u32 edxClear = 0, ecxClear = 0;
    } checks[] = {
        {"ADDPS without SSE", {0x0F, 0x58, 0xC1}, 0, 0, 6, kSse},
        {"ADDSS without SSE", {0xF3, 0x0F, 0x58, 0xC1}, 0, 0, 6, kSse},
        {"ADDPD without SSE2", {0x66, 0x0F, 0x58, 0xC1}, 0, 0, 6, kSse2},
        {"ADDPS without SSE2", {0x0F, 0x58, 0xC1}, 0, 0, -1, kSse2},
        {"CVTPS2PD without SSE2", {0x0F, 0x5A, 0xC1}, 0, 0, 6, kSse2},
        {"CVTSI2SS without SSE2", {0xF3, 0x0F, 0x2A, 0xC1}, 0, 0, -1, kSse2},
        {"ADDSUBPD without SSE3", {0x66, 0x0F, 0xD0, 0xC1}, 0, 0, 6, 0, kSse3},
        {"HADDPS without SSE3", {0xF2, 0x0F, 0x7C, 0xC1}, 0, 0, 6, 0, kSse3},
        {"MOVSLDUP without SSE3", {0xF3, 0x0F, 0x12, 0xC1}, 0, 0, 6, 0, kSse3},
        {"MOVHLPS without SSE3", {0x0F, 0x12, 0xC1}, 0, 0, -1, 0, kSse3},
        {"F3 0F 2E", {0xF3, 0x0F, 0x2E, 0xC1}, 0, 0, 6},
        {"66 0F 52", {0x66, 0x0F, 0x52, 0xC1}, 0, 0, 6},
        {"F2 0F 53", {0xF2, 0x0F, 0x53, 0xC1}, 0, 0, 6},
        {"66 F3 0F 58", {0x66, 0xF3, 0x0F, 0x58, 0xC1}, 0, 0, 6},
        {"LOCK ADDPS", {0xF0, 0x0F, 0x58, 0x03}, 0, 0, 6},
        {"F2 0F 5B", {0xF2, 0x0F, 0x5B, 0xC1}, 0, 0, 6},
        {"0F E6", {0x0F, 0xE6, 0xC1}, 0, 0, 6},
        {"F3 0F D0", {0xF3, 0x0F, 0xD0, 0xC1}, 0, 0, 6},
        {"ADDPS, CR4.OSFXSR clear", {0x0F, 0x58, 0xC1}, 0, 0x200, 6},
        {"ADDPS, CR0.EM", {0x0F, 0x58, 0xC1}, 4, 0, 6},
        {"ADDPS, CR0.TS", {0x0F, 0x58, 0xC1}, 8, 0, 7},
        {"CVTPS2PI, CR0.TS", {0x0F, 0x2D, 0xC1}, 8, 0, 7},
        {"MOVUPS, CR0.TS", {0x0F, 0x10, 0xC1}, 8, 0, 7},
        {"PREFETCHT0 with CR0.TS and 66", {0x66, 0x0F, 0x18, 0x0B}, 8, 0x200, -1},
        {"0F 18 /4: a hint NOP", {0x0F, 0x18, 0x23}, 0, 0, -1},
        {"0F 18 /7 register: a hint NOP", {0x0F, 0x18, 0xF8}, 0, 0, -1},
        {"0F 18 /0 register", {0x0F, 0x18, 0xC0}, 0, 0, 6},
        {"LOCK PREFETCHNTA", {0xF0, 0x0F, 0x18, 0x03}, 0, 0, 6},
        {"MOVMSKPS eax, [ebx]", {0x0F, 0x50, 0x03}, 0, 0, 6},
        {"MOVLPD xmm, xmm", {0x66, 0x0F, 0x12, 0xC1}, 0, 0, 6},
        {"MOVHPD xmm, xmm", {0x66, 0x0F, 0x16, 0xC1}, 0, 0, 6},
        {"MOVLPS store to a register", {0x0F, 0x13, 0xC1}, 0, 0, 6},
        {"MOVHPS store to a register", {0x0F, 0x17, 0xC1}, 0, 0, 6},
        {"F2 0F 16", {0xF2, 0x0F, 0x16, 0x03}, 0, 0, 6},
        {"F3 0F 13", {0xF3, 0x0F, 0x13, 0x03}, 0, 0, 6},
        {"MOVNTPS to a register", {0x0F, 0x2B, 0xC1}, 0, 0, 6},
        {"MOVAPS misaligned", {0x0F, 0x28, 0x43, 0x08}, 0, 0, 13},
        {"MOVNTPD misaligned", {0x66, 0x0F, 0x2B, 0x43, 0x04}, 0, 0, 13},
        {"MOVUPS misaligned", {0x0F, 0x10, 0x43, 0x08}, 0, 0, -1},
        {"ADDPS misaligned", {0x0F, 0x58, 0x43, 0x01}, 0, 0, -1},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        // Entered again for each row, before the control registers and feature words are changed,
        // since a later row must not inherit a missing feature or a set TS bit.
        Enter(Mode::Protected32);
        X86Cr0 |= c.cr0Set;
        X86Cr4 &= ~c.cr4Clear;
        X86FeatureWords.leaf1Edx &= ~c.edxClear;
        X86FeatureWords.leaf1Ecx &= ~c.ecxClear;
        // The two registers differ in both halves, so an instruction that did part of its work
        // before the fault would be noticed.
        SetXmm(0, {1, 2});
        SetXmm(1, {3, 4});
        const u64 flags = X86Rflags;
        Run(c.code);
        EXPECT_EQ(Pending(), c.vector);
        // An instruction that faults must leave registers and flags as they were, so that the
        // guest can handle the exception and run it again.
        if (c.vector >= 0) {
            EXPECT_EQ(Xmm(0), (V128{1, 2}));
            EXPECT_EQ(Xmm(1), (V128{3, 4}));
            EXPECT_EQ(X86Rflags, flags);
        } else {
            // RIP must be past the whole instruction. This matters for the hint NOPs, whose ModRM
            // byte has to be consumed although nothing is done with it, and for forms with a
            // displacement byte.
            EXPECT_EQ(X86Rip, kCode + c.code.size());
        }
    }
}

// Pure SSE forms leave the guest x87 state in the host unit; the forms
// naming an MMX register save it (the MMX transition).
TEST_F(SseFormsTest, OnlyTheFormsWithAnMmxRegisterTakeTheX87StateOutOfTheHost) {
    const struct {
        const char* name;
        Bytes code;
        // Says whether the form must move the x87 state out. CVTPI2PD expects it even with a
        // memory source, while CVTPI2PS from memory does not.
        bool saves;
    } forms[] = {
        {"ADDPS", {0x0F, 0x58, 0xC1}, false},
        {"SQRTSD mem", {0xF2, 0x0F, 0x51, 0x03}, false},
        {"COMISS", {0x0F, 0x2F, 0xC1}, false},
        {"CVTSS2SI", {0xF3, 0x0F, 0x2D, 0xC1}, false},
        {"CVTPD2PS", {0x66, 0x0F, 0x5A, 0xC1}, false},
        {"MOVAPS", {0x0F, 0x28, 0xC1}, false},
        {"CVTPI2PS mem", {0x0F, 0x2A, 0x03}, false},
        {"CVTPI2PS mm", {0x0F, 0x2A, 0xC1}, true},
        {"CVTPI2PD mem", {0x66, 0x0F, 0x2A, 0x03}, true},
        {"CVTTPS2PI", {0x0F, 0x2C, 0xC1}, true},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Enter(Mode::Protected32);
        X86LoadGuestFpuState();
        // Without live state at the start, the rows that expect a save would pass without testing
        // anything.
        ASSERT_EQ(X86HostFpuLive, 1);
        Run(f.code);
        EXPECT_EQ(Pending(), -1);
        // A form that wrongly saved would still compute the right result, so the live flag is the
        // sign to look at.
        EXPECT_EQ(X86HostFpuLive, f.saves ? 0 : 1);
        // Called for all rows, because the forms that do not save leave the guest's state in the
        // host unit.
        X86SaveGuestFpuState();
    }
}

// MOVAPS [eax] with a segment base of 4: the linear address decides.
TEST_F(SseFormsTest, AlignmentIsOfTheLinearAddress) {
    Enter(Mode::Protected32);
    // With EAX = 12 the linear address is 4 + 12 = 16. It is aligned although the offset is not,
    // so a check on the offset would raise a fault wrongly.
    X86SegDs.Base = 4;
    X86Gpr[kRegRax] = 12;
    SetXmm(0, {0x1111, 0x2222});
    Run({0x0F, 0x29, 0x00});
    EXPECT_EQ(Pending(), -1);
    // Reading the value back at 16 shows that the store used the segment base as well, not just
    // the alignment check.
    EXPECT_EQ(Get<u64>(16), 0x1111u);
    // Now the linear address is 4 + 8 = 12, which is not a multiple of 16, so the same store must
    // raise general protection.
    X86Gpr[kRegRax] = 8;
    Run({0x0F, 0x29, 0x00});
    EXPECT_EQ(Pending(), 13);
}

}  // namespace
