// The VEX prefixes C4 and C5 with the vector moves of their 0F map: what
// each move writes and clears in the 64-byte register slot, the alignment of
// the aligned forms, the prefix and field checks, the mode, feature and
// control-register gates and their order, the register extensions of 64-bit
// code, faults leaving the destination alone, the cycles.
#include <cstring>

#include "simd_fixture.h"

namespace {

using namespace simdtest;

constexpr i32 kUd = 6, kNm = 7, kGp = 13, kPf = 14;
constexpr u64 kCr4Osxsave = 1u << 18;
constexpr u8 kFill = 0xA5;

// C5 R̄vvvv̄Lpp opcode ModRM: no REX.R, vvvv 1111 unless given.
Bytes Vex2(u8 pp, bool l, u8 opcode, u8 modrm, u8 vvvv = 0) {
    return {0xC5, static_cast<u8>(0x80 | (~vvvv & 15) << 3 | (l ? 4 : 0) | pp), opcode, modrm};
}
// C4 R̄X̄B̄mmmmm Wvvvv̄Lpp opcode ModRM; r and b are the REX.R and REX.B bits.
Bytes Vex3(u8 map, bool w, u8 pp, bool l, u8 opcode, u8 modrm, bool r = false, bool b = false) {
    return {0xC4, static_cast<u8>((r ? 0 : 0x80) | 0x40 | (b ? 0 : 0x20) | map),
            static_cast<u8>((w ? 0x80 : 0) | 0x78 | (l ? 4 : 0) | pp), opcode, modrm};
}
constexpr u8 kNone = 0, k66 = 1, kF3 = 2, kF2 = 3;

class VexTest : public SimdTest {
protected:
    // The guest-visible words of no model here report AVX (the support
    // filter clears it), so the gate is opened by hand: AVX in leaf 1 ECX,
    // CR4.OSXSAVE and XCR0 with the AVX state; every vector slot filled with
    // kFill.
    void EnterAvx(Mode mode) {
        Enter(mode);
        X86FeatureWords.leaf1Ecx |= 1u << 28;
        X86Cr4 |= kCr4Osxsave;
        X86Xcr0 = 7;
        std::memset(X86VectorFile, kFill, 16 * 64);
    }
    static u8* Slot(u32 n) { return X86VectorFile + 64 * n; }
    // Bytes from..63 of slot n are zero.
    static bool ClearedFrom(u32 n, u32 from) {
        for (u32 i = from; i < 64; ++i) {
            if (Slot(n)[i] != 0) return false;
        }
        return true;
    }
    static void Pattern(u8* at, u32 bytes, u8 seed) {
        for (u32 i = 0; i < bytes; ++i) at[i] = static_cast<u8>(seed + i);
    }
};

TEST_F(VexTest, LoadsWriteTheirWidthAndClearTheRestOfTheSlot) {
    struct Load {
        const char* name;
        Bytes code;    // destination XMM2, source [rBX] (or XMM5 / ECX for register forms)
        bool memory;
        u32 bytes;     // moved
    };
    const u8 mem = 0x13;  // reg 2, [ebx]
    const u8 reg = 0xD5;  // reg 2, rm 5
    const u8 gpr = 0xD1;  // reg 2, ecx
    const Load cases[] = {
        {"VMOVAPS xmm2, [ebx]", Vex2(kNone, false, 0x28, mem), true, 16},
        {"VMOVAPD ymm2, [ebx]", Vex2(k66, true, 0x28, mem), true, 32},
        {"VMOVDQA xmm2, [ebx]", Vex2(k66, false, 0x6F, mem), true, 16},
        {"VMOVDQA ymm2, [ebx]", Vex2(k66, true, 0x6F, mem), true, 32},
        {"VMOVDQU xmm2, [ebx]", Vex2(kF3, false, 0x6F, mem), true, 16},
        {"VMOVDQU ymm2, [ebx]", Vex3(1, false, kF3, true, 0x6F, mem), true, 32},
        {"VMOVQ xmm2, [ebx]", Vex2(kF3, false, 0x7E, mem), true, 8},
        {"VMOVD xmm2, [ebx]", Vex2(k66, false, 0x6E, mem), true, 4},
        {"VMOVAPS xmm2, xmm5", Vex2(kNone, false, 0x28, reg), false, 16},
        {"VMOVDQU ymm2, ymm5", Vex2(kF3, true, 0x6F, reg), false, 32},
        {"VMOVQ xmm2, xmm5", Vex2(kF3, false, 0x7E, reg), false, 8},
        {"VMOVD xmm2, ecx", Vex2(k66, false, 0x6E, gpr), false, 4},
    };
    for (const Load& c : cases) {
        SCOPED_TRACE(c.name);
        EnterAvx(Mode::Protected32);
        u8 source[32];
        Pattern(source, 32, 0x40);
        std::memcpy(machine->Ram() + kData, source, 32);
        std::memcpy(Slot(5), source, 32);
        std::memcpy(&X86Gpr[kRegRcx], source, 8);
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        ExpectCompleted(c.code);
        EXPECT_EQ(std::memcmp(Slot(2), source, c.bytes), 0);
        EXPECT_TRUE(ClearedFrom(2, c.bytes));
        EXPECT_EQ(Slot(3)[0], kFill) << "the next register";
    }
    // A register moved onto itself keeps its low bytes and loses the rest.
    EnterAvx(Mode::Protected32);
    Pattern(Slot(4), 64, 1);
    Run(Vex2(kNone, false, 0x28, 0xE4));
    EXPECT_EQ(Slot(4)[15], 16);
    EXPECT_TRUE(ClearedFrom(4, 16));
}

TEST_F(VexTest, StoresWriteTheirWidthToMemoryRegistersAndGeneralRegisters) {
    struct Store {
        const char* name;
        Bytes code;  // source XMM2 / YMM2; destination [rBX], XMM5 or ECX
        u32 bytes;
        int target;  // 0 memory, 1 vector register 5, 2 general register ECX
    };
    const Store cases[] = {
        {"VMOVDQA [ebx], xmm2", Vex2(k66, false, 0x7F, 0x13), 16, 0},
        {"VMOVDQA [ebx], ymm2", Vex2(k66, true, 0x7F, 0x13), 32, 0},
        {"VMOVDQU [ebx], ymm2", Vex2(kF3, true, 0x7F, 0x13), 32, 0},
        {"VMOVQ [ebx], xmm2", Vex2(k66, false, 0xD6, 0x13), 8, 0},
        {"VMOVD [ebx], xmm2", Vex2(k66, false, 0x7E, 0x13), 4, 0},
        {"VMOVDQU xmm5, xmm2", Vex2(kF3, false, 0x7F, 0xD5), 16, 1},
        {"VMOVDQA ymm5, ymm2", Vex2(k66, true, 0x7F, 0xD5), 32, 1},
        {"VMOVQ xmm5, xmm2", Vex2(k66, false, 0xD6, 0xD5), 8, 1},
        {"VMOVD ecx, xmm2", Vex2(k66, false, 0x7E, 0xD1), 4, 2},
    };
    for (const Store& c : cases) {
        SCOPED_TRACE(c.name);
        EnterAvx(Mode::Protected32);
        Pattern(Slot(2), 64, 0x60);
        std::memset(machine->Ram() + kData, 0xEE, 64);
        X86Gpr[kRegRcx] = 0xFFFFFFFFFFFFFFFF;
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        ExpectCompleted(c.code);
        if (c.target == 0) {
            EXPECT_EQ(std::memcmp(machine->Ram() + kData, Slot(2), c.bytes), 0);
            EXPECT_EQ(machine->Ram()[kData + c.bytes], 0xEE);
        } else if (c.target == 1) {
            EXPECT_EQ(std::memcmp(Slot(5), Slot(2), c.bytes), 0);
            EXPECT_TRUE(ClearedFrom(5, c.bytes));
        } else {
            EXPECT_EQ(X86Gpr[kRegRcx], 0x63626160u) << "zero-extended";
        }
    }
}

TEST_F(VexTest, SixtyFourBitCodeTakesRexBitsAndTheQwordGeneralRegisterForms) {
    EnterAvx(Mode::Long64);
    // VMOVDQU xmm9, xmm12 (R and B).
    Pattern(Slot(12), 16, 0x20);
    Run(Vex3(1, false, kF3, false, 0x6F, 0xCC, true, true));
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(std::memcmp(Slot(9), Slot(12), 16), 0);
    EXPECT_TRUE(ClearedFrom(9, 16));
    // C5 with R̄ clear: VMOVD xmm10, eax.
    X86Gpr[kRegRax] = 0x1122334455667788;
    Run({0xC5, 0x79, 0x6E, 0xD0});
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(std::memcmp(Slot(10), "\x88\x77\x66\x55", 4), 0);
    EXPECT_TRUE(ClearedFrom(10, 4));
    // VMOVQ xmm1, rax (W1) and back to rcx.
    Run(Vex3(1, true, k66, false, 0x6E, 0xC8));
    ASSERT_EQ(Pending(), -1);
    u64 low;
    std::memcpy(&low, Slot(1), 8);
    EXPECT_EQ(low, 0x1122334455667788u);
    EXPECT_TRUE(ClearedFrom(1, 8));
    Run(Vex3(1, true, k66, false, 0x7E, 0xC9));
    EXPECT_EQ(X86Gpr[kRegRcx], 0x1122334455667788u);
    // VMOVD eax, xmm1 leaves the upper half of RAX zero.
    X86Gpr[kRegRax] = ~0ull;
    Run(Vex2(k66, false, 0x7E, 0xC8));
    EXPECT_EQ(X86Gpr[kRegRax], 0x55667788u);
}

TEST_F(VexTest, WOutsideSixtyFourBitCodeKeepsTheDwordForms) {
    EnterAvx(Mode::Protected32);
    X86Gpr[kRegRax] = 0xDEADBEEF00000001;  // the upper half is not a 32-bit register
    Run(Vex3(1, true, k66, false, 0x6E, 0xC8));
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(Slot(1)[0], 1);
    EXPECT_TRUE(ClearedFrom(1, 4));
}

TEST_F(VexTest, AlignedFormsNeedTheirWidthsAlignmentAtTheLinearAddress) {
    struct Align {
        const char* name;
        Bytes code;
        u32 offset;  // added to kData
        i32 vector;
    };
    const Align cases[] = {
        {"VMOVDQA xmm, 8 mod 16", Vex2(k66, false, 0x6F, 0x13), 8, kGp},
        {"VMOVDQU xmm, 8 mod 16", Vex2(kF3, false, 0x6F, 0x13), 8, -1},
        {"VMOVDQA ymm, 16 mod 32", Vex2(k66, true, 0x6F, 0x13), 16, kGp},
        {"VMOVDQA ymm, 0 mod 32", Vex2(k66, true, 0x6F, 0x13), 32, -1},
        {"VMOVAPS xmm, 4 mod 16", Vex2(kNone, false, 0x28, 0x13), 4, kGp},
        {"VMOVDQA store ymm, 16 mod 32", Vex2(k66, true, 0x7F, 0x13), 16, kGp},
        {"VMOVDQU store ymm, 16 mod 32", Vex2(kF3, true, 0x7F, 0x13), 16, -1},
        {"VMOVQ, 1 mod 16", Vex2(kF3, false, 0x7E, 0x13), 1, -1},
    };
    for (const Align& c : cases) {
        SCOPED_TRACE(c.name);
        EnterAvx(Mode::Protected32);
        X86Gpr[kRegRbx] = kData + c.offset;
        Run(c.code);
        EXPECT_EQ(Pending(), c.vector);
        if (c.vector >= 0) {
            EXPECT_EQ(Slot(2)[0], kFill) << "destination unchanged";
            EXPECT_EQ(machine->Ram()[kData + c.offset], 0) << "nothing stored";
        }
    }
    // Outside 64-bit code the segment base counts: base 8, offset 8.
    EnterAvx(Mode::Protected32);
    X86SegDs.Base = 8;
    X86Gpr[kRegRbx] = kData + 8;
    Run(Vex2(k66, false, 0x6F, 0x13));
    EXPECT_EQ(Pending(), -1);
    // In 64-bit code the linear address: an FS base of 16 misaligns a
    // 32-byte operand, a DS base counts for nothing.
    EnterAvx(Mode::Long64);
    X86SegFs.Base = 16;
    X86SegDs.Base = 16;
    Run({0x64, 0xC5, 0xFD, 0x6F, 0x03});
    EXPECT_EQ(Pending(), kGp);
    Run(Vex2(k66, true, 0x6F, 0x03));
    EXPECT_EQ(Pending(), -1);
}

TEST_F(VexTest, PrefixFieldModeFeatureAndControlChecks) {
    struct Check {
        const char* name;
        Mode mode;
        Bytes code;
        void (*setup)();
        i32 vector;
    };
    const Bytes good = Vex2(kF3, false, 0x6F, 0xD5);
    auto with = [](u8 prefix, Bytes b) {
        b.insert(b.begin(), prefix);
        return b;
    };
    const Check cases[] = {
        {"valid", Mode::Protected32, good, nullptr, -1},
        {"16-bit protected mode", Mode::Protected16, good, nullptr, -1},
        {"66 before C5", Mode::Protected32, with(0x66, good), nullptr, kUd},
        {"F2 before C5", Mode::Protected32, with(0xF2, good), nullptr, kUd},
        {"F3 before C4", Mode::Protected32, with(0xF3, Vex3(1, false, kF3, false, 0x6F, 0xD5)), nullptr, kUd},
        {"LOCK before C5", Mode::Protected32, with(0xF0, good), nullptr, kUd},
        {"REX before C5", Mode::Long64, with(0x40, good), nullptr, kUd},
        // Outside 64-bit code vvvv bit 3 clear makes C5 an LDS with a
        // memory operand.
        {"vvvv 0111 in 64-bit code", Mode::Long64, Vex2(kF3, false, 0x6F, 0xD5, 8), nullptr, kUd},
        {"vvvv not 1111", Mode::Protected32, Vex2(kF3, false, 0x6F, 0xD5, 1), nullptr, kUd},
        {"vvvv not 1111 on a store", Mode::Protected32, Vex2(k66, false, 0x7F, 0x13, 2), nullptr, kUd},
        {"L 1 on VMOVD", Mode::Protected32, Vex2(k66, true, 0x6E, 0xD1), nullptr, kUd},
        {"L 1 on VMOVQ D6", Mode::Protected32, Vex2(k66, true, 0xD6, 0xD5), nullptr, kUd},
        {"pp F2 on 6F", Mode::Protected32, Vex2(kF2, false, 0x6F, 0xD5), nullptr, kUd},
        {"pp none on 6F", Mode::Protected32, Vex2(kNone, false, 0x6F, 0xD5), nullptr, kUd},
        {"an opcode without a move", Mode::Protected32, Vex2(kNone, false, 0x58, 0xD5), nullptr, kUd},
        {"map 2 opcode 28", Mode::Protected32, Vex3(2, false, k66, false, 0x28, 0xD5), nullptr, kUd},
        {"map 3", Mode::Protected32, Vex3(3, false, k66, false, 0x6F, 0xD5), nullptr, kUd},
        {"map 0", Mode::Protected32, Vex3(0, false, k66, false, 0x6F, 0xD5), nullptr, kUd},
        {"real mode", Mode::Real, good, nullptr, kUd},
        {"virtual-8086 mode", Mode::Protected32, good, [] { X86CpuMode = 2; }, kUd},
        {"no AVX", Mode::Protected32, good, [] { X86FeatureWords.leaf1Ecx &= ~(1u << 28); }, kUd},
        {"CR4.OSXSAVE clear", Mode::Protected32, good, [] { X86Cr4 &= ~kCr4Osxsave; }, kUd},
        {"CR4.OSFXSR clear", Mode::Protected32, good, [] { X86Cr4 &= ~u64{0x200}; }, kUd},
        {"XCR0 without AVX", Mode::Protected32, good, [] { X86Xcr0 = 3; }, kUd},
        {"CR0.EM", Mode::Protected32, good, [] { X86Cr0 |= 4; }, kUd},
        {"CR0.TS", Mode::Protected32, good, [] { X86Cr0 |= 8; }, kNm},
        {"CR0.TS after the field checks", Mode::Protected32, Vex2(kF3, false, 0x6F, 0xD5, 1),
         [] { X86Cr0 |= 8; }, kUd},
        {"CR0.TS after XCR0", Mode::Protected32, good, [] { X86Cr0 |= 8, X86Xcr0 = 3; }, kUd},
        {"CR0.TS before alignment", Mode::Protected32, Vex2(k66, false, 0x6F, 0x13),
         [] { X86Cr0 |= 8, X86Gpr[kRegRbx] += 8; }, kNm},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        EnterAvx(c.mode);
        if (c.setup) c.setup();
        Pattern(Slot(5), 16, 0x30);
        Run(c.code);
        EXPECT_EQ(Pending(), c.vector);
        if (c.vector >= 0) {
            EXPECT_EQ(Slot(2)[0], kFill) << "destination unchanged";
        }
        X86Cr0 &= ~u64{12};
    }
}

TEST_F(VexTest, OutsideSixtyFourBitCodeAMemoryModrmIsStillLesAndLds) {
    EnterAvx(Mode::Protected32);
    // LDS eax, [ebx]: offset 0x1234, selector of the data segment.
    Put<u32>(kData, 0x1234);
    Put<u16>(kData + 4, guest::kData32);
    Run({0xC5, 0x03});
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(static_cast<u32>(X86Gpr[kRegRax]), 0x1234u);
}

TEST_F(VexTest, AFaultingMemoryOperandLeavesTheDestinationAlone) {
    EnterAvx(Mode::Paged32);
    X86Gpr[kRegRbx] = guest::kMappedBytes - 16;  // the second 16 bytes are not mapped
    Run(Vex2(kF3, true, 0x6F, 0x13));
    EXPECT_EQ(Pending(), kPf);
    EXPECT_EQ(Slot(2)[0], kFill);
    EXPECT_EQ(Slot(2)[40], kFill);
}

TEST_F(VexTest, ChargesOneCycleOverTheEscapeAndRecordsFlagClassSeven) {
    EnterAvx(Mode::Protected32);
    const i32 escape = X86CycleTable[0xC5 * 2 + 1];
    CodeCacheEntry entry{};
    entry.Flags = 0x0042;
    JitFlagClassRecording = 1;
    EXPECT_EQ(Run(Vex2(kF3, false, 0x6F, 0xD5), &entry), escape + 1);
    EXPECT_EQ(entry.Flags, 0xE042);
    EXPECT_EQ(Run(Vex2(kF3, false, 0x6F, 0x13)), escape + 1);
    // A gate's fault after the prefix costs the failure's cycle over the
    // escape's register column (nothing was decoded).
    X86Cr0 |= 8;
    EXPECT_EQ(Run(Vex2(kF3, false, 0x6F, 0x13)), X86CycleTable[0xC5 * 2] + 1);
    // The #UD of a prefix before VEX costs no cycle of its own: the 66
    // prefix and the escape's entry.
    X86Cr0 &= ~u64{8};
    EXPECT_EQ(Run({0x66, 0xC5, 0xFA, 0x6F, 0xD5}), X86CycleTable[0x66 * 2] + X86CycleTable[0xC5 * 2]);
}

}  // namespace
