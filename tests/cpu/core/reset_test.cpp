// The processor reset of every catalogued model code, of 0x2000 and of codes
// the catalogue does not list: identity, class values and empty TLBs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/core/model_hooks.h"
#include "cpu_fixture.h"

namespace {

// One model code with the identity expected after its reset. Values shared by a range of codes are
// not here but come from ClassOf.
struct ModelRow {
    u32 code;
    const char* name;
    u64 coreClock;
    u32 signature;  // CPUID leaf 1 EAX; 0 without an identity
    // Compared in full with X86PhysAddrReservedMask. Codes outside the catalogue expect
    // 0xFFFFFFFF.
    u64 reservedMask;
};

const ModelRow kModels[] = {
    {0x3100, "CPU i386", 33333333, 0, 0xFFFFFFFF},
    {0x3101, "CPU Am386", 33333333, 0, 0xFFFFFFFF},
    {0x4100, "CPU i486", 50000000, 0, 0xFFFFFFFF},
    {0x4101, "CPU Am486", 50000000, 0, 0xFFFFFFFF},
    {0x5101, "CPU K5 \"SSA-5\"", 100000000, 0x00000500, 0xFFFFFFFF},
    {0x5110, "CPU P1", 60000000, 0x00000517, 0xFFFFFFFF},
    {0x5180, "CPU P1", 133333333, 0x00000517, 0xFFFFFFFF},
    {0x5181, "CPU K5 \"5k86\"", 133333333, 0, 0xFFFFFFFF},
    {0x5810, "CPU P/MMX", 233333333, 0x00000543, 0xFFFFFFFF},
    {0x6101, "CPU K6", 233333333, 0x00000562, 0xFFFFFFFF},
    {0x6110, "CPU P/Pro", 200000000, 0x00000619, 0xFFFFFFFF},
    {0x6181, "CPU K6 \"Little Foot\"", 300000000, 0x00000570, 0xFFFFFFFF},
    {0x6201, "CPU K6-2 \"Chomper\"", 300000000, 0x00000580, 0xFFFFFFFF},
    {0x6210, "CPU P-II \"Klamath\"", 233333333, 0x00000633, 0xFFFFFFFF},
    {0x6220, "CPU P-II \"Deschutes\"", 333333333, 0x00000651, 0xFFFFFFF0},
    {0x6281, "CPU K6-2 \"CXT\"", 400000000, 0x0000058C, 0xFFFFFFFF},
    {0x6301, "CPU K6-III \"Sharptooth\"", 450000000, 0x00000591, 0xFFFFFFFF},
    {0x6310, "CPU P-III \"Katmai\"", 450000000, 0x00000673, 0xFFFFFFF0},
    {0x6380, "CPU P-III \"Coppermine\"", 733333333, 0x00000683, 0xFFFFFFF0},
    {0x6381, "CPU K6-III+", 450000000, 0x000005D0, 0xFFFFFFFF},
    {0x6391, "CPU K6-2+", 400000000, 0x000005D0, 0xFFFFFFFF},
    {0x63C0, "CPU P-III \"Tualatin\"", 1333333333, 0x000006B1, 0xFFFFFFF0},
    {0x7101, "CPU A/K7 \"Argon\"", 700000000, 0x00000612, 0xFFFFFFFF},
    {0x7120, "CPU P4 \"Willamette\"", 2000000000, 0x00000F12, 0xFFFFFFF0},
    {0x7160, "CPU P4 \"Northwood B\"", 2400000000, 0x00000F24, 0xFFFFFFF0},
    {0x7161, "CPU A-XP \"Palomino\"", 1400000000, 0x00000662, 0xFFFFFFFC},
    {0x71A0, "CPU P4/EE \"Prescott-2M\"", 3733333333, 0x00000F43, 0xFFFFFFF0},
    {0x71C0, "CPU P4D \"Presler\"", 2800000000, 0x00000F64, 0xFFFFFFF0},
    {0x7221, "CPU A-64 \"Clawhammer\"", 1800000000, 0x00000F4A, 0xFFFFFF00},
    {0x7240, "CPU P-M \"Dothan 533\"", 1600000000, 0x000006D8, 0xFFFFFFFF},
    {0x7241, "CPU A-64 \"Venice\"", 2000000000, 0x00020FF0, 0xFFFFFF00},
    {0x7261, "CPU A/X2 \"Windsor\"", 3200000000, 0x00040F33, 0xFFFFFF00},
    {0x7411, "CPU P/X4 \"Agena\"", 2200000000, 0x00100F22, 0xFFFF0000},
    {0x7481, "CPU AII X2 \"Regor\"", 2900000000, 0, 0xFFFFFFFF},
    {0x74A1, "CPU PII X6 \"Thuban\"", 2800000000, 0x00100FA0, 0xFFFF0000},
    {0x7510, "CPU Conroe", 2333333333, 0x000006F4, 0xFFFFFFF0},
    {0x7511, "CPU Bulldozer \"Zambezi\"", 3900000000, 0x00600F12, 0xFFFF0000},
    {0x7531, "CPU Piledriver \"Vishera\"", 4200000000, 0x00600F20, 0xFFFF0000},
    {0x7551, "CPU Steamroller", 4000000000, 0x00630F01, 0xFFFF0000},
    {0x7571, "CPU Excavator", 4000000000, 0x00660F01, 0xFFFF0000},
    {0x7600, "CPU Penryn", 2500000000, 0x00010676, 0xFFFFFFF0},
    {0x7730, "CPU Nehalem", 2533333333, 0x000106A5, 0xFFFFFF00},
    {0x7810, "CPU Westmere", 253333333, 0x000206C2, 0xFFFFFF00},
    {0x7980, "CPU Sandy Bridge", 2600000000, 0x000206D7, 0xFFFFC000},
    {0x7A80, "CPU Ivy Bridge", 3500000000, 0x000306E4, 0xFFFFC000},
    {0x7B40, "CPU Haswell", 3400000000, 0x000306C3, 0xFFFFFF80},
    {0x7C10, "CPU Broadwell", 2600000000, 0x000306D4, 0xFFFFFF80},
    {0x7D10, "CPU Skylake", 3500000000, 0x000506E3, 0xFFFFFF80},
    {0x7D90, "CPU Kaby Lake", 3500000000, 0x000806E9, 0xFFFFFF80},
    {0x8111, "CPU Zen", 3593333333, 0x00800F11, 0xFFFF0000},
    // Outside the catalogue.
    {0x2000, "???", 0, 0, 0xFFFFFFFF},
    {0x0000, "???", 0, 0, 0xFFFFFFFF},
    {0x7482, "???", 0, 0, 0xFFFFFFFF},
};

// What the class of a model code resets.
struct ClassValues {
    // Added to the start offset 0xFFF0 this gives the first fetch address of the class: 0xFFFF0,
    // 0xFFFFF0 or 0xFFFFFFF0.
    u64 csBase;
    u32 rflags;
    // Only the low 32 bits of X86EflagsMask are compared with this.
    u32 eflagsMask;
    // 20 address bits for the first class, 24 for the second and 32 for the later ones.
    u64 addressMask;
    u64 ripMask;
    u16 dx;
    u64 cr0;
    u64 dr6, dr7;
};

// The ranges are tested in rising order, so each upper bound alone is enough. Codes the catalogue
// lacks get a class too: 0x0000 falls into the first and 0x7482 into the last.
ClassValues ClassOf(u32 code) {
    if (code <= 0x1FFF) return {0xF0000, 0xF002, 0xED5, 0xFFFFF, 0xFFFF, 0x0100, 0x60000010, 0xFFFF0FF0, 0x400};
    if (code <= 0x2FFF) return {0xFF0000, 0x2, 0xFD5, 0xFFFFFF, 0xFFFFFFFF, 0x0200, 0x60000010, 0xFFFF0FF0, 0x400};
    if (code <= 0x3FFF) {
        // This class differs most from its neighbours: its flags and CR0 start with many bits set,
        // and DX has a nonzero low byte.
        return {0xFFFF0000, 0xFFFC802A, 0x37FD5, 0xFFFFFFFF, 0xFFFFFFFF, 0x0308, 0x7FFFFFE0, 0xFFFF1FF0, 0};
    }
    // Compared with the last class, the flags mask lacks bits 19 and 21, DR6 has bit 12 set and
    // DR7 is zero.
    if (code <= 0x4FFF) return {0xFFFF0000, 0x2, 0x77FD5, 0xFFFFFFFF, 0xFFFFFFFF, 0x0400, 0x60000010, 0xFFFF1FF0, 0};
    return {0xFFFF0000, 0x2, 0x2F7FD5, 0xFFFFFFFF, 0xFFFFFFFF, 0x0500, 0x60000010, 0xFFFF0FF0, 0x400};
}

// Stops at the first differing byte. A size of zero counts as a match.
bool AllBytes(const void* data, size_t size, u8 value) {
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

// Runs CPUID through the guest registers, as an instruction would, and so destroys their content.
// A caller that wants to check RDX after a reset must do so before calling this.
u32 CpuidEax(u32 leaf, u32* ebx = nullptr, u32* ecx = nullptr, u32* edx = nullptr) {
    X86Gpr[kRegRax] = leaf;
    // ECX selects the subleaf on leaves that have one, so it must not carry over the output of an
    // earlier call.
    X86Gpr[kRegRcx] = 0;
    EXPECT_TRUE(X86Cpuid());
    if (ebx) *ebx = static_cast<u32>(X86Gpr[kRegRbx]);
    if (ecx) *ecx = static_cast<u32>(X86Gpr[kRegRcx]);
    if (edx) *edx = static_cast<u32>(X86Gpr[kRegRdx]);
    // RAX was the input and is the output too; it has to be read after the call.
    return static_cast<u32>(X86Gpr[kRegRax]);
}

class ResetTest : public CpuFixture {
protected:
    // Leaves everything the reset must rewrite in another state.
    void Reset(u32 code, bool apic) {
        // A fatal assertion leaves only this helper. The calling test then goes on with its checks
        // on a processor that was not reset.
        ASSERT_TRUE(cpu.SetModelCode(code));
        // Must come before the reset, which takes the APIC bit of the feature words from this
        // setting.
        cpu.SetLocalApicPresent(apic);
        // The reset must fill the TLBs with 0xFF, so zeros here make a skipped fill visible. The
        // generations start from 7 for the same reason, as 1 is expected.
        std::memset(X86LegacyTlb, 0, sizeof(X86LegacyTlb));
        std::memset(X86PaeTlb, 0, sizeof(X86PaeTlb));
        X86LegacyTlbGeneration = X86PaeTlbGeneration = 7;
        X86Cr0 = 0x80000011;
        X86Dr[6] = X86Dr[7] = 0x55;
        X86Rflags = 0x202;
        X86EflagsMask = ~0ull;
        X86Gpr[kRegRdx] = 0x12345678;
        X86SegCs.Base = 0x1234;
        X86Msr.efer = 0;
        // With every bit set, a word the reset fails to write shows up; leaf7Edx, for example, has
        // to come back as zero.
        X86FeatureWords = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
        cpu.ResetProcessor();
    }
};

// Runs the same checks for each row, with the name, clock, signature and reserved mask from the
// table and the other values from ClassOf.
TEST_F(ResetTest, EveryModelCodeResetsItsIdentityAndClassValues) {
    for (const ModelRow& m : kModels) {
        // Adds the model code in hex to any failure message of this pass, since the expectations
        // below do not name it.
        SCOPED_TRACE(testing::Message() << std::hex << m.code);
        Reset(m.code, true);
        const ClassValues c = ClassOf(m.code);
        EXPECT_EQ(std::string(cpu.GetDisplayName()), m.name);
        EXPECT_EQ(std::string(cpu.GetModelDisplayName()), m.name);
        EXPECT_EQ(cpu.GetCoreClock(), m.coreClock);
        EXPECT_EQ(X86Rip, 0xFFF0u);
        EXPECT_EQ(X86SegCs.Selector, 0xF000);
        EXPECT_EQ(X86SegCs.Base, c.csBase);
        EXPECT_EQ(X86Rflags, c.rflags);
        // The cast drops the high half of the mask, which this test leaves unchecked.
        EXPECT_EQ(static_cast<u32>(X86EflagsMask), c.eflagsMask);
        EXPECT_EQ(cpu.GetAddressMask(), c.addressMask);
        EXPECT_EQ(X86RipMask, c.ripMask);
        // Compares the whole 64-bit register, so the 0x12345678 left by Reset must be gone
        // completely, not just in its low 16 bits. It has to stand before the CPUID call, which
        // overwrites RDX.
        EXPECT_EQ(X86Gpr[kRegRdx], c.dx);
        EXPECT_EQ(X86Cr0, c.cr0);
        EXPECT_EQ(X86Dr[6], c.dr6);
        EXPECT_EQ(X86Dr[7], c.dr7);
        EXPECT_TRUE(AllBytes(X86LegacyTlb, sizeof(X86LegacyTlb), 0xFF));
        EXPECT_TRUE(AllBytes(X86PaeTlb, sizeof(X86PaeTlb), 0xFF));
        EXPECT_EQ(X86LegacyTlbGeneration, 1u);
        EXPECT_EQ(X86PaeTlbGeneration, 1u);
        EXPECT_EQ(X86PhysAddrReservedMask, m.reservedMask);
        // CPUID answers the words every feature gate reads; SVM is never
        // reported, and the APIC bit is the machine's.
        u32 ebx = 0, ecx = 0, edx = 0;
        EXPECT_EQ(CpuidEax(1, &ebx, &ecx, &edx), m.signature);
        EXPECT_EQ(ecx, X86FeatureWords.leaf1Ecx);
        EXPECT_EQ(edx, X86FeatureWords.leaf1Edx);
        // Bit 9 is the APIC bit. It is expected even for the i386 rows, because Reset was called
        // with the APIC present.
        EXPECT_EQ(edx & (1u << 9), 1u << 9);
        EXPECT_EQ(X86FeatureWords.ext1Ecx & (1u << 2), 0u);
        EXPECT_EQ(X86FeatureWords.leaf7Edx, 0u);
    }
}

TEST_F(ResetTest, NehalemAndZenWordsAfterTheFilter) {
    const struct {
        u32 code;
        bool apic;
        // Expected words after the reset has filtered them. The first two rows differ in one bit,
        // the APIC: 0x0789F9FD against 0x0789FBFD is 0x200, bit 9 of leaf 1 EDX.
        X86FeatureWordsBlock words;
    } cases[] = {
        // DE and MTRR (leaf 1 EDX bits 2, 12) stay.
        {0x7730, false, {0x00982221, 0x0789F9FD, 0, 0, 0, 0x00000001, 0x28100800}},
        {0x7730, true, {0x00982221, 0x0789FBFD, 0, 0, 0, 0x00000001, 0x28100800}},
        // Zen reports SVM (extended ECX bit 2); the reset clears it, and VME
        // and PSE-36 in extended EDX (bits 1, 17).
        {0x8111, true, {0x44D82203, 0x0789FBFD, 0x00040001, 0, 0, 0x00000171, 0x2FD1FBFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " apic " << c.apic);
        Reset(c.code, c.apic);
        const X86FeatureWordsBlock& f = X86FeatureWords;
        EXPECT_EQ(f.leaf1Ecx, c.words.leaf1Ecx);
        EXPECT_EQ(f.leaf1Edx, c.words.leaf1Edx);
        EXPECT_EQ(f.leaf7Ebx, c.words.leaf7Ebx);
        EXPECT_EQ(f.leaf7Ecx, c.words.leaf7Ecx);
        EXPECT_EQ(f.leaf7Edx, c.words.leaf7Edx);
        EXPECT_EQ(f.ext1Ecx, c.words.ext1Ecx);
        EXPECT_EQ(f.ext1Edx, c.words.ext1Edx);
    }
    Reset(0x7730, false);
    u32 ebx = 0, ecx = 0, edx = 0;
    EXPECT_EQ(CpuidEax(1, &ebx, &ecx, &edx), 0x000106A5u);
    // Bits 8 to 15 hold the CLFLUSH line size in units of 8 bytes, so 0x08 there means 64 bytes.
    // The other fields, the initial APIC ID among them, are zero.
    EXPECT_EQ(ebx, 0x00000800u);
    EXPECT_EQ(ecx, 0x00982221u);
    EXPECT_EQ(edx, 0x0789F9FDu);
    Reset(0x7730, true);
    EXPECT_EQ(CpuidEax(1, &ebx, &ecx, &edx), 0x000106A5u);
    // The signature stays the same and EDX gains only the APIC bit.
    EXPECT_EQ(edx, 0x0789FBFDu);
}

TEST_F(ResetTest, TheClockModelCodeChoosesTheCoreClockNotTheName) {
    Reset(0x7730, true);
    // A nonzero clock code replaces the model code in the clock lookup. The expected 733333333 is
    // that of the 0x6380 row, while the name stays with 0x7730.
    cpu.clockModelCode = 0x6380;
    EXPECT_EQ(cpu.GetCoreClock(), 733333333u);
    EXPECT_EQ(std::string(cpu.GetDisplayName()), "CPU Nehalem");
    // Back to zero, so that the clock no longer comes from a separate code.
    cpu.clockModelCode = 0;
}

}  // namespace
