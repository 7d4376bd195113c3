// The conversions between XMM elements and general or MMX registers
// (0F 2A, 2C, 2D) against the host's own instructions in every rounding
// mode with DAZ and FTZ: results (the integer indefinite included), the
// guest MXCSR flags, the host MXCSR after; 32- and 64-bit general
// registers, register and memory sources; the MMX transition and write
// rule of the MMX forms.
#include <xmmintrin.h>

#include "cpu/interp/simd/simd_helpers_fp.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

// Three of the tests walk tables whose rows pair an encoding with a lambda that runs the same
// instruction natively under a given MXCSR. The edge value goes to both sides, and the result and
// the sticky flags the lambda returns become the expectation for the interpreter, or for a helper
// called directly. The last test uses fixed answers instead. The modes below have every exception
// masked and every sticky flag clear, so mode | flags is the exact MXCSR expected afterwards;
// 0x5FC0, for example, is round up (0x4000) with DAZ (0x0040).
constexpr u32 kModes[] = {
    0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x1FC0, 0x3FC0, 0x5FC0, 0x7FC0,
    0x9F80, 0xBF80, 0xDF80, 0xFF80, 0x9FC0, 0xBFC0, 0xDFC0, 0xFFC0,
};
// The values sit on both sides of each integer limit. 0x4EFFFFFF is 2147483520, the largest single
// below 2^31, while 0x4F000000 is 2^31 and overflows 32 bits; 0xCF000000 is -2^31 and still fits,
// 0xCF000001 is -2^31 - 256 and does not. The MMX tests loop over this table's length and wrap
// their indices into the others.
constexpr u32 kSingles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x3F800000, 0xBF800000, 0x40200000, 0xC0200000,
    0x40600000, 0x4039999A, 0xC039999A, 0x4EFFFFFF, 0x4F000000, 0xCF000000, 0xCF000001, 0x5EFFFFFF,
    0x5F000000, 0xDF000000, 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFA5A5A5, 0x4F32D05E,
};
// Some entries are in range or not depending on rounding: 0x41DFFFFFFFF9999A is 2147483647.9,
// which truncates to 0x7FFFFFFF but rounds to 2^31 under nearest or up, giving the 32-bit
// indefinite. 0xC1E00000001FFFFF does the same at the negative bound, just short of -2^31 - 1.
constexpr u64 kDoubles[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x3FF0000000000000, 0x4004000000000000,
    0xC004000000000000, 0x400C000000000000, 0x41DFFFFFFFF9999A, 0x41E0000000000000, 0xC1E0000000000000,
    0xC1E0000000200000, 0xC1E00000001FFFFF, 0x43DFFFFFFFFFFFFF, 0x43E0000000000000, 0xC3E0000000000000,
    0x43E158E460913D00, 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000012345678,
    0xFFF5A5A5A5A5A5A5, 0x3FE0000000000000, 0xBFE0000000000001, 0x3FF8000000000000,
};
// Integers: zero, ±1, the 32- and 64-bit bounds, values that round in a
// single (2^24 + 1) or a double (2^53 + 1).
constexpr u64 kIntegers[] = {
    0, 1, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x01000001, 0xFFFFFFFFFEFFFFFF, 0x7FFFFFFFFFFFFFFF,
    0x8000000000000000, 0x0020000000000001, 0xFFFFFFFF80000000, 0x0123456789ABCDEF, 0xFFFFFFFFFFFFFFFD,
};

// ---- the host

using HostToInteger = u64 (*)(u64 source, u32 mxcsr, u32* flags);
// The guest's MXCSR is loaded and the host's put back inside one asm block, so no compiled
// floating-point code can run under the test mode. The reg letter picks the operand size: "k"
// names the 32-bit register, whose write clears bits 32-63 of r, and "q" the 64-bit one. The movq
// loads all 8 bytes of s, of which the single forms use the low 4. Masking with 0x3F keeps the six
// sticky flags.
#define TO_INTEGER_HOST(insn, reg)                                                              \
    +[](u64 s, u32 mxcsr, u32* flags) -> u64 {                                                 \
        u32 f = 0;                                                                              \
        const u32 host = 0x1F80;                                                                \
        u64 r = 0;                                                                              \
        asm volatile("ldmxcsr %[m]\n\tmovq %[s], %%xmm1\n\t" insn " %%xmm1, %" reg             \
                     "[r]\n\tstmxcsr %[f]\n\tldmxcsr %[h]"                                      \
                     : [f] "=m"(f), [r] "+r"(r)                                                 \
                     : [s] "m"(s), [m] "m"(mxcsr), [h] "m"(host)                                \
                     : "xmm1", "memory");                                                       \
        *flags = f & 0x3F;                                                                      \
        return r;                                                                               \
    }
