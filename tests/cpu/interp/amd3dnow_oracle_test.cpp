// The 3DNow! instructions (0F 0F, the operation in the suffix byte) on AMD
// models, through the interpreter and through the helpers' protocol: every
// floating-point operation against its definition evaluated in the host's
// extended precision (each operand loaded into a long double, the result
// rounded once to single) over an edge table of singles, the integer ones
// against their formulas, the hand-worked cases, the checks and their
// order, the MMX state an instruction leaves, the cycles.
#include <cmath>
#include <cstring>
#include <functional>

#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/models/catalogue.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

// ---- the definitions in extended precision

using Lanes = std::array<u32, 2>;

// Copies the bits with memcpy, since reading a u32 through a float pointer would break the
// aliasing rules. B is the inverse, so the oracle can take and return plain bit patterns.
float F(u32 bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
u32 B(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
}
// volatile keeps the compiler from folding the sum into a single-precision
// instruction: the x87 unit computes it, with its own NaN rules.
u32 Extended(u32 a, u32 b, char op) {
    // Loading a single into a long double is exact, denormals included. A product of two 24-bit
    // significands needs at most 48 bits and so fits the 64-bit significand of the x87 format,
    // which leaves the cast at the end as the one rounding a product gets.
    volatile long double x = F(a), y = F(b);
    volatile long double r = op == '+' ? x + y : op == '-' ? x - y : x * y;
    return B(static_cast<float>(r));
}
// Drops the sign and compares with the pattern of infinity: 0xFF800001 becomes 0x7F800001 and is a
// NaN, 0xFF800000 becomes 0x7F800000 and is not.
bool IsNan(u32 v) { return (v & 0x7FFFFFFF) > 0x7F800000; }

// A zero divides to an infinity of the same sign, and 3.0 gives 0x3EAAAAAB. The PFRCP entry calls
// this on the low source lane for both result lanes.
u32 Reciprocal(u32 s) {
    volatile long double x = F(s);
    volatile long double r = 1.0L / x;
    return B(static_cast<float>(r));
}
u32 ReciprocalSqrt(u32 s) {
    volatile long double x = F(s);
    // A NaN fails x >= 0, so it is tested by name; in the branch below its sign would be flipped
    // twice over. -0.0 passes x >= 0, and as sqrtl keeps its sign the result is minus infinity.
    if (IsNan(s) || x >= 0) {
        volatile long double r = 1.0L / sqrtl(x);
        return B(static_cast<float>(r));
    }
    volatile long double r = 1.0L / sqrtl(-x);
    return B(-static_cast<float>(r));
}
// Truncates toward zero, with 0x80000000 for a NaN or a value that does not fit. The range is
// checked before the cast because an out-of-range conversion to i32 is undefined in C++.
// 0x4EFFFFFF (2147483520) still fits, 0x4F000000 (2^31) does not, and 0xCF000000 (-2^31) fits and
// yields the same 0x80000000 by value.
u32 ToInt(u32 s) {
    const long double x = F(s);
    if (std::isnan(x)) return 0x80000000;
    const long double t = truncl(x);
    if (t < -2147483648.0L || t > 2147483647.0L) return 0x80000000;
    return static_cast<u32>(static_cast<i32>(t));
}
// Clamps the 32-bit result to the int16 range and leaves it sign-extended in the whole lane: 40000
// gives 0x00007FFF, -40000 gives 0xFFFF8000. A NaN arrives from ToInt as 0x80000000, the lowest
// i32, and so also ends as 0xFFFF8000.
u32 ToWord(u32 s) {
    const i32 t = static_cast<i32>(ToInt(s));
    return static_cast<u32>(t < -32768 ? -32768 : t > 32767 ? 32767 : t);
}
// An i32 is exact in a long double, so the cast does the one rounding: 0x7FFFFFFF has 31
// significant bits and goes up to 2^31, 0x4F000000.
u32 FromInt(u32 s) {
    volatile long double x = static_cast<i32>(s);
    return B(static_cast<float>(x));
}
// Takes the low word of the lane as signed and ignores the high word: 0xFFFF8000 gives -32768.0.
// An i16 is exact in a single, so nothing is rounded here.
u32 FromWord(u32 s) { return B(static_cast<float>(static_cast<i16>(s))); }
u32 Truth(bool b) { return b ? 0xFFFFFFFF : 0; }
// PFMIN/PFMAX: the source when the compare fails (NaN included); +0.0 for
// a zero result.
u32 Zero(u32 v) { return (v & 0x7FFFFFFF) == 0 ? 0 : v; }
// An operand that is NaN on either side selects the source, so a NaN in d is replaced by a number
// in s, while a NaN in s is returned with its bits untouched. On a tie d is kept; the one tie with
// differing bits is +0.0 against -0.0, which Zero makes +0.0 either way.
u32 Min(u32 d, u32 s) {
    const long double x = F(d), y = F(s);
    return Zero(y < x || std::isunordered(x, y) ? s : d);
}
u32 Max(u32 d, u32 s) {
    const long double x = F(d), y = F(s);
    return Zero(x < y || std::isunordered(x, y) ? s : d);
}

// One operation with two ways to run it, the suffix for the interpreter and the helper for a
// direct call, and one definition to hold both to. The definition receives both operands as they
// were before the instruction and returns the whole destination.
struct FloatCase {
    u8 suffix;
    const char* name;
    X86SimdHelper helper;
    Lanes (*expected)(Lanes d, Lanes s);
};

// Index 0 of a Lanes is the low dword. The entries that name no first parameter take their result
// from the source alone. The three refinement steps return the source as it is, because PFRCP and
// PFRSQRT already deliver the fully rounded value and there is nothing left to refine.
const FloatCase kFloatCases[] = {
    {0x0D, "PI2FD", X86SimdPi2fd, [](Lanes, Lanes s) { return Lanes{FromInt(s[0]), FromInt(s[1])}; }},
    {0x0C, "PI2FW", X86SimdPi2fw, [](Lanes, Lanes s) { return Lanes{FromWord(s[0]), FromWord(s[1])}; }},
    {0x1D, "PF2ID", X86SimdPf2id, [](Lanes, Lanes s) { return Lanes{ToInt(s[0]), ToInt(s[1])}; }},
    {0x1C, "PF2IW", X86SimdPf2iw, [](Lanes, Lanes s) { return Lanes{ToWord(s[0]), ToWord(s[1])}; }},
    {0x8A, "PFNACC", X86SimdPfnacc,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], d[1], '-'), Extended(s[0], s[1], '-')}; }},
    {0x8E, "PFPNACC", X86SimdPfpnacc,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], d[1], '-'), Extended(s[0], s[1], '+')}; }},
    {0xAE, "PFACC", X86SimdPfacc,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], d[1], '+'), Extended(s[0], s[1], '+')}; }},
    {0x90, "PFCMPGE", X86SimdPfcmpge,
     [](Lanes d, Lanes s) {
         // The cast on the left makes the right side convert to long double as well. A NaN on
         // either side compares false and gives 0; denormals keep their value, so 0x00000001 is
         // not equal to zero.
         return Lanes{Truth((long double)F(d[0]) >= F(s[0])), Truth((long double)F(d[1]) >= F(s[1]))};
     }},
    {0xA0, "PFCMPGT", X86SimdPfcmpgt,
     [](Lanes d, Lanes s) {
         return Lanes{Truth((long double)F(d[0]) > F(s[0])), Truth((long double)F(d[1]) > F(s[1]))};
     }},
    {0xB0, "PFCMPEQ", X86SimdPfcmpeq,
     [](Lanes d, Lanes s) {
         // +0.0 and -0.0 compare equal and give all ones, although their bits differ. A NaN is
         // unequal even to itself.
         return Lanes{Truth((long double)F(d[0]) == F(s[0])), Truth((long double)F(d[1]) == F(s[1]))};
     }},
    {0x94, "PFMIN", X86SimdPfmin, [](Lanes d, Lanes s) { return Lanes{Min(d[0], s[0]), Min(d[1], s[1])}; }},
    {0xA4, "PFMAX", X86SimdPfmax, [](Lanes d, Lanes s) { return Lanes{Max(d[0], s[0]), Max(d[1], s[1])}; }},
    {0x96, "PFRCP", X86SimdPfrcp, [](Lanes, Lanes s) { return Lanes{Reciprocal(s[0]), Reciprocal(s[0])}; }},
    {0x97, "PFRSQRT", X86SimdPfrsqrt,
     [](Lanes, Lanes s) { return Lanes{ReciprocalSqrt(s[0]), ReciprocalSqrt(s[0])}; }},
    {0x9A, "PFSUB", X86SimdPfsub,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], s[0], '-'), Extended(d[1], s[1], '-')}; }},
    {0xAA, "PFSUBR", X86SimdPfsubr,
     [](Lanes d, Lanes s) { return Lanes{Extended(s[0], d[0], '-'), Extended(s[1], d[1], '-')}; }},
    {0x9E, "PFADD", X86SimdPfadd,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], s[0], '+'), Extended(d[1], s[1], '+')}; }},
    {0xB4, "PFMUL", X86SimdPfmul,
     [](Lanes d, Lanes s) { return Lanes{Extended(d[0], s[0], '*'), Extended(d[1], s[1], '*')}; }},
    {0xA6, "PFRCPIT1", X86SimdPfrcpit1, [](Lanes, Lanes s) { return s; }},
    {0xA7, "PFRSQIT1", X86SimdPfrsqit1, [](Lanes, Lanes s) { return s; }},
    {0xB6, "PFRCPIT2", X86SimdPfrcpit2, [](Lanes, Lanes s) { return s; }},
    {0xBB, "PSWAPD", X86SimdPswapd, [](Lanes, Lanes s) { return Lanes{s[1], s[0]}; }},
};

