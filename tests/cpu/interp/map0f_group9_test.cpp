// Group 9's random numbers and processor id: RDRAND and RDSEED take their
// bytes from the entropy source (a test's own, or the host's), one width
// per operand size, with CF telling whether there were any; RDPID; the
// order of the checks of XRSTORS, XSAVEC and XSAVES, which no model runs.
#include "map0f_fixture.h"

namespace {

using namespace map0f;

constexpr u32 kIvyBridge = 0x7A80, kBroadwell = 0x7C10, kKabyLake = 0x7D90;
constexpr u64 kStatus = 0x8D5;

// Bytes 1, 2, 3 ... from the first asked for.
bool Counting(u8* out, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i) out[i] = static_cast<u8>(i + 1);
    return true;
}
bool Empty(u8*, u32) { return false; }

struct RandomCase {
    const char* name;
    u32 model;
    Bytes code;  // r/m RCX
    bool (*source)(u8*, u32);
    u64 rcx;
    u64 cf;
};

TEST_F(Map0FTest, RandomNumbersComeFromTheEntropySourceByOperandSize) {
    const RandomCase cases[] = {
        {"RDRAND ECX", kIvyBridge, {0x0F, 0xC7, 0xF1}, Counting, 0x04030201, 1},
        {"RDRAND RCX", kIvyBridge, {0x48, 0x0F, 0xC7, 0xF1}, Counting, 0x0807060504030201ull, 1},
        {"RDRAND CX: 66 and a register", kIvyBridge, {0x66, 0x0F, 0xC7, 0xF1}, Counting, 0xA5A5A5A5A5A50201ull, 1},
        {"RDSEED ECX", kBroadwell, {0x0F, 0xC7, 0xF9}, Counting, 0x04030201, 1},
        {"RDSEED CX", kBroadwell, {0x66, 0x0F, 0xC7, 0xF9}, Counting, 0xA5A5A5A5A5A50201ull, 1},
        {"RDRAND ECX, no entropy: 0, CF clear", kIvyBridge, {0x0F, 0xC7, 0xF1}, Empty, 0, 0},
        {"RDSEED RCX, no entropy", kBroadwell, {0x48, 0x0F, 0xC7, 0xF9}, Empty, 0, 0},
    };
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(Mode::Long64, c.model);
        X86SetEntropySource(c.source);
        X86Gpr[kRegRcx] = 0xA5A5A5A5A5A5A5A5ull;
        X86Rflags = 2 | kStatus;
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Gpr[kRegRcx], c.rcx);
        // OF, SF, ZF, AF, PF cleared.
        EXPECT_EQ(X86Rflags & kStatus, c.cf);
    }
}

TEST_F(Map0FTest, RandomNumbersRefuseLockAndMissingFeatures) {
    struct Case {
        u32 model;
        Bytes code;
    };
    const Case cases[] = {{kIvyBridge, {0xF0, 0x0F, 0xC7, 0xF1}}, {0x7980, {0x0F, 0xC7, 0xF1}},
                          {kIvyBridge, {0x0F, 0xC7, 0xF9}}, {kBroadwell, {0xF2, 0x0F, 0xC7, 0xF9}}};
    for (const Case& c : cases) {
        Enter(Mode::Protected32, c.model);
        Run(c.code);
        EXPECT_EQ(Pending(), 6);
    }
}

TEST_F(Map0FTest, TwoHostSeedsDiffer) {
    Enter(Mode::Long64, kBroadwell);
    const Bytes rdseed = {0x48, 0x0F, 0xC7, 0xF9};
    Run(rdseed);
    const u64 first = X86Gpr[kRegRcx];
    Run(rdseed);
    EXPECT_EQ(X86Rflags & 1, 1u);
    EXPECT_NE(X86Gpr[kRegRcx], first);
}

