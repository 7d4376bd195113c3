#include "framework/host_input_queue.h"

#include "framework/computer.h"
#include "framework/screen_surface.h"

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

bool CHostInputQueue::QueueMouseEvent(i32 dx, i32 dy, i32 event) {
    if (!IsEmulationActive()) return false;
    {
        common::CScopedLock hold(&lock_);
        InputHalf& half = halves_[writeHalf_ & 1];
        const i32 n = half.count;
        if (n >= 0 && n <= InputHalf::kWords - 4) {
            half.words[n] = static_cast<u16>(((event & 0xFF) << 8) | kInputMouseBit);
            half.words[n + 1] = static_cast<u16>(dx);
            half.words[n + 2] = static_cast<u16>(dy);
            half.count = n + 3;
            return true;
        }
    }
    QueueInputWord(kInputClearMouse);
    return false;
}

void CHostInputQueue::ClearHalves() {
    common::CScopedLock hold(&lock_);
    for (InputHalf& half : halves_) {
        for (u16& w : half.words) w = 0;
        half.count = 0;
    }
    readPosition_ = 0;
}

void CHostInputQueue::Drain(CComputerBase* machine, CMouseEvent* mouse, CScreenSurface* screen, bool* keySeen) {
    InputHalf& half = halves_[(writeHalf_ & 1) ^ 1];
    // Never more than the words a half holds, whatever the count says.
    i32 left = half.count;
    if (left > InputHalf::kWords) left = InputHalf::kWords;
    int i = 0;
    while (left > 0 && i < InputHalf::kWords) {
        const u16 word = half.words[i];
        if (word & kInputMouseBit) {
            if (left <= 2 || i + 2 >= InputHalf::kWords) break;
            left -= 3;
            const int code = word >> 8;
            u32 buttons = mouse->buttons;
            if (code == 0) buttons |= 1;
            if (code == 1) buttons &= ~1u;
            if (code == 2) buttons |= 2;
            if (code == 3) buttons &= ~2u;
            const i16 mx = static_cast<i16>(half.words[i + 1]);
            const i16 my = static_cast<i16>(half.words[i + 2]);
            i += 3;
            if (mx == 0 && my == 0 && buttons == mouse->buttons) continue;
            mouse->ix = mx;
            mouse->iy = my;
            mouse->buttons = buttons;
            double x = mx, y = my;
            if (!screen || !screen->MapPoint(mx, my, &x, &y)) {
                x = mx;
                y = my;
            }
            mouse->dx = x;
            mouse->dy = y;
            if (machine) machine->MouseEvent(mouse);
        } else if (word & kInputKeyBit) {
            if (keySeen) *keySeen = true;
            --left;
            ++i;
            // Repeats of the same key in the same direction reach the hub once.
            while (left > 0 && i < InputHalf::kWords && (half.words[i] & (kInputMouseBit | kInputKeyBit)) ==
                                                             kInputKeyBit &&
                   (half.words[i] & 0xFF01) == (word & 0xFF01)) {
                --left;
                ++i;
            }
            if (machine) machine->KeyEvent(word >> 8, (word & 1) != 0);
        } else if (word & kInputControlBit) {
            --left;
            ++i;
            if ((word & 0x100) && machine) machine->KeyEvent(-1, false);
            if (word & 0x200) {
                *mouse = CMouseEvent{};
                if (machine) machine->MouseEvent(mouse);
            }
        } else {
            // A word of no kind: skipped.
            --left;
            ++i;
        }
    }
    half.count = 0;
    readPosition_ = 0;
    {
        common::CScopedLock hold(&lock_);
        writeHalf_ ^= 1;
        // The writers start the half just emptied from its first word.
        halves_[writeHalf_ & 1].count = 0;
    }
    if (machine) machine->BreakExecution();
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
