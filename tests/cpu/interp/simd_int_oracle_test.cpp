// The packed-integer forms of the two-byte map (unpacks, packs, compares,
// arithmetic, logic, multiplies, averages, sums of differences and shifts
// by a register) against the host's own instruction over the edge table:
// register, same-register and memory sources, MMX and XMM, through the
// interpreter and through the helpers' protocol; the MMX write rule and
// the x87 side of each form.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

// Each row feeds every test below: the opcode byte builds the guest instruction, the host
// functions give the expected result and the helpers are called directly. The two Mm pointers must
// be null together, since the helper test checks helperMm and then calls hostMm.
struct PackedCase {
    u8 opcode;
    const char* name;
    HostMm hostMm;  // null: no MMX form
    HostXmm hostXmm;
    X86SimdHelper helperMm;
    X86SimdHelper helperXmm;
};

// The text must be a string literal, because it is both the trace name and part of the asm string.
// The helper name is pasted: Paddb gives X86SimdPaddbMm and X86SimdPaddbXmm.
#define BOTH(op, text, helper) \
    {op, text, SIMD_HOST_MM(text), SIMD_HOST_XMM(text), X86Simd##helper##Mm, X86Simd##helper##Xmm}
// For the two quadword unpacks, which have no MMX encoding; the null Mm pointers make the MMX
// loops skip the row.
#define XMM_ONLY(op, text, helper) {op, text, nullptr, SIMD_HOST_XMM(text), nullptr, X86Simd##helper##Xmm}

// A new row is enough to put an instruction through all the tests of this class, provided it takes
// two operands and no immediate: the loops append nothing after the ModRM byte and its
// displacement.
const PackedCase kCases[] = {
    BOTH(0x60, "punpcklbw", Punpcklbw),
    BOTH(0x61, "punpcklwd", Punpcklwd),
    BOTH(0x62, "punpckldq", Punpckldq),
    BOTH(0x63, "packsswb", Packsswb),
    BOTH(0x64, "pcmpgtb", Pcmpgtb),
    BOTH(0x65, "pcmpgtw", Pcmpgtw),
    BOTH(0x66, "pcmpgtd", Pcmpgtd),
    BOTH(0x67, "packuswb", Packuswb),
    BOTH(0x68, "punpckhbw", Punpckhbw),
    BOTH(0x69, "punpckhwd", Punpckhwd),
    BOTH(0x6A, "punpckhdq", Punpckhdq),
    BOTH(0x6B, "packssdw", Packssdw),
    XMM_ONLY(0x6C, "punpcklqdq", Punpcklqdq),
    XMM_ONLY(0x6D, "punpckhqdq", Punpckhqdq),
    BOTH(0x74, "pcmpeqb", Pcmpeqb),
    BOTH(0x75, "pcmpeqw", Pcmpeqw),
    BOTH(0x76, "pcmpeqd", Pcmpeqd),
    BOTH(0xD1, "psrlw", Psrlw),
    BOTH(0xD2, "psrld", Psrld),
    BOTH(0xD3, "psrlq", Psrlq),
    BOTH(0xD4, "paddq", Paddq),
    BOTH(0xD5, "pmullw", Pmullw),
    BOTH(0xD8, "psubusb", Psubusb),
    BOTH(0xD9, "psubusw", Psubusw),
    BOTH(0xDA, "pminub", Pminub),
    BOTH(0xDB, "pand", Pand),
    BOTH(0xDC, "paddusb", Paddusb),
    BOTH(0xDD, "paddusw", Paddusw),
    BOTH(0xDE, "pmaxub", Pmaxub),
    BOTH(0xDF, "pandn", Pandn),
    BOTH(0xE0, "pavgb", Pavgb),
    BOTH(0xE1, "psraw", Psraw),
    BOTH(0xE2, "psrad", Psrad),
    BOTH(0xE3, "pavgw", Pavgw),
    BOTH(0xE4, "pmulhuw", Pmulhuw),
    BOTH(0xE5, "pmulhw", Pmulhw),
    BOTH(0xE8, "psubsb", Psubsb),
    BOTH(0xE9, "psubsw", Psubsw),
    BOTH(0xEA, "pminsw", Pminsw),
    BOTH(0xEB, "por", Por),
    BOTH(0xEC, "paddsb", Paddsb),
    BOTH(0xED, "paddsw", Paddsw),
    BOTH(0xEE, "pmaxsw", Pmaxsw),
    BOTH(0xEF, "pxor", Pxor),
    BOTH(0xF1, "psllw", Psllw),
    BOTH(0xF2, "pslld", Pslld),
    BOTH(0xF3, "psllq", Psllq),
    BOTH(0xF4, "pmuludq", Pmuludq),
    BOTH(0xF5, "pmaddwd", Pmaddwd),
    BOTH(0xF6, "psadbw", Psadbw),
    BOTH(0xF8, "psubb", Psubb),
    BOTH(0xF9, "psubw", Psubw),
    BOTH(0xFA, "psubd", Psubd),
    BOTH(0xFB, "psubq", Psubq),
    BOTH(0xFC, "paddb", Paddb),
    BOTH(0xFD, "paddw", Paddw),
    BOTH(0xFE, "paddd", Paddd),
};

// XMM operands from the edge table: (i, j) picks two of its values.
V128 EdgePair(u32 i, u32 j) { return {kEdges[i % std::size(kEdges)], kEdges[j % std::size(kEdges)]}; }

// Splits the fixture's Run in two, so the code bytes are written once per form and not once per
// operand pair. Nothing here sets JitCurEntry, unlike Run.
class SimdIntOracleTest : public SimdTest {
protected:
    // The instruction loaded once, run again for every operand pair.
    void Load(const Bytes& code) { machine->Load(X86SegCs.Base + kCode, code); }
    void Again() {
        // The previous run moved RIP past the instruction, so it is rewound each time. The pending
        // exception is cleared too, or an earlier fault would be taken for one of this run.
        X86Rip = kCode;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
    }
};

TEST_F(SimdIntOracleTest, MmxFormsEqualTheHostsInstructionForRegisterSameRegisterAndMemorySources) {
    Enter(Mode::Protected32);
    for (const PackedCase& c : kCases) {
        if (!c.hostMm) continue;
        SCOPED_TRACE(c.name);
        // MM2 = MM2 op MM5.
        const Bytes reg = Insn({}, c.opcode, {RegRm(2, 5)});
        Load(reg);
        for (u64 a : kEdges) {
            for (u64 b : kEdges) {
                SetMmx(2, a);
                SetMmx(5, b);
                // The previous pair left 0xFFFF here. Without the reset, the check of the slot top
                // below would pass even if this run never wrote it.
                SetSlotTop(2, kSlotTop);
                // The oracle runs in the host's own MM0 and MM1 and ends with EMMS, so guest FPU
                // state must be back in the image before it is called.
                X86SaveGuestFpuState();
                const u64 want = c.hostMm(a, b);
                Again();
                ASSERT_EQ(Pending(), -1);
                ASSERT_EQ(Mmx(2), want) << std::hex << a << " " << b;
                ASSERT_EQ(Mmx(5), b);
                ASSERT_EQ(SlotTop(2), 0xFFFF);
                // The source slot keeps its old top word: only a written register gets 0xFFFF.
                ASSERT_EQ(SlotTop(5), kSlotTop);
            }
        }
        // MM3 = MM3 op MM3.
        Load(Insn({}, c.opcode, {RegRm(3, 3)}));
        // With one register as both operands, a form that stored result lanes before reading all
        // its source lanes would go wrong. PUNPCKLBW of 0x0123456789ABCDEF with itself must give
        // 0x8989ABABCDCDEFEF.
        for (u64 a : kEdges) {
            SetMmx(3, a);
            X86SaveGuestFpuState();
            const u64 want = c.hostMm(a, a);
            Again();
            ASSERT_EQ(Mmx(3), want) << std::hex << a;
        }
        // MM6 = MM6 op [EBX].
        Load(Insn({}, c.opcode, {AtRbx(6)}));
        for (u64 b : kEdges) {
            // The destination stays fixed while the memory operand sweeps the table. Its words are
            // two negative and two positive ones, so signed and unsigned lanes are both present.
            const u64 a = 0x5A5AA5A5C3C33C3Cull;
            Put<u64>(kData, b);
            SetMmx(6, a);
            X86SaveGuestFpuState();
            const u64 want = c.hostMm(a, b);
            Again();
            ASSERT_EQ(Pending(), -1);
            ASSERT_EQ(Mmx(6), want) << std::hex << b;
        }
    }
}

TEST_F(SimdIntOracleTest, XmmFormsEqualTheHostsInstructionAndLeaveTheX87StateAndTheUpperSlotAlone) {
    Enter(Mode::Protected32);
    // Fills the 48 bytes above each XMM register with a marker, which UpperUntouched looks for
    // after each form.
    for (u32 n = 0; n < 8; ++n) std::memset(X86VectorFile + 64 * n + 16, 0xC7, 48);
    // Taken once before the loop: an XMM form must not make the MMX transition, so both words have
    // to read the same after every form.
    const u16 status = ImageWord(kX87ImageStatus), tags = ImageWord(kX87ImageTag);
    for (const PackedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Load(Insn({0x66}, c.opcode, {RegRm(1, 6)}));
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                // The offsets give the two halves of an operand different values, so swapped or
                // mixed-up quadwords show. Indexes wrap in EdgePair: i = 12 pairs entry 12 with
                // entry 17 % 16 = 1.
                const V128 a = EdgePair(i, i + 5), b = EdgePair(j, j + 3);
                SetXmm(1, a);
                SetXmm(6, b);
                Again();
                ASSERT_EQ(Pending(), -1);
                ASSERT_EQ(Xmm(1), c.hostXmm(a, b));
                ASSERT_EQ(Xmm(6), b);
            }
        }
        Load(Insn({0x66}, c.opcode, {RegRm(4, 4)}));
        for (u32 i = 0; i < 16; ++i) {
            const V128 a = EdgePair(i, i + 7);
            SetXmm(4, a);
            Again();
            ASSERT_EQ(Xmm(4), c.hostXmm(a, a));
        }
        // A misaligned m128 source is read like an aligned one.
        Load(Insn({0x66}, c.opcode, {0x43, 0x01}));  // [EBX + 1]
        for (u32 j = 0; j < 16; ++j) {
            const V128 a = EdgePair(j + 2, j + 9), b = EdgePair(j, j + 11);
            // Copied straight into guest RAM at 0x3001, the address that EBX + 1 forms. The oracle
            // loads with movdqu, so its own result doesn't depend on alignment.
            std::memcpy(machine->Ram() + kData + 1, &b, 16);
            SetXmm(0, a);
            Again();
            ASSERT_EQ(Pending(), -1);
            ASSERT_EQ(Xmm(0), c.hostXmm(a, b));
        }
        for (u32 n = 0; n < 8; ++n) ASSERT_TRUE(UpperUntouched(n, 0xC7));
        ASSERT_EQ(ImageWord(kX87ImageStatus), status);
        ASSERT_EQ(ImageWord(kX87ImageTag), tags);
    }
}