// Singles: signed zeros, denormals, the normal extremes, infinities, quiet
// and signalling NaNs with payloads and both signs, values at the int32 and
// int16 bounds and around them, inexact sums and products; integer
// patterns for the conversions from integers.
constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800001, 0x7F7FFFFF, 0xFF7FFFFF,
    0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001, 0x7FC00002, 0x7FA00005, 0xFF800001, 0x3F800000,
    0x40000000, 0xC0800000, 0x40799999, 0xC0799999, 0x4F32D05E, 0x471C4000, 0xC71C4000, 0x4EFFFFFF,
    0x4F000000, 0xCF000000, 0xCF000001, 0x3EAAAAAB, 0x34000000, 0x4B800001, 0x7FFFFFFF, 0x12345678,
    0x01000001, 0xFFFF8000, 0x00007FFF, 0x46FFFE00, 0xC7000100, 0x5F000000, 0x7FC00001,
};

// Lane 0 goes to the low 32 bits. The cast must come before the shift, as shifting a u32 by 32 is
// undefined.
u64 Pack(Lanes v) { return v[0] | static_cast<u64>(v[1]) << 32; }
Lanes Unpack(u64 v) { return {static_cast<u32>(v), static_cast<u32>(v >> 32)}; }

// Adds to the fixture a search for a model with the wanted features, and a split of loading and
// running, so that the long loops can change operands and repeat an instruction without writing
// its bytes again.
class Amd3DNowTest : public SimdTest {
protected:
    // The first catalogued AMD model whose guest-visible 80000001h:EDX has
    // bit 31 (3DNow!), bit 30 (the extensions) as asked and, for 64-bit
    // code, bit 29 (long mode); 0 if none.
    u32 AmdModel(bool extensions, bool longMode) {
        for (u32 i = 0; i < X86ModelCount(); ++i) {
            const u32 code = X86ModelAt(i)->code;
            if (X86ModelVendor(code) != kX86VendorAmd) continue;
            // The feature words are read after entering the model, so the search switches the
            // machine from model to model and leaves it in Protected32 on the last one tried. A
            // caller has to enter the returned code in its own mode afterwards, as EnterAmd does.
            Enter(Mode::Protected32, code);
            const u32 edx = X86FeatureWords.ext1Edx;
            // Bit 30 must equal the request, so asking for no extensions rejects a model that has
            // them. Bit 29 is looked at only when long mode is wanted.
            if ((edx >> 31 & 1) && (edx >> 30 & 1) == (extensions ? 1u : 0u) && (!longMode || (edx >> 29 & 1)))
                return code;
        }
        return 0;
    }
    void EnterAmd(Mode mode, bool extensions = true) {
        const u32 code = AmdModel(extensions, mode == Mode::Long64);
        ASSERT_NE(code, 0u) << "no AMD model with 3DNow!" << (extensions ? " and its extensions" : " alone");
        Enter(mode, code);
    }
    void Load(const Bytes& code) { machine->Load(X86SegCs.Base + kCode, code); }
    // Runs the instruction already at kCode once more. RIP is put back, and the pending exception
    // and the abort flag are cleared so that one round cannot influence the next; the cycle budget
    // is refilled for the same reason. X86Executing is set only around the call.
    void Again() {
        X86Rip = kCode;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
    }
};

