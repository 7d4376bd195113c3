/*
 * The tests exercise CHostInputQueue, which collects words in one of two halves while a reader
 * empties the other, and then the input mode of CConsole. Writers append to the write half; a take
 * that finds the reader's half used up swaps the halves and goes on with what was written. The
 * first tests run on one thread and compare counts, slots and drained words after resets,
 * overflows and inactive periods. A later one runs a writer thread against a reader thread. The
 * console tests use a probe whose callback starts another thread to find out what the console's
 * lock holds up.
 */
#include "framework/host_input_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/console.h"

namespace {

using emu::CHostInputQueue;
using emu::InputHalf;
using emu::kInputEndWord;

// Takes words until the queue reports none, crossing from one half to the other on the way, so the
// result shows the order a reader would see.
std::vector<u16> Drain(CHostInputQueue& queue) {
    std::vector<u16> words;
    u16 word = 0;
    while (queue.TakeInputWord(&word)) words.push_back(word);
    return words;
}

TEST(HostInputQueue, ResetPutsTheEndWordFirstInBothHalves) {
    CHostInputQueue queue;
    // A new queue is inactive and ignores appended words, so each test that expects words must
    // activate it first.
    queue.SetEmulationActive(true);
    queue.QueueInputWord(0x0011);
    queue.QueueInputWord(0x0022);
    queue.ResetInputQueue();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(queue.GetHalf(i).count, 1);
        EXPECT_EQ(queue.GetHalf(i).words[0], kInputEndWord);
    }
    // The write half already holds its end word in slot 0, so 0x0033 lands in slot 1 and comes out
    // last of the three. The words 0x0011 and 0x0022 from before the reset must not appear.
    queue.QueueInputWord(0x0033);
    // The reader's half first, then the writers' half after the swap.
    EXPECT_EQ(Drain(queue), (std::vector<u16>{kInputEndWord, kInputEndWord, 0x0033}));
}

TEST(HostInputQueue, ResetRestartsAReaderLeftInsideItsHalf) {
    CHostInputQueue queue;
    queue.SetEmulationActive(true);
    // All three words go into the write half. The first take below swaps it to the reader, which
    // then stands at slot 1 with words 2 and 3 unread.
    for (u16 w = 1; w <= 3; ++w) queue.QueueInputWord(w);
    u16 word = 0;
    ASSERT_TRUE(queue.TakeInputWord(&word));  // swaps, takes word 1
    ASSERT_EQ(word, 1);
    // The reset must rewind the read position as well as refill the halves. A reader still at slot
    // 1 would miss the end word that now sits in slot 0.
    queue.ResetInputQueue();
    ASSERT_TRUE(queue.TakeInputWord(&word));
    EXPECT_EQ(word, kInputEndWord);
}

TEST(HostInputQueue, FullHalfEndsWithTheEndWordAndDropsTheRest) {
    CHostInputQueue queue;
    queue.SetEmulationActive(true);
    queue.ResetInputQueue();
    // No word is taken in this test, so the halves never swap and this index stays valid to the
    // end.
    const u32 half = queue.GetWriteHalf();
    // Slot 0 holds the end word from the reset, so words 1 to 254 fill slots 1 to 254. Word 255
    // meets the last slot, which takes the end word in its place, and words 256 to 299 are
    // dropped.
    for (int i = 1; i < 300; ++i) queue.QueueInputWord(static_cast<u16>(0x1000 + i));
    const InputHalf& h = queue.GetHalf(half);
    EXPECT_EQ(h.count, InputHalf::kWords);
    EXPECT_EQ(h.words[0], kInputEndWord);
    for (int i = 1; i < 255; ++i) ASSERT_EQ(h.words[i], 0x1000 + i) << i;
    EXPECT_EQ(h.words[255], kInputEndWord);
    // A multi-word append no longer fits, and its overflow word is dropped too.
    const u16 mouse[3] = {1, 2, 3};
    EXPECT_FALSE(queue.QueueInputWords(mouse, 3, 0xFF02));
    EXPECT_EQ(h.count, InputHalf::kWords);
    EXPECT_EQ(h.words[255], kInputEndWord);
}

// A queue that was never activated stores nothing by either append, and the multi-word one reports
// false.
TEST(HostInputQueue, WordsQueuedWhileInactiveAreIgnored) {
    CHostInputQueue queue;
    queue.QueueInputWord(0x0042);
    const u16 mouse[3] = {1, 2, 3};
    EXPECT_FALSE(queue.QueueInputWords(mouse, 3, 0xFF02));
    EXPECT_EQ(queue.GetHalf(0).count, 0);
    EXPECT_EQ(queue.GetHalf(1).count, 0);
    EXPECT_TRUE(Drain(queue).empty());
}

TEST(HostInputQueue, MultiWordAppendNeedsRoomBelowTheLastSlot) {
    struct Case {
        int filled;  // words in the write half before the append
        bool fits;
    };
    // The append must leave the last slot free: 252 + 3 = 255 fits, while 253 + 3 = 256 would use
    // the slot kept for the end word. On refusal the overflow word goes in alone, to slot 253 for
    // the fourth case. With 255 filled only the last slot is left, so the end word is stored there
    // instead.
    const Case cases[] = {{0, true}, {251, true}, {252, true}, {253, false}, {255, false}};
    const u16 mouse[3] = {0xA1, 0xA2, 0xA3};
    const u16 overflow = 0xFF02;
    for (const Case& c : cases) {
        CHostInputQueue queue;
        queue.SetEmulationActive(true);
        // There is no reset here, so the half starts without an end word and its count equals the
        // number of appends.
        for (int i = 0; i < c.filled; ++i) queue.QueueInputWord(static_cast<u16>(i));
        const InputHalf& h = queue.GetHalf(queue.GetWriteHalf());
        EXPECT_EQ(queue.QueueInputWords(mouse, 3, overflow), c.fits) << c.filled;
        if (c.fits) {
            EXPECT_EQ(h.count, c.filled + 3) << c.filled;
            EXPECT_EQ(h.words[c.filled + 2], 0xA3) << c.filled;
        } else {
            // The overflow word alone, as the single-word append stores it.
            EXPECT_EQ(h.count, c.filled + 1) << c.filled;
            EXPECT_EQ(h.words[c.filled], c.filled == 255 ? kInputEndWord : overflow) << c.filled;
        }
    }
}

