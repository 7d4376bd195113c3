// The SSSE3 forms (0F 38 00-0B, 1C-1E, 0F 3A 0F) against the host's own
// instruction over the edge table: MMX and XMM, register, same-register
// and memory sources, through the interpreter and through the helpers'
// protocol; PALIGNR for every immediate byte; the MMX write rule and the x87
// side of the MMX forms.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

// One row ties an opcode byte to four ways of computing it: the host's instruction in both widths,
// which gives the expected value, and the two helpers that one test calls directly. The
// interpreter is reached through the opcode alone.
struct Ssse3Case {
    u8 opcode;
    const char* name;
    HostMm hostMm;
    HostXmm hostXmm;
    X86SimdHelper helperMm, helperXmm;
};

// The mnemonic string picks the host instruction, and the pasted name picks the helpers: Pshufb
// gives X86SimdPshufbMm and X86SimdPshufbXmm. A mismatch between the two still compiles and shows
// up only as a failed comparison.
#define BOTH(op, text, helper) \
    {op, text, SIMD_HOST_MM(text), SIMD_HOST_XMM(text), X86Simd##helper##Mm, X86Simd##helper##Xmm}

// PALIGNR has no row because it takes an immediate byte and sits in the 0F 3A map; it has its own
// test.
const Ssse3Case kCases[] = {
    BOTH(0x00, "pshufb", Pshufb),     BOTH(0x01, "phaddw", Phaddw),       BOTH(0x02, "phaddd", Phaddd),
    BOTH(0x03, "phaddsw", Phaddsw),   BOTH(0x04, "pmaddubsw", Pmaddubsw), BOTH(0x05, "phsubw", Phsubw),
    BOTH(0x06, "phsubd", Phsubd),     BOTH(0x07, "phsubsw", Phsubsw),     BOTH(0x08, "psignb", Psignb),
    BOTH(0x09, "psignw", Psignw),     BOTH(0x0A, "psignd", Psignd),       BOTH(0x0B, "pmulhrsw", Pmulhrsw),
    BOTH(0x1C, "pabsb", Pabsb),       BOTH(0x1D, "pabsw", Pabsw),         BOTH(0x1E, "pabsd", Pabsd),
};

// Both indices wrap at the table size, so callers may add any offset to a loop counter to vary how
// the low and high halves are paired.
V128 EdgePair(u32 i, u32 j) { return {kEdges[i % std::size(kEdges)], kEdges[j % std::size(kEdges)]}; }

// The immediate is part of the host instruction's encoding, so it can't be passed at run time.
// ImmTable later builds a table with one function for each byte value.
MAP38_HOST_MM_IMM(HostPalignrMm, "palignr");
MAP38_HOST_XMM_IMM(HostPalignrXmm, "palignr");

class Ssse3OracleTest : public ThreeByteTest {
protected:
    // The base fixture is set up first. A skip raised in SetUp keeps the test body from running,
    // so no host SSSE3 instruction is executed on a machine without it.
    void SetUp() override {
        ThreeByteTest::SetUp();
        if (!HostHas("ssse3")) GTEST_SKIP() << "the host has no SSSE3 to compare with";
    }
};

TEST_F(Ssse3OracleTest, MmxFormsEqualTheHostsForRegisterSameRegisterAndMemorySources) {
    EnterWithFeatures(Mode::Protected32);
    X86Cr4 &= ~kCr4Osfxsr;  // MMX forms make no OSFXSR test
    for (const Ssse3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The instruction is loaded once per form and Again reruns it for each pair of operands;
        // register 2 is the destination and 5 the source.
        Load(Map38({}, c.opcode, {RegRm(2, 5)}));
        for (u64 a : kEdges) {
            for (u64 b : kEdges) {
                SetMmx(2, a);
                SetMmx(5, b);
                // The previous pass left 0xFFFF here, so the marker is put back to prove that this
                // run writes it.
                SetSlotTop(2, kSlotTop);
                // The host's MMX instruction uses the registers that alias the host's x87 stack,
                // so the guest's FPU state is saved before the host function is called.
                X86SaveGuestFpuState();
                const u64 want = c.hostMm(a, b);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(Mmx(2), want) << std::hex << a << " " << b;
                ASSERT_EQ(Mmx(5), b);
                ASSERT_EQ(SlotTop(2), 0xFFFF);
                ASSERT_EQ(SlotTop(5), kSlotTop);
            }
        }
        // With one register as both operands, a form that stores part of its result before it has
        // read all of its source gives a wrong answer. The horizontal adds and the shuffle are the
        // most exposed.
        Load(Map38({}, c.opcode, {RegRm(3, 3)}));
        for (u64 a : kEdges) {
            SetMmx(3, a);
            X86SaveGuestFpuState();
            const u64 want = c.hostMm(a, a);
            Again();
            ASSERT_EQ(Mmx(3), want) << std::hex << a;
        }
        Load(Map38({}, c.opcode, {AtRbx(6)}));
        for (u64 b : kEdges) {
            const u64 a = 0x5A5AA5A5C3C33C3Cull;
            Put<u64>(kData, b);
            SetMmx(6, a);
            X86SaveGuestFpuState();
            const u64 want = c.hostMm(a, b);
            Again();
            ASSERT_TRUE(Completed());
            ASSERT_EQ(Mmx(6), want) << std::hex << b;
        }
    }
}

TEST_F(Ssse3OracleTest, XmmFormsEqualTheHostsAndLeaveTheX87StateAndTheUpperSlotAlone) {
    EnterWithFeatures(Mode::Protected32);
    // Bytes 16 to 63 of each 64-byte register slot get a pattern, so a write beyond the low 128
    // bits is seen.
    for (u32 n = 0; n < 8; ++n) std::memset(X86VectorFile + 64 * n + 16, 0xC7, 48);
    // Taken once, before any form runs; nothing below resets these words, so a change made by one
    // form would also fail the checks of that form.
    const u16 status = ImageWord(kX87ImageStatus), tags = ImageWord(kX87ImageTag);
    for (const Ssse3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Load(Map38({0x66}, c.opcode, {RegRm(1, 6)}));
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                const V128 a = EdgePair(i, i + 5), b = EdgePair(j, j + 3);
                SetXmm(1, a);
                SetXmm(6, b);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(Xmm(1), c.hostXmm(a, b));
                ASSERT_EQ(Xmm(6), b);
            }
        }
        Load(Map38({0x66}, c.opcode, {RegRm(4, 4)}));
        for (u32 i = 0; i < 16; ++i) {
            const V128 a = EdgePair(i, i + 7);
            SetXmm(4, a);
            Again();
            ASSERT_EQ(Xmm(4), c.hostXmm(a, a));
        }
        // [EBX + 1]: misaligned.
        Load(Map38({0x66}, c.opcode, {0x43, 0x01}));
        for (u32 j = 0; j < 16; ++j) {
            const V128 a = EdgePair(j + 2, j + 9), b = EdgePair(j, j + 11);
            std::memcpy(machine->Ram() + kData + 1, &b, 16);
            SetXmm(0, a);
            Again();
            ASSERT_TRUE(Completed());
            ASSERT_EQ(Xmm(0), c.hostXmm(a, b));
        }
        for (u32 n = 0; n < 8; ++n) ASSERT_TRUE(UpperUntouched(n, 0xC7));
        ASSERT_EQ(ImageWord(kX87ImageStatus), status);
        ASSERT_EQ(ImageWord(kX87ImageTag), tags);
    }
}