using HostFromInteger = V128 (*)(V128 destination, u64 value, u32 mxcsr, u32* flags);
// The destination is loaded first because the instruction replaces just the low element, and the
// untouched bits are part of the expected value. With "k" the instruction reads the low 32 bits of
// v, whatever its upper half holds.
#define FROM_INTEGER_HOST(insn, reg)                                                            \
    +[](V128 d, u64 v, u32 mxcsr, u32* flags) -> V128 {                                        \
        u32 f = 0;                                                                              \
        const u32 host = 0x1F80;                                                                \
        asm volatile("ldmxcsr %[m]\n\tmovdqu %[d], %%xmm0\n\t" insn " %" reg                   \
                     "[v], %%xmm0\n\tmovdqu %%xmm0, %[d]\n\tstmxcsr %[f]\n\tldmxcsr %[h]"       \
                     : [d] "+m"(d), [f] "=m"(f)                                                 \
                     : [v] "r"(v), [m] "m"(mxcsr), [h] "m"(host)                                \
                     : "xmm0", "memory");                                                       \
        *flags = f & 0x3F;                                                                      \
        return d;                                                                               \
    }
// The MMX forms: XMM0 and MM0 the destinations, XMM1 and MM1 the sources.
using HostToMmx = u64 (*)(V128 source, u32 mxcsr, u32* flags);
// MM0 must be stored before EMMS, and EMMS must run before the block ends: MMX instructions mark
// the host's x87 registers as in use, which would upset later x87 code in the test program.
#define TO_MMX_HOST(insn)                                                                         \
    +[](V128 s, u32 mxcsr, u32* flags) -> u64 {                                                  \
        u32 f = 0;                                                                                \
        const u32 host = 0x1F80;                                                                  \
        u64 r = 0;                                                                                \
        asm volatile("ldmxcsr %[m]\n\tmovdqu %[s], %%xmm1\n\t" insn                              \
                     " %%xmm1, %%mm0\n\tmovq %%mm0, %[r]\n\temms\n\tstmxcsr %[f]\n\tldmxcsr %[h]" \
                     : [f] "=m"(f), [r] "=m"(r)                                                   \
                     : [s] "m"(s), [m] "m"(mxcsr), [h] "m"(host)                                  \
                     : "xmm1", "mm0", "memory");                                                  \
        *flags = f & 0x3F;                                                                        \
        return r;                                                                                 \
    }
using HostFromMmx = V128 (*)(V128 destination, u64 source, u32 mxcsr, u32* flags);
// EMMS can follow the conversion at once, as the result is already in XMM0. The old destination
// matters for CVTPI2PS, which leaves bits 64-127 alone; CVTPI2PD overwrites both halves.
#define FROM_MMX_HOST(insn)                                                                                  \
    +[](V128 d, u64 s, u32 mxcsr, u32* flags) -> V128 {                                                     \
        u32 f = 0;                                                                                           \
        const u32 host = 0x1F80;                                                                             \
        asm volatile("ldmxcsr %[m]\n\tmovdqu %[d], %%xmm0\n\tmovq %[s], %%mm1\n\t" insn                     \
                     " %%mm1, %%xmm0\n\temms\n\tmovdqu %%xmm0, %[d]\n\tstmxcsr %[f]\n\tldmxcsr %[h]"         \
                     : [d] "+m"(d), [f] "=m"(f)                                                              \
                     : [s] "m"(s), [m] "m"(mxcsr), [h] "m"(host)                                             \
                     : "xmm0", "mm1", "memory");                                                             \
        *flags = f & 0x3F;                                                                                   \
        return d;                                                                                            \
    }

class SseConvertTest : public SimdTest {
protected:
    void TearDown() override {
        // The tests leave the guest MXCSR at their last mode with flags set, so the default goes
        // back before the base class tears down.
        X86Mxcsr = 0x1F80;
        SimdTest::TearDown();
    }
};

