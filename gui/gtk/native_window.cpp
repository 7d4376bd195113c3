/*
 * Puts the toolkit's windows, containers and controls on GTK widgets. AttachWidget registers a
 * handle and passes it as signal data, so an event looks its window up afresh and finds nothing
 * once the window is unregistered. Bounds are kept in the object and pushed to GTK by
 * ApplyNativeBounds, while painting waits for the draw signal. A container makes its GtkLayout
 * first and its children after it, because a child needs a created parent to be put into. The
 * capture holder and the innermost draw are shared by the windows.
 */
#include <algorithm>

#include <gdk/gdkx.h>

#include "foundation/host_services.h"
#include "gui/gtk/native.h"
#include "gui/handle_table.h"

namespace gui::Windows {

void InstallMenuBackend();

namespace {
// Above zero this replaces the screen's resolution; otherwise GDK is asked.
int g_dpiOverride = 0;
// The window handle kept on each widget.
constexpr const char* kWindowKey = "zan-window";
// The window holding the capture.
WindowHandle g_captureHolder = 0;
}  // namespace

// The outcome is remembered, so a failed start is not tried again: later calls find state 2 and
// return false.
bool InitToolkit() {
    static int state = 0;  // 0 not tried, 1 ready, 2 no display
    if (state == 0) {
        // Must come before gtk_init_check, which opens the display. X11 is tried before Wayland.
        gdk_set_allowed_backends("x11,wayland");
        state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
        if (state == 1) {
            // F10, Alt and Alt+letter reach the key handlers, not the menus.
            g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", "gtk-enable-mnemonics", FALSE,
                         "gtk-enable-accels", FALSE, nullptr);
            InstallMenuBackend();
            common::SetScreenSizeProvider([](int* w, int* h) {
                GdkRectangle geometry, work;
                if (!GetMonitorAreas(&geometry, &work)) return false;
                *w = geometry.width;
                *h = geometry.height;
                return true;
            });
        }
    }
    return state == 1;
}

void SetScreenResolutionOverride(int dpi) { g_dpiOverride = dpi; }

// GDK's value is rounded to the nearest whole number, so 95.6 gives 96. GDK reports -1 when no
// resolution is set; that and a missing screen both fall back to 96.
int ScreenResolution() {
    if (g_dpiOverride > 0) return g_dpiOverride;
    GdkScreen* screen = gdk_screen_get_default();
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
    return dpi > 0 ? static_cast<int>(dpi + 0.5) : 96;
}

// Takes the primary monitor, or the first one where the display names no primary. On false neither
// rectangle has been written.
bool GetMonitorAreas(GdkRectangle* geometry, GdkRectangle* workArea) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    gdk_monitor_get_geometry(monitor, geometry);
    gdk_monitor_get_workarea(monitor, workArea);
    return true;
}

// ---------------------------------------------------------------------------
// Draws in progress

namespace {
// Top of a stack of draws linked through outer_. The entries live in their callers' scopes and
// must end in the reverse order of their making.
CDrawInProgress* g_innermostDraw = nullptr;
}  // namespace

CDrawInProgress::CDrawInProgress(WindowHandle window, cairo_t* cr)
    : window_(window), cr_(cr), outer_(g_innermostDraw) {
    g_innermostDraw = this;
}

CDrawInProgress::~CDrawInProgress() { g_innermostDraw = outer_; }

