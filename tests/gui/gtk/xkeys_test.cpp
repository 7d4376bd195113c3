// Keys through the X server: xdotool presses numeric keycodes (evdev + 8),
// never keysym names; the guest code depends on the physical key only, the
// Cyrillic layout included.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

struct KeyLog {
    std::vector<std::pair<int, bool>> keys;  // OnKey
    std::vector<std::pair<u16, guint>> x;    // hardware keycode and keyval of key presses
};
KeyLog* g_keys;

void RecordEvent(GdkEvent* e, gpointer) {
    if (e->type == GDK_KEY_PRESS && g_keys) g_keys->x.push_back({e->key.hardware_keycode, e->key.keyval});
    gtk_main_do_event(e);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class DesktopXKeys : public DesktopWithFrame {
protected:
    void SetUp() override {
        DesktopWithFrame::SetUp();
        if (IsSkipped()) return;
        if (!Shell("command -v xdotool >/dev/null && command -v setxkbmap >/dev/null"))
            GTEST_SKIP() << "xdotool or setxkbmap missing (tools/setup.sh installs them)";
        g_keys = &log;
        frame = new CNativeMainFrame(100, 100, 300, 200, 1);
        *frame->GetKeyHandler() = [](CWindow*, i32 key, bool down) {
            g_keys->keys.push_back({key, down});
            return true;
        };
        ASSERT_TRUE(ShowAndMap(*frame));
        gdk_event_handler_set(RecordEvent, nullptr, nullptr);
        const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(frame->GetWidget()));
        // The server maps the window a little after GTK: focus it once viewable.
        bool focused = false;
        for (int i = 0; i < 20 && !focused; ++i) {
            Settle(50);
            focused = Shell("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null");
        }
        ASSERT_TRUE(focused);
        Settle(100);
    }
    void TearDown() override {
        if (layoutChanged) Shell("setxkbmap -layout us");
        gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
        g_keys = nullptr;
        DesktopWithFrame::TearDown();
    }
    // Presses and releases the keycode; answers once both reached OnKey.
    bool Tap(int keycode) {
        const size_t before = log.keys.size();
        if (!Shell("xdotool keydown " + std::to_string(keycode) + " keyup " + std::to_string(keycode))) return false;
        return RunUntil([&] { return log.keys.size() >= before + 2; }, 3000);
    }
    KeyLog log;
    bool layoutChanged = false;
};

}  // namespace

TEST_F(DesktopXKeys, KeycodesGiveTheKeysCodes) {
    struct Case {
        const char* key;
        int keycode;
        int code;
    } const cases[] = {
        {"A", 38, 0x41},        {"Right Ctrl", 105, 0xE3}, {"Home", 110, 0x24},   {"Enter", 36, 0x0D},
        {"keypad Enter", 104, 0x6C}, {"Print", 107, 0x2C}, {"Super", 133, 255},   {"F10", 76, 0x79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        log = KeyLog{};
        ASSERT_TRUE(Tap(c.keycode));
        EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{{c.code, true}, {c.code, false}}));
        // The keycode xdotool sent is the event's hardware keycode.
        ASSERT_EQ(log.x.size(), 1u);
        EXPECT_EQ(log.x[0].first, c.keycode);
    }
}

// Keypad 7 gives the same code whether Num Lock (keycode 77, itself 90h)
// makes it KP_7 or KP_Home.
TEST_F(DesktopXKeys, KeypadSevenWithNumLockOffAndOn) {
    ASSERT_TRUE(Tap(79));
    ASSERT_TRUE(Tap(77));  // Num Lock on
    ASSERT_TRUE(Tap(79));
    ASSERT_TRUE(Tap(77));  // and off again
    EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{
                            {0x67, true}, {0x67, false}, {0x90, true}, {0x90, false},
                            {0x67, true}, {0x67, false}, {0x90, true}, {0x90, false}}));
    ASSERT_EQ(log.x.size(), 4u);
    EXPECT_EQ(log.x[0].second, static_cast<guint>(GDK_KEY_KP_Home));
    EXPECT_EQ(log.x[2].second, static_cast<guint>(GDK_KEY_KP_7));
}

// Under the Russian layout keycode 38 types Cyrillic_ef, and is still A.
TEST_F(DesktopXKeys, CyrillicLayoutKeepsTheCodes) {
    ASSERT_TRUE(Shell("setxkbmap -layout ru"));
    layoutChanged = true;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    // Wait for GDK to take the new map: keycode 38 in group 0 gives Cyrillic_ef.
    ASSERT_TRUE(RunUntil([keymap] {
        guint keyval = 0;
        return gdk_keymap_translate_keyboard_state(keymap, 38, GdkModifierType(0), 0, &keyval, nullptr, nullptr,
                                                   nullptr) &&
               keyval == GDK_KEY_Cyrillic_ef;
    }));
    for (const auto& [keycode, code] : {std::pair{38, 0x41}, std::pair{36, 0x0D}, std::pair{105, 0xE3}}) {
        log = KeyLog{};
        ASSERT_TRUE(Tap(keycode));
        EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{{code, true}, {code, false}})) << keycode;
        ASSERT_EQ(log.x.size(), 1u);
        if (keycode == 38) {
            EXPECT_EQ(log.x[0].second, static_cast<guint>(GDK_KEY_Cyrillic_ef));
        }
    }
}
