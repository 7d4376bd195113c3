// The run loops on the emulation thread and the tick body: frame shares,
// input drains, pacing on the test clock, the maximum-speed loop's scaled
// frequency, and the debugger's steps.
#include <algorithm>
#include <numeric>

#include "tests/controller/controller_fixture.h"

namespace {

using ctltest::Eventually;
using ctltest::Fixture;
using emu::CEmulationController;

// Statistics point late by x units of a 10000-unit second: the figure is
// 10,000,000 / (x + 10000) tenths of a percent, 992..1018 shown as 100
// (normal loop), above 991 as 100 (maximum speed).
TEST(RunLoopFigures, SpeedFromTheStatisticsPoint) {
    struct Case {
        i64 late;
        bool maxSpeed;
        i32 speed;
    };
    const Case cases[] = {
        {0, false, 100},      // 1000
        {80, false, 100},     // 10,000,000 / 10080 = 992
        {81, false, 99},      // 991
        {-180, false, 100},   // / 9820 = 1018
        {-190, false, 101},   // / 9810 = 1019
        {10000, false, 50},   // 500
        {-5000, false, 200},  // 2000: unpaced
        {-10000, false, 0},   // division by zero guarded: 0 keeps the figure
        {80, true, 100},      // 992
        {81, true, 99},       // 991 is not above 991
        {-5000, true, 100},   // the maximum-speed loop never shows more
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEmulationController::SpeedFromLateness(c.late, 10000, c.maxSpeed), c.speed)
            << c.late << " " << c.maxSpeed;
    }
}

// The scaled frequency follows a measured one by half, 3/8, 1/4 or 1/8 of
// the difference as the jump grows.
TEST(RunLoopFigures, ScaledFrequencyFollowsSlowerForLargerJumps) {
    struct Case {
        u64 current, measured, next;
    };
    const Case cases[] = {
        {100000000, 120000000, 110000000},  // 20M: (v + s) / 2
        {100000000, 125000000, 112500000},  // 25M still halves
        {100000000, 140000000, 115000000},  // 40M: (5v + 3s) / 8 = 115M
        {100000000, 180000000, 120000000},  // 80M: (3v + s) / 4 = 120M
        {100000000, 300000000, 125000000},  // 200M: (7v + s) / 8 = 125M
        {300000000, 100000000, 275000000},  // downwards by an eighth too
        {0, 0, 1},                          // never 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEmulationController::SmoothFrequency(c.current, c.measured), c.next) << c.measured;
    }
}

// The unpaced tick body: drains at tick 441 and at the frame end, seen as
// the drain's break of the CPU's block.
TEST(TickBodyDrains, AtHalfFrameAndFrameEnd) {
    Fixture f;
    ASSERT_TRUE(f.controller->StartMachine(false));
    CEmulationController::CTickState tick;
    ASSERT_TRUE(f.controller->BeginRun(&tick));
    std::vector<int> drainTicks;
    int ticks = 0;
    f.cpu()->onBreak = [&] { drainTicks.push_back(ticks + 1); };
    for (; ticks < 2 * 882; ++ticks) f.controller->RunTick(&tick);
    f.cpu()->onBreak = nullptr;
    EXPECT_EQ(drainTicks, (std::vector<int>{441, 882, 882 + 441, 2 * 882}));
    f.controller->StopMachine();
}

// A CPU that overshoots every slice by far: once the frame's cycles are
// used up, every later tick still runs 1 cycle, never Run(0) (one
// instruction), and the frame still ends after 882 ticks.
TEST(TickBodyDrains, ATickWithoutShareRunsOneCycle) {
    Fixture f;
    f.cpu()->overshoot = 3000;
    ASSERT_TRUE(f.controller->StartMachine(false));
    CEmulationController::CTickState tick;
    ASSERT_TRUE(f.controller->BeginRun(&tick));
    int ticks = 0;
    while (!f.controller->RunTick(&tick)) ++ticks;
    EXPECT_EQ(ticks + 1, 882);
    const std::vector<i32> b = f.cpu()->Budgets();
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), 0);
    // Each tick uses its share plus 3000: the 2,000,000 cycles last about
    // 2,000,000 / 5268 = 379 ticks; the rest get 1 cycle each.
    EXPECT_GT(std::count(b.begin(), b.end(), 1), 400);
    EXPECT_EQ(b.back(), 1);
    f.controller->StopMachine();
}

