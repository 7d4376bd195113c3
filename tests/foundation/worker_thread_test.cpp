/*
 * Drives a recursive lock and a worker thread from the test's own thread while real threads run
 * against them. The owner sets a routine, starts it, may pause and resume it, and stops it. The
 * routine has to cooperate: a pause or stop takes effect when it reaches a pause point or asks
 * whether to stop. Progress is seen through atomic counters and the worker's state, and since
 * nothing else orders the two threads, the tests poll with a time limit.
 */
#include "foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace common;

// Polls until the condition holds or two seconds have passed.
template <typename F>
bool WaitFor(F condition) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns without a
        // sleep, and it is tried once more after each sleep before giving up.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(CriticalLock, RecursiveHoldsAreCounted) {
    CCriticalLock lock;
    {
        CScopedLock outer(lock);
        EXPECT_EQ(lock.GetHoldCount(), 1u);
        {
            CScopedLock inner(&lock);
            EXPECT_EQ(lock.GetHoldCount(), 2u);
        }
        EXPECT_EQ(lock.GetHoldCount(), 1u);
        // Another thread cannot enter while this one holds it.
        bool entered = true;
        // The attempt has to come from another thread, since the holder itself would be let in
        // again. The join also makes its result visible here.
        std::thread([&] { entered = lock.TryEnter(); }).join();
        EXPECT_FALSE(entered);
    }
    EXPECT_EQ(lock.GetHoldCount(), 0u);
    bool entered = false;
    std::thread([&] {
        entered = lock.TryEnter();
        // Left by the thread that entered, because a Leave from any other thread has no effect.
        if (entered) lock.Leave();
    }).join();
    EXPECT_TRUE(entered);
    CScopedLock none(nullptr);  // a null lock is ignored
}

TEST(CriticalLock, LeaveByAThreadThatDoesNotHoldItChangesNothing) {
    CCriticalLock lock;
    // On a free lock the count stays 0; being unsigned, it would wrap to a huge value if it were
    // simply lowered.
    lock.Leave();
    EXPECT_EQ(lock.GetHoldCount(), 0u);
    lock.Enter();
    std::thread([&] { lock.Leave(); }).join();
    EXPECT_EQ(lock.GetHoldCount(), 1u);
    bool entered = true;
    std::thread([&] { entered = lock.TryEnter(); }).join();
    // The count alone would not prove ownership; the refused entry shows that the first thread
    // still holds the lock.
    EXPECT_FALSE(entered);
    lock.Leave();
    EXPECT_EQ(lock.GetHoldCount(), 0u);
}