// No model of the catalogue has RDPID (leaf 7 ECX bit 22): the tests give it
// to Kaby Lake.
TEST_F(Map0FTest, RdpidGivesTheZeroExtendedTscAuxWhateverTheOperandSize) {
    for (const Bytes& code : {Bytes{0xF3, 0x0F, 0xC7, 0xF9}, Bytes{0xF3, 0x48, 0x0F, 0xC7, 0xF9}}) {
        Enter(Mode::Long64, kKabyLake);
        X86FeatureWords.leaf7Ecx |= 1u << 22;
        X86Msr.tscAux = 0x87654321;
        X86Gpr[kRegRcx] = ~0ull;
        Run(code);
        ExpectCompleted(code);
        EXPECT_EQ(X86Gpr[kRegRcx], 0x87654321u);
    }
    // A memory operand, or a model without it.
    Run({0xF3, 0x0F, 0xC7, 0x3B});
    EXPECT_EQ(Pending(), 6);
    for (u32 model : {kBroadwell, kKabyLake}) {
        Enter(Mode::Long64, model);
        Run({0xF3, 0x0F, 0xC7, 0xF9});
        EXPECT_EQ(Pending(), 6);
    }
}

// XRSTORS, XSAVEC and XSAVES (/3, /4, /5): a mandatory prefix or a model
// without XSAVE is #UD before the operand; otherwise the operand is decoded
// first, so a displacement on a page not present is #PF, and then a
// register operand or the instruction itself is #UD. REX.W is no
// mandatory prefix.
TEST_F(Map0FTest, SupervisorXsaveFormsDecodeTheirOperandBeforeTheirUd) {
    constexpr u32 kNehalem = kX86DefaultModelCode, kSandyBridge = 0x7980;
    constexpr u32 kAbsent = 0x8000;
    // [disp32] forms at kAbsent - 3 (kAbsent - 4 with a prefix): the
    // displacement is on the page.
    auto straddling = [](u8 reg, u8 prefix) {
        Bytes code;
        if (prefix) code.push_back(prefix);
        for (u8 b : {u8{0x0F}, u8{0xC7}, static_cast<u8>(reg << 3 | 5), u8{0}, u8{0x20}, u8{0}, u8{0}}) code.push_back(b);
        return code;
    };
    const struct {
        const char* name;
        u32 model;
        Mode mode;
        Bytes code;
        u32 at;
        i32 vector;
    } rows[] = {
        {"XRSTORS, displacement on a page not present", kSandyBridge, Mode::Paged32, straddling(3, 0), kAbsent - 3, 14},
        {"XSAVEC, displacement on a page not present", kSandyBridge, Mode::Paged32, straddling(4, 0), kAbsent - 3, 14},
        {"XSAVES, displacement on a page not present", kSandyBridge, Mode::Paged32, straddling(5, 0), kAbsent - 3, 14},
        {"66 XSAVES: #UD before the decode", kSandyBridge, Mode::Paged32, straddling(5, 0x66), kAbsent - 4, 6},
        {"F3 XRSTORS: #UD before the decode", kSandyBridge, Mode::Paged32, straddling(3, 0xF3), kAbsent - 4, 6},
        {"F2 XSAVEC: #UD before the decode", kSandyBridge, Mode::Paged32, straddling(4, 0xF2), kAbsent - 4, 6},
        {"XSAVES on a model without XSAVE: #UD before the decode", kNehalem, Mode::Paged32, straddling(5, 0),
         kAbsent - 3, 6},
        {"XSAVES ECX", kSandyBridge, Mode::Paged32, {0x0F, 0xC7, 0xE9}, kCode, 6},
        {"XSAVES [EBX]", kSandyBridge, Mode::Paged32, {0x0F, 0xC7, 0x2B}, kCode, 6},
        {"XRSTORS64 [RBX]", kSandyBridge, Mode::Long64, {0x48, 0x0F, 0xC7, 0x1B}, kCode, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(r.mode, r.model);
        ASSERT_EQ((X86FeatureWords.leaf1Ecx >> 26) & 1, r.model == kNehalem ? 0u : 1u);
        if (r.mode == Mode::Paged32) {
            const u32 pte = guest::kPageTables + 0x1000 + 4 * (kAbsent >> 12);
            machine->Put<u32>(pte, machine->Get<u32>(pte) & ~1u);
            PageFlushTlb(false);
        }
        X86Cr2 = 0;
        X86Gpr[kRegRbx] = kData;
        Run(r.code, nullptr, r.at);
        EXPECT_EQ(Pending(), r.vector);
        EXPECT_EQ(X86Cr2, r.vector == 14 ? kAbsent : 0u);
    }
}

}  // namespace
