// The double-buffered queue that carries host input words (keys, mouse
// events, control requests) from the UI thread to the emulation thread.
// Writers fill the write half under the queue lock; the reader drains the
// other half without the lock and swaps halves, under the lock, when its
// half is empty.
#pragma once

#include <atomic>

#include "foundation/types.h"
#include "foundation/worker_thread.h"

namespace emu {

// Releases every key and clears the mouse state. The last slot of a half
// holds nothing else, so a full half always ends with it.
inline constexpr u16 kInputEndWord = 0xFF04;

struct InputHalf {
    static constexpr int kWords = 256;
    u16 words[kWords] = {};
    // Words written; kWords once the end word took the last slot.
    i32 count = 0;
};

class CHostInputQueue {
public:
    CHostInputQueue() = default;
    CHostInputQueue(const CHostInputQueue&) = delete;
    CHostInputQueue& operator=(const CHostInputQueue&) = delete;

    // Both halves hold the end word alone, so that the first word the reader
    // meets releases every key. Called on the reader's thread (after a state
    // load) or while no reader runs.
    void ResetInputQueue();
    // Appends word to the write half; the 256th word of a half becomes the
    // end word and later ones are dropped. Ignored while emulation is not
    // active.
    void QueueInputWord(u16 word);
    // Appends count words together when all of them fit below the last slot;
    // otherwise queues overflowWord alone (through QueueInputWord). true when
    // the words were written.
    bool QueueInputWords(const u16* words, int count, u16 overflowWord);

    // Reader's thread: takes the next word of the reader's half; an empty
    // half is handed to the writers and the one they filled is taken. false
    // when both halves are empty.
    bool TakeInputWord(u16* word);

    void SetEmulationActive(bool active) { emulationActive_.store(active, std::memory_order_release); }
    bool IsEmulationActive() const { return emulationActive_.load(std::memory_order_acquire); }

    // Inspection. The halves are only stable while no writer or reader runs.
    u32 GetWriteHalf() const { return writeHalf_ & 1; }
    const InputHalf& GetHalf(int index) const { return halves_[index & 1]; }
    common::CCriticalLock* GetLock() { return &lock_; }

private:
    InputHalf halves_[2];
    // Only bit 0 selects the half.
    u32 writeHalf_ = 0;
    // Reader's own: next word of the reader's half (the writers' other half).
    int readPosition_ = 0;
    common::CCriticalLock lock_;
    std::atomic<bool> emulationActive_{false};
};

}  // namespace emu
