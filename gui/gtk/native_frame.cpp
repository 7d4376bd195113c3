/*
 * Builds top-level GTK windows as a vertical box with an optional menu bar above a layout for the
 * client area, and passes their signals on to the window objects. The signal data is a window
 * handle, not a pointer, and is looked up when the signal arrives, so an event for a window that
 * is gone finds null. A main frame computes its placement, builds the widgets, runs the common
 * creation and starts a timer pump last. Moves and resizes it asks for itself are bracketed by a
 * flag that travels with the configure events. Destroying it raises a process-wide quit flag.
 */
#include <atomic>

#include "gui/gtk/native.h"
#include "gui/handle_table.h"
#include "gui/units.h"

namespace gui::Windows {

namespace {

// Shared by the main frames of the process. It stays set until ClearQuit, so a loop started later
// would still find it raised.
std::atomic<bool> g_quit{false};
std::atomic<int> g_exitCode{0};

// Null when the handle finds no window or one of another class, such as a plain CNativeFrame; the
// callers test for it.
CNativeMainFrame* MainOf(gpointer data) {
    auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(data));
    return dynamic_cast<CNativeMainFrame*>(LookupWindow(handle));
}

CNativeWindow* WindowOf(gpointer data) {
    auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(data));
    return dynamic_cast<CNativeWindow*>(LookupWindow(handle));
}

// Serves press and release alike. TRUE stops GTK's own handling of the key, FALSE lets it go on.
gboolean FrameKey(GtkWidget* window, GdkEventKey* e, gpointer data) {
    CNativeWindow* w = WindowOf(data);
    if (!w) return FALSE;
    const bool press = e->type == GDK_KEY_PRESS;
    // Before GTK's own handling: a handled key moves no focus and opens no
    // menu. The control holding the focus sees the key first; what it does
    // not handle goes to the frame (a dialog's Enter and Escape).
    CNativeWindow* focus = CNativeWindow::FromWidget(gtk_window_get_focus(GTK_WINDOW(window)));
    if (focus && focus != w && DeliverKey(*focus, CNativeWindow::Input(), e->hardware_keycode, press)) return TRUE;
    // The control's handler may have destroyed the frame and left the old pointer dangling, so the
    // handle is looked up again.
    w = WindowOf(data);
    if (!w) return TRUE;  // the focused control's key closed the frame
    return DeliverKey(*w, CNativeWindow::Input(), e->hardware_keycode, press);
}

// A main frame also ends its capture and is told of activation. For another window only the loss
// matters: the shared input is cleared, or a key released elsewhere would still count as held.
gboolean FrameFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    if (CNativeMainFrame* f = MainOf(data)) f->HandleFocus(e->in != 0);
    else if (!e->in) CNativeWindow::Input().Clear();
    return FALSE;
}

// A main frame gets the event's bounds, another window reads its own back from GTK.
gboolean FrameConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    if (CNativeMainFrame* f = MainOf(data)) f->HandleConfigure(e->x, e->y, e->width, e->height);
    else if (CNativeWindow* w = WindowOf(data)) w->SyncFromNative(true, true, false);
    return FALSE;
}

gboolean FrameState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    if (CNativeMainFrame* f = MainOf(data)) f->HandleWindowState(e->new_window_state);
    return FALSE;
}

// Runs once per queueing. The frame may be destroyed between queueing and this call, hence the
// lookup.
gboolean FrameRelayout(gpointer data) {
    if (auto* f = dynamic_cast<CNativeFrame*>(WindowOf(data))) f->RelayoutClient();
    return G_SOURCE_REMOVE;
}

void FrameClientAllocated(GtkWidget*, GdkRectangle* a, gpointer data) {
    if (auto* f = dynamic_cast<CNativeFrame*>(WindowOf(data))) f->HandleClientAllocated(a->width, a->height);
}

