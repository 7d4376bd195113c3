/*
 * Sends made-up GDK key, button and focus events to a frame and its child controls, and checks the
 * codes that arrive at their handlers. The frame and the controls append to one shared log, which
 * the fixture hooks up before the window is shown. Events are dispatched directly rather than
 * queued, so a test can compare the log right after sending, and the order of entries is the order
 * in which the handlers ran.
 */
#include <gtest/gtest.h>

#include <vector>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

struct Log {
    std::vector<std::pair<int, bool>> keys;
    std::vector<int> mouse;
    std::vector<bool> activations;
};
// The handlers capture nothing, so they reach the running test's log through this pointer. They
// use it unchecked: it must be set before an event can arrive.
Log* g_log;

class TestFrame : public CNativeMainFrame {
public:
    TestFrame() : CNativeMainFrame(100, 100, 400, 300, 1) {
        *GetKeyHandler() = [](CWindow*, i32 key, bool down) {
            // Returning true claims the key, which keeps Alt and F10 from opening the menu.
            g_log->keys.push_back({key, down});
            return true;
        };
    }
    void OnActivate(bool active) override { g_log->activations.push_back(active); }
};

class Clicks : public Windows::CNativeControl {
public:
    explicit Clicks(bool wantsDouble) : CNativeControl(10, 10, 50, 50, kPixels, 0), wantsDouble_(wantsDouble) {
        *GetMouseHandler() = [](CWindow*, i32, i32, i32 kind) {
            g_log->mouse.push_back(kind);
            return true;
        };
    }
    // Decides how a quick second press is reported: as a double click when true, as another plain
    // press when false.
    bool WantsDoubleClicks() override { return wantsDouble_; }

private:
    bool wantsDouble_;
};


// The widget must be realized, since the event needs its GdkWindow. The time, in milliseconds, is
// what lets a test place two presses inside or outside the double-click interval.
void SendButton(GtkWidget* widget, GdkEventType type, guint button, u32 time, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops a reference to the window, so the event has to own one.
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    e->button.send_event = TRUE;
    e->button.time = time;
    e->button.button = button;
    e->button.x = x;
    e->button.y = y;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

class DesktopInput : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped()) return;
        // Must come before ShowAndMap, which can already cause an activation that is logged.
        g_log = &log;
        ASSERT_TRUE(frame.SetMenu(new CMenuBar(&frame)));
        // Gives Alt and F10 a menu they could open, so that the key test can show they did not.
        frame.GetMenu()->AddSubMenu(u"File", true, false, false)->AddItem(u"Open");
        ASSERT_TRUE(ShowAndMap(frame));
    }
    void TearDown() override {
        if (frame.IsCreated()) frame.Destroy();
    }
    // Declared before the frame, so it is destroyed after it and outlives the handlers that write
    // to it.
    Log log;
    TestFrame frame;
};

}  // namespace

TEST_F(DesktopInput, KeysByHardwareKeycode) {
    // Rows with the same keycode but different keyvals expect the same code: keycode 38 gives 0x41
    // for Latin and Cyrillic alike, and keycode 79 gives 0x67 whatever Num Lock does, although the
    // separate Home key gives 0x24.
    struct Case {
        const char* key;
        u16 keycode;
        guint keyval;
        int code;
    } const cases[] = {
        {"A, Latin", 38, GDK_KEY_a, 0x41},
        {"A, Cyrillic", 38, GDK_KEY_Cyrillic_ef, 0x41},
        {"keypad 7, Num Lock on", 79, GDK_KEY_KP_7, 0x67},
        {"keypad 7, Num Lock off", 79, GDK_KEY_KP_Home, 0x67},
        {"Home", 110, GDK_KEY_Home, 0x24},
        {"Enter", 36, GDK_KEY_Return, 0x0D},
        {"keypad Enter", 104, GDK_KEY_KP_Enter, 0x6C},
        {"Num Lock", 77, GDK_KEY_Num_Lock, 0x90},
        {"Print", 107, GDK_KEY_Print, 0x2C},
        {"Super", 133, GDK_KEY_Super_L, 255},
        {"keycode 8", 8, GDK_KEY_VoidSymbol, 255},
        {"Alt", 64, GDK_KEY_Alt_L, 0xE4},
        {"F10", 76, GDK_KEY_F10, 0x79},
    };
    for (const Case& c : cases) {
        log.keys.clear();
        SendKey(frame.GetWidget(), c.keycode, c.keyval, true);
        SendKey(frame.GetWidget(), c.keycode, c.keyval, false);
        EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{{c.code, true}, {c.code, false}})) << c.key;
    }
    // Alt and F10 were taken by the key handler: no menu opened.
    Settle(50);
    GtkWidget* bar = frame.GetMenuBarWidget();
    EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)), nullptr);
}

