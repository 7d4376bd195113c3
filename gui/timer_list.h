// The main frame's periodic UI timers, paced by the host counter (the
// pacing clock of host/, which tests replace). A timer is named by a handle
// of its entry's slot and generation, so a stale handle names nothing.
#pragma once

#include <memory>
#include <vector>

#include "foundation/types.h"

namespace gui {

using TimerHandle = u64;

class CTimerList {
public:
    using Callback = bool (*)(void* c1, void* c2, void* c3, i64* fireCount);
    using Observer = void (*)(void* context, int ms);

    CTimerList() = default;
    ~CTimerList();
    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    // rate: firings per second (0 or less: as fast as possible). 0 when the
    // counter cannot be read.
    TimerHandle Add(int rate, Callback callback, void* c1, void* c2, void* c3);
    // A handle that names no live entry does nothing. During a tick the
    // entry is only marked; the tick unlinks it after its walk.
    void Remove(TimerHandle handle);
    void Rebase(i64 frequency, i64 now);
    void Restart();
    // A nested call (from a callback) returns true at once.
    bool Tick(int* nextMs);
    void Clear();
    void DeleteFreeEntries();
    void SetObserver(Observer observer, void* context) {
        observer_ = observer;
        observerContext_ = context;
    }

    bool IsEmpty() const { return head_ == nullptr; }
    // Live entries (marked ones not counted).
    int GetCount() const;
    bool IsLive(TimerHandle handle) const { return Find(handle) != nullptr; }
    // The entry's fire count, -1 for a handle that names nothing.
    i64 GetFireCount(TimerHandle handle) const;

    // Period of a rate at a frequency: floor(f / rate + 0.5), at least 1.
    static i64 PeriodOf(i64 frequency, i32 rate);

private:
    struct Entry {
        u8 active = 0;
        u8 removed = 0;  // marked during a tick
        i32 rate = 0;
        i64 period = 1;
        i64 remaining = 0;
        Entry* next = nullptr;
        Entry* previous = nullptr;
        void* c1 = nullptr;
        void* c2 = nullptr;
        void* c3 = nullptr;
        Callback callback = nullptr;
        i64 fireCount = 0;
        u32 slot = 0;
        u32 generation = 1;
    };

    Entry* Find(TimerHandle handle) const;
    void Unlink(Entry* e);
    void Report(i64 r, int* nextMs);
    static bool ReadClock(i64* frequency, i64* now);

    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    Entry* free_ = nullptr;
    i64 frequency_ = 0;
    i64 base_ = 0;
    Observer observer_ = nullptr;
    void* observerContext_ = nullptr;
    i64 nextDue_ = 0;
    bool ticking_ = false;
    std::vector<std::unique_ptr<Entry>> slots_;
};

}  // namespace gui
