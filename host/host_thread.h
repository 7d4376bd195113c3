// Threads, recursive critical sections and manual-reset events over the
// standard library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

// A recursive lock that knows its owner, so that a leave by a thread that
// does not hold it is refused instead of corrupting the mutex.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    // False (and nothing done) when the calling thread does not hold it.
    bool Leave();
    bool IsHeldByCaller() const;

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::uint32_t depth_ = 0;  // guarded by mutex_
};

class CEvent {
public:
    explicit CEvent(bool initiallySet) : set_(initiallySet) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits until the event is set; a negative time-out waits without limit.
    // True when it was set.
    bool Wait(int timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

enum class ThreadPriority { kDefault, kIdle, kBelowNormal, kNormal, kAboveNormal, kTimeCritical };

class CThread {
public:
    using Procedure = std::uint32_t (*)(void* argument);

    // Runs procedure(argument) on a new thread; null when the host refuses.
    // The priority is applied by the new thread before the procedure runs,
    // as far as the host allows (raising it needs privileges).
    static std::unique_ptr<CThread> Start(Procedure procedure, void* argument, ThreadPriority priority);

    // Joins the thread; waits for its end when it still runs.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // True once the procedure returned; a negative time-out waits without
    // limit. A thread waiting for itself gets false at once.
    bool Wait(int timeoutMs);
    bool HasEnded();
    // The procedure's result; meaningful once HasEnded.
    std::uint32_t GetExitCode() const;

private:
    struct State {
        CEvent ended{false};
        std::atomic<std::uint32_t> exitCode{0};
    };
    CThread() = default;

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The run loops' pacing clock: a counter with its frequency and the
// millisecond sleep that paces frames. Tests install their own clock; null
// returns to the host's monotonic clock and sleep.
class CPacingClock {
public:
    virtual ~CPacingClock() = default;
    virtual std::uint64_t Frequency() = 0;
    virtual std::uint64_t Counter() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};
void SetPacingClock(CPacingClock* clock);
std::uint64_t PacingFrequency();
std::uint64_t PacingCounter();
void PacingSleep(std::uint32_t ms);

// Flushes the complete file at temporary to the disk and renames it over
// path; on failure removes temporary and leaves path as it was.
bool CommitFile(const char* utf8Temporary, const char* utf8Path);

}  // namespace host