// Drains of the maximum-speed loop at 22050 Hz: 441 ticks a frame, the
// half-frame drain when 220 ticks are left.
TEST(RunLoopThread, MaximumSpeedLoopAt22050HzDrainsAt220AndFrameEnd) {
    Fixture f;
    u32 rate = 4;
    u8 ignore = 0;
    f.controller->BindOptions(&rate, &ignore, false);
    f.cpu()->maxSpeed = true;
    f.cpu()->hostUsPerSecond = 1000000;
    std::mutex lock;
    std::vector<i32> countdowns;
    f.cpu()->onBreak = [&] {
        const CEmulationController::CTickState* s = f.controller->GetRunState();
        if (!s) return;
        std::lock_guard<std::mutex> g(lock);
        countdowns.push_back(s->tickCountdown);
        EXPECT_EQ(s->ticksPerFrame, 441);
    };
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(lock);
        return countdowns.size() >= 6;
    }));
    f.controller->StopEmulation();
    f.cpu()->onBreak = nullptr;
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(countdowns[i], i % 2 == 0 ? 220 : 0) << i;
}

// A CPU whose frequency gives less than one cycle per bus tick: the
// maximum-speed loop asks for one cycle, never for Run(0).
TEST(RunLoopThread, MaximumSpeedBudgetZeroReachesRunAsOne) {
    Fixture f;
    f.cpu()->maxSpeed = true;
    f.cpu()->frequency = 1000;  // 1000 / 4000 Hz = 0 cycles a tick
    f.cpu()->hostUsPerSecond = 1000000;
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() > 50; }));
    f.controller->StopEmulation();
    const std::vector<i32> b = f.cpu()->Budgets();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front(), 1);
    for (i32 budget : b) EXPECT_EQ(budget & 1, 1) << budget;
}

// A host far too slow (2.5 cycles in a tick's time at 100 us a cycle)
// shrinks the ticks to their floor, a 1024th of the model clock's 250000
// cycles, 244 made odd, 245; once it is at real time again (25000 cycles a
// tick), the ticks grow back.
TEST(RunLoopThread, MaximumSpeedTicksGrowBackAfterShrinking) {
    Fixture f;
    f.cpu()->maxSpeed = true;
    f.cpu()->hostUsPerSecond = 10000000000ull;  // 100 us a cycle: 2.5 cycles a tick
    auto lastBudgets = [&](size_t n) {
        std::lock_guard<std::mutex> g(f.cpu()->logLock);
        const auto& b = f.cpu()->budgets;
        return std::vector<i32>(b.end() - static_cast<long>(std::min(n, b.size())), b.end());
    };
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] {
        const std::vector<i32> b = lastBudgets(50);
        return b.size() == 50 && std::all_of(b.begin(), b.end(), [](i32 x) { return x == 245; });
    }));
    f.cpu()->hostUsPerSecond = 1000000;  // 10 ns a cycle: 25000 a tick
    EXPECT_TRUE(Eventually([&] {
        const std::vector<i32> b = lastBudgets(50);
        return std::any_of(b.begin(), b.end(), [](i32 x) { return x > 20000; });
    }));
    f.controller->StopEmulation();
}

// The first frame end after a hold keeps the scaled frequency.
TEST(RunLoopThread, NoScaledFrequencyStepAfterAHold) {
    Fixture f;
    f.cpu()->maxSpeed = true;
    f.cpu()->scaled = 1000;  // far from what the CPU shows: every frame moves it
    f.cpu()->hostUsPerSecond = 1000000;
    ASSERT_TRUE(f.Run());
    auto logSize = [&] {
        std::lock_guard<std::mutex> g(f.cpu()->logLock);
        return f.cpu()->scaledLog.size();
    };
    EXPECT_TRUE(Eventually([&] { return logSize() >= 3; }));
    {
        common::CScopedLock lock(f.controller->m_stateLock);
        ASSERT_TRUE(f.controller->Hold(true));
        f.cpu()->generation = 1;
        // Half the host's speed from here: the measure, settled at the
        // loop's own rate by now, has somewhere to move.
        f.cpu()->hostUsPerSecond = 2000000;
        f.controller->Hold(false);
    }
    const size_t before = logSize();
    EXPECT_TRUE(Eventually([&] { return logSize() >= before + 3; }));
    f.controller->StopEmulation();
    std::lock_guard<std::mutex> g(f.cpu()->logLock);
    const auto& log = f.cpu()->scaledLog;
    // Moving before the hold.
    EXPECT_NE(log[1].second, log[0].second);
    size_t first = 0;
    while (first < log.size() && log[first].first == 0) ++first;
    ASSERT_GT(first, 0u);
    ASSERT_LT(first + 1, log.size());
    EXPECT_EQ(log[first].second, log[first - 1].second);
    EXPECT_NE(log[first + 1].second, log[first].second);
}