// A writer thread and a reader thread: every word arrives once and in
// order while the halves swap under the writer. The writer keeps fewer
// words in flight than a half holds, so that nothing is dropped.
TEST(HostInputQueue, WordsPassFromWriterToReaderInOrder) {
    struct Case {
        int groupSize;  // 1: single-word appends; 3: mouse-event appends
    };
    for (const Case c : {Case{1}, Case{3}}) {
        CHostInputQueue queue;
        queue.SetEmulationActive(true);
        // The total stays below 65536, so no two words are equal and a lost, repeated or swapped
        // word shows up. It also divides by 3, so the groups end exactly on it.
        const int total = 30000;
        // This gives 254 for single words and 252 for groups of three, so even if every word in
        // flight sits in one half, the last slot is not reached.
        const int maxInFlight = InputHalf::kWords - 1 - c.groupSize;
        std::atomic<int> received{0};
        std::atomic<bool> writerDone{false};
        // Only the reader thread touches this vector until both threads are joined, so it needs no
        // lock.
        std::vector<u16> got;
        got.reserve(total);

        std::thread reader([&] {
            // Both threads give up after the limit, so a lost word ends in a failed check and not
            // in an endless loop.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            u16 word = 0;
            while (received.load() < total && std::chrono::steady_clock::now() < limit) {
                if (queue.TakeInputWord(&word)) {
                    got.push_back(word);
                    // Counted after the take, so the writer may think more words are in flight
                    // than there are, but never fewer.
                    received.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
        std::thread writer([&] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int sent = 0; sent < total; sent += c.groupSize) {
                while (sent - received.load() > maxInFlight - c.groupSize) {
                    if (std::chrono::steady_clock::now() > limit) return;
                    std::this_thread::yield();
                }
                u16 group[3];
                for (int k = 0; k < c.groupSize; ++k) group[k] = static_cast<u16>(sent + k);
                if (c.groupSize == 1)
                    queue.QueueInputWord(group[0]);
                else
                    ASSERT_TRUE(queue.QueueInputWords(group, c.groupSize, 0xFF02));
            }
            // Reached only when every group was sent. The time limit above and a failed ASSERT
            // both return from the lambda before this, leaving the flag false.
            writerDone = true;
        });
        writer.join();
        reader.join();
        EXPECT_TRUE(writerDone.load()) << c.groupSize;
        ASSERT_EQ(static_cast<int>(got.size()), total) << c.groupSize;
        for (int i = 0; i < total; ++i) ASSERT_EQ(got[i], static_cast<u16>(i)) << "group " << c.groupSize;
        EXPECT_FALSE(queue.TakeInputWord(nullptr));
    }
}

// ---- console input mode ------------------------------------------------

struct ModeProbe {
    // Must be set before the callback is registered, because OnConsoleChanged uses it without a
    // check.
    common::CConsole* console = nullptr;
    int calls = 0;
    bool sameModeReturnedWhileLocked = false;
};

// Runs on the thread that called SetInputMode and has a second thread store the current mode
// again, then waits up to two seconds for that call to return.
void OnConsoleChanged(void* context) {
    auto* probe = static_cast<ModeProbe*>(context);
    ++probe->calls;
    // The callback runs under the console's lock: another thread that asks
    // for the mode just stored must not wait for it.
    std::atomic<bool> done{false};
    std::thread other([&] {
        probe->console->SetInputMode(probe->console->GetInputMode());
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // Sampled before the join: once the thread has been joined the flag would be true in any case.
    probe->sameModeReturnedWhileLocked = done.load();
    other.join();
}

TEST(ConsoleInputMode, NewModeMarksChangedAndCallsBackOncePerMark) {
    common::CConsole console;
    ModeProbe probe;
    probe.console = &console;
    console.SetChangeCallback(OnConsoleChanged, &probe);

    console.SetInputMode(0);  // the current mode: nothing
    EXPECT_FALSE(console.IsChanged());
    EXPECT_EQ(probe.calls, 0);

    console.SetInputMode(2);
    EXPECT_EQ(console.GetInputMode(), 2);
    EXPECT_TRUE(console.IsChanged());
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.sameModeReturnedWhileLocked);

    // Still marked: the mode changes, the callback is not called again.
    console.SetInputMode(3);
    EXPECT_EQ(console.GetInputMode(), 3);
    EXPECT_EQ(probe.calls, 1);

    // Clearing the mark arms the callback again. Storing mode 3 once more is no change and leaves
    // the mark clear; mode 1 sets it and brings the second call.
    console.ClearChanged();
    console.SetInputMode(3);
    EXPECT_FALSE(console.IsChanged());
    console.SetInputMode(1);
    EXPECT_TRUE(console.IsChanged());
    EXPECT_EQ(probe.calls, 2);
}

// A change without a registered callback must still store the mode and set the mark.
TEST(ConsoleInputMode, WithoutCallbackOnlyMarks) {
    common::CConsole console;
    console.SetInputMode(5);
    EXPECT_EQ(console.GetInputMode(), 5);
    EXPECT_TRUE(console.IsChanged());
}

}  // namespace
