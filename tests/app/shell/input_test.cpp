// The main window's keys and the display's mouse on a running machine, by
// GDK event records; listeners on the machine's keyboard and mouse hubs
// record what the emulation thread's drain delivers. Key codes are those
// the host key table lists (virtual keys, extended ones in the E2h-E5h and
// 6Ch rows by hand from the table).
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/shell/input.h"
#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/host_input_queue.h"
#include "framework/input_hubs.h"
#include "framework/screen_surface.h"
#include "shell.h"

using namespace emu;
using namespace emu::test;
using gui::test::SendKey;

namespace {

constexpr const char* kSeaBios = "/usr/share/seabios/bios.bin";

// The hubs call the two static handlers from the emulation thread while the test reads from its
// own, so one mutex guards both vectors. The readers return copies, which lets a test compare or
// index them without holding the lock.
struct HubLog {
    std::mutex lock;
    std::vector<std::pair<int, bool>> keys;
    std::vector<CMouseEvent> mouse;
    // A plain function with a context pointer, as AddListener takes it; the context has to be the
    // HubLog that was registered. Key order in the vector is the order of delivery.
    static void OnKey(void* c, u8 code, bool down) {
        auto* self = static_cast<HubLog*>(c);
        std::lock_guard<std::mutex> g(self->lock);
        self->keys.push_back({code, down});
    }
    // The event is copied while the lock is held, so the log keeps nothing that points at the
    // caller's record.
    static void OnMouse(void* c, const CMouseEvent* e) {
        auto* self = static_cast<HubLog*>(c);
        std::lock_guard<std::mutex> g(self->lock);
        self->mouse.push_back(*e);
    }
    std::vector<std::pair<int, bool>> Keys() {
        std::lock_guard<std::mutex> g(lock);
        return keys;
    }
    std::vector<CMouseEvent> Mouse() {
        std::lock_guard<std::mutex> g(lock);
        return mouse;
    }
    // Empties what has arrived so far. An event still on its way from the emulation thread lands
    // after the clear, which is why some cases settle first or tolerate an early stray event.
    void Clear() {
        std::lock_guard<std::mutex> g(lock);
        keys.clear();
        mouse.clear();
    }
};


// Global because the menu handler carries no pointer to the fixture; SetUp sets it back to 0 for
// the next test.
int g_saveClicks = 0;
// The handler is called with other kinds than a command too; those are answered as handled but not
// counted, so the number is that of real activations.
bool CountSave(gui::CMenuEntry*, i32, i32 kind, uintptr_t) {
    if (kind == gui::kMenuCommand) ++g_saveClicks;
    return true;
}

// Esc, sent after each case: once its release arrives the case's keys have.
constexpr u16 kEscKeycode = 9;
// The code under which the hub reports Esc. UntilSentinel strips it from its result, so a case
// cannot check Esc itself this way.
constexpr int kEsc = 0x1B;

class ShellInput : public Shell {
protected:
    // Leaves a running machine with the hub log attached. The order matters: the window opens
    // first, the scaling is set before the start, and the listeners follow the start.
    void SetUp() override {
        Shell::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so it has to be asked
        // for here before going on without a window.
        if (IsSkipped()) return;
        if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "seabios is not installed";
        ASSERT_TRUE(Open());
        c = window->GetController();
        ASSERT_NE(c, nullptr);
        // Whole-number scaling, applied at the start.
        c->GetMachine()->stretchScreen = 0;
        ASSERT_TRUE(c->StartEmulation(false, false));
        // The hubs drop their listeners at the start: added once it runs.
        ASSERT_TRUE(c->Hold(true));
        // Between Hold(true) and Hold(false) the queue is not drained, so nothing is being
        // delivered while the listeners are added.
        machine = c->GetMachine();
        machine->GetKeyboardHub()->AddListener(&hub, HubLog::OnKey);
        machine->GetMouseHub()->AddListener(&hub, HubLog::OnMouse);
        ASSERT_TRUE(c->Hold(false));
        // F11 activates Save State. With the handler replaced the key is counted and no state is
        // written.
        menu->m_saveStateItem->eventHandler = CountSave;
        g_saveClicks = 0;
        top = window->GetWidget();
    }
    // c is still null when SetUp skipped or failed early. The machine stops before the base closes
    // the window, and both happen before the fixture's hub member, which the listeners write to,
    // is destroyed.
    void TearDown() override {
        if (c) c->StopEmulation();
        Shell::TearDown();
    }
    // The keys the hub saw up to the sentinel's release, the sentinel left out.
    std::vector<std::pair<int, bool>> UntilSentinel() {
        SendKey(top, kEscKeycode, GDK_KEY_Escape, true);
        SendKey(top, kEscKeycode, GDK_KEY_Escape, false);
        std::vector<std::pair<int, bool>> keys;
        // Waits for the Esc release to be the newest entry. The log must have been cleared since
        // the previous sentinel, or that older release would end the wait at once. If the wait
        // runs out, the keys seen so far are returned.
        gui::test::RunUntil([&] {
            keys = hub.Keys();
            return !keys.empty() && keys.back() == std::pair<int, bool>{kEsc, false};
        });
        // For A the log holds 41h down, 41h up, 1Bh down, 1Bh up; the first two are returned.
        std::vector<std::pair<int, bool>> out;
        for (const auto& k : keys)
            if (k.first != kEsc) out.push_back(k);
        return out;
    }