TEST_F(Ssse3OracleTest, XmmFormsTakeRexInLongModeWhileMmxFormsIgnoreIt) {
    EnterWithFeatures(Mode::Long64);
    const V128 a = {0x0123456789ABCDEF, 0x8000000080000000}, b = {0xFFFF0000FFFF0001, 0x7F7F7F7F80808080};
    for (const Ssse3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetXmm(9, a);
        SetXmm(14, b);
        SetXmm(1, {});
        // REX 45h sets R and B, turning reg 1 into XMM9 and r/m 6 into XMM14. XMM1 was zeroed so
        // that a result sent to the unextended number would show.
        Load({0x66, 0x45, 0x0F, 0x38, c.opcode, RegRm(1, 6)});
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(Xmm(9), c.hostXmm(a, b));
        EXPECT_EQ(Xmm(1), V128{});
        SetMmx(1, a.lo);
        SetMmx(6, b.lo);
        X86SaveGuestFpuState();
        const u64 want = c.hostMm(a.lo, b.lo);
        Load({0x45, 0x0F, 0x38, c.opcode, RegRm(1, 6)});
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(Mmx(1), want);
    }
}

TEST_F(Ssse3OracleTest, PalignrEqualsTheHostsForEveryImmediate) {
    EnterWithFeatures(Mode::Protected32);
    const auto mm = ImmTable<HostMm, HostPalignrMm>();
    const auto xmm = ImmTable<HostXmm, HostPalignrXmm>();
    for (u32 imm = 0; imm < 256; ++imm) {
        const u8 i8 = static_cast<u8>(imm);
        for (u32 i = 0; i < 8; ++i) {
            // Indexed without wrapping: i + 8 reaches 15, so the edge table needs at least 16
            // entries.
            const u64 a = kEdges[i + 5], b = kEdges[i + 8];
            Load(Map3A({}, 0x0F, {RegRm(2, 7), i8}));
            SetMmx(2, a);
            SetMmx(7, b);
            X86SaveGuestFpuState();
            const u64 wantMm = mm[imm](a, b);
            Again();
            ASSERT_TRUE(Completed());
            ASSERT_EQ(Mmx(2), wantMm) << "imm " << imm;
            ASSERT_EQ(SlotTop(2), 0xFFFF);
            const V128 x = EdgePair(i + 1, i + 12), y = EdgePair(i + 13, i + 4);
            Load(Map3A({0x66}, 0x0F, {RegRm(3, 5), i8}));
            SetXmm(3, x);
            SetXmm(5, y);
            Again();
            ASSERT_TRUE(Completed());
            ASSERT_EQ(Xmm(3), xmm[imm](x, y)) << "imm " << imm;
            // The helpers with the immediate in X86JumpTarget.
            u8 slot[10];
            std::memcpy(slot, &a, 8);
            slot[8] = slot[9] = 0;
            X86HelperDest = slot;
            X86HelperSource = const_cast<u64*>(&b);
            // The bits above the immediate are all ones, for example 0xFFFFFF05 for 5, so a helper
            // that uses more than the low byte fails.
            X86JumpTarget = 0xFFFFFF00u | imm;
            X86SimdPalignrMm();
            u64 got;
            std::memcpy(&got, slot, 8);
            ASSERT_EQ(got, wantMm) << "imm " << imm;
            ASSERT_EQ(slot[8] & slot[9], 0xFF);
            V128 reg = x;
            X86HelperDest = &reg;
            X86HelperSource = const_cast<V128*>(&y);
            X86SimdPalignrXmm();
            ASSERT_EQ(reg, xmm[imm](x, y)) << "imm " << imm;
            // Both pointers on one register.
            reg = x;
            // The destination pointer and the immediate are not set again, so this call relies on
            // the previous one having left both alone.
            X86HelperSource = &reg;
            X86SimdPalignrXmm();
            ASSERT_EQ(reg, xmm[imm](x, x)) << "imm " << imm;
        }
    }
}

