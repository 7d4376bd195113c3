/*
 * Checks how other threads wait for the UI thread to go idle, and how window handles are given out
 * and retired. The idle tests play the UI thread by hand: LoopStarted, then Busy and Idle around a
 * handler, then LoopEnded. The handle test reuses a freed slot to show that the old handle stays
 * dead.
 */
#include "gui/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/handle_table.h"
#include "fake_native.h"

using namespace gui;

TEST(IdleState, WaitIdleWithAStandInUiThread) {
    CIdleState idle;
    // No loop: true at once, whatever the tries.
    EXPECT_TRUE(idle.WaitIdle(0));
    EXPECT_TRUE(idle.WaitIdle(-1));
    EXPECT_TRUE(idle.WaitIdle(5));

    idle.LoopStarted();
    EXPECT_TRUE(idle.WaitIdle(5));  // set until the first dispatch
    // The UI thread blocks in a handler for 50 ms.
    std::atomic<bool> inHandler{false};
    std::thread ui([&] {
        idle.Busy();
        // Set after Busy, so the main thread cannot start its waits while the state still reads
        // idle.
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        idle.Idle();
    });
    while (!inHandler) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(idle.WaitIdle(5));
    // The bound is below the handler's 50 ms, so the false result came from the tries running out
    // and not from the handler's end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_TRUE(idle.WaitIdle(-1));  // released when the handler ends
    ui.join();
    EXPECT_TRUE(idle.IsIdle());
}

TEST(IdleState, EndOfTheLoopReleasesEveryWaiter) {
    CIdleState idle;
    idle.LoopStarted();
    idle.Busy();
    std::atomic<int> released{0};
    // Each waiter adds 1 only if its wait returns true, so the final 2 proves both were released
    // with success.
    std::thread a([&] { released += idle.WaitIdle(-1); });
    std::thread b([&] { released += idle.WaitIdle(-1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), 0);
    idle.LoopEnded();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(idle.IsLoopRunning());
    EXPECT_TRUE(idle.WaitIdle(5));
}

TEST(IdleState, DispatchCountIsAtomic) {
    CIdleState idle;
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i) idle.CountDispatch();
    });
    for (int i = 0; i < 10000; ++i) idle.CountDispatch();
    a.join();
    EXPECT_EQ(idle.GetDispatchCount(), 20000);
}

TEST(HandleTable, FreedHandlesNeverResolveAgain) {
    gui::test::FakeControl one("one"), two("two");
    const WindowHandle h1 = RegisterWindow(&one);
    ASSERT_NE(h1, 0u);
    EXPECT_EQ(LookupWindow(h1), &one);
    UnregisterWindow(h1);
    EXPECT_FALSE(IsWindow(h1));
    const WindowHandle h2 = RegisterWindow(&two);
    // The low 32 bits repeat while the whole handle differs, so the upper half tells the two uses
    // of a slot apart.
    EXPECT_EQ(h2 & 0xFFFFFFFFu, h1 & 0xFFFFFFFFu);  // the slot is reused
    EXPECT_NE(h2, h1);
    EXPECT_EQ(LookupWindow(h1), nullptr);
    EXPECT_EQ(LookupWindow(h2), &two);
    UnregisterWindow(h1);  // stale: nothing
    EXPECT_EQ(LookupWindow(h2), &two);
    EXPECT_EQ(LookupWindow(0), nullptr);
    EXPECT_EQ(LookupWindow(0xFFFFFFFFull), nullptr);
    EXPECT_EQ(RegisterWindow(nullptr), 0u);
    UnregisterWindow(h2);
}