TEST_F(SseConvertTest, ScalarsToGeneralRegistersEqualTheHostIndefiniteIncluded) {
    struct Case {
        const char* name;
        u8 prefix, opcode;
        bool isDouble, wide;
        HostToInteger host;
    };
    // Opcode 2C truncates whatever the rounding mode, 2D rounds by MXCSR.RC; prefix F3 takes a
    // single and F2 a double.
    const Case cases[] = {
        {"cvttss2si r32", 0xF3, 0x2C, false, false, TO_INTEGER_HOST("cvttss2si", "k")},
        {"cvtss2si r32", 0xF3, 0x2D, false, false, TO_INTEGER_HOST("cvtss2si", "k")},
        {"cvttsd2si r32", 0xF2, 0x2C, true, false, TO_INTEGER_HOST("cvttsd2si", "k")},
        {"cvtsd2si r32", 0xF2, 0x2D, true, false, TO_INTEGER_HOST("cvtsd2si", "k")},
        {"cvttss2si r64", 0xF3, 0x2C, false, true, TO_INTEGER_HOST("cvttss2si", "q")},
        {"cvtss2si r64", 0xF3, 0x2D, false, true, TO_INTEGER_HOST("cvtss2si", "q")},
        {"cvttsd2si r64", 0xF2, 0x2C, true, true, TO_INTEGER_HOST("cvttsd2si", "q")},
        {"cvtsd2si r64", 0xF2, 0x2D, true, true, TO_INTEGER_HOST("cvtsd2si", "q")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        const u32 count = c.isDouble ? std::size(kDoubles) : std::size(kSingles);
        for (u32 mode : kModes) {
            for (u32 i = 0; i < count; ++i) {
                const u64 s = c.isDouble ? kDoubles[i] : kSingles[i];
                u32 flags = 0;
                // One host result serves both the register and the memory form, since the
                // operand's place must not change the value or the flags.
                const u64 want = c.host(s, mode, &flags);
                // R9 from XMM12 (REX.W R B), then EDX from [RBX]; a 32-bit
                // destination clears bits 32-63.
                for (const bool memory : {false, true}) {
                    // For a single, bits 32-63 of XMM12 get junk, so a conversion that reads more
                    // than the low 4 bytes gives a wrong result. A double needs those bits itself
                    // and gets none.
                    SetXmm(12, {s | (c.isDouble ? 0 : 0xABCD000000000000), 0x5555});
                    Put<u64>(kData, s);
                    // Stale upper bits show a 32-bit write that fails to clear them: 2.5 to
                    // nearest must leave 2, not 0xDEADBEEF00000002.
                    X86Gpr[9] = X86Gpr[kRegRdx] = 0xDEADBEEFDEADBEEF;
                    X86Mxcsr = mode;
                    // 0x05 is REX.R plus REX.B, turning ModRM reg 1 into R9 and rm 4 into XMM12.
                    // The memory form needs neither, but still carries a REX byte, 0x40 or 0x48.
                    const u8 rex = static_cast<u8>((c.wide ? 0x48 : 0x40) | (memory ? 0 : 0x05));
                    // REX has to stand directly before 0F, after the F2 or F3 prefix; a REX placed
                    // earlier would be ignored.
                    Run({c.prefix, rex, 0x0F, c.opcode, memory ? AtRbx(kRegRdx) : RegRm(1, 4)});
                    // With all exceptions masked, even a NaN or an overflow must yield the
                    // indefinite value and a flag, not a fault.
                    ASSERT_EQ(Pending(), -1);
                    ASSERT_EQ(X86Gpr[memory ? kRegRdx : 9], want) << std::hex << s << " mode " << mode;
                    ASSERT_EQ(X86Mxcsr, mode | flags) << std::hex << s;
                    ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                }
            }
        }
    }
}

TEST_F(SseConvertTest, IntegersToScalarsEqualTheHostAndKeepTheOtherElements) {
    struct Case {
        const char* name;
        u8 prefix;
        bool wide;
        HostFromInteger host;
    };
    // The l and q suffixes fix the integer size in the mnemonic and must agree with the register
    // letter and with the wide field.
    const Case cases[] = {
        {"cvtsi2ss r32", 0xF3, false, FROM_INTEGER_HOST("cvtsi2ssl", "k")},
        {"cvtsi2sd r32", 0xF2, false, FROM_INTEGER_HOST("cvtsi2sdl", "k")},
        {"cvtsi2ss r64", 0xF3, true, FROM_INTEGER_HOST("cvtsi2ssq", "q")},
        {"cvtsi2sd r64", 0xF2, true, FROM_INTEGER_HOST("cvtsi2sdq", "q")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64);
        for (u32 mode : kModes) {
            for (u64 v : kIntegers) {
                const V128 before = {0x1122334455667788, 0x99AABBCCDDEEFF00};
                u32 flags = 0;
                const V128 want = c.host(before, v, mode, &flags);
                for (const bool memory : {false, true}) {
                    SetXmm(10, before);
                    // The 32-bit forms also get the full 64-bit value and must ignore its upper
                    // half: 0x7FFFFFFFFFFFFFFF converts as -1 there, and 0x8000000000000000 as 0.
                    X86Gpr[11] = v;
                    Put<u64>(kData, v);
                    X86Mxcsr = mode;
                    // REX.R is set in both forms, making reg 2 XMM10; REX.B is added for the
                    // register form alone, making rm 3 R11.
                    const u8 rex = static_cast<u8>((c.wide ? 0x48 : 0x40) | 0x04 | (memory ? 0 : 0x01));
                    Run({c.prefix, rex, 0x0F, 0x2A, memory ? AtRbx(2) : RegRm(2, 3)});
                    ASSERT_EQ(Pending(), -1);
                    // All 128 bits are compared, so this also proves that the elements above the
                    // converted one survive.
                    ASSERT_EQ(Xmm(10), want) << std::hex << v << " mode " << mode;
                    ASSERT_EQ(X86Mxcsr, mode | flags);
                    ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                }
            }
        }
    }
    // Outside 64-bit code the forms take 32 bits: -1 gives -1.0.
    Enter(Mode::Protected32);
    SetXmm(0, {0x1234, 0x5678});
    X86Gpr[kRegRax] = 0xFFFFFFFF;
    // CVTSI2SD XMM0, EAX: the low half becomes -1.0 (0xBFF0000000000000) and the high half keeps
    // 0x5678.
    Run({0xF2, 0x0F, 0x2A, 0xC0});
    EXPECT_EQ(Xmm(0), (V128{0xBFF0000000000000, 0x5678}));
}

// fromMmx decides which of the two host pointers is set; the other is null and must not be called.
// An empty prefix means singles and 0x66 doubles, which the edge values and source widths below
// rely on.
struct MmxCase {
    const char* name;
    Bytes prefix;
    u8 opcode;
    bool fromMmx;
    HostToMmx toMmx;
    HostFromMmx fromMmxHost;
    void (*helper)();
};
const MmxCase kMmxCases[] = {
    {"cvtpi2ps", {}, 0x2A, true, nullptr, FROM_MMX_HOST("cvtpi2ps"), X86SimdCvtpi2ps},
    {"cvtpi2pd", {0x66}, 0x2A, true, nullptr, FROM_MMX_HOST("cvtpi2pd"), X86SimdCvtpi2pd},
    {"cvttps2pi", {}, 0x2C, false, TO_MMX_HOST("cvttps2pi"), nullptr, X86SimdCvttps2pi},
    {"cvtps2pi", {}, 0x2D, false, TO_MMX_HOST("cvtps2pi"), nullptr, X86SimdCvtps2pi},
    {"cvttpd2pi", {0x66}, 0x2C, false, TO_MMX_HOST("cvttpd2pi"), nullptr, X86SimdCvttpd2pi},
    {"cvtpd2pi", {0x66}, 0x2D, false, TO_MMX_HOST("cvtpd2pi"), nullptr, X86SimdCvtpd2pi},
};

// Builds the source for step i in the layout the form reads. The integer table has 13 entries and
// is run through 24 steps, so the XOR varies the upper dword on the second pass: i = 13 meets
// entry 0 again but gives the dwords 0 and 0xD00.
V128 MmxEdge(const MmxCase& c, u32 i) {
    if (c.opcode == 0x2A) return {kIntegers[i % std::size(kIntegers)] ^ (u64{i} << 40), 0};
    // Two singles, as in i = 0, which pairs 0.0 with -1.0 and converts to 0 and 0xFFFFFFFF. The
    // upper half holds an infinity and a NaN that these forms must not convert; doing so would
    // raise the invalid flag.
    if (c.prefix.empty()) {
        return {kSingles[i % std::size(kSingles)] | u64{kSingles[(i + 5) % std::size(kSingles)]} << 32,
                0x7FC000007F800000};
    }
    return {kDoubles[i % std::size(kDoubles)], kDoubles[(i + 7) % std::size(kDoubles)]};
}

// Every pass starts from an x87 image that differs from the one the transition leaves, so both
// making it and skipping it can be seen.
TEST_F(SseConvertTest, MmxFormsEqualTheHostAndMakeTheTransitionWhereTheyShould) {
    Enter(Mode::Protected32);
    for (const MmxCase& c : kMmxCases) {
        SCOPED_TRACE(c.name);
        for (u32 mode : kModes) {
            for (u32 i = 0; i < std::size(kSingles); ++i) {
                const V128 s = MmxEdge(c, i);
                const V128 before = {0x1111111122222222, 0x3333333344444444};
                for (const bool memory : {false, true}) {
                    X86SaveGuestFpuState();
                    X87SetImageWord(kX87ImageStatus, 0x3800 | 0x0041);  // TOP 7, C0 and IE
                    X87SetImageWord(kX87ImageTag, 0xFFFF);
                    X86MmxActive = 0;
                    // Bits 64-79 of all eight slots get a known marker, so that a write to the
                    // wrong slot is caught as well as a missing one.
                    for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
                    SetMmx(6, 0x5A5A5A5A5A5A5A5A);
                    X86Mxcsr = mode;
                    u32 flags = 0;
                    Bytes code = c.prefix;
                    // The same ModRM fields serve both directions: reg 6 is the destination and rm
                    // 3 the source, and the opcode decides which of them is MMX.
                    code.insert(code.end(), {0x0F, c.opcode, memory ? AtRbx(6) : RegRm(6, 3)});
                    if (c.fromMmx) {
                        // XMM6 from MM3 or [EBX].
                        SetMmx(3, s.lo);
                        Put<u64>(kData, s.lo);
                        SetXmm(6, before);
                        const V128 want = c.fromMmxHost(before, s.lo, mode, &flags);
                        Run(code);
                        ASSERT_EQ(Pending(), -1);
                        ASSERT_EQ(Xmm(6), want) << std::hex << s.lo << " mode " << mode;
                    } else {
                        // MM6 from XMM3 or [EBX].
                        SetXmm(3, s);
                        // All 16 bytes are stored, though the forms from singles read 8; the
                        // infinity and NaN then lie right behind their operand.
                        std::memcpy(machine->Ram() + kData, &s, 16);
                        const u64 want = c.toMmx(s, mode, &flags);
                        Run(code);
                        ASSERT_EQ(Pending(), -1);
                        ASSERT_EQ(Mmx(6), want) << std::hex << s << " mode " << mode;
                    }
                    ASSERT_EQ(X86Mxcsr, mode | flags);
                    ASSERT_EQ(_mm_getcsr(), 0x1F80u);
                    // CVTPI2PS from memory alone leaves the x87 side alone.
                    const bool transition = !(c.opcode == 0x2A && c.prefix.empty() && memory);
                    // The transition sets TOP to 0 and keeps the other status bits, so 0x3841
                    // becomes 0x0041.
                    ASSERT_EQ(ImageWord(kX87ImageStatus), transition ? 0x0041 : 0x3841);
                    // A tag word of 0 marks all eight registers valid, where 0xFFFF had them all
                    // empty.
                    ASSERT_EQ(ImageWord(kX87ImageTag), transition ? 0 : 0xFFFF);
                    ASSERT_EQ(X86MmxActive, transition ? 1 : 0);
                    for (u32 n = 0; n < 8; ++n) {
                        // Writing an MMX register fills the sign and exponent bits of its slot
                        // with ones. Just MM6 as a destination is written by the instruction; a
                        // form that reads MM3 leaves all the markers standing.
                        ASSERT_EQ(SlotTop(n), !c.fromMmx && n == 6 ? 0xFFFF : kSlotTop) << "slot " << n;
                    }
                }
            }
        }
    }
}

// Calls the helpers without decoding an instruction, so the operand pointers and the guest MXCSR
// are the inputs set up here.
TEST_F(SseConvertTest, MmxHelpersWriteTheMmxRuleThroughTheirOperandPointers) {
    Enter(Mode::Protected32);
    for (const MmxCase& c : kMmxCases) {
        // The forms from MMX write an XMM destination, to which the 10-byte slot rule does not
        // apply.
        if (c.fromMmx) continue;
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < std::size(kSingles); ++i) {
            const V128 s = MmxEdge(c, i);
            // Laid out as an x87 slot: 8 value bytes, then the 2 top bytes, which start as
            // something other than 0xFF so that the helper's write is visible.
            u8 slot[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12};
            // A CVT(T)PS2PI source of its 8 bytes only.
            std::vector<u8> source(c.prefix.empty() ? 8 : 16);
            std::memcpy(source.data(), &s, source.size());
            X86HelperDest = slot;
            X86HelperSource = source.data();
            // Rounding toward zero, so the CVT forms must truncate here just as the CVTT forms do.
            X86Mxcsr = 0x7F80;
            c.helper();
            u32 flags = 0;
            u64 got;
            std::memcpy(&got, slot, 8);
            ASSERT_EQ(got, c.toMmx(c.prefix.empty() ? V128{s.lo, 0} : s, 0x7F80, &flags));
            ASSERT_EQ(slot[8], 0xFF);
            ASSERT_EQ(slot[9], 0xFF);
        }
    }
}

