// Group 9's random numbers and processor id: RDRAND and RDSEED take their
// bytes from the entropy source (a test's own, or the host's), one width
// per operand size, with CF telling whether there were any; RDPID.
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

TEST_F(Map0FTest, RdpidGivesTheZeroExtendedTscAuxWhateverTheOperandSize) {
    for (const Bytes& code : {Bytes{0xF3, 0x0F, 0xC7, 0xF9}, Bytes{0xF3, 0x48, 0x0F, 0xC7, 0xF9}}) {
        Enter(Mode::Long64, kKabyLake);
        X86Msr.tscAux = 0x87654321;
        X86Gpr[kRegRcx] = ~0ull;
        Run(code);
        ExpectCompleted(code);
        EXPECT_EQ(X86Gpr[kRegRcx], 0x87654321u);
    }
    // A memory operand, or a model without it.
    Run({0xF3, 0x0F, 0xC7, 0x3B});
    EXPECT_EQ(Pending(), 6);
    Enter(Mode::Long64, kBroadwell);
    Run({0xF3, 0x0F, 0xC7, 0xF9});
    EXPECT_EQ(Pending(), 6);
}

}  // namespace
