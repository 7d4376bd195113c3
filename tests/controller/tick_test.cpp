// The controller's tick body over a machine whose CPU records the budgets it
// is given: a frame's cycles spread over 882 ticks, budgets split at the
// CPU's next event, due events run between the pieces.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "controller/emulation_controller.h"
#include "cpu/core/cpu_device.h"
#include "framework/computer.h"
#include "framework/memory_map.h"

namespace {

// Calls the tick body directly on the test's own thread and judges it by what a fake CPU was asked
// to do. The fixture starts the machine, a test may then set the CPU's public fields, BeginRun
// prepares the tick state, and RunTick is called repeatedly with that same state. The checks
// compare the recorded budgets and the count of event runs with the cycles a frame should hold.
class CRecordingCpu : public emu::CCpuDevice {
public:
    bool Start(int* value) override { return emu::CDevice::Start(value); }
    void Stop() override { emu::CDevice::Stop(); }
    u64 GetFrequency() override { return frequency; }
    bool IsMaxSpeed() override { return false; }
    const char* GetModelDisplayName() override { return "CPU test"; }
    void RequestStop(i32) override {}
    u16 ExecuteInstruction(i32) override { return 0; }
    u64 TranslateCodeAddress() override { return ~0ull; }
    bool TranslateCode(bool) override { return false; }
    // Reports overshoot cycles more than it was given, while the list keeps the budget as
    // requested.
    i32 Run(i32 budget) override {
        budgets.push_back(budget);
        return budget + overshoot;
    }
    void PrepareEvents() override {}
    void RunDueEvents() override {
        ++dueRuns;
        // Rearms the next event one full period ahead; the default period leaves none pending.
        EventHorizon = eventPeriod;
    }

    u64 frequency = 100000000;
    i32 overshoot = 0;
    i32 eventPeriod = kNoEventPending;
    int dueRuns = 0;
    std::vector<i32> budgets;
};

class CTickMachine : public emu::CComputer {
public:
    CTickMachine() { SetName("TICKPC"); }
    bool BuildDevices() override {
        if (!CComputer::CreateHubs()) return false;
        cpu = new CRecordingCpu;
        return AddChild(cpu, "CPU");
    }
    bool Start(int* info) override {
        return GetMemoryMap() && GetMemoryMap()->SetRamSize(1 << 20, 0) && CComputer::Start(info);
    }
    // Null until BuildDevices runs, so tests may use it only once the fixture has started the
    // machine.
    CRecordingCpu* cpu = nullptr;
};

struct Fixture {
    CTickMachine* machine = new CTickMachine;
    // Takes the machine pointer, so it must stay declared after it: members are initialised in
    // declaration order.
    emu::CEmulationController controller{nullptr, machine, nullptr, nullptr, nullptr};
    emu::CEmulationController::CTickState tick;
    Fixture() { EXPECT_TRUE(controller.StartMachine(false)); }
    ~Fixture() { controller.StopMachine(); }
};

TEST(TickBody, AFrameOfA100MhzCpuIsTwoMillionCyclesOver882Ticks) {
    Fixture f;
    ASSERT_TRUE(f.controller.BeginRun(&f.tick));
    EXPECT_EQ(f.tick.ticksPerFrame, 882);
    int ticks = 0;
    bool frameEnd = false;
    while (!frameEnd) {
        frameEnd = f.controller.RunTick(&f.tick);
        ++ticks;
    }
    EXPECT_EQ(ticks, 882);
    const std::vector<i32>& b = f.machine->cpu->budgets;
    EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0ll), 2000000);
    // 2,000,000 / 882 = 2267.57: shares of 2267 and 2268 only.
    for (i32 budget : b) EXPECT_TRUE(budget == 2267 || budget == 2268) << budget;
    // One budget per tick, since no event splits them. 882 * 2267 is 1,999,494, so 506 ticks must
    // carry one extra cycle.
    EXPECT_EQ(b.size(), 882u);
    // The next frame starts over with the same total.
    f.machine->cpu->budgets.clear();
    for (int i = 0; i < 882; ++i) f.controller.RunTick(&f.tick);
    const std::vector<i32>& next = f.machine->cpu->budgets;
    EXPECT_EQ(std::accumulate(next.begin(), next.end(), 0ll), 2000000);
    EXPECT_EQ(f.tick.frameCount, 2u);
}

TEST(TickBody, BudgetsSplitAtTheNextEvent) {
    Fixture f;
    f.machine->cpu->eventPeriod = 1000;
    // The period is applied only when due events run, so the first event has to be placed by hand.
    f.machine->cpu->EventHorizon = 1000;
    ASSERT_TRUE(f.controller.BeginRun(&f.tick));
    // Read after BeginRun, so that only event runs made by the ten ticks count.
    const int before = f.machine->cpu->dueRuns;
    for (int i = 0; i < 10; ++i) f.controller.RunTick(&f.tick);
    const std::vector<i32>& b = f.machine->cpu->budgets;
    for (i32 budget : b) EXPECT_LE(budget, 1000);
    const long long total = std::accumulate(b.begin(), b.end(), 0ll);
    // Ten ticks of 2267 or 2268 cycles; an event every 1000 cycles.
    EXPECT_GE(total, 22670);
    EXPECT_LE(total, 22680);
    // Integer division drops the unfinished period: a total of 22,675 means 22 events.
    EXPECT_EQ(f.machine->cpu->dueRuns - before, static_cast<int>(total / 1000));
}

TEST(TickBody, OvershootIsTakenFromTheFrame) {
    Fixture f;
    f.machine->cpu->overshoot = 5;
    ASSERT_TRUE(f.controller.BeginRun(&f.tick));
    long long used = 0;
    for (int i = 0; i < 882; ++i) f.controller.RunTick(&f.tick);
    // Adds back the 5 cycles the list leaves out. Were they not charged to the frame, the sum
    // would be 882 * 5 = 4410 too high, far outside the tolerance.
    for (i32 budget : f.machine->cpu->budgets) used += budget + 5;
    // The frame's cycles, give or take the last tick's rounding.
    EXPECT_NEAR(static_cast<double>(used), 2000000.0, 10.0);
}

}  // namespace
