// The double-buffered queue that carries host input words (keys, mouse
// events, control requests) from the UI thread to the emulation thread.
// Writers fill the write half under the queue lock; the reader drains the
// other half without the lock and swaps halves, under the lock, when its
// half is empty.
#pragma once

#include <atomic>

#include "foundation/types.h"
#include "foundation/worker_thread.h"
#include "framework/input_hubs.h"

namespace emu {

class CComputerBase;
class CScreenSurface;

// Word kinds by the low byte, tested in this order: a mouse event (followed
// by two signed movement words), a key ((code << 8) | 3 down, | 2 up), a
// control word whose bits 8 and 9 release every key and clear the mouse.
inline constexpr u16 kInputMouseBit = 0x08;
inline constexpr u16 kInputKeyBit = 0x02;
inline constexpr u16 kInputControlBit = 0x04;
inline constexpr u16 kInputReleaseKeys = 0x0104;
inline constexpr u16 kInputClearMouse = 0x0204;
inline constexpr u16 kInputReleaseAll = 0x0304;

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

    // A mouse event of three words: (event << 8) | 8 and the low 16 bits of
    // dx and dy. Above 252 words written the event is dropped and the
    // clear-mouse word queued instead (false).
    bool QueueMouseEvent(i32 dx, i32 dy, i32 event);
    // Run set-up (reader's thread): both halves emptied; the reader reads
    // the half the writers do not fill.
    void ClearHalves();
    // Reader's thread: decodes the reader's half into the machine's hubs
    // (keys once per run of repeats, mouse events through the screen's point
    // mapping into mouse, control actions), then swaps the halves and breaks
    // the machine's execution. A half found empty only swaps. keySeen is set
    // when a key word was delivered.
    void Drain(CComputerBase* machine, CMouseEvent* mouse, CScreenSurface* screen, bool* keySeen);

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
