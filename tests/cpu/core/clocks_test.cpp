// The scaled cycle count: cycles since the last rebase times the scale
// ratio, on top of the scaled count at that rebase.
#include <gtest/gtest.h>

#include "cpu/core/model_hooks.h"
#include "cpu/models/catalogue.h"
#include "cpu/models/identity.h"
#include "cpu_fixture.h"

namespace {

class ClocksTest : public CpuFixture {
protected:
    void TearDown() override {
        CpuScaleRatio = 1.0;
        CpuBaseCycles = CpuRebaseCycles = CpuRebaseScaledCycles = 0;
    }
};

TEST_F(ClocksTest, ScaledCycleCountIsExactAtRatioOneAndSaturatesPastTheTop) {
    const struct {
        const char* name;
        double ratio;
        u64 rebase, rebaseScaled, cycles;
        u64 scaled;
    } cases[] = {
        // 2^53 + 1 cycles: a double would round the odd cycle away.
        {"ratio 1 past 2^53", 1.0, 0, 0, (1ull << 53) + 1, (1ull << 53) + 1},
        {"ratio 1 on a rebase", 1.0, 1000, 5000, 1003, 5003},
        {"ratio 2", 2.0, 100, 0, 150, 100},
        {"ratio 0.5", 0.5, 0, 7, 10, 12},
        // 2^63 cycles at ratio 4 do not fit: the largest count, not a wrap.
        {"ratio 4 past the top", 4.0, 0, 0, 1ull << 63, ~0ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CpuScaleRatio = c.ratio;
        CpuRebaseCycles = c.rebase;
        CpuRebaseScaledCycles = c.rebaseScaled;
        CpuBaseCycles = c.cycles - cpu.GetCycleCount() + CpuBaseCycles;
        ASSERT_EQ(cpu.GetCycleCount(), c.cycles);
        EXPECT_EQ(cpu.GetScaledCycleCount(), c.scaled);
    }
}

}  // namespace

namespace {

// The time-stamp counter counts at the model's core clock whatever the time
// base of the scaled count: F counts for every F / time base scaled ones.
TEST_F(ClocksTest, TimeStampCounterCountsAtTheModelsCoreClock) {
    const struct {
        const char* name;
        u32 model;
        u64 timeBase;
        int reads;
        u64 step;      // scaled count before each read
        u64 advanced;  // counts from the first read to the last
    } cases[] = {
        // 25 MHz time base, Nehalem at 2,533,333,333 Hz: one second.
        {"one second", 0x7730, 25000000, 1, 25000000, 2533333333},
        // The same second in 1000 reads: rounding each read on its own would
        // give 1000 x 2,533,333 = 2,533,333,000.
        {"one second in 1000 reads", 0x7730, 25000000, 1000, 25000, 2533333333},
        // K6-2 at 300 MHz on a 100 MHz time base: 3 counts a scaled one.
        {"three to one", 0x6201, 100000000, 3, 7, 63},
        // A P-III "Katmai" whose time base is its own 450 MHz clock.
        {"time base at the core clock", 0x6310, 450000000, 4, 1000, 4000},
        // No catalogue row: no core clock, the scaled count as it is.
        {"unknown model", 0x1234, 100000000, 2, 500, 1000},
        // No time between reads: one count a read.
        {"no time between reads", 0x7730, 25000000, 5, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CpuModelCode = c.model;
        cpu.clockModelCode = 0;
        ASSERT_TRUE(cpu.SetFrequency(c.timeBase));
        ASSERT_EQ(cpu.GetTimeBaseFrequency(), c.timeBase);
        X86Msr.tscAdjust = 0;
        X86TscAccumulator = 0;
        X86TscReference = cpu.GetScaledCycleCount();
        const u64 first = X86ReadTimeStampCounter();
        u64 last = first;
        for (int i = 0; i < c.reads; ++i) {
            CpuBaseCycles += c.step;
            last = X86ReadTimeStampCounter();
        }
        EXPECT_EQ(last - first, c.advanced);
    }
}

// A scaled count that went back (a new time base) moves the counter by the
// one count of a read, not by the wrapped difference.
TEST_F(ClocksTest, TimeStampCounterKeepsGoingOverAScaledCountThatWentBack) {
    ASSERT_TRUE(cpu.SetFrequency(25000000));
    CpuBaseCycles = 1000000;
    X86Msr.tscAdjust = 0;
    X86TscAccumulator = 0;
    X86TscReference = 0;
    const u64 first = X86ReadTimeStampCounter();
    EXPECT_EQ(first, 101333333u);  // 1,000,000 x 2,533,333,333 / 25,000,000
    ASSERT_TRUE(cpu.SetFrequency(25000000));
    ASSERT_LT(cpu.GetScaledCycleCount(), X86TscReference);
    EXPECT_EQ(X86ReadTimeStampCounter(), first + 1);
    CpuBaseCycles += 25;
    EXPECT_EQ(X86ReadTimeStampCounter(), first + 1 + 2533);
}

}  // namespace

namespace {

// Leaves 15h and 16h name the rate the time-stamp counter counts at: the
// clock the machine runs the model at, its own or the board's choice.
TEST_F(ClocksTest, ClockLeavesAgreeWithTheCountersRate) {
    const auto cpuid = [](u32 leaf) {
        X86Gpr[kRegRax] = leaf;
        X86Gpr[kRegRcx] = 0;
        EXPECT_TRUE(X86Cpuid());
        return X86CpuidLeaf{static_cast<u32>(X86Gpr[kRegRax]), static_cast<u32>(X86Gpr[kRegRbx]),
                            static_cast<u32>(X86Gpr[kRegRcx]), static_cast<u32>(X86Gpr[kRegRdx])};
    };
    int checked = 0;
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 model = X86ModelAt(i)->code;
        X86InitModelIdentity(model);
        if (g_x86Identity.basic[0].eax < 0x16) continue;
        // Its own clock, and the 2.53 GHz of Nehalem chosen by a board.
        for (u32 clock : {0u, 0x7730u}) {
            SCOPED_TRACE(testing::Message() << std::hex << model << " clock of " << clock);
            CpuModelCode = model;
            cpu.clockModelCode = clock;
            ASSERT_TRUE(cpu.SetFrequency(25000000));
            X86Msr.tscAdjust = 0;
            X86TscAccumulator = 0;
            X86TscReference = cpu.GetScaledCycleCount();
            const u64 first = X86ReadTimeStampCounter();
            CpuBaseCycles += 25000000;  // one second of the time base
            const u64 perSecond = X86ReadTimeStampCounter() - first;
            const X86CpuidLeaf ratio = cpuid(0x15), mhz = cpuid(0x16);
            ASSERT_NE(ratio.eax, 0u);
            EXPECT_EQ(static_cast<u64>(ratio.ecx) * ratio.ebx / ratio.eax, perSecond);
            EXPECT_EQ(static_cast<u64>(ratio.ecx) * ratio.ebx % ratio.eax, 0u);
            EXPECT_EQ(mhz.eax, (perSecond + 500000) / 1000000);
            ++checked;
        }
    }
    cpu.clockModelCode = 0;
    CpuModelCode = 0x7730;
    X86InitModelIdentity(0x7730);
    EXPECT_GT(checked, 0);
}

}  // namespace