// Emulated time of the maximum-speed loop: a CPU that runs at real time,
// then as a halted guest does (a thousand times faster), then at real time
// again. Every bus tick moves the scaled count on by one tick's time, 1 GHz
// (the time base of a model without a core clock) / 4000 Hz = 250000
// counts (a slice's odd cycle past the budget moves a bus tick by that
// cycle's share, never behind its time, and the next tick ends on time);
// inside a tick the count runs linearly over the tick's budget, never back
// nor past the tick's end. At real time a tick's budget is what
// the host runs in 250 us, 100 MHz / 4000 = 25000 cycles (odd, and within
// the microsecond clock's reach); the fast host's ticks take the model
// clock's 250000 cycles made odd, 249999, and the loop sleeps for the real
// time they leave.
TEST(RunLoopThread, EveryPacedTickIsOneTicksTimeHaltedOrNot) {
    struct Probe : emu::CEmuObject {
        static bool OnTick(void* context, emu::CBusClockInterface::CArmedEvent*) {
            auto* p = static_cast<Probe*>(static_cast<emu::CEmuObject*>(context));
            std::lock_guard<std::mutex> g(p->lock);
            p->ticks.push_back({p->cpu->GetScaledCycleCount(), p->cpu->GetCycleCount()});
            return true;
        }
        std::mutex lock;
        std::vector<std::pair<u64, u64>> ticks;  // scaled count, cycles
        u64 last = 0;
        u64 inside = 0;  // counts read inside ticks
        bool wrong = false;
        bool bent = false;  // a count off the tick's line
        emu::CCpuDevice* cpu = nullptr;
    } probe;
    Fixture f;
    f.cpu()->maxSpeed = true;
    f.cpu()->hostUsPerSecond = 1000000;
    probe.cpu = f.cpu();
    std::atomic<bool> armed{false};
    f.cpu()->onRun = [&](i32) {
        const CEmulationController::CTickState* s = f.controller->GetRunState();
        if (!s) return;
        if (!armed.exchange(true)) {
            EXPECT_EQ(s->ticksPerFrame, 80);
            f.machine->GetBusClock()->AddEvent(0, &Probe::OnTick, &probe, "Probe", 0, false);
        }
        std::lock_guard<std::mutex> g(probe.lock);
        const u64 now = probe.cpu->GetScaledCycleCount();
        if (now < probe.last) probe.wrong = true;
        if (!probe.ticks.empty() && s->tickTarget > 0) {
            // Tick k runs from where the bus tick found the count to its end,
            // t0 + (k + 1) x 250000, linearly over its budget.
            const u64 k = probe.ticks.size() - 1;
            const u64 start = probe.ticks.back().first;
            const u64 end = probe.ticks.front().first + (k + 1) * 250000;
            const u64 ran = probe.cpu->GetCycleCount() - probe.ticks.back().second;
            const u64 budget = static_cast<u64>(s->tickTarget);
            if (ran <= budget && (now > end || now != start + ran * (end - start) / budget)) probe.bent = true;
        }
        probe.last = now;
        ++probe.inside;
    };
    auto tickCount = [&] {
        std::lock_guard<std::mutex> g(probe.lock);
        return probe.ticks.size();
    };
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(Eventually([&] { return tickCount() >= 400; }));
    f.cpu()->hostUsPerSecond = 1000;
    const size_t halted = tickCount();
    const int sleepsBefore = f.clock.sleeps.load();
    ASSERT_TRUE(Eventually([&] { return tickCount() >= halted + 400; }));
    const int sleepsHalted = f.clock.sleeps.load() - sleepsBefore;
    f.cpu()->hostUsPerSecond = 1000000;
    const size_t busy = tickCount();
    // The fast host's rate fades from the loop's measure over some hundred
    // ticks.
    ASSERT_TRUE(Eventually([&] { return tickCount() >= busy + 1500; }));
    f.controller->StopEmulation();
    f.cpu()->onRun = nullptr;
    std::lock_guard<std::mutex> g(probe.lock);
    EXPECT_FALSE(probe.wrong);
    EXPECT_FALSE(probe.bent);
    EXPECT_GT(probe.inside, 1000u);
    const auto& t = probe.ticks;
    for (size_t i = 1; i < t.size(); ++i) {
        const u64 boundary = t[0].first + i * 250000;
        ASSERT_GE(t[i].first, boundary) << i;
        // One cycle of the smallest budget, about 24999 cycles: 10 counts.
        ASSERT_LE(t[i].first - boundary, 11u) << i;
    }
    const auto cyclesOf = [&](size_t i) { return t[i].second - t[i - 1].second; };
    EXPECT_NEAR(static_cast<double>(cyclesOf(halted - 10)), 25000, 250);
    EXPECT_NEAR(static_cast<double>(cyclesOf(halted + 300)), 249999, 1);
    EXPECT_NEAR(static_cast<double>(cyclesOf(t.size() - 10)), 25000, 250);
    // 400 ticks of 250 us, a fortieth of them run: about 97 sleeps of 1 ms.
    EXPECT_GT(sleepsHalted, 80);
}