// 0F 0F ModRM suffix.
Bytes Amd3DNow(u8 modrm, u8 suffix) { return {0x0F, 0x0F, modrm, suffix}; }

TEST_F(Amd3DNowTest, FloatOperationsEqualTheirExtendedPrecisionDefinitionOverTheEdgeTable) {
    EnterAmd(Mode::Protected32);
    X86Mxcsr = 0xFFC0;  // toward zero, FTZ and DAZ: 3DNow! rounds to nearest regardless
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(c.name);
        const Bytes reg = Amd3DNow(RegRm(2, 5), c.suffix);
        const Bytes mem = Amd3DNow(AtRbx(6), c.suffix);
        for (u32 a : kSingles) {
            for (u32 b : kSingles) {
                // Lane 0 sees (a, b), lane 1 (b, a); the horizontal forms
                // combine a with b in both operands.
                const Lanes d{a, b}, s{b, a};
                // The lanes are compared as integers, so the sign of a zero and the payload of a
                // NaN have to match too, which a comparison of floats would not notice.
                const Lanes want = c.expected(d, s);
                Load(reg);
                SetMmx(2, Pack(d));
                SetMmx(5, Pack(s));
                Again();
                ASSERT_EQ(Pending(), -1);
                ASSERT_EQ(Unpack(Mmx(2)), want) << std::hex << a << " " << b;
                ASSERT_EQ(Mmx(5), Pack(s));
                // An MMX write fills bits 64 to 79 of the register's x87 slot with ones.
                ASSERT_EQ(SlotTop(2), 0xFFFF);
                Load(mem);
                SetMmx(6, Pack(d));
                Put<u64>(kData, Pack(s));
                Again();
                ASSERT_EQ(Unpack(Mmx(6)), want) << std::hex << a << " " << b << " memory";
                // The helper through its protocol: the slot's 10 bytes
                // change, nothing after them, the source not at all.
                u8 dest[16], source[16];
                // Different fill bytes for the two buffers make a write past the slot, or a write
                // into the source, show up as a wrong byte below.
                std::memset(dest, 0x12, 16);
                std::memset(source, 0x34, 16);
                std::memcpy(dest, &d, 8);
                std::memcpy(source, &s, 8);
                X86HelperDest = dest;
                X86HelperSource = source;
                c.helper();
                Lanes got;
                std::memcpy(&got, dest, 8);
                ASSERT_EQ(got, want) << std::hex << a << " " << b << " helper";
                ASSERT_EQ(dest[8], 0xFF);
                ASSERT_EQ(dest[9], 0xFF);
                for (u32 i = 10; i < 16; ++i) ASSERT_EQ(dest[i], 0x12);
                ASSERT_EQ(std::memcmp(source, &s, 8), 0);
                for (u32 i = 8; i < 16; ++i) ASSERT_EQ(source[i], 0x34);
            }
        }
    }
    // The guest's MXCSR plays no part and the host's controls stay.
    u32 csr;
    // Reads the host's own MXCSR. The low six bits are sticky exception flags, which host
    // arithmetic may set, so they are masked off. The rest must be the default 0x1F80: exceptions
    // masked, round to nearest, no FTZ or DAZ.
    asm volatile("stmxcsr %0" : "=m"(csr));
    EXPECT_EQ(csr & ~0x3Fu, 0x1F80u);
}

