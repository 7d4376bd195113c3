// The scaled cycle count: cycles since the last rebase times the scale
// ratio, on top of the scaled count at that rebase.
#include <gtest/gtest.h>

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
