/*
 * Builds owner-checked locks, events and threads on the standard library, plus a replaceable
 * pacing clock and a durable file commit. A CThread and its running thread share one State: the
 * thread stores the exit code and then sets the ended event, on which Wait and HasEnded rely. The
 * pacing functions each load the installed clock and fall back to the host's when it is null.
 */
#include "host/host_thread.h"

#include "host/host_system.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <chrono>
#include <new>
#include <system_error>

namespace host {

void CCriticalSection::Enter() {
    mutex_.lock();
    // Written only while the mutex is held. Relaxed order is enough, since a thread compares
    // owner_ only with its own id, which no other thread stores.
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
}

bool CCriticalSection::TryEnter() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
}

bool CCriticalSection::Leave() {
    if (!IsHeldByCaller()) return false;
    // The owner is cleared only at the outermost leave: after two Enters, depth_ goes 2, 1, 0. It
    // must happen before the unlock, or it could erase the id of the next owner.
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    return true;
}

bool CCriticalSection::IsHeldByCaller() const {
    // Only the owning thread can read its own id here.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void CEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
    }
    // The event stays set until Reset, so all waiters may go, not just one.
    changed_.notify_all();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

bool CEvent::IsSet() {
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
}

bool CEvent::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (timeoutMs < 0) {
        changed_.wait(guard, [this] { return set_; });
        // The predicate absorbs spurious wake-ups and returns the state at the deadline; a
        // time-out of 0 merely polls.
        return true;
    }
    // steady_clock is CLOCK_MONOTONIC: wall-clock changes do not stretch it.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

namespace {

// Nice values relative to the creating thread; Linux gives each thread its
// own nice value.
void ApplyPriority(ThreadPriority priority) {
    int delta;
    switch (priority) {
    case ThreadPriority::kIdle: delta = 19; break;
    case ThreadPriority::kBelowNormal: delta = 2; break;
    case ThreadPriority::kAboveNormal: delta = -2; break;
    case ThreadPriority::kTimeCritical: delta = -10; break;
    default: return;
    }
    pid_t tid = gettid();
    // -1 is a valid nice value as well as the error result, so errno has to be cleared first.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) return;
    int target = current + delta;
    // Linux nice values run from -20 to 19: a current 5 with kIdle gives 24, held at 19.
    if (target > 19) target = 19;
    if (target < -20) target = -20;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target);  // refusal leaves the default
}

}  // namespace

std::unique_ptr<CThread> CThread::Start(Procedure procedure, void* argument, ThreadPriority priority) {
    if (!procedure) return nullptr;
    try {
        std::unique_ptr<CThread> thread(new CThread());
        thread->state_ = std::make_shared<State>();
        // The thread holds its own reference to the state, so it never
        // touches the CThread object, whatever happens to it.
        std::shared_ptr<State> state = thread->state_;
        thread->thread_ = std::thread([state, procedure, argument, priority] {
            ApplyPriority(priority);
            // The result must be stored before the event is set, so that whoever sees the end also
            // sees the exit code.
            state->exitCode.store(procedure(argument));
            state->ended.Set();
        });
        return thread;
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CThread::~CThread() {
    if (!thread_.joinable()) return;
    // A thread that destroys its own CThread cannot join itself. It detaches, and its reference
    // keeps State alive until it finishes.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

bool CThread::Wait(int timeoutMs) {
    // The event is set only after the procedure returns, so waiting for it from inside the
    // procedure would never end.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return false;
    return state_->ended.Wait(timeoutMs);
}

bool CThread::HasEnded() { return state_->ended.IsSet(); }

std::uint32_t CThread::GetExitCode() const { return state_->exitCode.load(); }

namespace {
std::atomic<CPacingClock*> g_pacingClock{nullptr};
}  // namespace

// Only the pointer is kept, with no ownership: the clock must outlive its installation.
void SetPacingClock(CPacingClock* clock) { g_pacingClock.store(clock); }

std::uint64_t PacingFrequency() {
    CPacingClock* clock = g_pacingClock.load();
    return clock ? clock->Frequency() : kMonotonicFrequency;
}

std::uint64_t PacingCounter() {
    CPacingClock* clock = g_pacingClock.load();
    return clock ? clock->Counter() : MonotonicNanoseconds();
}

void PacingSleep(std::uint32_t ms) {
    CPacingClock* clock = g_pacingClock.load();
    if (clock) {
        clock->Sleep(ms);
    } else {
        SleepMs(ms);
    }
}

bool CommitFile(const char* utf8Temporary, const char* utf8Path) {
    if (!utf8Temporary || !utf8Path || !*utf8Temporary || !*utf8Path) return false;
    bool ok = false;
    if (std::FILE* file = std::fopen(utf8Temporary, "rb")) {
        // fsync reaches the file's pages whichever descriptor wrote them.
        ok = fsync(fileno(file)) == 0;
        // fclose stands first so that the stream is closed even when fsync failed.
        ok = std::fclose(file) == 0 && ok;
    }
    // Renaming after the flush means that path never names contents that have not been written
    // out. Rename works only within one file system, so both paths must share it.
    if (ok && std::rename(utf8Temporary, utf8Path) == 0) return true;
    std::remove(utf8Temporary);
    return false;
}

}  // namespace host