// Searches from the innermost draw outwards, so a picture box's off-screen context is found before
// the signal's own context for the same window.
cairo_t* GetDrawInProgress(WindowHandle window) {
    if (!window) return nullptr;
    for (CDrawInProgress* d = g_innermostDraw; d; d = d->outer_)
        if (d->window_ == window) return d->cr_;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Signals of every native widget

struct WidgetSignals {
    static CNativeWindow* Of(gpointer data) {
        // The handle, not the object, travels with the signal: a destroyed
        // window's events find nothing.
        auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(data));
        // A handle that leads to another kind of window gives null here too.
        return dynamic_cast<CNativeWindow*>(LookupWindow(handle));
    }
    static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer data) {
        CNativeWindow* w = Of(data);
        if (!w) return FALSE;
        // Covers the whole draw, so that painting code can get at cr through GetDrawInProgress.
        CDrawInProgress scope(w->GetHandle(), cr);
        return w->HandleDraw(cr);
    }
    static gboolean Button(GtkWidget* widget, GdkEventButton* e, gpointer data) {
        CNativeWindow* w = Of(data);
        // GDK's own double and triple presses are dropped: the toolkit
        // recognises double clicks itself. A press that another native
        // window left unhandled travels up to its parents with that
        // window's coordinates: it is that window's alone, so that the
        // parents do not take it as the first press of a double click of
        // their own (the child's second press would then never make one).
        if (!w || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return FALSE;
        GtkWidget* source = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(e));
        // A source that is not a native window itself still counts as part of this one, and its
        // press is handled here.
        if (source != widget && CNativeWindow::FromWidget(source)) return FALSE;
        return DeliverButton(*w, CNativeWindow::Input(), CNativeWindow::DoubleClickRule(), e->button,
                             e->type == GDK_BUTTON_PRESS, static_cast<int>(e->x), static_cast<int>(e->y), e->time,
                             w->WantsDoubleClicks());
    }
    static gboolean Motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
        CNativeWindow* w = Of(data);
        return w ? DeliverMotion(*w, static_cast<int>(e->x), static_cast<int>(e->y)) : FALSE;
    }
    static gboolean Leave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
        CNativeWindow* w = Of(data);
        // A crossing into a child window of the widget is no leave.
        if (w && e->detail != GDK_NOTIFY_INFERIOR) w->HandleLeave();
        return FALSE;
    }
    static gboolean GrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
        if (CNativeWindow* w = Of(data)) {
            // GDK has already taken the grab away, so only the records are cleared. An ungrab here
            // could end the grab that replaced it.
            w->captured_ = false;
            if (g_captureHolder == w->handle_) g_captureHolder = 0;
        }
        return FALSE;
    }
    static void Destroyed(GtkWidget*, gpointer data) {
        CNativeWindow* w = Of(data);
        if (!w) return;
        // The flag sends Destroy to its clean-up part instead of to a second gtk_widget_destroy.
        // This runs both when GTK destroys the widget by itself and when Destroy started it.
        w->destroyedBySystem_ = 1;
        w->Destroy();
    }
};

CNativeWindow* CNativeWindow::FromWidget(GtkWidget* widget) {
    if (!widget) return nullptr;
    auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(widget), kWindowKey)));
    CNativeWindow* w = handle ? dynamic_cast<CNativeWindow*>(LookupWindow(handle)) : nullptr;
    // The window must still hold this very widget, otherwise the handle stored on it is out of
    // date.
    return w && w->widget_ == widget ? w : nullptr;
}

// One state serves all native windows, so presses in different windows are judged against each
// other.
CInputState& CNativeWindow::Input() {
    static CInputState state;
    return state;
}

// Read anew at each call, so a changed setting counts from the next press. Without settings, 400
// ms and a distance of 5 apply.
CDoubleClickRule CNativeWindow::DoubleClickRule() {
    CDoubleClickRule rule;
    gint time = 400, distance = 5;
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_get(s, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
    rule.timeMs = static_cast<u32>(time);
    rule.distance = distance;
    return rule;
}

// ---------------------------------------------------------------------------
// Native window

CNativeWindow::~CNativeWindow() {
    if (widget_) {
        // Serves a window deleted without Destroy. The destroy handler is cut off and the handle
        // unregistered before the widget goes, so that no signal reaches an object already being
        // taken apart. The reference from AttachWidget is given up last.
        if (destroySignal_) g_signal_handler_disconnect(widget_, destroySignal_);
        UnregisterWindow(handle_);
        GtkWidget* w = widget_;
        widget_ = nullptr;
        gtk_widget_destroy(w);
        g_object_unref(w);
    }
}

// Takes over a new widget. Sinking the floating reference makes it this object's own, which keeps
// the widget's memory through gtk_widget_destroy until the matching unref. The handle must be
// registered before the signals are connected, because it is their data.
void CNativeWindow::AttachWidget(GtkWidget* widget) {
    widget_ = widget;
    g_object_ref_sink(widget_);
    handle_ = RegisterWindow(this);
    const gpointer data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle_));
    // A drawing area gets no pointer events until its event mask asks for them.
    gtk_widget_add_events(widget_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(widget_, "draw", G_CALLBACK(WidgetSignals::Draw), data);
    g_signal_connect(widget_, "button-press-event", G_CALLBACK(WidgetSignals::Button), data);
    g_signal_connect(widget_, "button-release-event", G_CALLBACK(WidgetSignals::Button), data);
    g_signal_connect(widget_, "motion-notify-event", G_CALLBACK(WidgetSignals::Motion), data);
    g_signal_connect(widget_, "grab-broken-event", G_CALLBACK(WidgetSignals::GrabBroken), data);
    g_signal_connect(widget_, "leave-notify-event", G_CALLBACK(WidgetSignals::Leave), data);
    g_object_set_data(G_OBJECT(widget_), kWindowKey, data);
    // This id is kept because Destroy and the destructor disconnect the handler before they let go
    // of the widget.
    destroySignal_ = g_signal_connect(widget_, "destroy", G_CALLBACK(WidgetSignals::Destroyed), data);
    if (CNativeDrawContext* dc = GetOwnDrawContext()) dc->SetWindow(handle_);
}

