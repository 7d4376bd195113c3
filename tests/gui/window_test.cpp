#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

int g_moves = 0, g_sizes = 0;
void CountMove(CWindow*) { ++g_moves; }
void CountSize(CWindow*) { ++g_sizes; }

}  // namespace

TEST(WindowBase, SetBoundsClampsToTheLimitsAndReportsWhatChanged) {
    struct Case {
        int minW, maxW;
        int x, y, w, h;
        int ex, ey, ew, eh;
        bool result;
        int moves, sizes;
    } const cases[] = {
        {0, 0, 5, 6, -1, -1, 5, 6, 100, 80, true, 1, 0},     // -1 keeps the size
        {50, 0, 0, 0, 10, 80, 0, 0, 50, 80, true, 0, 1},      // raised to the minimum
        {50, 0, 0, 0, 10, 90, 0, 0, 50, 90, true, 0, 1},
        {0, 0, 0, 0, 5000, 80, 0, 0, 5000, 80, true, 0, 1},   // maximum 0: no limit
        {0, 300, 0, 0, 5000, 80, 0, 0, 300, 80, true, 0, 1},
        {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, true, 1, 1},
        {0, 0, 0, 0, 100, 80, 0, 0, 100, 80, false, 0, 0},   // nothing changed
    };
    for (const Case& c : cases) {
        FakeControl w("w");
        w.SetBounds(0, 0, 100, 80, kPixels);
        w.SetSizeLimits(c.minW, 0, c.maxW, 0);
        w.SetBounds(0, 0, 100, 80, kPixels);  // limits may have moved it
        *w.GetMoveHandler() = CountMove;
        *w.GetSizeHandler() = CountSize;
        g_moves = g_sizes = 0;
        EXPECT_EQ(w.SetBounds(c.x, c.y, c.w, c.h, kPixels), c.result) << c.w;
        int x, y, ww, hh;
        w.GetBounds(&x, &y, &ww, &hh);
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
        EXPECT_EQ(ww, c.ew) << "width " << c.w << " min " << c.minW << " max " << c.maxW;
        EXPECT_EQ(hh, c.eh);
        EXPECT_EQ(g_moves, c.moves);
        EXPECT_EQ(g_sizes, c.sizes);
    }
}

TEST(WindowBase, SetBoundsConvertsUnits) {
    FakeControl w("w");
    w.SetBounds(10, 10, 10, 72, kMillimetres);
    int x, y, ww, hh;
    w.GetBounds(&x, &y, &ww, &hh);
    EXPECT_EQ(x, 38);  // (10 * 96 * 10 + 127) / 254 at the start-up 96
    EXPECT_EQ(ww, 38);
    EXPECT_EQ(hh, (72 * 960 + 127) / 254);
}

TEST(WindowBase, SizeLimits) {
    struct Case {
        int minW, minH, maxW, maxH;
        bool result;
        int eminW, eminH, emaxW, emaxH;
        int ew, eh;  // size of a 75 x 200 window afterwards
    } const cases[] = {
        {100, 100, 50, 50, true, 50, 50, 100, 100, 75, 100},
        {-1, 0, 0, 0, false, 0, 0, 0, 0, 75, 200},
        {80, 0, 0, 0, true, 80, 0, 0, 0, 80, 200},
        {0, 0, 0, 150, true, 0, 0, 0, 150, 75, 150},
        {0, -3, 60, -2, false, 0, 0, 60, 0, 60, 200},
    };
    for (const Case& c : cases) {
        FakeControl w("w", 0, 0, 0, 75, 200);
        EXPECT_EQ(w.SetSizeLimits(c.minW, c.minH, c.maxW, c.maxH), c.result);
        int a, b, d, e;
        w.GetSizeLimits(&a, &b, &d, &e);
        EXPECT_EQ(a, c.eminW);
        EXPECT_EQ(b, c.eminH);
        EXPECT_EQ(d, c.emaxW);
        EXPECT_EQ(e, c.emaxH);
        int x, y, ww, hh;
        w.GetBounds(&x, &y, &ww, &hh);
        EXPECT_EQ(ww, c.ew);
        EXPECT_EQ(hh, c.eh);
    }
}