TEST(CriticalLock, GuardsSharedCounter) {
    CCriticalLock lock;
    // A plain int, so only the lock keeps the two threads from losing increments. It is read after
    // both joins.
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CScopedLock guard(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

// The owner side of a worker as the controller uses it: a routine that
// runs until asked to stop, with pause points on its way.
struct Fixture {
    CWorkerThread worker;
    std::atomic<int> loops{0};
    std::atomic<bool> release{false};
    // Set before the start and only read by the thread, so it needs no atomic type.
    u32 result = 0;

    static u32 Loop(void* context) {
        auto* f = static_cast<Fixture*>(context);
        // The stop is tested before the first pass, so a worker stopped before it runs leaves the
        // counter at 0. One that is released from a pause by a stop still counts once before it
        // gets back here.
        while (!f->worker.ThreadStopRequested()) {
            // With true the worker parks only if a pause was requested; with false it parks in any
            // case.
            f->worker.ThreadPausePoint(true);
            f->loops.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return f->result;
    }
    // Ignores stop requests until released.
    static u32 Busy(void* context) {
        auto* f = static_cast<Fixture*>(context);
        while (!f->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return f->result;
    }
    static u32 Once(void* context) {
        auto* f = static_cast<Fixture*>(context);
        f->loops.fetch_add(1);
        return f->result;
    }
    static u32 ParkThenCount(void* context) {
        auto* f = static_cast<Fixture*>(context);
        // Parks at once, so the counter tells whether the worker has been resumed. The loop after
        // it keeps the worker started until the test stops it.
        f->worker.ThreadPausePoint(false);
        f->loops.fetch_add(1);
        while (!f->worker.ThreadStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};

TEST(WorkerThread, StartRefusesWithoutRoutineAndWhenStarted) {
    Fixture f;
    EXPECT_FALSE(f.worker.ThreadStart(false, 3));
    // With nothing running, a stop counts as done.
    EXPECT_TRUE(f.worker.ThreadStopAndWait(0));  // never started
    EXPECT_FALSE(f.worker.ThreadResume());
    f.worker.ThreadObjectInit(&Fixture::Loop, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    EXPECT_TRUE(f.worker.IsStarted());
    EXPECT_FALSE(f.worker.ThreadStart(false, 3));
    ASSERT_TRUE(WaitFor([&] { return f.loops > 0; }));
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
    EXPECT_FALSE(f.worker.IsStarted());
}

TEST(WorkerThread, ExitCodes) {
    // The routine's result is kept; the thread's own code is 0 or all ones.
    const u32 cases[][2] = {{0, 0}, {1, 0xFFFFFFFFu}, {42, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        Fixture f;
        f.result = c[0];
        f.worker.ThreadObjectInit(&Fixture::Once, &f);
        // The exit code before any run is 1, so the 0 of the first case really comes from the
        // routine.
        EXPECT_EQ(f.worker.GetExitCode(), 1u);
        ASSERT_TRUE(f.worker.ThreadStart(false, 0));
        ASSERT_TRUE(WaitFor([&] { return !f.worker.IsStarted(); }));
        // Stopping a worker that has already finished succeeds and keeps both codes.
        EXPECT_TRUE(f.worker.ThreadStopAndWait(-1));
        EXPECT_EQ(f.worker.GetExitCode(), c[0]);
        EXPECT_EQ(f.worker.GetThreadExitCode(), c[1]);
    }
}

TEST(WorkerThread, RestartAfterTheRoutineReturned) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Once, &f);
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(f.worker.ThreadStart(false, 2));
        // A start is refused while the worker counts as started, so the end of each run is
        // awaited. No stop call is needed in between.
        ASSERT_TRUE(WaitFor([&] { return !f.worker.IsStarted(); }));
        EXPECT_EQ(f.loops, run);
    }
}

TEST(WorkerThread, PauseHandshake) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Loop, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    ASSERT_TRUE(WaitFor([&] { return f.loops > 0; }));

    f.worker.ThreadRequestPause();
    // The request only takes effect when the routine reaches its pause point, so the parking has
    // to be awaited.
    ASSERT_TRUE(WaitFor([&] { return f.worker.IsParked(); }));
    EXPECT_FALSE(f.worker.IsPauseRequested());  // the worker took it
    int parkedAt = f.loops;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(f.loops, parkedAt);

    EXPECT_TRUE(f.worker.ThreadResume());
    // Needs no wait: the worker no longer counts as parked when the resume call returns.
    EXPECT_FALSE(f.worker.IsParked());
    ASSERT_TRUE(WaitFor([&] { return f.loops > parkedAt; }));

    // Resuming a running worker only withdraws a pending request.
    f.worker.ThreadRequestPause();
    EXPECT_TRUE(f.worker.ThreadResume());
    // Whether or not the worker managed to park in between, the request is gone once the resume
    // returns.
    EXPECT_FALSE(f.worker.IsPauseRequested());
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
}

TEST(WorkerThread, PausePointWithoutRequestDoesNotPark) {
    Fixture f;
    // Called on the test's own thread with no worker started. Both forms must return at once, or
    // the test would hang here.
    EXPECT_FALSE(f.worker.ThreadPausePoint(true));
    EXPECT_FALSE(f.worker.ThreadPausePoint(false));  // not started
    f.worker.ThreadObjectInit(&Fixture::ParkThenCount, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    // ThreadPausePoint(false) parks without any request.
    ASSERT_TRUE(WaitFor([&] { return f.worker.IsParked(); }));
    EXPECT_EQ(f.loops, 0);
    EXPECT_TRUE(f.worker.ThreadResume());
    ASSERT_TRUE(WaitFor([&] { return f.loops == 1; }));
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
}

TEST(WorkerThread, StopReleasesAParkedWorker) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Loop, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    f.worker.ThreadRequestPause();
    ASSERT_TRUE(WaitFor([&] { return f.worker.IsParked(); }));
    // The stop has to wake the parked worker as well. Otherwise the worker could not see the
    // request and the wait would run out.
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
    EXPECT_FALSE(f.worker.IsStarted());
    EXPECT_FALSE(f.worker.IsParked());
}

TEST(WorkerThread, SuspendedStartWaitsForResume) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Once, &f);
    ASSERT_TRUE(f.worker.ThreadStart(true, 3));
    // True as soon as the start returns, with no polling. The sleep below gives a routine that had
    // begun too early time to be counted.
    EXPECT_TRUE(f.worker.IsParked());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(f.loops, 0);
    EXPECT_TRUE(f.worker.ThreadResume());
    ASSERT_TRUE(WaitFor([&] { return !f.worker.IsStarted(); }));
    EXPECT_EQ(f.loops, 1);
}

TEST(WorkerThread, StopReleasesASuspendedStart) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Loop, &f);
    f.result = 7;
    ASSERT_TRUE(f.worker.ThreadStart(true, 3));
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
    EXPECT_EQ(f.loops, 0);  // the routine saw the stop at once
    // The routine is still entered, even though the stop came before any resume, and its return
    // value 7 is recorded.
    EXPECT_EQ(f.worker.GetExitCode(), 7u);
    EXPECT_EQ(f.worker.GetThreadExitCode(), 0xFFFFFFFFu);
}

