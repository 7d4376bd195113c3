// Host input words through the double-buffered queue into the machine's
// keyboard and mouse hubs, and the controller's writers that decide what is
// queued at all.
#include <mutex>
#include <tuple>

#include "framework/input_hubs.h"
#include "tests/controller/controller_fixture.h"

namespace {

using ctltest::Eventually;
using ctltest::Fixture;

struct HubLog {
    std::mutex lock;
    std::vector<std::pair<int, bool>> keys;
    std::vector<std::tuple<u32, double, double>> mice;

    static void OnKey(void* context, u8 code, bool down) {
        auto* log = static_cast<HubLog*>(context);
        std::lock_guard<std::mutex> g(log->lock);
        log->keys.push_back({code, down});
    }
    static void OnMouse(void* context, const emu::CMouseEvent* event) {
        auto* log = static_cast<HubLog*>(context);
        std::lock_guard<std::mutex> g(log->lock);
        log->mice.push_back({event->buttons, event->dx, event->dy});
    }
    void Attach(emu::CComputer* machine) {
        machine->GetKeyboardHub()->AddListener(this, &HubLog::OnKey);
        machine->GetMouseHub()->AddListener(this, &HubLog::OnMouse);
    }
    size_t KeyCount() {
        std::lock_guard<std::mutex> g(lock);
        return keys.size();
    }
};

u16 Down(int code) { return static_cast<u16>((code << 8) | 3); }
u16 Up(int code) { return static_cast<u16>((code << 8) | 2); }

// A machine started on the test's thread; the queue drained by hand.
struct DrainFixture {
    Fixture f;
    emu::CHostInputQueue& queue;
    emu::CMouseEvent mouse;
    HubLog log;
    bool keySeen = false;