TEST_F(Amd3DNowTest, SameRegisterOperandsReadBothLanesBeforeTheyAreWritten) {
    EnterAmd(Mode::Protected32);
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(c.name);
        Load(Amd3DNow(RegRm(3, 3), c.suffix));
        for (u32 a : kSingles) {
            // The fixed second lane makes an early write visible. PSWAPD must turn (a, 3.0) into
            // (3.0, a); if lane 0 were stored before it was read for lane 1, both lanes would hold
            // 3.0.
            const Lanes v{a, 0x40400000};  // (a, 3.0)
            SetMmx(3, Pack(v));
            Again();
            ASSERT_EQ(Unpack(Mmx(3)), c.expected(v, v)) << std::hex << a;
        }
    }
}

TEST_F(Amd3DNowTest, IntegerOperationsEqualTheirFormulas) {
    EnterAmd(Mode::Protected32);
    struct IntegerCase {
        u8 suffix;
        const char* name;
        u64 (*expected)(u64 d, u64 s);
    };
    const IntegerCase cases[] = {
        {0xB7, "PMULHRW",
         [](u64 d, u64 s) {
             u64 r = 0;
             for (u32 i = 0; i < 4; ++i) {
                 // The multiplication binds before the shift, so this picks word i. Both words are
                 // sign-extended and the product is held in 64 bits, where adding the rounding
                 // constant cannot overflow.
                 const i64 p = static_cast<i64>(static_cast<i16>(d >> 16 * i)) * static_cast<i16>(s >> 16 * i);
                 // Adding 0x8000 rounds the high word to nearest: 0x4000 x 0x4000 is 0x10000000,
                 // and the result 0x1000.
                 r |= static_cast<u64>(static_cast<u16>((p + 0x8000) >> 16)) << 16 * i;
             }
             return r;
         }},
        {0xBF, "PAVGUSB",
         [](u64 d, u64 s) {
             u64 r = 0;
             // The sum is formed in 64 bits, so the carry out of the byte survives until the
             // shift: 0xFF and 0xFF give 0x1FF >> 1 = 0xFF. The added 1 rounds halves up, so 1 and
             // 2 give 2.
             for (u32 i = 0; i < 8; ++i) r |= (((d >> 8 * i & 0xFF) + (s >> 8 * i & 0xFF) + 1) >> 1) << 8 * i;
             return r;
         }},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Amd3DNow(RegRm(1, 4), c.suffix));
        for (u64 a : kEdges) {
            for (u64 b : kEdges) {
                SetMmx(1, a);
                SetMmx(4, b);
                Again();
                ASSERT_EQ(Pending(), -1);
                ASSERT_EQ(Mmx(1), c.expected(a, b)) << std::hex << a << " " << b;
            }
        }
    }
}