TEST(WorkerThread, TimedOutStopLeavesTheWorkerRunning) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Busy, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    EXPECT_FALSE(f.worker.ThreadStopAndWait(0));
    EXPECT_FALSE(f.worker.ThreadStopAndWait(20));
    EXPECT_TRUE(f.worker.IsStarted());
    // A wait that runs out does not withdraw the request; the routine can still obey it later.
    EXPECT_TRUE(f.worker.ThreadStopRequested());
    // Busy looks at nothing but this flag, so without it the last stop would time out too.
    f.release = true;
    EXPECT_TRUE(f.worker.ThreadStopAndWait(2000));
}

TEST(WorkerThread, StopWhileParkingCannotStrandTheWorker) {
    // Whatever moment the stop arrives at, the worker must not park again
    // after it: a stop request makes every pause point return at once.
    for (int round = 0; round < 50; ++round) {
        Fixture f;
        f.worker.ThreadObjectInit(&Fixture::Loop, &f);
        ASSERT_TRUE(f.worker.ThreadStart(false, 3));
        f.worker.ThreadRequestPause();
        // Odd rounds wait between 0 and 600 microseconds (round 1 waits 100, round 13 waits 600)
        // and even ones not at all, so the stop meets the worker before, during and after parking.
        if (round & 1) std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 7)));
        ASSERT_TRUE(f.worker.ThreadStopAndWait(2000)) << "round " << round;
    }
}

TEST(WorkerThread, KillIsACooperativeStop) {
    Fixture f;
    f.worker.ThreadObjectInit(&Fixture::Loop, &f);
    ASSERT_TRUE(f.worker.ThreadStart(false, 3));
    ASSERT_TRUE(WaitFor([&] { return f.loops > 0; }));
    EXPECT_TRUE(f.worker.ThreadKill());
    EXPECT_FALSE(f.worker.IsStarted());
    // A 0 here is the routine's own result, so the call waited for the loop to end and did not cut
    // it off.
    EXPECT_EQ(f.worker.GetExitCode(), 0u);  // the routine returned on its own
}

TEST(WorkerThread, DestructionStopsARunningWorker) {
    std::atomic<int> loops{0};
    struct Owner {
        std::atomic<int>* loops;  // before the worker, so it outlives the thread
        CWorkerThread worker;
        static u32 Run(void* context) {
            auto* o = static_cast<Owner*>(context);
            while (!o->worker.ThreadStopRequested()) {
                // Counted before the pause point, so a parked worker has counted at least once and
                // the final check cannot fail by timing.
                o->loops->fetch_add(1);
                o->worker.ThreadPausePoint(true);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            return 0;
        }
    };
    {
        Owner owner;
        owner.loops = &loops;
        owner.worker.ThreadObjectInit(&Owner::Run, &owner);
        ASSERT_TRUE(owner.worker.ThreadStart(false, 3));
        owner.worker.ThreadRequestPause();
        // The owner goes out of scope with its worker parked and no stop requested, so the
        // destructor alone has to release the thread and wait for it.
        ASSERT_TRUE(WaitFor([&] { return owner.worker.IsParked(); }));
    }
    EXPECT_GT(loops, 0);
}

TEST(WorkerThread, EveryPriorityCodeStarts) {
    for (int code : {0, 1, 2, 3, 4, 5, 6, -1}) {
        Fixture f;
        f.worker.ThreadObjectInit(&Fixture::Once, &f);
        ASSERT_TRUE(f.worker.ThreadStart(false, code)) << code;
        ASSERT_TRUE(f.worker.ThreadStopAndWait(2000)) << code;
        // The stop may arrive before the routine begins, but Once does not ask for it, so the
        // count is 1 either way.
        EXPECT_EQ(f.loops, 1) << code;
    }
}

}  // namespace
