// The application: it owns the main frame, runs the UI thread's loop and
// publishes whether the UI thread is idle through an event other threads
// wait on. The loop itself is native; the idle bookkeeping is here.
#pragma once

#include <atomic>

#include "gui/window.h"
#include "host/host_thread.h"

namespace gui {

class CApplication {
public:
    virtual bool CreateMainWindow(int* exitCode) = 0;
    virtual int Run() = 0;
    virtual void Quit() = 0;
    virtual ~CApplication() = default;
    virtual void DestroyMainWindow() = 0;
    virtual CMainFrame* GetMainWindow() = 0;
    virtual bool WaitIdle(int tries) = 0;
};

// The idle event and what WaitIdle reads. The event lives as long as the
// application; a loop that ends (or Quit) sets it and marks "no loop", so
// no waiter is left blocked.
class CIdleState {
public:
    // The loop starts: the event is set until the first dispatch.
    void LoopStarted();
    void LoopEnded();
    // A dispatch begins: the UI thread is busy.
    void Busy() { idle_.Reset(); }
    // Nothing is ready: the UI thread is idle.
    void Idle() { idle_.Set(); }
    void CountDispatch() { dispatchCount_.fetch_add(1, std::memory_order_relaxed); }
    i32 GetDispatchCount() const { return dispatchCount_.load(); }
    bool IsLoopRunning() const { return loopRunning_.load(); }
    bool IsIdle() { return idle_.IsSet(); }

    // tries: waits of 1 ms, -1 without limit. True at once for 0 or when no
    // loop runs; true once the UI is idle; false when the tries run out.
    bool WaitIdle(int tries);

private:
    host::CEvent idle_{true};
    std::atomic<bool> loopRunning_{false};
    std::atomic<i32> dispatchCount_{0};
};

}  // namespace gui
