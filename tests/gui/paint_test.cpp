#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

bool Same(const CRect& a, const CRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A container with a canvas, insets 2/3, holding windowless children.
struct Scene {
    FakeDrawContext canvas;
    FakeContainer box{"box", 100, 80};
    std::vector<Painted> log;

    Scene() {
        box.ownCanvas = &canvas;
        box.paintLog = &log;
        const i32 insets[4] = {2, 3, 0, 0};
        box.SetInsets(insets);
    }
    FakeControl* Add(const char* name, int x, int y, int w, int h) {
        auto* c = new FakeControl(name, 0, x, y, w, h);
        c->SetWindowless(true);
        c->paintLog = &log;
        box.AddChild(c);
        return c;
    }
};

}  // namespace

TEST(Paint, ControlAreaIsClippedToTheControl) {
    struct Case {
        int x, y, w, h;
        bool result;
        CRect clip;  // in the canvas; the control sits at (10, 20) + client origin (2, 3)
    } const cases[] = {
        {0, 0, -1, -1, true, {12, 23, 51, 42}},
        {40, 0, 5, 5, false, {}},      // x equal to the width
        {-5, 0, 10, 5, true, {12, 23, 16, 27}},  // x 0, width 5
        {0, -25, 10, 20, false, {}},   // nothing left vertically
        // The size is limited to the whole width and height, not what is left
        // after x and y; the clip rectangle (the box) cuts the rest.
        {30, 10, 100, 100, true, {42, 33, 81, 52}},
        {0, 0, 0, 5, false, {}},
    };
    for (const Case& c : cases) {
        Scene s;
        FakeControl* control = s.Add("c", 10, 20, 40, 20);
        s.log.clear();
        CRect painted{-1, -1, -1, -1};
        EXPECT_EQ(control->Paint(c.x, c.y, c.w, c.h, &painted), c.result) << c.x << "," << c.y;
        if (!c.result) {
            EXPECT_TRUE(s.log.empty());
            continue;
        }
        ASSERT_EQ(s.log.size(), 1u);
        EXPECT_TRUE(Same(s.log[0].box, CRect{12, 23, 51, 42}));
        EXPECT_TRUE(Same(s.log[0].clip, c.clip)) << c.x << "," << c.y;
        EXPECT_TRUE(Same(painted, c.clip));
        EXPECT_EQ(s.canvas.begins, 1);
        EXPECT_EQ(s.canvas.ends, 1);
        // The clip rectangle was set to the box.
        CRect clip;
        ASSERT_TRUE(s.canvas.GetClip(&clip));
        EXPECT_TRUE(Same(clip, CRect{12, 23, 51, 42}));
    }
}

TEST(Paint, ControlUnderUpdateLockOrHiddenOrWithoutCanvasPaintsNothing) {
    Scene s;
    FakeControl* c = s.Add("c", 0, 0, 10, 10);
    c->LockUpdate(true);
    EXPECT_FALSE(c->Paint(0, 0, -1, -1, nullptr));
    c->LockUpdate(false);
    c->Show(false);
    EXPECT_FALSE(c->Paint(0, 0, -1, -1, nullptr));
    c->Show(true);
    s.box.ownCanvas = nullptr;
    EXPECT_FALSE(c->Paint(0, 0, -1, -1, nullptr));
    s.box.ownCanvas = &s.canvas;
    s.canvas.failBegin = true;
    EXPECT_FALSE(c->Paint(0, 0, -1, -1, nullptr));
    EXPECT_TRUE(s.log.empty());
}

TEST(Paint, SavedClipIsNarrowedAndRestored) {
    Scene s;
    FakeControl* c = s.Add("c", 10, 20, 40, 20);
    s.canvas.SetClip(CRect{0, 0, 30, 30});
    s.log.clear();
    ASSERT_TRUE(c->Paint(0, 0, -1, -1, nullptr));
    CRect clip;
    ASSERT_TRUE(s.canvas.GetClip(&clip));
    EXPECT_TRUE(Same(clip, CRect{0, 0, 30, 30}));
}