TEST_F(SimdIntOracleTest, XmmFormsReachTheUpperRegistersWithRexInLongModeWhileMmxFormsIgnoreRex) {
    Enter(Mode::Long64);
    const V128 a = {0x0123456789ABCDEF, 0x8000000080000000}, b = {0xFFFF0000FFFF0001, 0x7F7F7F7F80808080};
    for (const PackedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // REX.R and REX.B: XMM9 = XMM9 op XMM14.
        SetXmm(9, a);
        SetXmm(14, b);
        // XMM1 and XMM6 are what the same ModRM byte names without REX. If the prefix were lost,
        // the instruction would work on these zeros and leave XMM9 unwritten.
        SetXmm(1, {});
        SetXmm(6, {});
        // 0x45 is REX.R plus REX.B, adding 8 to each field: 1 becomes 9 and 6 becomes 14. REX has
        // to stand directly before 0F, hence after 0x66.
        Run({0x66, 0x45, 0x0F, c.opcode, RegRm(1, 6)});
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(Xmm(9), c.hostXmm(a, b));
        EXPECT_EQ(Xmm(1), V128{});
        if (!c.hostMm) continue;
        // The same REX on an MMX form: MM1 = MM1 op MM6.
        SetMmx(1, a.lo);
        SetMmx(6, b.lo);
        X86SaveGuestFpuState();
        const u64 want = c.hostMm(a.lo, b.lo);
        // There are only eight MMX registers, so both extension bits are ignored and the ModRM
        // byte still names MM1 and MM6.
        Run({0x45, 0x0F, c.opcode, RegRm(1, 6)});
        ASSERT_EQ(Pending(), -1);
        EXPECT_EQ(Mmx(1), want);
    }
}