TEST_F(Amd3DNowTest, WorkedCases) {
    EnterAmd(Mode::Protected32);
    struct Worked {
        const char* name;
        u8 suffix;
        u64 d, s, want;
    };
    constexpr u64 kOneTwo = 0x400000003F800000;  // (1.0, 2.0)
    // The results are written out as constants and do not come from the functions above, so they
    // also catch a mistake shared by the oracle and the implementation. Where a case names one
    // lane, the upper lanes are zero and still count: for PFCMPEQ they compare equal and give the
    // upper all ones beside the 0 of the NaN lane.
    const Worked cases[] = {
        {"PFRCP 2.0", 0x96, 0, 0x40000000, 0x3F0000003F000000},
        {"PFRCP 4.0", 0x96, 0, 0x40800000, 0x3E8000003E800000},
        {"PFRCP 0.0", 0x96, 0, 0, 0x7F8000007F800000},
        {"PFRSQRT 4.0", 0x97, 0, 0x40800000, 0x3F0000003F000000},
        {"PFRSQRT -4.0", 0x97, 0, 0xC0800000, 0xBF000000BF000000},
        {"PF2ID 3.9, -3.9", 0x1D, 0, 0xC079999A40799999, 0xFFFFFFFD00000003},
        {"PF2ID 3.0e9", 0x1D, 0, 0x4F32D05E, 0x80000000},
        {"PF2IW 40000, -40000", 0x1C, 0, 0xC71C4000471C4000, 0xFFFF800000007FFF},
        {"PF2IW -1.0e10", 0x1C, 0, 0xD01502F9, 0xFFFF8000},
        {"PFMAX -0.0, +0.0", 0xA4, 0x80000000, 0, 0},
        {"PFMAX 1.0, NaN", 0xA4, 0x3F800000, 0x7FC00000, 0x7FC00000},
        {"PFCMPEQ NaN, NaN", 0xB0, 0x7FC00000, 0x7FC00000, 0xFFFFFFFF00000000},
        {"PFSUBR 1.0, 3.0", 0xAA, 0x3F800000, 0x40400000, 0x40000000},
        {"PFACC (1, 2), (1, 2)", 0xAE, kOneTwo, kOneTwo, 0x4040000040400000},
        {"PMULHRW 0x4000 x 0x4000", 0xB7, 0x4000, 0x4000, 0x1000},
        {"PAVGUSB 1, 2 and 0xFF, 0", 0xBF, 0xFF01, 0x0002, 0x8002},
        {"PSWAPD", 0xBB, 0, 0x1111111122222222, 0x2222222211111111},
    };
    for (const Worked& c : cases) {
        SCOPED_TRACE(c.name);
        SetMmx(0, c.d);
        SetMmx(1, c.s);
        Run(Amd3DNow(RegRm(0, 1), c.suffix));
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(Mmx(0), c.want) << std::hex << Mmx(0);
    }
    // PFACC of one register with itself.
    SetMmx(0, kOneTwo);
    Run(Amd3DNow(RegRm(0, 0), 0xAE));
    EXPECT_EQ(Mmx(0), 0x4040000040400000u);
    // The refinement steps after PFRCP keep the exact reciprocal.
    SetMmx(1, 0x40400000);  // 3.0
    // PFRCP reads mm1 and writes mm2; the two steps after it use mm2 as source and destination, so
    // 1/3 has to come through both unchanged.
    for (const u8 suffix : {0x96, 0xA6, 0xB6}) Run(Amd3DNow(RegRm(2, suffix == 0x96 ? 1 : 2), suffix));
    EXPECT_EQ(Mmx(2), 0x3EAAAAAB3EAAAAABu);
}

