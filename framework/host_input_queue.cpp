#include "framework/host_input_queue.h"

namespace emu {

void CHostInputQueue::ResetInputQueue() {
    common::CScopedLock hold(&lock_);
    for (InputHalf& half : halves_) {
        half.words[0] = kInputEndWord;
        half.count = 1;
    }
    // The reader's half starts again at its first word.
    readPosition_ = 0;
}

void CHostInputQueue::QueueInputWord(u16 word) {
    if (!IsEmulationActive()) return;
    common::CScopedLock hold(&lock_);
    InputHalf& half = halves_[writeHalf_ & 1];
    const i32 n = half.count;
    if (n < 0 || n >= InputHalf::kWords) return;
    half.words[n] = n == InputHalf::kWords - 1 ? kInputEndWord : word;
    half.count = n + 1;
}

bool CHostInputQueue::QueueInputWords(const u16* words, int count, u16 overflowWord) {
    if (words == nullptr || count <= 0 || !IsEmulationActive()) return false;
    common::CScopedLock hold(&lock_);
    InputHalf& half = halves_[writeHalf_ & 1];
    const i32 n = half.count;
    // The last slot is kept for the end word.
    if (n < 0 || count > InputHalf::kWords - 1 - n) {
        QueueInputWord(overflowWord);
        return false;
    }
    for (int i = 0; i < count; ++i) half.words[n + i] = words[i];
    half.count = n + count;
    return true;
}

bool CHostInputQueue::TakeInputWord(u16* word) {
    InputHalf* half = &halves_[(writeHalf_ & 1) ^ 1];
    if (half->count <= 0) {
        half->count = 0;
        readPosition_ = 0;
        {
            common::CScopedLock hold(&lock_);
            writeHalf_ ^= 1;
            half = &halves_[(writeHalf_ & 1) ^ 1];
        }
        if (half->count <= 0) return false;
    }
    // A count above the words a half holds cannot come from the writers;
    // never read past the half.
    if (readPosition_ >= InputHalf::kWords) {
        half->count = 0;
        return false;
    }
    if (word) *word = half->words[readPosition_];
    ++readPosition_;
    --half->count;
    return true;
}

}  // namespace emu
