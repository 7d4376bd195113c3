/*
 * Feeds raw key, button, paint and configure input straight into the delivery functions and checks
 * what a fake control receives, with no window or X server involved. The control's handlers write
 * to a record owned by the running test, while a separate input state remembers which keys and
 * buttons are down between deliveries. Each test must point the global at its own record before it
 * delivers anything. The remaining cases check pure calculations: keycode to key code, and the
 * offsets for recentring the pointer.
 */
#include "gui/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

// What the handlers were given, in order of arrival. Mouse entries hold only the event kind; the
// coordinates are dropped.
struct Seen {
    std::vector<std::pair<int, bool>> keys;
    std::vector<int> mouse;
};
// The handlers are lambdas without captures, so they find the record through this pointer. It
// refers to a local of the running test and must be set again by the next one.
Seen* g_seen;

// A 100 x 100 control that records its key and mouse events and counts calls to Paint and
// SetBounds. Both handlers return true, so every event counts as handled.
class Target : public FakeControl {
public:
    Target() : FakeControl("t", 0, 0, 0, 100, 100) {
        *GetKeyHandler() = [](CWindow*, i32 key, bool down) {
            g_seen->keys.push_back({key, down});
            return true;
        };
        *GetMouseHandler() = [](CWindow*, i32, i32, i32 kind) {
            g_seen->mouse.push_back(kind);
            return true;
        };
    }
    bool Paint(int, int, int, int, CRect*) override {
        ++paints;
        return true;
    }
    int paints = 0;
    int boundsSets = 0;
    bool SetBounds(int x, int y, int w, int h, u32 unit) override {
        ++boundsSets;
        // Counted and then passed on, so GetBounds still reports the new rectangle afterwards.
        return FakeControl::SetBounds(x, y, w, h, unit);
    }
};

}  // namespace

TEST(Keys, HardwareKeycodesGiveThePhysicalKey) {
    // X11 keycodes are the evdev numbers plus 8; the codes are the host key
    // table's for the key under that (virtual key, extended) pair.
    struct Case {
        // Keycode 38, for example, is evdev 30, the A key, and gives 41h. Codes of 255 stand for
        // keys without one of their own. Keycode 3 lies below the offset of 8, where an unsigned
        // subtraction would wrap around, and must give 255 as well.
        const char* key;
        u32 keycode;
        int code;
    } const cases[] = {
        {"A", 38, 0x41},
        {"Right Ctrl", 105, 0xE3},
        {"Left Ctrl", 37, 0xE2},
        {"Keypad 7", 79, 0x67},  // the same with Num Lock on and off
        {"Home", 110, 0x24},
        {"Enter", 36, 0x0D},
        {"Keypad Enter", 104, 0x6C},
        {"Num Lock", 77, 0x90},
        {"Print Screen", 107, 0x2C},
        {"Super", 133, 255},
        {"keycode 8", 8, 255},
        {"below 8", 3, 255},
        {"F1", 67, 0x70},
        {"F12", 96, 0x7B},
        {"Escape", 9, 0x1B},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyCodeOfHardware(c.keycode), c.code) << c.key;
}

// The two Ctrl keys have separate codes, E2h for the left and E3h for the right, and are tracked
// separately, so releasing one must not report or clear the other.
TEST(Keys, EachModifierSideIsReportedAlone) {
    Seen seen;
    g_seen = &seen;
    Target t;
    CInputState state;
    // Right Ctrl alone: one press of E3h, nothing for the left side.
    EXPECT_TRUE(DeliverKey(t, state, 105, true));
    EXPECT_EQ(seen.keys, (std::vector<std::pair<int, bool>>{{0xE3, true}}));
    // Released while the left Ctrl is held: only E3h goes up.
    DeliverKey(t, state, 37, true);
    // Drops the two presses so that only what the release causes is compared.
    seen.keys.clear();
    DeliverKey(t, state, 105, false);
    EXPECT_EQ(seen.keys, (std::vector<std::pair<int, bool>>{{0xE3, false}}));
    EXPECT_TRUE(state.IsKeyDown(0xE2));
    EXPECT_FALSE(state.IsKeyDown(0xE3));
}

// Both keys map to 255. They are still reported, and the second press is not swallowed although
// the first one with the same code is still down.
TEST(Keys, KeysWithoutACodeStillReachOnKey) {
    Seen seen;
    g_seen = &seen;
    Target t;
    CInputState state;
    DeliverKey(t, state, 133, true);
    DeliverKey(t, state, 8, true);
    EXPECT_EQ(seen.keys, (std::vector<std::pair<int, bool>>{{255, true}, {255, true}}));
}

TEST(Keys, AltDownStateAndClearing) {
    Seen seen;
    g_seen = &seen;
    Target t;
    CInputState state;
    DeliverKey(t, state, 64, true);  // left Alt
    EXPECT_TRUE(state.IsAltDown());
    DeliverButton(t, state, CDoubleClickRule{}, 1, true, 1, 1, 100, true);
    EXPECT_TRUE(state.IsPrimaryButtonDown());
    // Releases that happen while another window has the focus never arrive here, so without
    // clearing, Alt and the button would appear held for good.
    state.Clear();  // focus-out
    EXPECT_FALSE(state.IsAltDown());
    EXPECT_FALSE(state.IsPrimaryButtonDown());
}

