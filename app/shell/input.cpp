// The main window's keys and the display area's mouse: every key goes to
// the controller, which queues it for the guest; F11 and F12 that come back
// are the Save and Load State commands, Alt+Enter switches full screen.
// The mouse is the guest's while the display holds the capture, as motion
// from the display's centre.
#include "app/shell/input.h"

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "foundation/host_keys.h"
#include "gui/menu.h"

namespace emu {

namespace {

// Super's X keycodes (evdev 125 and 126, + 8).
constexpr u32 kSuperLeft = 133, kSuperRight = 134;
// Console rows a wheel notch scrolls.
constexpr int kWheelRows = 3;

CMainWindow* MainOf(gui::CWindow* window) {
    return window ? dynamic_cast<CMainWindow*>(window->GetMainFrame()) : nullptr;
}

bool ClickEntry(gui::CMenuEntry* item) { return item && item->parent && item->parent->ClickItem(item->position); }

// The events sent to the controller for a mouse kind while captured.
struct MouseRow {
    i32 events[2];
    int count;
};
constexpr MouseRow kMouseRows[10] = {
    {{0, 1}, 2}, {{0, 0}, 1}, {{1, 0}, 1}, {{2, 3}, 2}, {{2, 0}, 1},
    {{3, 0}, 1}, {{4, 0}, 1}, {{0, 0}, 0}, {{0, 0}, 0}, {{0, 0}, 0},
};

// The UI thread at least one nice step above the normal level (0), so
// that menus and repaints keep up with a busy emulation thread. Linux keeps
// a nice value per thread; raising one needs CAP_SYS_NICE or RLIMIT_NICE,
// and without either the thread stays as it is. Threads the UI thread
// starts later inherit the value.
void RaiseUiThreadPriority() {
    constexpr int kAboveNormal = -1;
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0 || current <= kAboveNormal) return;
    setpriority(PRIO_PROCESS, thread, kAboveNormal);
}

}  // namespace

void SetCursorShown(gui::Windows::CNativeWindow* window, bool show) {
    GtkWidget* widget = window ? window->GetWidget() : nullptr;
    GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gw) return;
    if (show) {
        auto* cursor = dynamic_cast<gui::Windows::CNativeCursor*>(window->GetCursor());
        gdk_window_set_cursor(gw, cursor ? cursor->GetHandle() : nullptr);
        return;
    }
    GdkCursor* blank = gdk_cursor_new_for_display(gdk_window_get_display(gw), GDK_BLANK_CURSOR);
    gdk_window_set_cursor(gw, blank);
    if (blank) g_object_unref(blank);
}

bool IsCursorShown(gui::Windows::CNativeWindow* window) {
    GtkWidget* widget = window ? window->GetWidget() : nullptr;
    GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
    GdkCursor* cursor = gw ? gdk_window_get_cursor(gw) : nullptr;
    return !cursor || gdk_cursor_get_cursor_type(cursor) != GDK_BLANK_CURSOR;
}

void CMainWindow::ReleaseCapture() {
    m_mouseModeEngaged = false;
    if (!m_displayArea) return;
    m_displayArea->GetCursor()->SetStandard(0);
    m_displayArea->CaptureMouse(false);
    SetCursorShown(m_displayArea, true);
}

void CMainWindow::OnActivate(bool active) {
    RaiseUiThreadPriority();
    if (active) return;
    // The toolkit forgets the keys held and ends the capture; the guest is
    // told the keys went up.
    m_ctrlHeld = false;
    if (m_controller) m_controller->ReleaseHostInput(true, false);
    if (m_displayArea) SetCursorShown(m_displayArea, true);
}

// The middle button's release of the capture: the guest's buttons go up,
// the cursor shows; the arrow comes back once the run ends.
static void EndDisplayCapture(CMainWindow* w) {
    w->m_controller->ReleaseHostInput(false, true);
    w->m_displayArea->CaptureMouse(false);
    SetCursorShown(w->m_displayArea, true);
}

