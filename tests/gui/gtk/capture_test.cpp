// Mouse capture: a seat grab of the pointer for one window at a time, ended
// by release, a broken grab, the frame's focus-out, destruction and modal runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop.h"
#include "gui/gtk/native_dialog.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

struct MovePoint {
    int x, y;
};

class Area : public Windows::CNativeControl {
public:
    Area(int x, int y) : CNativeControl(x, y, 50, 50, kPixels, 0) {
        *GetMouseHandler() = [](CWindow* w, i32 mx, i32 my, i32 kind) {
            if (kind == kMouseMove) dynamic_cast<Area*>(w)->moves.push_back({mx, my});
            return true;
        };
    }
    std::vector<MovePoint> moves;
};

GdkDevice* Pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }

bool Grabbed() { return gdk_display_device_is_grabbed(gdk_display_get_default(), Pointer()); }
// An ungrab ends at the server's next events.
bool Released() { return RunUntil([] { return !Grabbed(); }, 2000); }

bool MovePointer(int x, int y) {
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
    return std::system(cmd.c_str()) == 0;
}

// GDK may hold back the last motion until another event comes: the pointer
// goes to (x, y), one pixel right and back, until the area has seen a move
// reported at (ax, ay).
bool MoveUntilSeen(Area* area, int x, int y, int ax, int ay) {
    auto seen = [&] {
        for (const MovePoint& m : area->moves)
            if (m.x == ax && m.y == ay) return true;
        return false;
    };
    for (int i = 0; i < 10 && !seen(); ++i) {
        if (!MovePointer(x + (i & 1), y)) return false;
        RunUntil(seen, 200);
    }
    return seen();
}

void SendGrabBroken(GtkWidget* widget) {
    GdkEvent* e = gdk_event_new(GDK_GRAB_BROKEN);
    e->grab_broken.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    e->grab_broken.send_event = TRUE;
    e->grab_broken.keyboard = FALSE;
    gdk_event_set_device(e, Pointer());
    gtk_main_do_event(e);
    gdk_event_free(e);
}

void SendFocusOut(GtkWidget* window) {
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = FALSE;
    gtk_widget_send_focus_change(window, e);
    gdk_event_free(e);
}

class DesktopCapture : public DesktopWithFrame {
protected:
    void SetUp() override {
        DesktopWithFrame::SetUp();
        if (IsSkipped()) return;
        frame = new CNativeMainFrame(100, 100, 400, 300, 1);
        a = new Area(10, 10);
        b = new Area(100, 10);
        ASSERT_TRUE(frame->AddChild(a));
        ASSERT_TRUE(frame->AddChild(b));
        ASSERT_TRUE(ShowAndMap(*frame));
        ASSERT_TRUE(RunUntil([this] { return gtk_widget_get_realized(b->GetWidget()); }));
        Settle(100);
    }
    void TearDown() override {
        Windows::CNativeWindow::EndCapture();
        DesktopWithFrame::TearDown();
    }
    // Screen position of (x, y) in the area.
    void ScreenOf(Area* area, int x, int y, int* sx, int* sy) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(area->GetWidget()), &ox, &oy);
        *sx = ox + x, *sy = oy + y;
    }

public:
    GtkWidget* FrameWidget() const { return frame->GetWidget(); }

protected:
    Area* a = nullptr;
    Area* b = nullptr;
};

}  // namespace

TEST_F(DesktopCapture, CaptureGrabsThePointer) {
    EXPECT_FALSE(Grabbed());
    a->CaptureMouse(true);
    EXPECT_TRUE(a->IsCaptured());
    EXPECT_TRUE(Grabbed());
    a->CaptureMouse(false);
    EXPECT_FALSE(a->IsCaptured());
    EXPECT_TRUE(Released());
    a->CaptureMouse(false);  // twice: nothing
    EXPECT_FALSE(a->IsCaptured());
}

// Through the X server: while a holds the capture, the pointer moving over
// b reports to a, in a's coordinates (b lies 90 pixels to the right); after
// the release b gets its own moves.
TEST_F(DesktopCapture, CapturedWindowGetsTheMovesOverOthers) {
    int sx, sy;
    ScreenOf(b, 20, 25, &sx, &sy);
    ASSERT_TRUE(MovePointer(sx - 60, sy));  // over the frame's client area first
    Settle(100);
    a->CaptureMouse(true);
    ASSERT_TRUE(a->IsCaptured());
    a->moves.clear();
    b->moves.clear();
    EXPECT_TRUE(MoveUntilSeen(a, sx, sy, 20 + 90, 25));
    EXPECT_TRUE(b->moves.empty());
    a->CaptureMouse(false);
    ASSERT_TRUE(RunUntil([] { return !gdk_display_device_is_grabbed(gdk_display_get_default(), Pointer()); }));
    a->moves.clear();
    EXPECT_TRUE(MoveUntilSeen(b, sx + 5, sy + 5, 25, 30));
    EXPECT_TRUE(a->moves.empty());
}

TEST_F(DesktopCapture, WhatEndsACapture) {
    struct Case {
        const char* name;
        void (*end)(DesktopCapture*, Area*, Area*);
        bool stillGrabbed;    // by the other area
        bool serverGrabKept;  // a synthetic broken-grab notice ends no server grab
    } const cases[] = {
        {"another window captures", [](DesktopCapture*, Area*, Area* other) { other->CaptureMouse(true); }, true, false},
        {"a broken grab", [](DesktopCapture*, Area* holder, Area*) { SendGrabBroken(holder->GetWidget()); }, false, true},
        {"the frame loses the focus",
         [](DesktopCapture* t, Area*, Area*) { SendFocusOut(t->FrameWidget()); }, false, false},
        {"destruction", [](DesktopCapture*, Area* holder, Area*) { holder->Destroy(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->CaptureMouse(true);
        ASSERT_TRUE(a->IsCaptured());
        c.end(this, a, b);
        EXPECT_FALSE(a->IsCaptured());
        EXPECT_EQ(b->IsCaptured(), c.stillGrabbed);
        if (c.stillGrabbed || c.serverGrabKept) {
            EXPECT_TRUE(Grabbed());
        } else {
            EXPECT_TRUE(Released());
        }
        Windows::CNativeWindow::EndCapture();
        b->CaptureMouse(false);
        if (c.serverGrabKept) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
        EXPECT_TRUE(Released());
    }
}

// A modal run ends the capture of any window first: a grabbed pointer
// could not reach the dialog.
TEST_F(DesktopCapture, ModalRunEndsTheCapture) {
    struct Seen {
        bool captured = true;
        bool grabbed = true;
        Area* area;
    } seen;
    seen.area = a;
    static Windows::CNativeDialog* running;
    SetDialogResponder(
        [](void*, CWindow* dialog, void* context) {
            running = dynamic_cast<Windows::CNativeDialog*>(dialog);
            // Looked at once the server has answered the ungrab.
            g_timeout_add(200, [](gpointer p) -> gboolean {
                auto* s = static_cast<Seen*>(p);
                s->captured = s->area->IsCaptured();
                s->grabbed = Grabbed();
                running->EndDialog(2);
                return G_SOURCE_REMOVE;
            }, context);
        },
        &seen);
    a->CaptureMouse(true);
    ASSERT_TRUE(a->IsCaptured());
    Windows::CNativeDialog dialog(200, 100);
    EXPECT_TRUE(dialog.DoModal(frame));
    SetDialogResponder(nullptr, nullptr);
    EXPECT_FALSE(seen.captured);
    EXPECT_FALSE(seen.grabbed);
}
