#include "foundation/worker_thread.h"

#include <new>

namespace common {

void CCriticalLock::Enter() {
    section.Enter();
    holdCount.fetch_add(1, std::memory_order_relaxed);
}

bool CCriticalLock::TryEnter() {
    if (!section.TryEnter()) return false;
    holdCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CCriticalLock::Leave() {
    if (!section.IsHeldByCaller()) return;
    // Only the holder changes the count, so this test cannot race.
    if (holdCount.load(std::memory_order_relaxed) > 0) holdCount.fetch_sub(1, std::memory_order_relaxed);
    section.Leave();
}

void ScopedLockEnter(CCriticalLock* lock) {
    if (lock) lock->Enter();
}

void ScopedLockLeave(CCriticalLock* lock) {
    if (lock) lock->Leave();
}

void CWorkerThread::ThreadObjectInit(WorkerRoutine routine, void* context) {
    CScopedLock guard(lock_);
    routine_ = routine;
    context_ = context;
    exitCode_ = 1;
}

void CWorkerThread::TakeHandles(Handles& out) {
    out.thread = std::move(thread_);
    out.runEvent = std::move(runEvent_);
}

bool CWorkerThread::ThreadStart(bool suspended, int priorityCode) {
    Handles old;  // closed after the lock is left
    CScopedLock guard(lock_);
    if (started_) return false;
    exitCode_ = 1;
    if (!routine_) return false;
    TakeHandles(old);
    pauseRequested_ = false;
    stopRequested_ = false;
    try {
        runEvent_ = std::make_unique<host::CEvent>(!suspended);
    } catch (const std::bad_alloc&) {
        return false;
    }
    host::ThreadPriority priority;
    switch (priorityCode) {
    case 1: priority = host::ThreadPriority::kIdle; break;
    case 2: priority = host::ThreadPriority::kBelowNormal; break;
    case 3: priority = host::ThreadPriority::kNormal; break;
    case 4: priority = host::ThreadPriority::kAboveNormal; break;
    case 5: priority = host::ThreadPriority::kTimeCritical; break;
    default: priority = host::ThreadPriority::kDefault; break;
    }
    // The new thread blocks on this lock in ThreadProc until we are done.
    thread_ = host::CThread::Start(&CWorkerThread::ThreadProc, this, priority);
    if (!thread_) {
        runEvent_.reset();
        parked_ = false;
        return false;
    }
    started_ = true;
    parked_ = suspended;
    return true;
}

u32 CWorkerThread::ThreadProc(void* object) {
    auto* self = static_cast<CWorkerThread*>(object);
    if (!self) return 0xFFFFFFFFu;
    host::CEvent* runEvent;
    {
        CScopedLock guard(self->lock_);
        self->exitCode_ = 1;
        if (!self->routine_ || !self->runEvent_) {
            self->started_ = false;
            self->threadExitCode_ = 0xFFFFFFFFu;
            return 0xFFFFFFFFu;
        }
        runEvent = self->runEvent_.get();
    }
    // The event lives until the thread handle is closed, which joins first.
    bool released = runEvent->Wait(-1);
    // Also after a stop released it: the routine sees the request and can
    // clean up.
    if (released) self->exitCode_ = self->routine_(self->context_);
    u32 code = self->exitCode_ == 0 ? 0 : 0xFFFFFFFFu;
    CScopedLock guard(self->lock_);
    self->threadExitCode_ = code;
    self->parked_ = false;
    self->started_ = false;
    return code;
}

void CWorkerThread::ThreadRequestPause() {
    CScopedLock guard(lock_);
    pauseRequested_ = true;
}

bool CWorkerThread::ThreadPausePoint(bool onlyIfRequested) {
    host::CEvent* runEvent;
    {
        CScopedLock guard(lock_);
        if (onlyIfRequested && !pauseRequested_) return false;
        pauseRequested_ = false;
        // Parking now would hold up the stop that is waiting for us.
        if (ThreadStopRequested()) return false;
        if (!started_ || !runEvent_) return false;
        if (parked_) return true;
        runEvent_->Reset();
        parked_ = true;
        runEvent = runEvent_.get();
    }
    // The releasing side clears parked before it sets the event.
    return runEvent->Wait(-1);
}

bool CWorkerThread::ThreadResume() {
    CScopedLock guard(lock_);
    pauseRequested_ = false;
    if (!started_ || !runEvent_) return false;
    if (parked_) {
        parked_ = false;
        runEvent_->Set();
    }
    return true;
}

bool CWorkerThread::ThreadStopAndWait(int timeoutMs) {
    Handles old;  // closed after the lock is left
    host::CThread* thread;
    {
        CScopedLock guard(lock_);
        if (!started_) {
            TakeHandles(old);
            return true;
        }
        pauseRequested_ = false;
        stopRequested_.store(true, std::memory_order_release);
        if (parked_ && runEvent_) {
            parked_ = false;
            runEvent_->Set();
        }
        if (!thread_) return false;
        thread = thread_.get();
    }
    // Handles change only on the owner's thread, which is this one.
    thread->Wait(timeoutMs);
    CScopedLock guard(lock_);
    if (started_) return false;
    TakeHandles(old);
    parked_ = false;
    return true;
}

bool CWorkerThread::ThreadKill() { return ThreadStopAndWait(-1); }

void CWorkerThread::ThreadObjectDestroy() {
    if (!ThreadStopAndWait(-1)) ThreadKill();
}

}  // namespace common