// Both limits are inclusive: 400 after the first press is still a double click, 401 is not; 2
// pixels away is, 6 is not. A double click uses up its pair, so a third quick press is a plain one
// again. Press, double and release are kinds 1, 0, 2 for the left button, 4, 3, 5 for the right
// and 8, 7, 9 for the middle.
TEST(Mouse, SecondPressWithinTimeAndDistanceIsADoubleClick) {
    const CDoubleClickRule rule{400, 5};
    struct Press {
        int button;
        int x;
        u32 time;
        bool wantsDouble;
        int kind;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
    } const cases[] = {
        {"left double", {{1, 10, 1000, true, 1}, {1, 12, 1300, true, 0}}},
        {"right double", {{3, 10, 1000, true, 4}, {3, 10, 1400, true, 3}}},
        {"middle double", {{2, 10, 1000, true, 8}, {2, 10, 1001, true, 7}}},
        {"too late", {{1, 10, 1000, true, 1}, {1, 10, 1401, true, 1}}},
        {"too far", {{1, 10, 1000, true, 1}, {1, 16, 1100, true, 1}}},
        {"other button", {{1, 10, 1000, true, 1}, {3, 10, 1100, true, 4}}},
        {"third press starts again", {{1, 10, 1000, true, 1}, {1, 10, 1100, true, 0}, {1, 10, 1200, true, 1}}},
        {"buttons want none", {{1, 10, 1000, false, 1}, {1, 10, 1100, false, 1}}},
    };
    for (const Case& c : cases) {
        Seen seen;
        g_seen = &seen;
        Target t;
        CInputState state;
        std::vector<int> expected;
        for (const Press& p : c.presses) {
            DeliverButton(t, state, rule, p.button, true, p.x, 10, p.time, p.wantsDouble);
            // The release comes 10 after its press but does not restart the clock. In "too late"
            // the second press at 1401 is only 391 after the release at 1010, yet it must count as
            // single.
            DeliverButton(t, state, rule, p.button, false, p.x, 10, p.time + 10, p.wantsDouble);
            expected.push_back(p.kind);
            // The release kind depends on the button alone, also after a double click: "left
            // double" expects 1, 2, 0, 2.
            expected.push_back(p.button == 1 ? 2 : p.button == 3 ? 5 : 9);
        }
        EXPECT_EQ(seen.mouse, expected) << c.name;
    }
}

TEST(WindowEvents, PaintUnderTheUpdateLockCallsNoPaint) {
    Seen seen;
    g_seen = &seen;
    Target t;
    t.LockUpdate(true);
    // The result tells whether Paint was called. After unlocking, the count is 1 and not 2: the
    // refused paint is not made up for later.
    EXPECT_FALSE(DeliverPaint(t));
    EXPECT_EQ(t.paints, 0);
    t.LockUpdate(false);
    EXPECT_TRUE(DeliverPaint(t));
    EXPECT_EQ(t.paints, 1);
}

TEST(WindowEvents, TheToolkitsOwnMoveCallsNoSetBounds) {
    Seen seen;
    g_seen = &seen;
    Target t;
    // The flag marks a move the toolkit made itself. The new rectangle is then ignored, which
    // keeps such a move from being answered with another SetBounds.
    EXPECT_FALSE(DeliverConfigure(t, true, 5, 5, 50, 50));
    EXPECT_EQ(t.boundsSets, 0);
    EXPECT_TRUE(DeliverConfigure(t, false, 5, 6, 50, 60));
    EXPECT_EQ(t.boundsSets, 1);
    int x, y, w, h;
    t.GetBounds(&x, &y, &w, &h);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(h, 60);
}

TEST(WindowEvents, RecentringOffsets) {
    // A window at (100, 50) on the screen, 200 x 100 (right and bottom as
    // left + width and top + height): centre (200, 100), client (100, 50).
    const CRect r{100, 50, 300, 150};
    struct Case {
        int x, y;
        int ex, ey;
        bool warp;
    } const cases[] = {{100, 50, 0, 0, false}, {110, 45, 10, -5, true}, {0, 0, -100, -50, true}};
    for (const Case& c : cases) {
        int x = c.x, y = c.y, wx = 0, wy = 0;
        // Starts as true so that the first case, which expects false, shows that the function
        // really writes it.
        bool warp = true;
        // x and y go in as screen positions and come out relative to the client origin: (110, 45)
        // becomes (10, -5). The warp target is the middle of the rectangle, (100 + 300) / 2 = 200
        // and (50 + 150) / 2 = 100, and is filled in even when both offsets are 0 and no warp is
        // wanted.
        RecenterOffset(r, 100, 50, &x, &y, &warp, &wx, &wy);
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
        EXPECT_EQ(warp, c.warp);
        EXPECT_EQ(wx, 200);
        EXPECT_EQ(wy, 100);
    }
}
