// The lock record of the system, its scoped guard, and a worker thread that
// its owner can pause, resume and stop.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/types.h"
#include "host/host_thread.h"

namespace common {

// A recursive critical section and the number of holds now active.
struct CCriticalLock {
    CCriticalLock() = default;
    CCriticalLock(const CCriticalLock&) = delete;
    CCriticalLock& operator=(const CCriticalLock&) = delete;

    // Enters, then counts the hold.
    void Enter();
    bool TryEnter();
    // Uncounts the hold (not below 0), then leaves. A thread that does not
    // hold the lock changes nothing.
    void Leave();
    u32 GetHoldCount() const { return holdCount.load(std::memory_order_relaxed); }

    host::CCriticalSection section;
    std::atomic<u32> holdCount{0};
};

// Both do nothing for a null lock.
void ScopedLockEnter(CCriticalLock* lock);
void ScopedLockLeave(CCriticalLock* lock);

class CScopedLock {
public:
    explicit CScopedLock(CCriticalLock* lock) : lock_(lock) { ScopedLockEnter(lock_); }
    explicit CScopedLock(CCriticalLock& lock) : CScopedLock(&lock) {}
    ~CScopedLock() { ScopedLockLeave(lock_); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCriticalLock* lock_;
};

using WorkerRoutine = u32 (*)(void* context);

// One host thread running its owner's routine. The routine parks itself at
// pause points while the owner asks for a pause, and returns when it sees
// ThreadStopRequested: threads are never killed, since a killed thread
// would leave its locks held.
class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread() { ThreadObjectDestroy(); }
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Owner's thread.
    void ThreadObjectInit(WorkerRoutine routine, void* context);
    // Priority codes 1-5: idle, below normal, normal, above normal, time
    // critical; any other code keeps the host's default.
    bool ThreadStart(bool suspended, int priorityCode);
    void ThreadRequestPause();
    bool ThreadResume();
    // Asks the routine to stop, releases a parked worker and waits for the
    // thread's end; a negative time-out waits without limit. False on
    // time-out, with the thread left running and the stop still asked.
    bool ThreadStopAndWait(int timeoutMs);
    // The last resort of owners: the same stop, waiting without limit.
    bool ThreadKill();
    void ThreadObjectDestroy();

    // Worker's thread.
    bool ThreadPausePoint(bool onlyIfRequested);
    bool ThreadStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    // A thread was started and has not yet ended.
    bool IsStarted() const { return started_.load(std::memory_order_acquire); }
    bool IsParked() const { return parked_.load(std::memory_order_acquire); }
    bool IsPauseRequested() const { return pauseRequested_.load(std::memory_order_acquire); }
    // 1 until the routine returns, then its result.
    u32 GetExitCode() const { return exitCode_.load(std::memory_order_acquire); }
    // The thread's own exit code: 0 when the routine returned 0, else all
    // ones; 0 while no thread ended.
    u32 GetThreadExitCode() const { return threadExitCode_.load(std::memory_order_acquire); }

private:
    // Closing joins the thread, which has ended or is leaving ThreadProc;
    // the thread is joined before its event goes.
    struct Handles {
        std::unique_ptr<host::CEvent> runEvent;
        std::unique_ptr<host::CThread> thread;
    };
    static u32 ThreadProc(void* object);
    void TakeHandles(Handles& out);

    std::unique_ptr<host::CThread> thread_;
    std::unique_ptr<host::CEvent> runEvent_;  // manual reset; set = may run
    CCriticalLock lock_;
    WorkerRoutine routine_ = nullptr;
    void* context_ = nullptr;
    std::atomic<u32> exitCode_{1};
    std::atomic<bool> started_{false};
    std::atomic<bool> parked_{false};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<u32> threadExitCode_{0};
};

}  // namespace common