TEST_F(SimdIntOracleTest, HelpersEqualTheHostsInstructionThroughTheirOperandPointers) {
    Enter(Mode::Protected32);
    for (const PackedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                if (c.helperMm) {
                    // An x87 slot: the value, then its sign-and-exponent word.
                    u8 slot[10], source[8];
                    std::memcpy(slot, &kEdges[i], 8);
                    // Little-endian 0x1234, the same as kSlotTop, so the 0xFFFF checked below can
                    // only come from the helper.
                    slot[8] = 0x34, slot[9] = 0x12;
                    std::memcpy(source, &kEdges[j], 8);
                    X86HelperDest = slot;
                    X86HelperSource = source;
                    c.helperMm();
                    // The helper may leave state in the host unit, and the oracle that follows
                    // uses that unit and empties it.
                    X86SaveGuestFpuState();
                    u64 got;
                    std::memcpy(&got, slot, 8);
                    ASSERT_EQ(got, c.hostMm(kEdges[i], kEdges[j]));
                    // The AND is 0xFF only when both bytes are 0xFF.
                    ASSERT_EQ(slot[8] & slot[9], 0xFF);
                    // The same storage as both operands.
                    X86HelperSource = slot;
                    // The first call overwrote the value, so it is put back; X86HelperDest still
                    // points at the slot, which makes source and destination the same storage.
                    std::memcpy(slot, &kEdges[i], 8);
                    c.helperMm();
                    std::memcpy(&got, slot, 8);
                    ASSERT_EQ(got, c.hostMm(kEdges[i], kEdges[i]));
                }
                // Twice the operand size: the upper 16 bytes are a guard that shows a helper
                // writing beyond its 128 bits.
                u8 register16[32];
                std::memset(register16, 0xC7, sizeof(register16));
                V128 a = EdgePair(i, j + 1), b = EdgePair(j, i + 4);
                std::memcpy(register16, &a, 16);
                X86HelperDest = register16;
                X86HelperSource = &b;
                c.helperXmm();
                V128 got;
                std::memcpy(&got, register16, 16);
                ASSERT_EQ(got, c.hostXmm(a, b));
                for (u32 k = 16; k < 32; ++k) ASSERT_EQ(register16[k], 0xC7);
            }
        }
    }
}

