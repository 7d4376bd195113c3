// Notifications handed back to the control that sent them, and the cursor
// of a container's windowless children.
#include <gtest/gtest.h>

#include "desktop.h"
#include "gui/gtk/native_label.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNotifyHeader;

namespace {

class Sender : public Windows::CNativeControl {
public:
    Sender() : CNativeControl(10, 10, 40, 20, kPixels, 0) {}
    bool OnNotify(const CNotifyHeader* header, intptr_t* result) override {
        ++calls;
        code = header->code;
        preset = *result;
        if (handles) *result = 42;
        return handles;
    }
    bool handles = true;
    int calls = 0;
    u32 code = 0;
    intptr_t preset = -1;
};

class DesktopRouting : public DesktopWithFrame {};

}  // namespace

TEST_F(DesktopRouting, NotificationsReachTheirSender) {
    frame = new CNativeMainFrame(100, 100, 300, 200, 1);
    auto* sender = new Sender;
    ASSERT_TRUE(frame->AddChild(sender));
    ASSERT_TRUE(ShowAndMap(*frame));
    const WindowHandle from = sender->GetHandle();
    ASSERT_NE(from, 0u);

    intptr_t result = -5;
    CNotifyHeader h{from, 3, 100};
    EXPECT_TRUE(frame->Notify(&h, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sender->preset, 0);
    EXPECT_EQ(sender->code, 100u);

    sender->handles = false;
    result = -5;
    EXPECT_FALSE(frame->Notify(&h, &result));
    EXPECT_EQ(result, -5);  // left alone

    // No header, no sender, a handle that names the frame (which answers none).
    const int calls = sender->calls;
    CNotifyHeader none{0, 3, 100}, self{frame->GetHandle(), 0, 1};
    EXPECT_FALSE(frame->Notify(nullptr, &result));
    EXPECT_FALSE(frame->Notify(&none, &result));
    EXPECT_FALSE(frame->Notify(&self, &result));
    EXPECT_EQ(sender->calls, calls);

    // A destroyed sender's handle names nothing, even once the slot is reused.
    sender->handles = true;
    sender->Destroy();
    auto* again = new Sender;
    ASSERT_TRUE(frame->AddChild(again));
    ASSERT_TRUE(again->Create());
    EXPECT_FALSE(frame->Notify(&h, &result));
    EXPECT_EQ(sender->calls, calls);
    EXPECT_EQ(again->calls, 0);
}

namespace {

void SendMotion(GdkWindow* window, double x, double y) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(window));
    e->motion.send_event = TRUE;
    e->motion.x = x, e->motion.y = y;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

}  // namespace

// Over a windowless child with a cursor of its own the child area shows
// that cursor; over one of kind 0 and over bare client area it shows none of
// its own, so the frame's cursor (set on the window above) shows through.
TEST_F(DesktopRouting, WindowlessChildrenShowTheirCursor) {
    frame = new CNativeMainFrame(100, 100, 300, 200, 1);
    auto* pointing = new Windows::CNativeLabel(10, 10, 50, 30, common::CWideString("a"), 0, true);
    auto* plain = new Windows::CNativeLabel(100, 10, 50, 30, common::CWideString("b"), 0, true);
    ASSERT_TRUE(frame->AddChild(pointing));
    ASSERT_TRUE(frame->AddChild(plain));
    ASSERT_TRUE(ShowAndMap(*frame));
    ASSERT_TRUE(pointing->GetCursor()->SetStandard(2));
    ASSERT_TRUE(frame->GetCursor()->SetStandard(2));
    auto* own = dynamic_cast<Windows::CNativeCursor*>(frame->GetCursor());
    auto* child = dynamic_cast<Windows::CNativeCursor*>(pointing->GetCursor());
    ASSERT_NE(child->GetHandle(), nullptr);
    GtkWidget* host = frame->GetChildHost();
    ASSERT_TRUE(RunUntil([host] { return gtk_widget_get_realized(host); }));
    GdkWindow* area = gtk_layout_get_bin_window(GTK_LAYOUT(host));
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(frame->GetWidget())), own->GetHandle());
    struct Step {
        const char* where;
        int x, y;
        GdkCursor* cursor;
    } const steps[] = {
        {"over the child with a cursor", 20, 20, child->GetHandle()},
        {"over the child of kind 0", 110, 20, nullptr},
        {"over bare client area", 200, 150, nullptr},
        {"back over the first child, its right edge", 59, 39, child->GetHandle()},
        {"just past it", 60, 20, nullptr},
    };
    for (const Step& s : steps) {
        SendMotion(area, s.x, s.y);
        EXPECT_EQ(gdk_window_get_cursor(area), s.cursor) << s.where;
    }
}