TEST(WindowBase, MoveAndSetSizeAnswerTheirOwnChange) {
    FakeControl w("w", 0, 1, 2, 30, 40);
    EXPECT_FALSE(w.Move(1, 2));
    EXPECT_TRUE(w.Move(3, 2));
    EXPECT_FALSE(w.SetSize(30, 40));
    w.SetSizeLimits(0, 0, 30, 0);
    EXPECT_FALSE(w.SetSize(50, 40));  // clamped back to 30
    EXPECT_TRUE(w.SetSize(30, 41));
}

TEST(WindowBase, NormalBoundsAreForgottenBySetBounds) {
    FakeControl w("w", 0, 1, 2, 3, 4);
    int x, y, ww, hh;
    EXPECT_EQ(w.GetNormalBounds(&x, &y, &ww, &hh), 0u);
    EXPECT_EQ(ww, 3);
    w.RecordNormalBounds(10, 20, 30, 40);
    EXPECT_NE(w.GetNormalBounds(&x, &y, &ww, &hh), 0u);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(hh, 40);
    w.SetBounds(1, 2, 3, 4, kPixels);
    EXPECT_EQ(w.GetNormalBounds(&x, &y, &ww, &hh), 0u);
    EXPECT_EQ(x, 1);
}

TEST(WindowBase, Background) {
    struct Case {
        CColorSpec first, second;
        bool redrawn;
        bool given;
    } const cases[] = {
        {NoColor(), CColorSpec{1, 0xFFFF0000}, false, false},  // both without colour: nothing
        {NoColor(), Color(0xFFFF0000), true, true},
        {Color(0xFFFF0000), Color(0xFFFF0000), false, true},
        {Color(0xFFFF0000), Color(0xFF00FF00), true, true},
        {Color(0xFFFF0000), NoColor(), true, false},
    };
    for (const Case& c : cases) {
        FakeControl w("w");
        w.SetBackground(c.first);
        const int before = w.redraws;
        w.SetBackground(c.second);
        EXPECT_EQ(w.redraws - before, c.redrawn ? 1 : 0);
        CColorSpec out{7, 7};
        EXPECT_EQ(w.GetBackground(&out), c.given);
        if (c.given) EXPECT_EQ(out.color, c.second.color);
        else EXPECT_EQ(out.kind, 7);
    }
}

TEST(WindowBase, UpdateLockCounts) {
    FakeControl w("w");
    w.LockUpdate(false);  // never below 0
    EXPECT_FALSE(w.IsUpdateLocked(false));
    w.LockUpdate(true);
    w.LockUpdate(true);
    w.LockUpdate(false);
    EXPECT_TRUE(w.IsUpdateLocked(true));
    w.LockUpdate(false);
    EXPECT_FALSE(w.IsUpdateLocked(false));
}

TEST(WindowTree, VisibleAndEnabledWalks) {
    FakeFrame frame("frame", 200, 100);
    auto* panel = new FakePanel("panel", 0, 100, 100);
    auto* control = new FakeControl("c", 0, 0, 0, 10, 10);
    ASSERT_TRUE(frame.AddChild(panel));
    ASSERT_TRUE(panel->AddChild(control));
    EXPECT_TRUE(control->IsVisible(true));
    frame.Show(false);
    EXPECT_TRUE(control->IsVisible(false));
    EXPECT_FALSE(control->IsVisible(true));  // a hidden frame hides it
    frame.Show(true);
    panel->Show(false);
    EXPECT_FALSE(control->IsVisible(true));
    panel->Show(true);

    EXPECT_TRUE(control->IsEnabled(true));
    panel->SetEnabled(false);
    EXPECT_TRUE(control->IsEnabled(false));
    EXPECT_FALSE(control->IsEnabled(true));
    panel->SetEnabled(true);
    control->SetEnabled(false);
    EXPECT_FALSE(control->IsEnabled(true));

    EXPECT_EQ(control->GetFrame(), &frame);
    EXPECT_EQ(control->GetMainFrame(), nullptr);  // a frame without parent has none
}

TEST(WindowTree, MainFrameIsReachedThroughFrames) {
    FakeMainFrame main("main", 300, 200);
    auto* control = new FakeControl("c", 0, 0, 0, 10, 10);
    ASSERT_TRUE(main.AddChild(control));
    EXPECT_EQ(control->GetMainFrame(), static_cast<CMainFrame*>(&main));
    EXPECT_EQ(main.GetMainFrame(), static_cast<CMainFrame*>(&main));
}