TEST_F(Ssse3OracleTest, HelpersEqualTheHostsThroughTheirOperandPointers) {
    Enter(Mode::Protected32);
    for (const Ssse3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                u8 slot[10], source[8];
                std::memcpy(slot, &kEdges[i], 8);
                slot[8] = 0x34, slot[9] = 0x12;
                std::memcpy(source, &kEdges[j], 8);
                X86HelperDest = slot;
                X86HelperSource = source;
                c.helperMm();
                u64 got;
                std::memcpy(&got, slot, 8);
                ASSERT_EQ(got, c.hostMm(kEdges[i], kEdges[j]));
                ASSERT_EQ(slot[8] & slot[9], 0xFF);
                // The source now aliases the destination. Only the eight data bytes are reloaded,
                // as the two top bytes were already checked.
                X86HelperSource = slot;
                std::memcpy(slot, &kEdges[i], 8);
                c.helperMm();
                std::memcpy(&got, slot, 8);
                ASSERT_EQ(got, c.hostMm(kEdges[i], kEdges[i]));
                u8 reg[32];
                std::memset(reg, 0xC7, sizeof(reg));
                const V128 a = EdgePair(i, j + 1), b = EdgePair(j, i + 4);
                std::memcpy(reg, &a, 16);
                X86HelperDest = reg;
                X86HelperSource = const_cast<V128*>(&b);
                c.helperXmm();
                V128 out;
                std::memcpy(&out, reg, 16);
                ASSERT_EQ(out, c.hostXmm(a, b));
                for (u32 k = 16; k < 32; ++k) ASSERT_EQ(reg[k], 0xC7);
                // The register still holds the first result, so the expected value is computed
                // from out, not from a.
                X86HelperSource = reg;
                c.helperXmm();
                V128 again;
                std::memcpy(&again, reg, 16);
                ASSERT_EQ(again, c.hostXmm(out, out));
            }
        }
    }
}

// TOP 0, every tag valid, MMX in use; only the destination's slot marked.
TEST_F(Ssse3OracleTest, MmxFormsMakeTheMmxTransitionAndMarkOnlyTheirDestination) {
    EnterWithFeatures(Mode::Protected32);
    for (const Ssse3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        X86SaveGuestFpuState();
        // Starts from TOP 7 with two exception flags set and, below, every tag empty. The
        // transition must clear TOP but keep the flags, so 0x3841 becomes 0x0041, and the tag word
        // goes from 0xFFFF to 0.
        X87SetImageWord(kX87ImageStatus, 0x3800 | 0x0041);
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        X86MmxActive = 0;
        for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
        Load(Map38({}, c.opcode, {RegRm(7, 0)}));
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(ImageWord(kX87ImageStatus), 0x0041);
        EXPECT_EQ(ImageWord(kX87ImageTag), 0);
        EXPECT_EQ(X86MmxActive, 1);
        for (u32 n = 0; n < 8; ++n) EXPECT_EQ(SlotTop(n), n == 7 ? 0xFFFF : kSlotTop) << "slot " << n;
    }
}

}  // namespace
