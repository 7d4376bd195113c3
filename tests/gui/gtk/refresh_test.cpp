// Refresh and redraw of the native controls, seen on the screen: a
// windowless label is repainted by its parent when it is redrawn, shown or
// hidden, enabled or disabled and moved; Refresh and a panel's
// RefreshChildren repaint labels, buttons and picture boxes; a control
// created under a missing or not created parent is destroyed.
#include <gtest/gtest.h>

#include "desktop.h"
#include "gui/gtk/native_button.h"
#include "gui/gtk/native_label.h"
#include "gui/gtk/native_picture_box.h"
#include "shot.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeButton;
using gui::Windows::CNativeContainerControl;
using gui::Windows::CNativeLabel;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativePictureBox;

namespace {

constexpr int kW = 90, kH = 50;

// Draws of a widget, counted through its draw signal.
gboolean CountDraw(GtkWidget*, cairo_t*, gpointer counter) {
    ++*static_cast<int*>(counter);
    return FALSE;
}

int g_paints = 0;
bool PaintWhite(CPictureBox*, CDrawContext* dc) {
    ++g_paints;
    const CColorSpec white = Color(0xFFFFFFFF);
    dc->GetBrush()->SetSolid(&white);
    dc->FillRect(0, 0, 39, 29);
    return true;
}

class DesktopRefresh : public DesktopWithFrame {
protected:
    // A frame with a bold "WM" label in colour at (10, 20).
    void Build(u32 argb) {
        frame = new CNativeMainFrame(50, 50, 400, 240, 1);
        label = MakeLabel(10, 20, argb);
        ASSERT_TRUE(frame->AddChild(label));
        ASSERT_TRUE(ShowAndMap(*frame));
        Settle(200);
        ASSERT_TRUE(frame->GetClientRect(&cx, &cy, &cw, &ch));
    }
    static CNativeLabel* MakeLabel(int x, int y, u32 argb) {
        auto* l = new CNativeLabel(x, y, kW, kH, common::CWideString("WM"), 0, true);
        l->SetStyle(3);
        const CColorSpec colour = Color(argb);
        l->GetFont()->Set(1, 28, &colour);
        l->GetFont()->SetBoldItalic(true, false);
        return l;
    }
    // Pixels of rgb in the frame's client area at (x, y, kW, kH).
    int Count(int x, int y, u32 rgb) {
        const Shot s = Grab(frame->GetChildHost(), cx + x, cy + y, kW, kH);
        int n = 0;
        for (u32 p : s.pixels) n += p == rgb;
        return n;
    }
    void SetColour(CNativeLabel* l, u32 argb) {
        const CColorSpec colour = Color(argb);
        l->GetFont()->Set(1, 28, &colour);
    }

    CNativeLabel* label = nullptr;
    int cx = 0, cy = 0, cw = 0, ch = 0;
};

}  // namespace

// A redraw of any part of the label, and Refresh, repaint all of it: the
// colour set without a redraw shows everywhere after one.
TEST_F(DesktopRefresh, WindowlessRedrawRepaintsItsWholeRectangle) {
    Build(0xFF000000);
    const int ink = Count(10, 20, 0x000000);
    ASSERT_GT(ink, 20);
    SetColour(label, 0xFFFF0000);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0xFF0000), 0) << "nothing asked for a redraw";
    EXPECT_TRUE(label->Redraw(0, 0, 5, 5));
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0xFF0000), ink);
    SetColour(label, 0xFF0000FF);
    label->Refresh();
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x0000FF), ink);
}

TEST_F(DesktopRefresh, WindowlessShowEnableAndMoveRepaint) {
    Build(0xFF000000);
    const int ink = Count(10, 20, 0x000000);
    ASSERT_GT(ink, 20);
    // Disabled: the embossed grey replaces the ink.
    label->SetEnabled(false);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), 0);
    EXPECT_GT(Count(10, 20, 0x6D6D6D), 20);
    label->SetEnabled(true);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), ink);
    // Hidden and shown again.
    label->Show(false);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), 0);
    label->Show(true);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), ink);
    // Moved: the old place is cleared, the new one painted.
    ASSERT_TRUE(label->SetBounds(200, 20, kW, kH, kPixels));
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), 0);
    EXPECT_EQ(Count(200, 20, 0x000000), ink);
}