TEST(Paint, ContainerPaintsItselfThenTheChildrenInTheArea) {
    Scene s;
    s.Add("a", 0, 0, 20, 20);
    s.Add("zero", 30, 0, 0, 20);     // no width: skipped
    s.Add("b", 50, 50, 20, 20);      // outside the area asked below
    s.Add("c", 10, 10, 20, 20);      // later: painted over a
    s.log.clear();
    CRect painted;
    ASSERT_TRUE(s.box.Paint(0, 0, 40, 40, &painted));
    ASSERT_EQ(s.log.size(), 3u);
    EXPECT_EQ(s.log[0].who, "box");
    EXPECT_EQ(s.log[1].who, "a");
    EXPECT_EQ(s.log[2].who, "c");
    // a's clip: the part of the area in a: (2, 3) to (21, 22); c's from (12, 13).
    EXPECT_TRUE(Same(s.log[1].clip, CRect{2, 3, 21, 22}));
    EXPECT_TRUE(Same(s.log[2].clip, CRect{12, 13, 31, 32}));
    // The area asked is the container's (0, 0) to (39, 39): c's clip is cut to 39.
    EXPECT_TRUE(Same(painted, CRect{0, 0, 39, 39}));
}

TEST(Paint, PaintedRectangleIsTheUnionOfTheChildren) {
    Scene s;
    s.box.paintResult = false;  // the container itself draws nothing
    s.Add("a", 0, 0, 10, 10);
    s.Add("b", 20, 30, 10, 10);
    CRect painted;
    ASSERT_TRUE(s.box.Paint(0, 0, -1, -1, &painted));
    EXPECT_TRUE(Same(painted, CRect{2, 3, 31, 42}));
}

TEST(Paint, HiddenContainerPaintsNothingOneWithoutCanvasStillItsChildren) {
    {
        Scene s;
        s.Add("a", 0, 0, 10, 10);
        s.box.Show(false);
        s.log.clear();
        EXPECT_FALSE(s.box.Paint(0, 0, -1, -1, nullptr));
        EXPECT_TRUE(s.log.empty());
    }
    {
        // The container has no canvas; its child brings its own.
        FakeDrawContext own;
        FakeContainer box("box", 50, 50);
        std::vector<Painted> log;
        box.paintLog = &log;
        auto* c = new FakeControl("a", 0, 0, 0, 10, 10);
        c->ownCanvas = &own;
        c->paintLog = &log;
        box.AddChild(c);
        EXPECT_TRUE(box.Paint(0, 0, -1, -1, nullptr));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].who, "a");
    }
}

TEST(Paint, InheritedFontStopsAtTheFrame) {
    FakeDrawContext fonts;
    CFontBase frameFont(&fonts);
    FakeFrame frame("frame", 100, 100);
    frame.font = &frameFont;
    auto* panel = new FakePanel("panel", 0, 50, 50);
    auto* c = new FakeControl("c");
    frame.AddChild(panel);
    panel->AddChild(c);
    EXPECT_EQ(c->GetInheritedFont(), nullptr);  // the frame's font is the default
    frameFont.SetSize(12);
    EXPECT_EQ(c->GetInheritedFont(), &frameFont);
    FakeControl orphan("o");
    EXPECT_EQ(orphan.GetInheritedFont(), nullptr);
}

TEST(Paint, RefreshChildrenReachesEveryChild) {
    class Counting : public FakeControl {
    public:
        Counting() : FakeControl("r") {}
        void Refresh() override { ++refreshes; }
        int refreshes = 0;
    };
    FakeContainer box("box", 10, 10);
    auto* a = new Counting;
    auto* b = new Counting;
    box.AddChild(a);
    box.AddChild(b);
    box.RefreshChildren();
    EXPECT_EQ(a->refreshes, 1);
    EXPECT_EQ(b->refreshes, 1);
}