TEST(WindowTree, ChildAtPrefersTheLastAddedAndExcludesFarEdges) {
    FakeContainer box("box", 100, 100);
    auto* a = new FakeControl("a", 0, 0, 0, 50, 50);
    auto* b = new FakeControl("b", 0, 20, 20, 50, 50);
    box.AddChild(a);
    box.AddChild(b);
    struct Case {
        int x, y;
        CControl* expected;
    } const cases[] = {
        {30, 30, b}, {10, 10, a}, {69, 69, b}, {70, 30, nullptr}, {30, 70, nullptr}, {50, 10, nullptr}, {0, 0, a},
    };
    for (const Case& c : cases) EXPECT_EQ(box.ChildAt(c.x, c.y), c.expected) << c.x << "," << c.y;
    b->Show(false);
    EXPECT_EQ(box.ChildAt(30, 30), a);
}

TEST(WindowTree, FindWindowAtDescendsWithChildCoordinates) {
    FakeContainer box("box", 100, 100);
    box.SetBounds(5, 5, 100, 100, kPixels);
    const i32 insets[4] = {2, 3, 0, 0};
    box.SetInsets(insets);
    auto* c = new FakeControl("c", 0, 10, 10, 20, 20);
    box.AddChild(c);
    int x = 5 + 2 + 15, y = 5 + 3 + 12;
    EXPECT_EQ(box.FindWindowAt(&x, &y), static_cast<CWindow*>(c));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 2);
    x = 5 + 90, y = 5 + 90;
    EXPECT_EQ(box.FindWindowAt(&x, &y), static_cast<CWindow*>(&box));
    EXPECT_EQ(x, 90);
    x = 200, y = 10;
    EXPECT_EQ(box.FindWindowAt(&x, &y), nullptr);
}

TEST(WindowTree, DockAndAlignModesKeepGroupsOnlyForEdgeDocks) {
    struct Case {
        int dock, align;   // start
        int setDock, setAlign;  // -1: not set
        int eDock, eAlign;
    } const cases[] = {
        {6, 0, -1, 2, 6, 0},   // a fill child keeps no group
        {0, 0, -1, 1, 0, 0},
        {5, 0, -1, 4, 5, 0},
        {1, 0, -1, 2, 1, 2},
        {1, 3, 6, -1, 6, 0},   // the group goes with the new dock
        {1, 3, 2, -1, 2, 3},
        {15, 1, 5, -1, 5, 0},
    };
    for (const Case& c : cases) {
        FakeControl w("w", c.dock);
        if (c.align) w.SetAlignMode(c.align);
        if (c.setDock >= 0) w.SetDockMode(c.setDock);
        if (c.setAlign >= 0) w.SetAlignMode(c.setAlign);
        EXPECT_EQ(w.GetDockMode(), c.eDock);
        EXPECT_EQ(w.GetAlignMode(), c.eAlign) << "dock " << c.dock << " align " << c.align;
    }
}

TEST(WindowTree, AddChildRefusesNullSelfAndForeignChildren) {
    FakeContainer one("one", 10, 10), two("two", 10, 10);
    auto* c = new FakeControl("c");
    EXPECT_FALSE(one.AddChild(nullptr));
    EXPECT_TRUE(one.AddChild(c));
    EXPECT_TRUE(one.AddChild(c));  // already its child: nothing added
    EXPECT_EQ(one.GetChildCount(), 1);
    EXPECT_FALSE(two.AddChild(c));
    EXPECT_EQ(two.GetChildCount(), 0);
    EXPECT_EQ(c->GetParent(), static_cast<CWindow*>(&one));
    FakePanel panel("panel");
    EXPECT_FALSE(panel.AddChild(&panel));
}

TEST(WindowTree, RemoveChildKeepsTheOthersInOrderAndDestroysTheWindow) {
    FakeContainer box("box", 10, 10);
    auto* a = new FakeControl("a");
    auto* b = new FakeControl("b");
    auto* c = new FakeControl("c");
    box.AddChild(a);
    box.AddChild(b);
    box.AddChild(c);
    FakeControl stranger("s");
    EXPECT_FALSE(box.RemoveChild(&stranger));
    EXPECT_TRUE(box.RemoveChild(b));
    EXPECT_TRUE(b->destroyed);
    EXPECT_EQ(b->GetParent(), nullptr);
    ASSERT_EQ(box.GetChildCount(), 2);
    EXPECT_EQ(box.GetChild(0), a);
    EXPECT_EQ(box.GetChild(1), c);
    EXPECT_EQ(box.GetChild(2), nullptr);
    EXPECT_EQ(box.GetChild(-1), nullptr);
    delete b;
    EXPECT_TRUE(box.DeleteChild(a));
    EXPECT_EQ(box.GetChildCount(), 1);
    box.DeleteAllChildren();
    EXPECT_EQ(box.GetChildCount(), 0);
}