TEST_F(Amd3DNowTest, EveryInstructionLeavesTopZeroAllTagsValidAndMarksOnlyItsDestination) {
    EnterAmd(Mode::Protected32);
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(c.name);
        X86SaveGuestFpuState();
        // TOP is bits 11 to 13, so 0x3800 is TOP 7. After the instruction these bits must be clear
        // and 0x0041 must remain, which shows that the status word is edited and not overwritten.
        X87SetImageWord(kX87ImageStatus, 0x3800 | 0x0041);  // TOP 7, C0 and IE
        // Two bits per register, 11 for empty: all eight start empty and must read 00, valid,
        // afterwards. With X86MmxActive at 0 the instruction itself has to make the transition.
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        X86MmxActive = 0;
        for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
        Run(Amd3DNow(RegRm(7, 0), c.suffix));
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(ImageWord(kX87ImageStatus), 0x0041);
        EXPECT_EQ(ImageWord(kX87ImageTag), 0);
        EXPECT_EQ(X86MmxActive, 1);
        for (u32 n = 0; n < 8; ++n) EXPECT_EQ(SlotTop(n), n == 7 ? 0xFFFF : kSlotTop) << "slot " << n;
    }
}

TEST_F(Amd3DNowTest, ChecksRunInOrderAndAFailedInstructionChangesNoRegister) {
    constexpr i32 kUd = 6, kNm = 7, kPf = 14;
    // vector is the exception expected to be pending, with -1 for none. cr0Set is ORed into CR0: 4
    // is EM, 8 is TS, 12 both.
    struct Check {
        const char* name;
        bool extensions;  // the model has the extensions
        u8 prefix;        // 0 or F0 (LOCK)
        u8 suffix;
        u64 cr0Set;
        i32 vector;
    };
    // The cases called "before" set up two failures at once, and the vector tells which check came
    // first: 6 means the opcode, feature or EM check won, 7 would mean TS did.
    const Check cases[] = {
        {"unknown suffix", true, 0, 0x00, 0, kUd},
        {"unknown suffix before CR0.TS", true, 0, 0xFF, 8, kUd},
        {"LOCK", true, 0xF0, 0x9E, 0, kUd},
        {"extension on a model without them", false, 0, 0xBB, 0, kUd},
        {"extension flag before CR0.TS", false, 0, 0x0C, 8, kUd},
        {"3DNow! without the extensions runs", false, 0, 0x9E, 0, -1},
        {"CR0.EM", true, 0, 0x9E, 4, kUd},
        {"CR0.EM before CR0.TS", true, 0, 0x9E, 12, kUd},
        {"CR0.TS", true, 0, 0x9E, 8, kNm},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        EnterAmd(Mode::Protected32, c.extensions);
        X86Cr0 |= c.cr0Set;
        SetMmx(0, 0x3F8000003F800000);
        SetMmx(1, 0x3F8000003F800000);
        Bytes code = Amd3DNow(RegRm(0, 1), c.suffix);
        if (c.prefix) code.insert(code.begin(), c.prefix);
        X86SaveGuestFpuState();
        // Marks all registers empty after the operands are in place, so a tag word still at 0xFFFF
        // proves that the failed instruction never reached the MMX transition.
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        Run(code);
        EXPECT_EQ(Pending(), c.vector);
        // Takes out the bits this case added, so that they do not carry over.
        X86Cr0 &= ~c.cr0Set;
        if (c.vector >= 0) {
            EXPECT_EQ(Mmx(0), 0x3F8000003F800000u);
            EXPECT_EQ(SlotTop(0), kSlotTop);
            EXPECT_EQ(ImageWord(kX87ImageTag), 0xFFFF) << "no MMX transition";
        } else {
            EXPECT_EQ(Mmx(0), 0x4000000040000000u);
        }
    }
    // A faulting memory read comes after the MMX transition; no register
    // changes.
    EnterAmd(Mode::Paged32);
    X86SaveGuestFpuState();
    X87SetImageWord(kX87ImageTag, 0xFFFF);
    SetMmx(6, 0x1234);
    // Points the operand just past the mapped memory, so the read by PFADD faults.
    X86Gpr[kRegRbx] = guest::kMappedBytes + 0x10;
    Run(Amd3DNow(AtRbx(6), 0x9E));
    EXPECT_EQ(Pending(), kPf);
    EXPECT_EQ(Mmx(6), 0x1234u);
    EXPECT_EQ(SlotTop(6), kSlotTop);
    // Unlike the failures above, the fault comes late enough for the tags to be valid already,
    // while mm6 and its slot are as before.
    EXPECT_EQ(ImageWord(kX87ImageTag), 0);
}