bool CNativeWindow::Create() {
    if (IsCreated()) return true;
    // A derived class has to attach its widget before calling this version, which makes none
    // itself.
    if (!widget_) {
        Destroy();
        return false;
    }
    return CWindowBase::Create();
}

// Works in two passes. The first only destroys the widget, whose signal sets destroyedBySystem_
// and enters Destroy again; the second gives up the handle and the reference. A window without a
// widget goes straight to the shared clean-up at the end.
void CNativeWindow::Destroy() {
    if (widget_ && !destroyedBySystem_) {
        // The destroy signal comes back here with the flag set.
        gtk_widget_destroy(widget_);
        // Still set if the signal did not find this window, so the second pass is started by hand.
        if (widget_) {
            destroyedBySystem_ = 1;
            Destroy();
        }
        return;
    }
    if (widget_) {
        // GLib allows a handler to be disconnected while it is running, as it is when the call
        // comes from Destroyed.
        if (destroySignal_) g_signal_handler_disconnect(widget_, destroySignal_);
        destroySignal_ = 0;
        UnregisterWindow(handle_);
        g_object_unref(widget_);
        widget_ = nullptr;
        handle_ = 0;
    }
    // Cleared so that a window created again starts with the first pass.
    destroyedBySystem_ = 0;
    CaptureMouse(false);
    cursor_.reset();
    CWindowBase::Destroy();
}

bool CNativeWindow::Close() {
    if (!widget_) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget_);
    // gtk_window_close goes through the window's delete event, so a top-level window can still
    // refuse. Other widgets have no such step and are destroyed at once.
    if (GTK_IS_WINDOW(top) && top == widget_) gtk_window_close(GTK_WINDOW(top));
    else Destroy();
    return true;
}

void CNativeWindow::Show(bool show) {
    if ((visible_ != 0) == show) return;
    visible_ = show ? 1 : 0;
    if (IsCreated() && widget_) gtk_widget_set_visible(widget_, show);
}

// The rectangle is ignored and the whole widget is queued.
bool CNativeWindow::Redraw(int, int, int, int) {
    if (!widget_) return false;
    // Painting happens only in the draw signal.
    gtk_widget_queue_draw(widget_);
    return true;
}

// Until the widget is realized its allocation is not a real size, so the stored size is given. On
// false the outputs are untouched.
bool CNativeWindow::GetClientRect(int* x, int* y, int* width, int* height) {
    if (widget_) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget_, &a);
        *x = 0, *y = 0;
        *width = gtk_widget_get_realized(widget_) ? a.width : width_;
        *height = gtk_widget_get_realized(widget_) ? a.height : height_;
        return true;
    }
    if (IsWindowless()) {
        *x = *y = 0;
        *width = width_;
        *height = height_;
        return true;
    }
    return false;
}

// Nothing to place at this level; CNativeControl overrides this to move its widget within the
// parent's layout.
void CNativeWindow::ApplyNativeBounds() {}

// Gives the stored bounds, and fills the outputs even when it returns false for want of a widget.
bool CNativeWindow::ReadNativeBounds(int* x, int* y, int* width, int* height) {
    *x = x_, *y = y_, *width = width_, *height = height_;
    return widget_ != nullptr;
}

// Stores the new bounds, pushes them to GTK where they differ, and only then reports the change,
// so that the handlers run with object and widget in step.
bool CNativeWindow::SetBounds(int x, int y, int width, int height, u32 unit) {
    UnitsToPixels(x, y, unit);
    UnitsToPixels(width, height, unit);
    const int ox = x_, oy = y_, ow = width_, oh = height_;
    // The generic step stores (and clamps) without calling the handlers.
    MoveHandler move = moveHandler_;
    SizeHandler size = sizeHandler_;
    moveHandler_ = nullptr;
    sizeHandler_ = nullptr;
    // A negative size keeps the present one. The maximum is applied after the minimum and wins if
    // they clash: width 50 with minimum 80 and maximum 60 becomes 80, then 60. A maximum of 0 sets
    // no limit.
    const int keptW = width < 0 ? width_ : width, keptH = height < 0 ? height_ : height;
    normalRecorded_ = 0;
    x_ = x, y_ = y;
    int w = std::max(keptW, minWidth_);
    if (maxWidth_ > 0) w = std::min(w, maxWidth_);
    int h = std::max(keptH, minHeight_);
    if (maxHeight_ > 0) h = std::min(h, maxHeight_);
    width_ = w, height_ = h;
    moveHandler_ = move;
    sizeHandler_ = size;
    int nx, ny, nw, nh;
    // Compared with what GTK has, not with the old stored values, so a widget that is out of place
    // is corrected even if the stored bounds did not change.
    if (widget_ && ReadNativeBounds(&nx, &ny, &nw, &nh) &&
        (nx != x_ || ny != y_ || nw != width_ || nh != height_ || !IsCreated())) {
        boundsUpdateInProgress_ = 1;
        ApplyNativeBounds();
        boundsUpdateInProgress_ = 0;
    }
    // Compared with the bounds before the call, so a size clamped back to its old value reports
    // nothing.
    if (x_ != ox || y_ != oy) OnMoved();
    if (width_ != ow || height_ != oh) OnResized();
    return true;
}