TEST_F(DesktopInput, RightCtrlAloneAndReleasedUnderLeftCtrl) {
    SendKey(frame.GetWidget(), 105, GDK_KEY_Control_R, true);
    EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{{0xE3, true}}));
    SendKey(frame.GetWidget(), 37, GDK_KEY_Control_L, true);
    log.keys.clear();
    // With left Ctrl still held, the release must be reported for the right key, 0xE3.
    SendKey(frame.GetWidget(), 105, GDK_KEY_Control_R, false);
    EXPECT_EQ(log.keys, (std::vector<std::pair<int, bool>>{{0xE3, false}}));
    // The key state is shared beyond this frame, so left Ctrl is released here to keep it from
    // staying down in later tests.
    SendKey(frame.GetWidget(), 37, GDK_KEY_Control_L, false);
}

TEST_F(DesktopInput, FocusOutClearsTheDownStateAndDeactivates) {
    SendKey(frame.GetWidget(), 38, GDK_KEY_a, true);
    SendKey(frame.GetWidget(), 64, GDK_KEY_Alt_L, true);
    EXPECT_TRUE(Windows::CNativeWindow::Input().IsAltDown());
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(frame.GetWidget())));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = FALSE;
    gtk_widget_send_focus_change(frame.GetWidget(), e);
    gdk_event_free(e);
    // No key release was sent: losing the focus alone has to clear both keys, since their releases
    // would go to another window.
    EXPECT_FALSE(Windows::CNativeWindow::Input().IsAltDown());
    EXPECT_FALSE(Windows::CNativeWindow::Input().IsKeyDown(0x41));
    ASSERT_FALSE(log.activations.empty());
    EXPECT_FALSE(log.activations.back());
    EXPECT_FALSE(frame.IsCaptured());
}

TEST_F(DesktopInput, DoubleClicksAreTheToolkitsOwn) {
    auto* area = new Clicks(true);
    auto* button = new Clicks(false);
    // Both controls start at the same place; this one is moved so that they do not overlap.
    button->SetBounds(100, 10, 50, 50, kPixels);
    ASSERT_TRUE(frame.AddChild(area));
    ASSERT_TRUE(frame.AddChild(button));
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_realized(area->GetWidget()) &&
                                      gtk_widget_get_realized(button->GetWidget()); }));
    const u32 t = 100000;
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 1, t, 5, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_RELEASE, 1, t + 10, 5, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 1, t + 100, 6, 5);
    SendButton(area->GetWidget(), GDK_2BUTTON_PRESS, 1, t + 100, 6, 5);  // GDK's own: dropped
    SendButton(area->GetWidget(), GDK_BUTTON_RELEASE, 1, t + 110, 6, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 3, t + 5000, 5, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 3, t + 5100, 5, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 2, t + 9000, 5, 5);
    SendButton(area->GetWidget(), GDK_BUTTON_PRESS, 2, t + 9100, 5, 5);
    // A second press gives the code of the first less one: left 1 then 0, right 4 then 3, middle 8
    // then 7, with 2 for each left release. Presses of a pair are 100 ms apart.
    EXPECT_EQ(log.mouse, (std::vector<int>{1, 2, 0, 2, 4, 3, 8, 7}));
    log.mouse.clear();
    SendButton(button->GetWidget(), GDK_BUTTON_PRESS, 1, t + 20000, 5, 5);
    SendButton(button->GetWidget(), GDK_BUTTON_PRESS, 1, t + 20100, 5, 5);
    EXPECT_EQ(log.mouse, (std::vector<int>{1, 1}));
}

TEST_F(DesktopInput, RecenterAtTheCentreWarpsNothing) {
    auto* area = new Clicks(true);
    ASSERT_TRUE(frame.AddChild(area));
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_realized(area->GetWidget()); }));
    Settle(50);
    GtkAllocation a;
    gtk_widget_get_allocation(area->GetWidget(), &a);
    int x = a.width / 2, y = a.height / 2;
    EXPECT_TRUE(area->RecenterMouse(&x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The position goes in relative to the control and comes back as the offset from its centre:
    // in a 50 x 50 area, (32, 22) becomes (7, -3).
    x = a.width / 2 + 7;
    y = a.height / 2 - 3;
    EXPECT_TRUE(area->RecenterMouse(&x, &y));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, -3);
}