// A hold of 5 s of the test clock at frame 1, 25 or 49 of a statistics
// period, the CPU at real time: the period's 50 frames take 1 s without the
// hold, so the speed figure after it stays 100 %.
TEST(RunLoopThread, TheSpeedFigureLeavesTheHoldOut) {
    for (const int frame : {1, 25, 49}) {
        SCOPED_TRACE(frame);
        Fixture f;
        f.cpu()->hostUsPerSecond = 1000000;
        std::atomic<bool> armed{false}, reached{false}, go{false};
        f.cpu()->onRun = [&](i32) {
            const CEmulationController::CTickState* s = f.controller->GetRunState();
            if (!armed.load() || !s || s->frames != frame) return;
            armed = false;
            reached = true;
            // The hold is posted before the loop goes on.
            for (int i = 0; i < 2000 && !go.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(f.Run());
        // A first statistics point, then the frame in the next period.
        ASSERT_TRUE(Eventually([&] { return f.controller->m_speedPercent.load() != 0; }));
        armed = true;
        ASSERT_TRUE(Eventually([&] { return reached.load(); }));
        {
            common::CScopedLock lock(f.controller->m_stateLock);
            bool held = false;
            std::thread ui([&] { held = f.controller->Hold(true); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            go = true;
            ui.join();
            ASSERT_TRUE(held);
            f.clock.Advance(5000000);
            f.controller->m_speedPercent = 0;
            f.controller->Hold(false);
        }
        EXPECT_TRUE(Eventually([&] { return f.controller->m_speedPercent.load() != 0; }));
        EXPECT_NEAR(f.controller->m_speedPercent.load(), 100, 2);
        f.controller->StopEmulation();
        f.cpu()->onRun = nullptr;
    }
}

// Paced normal loop on the test clock: a CPU that takes 10 ms of host time
// per 20 ms frame sleeps the rest; one frame that takes a whole second is
// not caught up: the frames after it sleep as before.
TEST(RunLoopThread, PacingSleepsAndNeverCatchesUp) {
    Fixture f;
    f.cpu()->hostUsPerSecond = 500000;
    std::mutex lock;
    std::vector<int> sleepsPerFrame;
    int lastSleeps = 0;
    std::atomic<bool> jump{false};
    f.cpu()->onBreak = [&] {
        const CEmulationController::CTickState* s = f.controller->GetRunState();
        if (!s || s->tickCountdown != 0) return;
        std::lock_guard<std::mutex> g(lock);
        const int now = f.clock.sleeps.load();
        sleepsPerFrame.push_back(now - lastSleeps);
        lastSleeps = now;
        if (sleepsPerFrame.size() == 5) jump = true;
    };
    f.cpu()->onRun = [&](i32) {
        if (jump.exchange(false)) f.clock.Advance(1000000);
    };
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(lock);
        return sleepsPerFrame.size() >= 13;
    }));
    f.controller->StopEmulation();
    f.cpu()->onBreak = nullptr;
    f.cpu()->onRun = nullptr;
    std::lock_guard<std::mutex> g(lock);
    std::string all;
    for (int n : sleepsPerFrame) all += std::to_string(n) + " ";
    SCOPED_TRACE(all);
    // Entry j counts the sleeps pacing frame j - 1: about 10 ms in 1 ms
    // steps (the last two sleep costs stay unslept). Frame 0 is paced or not
    // as the start's hold met the loop (a hold re-bases the deadline to its
    // release). Frame 5 holds the jump and is not paced; every later frame
    // sleeps as before.
    for (size_t i = 2; i < 6; ++i) EXPECT_GE(sleepsPerFrame[i], 7) << i;
    EXPECT_EQ(sleepsPerFrame[6], 0);
    for (size_t i = 7; i < 12; ++i) EXPECT_GE(sleepsPerFrame[i], 7) << i;
}

// The debugger's steps: a count of 3, step-over in both modes and the armed
// step, each run from a paused machine.
TEST(RunLoopThread, StepsStepOversAndTheArmedStep) {
    struct Case {
        const char* name;
        i32 stepCount;
        i32 mode;
        u64 address;
        std::vector<u64> pcs;  // PCs after each single step
        int steps;             // instructions run one by one
        bool armed;
    };
    const Case cases[] = {
        {"three steps", 3, 0, 0, {0x1002, 0x1004, 0x1006}, 3, false},
        // Mode 0: on while the PC stays at the address (a repeated string
        // instruction).
        {"over in place", -1, 0, 0x1000, {0x1000, 0x1000, 0x1003}, 3, false},
        // Mode 1: on until the PC reaches the address (through a call).
        {"over a call", -1, 1, 0x1005, {0x2000, 0x2001, 0x1005}, 3, false},
        {"other mode", -1, 7, 0x1000, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.Run());
        // Past the run's first flag checks.
        EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() > 10; }));
        ASSERT_TRUE(f.controller->PauseEmulation(false));
        f.cpu()->pc = 0x1000;
        {
            std::lock_guard<std::mutex> g(f.cpu()->logLock);
            f.cpu()->pcScript = c.pcs;
        }
        const int before = f.cpu()->singleSteps.load();
        const int lines = f.controller->GetConsole().GetLineCount();
        f.controller->m_stepOverMode = c.mode;
        f.controller->m_stepOverAddress = c.address;
        f.controller->m_stepCount = c.stepCount;
        f.controller->ResumeEmulation();
        EXPECT_TRUE(Eventually([&] { return f.controller->IsPaused(); }));
        EXPECT_TRUE(Eventually([&] { return f.controller->GetConsole().GetLineCount() == lines + 1; }));
        EXPECT_EQ(f.cpu()->singleSteps.load() - before, c.steps);
        EXPECT_EQ(f.controller->m_stepCount.load(), 0);
        EXPECT_TRUE(f.controller->IsConsoleView());
        // The line shows where the machine stopped.
        common::CNarrowString line;
        u32 colour = 0;
        ASSERT_TRUE(f.controller->GetConsole().GetLine(lines, &line, &colour));
        char expected[16];
        std::snprintf(expected, sizeof expected, "[%.8X]", static_cast<unsigned>(f.cpu()->pc.load()));
        EXPECT_EQ(std::string(line.c_str()).substr(0, 10), expected);
        f.controller->StopEmulation();
    }
    // Armed: the instruction under the PC runs once on its own, then the
    // machine runs on.
    Fixture f;
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() > 10; }));
    ASSERT_TRUE(f.controller->PauseEmulation(false));
    f.cpu()->pc = 0x1000;
    {
        std::lock_guard<std::mutex> g(f.cpu()->logLock);
        f.cpu()->pcScript = {0x1002};
    }
    f.controller->m_breakAddress = 0x1000;
    f.controller->m_breakArmed = 1;
    const size_t runs = f.cpu()->Budgets().size();
    f.controller->ResumeEmulation();
    EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() > runs + 10; }));
    EXPECT_EQ(f.cpu()->singleSteps.load(), 1);
    EXPECT_FALSE(f.controller->IsPaused());
    EXPECT_EQ(f.controller->m_breakArmed.load(), 0);
    f.controller->StopEmulation();
}

// The whole normal loop on its thread hands a 100 MHz CPU 2,000,000 cycles
// a frame, in shares of 2267 and 2268 when nothing overshoots.
TEST(RunLoopThread, ThreadLoopFramesOfAHundredMegahertzCpu) {
    Fixture f;
    f.cpu()->hostUsPerSecond = 1000000;
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(Eventually([&] { return f.cpu()->Budgets().size() >= 3 * 882; }));
    f.controller->StopEmulation();
    const std::vector<i32> b = f.cpu()->Budgets();
    ASSERT_GE(b.size(), 3u * 882);
    for (int frame = 0; frame < 3; ++frame) {
        const long long sum = std::accumulate(b.begin() + frame * 882, b.begin() + (frame + 1) * 882, 0ll);
        EXPECT_EQ(sum, 2000000) << frame;
    }
    for (size_t i = 0; i < 3 * 882; ++i) EXPECT_TRUE(b[i] == 2267 || b[i] == 2268) << i << " " << b[i];
}

}  // namespace
