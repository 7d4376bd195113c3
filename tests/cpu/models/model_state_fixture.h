// The model state is process-wide: each test starts and ends with it clear.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/state.h"
#include "cpu/models/identity.h"

class ModelStateFixture : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        X86Msr = {};
        X86FeatureWords = {};
        X86PhysAddrReservedMask = 0;
        g_x86Identity = {};
        CpuModelCode = 0;
        X86Cpl = 0;
        X86CpuMode = 0;
        X86LongSubMode = 0;
        X86PagingOn = 0;
        X86Xcr0 = 1;  // its reset value: x87 alone
        std::memset(X86Gpr, 0, sizeof(X86Gpr));
        X86ResetPendingExceptions();
    }

    // What a reset does to the identity: the model's record and the
    // filtered words with the machine's APIC flag.
    static void LoadModel(u32 code, bool apic) {
        CpuModelCode = code;
        X86InitModelIdentity(code);
        X86ApplyFeatureFilter(apic);
    }

    // CPUID through the instruction body; the high register halves, set
    // beforehand, must come back clear.
    static X86CpuidLeaf Cpuid(u32 leaf, u32 subleaf = 0) {
        X86Gpr[kRegRax] = 0xA5A5A5A500000000ull | leaf;
        X86Gpr[kRegRcx] = 0x5A5A5A5A00000000ull | subleaf;
        X86Gpr[kRegRbx] = X86Gpr[kRegRdx] = 0xFFFFFFFFFFFFFFFFull;
        EXPECT_TRUE(X86Cpuid());
        for (int reg : {kRegRax, kRegRbx, kRegRcx, kRegRdx}) EXPECT_EQ(X86Gpr[reg] >> 32, 0u);
        return {static_cast<u32>(X86Gpr[kRegRax]), static_cast<u32>(X86Gpr[kRegRbx]),
                static_cast<u32>(X86Gpr[kRegRcx]), static_cast<u32>(X86Gpr[kRegRdx])};
    }

    // The vector of the newest pending exception, -1 for none.
    static i32 PendingVector() { return X86PendingExceptionStack.topVector; }
};