// Ends its own source once the handle no longer leads to a main frame; otherwise it would go on
// firing for nothing.
gboolean FramePump(gpointer data) {
    CNativeMainFrame* f = MainOf(data);
    if (!f) return G_SOURCE_REMOVE;
    f->TickTimers(nullptr);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

bool CNativeFrame::BuildWindow() {
    // The box, bar and layout are shown here but the window is not: it appears when it is shown
    // itself.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box_);
    if (CMenuBar* bar = GetMenu()) {
        menuBar_ = static_cast<GtkWidget*>(bar->GetOrCreateMenuHandle());
        if (menuBar_) gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
    }
    layout_ = gtk_layout_new(nullptr, nullptr);
    // Expand and fill are on for the layout and off for the bar, so the layout takes the height
    // the bar leaves.
    gtk_box_pack_start(GTK_BOX(box_), layout_, TRUE, TRUE, 0);
    gtk_widget_show(box_);
    // Its items show themselves as they are added (the empty accelerator
    // labels stay hidden).
    if (menuBar_) gtk_widget_show(menuBar_);
    gtk_widget_show(layout_);
    AttachWidget(window);
    // The handle travels inside the pointer value itself. Nothing is allocated, so the connections
    // need no destroy notify.
    const gpointer data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle_));
    gtk_widget_add_events(window, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                      GDK_STRUCTURE_MASK);
    g_signal_connect(window, "key-press-event", G_CALLBACK(FrameKey), data);
    g_signal_connect(window, "key-release-event", G_CALLBACK(FrameKey), data);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(FrameFocus), data);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(FrameFocus), data);
    g_signal_connect(window, "configure-event", G_CALLBACK(FrameConfigure), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(FrameState), data);
    // The drawing of the client area is the layout's; the window draws only its box.
    g_signal_handlers_disconnect_matched(window, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), g_signal_lookup("draw", GTK_TYPE_WIDGET), 0,
                                         nullptr, nullptr, data);
    // The data is the frame's handle, so a draw of the layout ends in the frame's HandleDraw.
    g_signal_connect(layout_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) -> gboolean {
                         CNativeWindow* w = WindowOf(d);
                         return w ? w->HandleDraw(cr) : FALSE;
                     }),
                     data);
    g_signal_connect(layout_, "size-allocate", G_CALLBACK(FrameClientAllocated), data);
    gtk_widget_add_events(layout_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    // A title or limits set before there was a widget were only stored, so they are applied now.
    if (!title_.IsEmpty()) gtk_window_set_title(GTK_WINDOW(window), title_.ToUtf8().c_str());
    ApplySizeLimits();
    return true;
}

// An unchanged size is dropped, so a layout that leads to the same allocation does not start
// another. Changes before the idle call share one layout: 300 x 200 and then 310 x 200 queue a
// single RelayoutClient.
void CNativeFrame::HandleClientAllocated(int width, int height) {
    if (width == allocatedWidth_ && height == allocatedHeight_) return;
    allocatedWidth_ = width;
    allocatedHeight_ = height;
    if (layoutQueued_) return;
    // GTK drops the size requests made while it allocates: the children are
    // placed right after, before the next frame is drawn.
    layoutQueued_ = 1;
    g_idle_add_full(GTK_PRIORITY_RESIZE, FrameRelayout, reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle_)),
                    nullptr);
}

void CNativeFrame::RelayoutClient() {
    // Cleared before Layout, so that a new size allocated during it can queue another run.
    layoutQueued_ = 0;
    Layout();
}

bool CNativeFrame::Create() {
    if (IsCreated()) return true;
    // The main frame's Create has built the window already when it gets here; building again would
    // replace it.
    if (!widget_ && !BuildWindow()) return false;
    if (!CNativeContainer::Create()) return false;
    if (!title_.IsEmpty()) gtk_window_set_title(GTK_WINDOW(widget_), title_.ToUtf8().c_str());
    return true;
}

void CNativeFrame::SetTitle(const common::CWideString& title) {
    if (title_.CompareWide(title) == 0) return;
    title_ = title;
    if (widget_) gtk_window_set_title(GTK_WINDOW(widget_), title_.ToUtf8().c_str());
}