// Worked by hand.
TEST_F(SseConvertTest, RoundingAndIndefiniteOfKnownValues) {
    Enter(Mode::Long64);
    // Sources are bit patterns and results whole RAX values, so a 32-bit -2 appears as 0xFFFFFFFE
    // with zeros above. Nearest breaks ties to even: 2.5 gives 2, 3.5 gives 4. The last two rows
    // convert the same -2^31 - 1, which fits in RAX but gives the indefinite 0x80000000 in EAX.
    const struct {
        const char* name;
        Bytes code;  // RAX from XMM0
        u64 source;
        u32 mxcsr;
        u64 want;
    } known[] = {
        {"CVTTSS2SI 2.9", {0xF3, 0x0F, 0x2C, 0xC0}, 0x4039999A, 0x1F80, 2},
        {"CVTTSS2SI -2.9", {0xF3, 0x0F, 0x2C, 0xC0}, 0xC039999A, 0x1F80, 0xFFFFFFFE},
        {"CVTSS2SI 2.5 nearest", {0xF3, 0x0F, 0x2D, 0xC0}, 0x40200000, 0x1F80, 2},
        {"CVTSS2SI 3.5 nearest", {0xF3, 0x0F, 0x2D, 0xC0}, 0x40600000, 0x1F80, 4},
        {"CVTSS2SI 2.5 up", {0xF3, 0x0F, 0x2D, 0xC0}, 0x40200000, 0x5F80, 3},
        {"CVTSS2SI -2.5 down", {0xF3, 0x0F, 0x2D, 0xC0}, 0xC0200000, 0x3F80, 0xFFFFFFFD},
        {"CVTTSS2SI 3e9", {0xF3, 0x0F, 0x2C, 0xC0}, 0x4F32D05E, 0x1F80, 0x80000000},
        {"CVTTSS2SI -3e9", {0xF3, 0x0F, 0x2C, 0xC0}, 0xCF32D05E, 0x1F80, 0x80000000},
        {"CVTTSS2SI infinity", {0xF3, 0x0F, 0x2C, 0xC0}, 0x7F800000, 0x1F80, 0x80000000},
        {"CVTTSS2SI NaN", {0xF3, 0x0F, 0x2C, 0xC0}, 0x7FC00000, 0x1F80, 0x80000000},
        {"CVTTSD2SI rax 1e19", {0xF2, 0x48, 0x0F, 0x2C, 0xC0}, 0x43E158E460913D00, 0x1F80, 0x8000000000000000},
        {"CVTTSD2SI rax -2^31 - 1", {0xF2, 0x48, 0x0F, 0x2C, 0xC0}, 0xC1E0000000200000, 0x1F80,
         0xFFFFFFFF7FFFFFFF},
        {"CVTTSD2SI eax -2^31 - 1", {0xF2, 0x0F, 0x2C, 0xC0}, 0xC1E0000000200000, 0x1F80, 0x80000000},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.name);
        SetXmm(0, {k.source, 0});
        X86Gpr[kRegRax] = 0xDEADBEEFDEADBEEF;
        X86Mxcsr = k.mxcsr;
        Run(k.code);
        ASSERT_EQ(Pending(), -1);
        // EXPECT rather than ASSERT, so a wrong value in one row does not stop the rows after it.
        EXPECT_EQ(X86Gpr[kRegRax], k.want);
    }
}

}  // namespace