TEST_F(Amd3DNowTest, IntelModelsRaiseInvalidOpcode) {
    Enter(Mode::Protected32, kX86DefaultModelCode);
    Run(Amd3DNow(RegRm(0, 1), 0x9E));
    EXPECT_EQ(Pending(), 6);
}

TEST_F(Amd3DNowTest, ChargesFiveCyclesOverTheEscapesAndRecordsFlagClassSeven) {
    EnterAmd(Mode::Protected32);
    // The one-byte 0F entry and the two-byte 0F entry, both in their memory
    // column, then the instruction's 5.
    const i32 escapes = X86CycleTable[0x0F * 2 + 1] + X86CycleTable[0x400 + 0x0F * 2 + 1];
    CodeCacheEntry entry{};
    entry.Flags = 0x0123;
    JitFlagClassRecording = 1;
    EXPECT_EQ(Run(Amd3DNow(RegRm(0, 1), 0x9E), &entry), escapes + 5);
    // The class sits in the top three bits, 7 << 13 = 0xE000, and the 0x0123 below it is kept.
    EXPECT_EQ(entry.Flags, 0xE123);
    // The memory form must cost the same as the register form.
    EXPECT_EQ(Run(Amd3DNow(AtRbx(0), 0x9E)), escapes + 5);
}

