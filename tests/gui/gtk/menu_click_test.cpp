// Menus through the X server: xdotool clicks at the entries' centres,
// computed from their allocations and window origins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

// Captions of the chosen entries, in click order; points at a local of the running test.
std::vector<std::string>* g_clicks;
bool Clicked(CMenuEntry* e, i32) {
    g_clicks->push_back(e->caption.ToUtf8());
    return true;
}

GtkWidget* Item(CMenuEntry* e) { return static_cast<GtkWidget*>(e->nativeItem); }

// Both are needed before ClickCentre, which reads the window's origin.
bool Clickable(GtkWidget* w) { return gtk_widget_get_mapped(w) && gtk_widget_get_window(w); }

// Moves the pointer to the widget's centre and clicks the left button.
bool ClickCentre(GtkWidget* w) {
    GdkWindow* gw = gtk_widget_get_window(w);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    // The allocation is relative to the widget's window, so the origin is added: origin 100,
    // offset 4 and width 40 give x = 124.
    const int x = ox + a.x + a.width / 2, y = oy + a.y + a.height / 2;
    // --sync waits for the pointer to arrive before the click is sent. Success means only that
    // xdotool ran; the click reaches GTK later through the event loop, so callers poll for its
    // effect.
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST_F(Desktop, ClicksOnAThreeLevelMenuBar) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    std::vector<std::string> clicks;
    g_clicks = &clicks;
    CNativeMainFrame frame(100, 100, 500, 300, 1);
    auto* bar = new CMenuBar(&frame);
    ASSERT_TRUE(frame.SetMenu(bar));
    CMenuPopup* file = bar->AddSubMenu(u"File", true, false, false);
    CMenuPopup* deep = file->AddSubMenu(u"Deep", true, false, false);
    CMenuEntry* leaf = deep->AddItem(u"Leaf");
    CMenuEntry* one = file->AddItem(u"One");
    // The pop-up now holds Deep at 0, One at 1 and Two at 2, so RemoveAt(1) below takes out One.
    CMenuEntry* two = file->AddItem(u"Two");
    CMenuEntry* three = file->AddItem(u"Three");
    for (CMenuEntry* e : {leaf, one, two, three}) e->commandHandler = Clicked;
    ASSERT_TRUE(ShowAndMap(frame));
    Settle(100);

    ASSERT_TRUE(ClickCentre(Item(file)));
    // Two is mapped together with the rest of the pop-up, so this tells that File has opened.
    ASSERT_TRUE(RunUntil([&] { return Clickable(Item(two)); }));
    Settle(50);
    ASSERT_TRUE(ClickCentre(Item(deep)));
    ASSERT_TRUE(RunUntil([&] { return Clickable(Item(leaf)); }));
    Settle(50);
    ASSERT_TRUE(ClickCentre(Item(leaf)));
    ASSERT_TRUE(RunUntil([&] { return !clicks.empty(); }));
    Settle(50);
    EXPECT_EQ(clicks, (std::vector<std::string>{"Leaf"}));

    // After removing "One", a click on "Three" reaches "Three".
    file->RemoveAt(1);
    clicks.clear();
    // The pop-up has to be closed first, or the click on File would not open it afresh.
    ASSERT_TRUE(RunUntil([&] { return !gtk_widget_get_mapped(Item(two)); }));
    ASSERT_TRUE(ClickCentre(Item(file)));
    ASSERT_TRUE(RunUntil([&] { return Clickable(Item(three)); }));
    Settle(50);
    // The centre is computed only now, after the remaining entries have moved up.
    ASSERT_TRUE(ClickCentre(Item(three)));
    ASSERT_TRUE(RunUntil([&] { return !clicks.empty(); }));
    Settle(50);
    EXPECT_EQ(clicks, (std::vector<std::string>{"Three"}));
    frame.Destroy();
}
