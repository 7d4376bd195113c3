#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeApplication;
using gui::Windows::CNativeMainFrame;

namespace {

struct State {
    std::atomic<int> ticks{0};
    std::atomic<bool> block{false};
    std::atomic<bool> blocking{false};
    CNativeMainFrame* frame = nullptr;
};
State* g_state;

// A 10 ms timer; at the 5th tick it blocks the UI thread for 60 ms, at the
// 20th it destroys the main window, which ends the loop.
bool Tick(CWindow*, void*) {
    const int n = ++g_state->ticks;
    if (n == 5) {
        g_state->blocking = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        g_state->blocking = false;
    }
    if (n == 20) g_state->frame->Destroy();
    return true;
}

}  // namespace

TEST_F(Desktop, LoopIdleEventAndTimerPump) {
    State state;
    g_state = &state;
    auto* frame = new CNativeMainFrame(0, 0, 200, 100, 1);
    state.frame = frame;
    CNativeApplication app(frame);
    int exitCode = 1;
    ASSERT_TRUE(app.Init(&exitCode, Instance(), 0, nullptr));
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(frame->GetMenu(), nullptr);  // the default empty menu bar
    EXPECT_TRUE(app.WaitIdle(-1));          // no loop yet: at once
    ASSERT_NE(frame->AddTimer(10, Tick, nullptr), 0u);

    std::atomic<bool> sawBusy{false}, sawIdle{false};
    std::thread waiter([&] {
        while (!app.Idle().IsLoopRunning() && state.ticks < 20) std::this_thread::yield();
        while (state.ticks < 20) {
            const bool before = state.blocking;
            const bool idle = app.WaitIdle(5);
            // While the UI thread is inside a callback, five waits of 1 ms fail.
            if (!idle && before && state.blocking) sawBusy = true;
            if (idle) sawIdle = true;
        }
    });
    const int code = app.Run();
    waiter.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(state.ticks.load(), 20);
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(sawIdle);
    EXPECT_FALSE(app.Idle().IsLoopRunning());
    EXPECT_TRUE(app.WaitIdle(-1));  // the ended loop releases every waiter
    app.Quit();
    EXPECT_EQ(app.GetMainWindow(), nullptr);
}

TEST_F(Desktop, RunWithoutAMainFrameAndInitWithoutAnInstance) {
    CNativeApplication none;
    EXPECT_EQ(none.Run(), -1);
    CNativeApplication app;
    int exitCode = 0;
    EXPECT_FALSE(app.Init(&exitCode, nullptr, 0, nullptr));
    EXPECT_EQ(exitCode, -1);
}
