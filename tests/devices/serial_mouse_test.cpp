// The serial mouse on COM2: identification through the modem lines, packets
// built from the mouse hub's events, and its UART's slower, non-overrunning
// receive path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/serial_mouse.h"
#include "framework/input_hubs.h"
#include "tests/devices/device_fixture.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;

constexpr u32 kBase = 0x2F8;

struct MouseFixture : CDeviceFixture {
    explicit MouseFixture(bool connected = true) {
        mouse = Add(new emu::CSerialMouse, "CM2");
        mouse->SetEnabled(connected);
        EXPECT_TRUE(mouse->SetBasePort(kBase));
        EXPECT_TRUE(mouse->SetIrqResource(3, true, true));
        EXPECT_TRUE(Start());
        advanceSeconds(1 / 500.0);
    }
    void Step(int events = 1) { advanceSeconds(events / 500.0); }
    void Move(double dx, double dy, u32 buttons = 0) {
        emu::CMouseEvent event;
        event.buttons = buttons;
        event.dx = dx;
        event.dy = dy;
        machine.GetMouseHub()->OnMouseEvent(&event);
    }
    // Every byte the guest can read, one per receive event.
    Bytes Drain(int events = 40) {
        Bytes got;
        for (int i = 0; i < events; ++i) {
            Step();
            if (in8(kBase + 5) & 0x01) got.push_back(in8(kBase));
        }
        return got;
    }

    emu::CSerialMouse* mouse = nullptr;
};

TEST(SerialMouse, Construction) {
    MouseFixture f;
    EXPECT_STREQ(emu::CSerialMouse().GetName().c_str(), "SMOUSE");
    // The bus runs at least 1200 Hz for the mouse; its events run 500 times
    // a second.
    EXPECT_GE(f.busRate, 1200);
    int found = 0;
    for (const emu::CBusClock::CArmedEvent* e = f.Clock()->GetFirstArmedEvent(); e; e = e->next)
        if (e->name && std::string(e->name) == "ReceiveEvent") {
            EXPECT_EQ(e->frequency, 500);
            ++found;
        }
    EXPECT_EQ(found, 1);
}

TEST(SerialMouse, IdentifiesWhenDtrAndRtsRise) {
    struct Case {
        const char* what;
        bool connected;
        std::vector<u8> mcrWrites;
        Bytes expected;
    } const cases[] = {
        {"both together", true, {0x00, 0x03}, {'M'}},
        {"again while set", true, {0x03, 0x0B}, {'M'}},
        {"DTR, then RTS", true, {0x01, 0x03}, {'M'}},
        {"DTR only", true, {0x01}, {}},
        {"twice rising", true, {0x03, 0x00, 0x03}, {'M'}},
        {"disconnected", false, {0x00, 0x03}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MouseFixture f(c.connected);
        for (u8 mcr : c.mcrWrites) f.out8(kBase + 4, mcr);
        EXPECT_EQ(f.Drain(), c.expected);
    }
}

TEST(SerialMouse, Packets) {
    struct Move {
        double dx, dy;
        u32 buttons;
    };
    struct Case {
        const char* what;
        std::vector<Move> moves;
        Bytes expected;
    } const cases[] = {
        {"right 5 up 3", {{5, -3, 0}}, {0x4C, 0x05, 0x3D}},
        {"clamped to 127", {{300, 0, 0}}, {0x41, 0x3F, 0x00}},
        {"clamped to -127", {{0, -300, 0}}, {0x48, 0x00, 0x01}},
        {"fractions floor", {{1.5, -0.5, 2}}, {0x5C, 0x01, 0x3F}},
        // A button change flushes the packet that was pending first.
        {"left press after motion",
         {{5, -3, 0}, {2, 0, 0}, {1, 1, 1}},
         {0x4C, 0x05, 0x3D, 0x40, 0x02, 0x00, 0x60, 0x01, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MouseFixture f;
        for (const Move& m : c.moves) f.Move(m.dx, m.dy, m.buttons);
        EXPECT_EQ(f.Drain(), c.expected);
    }
}

TEST(SerialMouse, MotionMergesWhileTheQueueIsBusy) {
    MouseFixture f;
    f.Move(1, 0);  // goes out at once: the queue was empty
    f.Move(2, 0);  // waits: three bytes are queued
    f.Move(3, 1);
    f.Move(4, 1);
    EXPECT_EQ(f.mouse->GetPendingHeader(), 0x40);
    EXPECT_EQ(f.Drain(), (Bytes{0x40, 0x01, 0x00, 0x40, 0x09, 0x02}));
}

TEST(SerialMouse, ReceivedBytesWaitForRbrToBeRead) {
    MouseFixture f;
    f.Move(5, -3);
    f.Step();
    EXPECT_EQ(f.in8(kBase + 5, true) & 0x03, 0x01);
    // No overrun: the next bytes stay queued while RBR is unread.
    f.Step(5);
    EXPECT_EQ(f.in8(kBase + 5, true) & 0x03, 0x01);
    EXPECT_EQ(f.mouse->GetReceiveQueued(), 2);
    EXPECT_EQ(f.in8(kBase), 0x4C);
    f.Step();
    EXPECT_EQ(f.in8(kBase), 0x05);
}

// The size field and the block length of "RBSZ"/"RBDT" both grow by one.
Bytes WithOneMoreReceivedByte(Bytes state) {
    const auto find = [&](const char* tag) {
        Bytes name = {0x81, 0x81 ^ 4, 4, 0};
        name.insert(name.end(), tag, tag + 4);
        const auto it = std::search(state.begin(), state.end(), name.begin(), name.end());
        EXPECT_NE(it, state.end()) << tag;
        return static_cast<size_t>(it - state.begin()) + name.size() + 1;  // past the type byte
    };
    const size_t size = find("RBSZ");
    ++state[size];
    const size_t length = find("RBDT");
    ++state[length];
    state.insert(state.begin() + static_cast<long>(length + 4), 0x22);
    return state;
}

TEST(SerialMouse, FullQueueIsEmptiedNotOverfilled) {
    MouseFixture f;
    Bytes filler(299, 0x11);
    ASSERT_TRUE(f.mouse->PushReceived(filler.data(), 299));
    // One byte short of the limit: the pending packet still goes in whole.
    f.Move(2, 2);
    f.Move(2, 2, 1);
    EXPECT_EQ(f.mouse->GetReceiveQueued(), 302);
    const Bytes full = f.SaveOwn(f.mouse);
    // At the limit a flush empties the queue, losing that packet too; the
    // next one then finds room at once.
    f.Move(2, 2, 2);
    EXPECT_EQ(f.mouse->GetReceiveQueued(), 3);
    EXPECT_EQ(f.Drain(), (Bytes{0x50, 0x02, 0x02}));
    // A state holding such a queue loads, without a pending packet; one
    // byte more is refused.
    f.Move(1, 1, 0);
    f.Move(1, 1, 0);
    ASSERT_TRUE(f.LoadOwn(f.mouse, full));
    EXPECT_EQ(f.mouse->GetReceiveQueued(), 302);
    EXPECT_EQ(f.mouse->GetPendingHeader(), 0);
    f.console.Clear();
    EXPECT_FALSE(f.LoadOwn(f.mouse, WithOneMoreReceivedByte(full)));
    EXPECT_TRUE(f.ConsoleHas("\"RBSZ\""));
    EXPECT_EQ(f.SaveOwn(f.mouse), full);
}

}  // namespace