// A panel's children: disabling the panel repaints its windowless label
// disabled; Refresh of the panel repaints every child.
TEST_F(DesktopRefresh, PanelRefreshesItsChildren) {
    frame = new CNativeMainFrame(50, 50, 400, 240, 1);
    auto* panel = new CNativeContainerControl(0, 0, 300, 200, kPixels, 0);
    CNativeLabel* inner = MakeLabel(10, 20, 0xFF000000);
    auto* box = new CNativePictureBox(150, 20, 40, 30, 0, true);
    box->paintHandler = PaintWhite;
    ASSERT_TRUE(panel->AddChild(inner));
    ASSERT_TRUE(panel->AddChild(box));
    ASSERT_TRUE(frame->AddChild(panel));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    ASSERT_TRUE(frame->GetClientRect(&cx, &cy, &cw, &ch));
    const int ink = Count(10, 20, 0x000000);
    ASSERT_GT(ink, 20);

    panel->SetEnabled(false);
    Settle(100);
    EXPECT_FALSE(inner->IsEnabled(true));
    EXPECT_EQ(Count(10, 20, 0x000000), 0);
    EXPECT_GT(Count(10, 20, 0x6D6D6D), 20);
    panel->SetEnabled(true);
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0x000000), ink);

    SetColour(inner, 0xFFFF0000);
    const int paints = g_paints;
    panel->Refresh();
    ASSERT_TRUE(RunUntil([paints] { return g_paints > paints; }));
    Settle(100);
    EXPECT_EQ(Count(10, 20, 0xFF0000), ink);
}

// Native controls: Refresh queues a draw of their own widget.
TEST_F(DesktopRefresh, RefreshDrawsNativeControls) {
    frame = new CNativeMainFrame(50, 50, 400, 240, 1);
    const int rect[4] = {10, 10, 80, 30};
    auto* button = new CNativeButton(rect, common::CWideString("OK"), 0, 0, true, kPixels);
    auto* box = new CNativePictureBox(150, 10, 40, 30, 0, true);
    box->paintHandler = PaintWhite;
    ASSERT_TRUE(frame->AddChild(button));
    ASSERT_TRUE(frame->AddChild(box));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    int draws = 0;
    g_signal_connect(button->GetWidget(), "draw", G_CALLBACK(CountDraw), &draws);
    button->Refresh();
    EXPECT_TRUE(RunUntil([&draws] { return draws > 0; }));
    const int paints = g_paints;
    box->Refresh();
    EXPECT_TRUE(RunUntil([paints] { return g_paints > paints; }));
    // The frame's RefreshChildren reaches both.
    draws = 0;
    const int again = g_paints;
    frame->RefreshChildren();
    EXPECT_TRUE(RunUntil([&] { return draws > 0 && g_paints > again; }));
}

// Under a missing parent, or one not created, Create destroys the control.
TEST_F(DesktopRefresh, CreateWithoutACreatedParentDestroysTheControl) {
    const int rect[4] = {10, 10, 80, 30};
    CNativeButton orphan(rect, common::CWideString("OK"), 0, 0, true, kPixels);
    EXPECT_FALSE(orphan.Create());
    EXPECT_FALSE(orphan.IsCreated());
    EXPECT_EQ(orphan.GetWidget(), nullptr);
    CNativeLabel lone(0, 0, 10, 10, common::CWideString("x"), 0, true);
    EXPECT_FALSE(lone.Create());
    EXPECT_FALSE(lone.IsCreated());

    frame = new CNativeMainFrame(50, 50, 400, 240, 1);
    auto* button = new CNativeButton(rect, common::CWideString("OK"), 0, 0, true, kPixels);
    auto* text = new CNativeLabel(10, 50, 40, 20, common::CWideString("x"), 0, true);
    ASSERT_TRUE(frame->AddChild(button));
    ASSERT_TRUE(frame->AddChild(text));
    EXPECT_FALSE(button->Create());
    EXPECT_FALSE(text->Create());
    EXPECT_EQ(button->GetWidget(), nullptr);
    // Created with the frame later, as children are.
    ASSERT_TRUE(ShowAndMap(*frame));
    EXPECT_TRUE(button->IsCreated());
    EXPECT_NE(button->GetWidget(), nullptr);
    EXPECT_TRUE(text->IsCreated());
}