TEST_F(Amd3DNowTest, RealModeAndSixteenBitCodeUseSixteenBitAddressing) {
    for (Mode mode : {Mode::Real, Mode::Protected16}) {
        SCOPED_TRACE(guest::ModeName(mode));
        EnterAmd(mode);
        // PFMUL mm3, [bx] with BX = kData, its 0x10000 bit ignored.
        X86Gpr[kRegRbx] = 0x10000 | kData;
        Put<u64>(kData, 0x4040000040000000);  // (2.0, 3.0)
        SetMmx(3, 0x4000000040400000);        // (3.0, 2.0)
        const Bytes code = Amd3DNow(AtRbx(3), 0xB4);
        Run(code);
        ASSERT_EQ(Pending(), -1);
        ExpectCompleted(code);
        // The lanes multiply as 3.0 x 2.0 and 2.0 x 3.0, so both give 6.0.
        EXPECT_EQ(Mmx(3), 0x40C0000040C00000u);  // (6.0, 6.0)
    }
}

TEST_F(Amd3DNowTest, RipRelativeOperandsCountTheSuffixByte) {
    EnterAmd(Mode::Long64);
    // PFADD mm0, [rip + 0x100]: the address is relative to the end of the
    // suffix, kCode + 8.
    Put<u64>(kCode + 7 + 0x100, 0);
    // This overlaps the zeros written one byte lower and has to come second. An address that left
    // out the suffix would start at the zero byte, read -0.0 and a tiny denormal, and leave mm0 at
    // (1.0, 1.0) where (2.0, 2.0) is expected.
    Put<u64>(kCode + 8 + 0x100, 0x3F8000003F800000);
    SetMmx(0, 0x3F8000003F800000);
    // ModRM 05 selects mm0 and a 32-bit displacement from RIP, stored low byte first; the suffix
    // follows the displacement as the eighth byte.
    const Bytes code = {0x0F, 0x0F, 0x05, 0x00, 0x01, 0x00, 0x00, 0x9E};
    Run(code);
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(X86Rip, kCode + code.size());
    EXPECT_EQ(Mmx(0), 0x4000000040000000u);
}

}  // namespace