void CNativeFrame::ApplyNativeBounds() {
    if (!widget_) return;
    gtk_window_move(GTK_WINDOW(widget_), x_, y_);
    // GTK takes only positive sizes, so a frame of 0 x 0 is asked for as 1 x 1.
    gtk_window_resize(GTK_WINDOW(widget_), std::max(1, width_), std::max(1, height_));
}

bool CNativeFrame::ReadNativeBounds(int* x, int* y, int* width, int* height) {
    if (!widget_) return false;
    // Until the window is realized the stored bounds are the answer, as GTK has no real ones to
    // give.
    if (gtk_widget_get_realized(widget_)) {
        gtk_window_get_position(GTK_WINDOW(widget_), x, y);
        gtk_window_get_size(GTK_WINDOW(widget_), width, height);
    } else {
        *x = x_, *y = y_, *width = width_, *height = height_;
    }
    return true;
}

bool CNativeFrame::ClientSize(int* width, int* height) {
    if (!widget_) return false;
    if (layout_ && gtk_widget_get_realized(layout_)) {
        GtkAllocation a;
        gtk_widget_get_allocation(layout_, &a);
        *width = a.width;
        *height = a.height;
        return true;
    }
    // Not allocated yet: the frame's size below the menu bar.
    int barHeight = 0;
    // With a frame height of 600 and a bar of 25 the client height is 575; a bar taller than the
    // frame gives 0.
    if (menuBar_) gtk_widget_get_preferred_height(menuBar_, nullptr, &barHeight);
    *width = width_;
    *height = std::max(0, height_ - barHeight);
    return true;
}

void CNativeFrame::ApplySizeLimits() {
    if (!widget_) return;
    GdkGeometry g{};
    int mask = 0;
    if (minWidth_ > 0 || minHeight_ > 0) {
        g.min_width = minWidth_;
        g.min_height = minHeight_;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (maxWidth_ > 0 || maxHeight_ > 0) {
        // The hint covers both axes, so an axis without a limit needs a large value: a maximum of
        // 800 x 0 becomes 800 x 32767.
        g.max_width = maxWidth_ > 0 ? maxWidth_ : G_MAXSHORT;
        g.max_height = maxHeight_ > 0 ? maxHeight_ : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    // With no limit left the mask is 0 and the geometry null, which takes back hints set earlier.
    gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, mask ? &g : nullptr, GdkWindowHints(mask));
}

bool CNativeFrame::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
    const bool ok = CWindowBase::SetSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    ApplySizeLimits();
    return ok;
}

// ---------------------------------------------------------------------------
// Main frame

CNativeMainFrame::CNativeMainFrame(int x, int y, int width, int height, int placementMode) {
    // Only kept for now: Create computes the placement from it, and Show uses up what Create
    // leaves in it.
    placementMode_ = placementMode;
    SetUpLayoutResolution(ScreenResolution(), ScreenResolution());
    SetBounds(x, y, width, height, kPixels);
}

CNativeMainFrame::~CNativeMainFrame() {
    // Both calls run while this class's overrides are still in force; from a base destructor,
    // virtual calls would no longer reach them.
    StopPump();
    DeleteChildrenAtDestruction();
}

bool CNativeMainFrame::QuitRequested() { return g_quit.load(); }
int CNativeMainFrame::ExitCode() { return g_exitCode.load(); }
// Leaves the exit code as it is.
void CNativeMainFrame::ClearQuit() { g_quit.store(false); }

// Once the widget exists, a further call creates nothing and only tells whether the instance is
// the same. A null instance makes Create fail.
bool CNativeMainFrame::Start(void* instance) {
    if (!widget_) {
        instance_ = instance;
        return Create();
    }
    return instance == instance_;
}

