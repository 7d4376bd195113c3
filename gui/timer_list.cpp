/*
 * Fires callbacks at given rates from a linked list of entries whose remaining counts are measured
 * from the counter value in base_. Add links an entry; Tick takes the elapsed counts off the
 * entries, fires those that reach zero, and notes in nextDue_ how long later ticks may return
 * early. The slots own the entries, which move between the active and free lists, so their
 * addresses hold while callbacks add timers.
 */
#include "gui/timer_list.h"

#include <algorithm>
#include <cmath>

#include "host/host_thread.h"

namespace gui {

CTimerList::~CTimerList() {
    Clear();
    DeleteFreeEntries();
}

bool CTimerList::ReadClock(i64* frequency, i64* now) {
    const u64 f = host::PacingFrequency();
    if (f == 0) return false;
    *frequency = static_cast<i64>(f);
    *now = static_cast<i64>(host::PacingCounter());
    return true;
}

i64 CTimerList::PeriodOf(i64 frequency, i32 rate) {
    // Rounds to the nearest count: 1000000 / 60 gives 16667. A rate above twice the frequency
    // would round to 0, so 1 is the floor.
    const i64 p = static_cast<i64>(std::floor(static_cast<double>(frequency) / rate + 0.5));
    return p <= 0 ? 1 : p;
}

CTimerList::Entry* CTimerList::Find(TimerHandle handle) const {
    // Slots count from 1, so handle 0 never matches. The generation check rejects a handle whose
    // slot has since been reused.
    const u64 slot = handle & 0xFFFFFFFFu;
    const u32 generation = static_cast<u32>(handle >> 32);
    if (slot == 0 || slot > slots_.size()) return nullptr;
    Entry* e = slots_[slot - 1].get();
    if (!e->active || e->removed || e->generation != generation) return nullptr;
    return e;
}

TimerHandle CTimerList::Add(int rate, Callback callback, void* c1, void* c2, void* c3) {
    i64 f = 0, now = 0;
    if (!ReadClock(&f, &now)) return 0;
    if (!head_) {
        frequency_ = f;
        base_ = now;
    } else if (f != frequency_) {
        Rebase(f, now);
    }
    Entry* e = free_;
    if (e) {
        free_ = e->next;
    } else {
        slots_.push_back(std::make_unique<Entry>());
        e = slots_.back().get();
        e->slot = static_cast<u32>(slots_.size());
    }
    e->active = 1;
    e->removed = 0;
    e->rate = rate <= 0 ? 0x7FFFFFFF : rate;
    e->c1 = c1, e->c2 = c2, e->c3 = c3;
    e->callback = callback;
    e->fireCount = 0;
    e->period = PeriodOf(frequency_, e->rate);
    // The next tick subtracts everything since base_, so the part already gone is added first.
    // With base_ 1000, now 1300 and period 500, remaining is 800 and the timer is due at 1800.
    e->remaining = e->period + (now - base_);
    e->next = nullptr;
    e->previous = tail_;
    if (tail_) tail_->next = e;
    else head_ = e;
    tail_ = e;
    // Forces the next tick to walk the list; the old due time could lie beyond this timer's.
    nextDue_ = 0;
    return (static_cast<u64>(e->generation) << 32) | e->slot;
}

void CTimerList::Unlink(Entry* e) {
    if (e->previous) e->previous->next = e->next;
    else head_ = e->next;
    if (e->next) e->next->previous = e->previous;
    else tail_ = e->previous;
    e->active = 0;
    e->removed = 0;
    e->previous = nullptr;
    e->next = free_;
    free_ = e;
}

void CTimerList::Remove(TimerHandle handle) {
    Entry* e = Find(handle);
    if (!e) return;
    // The old handle names nothing from here on.
    ++e->generation;
    // Unlinking now would point e->next into the free list and lead the running walk astray.
    if (ticking_) {
        e->removed = 1;
        return;
    }
    Unlink(e);
}

int CTimerList::GetCount() const {
    int n = 0;
    for (Entry* e = head_; e; e = e->next) n += e->removed ? 0 : 1;
    return n;
}

i64 CTimerList::GetFireCount(TimerHandle handle) const {
    const Entry* e = Find(handle);
    return e ? e->fireCount : -1;
}

void CTimerList::Rebase(i64 frequency, i64 now) {
    for (Entry* e = head_; e; e = e->next) {
        const i64 period = PeriodOf(frequency, e->rate);
        // Keeps the same share of the period: 250 left of 1000 becomes 500 when the new period is
        // 2000.
        e->remaining = static_cast<i64>(
            std::floor(static_cast<double>(period) * static_cast<double>(e->remaining) / e->period + 0.5));
        e->period = period;
    }
    frequency_ = frequency;
    base_ = now;
    nextDue_ = 0;
}

void CTimerList::Restart() {
    if (!head_) return;
    i64 f = 0, now = 0;
    // Counts since the old base are not charged to the timers, so each resumes with the share it
    // had left.
    if (ReadClock(&f, &now)) Rebase(f, now);
}

void CTimerList::Report(i64 r, int* nextMs) {
    if (!observer_ && !nextMs) return;
    int ms = -1;
    if (r > 0) {
        // Rounded down, so a wait ends early rather than late: 16667 counts at 1000000 per second
        // give 16 ms. Less than 1 ms is reported as 1, and -1 means no timer is waiting.
        ms = static_cast<int>(std::floor(static_cast<double>(r) / frequency_ * 1000.0));
        if (ms < 1) ms = 1;
    }
    if (observer_) observer_(observerContext_, ms);
    if (nextMs) *nextMs = ms;
}

bool CTimerList::Tick(int* nextMs) {
    if (ticking_) return true;
    if (!head_) {
        nextDue_ = 0;
        if (observer_) observer_(observerContext_, -1);
        if (nextMs) *nextMs = -1;
        return true;
    }
    i64 f = 0, now = 0;
    if (!ReadClock(&f, &now)) return false;
    if (f != frequency_) Rebase(f, now);
    const i64 elapsed = now - base_;
    if (elapsed == 0) return true;
    if (elapsed < 0) {
        // The counter went backwards; only the base moves, and the remaining counts stay.
        base_ = now;
        return true;
    }
    // base_ stays put here, so elapsed keeps growing until it reaches nextDue_.
    if (elapsed < nextDue_) {
        Report(nextDue_ - elapsed, nextMs);
        return true;
    }
    ticking_ = true;
    // Entries added by a callback come after last; they fire from the next tick.
    Entry* const last = tail_;
    i64 best = -1;
    auto candidate = [&best](i64 v) { best = best < 0 ? v : std::min(best, v); };
    Entry* e = head_;
    bool walking = true;
    while (e) {
        if (!walking) {
            if (!e->removed) {
                // Entries added during this walk were measured from the old base too, so they are
                // charged as well before base_ moves.
                e->remaining -= elapsed;
                candidate(std::max<i64>(e->remaining, 1));
            }
        } else if (!e->removed) {
            e->remaining -= elapsed;
            if (e->remaining > 0) {
                candidate(e->remaining);
            } else if (!e->callback || !e->callback(e->c1, e->c2, e->c3, &e->fireCount)) {
                if (!e->removed) {
                    ++e->generation;
                    e->removed = 1;
                }
            } else if (!e->removed) {
                ++e->fireCount;
                // Missed firings are not made up: with period 100 and 350 counts elapsed, it fires
                // once and is next due in 100.
                e->remaining = e->period;
                candidate(e->period);
            }
        }
        if (e == last) walking = false;
        // Read after the callback: entries it added follow; removed ones
        // stay linked until the walk ends.
        e = e->next;
    }
    for (Entry* r = head_; r;) {
        // Taken first because Unlink overwrites r->next with the free list.
        Entry* const next = r->next;
        if (r->removed) Unlink(r);
        r = next;
    }
    ticking_ = false;
    nextDue_ = best < 0 ? 0 : best;
    base_ = now;
    Report(nextDue_, nextMs);
    return true;
}

void CTimerList::Clear() {
    while (head_) {
        Entry* e = head_;
        // Makes handles given out earlier stale even after their slots are reused.
        ++e->generation;
        Unlink(e);
    }
    nextDue_ = 0;
}

void CTimerList::DeleteFreeEntries() {
    // Entries live in their slots; a free entry keeps its slot (and so its
    // generation) for reuse, which keeps old handles stale.
    free_ = nullptr;
    for (auto& slot : slots_) {
        if (!slot->active) {
            slot->next = free_;
            free_ = slot.get();
        }
    }
}

}  // namespace gui
