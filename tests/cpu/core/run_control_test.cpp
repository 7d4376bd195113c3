// Run control from the emulation thread and from others.
#include <gtest/gtest.h>

#include <thread>

#include "cpu/core/code_cache.h"
#include "cpu_fixture.h"

namespace {

class RunControlTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        JitMarkEmulationThread();
        X86Executing = 1;
        JitCodePos = 0x40;
        CpuLeaveBlockFlag.store(0);
    }
    void TearDown() override { X86Executing = 0; }
};

TEST_F(RunControlTest, BreakFromAnotherThreadSetsOnlyTheFlag) {
    std::thread other([this] { cpu.BreakExecution(); });
    other.join();
    EXPECT_EQ(CpuLeaveBlockFlag.load(), 1);
    EXPECT_EQ(JitCodePos, 0x40);
    // On the emulation thread the slice leaves its entry walk, although the
    // flag is set already.
    cpu.BreakExecution();
    EXPECT_EQ(JitCodePos, kJitNoPosition);
    // Outside a slice there is no position to move.
    X86Executing = 0;
    JitCodePos = 0x40;
    CpuLeaveBlockFlag.store(0);
    cpu.BreakExecution();
    EXPECT_EQ(CpuLeaveBlockFlag.load(), 1);
    EXPECT_EQ(JitCodePos, 0x40);
}

TEST_F(RunControlTest, StopRequestsFromOtherThreadsKeepTheHighestLevel) {
    std::thread high([this] {
        for (int i = 0; i < 1000; ++i) cpu.RequestStop(5);
    });
    std::thread low([this] {
        for (int i = 0; i < 1000; ++i) cpu.RequestStop(3);
    });
    high.join();
    low.join();
    EXPECT_EQ(X86PendingStopLevel.load(), 5);
    EXPECT_EQ(CpuLeaveBlockFlag.load(), 1);
    EXPECT_EQ(JitCodePos, 0x40);
    cpu.RequestStop(2);
    EXPECT_EQ(X86PendingStopLevel.load(), 5);
    EXPECT_EQ(JitCodePos, kJitNoPosition);
}

}  // namespace
