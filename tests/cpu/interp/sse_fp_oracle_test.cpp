// The SSE floating-point forms with an XMM destination (arithmetic,
// minimum and maximum, square roots, compares, conversions between the
// element formats, ADDSUB, the horizontal additions) against the host's
// own instruction over one edge table, in every rounding mode with and
// without DAZ and FTZ: the result, the flags added to the guest MXCSR, the
// host MXCSR 0x1F80 after. Register, same-register and misaligned memory
// sources through the interpreter, and the helpers through their operand
// pointers.
#include <xmmintrin.h>

#include "cpu/interp/simd/simd_helpers_fp.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

using HostFp = V128 (*)(V128 destination, V128 source, u32 mxcsr, u32* flags);

// insn "%xmm1, %xmm0" with XMM0 = destination, XMM1 = source under mxcsr;
// the flags it raised, and 0x1F80 again.
#define SSE_HOST(insn)                                                                              \
    +[](V128 d, V128 s, u32 mxcsr, u32* flags) -> V128 {                                           \
        u32 f = 0;                                                                                  \
        const u32 host = 0x1F80;                                                                    \
        asm volatile("ldmxcsr %[m]\n\tmovdqu %[d], %%xmm0\n\tmovdqu %[s], %%xmm1\n\t" insn         \
                     " %%xmm1, %%xmm0\n\tmovdqu %%xmm0, %[d]\n\tstmxcsr %[f]\n\tldmxcsr %[h]"      \
                     : [d] "+m"(d), [f] "=m"(f)                                                     \
                     : [s] "m"(s), [m] "m"(mxcsr), [h] "m"(host)                                    \
                     : "xmm0", "xmm1", "memory");                                                   \
        *flags = f & 0x3F;                                                                          \
        return d;                                                                                   \
    }

enum class Lanes : u8 { kSingle, kDouble };

struct FpCase {
    u8 prefix;  // 0, 0x66, 0xF2 or 0xF3
    u8 opcode;
    i16 imm;  // -1: none
    const char* name;
    HostFp host;
    void (*helper)();
    Lanes destination, source;
    u8 sourceBytes;
};

constexpr Lanes S = Lanes::kSingle, D = Lanes::kDouble;