    DrainFixture() : queue(f.controller->GetInputQueue()) {
        EXPECT_TRUE(f.controller->StartMachine(false));
        log.Attach(f.machine);
        queue.SetEmulationActive(true);
        queue.ClearHalves();
    }
    ~DrainFixture() { f.controller->StopMachine(); }
    // Words written now reach the hubs at the second drain.
    void DrainTwice() {
        queue.Drain(f.machine, &mouse, nullptr, &keySeen);
        queue.Drain(f.machine, &mouse, nullptr, &keySeen);
    }
};

TEST(InputQueue, AFullHalfEndsWithTheOverflowWord) {
    DrainFixture d;
    for (int i = 0; i < 300; ++i) d.queue.QueueInputWord(Down(0x10 + i % 8));
    const emu::InputHalf& half = d.queue.GetHalf(d.queue.GetWriteHalf());
    EXPECT_EQ(half.count, 256);
    EXPECT_EQ(half.words[254], Down(0x10 + 254 % 8));
    EXPECT_EQ(half.words[255], 0xFF04);

    // A mouse event with 253 words written: none of its words, the
    // clear-mouse word instead.
    d.queue.ClearHalves();
    for (int i = 0; i < 253; ++i) d.queue.QueueInputWord(0x0004);
    EXPECT_FALSE(d.queue.QueueMouseEvent(5, 5, 4));
    const emu::InputHalf& h2 = d.queue.GetHalf(d.queue.GetWriteHalf());
    EXPECT_EQ(h2.count, 254);
    EXPECT_EQ(h2.words[253], 0x0204);
    // At 252 written it still fits, ending at index 254.
    d.queue.ClearHalves();
    for (int i = 0; i < 252; ++i) d.queue.QueueInputWord(0x0004);
    EXPECT_TRUE(d.queue.QueueMouseEvent(-2, 7, 4));
    const emu::InputHalf& h3 = d.queue.GetHalf(d.queue.GetWriteHalf());
    EXPECT_EQ(h3.count, 255);
    EXPECT_EQ(h3.words[252], 0x0408);
    EXPECT_EQ(h3.words[253], 0xFFFE);
    EXPECT_EQ(h3.words[254], 7);
    // With 255 written the clear-mouse word lands on the last slot and
    // becomes the overflow word.
    d.queue.ClearHalves();
    for (int i = 0; i < 255; ++i) d.queue.QueueInputWord(0x0004);
    d.queue.QueueMouseEvent(1, 1, 4);
    EXPECT_EQ(d.queue.GetHalf(d.queue.GetWriteHalf()).words[255], 0xFF04);
}

// Word sequences and the hub calls they make.
TEST(InputQueue, WordsBecomeHubCalls) {
    struct Case {
        const char* name;
        std::vector<u16> words;
        std::vector<std::pair<int, bool>> keys;
        size_t mice;
    };
    const Case cases[] = {
        {"three downs and an up", {Down(0x1E), Down(0x1E), Down(0x1E), Up(0x1E)}, {{0x1E, true}, {0x1E, false}}, 0},
        {"two keys down", {Down(0x1E), Down(0x30)}, {{0x1E, true}, {0x30, true}}, 0},
        {"a word of no kind is skipped", {0x0001, Down(0x1E)}, {{0x1E, true}}, 0},
        // Release-all only releases what the hub holds: nothing here.
        {"control words", {0x0104, 0x0000}, {}, 0},
        {"clear mouse delivers the cleared record", {0x0204}, {}, 1},
        {"mouse move", {0x0408, 3, 0xFFFF}, {}, 1},
        {"mouse without change", {0x0408, 0, 0}, {}, 0},
        {"button without move", {0x0008, 0, 0}, {}, 1},
        {"truncated mouse event", {0x0408, 3}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainFixture d;
        for (u16 w : c.words) d.queue.QueueInputWord(w);
        d.DrainTwice();
        std::lock_guard<std::mutex> g(d.log.lock);
        EXPECT_EQ(d.log.keys, c.keys);
        EXPECT_EQ(d.log.mice.size(), c.mice);
    }
}

TEST(InputQueue, MouseEventsCarryButtonsAndMovement) {
    DrainFixture d;
    d.queue.QueueMouseEvent(3, -4, 0);  // left down and a move
    d.queue.QueueMouseEvent(0, 0, 2);   // right down
    d.queue.QueueMouseEvent(0, 0, 1);   // left up
    d.DrainTwice();
    std::lock_guard<std::mutex> g(d.log.lock);
    ASSERT_EQ(d.log.mice.size(), 3u);
    EXPECT_EQ(d.log.mice[0], std::make_tuple(1u, 3.0, -4.0));
    EXPECT_EQ(d.log.mice[1], std::make_tuple(3u, 0.0, 0.0));
    EXPECT_EQ(d.log.mice[2], std::make_tuple(2u, 0.0, 0.0));
}

TEST(InputQueue, AnEmptyDrainOnlySwaps) {
    DrainFixture d;
    d.queue.QueueInputWord(Down(0x1E));
    const u32 before = d.queue.GetWriteHalf();
    d.queue.Drain(d.f.machine, &d.mouse, nullptr, &d.keySeen);
    EXPECT_NE(d.queue.GetWriteHalf(), before);
    EXPECT_EQ(d.log.KeyCount(), 0u);
    EXPECT_FALSE(d.keySeen);
    d.queue.Drain(d.f.machine, &d.mouse, nullptr, &d.keySeen);
    EXPECT_EQ(d.log.KeyCount(), 1u);
    EXPECT_TRUE(d.keySeen);
}

TEST(InputQueue, OverflowWordReleasesHeldKeys) {
    DrainFixture d;
    d.queue.QueueInputWord(Down(0x1E));
    d.DrainTwice();
    ASSERT_EQ(d.log.KeyCount(), 1u);
    // The key's up is lost to an overflow: the overflow word releases it.
    for (int i = 0; i < 300; ++i) d.queue.QueueInputWord(0x0004);
    d.DrainTwice();
    std::lock_guard<std::mutex> g(d.log.lock);
    ASSERT_EQ(d.log.keys.size(), 2u);
    EXPECT_EQ(d.log.keys[1], std::make_pair(0x1E, false));
}

// What the controller's writers queue while a run goes on.
TEST(InputQueue, ControllerWritersQueueOnlyWhatReachesTheGuest) {
    Fixture f;
    HubLog log;
    ASSERT_TRUE(f.Run());
    f.controller->PauseEmulation(false);
    log.Attach(f.machine);
    f.controller->ResumeEmulation();

    struct Case {
        int code;
        bool queued;
    };
    const Case cases[] = {{0x1E, true}, {122, false}, {123, false}, {255, false}, {-1, false}, {-300, false}};
    for (const Case& c : cases) {
        const size_t before = log.KeyCount();
        f.controller->OnHostKey(c.code, true);
        if (c.queued) {
            EXPECT_TRUE(Eventually([&] { return log.KeyCount() == before + 1; })) << c.code;
        } else {
            // A marker key after it: once the marker arrived, the key would
            // have too.
            f.controller->OnHostKey(0x30, true);
            f.controller->OnHostKey(0x30, false);
            EXPECT_TRUE(Eventually([&] { return log.KeyCount() == before + 2; })) << c.code;
            std::lock_guard<std::mutex> g(log.lock);
            for (size_t i = before; i < log.keys.size(); ++i) EXPECT_EQ(log.keys[i].first, 0x30) << c.code;
        }
    }
    // Mouse: refused in the console view and inside a hold.
    {
        std::lock_guard<std::mutex> g(log.lock);
        log.mice.clear();
    }
    f.controller->SetConsoleView(true, true);
    EXPECT_TRUE(f.controller->QueueMouseEvent(4, 4, 4));
    {
        common::CScopedLock lock(f.controller->m_stateLock);
        f.controller->SetConsoleView(false, true);
        ASSERT_TRUE(f.controller->Hold(true));
        EXPECT_TRUE(f.controller->QueueMouseEvent(5, 5, 4));
        f.controller->Hold(false);
    }
    f.controller->QueueMouseEvent(6, 6, 4);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(log.lock);
        return !log.mice.empty();
    }));
    {
        std::lock_guard<std::mutex> g(log.lock);
        // The clear-mouse of the console view may come first; no 4 or 5 move.
        for (const auto& m : log.mice) {
            EXPECT_NE(std::get<1>(m), 4.0);
            EXPECT_NE(std::get<1>(m), 5.0);
        }
        EXPECT_EQ(std::get<1>(log.mice.back()), 6.0);
    }
    // Keys of the console view go to the console, not to the guest.
    f.controller->SetConsoleView(true, true);
    const size_t before = log.KeyCount();
    f.controller->OnHostKey(0x1E, true);
    f.controller->SetConsoleView(false, true);
    f.controller->OnHostKey(0x31, true);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(log.lock);
        return !log.keys.empty() && log.keys.back().first == 0x31;
    }));
    {
        std::lock_guard<std::mutex> g(log.lock);
        for (size_t i = before; i < log.keys.size(); ++i) EXPECT_NE(log.keys[i].first, 0x1E);
    }
    f.controller->StopEmulation();
}

TEST(InputQueue, NothingIsQueuedWithoutAnActiveThread) {
    Fixture f;
    f.controller->QueueInputWord(Down(0x1E));
    EXPECT_TRUE(f.controller->OnHostKey(0x1E, true));
    EXPECT_TRUE(f.controller->QueueMouseEvent(1, 1, 4));
    for (int half = 0; half < 2; ++half) EXPECT_EQ(f.controller->GetInputQueue().GetHalf(half).count, 0);
}

}  // namespace