bool CNativeMainFrame::Create() {
    if (IsCreated()) return true;
    if (!instance_) return false;
    if (firstCreation_) {
        // Cleared before the call, so a later attempt at creation does not run OnCreate again.
        firstCreation_ = 0;
        if (!OnCreate()) return false;
    }
    GdkRectangle screen{0, 0, 1920, 1080}, work{0, 0, 1920, 1080};
    GetMonitorAreas(&screen, &work);
    const CPlacement p = ComputePlacement(x_, y_, width_, height_, placementMode_, screen.width, screen.height,
                                          work.width, work.height);
    if (!BuildWindow()) return false;
    if (p.width != width_ || p.height != height_) SetSize(p.width, p.height);
    // With a default position no move is requested, which leaves placing the window to the window
    // manager.
    if (!p.defaultPos) {
        x_ = p.x;
        y_ = p.y;
    }
    placementMode_ = p.modeAfter;
    // HandleConfigure passes this flag to DeliverConfigure, which marks a configure arriving
    // meanwhile as the frame's own doing.
    boundsUpdateInProgress_ = 1;
    if (!p.defaultPos) gtk_window_move(GTK_WINDOW(widget_), x_, y_);
    gtk_window_set_default_size(GTK_WINDOW(widget_), width_, height_);
    boundsUpdateInProgress_ = 0;
    // The window is not shown yet; GTK keeps the request and applies it when the window is mapped.
    if (p.style == 1) gtk_window_maximize(GTK_WINDOW(widget_));
    else if (p.style == 2) gtk_window_iconify(GTK_WINDOW(widget_));
    if (!CNativeFrame::Create()) return false;
    return EnableTimers(true);
}

void CNativeMainFrame::Show(bool show) {
    // Before creation only the flag changes.
    if ((visible_ != 0) == show) return;
    visible_ = show ? 1 : 0;
    if (!IsCreated() || !widget_) return;
    if (!show) {
        gtk_widget_hide(widget_);
        return;
    }
    // Modes 3 and 4 work for one showing: they become 1, so hiding and showing again does not
    // maximise or iconify anew. The request goes before the show, so the window comes up in that
    // state.
    if (placementMode_ == 3) {
        gtk_window_maximize(GTK_WINDOW(widget_));
        placementMode_ = 1;
    } else if (placementMode_ == 4) {
        gtk_window_iconify(GTK_WINDOW(widget_));
        placementMode_ = 1;
    }
    gtk_widget_show(widget_);
}

void CNativeMainFrame::StopPump() {
    // An id of 0 is no source and must not be passed to GLib; zeroing it below makes a second call
    // harmless.
    if (pump_) g_source_remove(pump_);
    pump_ = 0;
}

void CNativeMainFrame::Destroy() {
    fullScreen_ = 0;
    StopPump();
    CNativeContainer::Destroy();
    // Destroying the main window ends the loop.
    g_exitCode.store(0);
    // Stored after the exit code, so a loop that sees the flag also finds the code that goes with
    // it.
    g_quit.store(true);
    // A loop asleep in the default context would otherwise notice the flag only at its next event,
    // and the pump no longer wakes it.
    g_main_context_wakeup(nullptr);
}

// Without timers no pump starts and the answer is still true, so another call is needed once there
// is one. With timers but no widget the answer is false.
bool CNativeMainFrame::EnableTimers(bool rebase) {
    if (Timers().IsEmpty()) return true;
    if (rebase) {
        // The restart is done under the timer lock, which must be left again before the pump is
        // set up.
        timerLock_.Enter();
        timers_.Restart();
        timerLock_.Leave();
    }
    if (!pump_ && widget_) {
        const gpointer data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle_));
        // Below GTK's redraws: a loop turn longer than 1 ms would otherwise
        // find the pump always due and the draws it asks for never run.
        pump_ = g_timeout_add_full(GDK_PRIORITY_REDRAW + 1, 1, FramePump, data, nullptr);
    }
    return pump_ != 0;
}

