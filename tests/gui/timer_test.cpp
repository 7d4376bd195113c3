#include <gtest/gtest.h>

#include <vector>

#include "fake_native.h"
#include "gui/timer_list.h"
#include "host/host_thread.h"

using namespace gui;
using namespace gui::test;

namespace {

class TestClock : public host::CPacingClock {
public:
    explicit TestClock(u64 frequency) : frequency(frequency) {}
    u64 Frequency() override { return frequency; }
    u64 Counter() override { return now; }
    void Sleep(u32) override {}
    void AdvanceMs(i64 ms) { now += static_cast<u64>(ms * static_cast<i64>(frequency) / 1000); }
    u64 frequency;
    u64 now = 1000000;
};

class Timers : public testing::TestWithParam<u64> {
protected:
    void SetUp() override { host::SetPacingClock(&clock); }
    void TearDown() override { host::SetPacingClock(nullptr); }
    // Advances in steps of step ms and ticks after each; answers the calls.
    void Run(i64 ms, i64 step = 1) {
        for (i64 t = 0; t < ms; t += step) {
            clock.AdvanceMs(step);
            frame.TickTimers(nullptr);
        }
    }
    TestClock clock{GetParam()};
    FakeMainFrame frame;
};

struct Calls {
    std::vector<int> order;
    int count = 0;
    bool answer = true;
};

bool Record(CWindow*, void* context) {
    auto* c = static_cast<Calls*>(context);
    ++c->count;
    return c->answer;
}

// The entries a tick calls, by a tag per entry.
struct Tagged {
    std::vector<int>* order;
    int tag;
};
bool RecordTag(CWindow*, void* context) {
    auto* t = static_cast<Tagged*>(context);
    t->order->push_back(t->tag);
    return true;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Frequencies, Timers, testing::Values(u64{10000000}, u64{1000000000}));

TEST_P(Timers, IntervalsOutsideOneToThousandAddNothing) {
    Calls calls;
    for (int interval : {0, -1, 1001, 100000}) EXPECT_EQ(frame.AddTimer(interval, Record, &calls), 0u) << interval;
    EXPECT_TRUE(frame.Timers().IsEmpty());
    EXPECT_NE(frame.AddTimer(1, Record, &calls), 0u);
    EXPECT_NE(frame.AddTimer(1000, Record, &calls), 0u);
}

TEST_P(Timers, RateIsWholeFiringsPerSecond) {
    struct Case {
        int interval, rate;
    } const cases[] = {{1000, 1}, {700, 1}, {3, 333}, {7, 143}, {1, 1000}, {400, 3}};
    for (const Case& c : cases) EXPECT_EQ(CMainFrameBase::RateOfInterval(c.interval), c.rate) << c.interval;
    EXPECT_EQ(CTimerList::PeriodOf(10000000, 333), 30030);
    EXPECT_EQ(CTimerList::PeriodOf(10, 1000), 1);  // never below 1
}

// Firings counted after each phase of ticking. A due entry fires once per
// tick however late and starts its next period from that tick, so a 3 ms
// timer (period 3.003 ms) ticked every millisecond fires every 4 ms.
TEST_P(Timers, FiringCounts) {
    struct Phase {
        i64 ms, step;
        int count;  // total after the phase
    };
    struct Case {
        const char* name;
        int interval;
        std::vector<Phase> phases;
    } const cases[] = {
        {"1000 ms, then a 5 s stall fires once", 1000,
         {{999, 1, 0}, {1, 1, 1}, {3000, 10, 4}, {5000, 5000, 5}, {999, 1, 5}, {1, 1, 6}}},
        {"700 ms fires once a second", 700, {{3000, 5, 3}}},
        {"3 ms ticked each millisecond", 3, {{3, 1, 0}, {1, 1, 1}, {996, 1, 250}}},
        {"1 ms ticked each millisecond", 1, {{1000, 1, 1000}}},
        {"1 ms ticked every 10 ms", 1, {{1000, 10, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMainFrame local;
        Calls calls;
        ASSERT_NE(local.AddTimer(c.interval, Record, &calls), 0u);
        for (const Phase& p : c.phases) {
            for (i64 t = 0; t < p.ms; t += p.step) {
                clock.AdvanceMs(p.step);
                local.TickTimers(nullptr);
            }
            EXPECT_EQ(calls.count, p.count) << "after " << p.ms << " ms in steps of " << p.step;
        }
    }
}

TEST_P(Timers, FalseEndsTheTimerAndItsEntryIsReused) {
    Calls stop;
    stop.answer = false;
    const TimerHandle first = frame.AddTimer(10, Record, &stop);
    Run(100);
    EXPECT_EQ(stop.count, 1);
    EXPECT_FALSE(frame.Timers().IsLive(first));
    Calls next;
    const TimerHandle second = frame.AddTimer(10, Record, &next);
    // Same slot, new generation: the old handle names nothing.
    EXPECT_EQ(second & 0xFFFFFFFFu, first & 0xFFFFFFFFu);
    EXPECT_NE(second, first);
    frame.RemoveTimer(first);
    EXPECT_TRUE(frame.Timers().IsLive(second));
    Run(100);
    EXPECT_EQ(next.count, 10);
    EXPECT_EQ(stop.count, 1);
}

TEST_P(Timers, NullCallbackDisappearsAtItsFirstFiring) {
    frame.AddTimer(10, nullptr, nullptr);
    Run(9);
    EXPECT_EQ(frame.Timers().GetCount(), 1);
    Run(1);
    EXPECT_EQ(frame.Timers().GetCount(), 0);
}

TEST_P(Timers, EmptyListReportsMinusOne) {
    int next = 7;
    EXPECT_TRUE(frame.TickTimers(&next));
    EXPECT_EQ(next, -1);
}

TEST_P(Timers, ReportsTheTimeToTheNextEntry) {
    Calls calls;
    frame.AddTimer(1000, Record, &calls);
    frame.AddTimer(100, Record, &calls);
    int next = 0;
    clock.AdvanceMs(30);
    frame.TickTimers(&next);
    EXPECT_EQ(next, 70);  // the cached due time, nothing walked
    clock.AdvanceMs(70);
    frame.TickTimers(&next);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(next, 100);
}

TEST_P(Timers, EntriesDueTogetherFireInTheOrderAdded) {
    std::vector<int> order;
    Tagged a{&order, 1}, b{&order, 2}, c{&order, 3};
    frame.AddTimer(20, RecordTag, &a);
    frame.AddTimer(20, RecordTag, &b);
    frame.AddTimer(20, RecordTag, &c);
    clock.AdvanceMs(20);
    frame.TickTimers(nullptr);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_P(Timers, CounterGoingBackwardsMovesTheBase) {
    Calls calls;
    frame.AddTimer(10, Record, &calls);
    clock.now -= clock.frequency;  // one second back
    frame.TickTimers(nullptr);
    EXPECT_EQ(calls.count, 0);
    Run(9);
    EXPECT_EQ(calls.count, 0);
    Run(1);
    EXPECT_EQ(calls.count, 1);
}

TEST_P(Timers, FrequencyChangeRebasesTheRemainingTime) {
    // The remaining time is scaled to the new frequency and counted from the
    // rebase; the period follows the new frequency.
    Calls calls;
    frame.AddTimer(100, Record, &calls);
    Run(1);  // walked once: 99 ms to go
    clock.frequency *= 2;
    clock.now *= 2;
    frame.TickTimers(nullptr);
    Run(98);
    EXPECT_EQ(calls.count, 0);
    Run(1);
    EXPECT_EQ(calls.count, 1);
    Run(99);
    EXPECT_EQ(calls.count, 1);
    Run(1);
    EXPECT_EQ(calls.count, 2);
}

// Mended: a callback that runs a nested loop ticking the list again.
TEST_P(Timers, NestedTickReturnsAtOnce) {
    static FakeMainFrame* f;
    static int nested;
    f = &frame;
    nested = 0;
    frame.AddTimer(10, [](CWindow*, void*) {
        ++nested;
        int next = 5;
        EXPECT_TRUE(f->TickTimers(&next));
        EXPECT_EQ(next, 5);  // nothing done
        return true;
    }, nullptr);
    Run(10);
    EXPECT_EQ(nested, 1);
}

// Mended: a handle whose timer ended names nothing, even after reuse.
TEST_P(Timers, StaleHandleRemovesNothing) {
    Calls a, b;
    const TimerHandle ha = frame.AddTimer(10, Record, &a);
    frame.RemoveTimer(ha);
    const TimerHandle hb = frame.AddTimer(10, Record, &b);
    frame.RemoveTimer(ha);
    frame.RemoveTimer(0);
    frame.RemoveTimer(hb + 5);
    Run(10);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(a.count, 0);
}

// Mended: RemoveTimer of the entry being called or of the one after it.
TEST_P(Timers, RemovalDuringTheWalkIsSafe) {
    struct Case {
        int removeIndex;  // entry removed by the first entry's callback
        std::vector<int> firstTick, secondTick;
    } const cases[] = {
        {0, {1, 2, 3}, {2, 3}},  // itself: it still counts as fired once
        {1, {1, 3}, {1, 3}},     // its successor: skipped already in this tick
        {2, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        static std::vector<TimerHandle> handles;
        static std::vector<int>* order;
        static int removeIndex;
        static FakeMainFrame* f;
        std::vector<int> seen;
        order = &seen;
        removeIndex = c.removeIndex;
        FakeMainFrame local;
        f = &local;
        handles.clear();
        static bool removed;
        removed = false;
        auto first = [](CWindow*, void*) {
            order->push_back(1);
            if (!removed) f->RemoveTimer(handles[removeIndex]);
            removed = true;
            return true;
        };
        static Tagged t2, t3;
        t2 = {order, 2};
        t3 = {order, 3};
        handles.push_back(local.AddTimer(10, first, nullptr));
        handles.push_back(local.AddTimer(10, RecordTag, &t2));
        handles.push_back(local.AddTimer(10, RecordTag, &t3));
        clock.AdvanceMs(10);
        local.TickTimers(nullptr);
        EXPECT_EQ(seen, c.firstTick) << "removing " << c.removeIndex;
        seen.clear();
        clock.AdvanceMs(10);
        local.TickTimers(nullptr);
        EXPECT_EQ(seen, c.secondTick) << "removing " << c.removeIndex;
        EXPECT_EQ(local.Timers().GetCount(), 2);
    }
}

// Mended: AddTimer from a callback appends without waiting; the new entry
// fires from the next tick on, one period after it was added.
TEST_P(Timers, AddTimerFromACallback) {
    static FakeMainFrame* f;
    static Calls added;
    static TimerHandle made;
    f = &frame;
    added = Calls{};
    made = 0;
    frame.AddTimer(10, [](CWindow*, void*) {
        if (!made) made = f->AddTimer(10, Record, &added);
        return true;
    }, nullptr);
    Run(10);
    EXPECT_NE(made, 0u);
    EXPECT_EQ(added.count, 0);
    Run(9);
    EXPECT_EQ(added.count, 0);
    Run(1);
    EXPECT_EQ(added.count, 1);
}

TEST_P(Timers, CreatedFrameStartsThePumpAndFailsWithoutIt) {
    Calls calls;
    frame.SetCreated(true);
    EXPECT_NE(frame.AddTimer(10, Record, &calls), 0u);
    EXPECT_EQ(frame.enables, 1);
    frame.enableResult = false;
    EXPECT_EQ(frame.AddTimer(10, Record, &calls), 0u);
    EXPECT_EQ(frame.Timers().GetCount(), 1);  // the refused one is gone again
    frame.SetCreated(false);
}

TEST(TimersOnTheHostClock, OneMillisecondTimerFollowsRealTime) {
    host::SetPacingClock(nullptr);
    FakeMainFrame frame;
    Calls calls;
    const u64 f = host::PacingFrequency();
    EXPECT_EQ(f, 1000000000u);
    // Ticks until five firings (or 2 s on a loaded host): never more than one
    // firing per millisecond elapsed since the timer was added.
    const u64 start = host::PacingCounter();
    frame.AddTimer(1, Record, &calls);
    u64 elapsed = 0;
    while (calls.count < 5 && elapsed < 2 * f) {
        frame.TickTimers(nullptr);
        elapsed = host::PacingCounter() - start;
    }
    EXPECT_EQ(calls.count, 5);
    EXPECT_GE(elapsed, 5 * f / 1000);
}