    CEmulationController* c = nullptr;
    CComputer* machine = nullptr;
    GtkWidget* top = nullptr;
    HubLog hub;
};

using Keys = std::vector<std::pair<int, bool>>;

}  // namespace

// The hub code follows from the hardware key code, not from the keyval: key code 38 gives 41h with
// a Latin or a Cyrillic keyval, and 79 gives 67h whatever Num Lock makes of it.
TEST_F(ShellInput, KeysByPhysicalCodeReachTheKeyboardHub) {
    struct Event {
        u16 keycode;
        guint keyval;
        bool press;
        guint state;
    };
    // An empty hub list means that the guest must see nothing of the key; the sentinel then
    // arrives alone.
    struct Case {
        const char* what;
        std::vector<Event> events;
        Keys hub;
    } const cases[] = {
        {"A, Latin keyval", {{38, GDK_KEY_a, true, 0}, {38, GDK_KEY_a, false, 0}}, {{0x41, true}, {0x41, false}}},
        {"A, Cyrillic keyval",
         {{38, GDK_KEY_Cyrillic_ef, true, 0}, {38, GDK_KEY_Cyrillic_ef, false, 0}},
         {{0x41, true}, {0x41, false}}},
        {"left Ctrl", {{37, GDK_KEY_Control_L, true, 0}, {37, GDK_KEY_Control_L, false, 0}},
         {{0xE2, true}, {0xE2, false}}},
        {"right Ctrl", {{105, GDK_KEY_Control_R, true, 0}, {105, GDK_KEY_Control_R, false, 0}},
         {{0xE3, true}, {0xE3, false}}},
        {"keypad 7, Num Lock on",
         {{79, GDK_KEY_KP_7, true, GDK_MOD2_MASK}, {79, GDK_KEY_KP_7, false, GDK_MOD2_MASK}},
         {{0x67, true}, {0x67, false}}},
        {"keypad 7, Num Lock off", {{79, GDK_KEY_KP_Home, true, 0}, {79, GDK_KEY_KP_Home, false, 0}},
         {{0x67, true}, {0x67, false}}},
        {"Home", {{110, GDK_KEY_Home, true, 0}, {110, GDK_KEY_Home, false, 0}}, {{0x24, true}, {0x24, false}}},
        {"Enter", {{36, GDK_KEY_Return, true, 0}, {36, GDK_KEY_Return, false, 0}}, {{0x0D, true}, {0x0D, false}}},
        {"keypad Enter", {{104, GDK_KEY_KP_Enter, true, 0}, {104, GDK_KEY_KP_Enter, false, 0}},
         {{0x6C, true}, {0x6C, false}}},
        {"Num Lock", {{77, GDK_KEY_Num_Lock, true, 0}, {77, GDK_KEY_Num_Lock, false, 0}},
         {{0x90, true}, {0x90, false}}},
        {"Super: nothing", {{133, GDK_KEY_Super_L, true, 0}, {133, GDK_KEY_Super_L, false, 0}}, {}},
        {"F11: nothing", {{95, GDK_KEY_F11, true, 0}, {95, GDK_KEY_F11, false, 0}}, {}},
        {"autorepeat: one press",
         {{38, GDK_KEY_a, true, 0}, {38, GDK_KEY_a, true, 0}, {38, GDK_KEY_a, true, 0}, {38, GDK_KEY_a, false, 0}},
         {{0x41, true}, {0x41, false}}},
    };
    // All cases share one machine, so each one releases what it pressed; a key left down would
    // affect the next. The autorepeat case sends three presses and one release and expects a
    // single pair.
    for (const Case& k : cases) {
        hub.Clear();
        for (const Event& e : k.events) SendKey(top, e.keycode, e.keyval, e.press, e.state);
        EXPECT_EQ(UntilSentinel(), k.hub) << k.what;
    }
    // Checked after the whole table: one from the F11 press, none from its release or from the
    // other keys.
    EXPECT_EQ(g_saveClicks, 1) << "F11 fires Save State once";
}