#define ARITH(op, text, Helper)                                                              \
    {0x00, op, -1, text "ps", SSE_HOST(text "ps"), X86Simd##Helper##ps, S, S, 16},         \
        {0x66, op, -1, text "pd", SSE_HOST(text "pd"), X86Simd##Helper##pd, D, D, 16},     \
        {0xF2, op, -1, text "sd", SSE_HOST(text "sd"), X86Simd##Helper##sd, D, D, 8},      \
        {0xF3, op, -1, text "ss", SSE_HOST(text "ss"), X86Simd##Helper##ss, S, S, 4}
#define CMP1(prefix, text, Helper, lanes, bytes, imm) \
    {prefix, 0xC2, imm, text " " #imm, SSE_HOST(text " $" #imm ","), X86Simd##Helper, lanes, lanes, bytes}
#define CMP(prefix, text, Helper, lanes, bytes)                                                                     \
    CMP1(prefix, text, Helper, lanes, bytes, 0), CMP1(prefix, text, Helper, lanes, bytes, 1),                      \
        CMP1(prefix, text, Helper, lanes, bytes, 2), CMP1(prefix, text, Helper, lanes, bytes, 3),                  \
        CMP1(prefix, text, Helper, lanes, bytes, 4), CMP1(prefix, text, Helper, lanes, bytes, 5),                  \
        CMP1(prefix, text, Helper, lanes, bytes, 6), CMP1(prefix, text, Helper, lanes, bytes, 7)
#define ONE(prefix, op, text, Helper, dl, sl, bytes) {prefix, op, -1, text, SSE_HOST(text), X86Simd##Helper, dl, sl, bytes}

const FpCase kCases[] = {
    ARITH(0x58, "add", Add),
    ARITH(0x59, "mul", Mul),
    ARITH(0x5C, "sub", Sub),
    ARITH(0x5D, "min", Min),
    ARITH(0x5E, "div", Div),
    ARITH(0x5F, "max", Max),
    ARITH(0x51, "sqrt", Sqrt),
    CMP(0x00, "cmpps", Cmpps, S, 16),
    CMP(0x66, "cmppd", Cmppd, D, 16),
    CMP(0xF2, "cmpsd", Cmpsd, D, 8),
    CMP(0xF3, "cmpss", Cmpss, S, 4),
    ONE(0x66, 0xD0, "addsubpd", Addsubpd, D, D, 16),
    ONE(0xF2, 0xD0, "addsubps", Addsubps, S, S, 16),
    ONE(0x66, 0x7C, "haddpd", Haddpd, D, D, 16),
    ONE(0xF2, 0x7C, "haddps", Haddps, S, S, 16),
    ONE(0x66, 0x7D, "hsubpd", Hsubpd, D, D, 16),
    ONE(0xF2, 0x7D, "hsubps", Hsubps, S, S, 16),
    ONE(0x00, 0x5A, "cvtps2pd", Cvtps2pd, D, S, 8),
    ONE(0x66, 0x5A, "cvtpd2ps", Cvtpd2ps, S, D, 16),
    ONE(0xF2, 0x5A, "cvtsd2ss", Cvtsd2ss, S, D, 8),
    ONE(0xF3, 0x5A, "cvtss2sd", Cvtss2sd, D, S, 4),
    ONE(0x00, 0x5B, "cvtdq2ps", Cvtdq2ps, S, S, 16),
    ONE(0x66, 0x5B, "cvtps2dq", Cvtps2dq, S, S, 16),
    ONE(0xF3, 0x5B, "cvttps2dq", Cvttps2dq, S, S, 16),
    ONE(0x66, 0xE6, "cvttpd2dq", Cvttpd2dq, S, D, 16),
    ONE(0xF2, 0xE6, "cvtpd2dq", Cvtpd2dq, S, D, 16),
    ONE(0xF3, 0xE6, "cvtdq2pd", Cvtdq2pd, D, S, 8),
};

// Singles: signed zeros, denormals, the smallest normal, small integers
// and halves, the largest finite, infinities, quiet and signalling NaNs
// with payloads, the integer bounds 2^31 and 2^63, a product that
// underflows, and dword patterns for the integer sources.
constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x3F800000, 0xBF800000, 0x3FC00000,
    0x40400000, 0x40200000, 0xC0200000, 0x3F800001, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
    0x7FC00000, 0x7FC12345, 0xFFD00001, 0x7F800001, 0xFFA5A5A5, 0x4F000000, 0xCF000000, 0x4EFFFFFF,
    0x5F000000, 0x0D800000, 0x2B800000, 0x7FFFFFFF, 0x01000001, 0x4B7FFFFF,
};
// Doubles likewise, with 2^31 - 0.1, -2^31 - 1, 1e19, 1e300 and 1e-300.
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x0010000000000000,
    0x3FF0000000000000, 0xBFF0000000000000, 0x3FF8000000000000, 0x4008000000000000, 0x4004000000000000,
    0xC004000000000000, 0x3FF0000000000001, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000,
    0xFFF0000000000000, 0x7FF8000000000000, 0x7FF8000012345678, 0xFFFC000000000001, 0x7FF0000000000001,
    0xFFF5A5A5A5A5A5A5, 0x41E0000000000000, 0xC1E0000000200000, 0x41DFFFFFFFF9999A, 0x43E158E460913D00,
    0x43E0000000000000, 0xC3E0000000000000, 0x7E37E43C8800759C, 0x01A56E1FC2F8F359, 0x3FD5555555555555,
};
constexpr u32 kEdgeCount = std::size(kSingles);
static_assert(std::size(kDoubles) == kEdgeCount);

// A register value with edge i in element 0 and its neighbours above;
// past the table, registers of NaNs only (quiet and signalling, both
// signs, distinct payloads), so that two NaNs meet in one operation.
constexpr u32 kNanRegisters = 2;
V128 Edge(Lanes lanes, u32 i) {
    V128 v;
    if (i >= kEdgeCount) {
        const bool first = i == kEdgeCount;
        if (lanes == Lanes::kSingle) {
            return first ? V128{0xFFC000027FC00001, 0xFF8000047F800003} : V128{0x7FA00005FFC12345, 0xFFE000077FC00006};
        }
        return first ? V128{0x7FF8000000000001, 0xFFF0000000000002} : V128{0xFFF8000000000003, 0x7FF4000000000004};
    }
    if (lanes == Lanes::kSingle) {
        u32 e[4];
        for (u32 k = 0; k < 4; ++k) e[k] = kSingles[(i + 7 * k) % kEdgeCount];
        std::memcpy(&v, e, 16);
    } else {
        v.lo = kDoubles[i % kEdgeCount];
        v.hi = kDoubles[(i + 11) % kEdgeCount];
    }
    return v;
}

// The four rounding modes with DAZ and FTZ off and on; the masks all set.
constexpr u32 kModes[] = {
    0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x1FC0, 0x3FC0, 0x5FC0, 0x7FC0,
    0x9F80, 0xBF80, 0xDF80, 0xFF80, 0x9FC0, 0xBFC0, 0xDFC0, 0xFFC0,
};

Bytes Encode(const FpCase& c, u8 modrm, std::initializer_list<u8> displacement = {}) {
    Bytes b;
    if (c.prefix) b.push_back(c.prefix);
    b.push_back(0x0F);
    b.push_back(c.opcode);
    b.push_back(modrm);
    b.insert(b.end(), displacement);
    if (c.imm >= 0) b.push_back(static_cast<u8>(c.imm));
    return b;
}

class SseFpOracleTest : public SimdTest {
protected:
    void TearDown() override {
        X86Mxcsr = 0x1F80;
        SimdTest::TearDown();
    }
    void Load(const Bytes& code) {
        machine->Load(X86SegCs.Base + kCode, code);
        length = static_cast<u32>(code.size());
    }
    void Again() {
        X86Rip = kCode;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
    }
    // The instruction under mode: the guest's old sticky flag (PE) stays,
    // the new ones are added; the host's MXCSR is 0x1F80 again.
    void Check(const FpCase& c, u32 mode, V128 a, V128 b, u32 destination, V128 got) {
        u32 flags = 0;
        const V128 want = c.host(a, b, mode, &flags);
        ASSERT_EQ(Pending(), -1);
        ASSERT_EQ(X86Rip, kCode + length);
        ASSERT_EQ(got, want) << "mode " << std::hex << mode << " a " << a << " b " << b << " xmm" << destination;
        ASSERT_EQ(X86Mxcsr, mode | 0x20 | flags) << std::hex << "mode " << mode << " a " << a << " b " << b;
        ASSERT_EQ(_mm_getcsr(), 0x1F80u);
    }
    u32 length = 0;
};

TEST_F(SseFpOracleTest, RegisterSourcesEqualTheHostInEveryRoundingModeWithDazAndFtz) {
    Enter(Mode::Protected32);
    for (u32 n = 0; n < 8; ++n) std::memset(X86VectorFile + 64 * n + 16, 0xC7, 48);
    const u16 status = ImageWord(kX87ImageStatus), tags = ImageWord(kX87ImageTag);
    for (const FpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Load(Encode(c, RegRm(2, 5)));
        for (u32 mode : kModes) {
            for (u32 i = 0; i < kEdgeCount + kNanRegisters; ++i) {
                for (u32 j = 0; j < kEdgeCount + kNanRegisters; ++j) {
                    const V128 a = Edge(c.destination, i), b = Edge(c.source, j);
                    SetXmm(2, a);
                    SetXmm(5, b);
                    X86Mxcsr = mode | 0x20;
                    Again();
                    Check(c, mode, a, b, 2, Xmm(2));
                    ASSERT_EQ(Xmm(5), b);
                }
            }
        }
        for (u32 n = 0; n < 8; ++n) ASSERT_TRUE(UpperUntouched(n, 0xC7));
        // Pure SSE: the guest x87 state stays where and as it is.
        ASSERT_EQ(ImageWord(kX87ImageStatus), status);
        ASSERT_EQ(ImageWord(kX87ImageTag), tags);
    }
}

TEST_F(SseFpOracleTest, SameRegisterAndMisalignedMemorySourcesEqualTheHost) {
    Enter(Mode::Protected32);
    for (const FpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // XMM3 op XMM3 (the two lane kinds of a conversion read the same
        // bits).
        Load(Encode(c, RegRm(3, 3)));
        for (u32 mode : kModes) {
            for (u32 i = 0; i < kEdgeCount + kNanRegisters; ++i) {
                const V128 a = Edge(c.source, i);
                SetXmm(3, a);
                X86Mxcsr = mode | 0x20;
                Again();
                Check(c, mode, a, a, 3, Xmm(3));
            }
        }
        // XMM6 op [EBX + 1]: only the instruction's width is read; the
        // bytes after it are not the host's source but do not matter.
        Load(Encode(c, 0x73, {0x01}));
        for (u32 mode : {0x1F80u, 0x7FC0u, 0xBF80u}) {
            for (u32 i = 0; i < kEdgeCount; ++i) {
                for (u32 j = 0; j < kEdgeCount; ++j) {
                    const V128 a = Edge(c.destination, i);
                    V128 b = Edge(c.source, j);
                    std::memset(machine->Ram() + kData + 1, 0xEE, 16);
                    std::memcpy(machine->Ram() + kData + 1, &b, c.sourceBytes);
                    std::memcpy(&b, machine->Ram() + kData + 1, 16);
                    SetXmm(6, a);
                    X86Mxcsr = mode | 0x20;
                    Again();
                    Check(c, mode, a, b, 6, Xmm(6));
                }
            }
        }
    }
}

TEST_F(SseFpOracleTest, HelpersEqualTheHostThroughTheirOperandPointersAndReadOnlyTheirWidth) {
    Enter(Mode::Protected32);
    for (const FpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.imm >= 0) X86JumpTarget = 0xF8u | static_cast<u32>(c.imm);  // bits 3-7 ignored
        for (u32 mode : {0x1F80u, 0x3FC0u, 0xDF80u}) {
            for (u32 i = 0; i < kEdgeCount + kNanRegisters; ++i) {
                for (u32 j = 0; j < kEdgeCount + kNanRegisters; ++j) {
                    u8 slot[64];
                    std::memset(slot, 0xC7, sizeof(slot));
                    const V128 a = Edge(c.destination, i), b = Edge(c.source, j);
                    std::memcpy(slot, &a, 16);
                    // A source of exactly the instruction's width.
                    std::vector<u8> source(c.sourceBytes);
                    std::memcpy(source.data(), &b, c.sourceBytes);
                    X86HelperDest = slot;
                    X86HelperSource = source.data();
                    X86Mxcsr = mode;
                    c.helper();
                    V128 got, full{};
                    std::memcpy(&got, slot, 16);
                    std::memcpy(&full, source.data(), c.sourceBytes);
                    u32 flags = 0;
                    ASSERT_EQ(got, c.host(a, c.sourceBytes == 16 ? b : full, mode, &flags)) << std::hex << mode;
                    ASSERT_EQ(X86Mxcsr, mode | flags);
                    ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                    for (u32 k = 16; k < 64; ++k) ASSERT_EQ(slot[k], 0xC7);
                }
            }
        }
    }
}

// Worked by hand: the mended MIN/MAX, the rounding of the conversions by
// MXCSR.RC and the integer indefinite.
TEST_F(SseFpOracleTest, MinMaxTakeTheSourceAndConversionsRoundByTheGuestsRoundingControl) {
    Enter(Mode::Protected32);
    struct Known {
        const char* name;
        Bytes code;  // XMM0 op XMM1
        u32 mxcsr;
        V128 a, b, want;
    };
    const Known known[] = {
        {"MINPS +0, -0: the source", {0x0F, 0x5D, 0xC1}, 0x1F80, {0, 0}, {0x80000000, 0}, {0x80000000, 0}},
        {"MAXPS -0, +0: the source", {0x0F, 0x5F, 0xC1}, 0x1F80, {0x80000000, 0}, {0, 0}, {0, 0}},
        {"MINSS NaN, 1: the source", {0xF3, 0x0F, 0x5D, 0xC1}, 0x1F80, {0x7FC00000, 7}, {0x3F800000, 9},
         {0x3F800000, 7}},
        {"MAXSS 1, NaN: the source NaN", {0xF3, 0x0F, 0x5F, 0xC1}, 0x1F80, {0x3F800000, 0}, {0x7FC00001, 0},
         {0x7FC00001, 0}},
        {"CVTPS2DQ 2.5 -2.5 3.5 -3.5 nearest", {0x66, 0x0F, 0x5B, 0xC1}, 0x1F80, {},
         {0xC020000040200000, 0xC060000040600000}, {0xFFFFFFFE00000002, 0xFFFFFFFC00000004}},
        {"CVTPS2DQ toward zero", {0x66, 0x0F, 0x5B, 0xC1}, 0x7F80, {},
         {0xC020000040200000, 0xC060000040600000}, {0xFFFFFFFE00000002, 0xFFFFFFFD00000003}},
        {"CVTPS2DQ down", {0x66, 0x0F, 0x5B, 0xC1}, 0x3F80, {},
         {0xC020000040200000, 0xC060000040600000}, {0xFFFFFFFD00000002, 0xFFFFFFFC00000003}},
        {"CVTTPS2DQ 2.9, -2.9 up: truncated", {0xF3, 0x0F, 0x5B, 0xC1}, 0x5F80, {},
         {0xC039999A4039999A, 0}, {0xFFFFFFFE00000002, 0}},
        {"CVTTPS2DQ -3e9, NaN: indefinite", {0xF3, 0x0F, 0x5B, 0xC1}, 0x1F80, {},
         {0x7FC00000CF32D05E, 0x3F800000}, {0x8000000080000000, 1}},
        {"CVTPD2DQ 2147483647.9: out of range", {0xF2, 0x0F, 0xE6, 0xC1}, 0x1F80, {},
         {0x41DFFFFFFFF9999A, 0x4004000000000000}, {0x0000000280000000, 0}},
        {"CVTTPD2DQ 2147483647.9", {0x66, 0x0F, 0xE6, 0xC1}, 0x1F80, {},
         {0x41DFFFFFFFF9999A, 0xC004000000000000}, {0xFFFFFFFE7FFFFFFF, 0}},
        {"CVTSD2SS 1e300 toward zero: the largest single", {0xF2, 0x0F, 0x5A, 0xC1}, 0x7F80, {0, 5},
         {0x7E37E43C8800759C, 0}, {0x7F7FFFFF, 5}},
        {"CVTPD2PS xmm0, xmm0 clears 2 and 3", {0x66, 0x0F, 0x5A, 0xC0}, 0x1F80,
         {0x3FF0000000000000, 0xC000000000000000}, {}, {0xC00000003F800000, 0}},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        SetXmm(0, k.a);
        SetXmm(1, k.b);
        X86Mxcsr = k.mxcsr;
        Run(k.code);
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(Xmm(0), k.want);
    }
}

TEST_F(SseFpOracleTest, XmmRegistersAboveSevenNeedRexInLongMode) {
    Enter(Mode::Long64);
    // ADDPD xmm9, xmm14 (REX.R, REX.B).
    SetXmm(9, {0x3FF0000000000000, 0x4000000000000000});
    SetXmm(14, {0x3FF0000000000000, 0x3FF0000000000000});
    SetXmm(1, {});
    Run({0x66, 0x45, 0x0F, 0x58, RegRm(1, 6)});
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(Xmm(9), (V128{0x4000000000000000, 0x4008000000000000}));
    EXPECT_EQ(Xmm(1), V128{});
    // CMPPS xmm0, [rip + 0x100], 0: relative to the end, after the imm8.
    const Bytes code = {0x0F, 0xC2, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00};
    const V128 b = {0x3F8000003F800000, 0x3F80000040000000};
    std::memcpy(machine->Ram() + kCode + code.size() + 0x100, &b, 16);
    SetXmm(0, {0x3F8000003F800000, 0x3F8000003F800000});
    Run(code);
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(Xmm(0), (V128{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000}));
}

}  // namespace