TEST(WindowTree, SetParentOnlyWhileNotCreated) {
    FakeContainer one("one"), two("two");
    FakeControl c("c");
    c.SetParent(&one);
    EXPECT_EQ(c.GetParent(), static_cast<CWindow*>(&one));
    c.Create();
    c.SetParent(&two);
    EXPECT_EQ(c.GetParent(), static_cast<CWindow*>(&one));
    c.Destroy();
    c.SetParent(nullptr);
    EXPECT_EQ(c.GetParent(), nullptr);
}

TEST(WindowTree, MeasureContent) {
    FakeContainer box("box", 500, 500);
    auto* left = new FakeControl("l", 1, 0, 0, 30, 10);
    auto* grouped = new FakeControl("g", 2, 0, 0, 40, 10);
    auto* top = new FakeControl("t", 3, 0, 0, 10, 25);
    auto* corner = new FakeControl("k", 11, 0, 0, 7, 8);
    auto* content = new FakeControl("m", 15, 0, 0, 16, 0);
    auto* hidden = new FakeControl("h", 1, 0, 0, 100, 100);
    auto* fill = new FakeControl("f", 6, 0, 0, 999, 999);
    auto* firstGroup = new FakeControl("one", 1, 0, 0, 500, 10);
    for (CControl* c : {static_cast<CControl*>(left), static_cast<CControl*>(grouped), static_cast<CControl*>(top),
                        static_cast<CControl*>(corner), static_cast<CControl*>(content),
                        static_cast<CControl*>(hidden), static_cast<CControl*>(fill),
                        static_cast<CControl*>(firstGroup)})
        box.AddChild(c);
    grouped->SetAlignMode(2);
    firstGroup->SetAlignMode(1);
    hidden->Show(false);
    content->measures = true;
    content->compactWidth = 5;
    content->fullWidth = 50;
    FakeDrawContext canvas;
    box.ownCanvas = &canvas;
    box.Layout();  // may hide groups; grouped children count hidden or not
    i32 out[4];
    ASSERT_TRUE(box.MeasureContent(out));
    EXPECT_EQ(out[0], 30 + 7 + 5);            // ungrouped widths; group 1 and 2 out
    EXPECT_EQ(out[1], 25 + 8);
    EXPECT_EQ(out[2], 30 + 40 + 7 + 50);      // group 2 counts, group 1 adds nothing
    EXPECT_EQ(out[3], 25 + 8);
    box.ownCanvas = nullptr;
    ASSERT_TRUE(box.MeasureContent(out));
    EXPECT_EQ(out[2], 30 + 40 + 7 + 16);      // no canvas: the design width
}

TEST(WindowBase, HandlersAndTheirAbsence) {
    FakeControl w("w");
    EXPECT_FALSE(w.OnKey(1, true));
    EXPECT_FALSE(w.OnMouse(1, 2, 1));
    *w.GetKeyHandler() = [](CWindow*, i32 key, bool pressed) { return key == 0x41 && pressed; };
    *w.GetMouseHandler() = [](CWindow*, i32 x, i32 y, i32 kind) { return x == 1 && y == 2 && kind == 1; };
    EXPECT_TRUE(w.OnKey(0x41, true));
    EXPECT_FALSE(w.OnKey(0x41, false));
    EXPECT_TRUE(w.OnMouse(1, 2, 1));
    void** p1 = w.GetUserPointer1();
    void** p2 = w.GetUserPointer2();
    EXPECT_NE(p1, p2);
    EXPECT_EQ(*p1, nullptr);
}

TEST(WindowBase, FrameMenuOnlyBeforeCreation) {
    FakeFrame frame("f");
    auto* one = new CMenuBar;
    auto* two = new CMenuBar;
    EXPECT_TRUE(frame.SetMenu(one));
    EXPECT_TRUE(frame.SetMenu(one));
    frame.Create();
    EXPECT_FALSE(frame.SetMenu(two));
    EXPECT_EQ(frame.GetMenu(), one);
    frame.Destroy();
    EXPECT_TRUE(frame.SetMenu(two));  // the first is deleted by the frame
    EXPECT_EQ(frame.GetMenu(), two);
}