// The shortcut is acted on by the window and still forwarded, so the guest sees both Alt (E4h) and
// Enter (0Dh) go down and up.
TEST_F(ShellInput, AltEnterFlipsFullScreenAndTheGuestGetsEnter) {
    hub.Clear();
    // The mode is compared with the one found at the start, so the test holds from either; the
    // second Alt+Enter brings it back.
    const bool full = window->m_fullScreen;
    // GDK's state field describes the modifiers before the event. The Alt press therefore carries
    // none, while the events after it, Alt's own release included, carry MOD1.
    SendKey(top, 64, GDK_KEY_Alt_L, true);
    SendKey(top, 36, GDK_KEY_Return, true, GDK_MOD1_MASK);
    SendKey(top, 36, GDK_KEY_Return, false, GDK_MOD1_MASK);
    SendKey(top, 64, GDK_KEY_Alt_L, false, GDK_MOD1_MASK);
    EXPECT_EQ(UntilSentinel(), (Keys{{0xE4, true}, {0x0D, true}, {0x0D, false}, {0xE4, false}}));
    EXPECT_NE(window->m_fullScreen, full);
    // Enter alone does not switch back.
    SendKey(top, 36, GDK_KEY_Return, true);
    SendKey(top, 36, GDK_KEY_Return, false);
    EXPECT_NE(window->m_fullScreen, full);
    SendKey(top, 64, GDK_KEY_Alt_L, true);
    SendKey(top, 36, GDK_KEY_Return, true, GDK_MOD1_MASK);
    SendKey(top, 36, GDK_KEY_Return, false, GDK_MOD1_MASK);
    SendKey(top, 64, GDK_KEY_Alt_L, false, GDK_MOD1_MASK);
    EXPECT_EQ(window->m_fullScreen, full);
}

TEST_F(ShellInput, FocusOutReleasesTheKeysHeld) {
    hub.Clear();
    SendKey(top, 38, GDK_KEY_a, true);
    // The press has to reach the hub before the focus leaves, so that the release seen later can
    // be told apart from it.
    ASSERT_TRUE(gui::test::RunUntil([&] { return hub.Keys() == Keys{{0x41, true}}; }));
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = FALSE;
    gtk_widget_send_focus_change(top, e);
    gdk_event_free(e);
    // No key release was sent: the second entry can come only from the focus change.
    EXPECT_TRUE(gui::test::RunUntil([&] { return hub.Keys() == Keys{{0x41, true}, {0x41, false}}; }))
        << hub.Keys().size() << " key events";
}