// The x87 side of an MMX form: TOP 0, every tag valid, MMX in use; only
// the written register's slot gets 0xFFFF in bytes 8-9.
TEST_F(SimdIntOracleTest, MmxFormsMakeTheMmxTransitionAndMarkOnlyTheirDestination) {
    Enter(Mode::Protected32);
    for (const PackedCase& c : kCases) {
        if (!c.hostMm) continue;
        SCOPED_TRACE(c.name);
        // Saved first, so that the words set by hand below go into an up-to-date image and are not
        // overwritten by a later save.
        X86SaveGuestFpuState();
        X87SetImageWord(kX87ImageStatus, 0x3800 | 0x0041);  // TOP 7, C0 and IE
        // Every tag starts as empty and X86MmxActive as 0, the opposite of what the transition
        // must leave, so each check below needs a real write.
        X87SetImageWord(kX87ImageTag, 0xFFFF);
        X86MmxActive = 0;
        for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
        Run(Insn({}, c.opcode, {RegRm(7, 0)}));
        ASSERT_EQ(Pending(), -1);
        // Only TOP, bits 11-13, is cleared (7 << 11 is 0x3800); the low status bits survive.
        EXPECT_EQ(ImageWord(kX87ImageStatus), 0x0041);
        EXPECT_EQ(ImageWord(kX87ImageTag), 0);
        EXPECT_EQ(X86MmxActive, 1);
        for (u32 n = 0; n < 8; ++n) EXPECT_EQ(SlotTop(n), n == 7 ? 0xFFFF : kSlotTop) << "slot " << n;
    }
}

}  // namespace