// The reverse of SetBounds: takes GTK's state into the object through StoreState. ReadNativeBounds
// fills all four numbers, so asking for either position or size brings in both.
bool CNativeWindow::SyncFromNative(bool position, bool size, bool visibility) {
    if (!widget_ || !IsWindow(handle_) || (!position && !size && !visibility)) return false;
    int x = x_, y = y_, w = width_, h = height_;
    bool visible = IsVisible(false);
    if (visibility) visible = gtk_widget_get_visible(widget_);
    if (position || size) ReadNativeBounds(&x, &y, &w, &h);
    return StoreState(x, y, w, h, visible);
}

CCursor* CNativeWindow::GetCursor() {
    // Made at first use for the widget of that moment, which is why Destroy drops it with the
    // widget. Without a widget it is only a record that RouteCursor can read.
    if (!cursor_) cursor_ = std::make_unique<CNativeCursor>(widget_);
    return cursor_.get();
}

CColorSpec CNativeWindow::GetFrameColor(int kind) {
    CMainFrame* main = GetMainFrame();
    auto* native = dynamic_cast<CNativeMainFrame*>(main);
    return native ? native->GetSystemColor(kind) : Color(0xFF000000);
}

bool CNativeWindow::RecenterMouse(int* x, int* y) {
    if (!widget_) return false;
    GdkWindow* gw = gtk_widget_get_window(widget_);
    if (!gw) return false;
    GdkDisplay* display = gdk_window_get_display(gw);
    if (!GDK_IS_X11_DISPLAY(display)) return false;  // no pointer warps elsewhere
    int ox = 0, oy = 0;
    // The warp takes root coordinates, so the widget's rectangle is built from its window's origin
    // on the screen. RecenterOffset then decides whether a warp is due; if not, the call still
    // succeeds.
    gdk_window_get_origin(gw, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget_, &a);
    const CRect r{ox, oy, ox + a.width, oy + a.height};
    bool warp = false;
    int wx = 0, wy = 0;
    RecenterOffset(r, ox, oy, x, y, &warp, &wx, &wy);
    if (!warp) return true;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gdk_device_warp(pointer, gdk_window_get_screen(gw), wx, wy);
    return true;
}

// A grab needs a GdkWindow and so a realized widget. When GDK refuses it, captured_ ends up false
// and the recorded holder stays as it was.
void CNativeWindow::CaptureMouse(bool capture) {
    GdkWindow* gw = widget_ ? gtk_widget_get_window(widget_) : nullptr;
    GdkDisplay* display = gw ? gdk_window_get_display(gw) : gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (capture) {
        if (!gw || !seat) return;
        // Owner events are off, so pointer events are reported to this window even while the
        // pointer is over another window of the program.
        captured_ = gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr,
                                  nullptr) == GDK_GRAB_SUCCESS;
        if (!captured_) return;
        // The grab moved here from the previous holder.
        auto* previous = dynamic_cast<CNativeWindow*>(LookupWindow(g_captureHolder));
        // Only the flag is cleared. Calling CaptureMouse(false) on the previous holder would
        // release the grab just made.
        if (previous && previous != this) previous->captured_ = false;
        g_captureHolder = handle_;
        return;
    }
    // A window that does not hold the capture must not ungrab the seat, since the grab may be
    // another window's.
    if (!captured_) return;
    captured_ = false;
    if (g_captureHolder == handle_) g_captureHolder = 0;
    if (seat) gdk_seat_ungrab(seat);
}

// Sends a notification back to the window it came from. The result is written only if that
// window's OnNotify answers, so a caller's default survives otherwise.
bool CNativeWindow::Notify(const CNotifyHeader* header, intptr_t* result) {
    if (!header || !header->from || !result) return false;
    auto* sender = dynamic_cast<CNativeWindow*>(LookupWindow(header->from));
    if (!sender || sender->handle_ != header->from) return false;
    intptr_t answer = 0;
    if (!sender->OnNotify(header, &answer)) return false;
    *result = answer;
    return true;
}