TEST_F(ShellInput, DoubleClickCapturesAndMotionIsTheOffsetFromTheCentre) {
    auto* display = window->m_displayArea;
    // A display of 1440 x 800 shows the 720 x 400 text screen at x 2.
    ASSERT_TRUE(SizeDisplayArea(window, 1440, 800));
    CScreenSurface* screen = c->GetActiveScreen();
    ASSERT_NE(screen, nullptr);
    double fx = 0, fy = 0;
    // Waits for the guest to reach its text mode and for the scaling to settle. At x 2 without
    // borders the display point (10, 6) maps to (5, 3); the width check rules out another mode.
    ASSERT_TRUE(gui::test::RunUntil([&] {
        return screen->MapPoint(10, 6, &fx, &fy) && fx == 5.0 && fy == 3.0 && screen->GetWidth() == 720;
    }, 10000)) << fx << ", " << fy;

    gui::CInputState& input = gui::Windows::CNativeWindow::Input();
    const gui::CDoubleClickRule rule;
    const int cx = 720, cy = 400;
    // Held, the double click's control word stays in the queue to be read.
    ASSERT_TRUE(c->Hold(true));
    CHostInputQueue& queue = c->GetInputQueue();
    // The reference stays good for the comparisons below because the held machine does not take
    // the queue's words away.
    const InputHalf& half = queue.GetHalf(queue.GetWriteHalf());
    const int before = half.count;
    gui::DeliverButton(*display, input, rule, 1, true, cx, cy, 1000, true);
    gui::DeliverButton(*display, input, rule, 1, false, cx, cy, 1010, true);
    gui::DeliverButton(*display, input, rule, 1, true, cx, cy, 1100, true);
    gui::DeliverButton(*display, input, rule, 1, false, cx, cy, 1110, true);
    // Four button events add exactly one word: the clicks that make up the double click are not
    // themselves sent to the guest.
    ASSERT_EQ(half.count, before + 1);
    EXPECT_EQ(half.words[before], kInputClearMouse);
    ASSERT_TRUE(c->Hold(false));
    EXPECT_TRUE(display->IsCaptured());
    EXPECT_TRUE(window->m_mouseModeEngaged);
    EXPECT_FALSE(IsCursorShown(display));
    // Gives the released queue time to drain, so that the clearing word normally arrives before
    // the log is emptied.
    gui::test::Settle(50);

    // The centre of 1440 x 800 is (720, 400): (730, 406) moves by (10, 6),
    // which is (5, 3) on the screen shown at x 2.
    // The capture's clearing word may reach the hub after the clear (a
    // slow build): as an event without motion or buttons before the move.
    hub.Clear();
    gui::DeliverMotion(*display, 730, 406);
    std::vector<CMouseEvent> moves;
    size_t first = 0;
    // Leaves first at the earliest event that carries motion; what precedes it may only be the
    // empty clearing event.
    ASSERT_TRUE(gui::test::RunUntil([&] {
        moves = hub.Mouse();
        for (first = 0; first < moves.size(); ++first)
            if (moves[first].ix || moves[first].iy) return true;
        return false;
    }));
    for (size_t i = 0; i < first; ++i) {
        EXPECT_EQ(moves[i].buttons, 0u) << i;
        EXPECT_EQ(moves[i].dx, 0.0) << i;
        EXPECT_EQ(moves[i].dy, 0.0) << i;
    }
    // ix and iy are display pixels from the centre, 730 - 720 = 10 and 406 - 400 = 6; dx and dy
    // are the same offset divided by the scale of 2.
    EXPECT_EQ(moves[first].ix, 10);
    EXPECT_EQ(moves[first].iy, 6);
    EXPECT_EQ(moves[first].dx, 5.0);
    EXPECT_EQ(moves[first].dy, 3.0);
    // At the centre: nothing is sent.
    hub.Clear();
    gui::DeliverMotion(*display, cx, cy);
    // The button press marks the end of the wait. An event from the motion before it would be
    // logged too and make the count 2.
    gui::DeliverButton(*display, input, rule, 1, true, cx, cy, 3000, true);
    ASSERT_TRUE(gui::test::RunUntil([&] { return !hub.Mouse().empty(); }));
    moves = hub.Mouse();
    ASSERT_EQ(moves.size(), 1u) << "the motion at the centre sent something";
    EXPECT_EQ(moves[0].buttons, 1u);
    EXPECT_EQ(moves[0].ix, 0);
    gui::DeliverButton(*display, input, rule, 1, false, cx, cy, 3010, true);

    // The middle button releases the capture; motion is no longer forwarded.
    gui::DeliverButton(*display, input, rule, 2, true, cx, cy, 4000, true);
    EXPECT_FALSE(display->IsCaptured());
    EXPECT_TRUE(IsCursorShown(display));
    gui::test::Settle(50);
    hub.Clear();
    gui::DeliverMotion(*display, cx + 20, cy);
    // That nothing arrives cannot be waited for as a condition, so the test lets a fixed time
    // pass.
    gui::test::Settle(100);
    // An event from the release itself is accepted as long as it carries no horizontal motion; a
    // forwarded move would show ix 20.
    EXPECT_TRUE(hub.Mouse().empty() || hub.Mouse().back().ix == 0) << "motion after the release";
    gui::DeliverButton(*display, input, rule, 2, false, cx, cy, 4010, true);
}