bool OnMainWindowKey(gui::CWindow* window, i32 key, bool down) {
    CMainWindow* w = MainOf(window);
    if (w && (key == common::kKeyLeftCtrl || key == common::kKeyRightCtrl)) w->m_ctrlHeld = down;
    if (!w || !w->m_controller) return false;
    CEmulationController* c = w->m_controller;
    const gui::CInputState& input = gui::Windows::CNativeWindow::Input();
    if (key == common::kNoKeyCode && down && w->m_displayArea && w->m_displayArea->IsCaptured() &&
        (input.lastHardwareKeycode == kSuperLeft || input.lastHardwareKeycode == kSuperRight))
        EndDisplayCapture(w);
    const bool taken = c->OnHostKey(key, down);
    if (!taken) {
        CMainMenu* menu = w->GetMainMenu();
        if (menu && key == common::kKeyF12) ClickEntry(menu->m_loadStateItem);
        if (menu && key == common::kKeyF11) ClickEntry(menu->m_saveStateItem);
    }
    if (key == common::kKeyEnter && down && input.IsAltDown()) {
        if (w->SetFullScreen(!w->m_fullScreen, false)) w->m_fullScreen = !w->m_fullScreen;
    }
    return true;
}

// The host took the grab away (another grab, the window unmapped): the
// guest's buttons go up and the cursor shows, as the middle button does.
static gboolean OnDisplayGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<CMainWindow*>(data);
    if (w->m_controller && w->m_mouseModeEngaged && w->m_displayArea) {
        w->m_controller->ReleaseHostInput(false, true);
        SetCursorShown(w->m_displayArea, true);
    }
    return FALSE;
}

// The wheel over the console view scrolls it, three rows a notch; over the
// guest's screen it does nothing.
static gboolean OnDisplayScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* w = static_cast<CMainWindow*>(data);
    CEmulationController* c = w->m_controller;
    if (!c || !c->IsConsoleView()) return FALSE;
    int rows = 0;
    if (event->direction == GDK_SCROLL_UP) rows = -kWheelRows;
    else if (event->direction == GDK_SCROLL_DOWN) rows = kWheelRows;
    else if (event->direction == GDK_SCROLL_SMOOTH) rows = static_cast<int>(event->delta_y * kWheelRows);
    if (rows == 0) return FALSE;
    c->GetConsole().ScrollBy(rows);
    return TRUE;
}

void InstallInputHandlers(CMainWindow* w) {
    *w->GetKeyHandler() = OnMainWindowKey;
    if (!w->m_displayArea) return;
    *w->m_displayArea->GetMouseHandler() = OnDisplayMouse;
    // Once the display's widget exists (again at Create when not yet).
    GtkWidget* widget = w->m_displayArea->GetWidget();
    if (!widget || g_object_get_data(G_OBJECT(widget), "zan-grab-release")) return;
    g_object_set_data(G_OBJECT(widget), "zan-grab-release", w);
    g_signal_connect(widget, "grab-broken-event", G_CALLBACK(OnDisplayGrabBroken), w);
    gtk_widget_add_events(widget, GDK_SCROLL_MASK);
    g_signal_connect(widget, "scroll-event", G_CALLBACK(OnDisplayScroll), w);
}

bool OnDisplayMouse(gui::CWindow* window, i32 x, i32 y, i32 kind) {
    CMainWindow* w = MainOf(window);
    if (!w || !w->m_controller) return false;
    CEmulationController* c = w->m_controller;
    if (!c->IsMachineRunning()) {
        if (w->m_mouseModeEngaged) w->ReleaseCapture();
        return false;
    }
    auto* display = dynamic_cast<gui::Windows::CNativeWindow*>(window);
    if (!display) return false;
    const bool captured = display->IsCaptured();
    if ((kind != gui::kMouseLeftDouble && !captured) || kind < 0 || kind > 9) return false;
    if (kind == gui::kMouseLeftDouble && !captured) {
        if (!w->GetCatalog().emuCaptureMouseOnDblClick) return false;
        w->m_mouseModeEngaged = true;
        c->ReleaseHostInput(false, true);
        display->CaptureMouse(true);
        SetCursorShown(display, false);
        int cx = x, cy = y;
        display->RecenterMouse(&cx, &cy);
        return true;
    }
    if (kind == gui::kMouseMiddleDown || kind == gui::kMouseMiddleUp) {
        c->ReleaseHostInput(false, true);
        display->CaptureMouse(false);
        SetCursorShown(display, true);
        return true;
    }
    if (kind == gui::kMouseMiddleDouble) return false;
    if (!display->RecenterMouse(&x, &y)) return true;
    const MouseRow& row = kMouseRows[kind];
    if (kind == gui::kMouseMove && x == 0 && y == 0) return true;
    for (int i = 0; i < row.count; ++i) c->QueueMouseEvent(x, y, row.events[i]);
    return true;
}

}  // namespace emu