// Ends the capture whoever holds it. The last line also clears a handle that no longer leads to a
// window.
void CNativeWindow::EndCapture() {
    if (auto* holder = dynamic_cast<CNativeWindow*>(LookupWindow(g_captureHolder))) holder->CaptureMouse(false);
    g_captureHolder = 0;
}

// Lends cr to the window's own draw context while DeliverPaint runs. It is taken back because cr
// is valid only during the signal; a context already drawing keeps its target.
gboolean CNativeWindow::HandleDraw(cairo_t* cr) {
    CNativeDrawContext* dc = GetOwnDrawContext();
    if (dc && !dc->IsDrawing()) dc->SetCairo(cr);
    DeliverPaint(*this);
    if (dc && !dc->IsDrawing()) dc->SetCairo(nullptr);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Container

CNativeContainer::~CNativeContainer() { DeleteChildrenAtDestruction(); }

// The base Create comes before the loop because a control refuses to be made under a parent that
// is not created. One child that fails undoes the whole container.
bool CNativeContainer::Create() {
    if (IsCreated()) return true;
    // A derived class may have attached a widget of its own already.
    if (!widget_) {
        layout_ = gtk_layout_new(nullptr, nullptr);
        AttachWidget(layout_);
    }
    if (!CNativeWindow::Create()) return false;
    context_.SetWindow(handle_);
    for (int i = 0; i < GetChildCount(); ++i) {
        CControl* child = GetChild(i);
        if (child && !child->IsCreated() && !child->Create()) {
            Destroy();
            return false;
        }
    }
    // Takes over the position, size and visibility GTK reports before the children are arranged.
    SyncFromNative(true, true, true);
    Layout();
    return true;
}

// Children go first, before GTK would destroy their widgets along with the layout. The widget's
// signal can bring control here a second time, and the IsCreated test then passes over children
// already destroyed.
void CNativeContainer::Destroy() {
    for (int i = 0; i < GetChildCount(); ++i) {
        CControl* child = GetChild(i);
        if (child && child->IsCreated()) child->Destroy();
    }
    layout_ = nullptr;
    CNativeWindow::Destroy();
}

CDrawContext* CNativeContainer::GetCanvas(int* dx, int* dy) {
    if (!widget_) return nullptr;
    // Not rebound during a draw, whose target has to stay.
    if (!context_.IsDrawing()) context_.SetWindow(handle_);
    *dx = *dy = 0;
    return &context_;
}

// Measures the widget the children are placed in. Before it is realized its allocation means
// nothing, and the stored size is used.
bool CNativeContainer::ClientSize(int* width, int* height) {
    if (!widget_) return false;
    GtkWidget* host = GetChildHost();
    if (gtk_widget_get_realized(host)) {
        GtkAllocation a;
        gtk_widget_get_allocation(host, &a);
        *width = a.width;
        *height = a.height;
    } else {
        *width = width_;
        *height = height_;
    }
    return true;
}

// The insets run left, top, right, bottom. A width of 200 with insets of 10 and 15 gives x 10 and
// width 175; insets larger than the window give 0 rather than a negative size.
bool CNativeContainer::GetClientRect(int* x, int* y, int* width, int* height) {
    int w = 0, h = 0;
    if (!ClientSize(&w, &h)) return false;
    *x = insets_[0];
    *y = insets_[1];
    *width = std::max(0, w - insets_[0] - insets_[2]);
    *height = std::max(0, h - insets_[1] - insets_[3]);
    return true;
}

// The children are arranged before the base class reports the move.
void CNativeContainer::OnMoved() {
    Layout();
    CWindowBase::OnMoved();
}

void CNativeContainer::OnResized() {
    Layout();
    CWindowBase::OnResized();
}

// Windowless children have no GdkWindow to carry a cursor, so the cursor of the one under the
// pointer is set on the layout's bin window instead.
void CNativeContainer::RouteCursor(int x, int y) {
    GtkWidget* host = GetChildHost();
    if (!host || !GTK_IS_LAYOUT(host) || !gtk_widget_get_realized(host)) return;
    GdkWindow* area = gtk_layout_get_bin_window(GTK_LAYOUT(host));
    GdkWindow* top = gtk_widget_get_window(widget_);
    if (!area || (top && (gdk_window_get_state(top) & GDK_WINDOW_STATE_ICONIFIED))) return;
    GdkCursor* cursor = nullptr;  // none: the container's own shows through
    CControl* child = ChildAt(x, y);
    if (child && child->IsWindowless()) {
        auto* c = dynamic_cast<CNativeCursor*>(child->GetCursor());
        if (c && c->GetKind() != 0) cursor = c->GetHandle();
    }
    // Compared first, so that moving about within one child does not set the same cursor again.
    if (gdk_window_get_cursor(area) != cursor) gdk_window_set_cursor(area, cursor);
}

// Passes the event to a windowless child in the child's client coordinates: x 50 over a child at
// 30 whose client area starts at 2 arrives as 18. Children with widgets get their events from GTK.
bool CNativeContainer::OnMouse(int x, int y, int kind) {
    if (kind == kMouseMove) RouteCursor(x, y);
    CControl* child = ChildAt(x, y);
    if (child && child->IsWindowless()) {
        int bx, by, bw, bh;
        child->GetBounds(&bx, &by, &bw, &bh);
        x -= bx;
        y -= by;
        int cx, cy, cw, ch;
        if (child->GetClientRect(&cx, &cy, &cw, &ch)) {
            x -= cx;
            y -= cy;
        }
        return child->OnMouse(x, y, kind);
    }
    return CWindowBase::OnMouse(x, y, kind);
}

gboolean CNativeContainer::HandleDraw(cairo_t* cr) {
    // Background first (the erase), then the container's own painting and
    // its windowless children; GTK draws the children with widgets after.
    CColorSpec bg;
    if (GetEraseBackground() && GetBackground(&bg)) {
        cairo_save(cr);
        // Cairo wants channels from 0 to 1, so each byte of the 0xRRGGBB value is divided by 255:
        // 0x80 gives about 0.5. The top byte plays no part.
        cairo_set_source_rgb(cr, ((bg.color >> 16) & 0xFF) / 255.0, ((bg.color >> 8) & 0xFF) / 255.0,
                             (bg.color & 0xFF) / 255.0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    return CNativeWindow::HandleDraw(cr);
}

// ---------------------------------------------------------------------------
// Control

CNativeControl::CNativeControl(int x, int y, int width, int height, u32 unit, int dockMode) {
    dockMode_ = dockMode;
    SetDesignRect(x, y, width, height, unit);
    // Read back from designRect, not from the arguments, because SetDesignRect is what receives
    // the unit.
    x_ = designRect.x, y_ = designRect.y, width_ = designRect.width, height_ = designRect.height;
    visible_ = 1;
}

CNativeControl::~CNativeControl() = default;

// More than a test: if the parent is not a created native window with a widget, this control is
// destroyed as well.
bool CNativeControl::ParentReady() {
    CWindow* parent = GetParent();
    auto* native = dynamic_cast<CNativeWindow*>(parent);
    if (parent && parent->IsCreated() && native && native->GetWidget()) return true;
    Destroy();
    return false;
}

bool CNativeControl::Create() {
    if (IsCreated()) return true;
    if (!ParentReady()) return false;
    auto* parent = dynamic_cast<CNativeWindow*>(GetParent());
    // A derived class that needs another widget attaches it before calling this version.
    if (!widget_) {
        GtkWidget* area = gtk_drawing_area_new();
        AttachWidget(area);
    }
    GtkWidget* host = parent->GetChildHost();
    if (!GTK_IS_LAYOUT(host)) return false;
    gtk_layout_put(GTK_LAYOUT(host), widget_, x_, y_);
    gtk_widget_set_size_request(widget_, width_, height_);
    gtk_widget_set_sensitive(widget_, enabled_ != 0);
    if (!toolTip_.IsEmpty()) gtk_widget_set_tooltip_text(widget_, toolTip_.ToUtf8().c_str());
    const int x = x_, y = y_, w = width_, h = height_;
    const bool visible = visible_ != 0;
    created_ = 1;
    // The widget was put at x_, y_ without the parent's client origin. SetBounds notices and
    // corrects this: with x_ 10 and an origin of 4 it reads back 6, finds a difference and moves
    // the widget to 14.
    SetBounds(x, y, w, h, kPixels);
    // Shown last, once the widget has its place.
    gtk_widget_set_visible(widget_, visible);
    return true;
}

void CNativeControl::Destroy() { CNativeWindow::Destroy(); }

// GtkLayout counts from its own corner, while x_ and y_ count from the parent's client area, so
// the client origin is added. A widget outside the parent's host is left alone.
void CNativeControl::ApplyNativeBounds() {
    auto* parent = dynamic_cast<CNativeWindow*>(GetParent());
    GtkWidget* host = parent ? parent->GetChildHost() : nullptr;
    if (!widget_ || !host || !GTK_IS_LAYOUT(host) || gtk_widget_get_parent(widget_) != host) return;
    int cx = 0, cy = 0, cw, ch;
    if (parent->GetClientRect(&cx, &cy, &cw, &ch)) {
        // Child bounds are relative to the shrunken client area.
    }
    gtk_layout_move(GTK_LAYOUT(host), widget_, x_ + cx, y_ + cy);
    // GtkLayout gives a child the size it requests, so this call is what resizes the widget.
    gtk_widget_set_size_request(widget_, width_, height_);
}

bool CNativeControl::ReadNativeBounds(int* x, int* y, int* width, int* height) {
    if (!widget_) return false;
    GtkWidget* host = gtk_widget_get_parent(widget_);
    if (!host || !GTK_IS_LAYOUT(host)) {
        *x = x_ - 1;  // not placed yet: differs from the stored bounds
        *y = y_, *width = width_, *height = height_;
        return true;
    }
    gint lx = 0, ly = 0;
    gtk_container_child_get(GTK_CONTAINER(host), widget_, "x", &lx, "y", &ly, nullptr);
    auto* parent = dynamic_cast<CNativeWindow*>(GetParent());
    int cx = 0, cy = 0, cw, ch;
    if (parent) parent->GetClientRect(&cx, &cy, &cw, &ch);
    *x = lx - cx;
    *y = ly - cy;
    // The request is read, not the allocation, which changes only in GTK's next layout pass. A
    // size just applied would otherwise look as if it had not been.
    gtk_widget_get_size_request(widget_, width, height);
    return true;
}

void CNativeControl::RelayoutParent() {
    // Only a control with a dock mode makes the parent arrange its children again.
    if (dockMode_ != 0 && parent_) parent_->Layout();
}

void CNativeControl::OnMoved() {
    RelayoutParent();
    CWindowBase::OnMoved();
}

void CNativeControl::OnResized() {
    RelayoutParent();
    CWindowBase::OnResized();
}

void CNativeControl::Show(bool show) {
    if ((visible_ != 0) == show) return;
    CNativeWindow::Show(show);
    RelayoutParent();
    // There is no widget for GTK to show or hide, so the parent has to repaint the spot.
    if (IsWindowless() && alignMode_ == 0) Redraw(0, 0, -1, -1);
}

void CNativeControl::SetEnabled(bool enabled) {
    if (IsEnabled(false) == enabled) return;
    CControlBase::SetEnabled(enabled);
    // Before creation only the stored state changes; Create hands it to the widget.
    if (!IsCreated()) return;
    if (IsWindowless()) {
        Redraw(0, 0, -1, -1);
    } else if (widget_) {
        gtk_widget_set_sensitive(widget_, enabled);
    }
}

void CNativeControl::Refresh() { Redraw(0, 0, -1, -1); }

bool CNativeControl::Redraw(int x, int y, int width, int height) {
    if (!IsWindowless()) return CNativeWindow::Redraw(x, y, width, height);
    CWindow* parent = GetParent();
    // The parent paints its windowless children, so it is asked for this control's whole
    // rectangle, whatever part the caller named.
    return parent && parent->Redraw(x_, y_, width_, height_);
}

bool CNativeControl::SetBounds(int x, int y, int width, int height, u32 unit) {
    const int ox = x_, oy = y_, ow = width_, oh = height_;
    const bool result = CNativeWindow::SetBounds(x, y, width, height, unit);
    // The parent's redraw covers the old place and the new.
    if (IsWindowless() && IsCreated() && (x_ != ox || y_ != oy || width_ != ow || height_ != oh))
        Redraw(0, 0, -1, -1);
    return result;
}

void CNativeControl::SetToolTip(const common::CWideString& text) {
    CControlBase::SetToolTip(text);
    // A null text removes the tooltip from the widget.
    if (widget_) gtk_widget_set_tooltip_text(widget_, text.IsEmpty() ? nullptr : text.ToUtf8().c_str());
}

CDrawContext* CNativeControl::GetCanvas(int* dx, int* dy) {
    if (!widget_) return nullptr;
    *dx = *dy = 0;
    return &context_;
}

void* CNativeControl::GetInstance() {
    auto* parent = dynamic_cast<CNativeWindow*>(GetParent());
    return parent ? parent->GetInstance() : nullptr;
}

// ---------------------------------------------------------------------------
// Panel

CNativeContainerControl::CNativeContainerControl(int x, int y, int width, int height, u32 unit, int dockMode)
    : CNativeControl(x, y, width, height, unit, dockMode) {}

// Children are deleted here, before the base destructor destroys the layout that holds their
// widgets.
CNativeContainerControl::~CNativeContainerControl() { DeleteChildrenAtDestruction(); }

bool CNativeContainerControl::Create() {
    if (IsCreated()) return true;
    // A GtkLayout is attached before CNativeControl::Create, which would otherwise make a drawing
    // area, and that cannot hold children.
    if (!widget_) {
        layout_ = gtk_layout_new(nullptr, nullptr);
        AttachWidget(layout_);
    }
    if (!CNativeControl::Create()) return false;
    // Named in full because the control base has a context_ too.
    CNativeContainer::context_.SetWindow(handle_);
    for (int i = 0; i < GetChildCount(); ++i) {
        CControl* child = GetChild(i);
        if (child && !child->IsCreated() && !child->Create()) {
            Destroy();
            return false;
        }
    }
    Layout();
    return true;
}

// The container's version takes the children down first and then ends in CNativeWindow::Destroy,
// as the control's does.
void CNativeContainerControl::Destroy() { CNativeContainer::Destroy(); }

void CNativeContainerControl::SetEnabled(bool enabled) {
    // Tested here as well as in the base call, so that the children are refreshed only on a real
    // change.
    if (IsEnabled(false) == enabled) return;
    CNativeControl::SetEnabled(enabled);
    RefreshChildren();
}

// Uses the stored size even when realized, because the allocation lags behind a size request. A
// Layout run from OnResized would otherwise work with the old size.
bool CNativeContainerControl::ClientSize(int* width, int* height) {
    if (!widget_) return false;
    *width = width_;
    *height = height_;
    return true;
}

// Own children first; the control's step may then make the parent arrange its children.
void CNativeContainerControl::OnMoved() {
    Layout();
    CNativeControl::OnMoved();
}

void CNativeContainerControl::OnResized() {
    Layout();
    CNativeControl::OnResized();
}

// ---------------------------------------------------------------------------
// Cursor

void CNativeCursor::Release() {
    // Gives up this object's reference only; a GdkWindow that uses the cursor holds its own.
    if (cursor_) g_object_unref(cursor_);
    cursor_ = nullptr;
}

void CNativeCursor::Apply() {
    // No cursor is set during a change; the new one once it is made.
    GdkWindow* gw = owner_ ? gtk_widget_get_window(owner_) : nullptr;
    // A null cursor_ makes the window show its parent window's cursor. Before realization there is
    // no window to set it on.
    if (gw) gdk_window_set_cursor(gw, cursor_);
}

void CNativeCursor::Reset() {
    kind_ = 0;
    Release();
    Apply();
}

// Kind 0 clears the cursor and 2 takes the theme's "pointer" shape; another new kind returns
// false.
bool CNativeCursor::SetStandard(int kind) {
    if (kind == kind_) return true;
    Release();
    kind_ = kind;
    if (kind == 0) {
        Reset();
        return true;
    }
    if (kind != 2) return false;
    GdkDisplay* display = gdk_display_get_default();
    cursor_ = display ? gdk_cursor_new_from_name(display, "pointer") : nullptr;
    if (!cursor_) return false;
    Apply();
    return true;
}

// The new cursor is made in full before the old one is released, so a failure on the way leaves
// the present cursor in use.
bool CNativeCursor::SetFromBitmap(const common::CBitmap* bitmap, int hotX, int hotY, const CColorSpec& white,
                                  const CColorSpec& black, const CColorSpec& transparent,
                                  const CColorSpec& inverted) {
    CCursorPlanes planes;
    if (!BuildCursorPlanes(bitmap, white, black, transparent, inverted, &planes)) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < 32; ++y) {
        auto* row = reinterpret_cast<u32*>(data + y * stride);
        for (int x = 0; x < 32; ++x) {
            // With AND 0 the XOR plane picks the colour: 1 gives opaque white, 0 opaque black. AND
            // 1 with XOR 0 gives 0, a fully transparent pixel.
            const u8 a = planes.andPlane[y * 32 + x], xr = planes.xorPlane[y * 32 + x];
            // Inverted pixels become opaque black (no inversion here).
            row[x] = a == 0 ? (xr ? 0xFFFFFFFFu : 0xFF000000u) : (xr ? 0xFF000000u : 0u);
        }
    }
    // Cairo has to be told that the pixels were written directly, or it may go on using what it
    // had cached.
    cairo_surface_mark_dirty(s);
    GdkCursor* made = gdk_cursor_new_from_surface(display, s, hotX, hotY);
    cairo_surface_destroy(s);
    if (!made) return false;
    Release();
    cursor_ = made;
    // Marks a bitmap cursor, so that a later SetStandard with 0 or 2 is not taken for no change.
    kind_ = 1;
    Apply();
    return true;
}

// Shares the other object's GdkCursor instead of building a second one. Another kind of CCursor,
// or one with the same cursor, changes nothing.
void CNativeCursor::CopyFrom(const CCursor* other) {
    auto* o = dynamic_cast<const CNativeCursor*>(other);
    if (!o || o->cursor_ == cursor_) return;
    Release();
    // GDK counts the shared cursor's references.
    cursor_ = o->cursor_ ? GDK_CURSOR(g_object_ref(o->cursor_)) : nullptr;
    kind_ = o->kind_;
    Apply();
}

}  // namespace gui::Windows
