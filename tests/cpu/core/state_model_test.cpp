// A state saved by one model loaded into a processor of another.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu_fixture.h"

namespace {

using Bytes = std::vector<u8>;

struct Identity {
    u32 vendorEbx, leaf1Eax, leaf1Ebx, leaf1Ecx;
    bool tscAuxFaults;     // RDMSR C0000103h: only with RDTSCP
    u64 featureControl;    // reset value: locked, and VMX allowed on Intel models with VMX
    bool operator==(const Identity&) const = default;
};

void PrintTo(const Identity& id, std::ostream* os) {
    *os << std::hex << id.vendorEbx << " " << id.leaf1Eax << " " << id.leaf1Ebx << " " << id.leaf1Ecx << " "
        << id.tscAuxFaults << " " << id.featureControl;
}

Identity Observe() {
    Identity id{};
    X86Gpr[kRegRax] = 0;
    X86Gpr[kRegRcx] = 0;
    EXPECT_TRUE(X86Cpuid());
    id.vendorEbx = static_cast<u32>(X86Gpr[kRegRbx]);
    X86Gpr[kRegRax] = 1;
    X86Gpr[kRegRcx] = 0;
    EXPECT_TRUE(X86Cpuid());
    id.leaf1Eax = static_cast<u32>(X86Gpr[kRegRax]);
    id.leaf1Ebx = static_cast<u32>(X86Gpr[kRegRbx]);
    id.leaf1Ecx = static_cast<u32>(X86Gpr[kRegRcx]);
    X86Gpr[kRegRcx] = 0xC0000103;
    id.tscAuxFaults = !X86Rdmsr();
    X86ResetPendingExceptions();
    id.featureControl = X86Msr.featureControl;
    return id;
}

class StateModelTest : public CpuFixture {
protected:
    void ResetAs(u32 code) {
        ASSERT_TRUE(cpu.SetModelCode(code));
        cpu.ResetProcessor();
    }
};

// K8 "Clawhammer": "Auth", signature F4A, leaf 1 ECX 0, no RDTSCP, AMD.
constexpr Identity kClawhammer{0x68747541, 0x00000F4A, 0x00000800, 0, true, 0};
// Nehalem: "Genu", 106A5, ECX 009CE3BD filtered to 00982221, RDTSCP, VMX.
constexpr Identity kNehalem{0x756E6547, 0x000106A5, 0x00000800, 0x00982221, false, 5};

TEST_F(StateModelTest, ALoadBringsTheIdentityOfItsModelAndAFailedOneKeepsTheRunningOne) {
    ResetAs(0x7221);
    ASSERT_EQ(Observe(), kClawhammer);
    const Bytes clawhammer = SaveCpuState(cpu);
    ResetAs(0x7730);
    ASSERT_EQ(Observe(), kNehalem);
    const Bytes nehalem = SaveCpuState(cpu);

    // Cut in its last field: it fails after the MSR groups were loaded.
    EXPECT_FALSE(LoadCpuState(cpu, Bytes(clawhammer.begin(), clawhammer.end() - 1)));
    EXPECT_EQ(CpuModelCode, 0x7730u);
    EXPECT_EQ(Observe(), kNehalem);
    EXPECT_EQ(SaveCpuState(cpu), nehalem);

    ASSERT_TRUE(LoadCpuState(cpu, clawhammer));
    EXPECT_EQ(CpuModelCode, 0x7221u);
    EXPECT_EQ(Observe(), kClawhammer);
    EXPECT_EQ(SaveCpuState(cpu), clawhammer);
}

TEST_F(StateModelTest, OsxsaveInCpuidFollowsTheLoadedCr4) {
    X86Cr4 = 1u << 18;
    const Bytes osxsave = SaveCpuState(cpu);
    X86Cr4 = 0;
    const Bytes plain = SaveCpuState(cpu);
    for (const auto& [state, bit] : {std::pair{osxsave, 1u << 27}, std::pair{plain, 0u}}) {
        ASSERT_TRUE(LoadCpuState(cpu, state));
        EXPECT_EQ(X86FeatureWords.leaf1Ecx & (1u << 27), bit);
    }
}

}  // namespace