// Fixed colours, independent of the GTK theme; an unlisted kind gives black.
CColorSpec CNativeMainFrame::GetSystemColor(int kind) {
    switch (kind) {
    case 0: return Color(0xFF000000);  // button text
    case 1: return Color(0xFF6D6D6D);  // grey text
    case 2: return Color(0xFFFFFFFF);  // highlight
    case 3: return Color(0xFFA0A0A0);  // shadow
    default: return Color(0xFF000000);
    }
}

// A query with askOnly changes nothing and is true whenever the widget exists.
bool CNativeMainFrame::SetFullScreen(bool on, bool askOnly) {
    if (!widget_) {
        fullScreen_ = 0;
        return false;
    }
    if (askOnly) return true;
    if (on == (fullScreen_ != 0)) return true;
    // The toolkit's state changes at the request; the window manager's
    // answer comes as configures.
    if (on) {
        // Taken before the request, since later configures overwrite the current bounds with those
        // of the full screen.
        savedBounds_[0] = x_, savedBounds_[1] = y_, savedBounds_[2] = width_, savedBounds_[3] = height_;
        savedMaximised_ = (windowState_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        if (menuBar_) gtk_widget_hide(menuBar_);
        boundsUpdateInProgress_ = 1;
        gtk_window_fullscreen(GTK_WINDOW(widget_));
        boundsUpdateInProgress_ = 0;
        fullScreen_ = 1;
        // A restore still waiting from an earlier exit is dropped, or a later state event would
        // apply it.
        restorePending_ = 0;
    } else {
        boundsUpdateInProgress_ = 1;
        gtk_window_unfullscreen(GTK_WINDOW(widget_));
        if (menuBar_) gtk_widget_show(menuBar_);
        // The saved bounds go to the window once it has left full screen: a
        // window manager may answer bounds asked for before with its own.
        if (windowState_ & GDK_WINDOW_STATE_FULLSCREEN) {
            restorePending_ = 1;
        } else {
            RestoreSavedBounds();
        }
        boundsUpdateInProgress_ = 0;
        fullScreen_ = 0;
        // The saved bounds count at once, even while the window's own restore is still pending.
        StoreState(savedBounds_[0], savedBounds_[1], savedBounds_[2], savedBounds_[3], IsVisible(false));
    }
    OnMoved();
    OnResized();
    return true;
}

void CNativeMainFrame::HandleFocus(bool in) {
    if (!in) {
        // Keys and buttons held are no longer down; a capture ends.
        CNativeWindow::Input().Clear();
        EndCapture();
    }
    OnActivate(in);
}

void CNativeMainFrame::HandleConfigure(int x, int y, int width, int height) {
    // The bounds as the window reads them back: under a window manager the
    // event's origin is not the one gtk_window_move takes, and storing it
    // would move the window again at every configure.
    ReadNativeBounds(&x, &y, &width, &height);
    // Normal bounds are recorded only for an accepted change in the plain state, so a maximised or
    // full-screen size does not replace them.
    if (DeliverConfigure(*this, boundsUpdateInProgress_ != 0, x, y, width, height) &&
        !(windowState_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)))
        RecordNormalBounds(x, y, width, height);
}

void CNativeMainFrame::HandleWindowState(GdkWindowState state) {
    windowState_ = state;
    // The first state event without the full-screen bit carries out the restore. The mark is
    // cleared first, so it happens once.
    if (restorePending_ && !(state & GDK_WINDOW_STATE_FULLSCREEN)) {
        restorePending_ = 0;
        boundsUpdateInProgress_ = 1;
        RestoreSavedBounds();
        boundsUpdateInProgress_ = 0;
    }
}

// Needs the widget and the bounds SetFullScreen saved, in the order x, y, width, height.
void CNativeMainFrame::RestoreSavedBounds() {
    gtk_window_move(GTK_WINDOW(widget_), savedBounds_[0], savedBounds_[1]);
    gtk_window_resize(GTK_WINDOW(widget_), savedBounds_[2], savedBounds_[3]);
    if (savedMaximised_) gtk_window_maximize(GTK_WINDOW(widget_));
}

}  // namespace gui::Windows