TEST_F(ShellInput, SuperAndALostGrabEndTheCapture) {
    auto* display = window->m_displayArea;
    gui::CInputState& input = gui::Windows::CNativeWindow::Input();
    const gui::CDoubleClickRule rule;
    const GtkAllocation a = Allocation(display);
    // Performs a double click at the centre and tells whether it captured. t is the time of the
    // first press; callers keep the values far apart, so that one gesture's clicks do not pair
    // with the next one's.
    auto capture = [&](u32 t) {
        gui::DeliverButton(*display, input, rule, 1, true, a.width / 2, a.height / 2, t, true);
        gui::DeliverButton(*display, input, rule, 1, false, a.width / 2, a.height / 2, t + 10, true);
        gui::DeliverButton(*display, input, rule, 1, true, a.width / 2, a.height / 2, t + 100, true);
        gui::DeliverButton(*display, input, rule, 1, false, a.width / 2, a.height / 2, t + 110, true);
        return display->IsCaptured();
    };
    // With "EmuCaptureMouseOnDblClick" clear a double click captures nothing.
    window->GetCatalog().emuCaptureMouseOnDblClick = false;
    // The setting is changed on the open window and takes effect with the next click, without a
    // restart.
    EXPECT_FALSE(capture(100));
    EXPECT_FALSE(window->m_mouseModeEngaged);
    window->GetCatalog().emuCaptureMouseOnDblClick = true;
    ASSERT_TRUE(capture(1000));
    SendKey(top, 133, GDK_KEY_Super_L, true);
    SendKey(top, 133, GDK_KEY_Super_L, false);
    EXPECT_FALSE(display->IsCaptured()) << "Super";
    EXPECT_TRUE(IsCursorShown(display));

    ASSERT_TRUE(capture(5000));
    GdkEvent* e = gdk_event_new(GDK_GRAB_BROKEN);
    e->grab_broken.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(display->GetWidget())));
    e->grab_broken.send_event = TRUE;
    // FALSE marks the lost grab as the pointer's, not the keyboard's.
    e->grab_broken.keyboard = FALSE;
    gtk_widget_event(display->GetWidget(), e);
    gdk_event_free(e);
    EXPECT_FALSE(display->IsCaptured()) << "lost grab";
    EXPECT_TRUE(IsCursorShown(display));

    // A stop while captured: the capture ends at the next status refresh.
    ASSERT_TRUE(capture(9000));
    ASSERT_TRUE(c->StopEmulation());
    // Stopping alone leaves the mode engaged; it ends once the main loop runs again, which
    // RunUntil below lets it do.
    EXPECT_TRUE(window->m_mouseModeEngaged);
    ASSERT_TRUE(gui::test::RunUntil([&] { return !window->m_mouseModeEngaged; }));
    EXPECT_FALSE(display->IsCaptured());
    EXPECT_TRUE(IsCursorShown(display));
}
