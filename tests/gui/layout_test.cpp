/*
 * Runs the container's layout over fake controls and checks the bounds, visibility and lock events
 * that it leaves behind. The usual path is to build a FakeContainer, hand it children made with
 * new, change something that triggers a layout or call Layout directly, and read the result
 * through BoundsOf. The tests never delete the children themselves. Several tests check bounds
 * without calling Layout, so they also rely on AddChild and SetInsets laying the children out.
 * Recorders are attached after the children are added, which keeps events from that setup out of
 * the log.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

using Bounds = std::tuple<int, int, int, int>;

Bounds BoundsOf(CWindow* w) {
    int x, y, ww, h;
    w->GetBounds(&x, &y, &ww, &h);
    return {x, y, ww, h};
}

// A child's dock mode, the size it asks for and the bounds it should end with, as x, y, width and
// height.
struct Child {
    int dock;
    int w, h;
    Bounds expected;
};

}  // namespace

// Children are placed in the order added, and a docked strip comes off the free rectangle before
// the next child is placed. With two rights in a width of 300, the first starts at 300 - 40 = 260
// and the second at 260 - 60 = 200. Docks 7, 8, 11 and 12 also use up width: after 7 takes 20 and
// 8 takes 30 of 200, dock 9 centres its 40 in the remaining 150, at 20 + (150 - 40) / 2 = 75. A
// fill leaves the free rectangle as it was, so a second fill gets the same area.
TEST(Layout, EdgeDocksTakeTheirStripsInOrder) {
    struct Case {
        const char* name;
        int cw, ch;
        std::vector<Child> children;
    } const cases[] = {
        {"top and fill", 400, 300, {{3, 0, 30, {0, 0, 400, 30}}, {6, 0, 0, {0, 30, 400, 270}}}},
        {"two bottoms", 100, 100, {{4, 10, 20, {0, 80, 100, 20}}, {4, 10, 30, {0, 50, 100, 30}}}},
        {"two rights", 300, 50, {{2, 40, 5, {260, 0, 40, 50}}, {2, 60, 5, {200, 0, 60, 50}}}},
        {"centred", 100, 40, {{5, 50, 20, {25, 10, 50, 20}}}},
        {"centred too wide", 100, 40, {{5, 101, 20, {0, 10, 101, 20}}}},  // (100 - 101) / 2 = 0
        {"left then top", 200, 100, {{1, 20, 5, {0, 0, 20, 100}}, {3, 5, 10, {20, 0, 180, 10}}}},
        {"own size docks", 200, 100,
         {{7, 20, 10, {0, 45, 20, 10}}, {8, 30, 20, {170, 40, 30, 20}}, {9, 40, 10, {75, 0, 40, 10}},
          {10, 50, 10, {70, 90, 50, 10}}}},
        {"corner docks", 200, 100,
         {{11, 10, 10, {0, 0, 10, 10}}, {12, 20, 10, {180, 0, 20, 10}}, {13, 30, 10, {10, 90, 30, 10}},
          {14, 40, 10, {140, 90, 40, 10}}}},
        {"two fills overlap", 100, 50, {{3, 0, 10, {0, 0, 100, 10}}, {6, 0, 0, {0, 10, 100, 40}}, {6, 0, 0, {0, 10, 100, 40}}}},
        {"none keeps its bounds", 100, 50, {{0, 13, 14, {0, 0, 13, 14}}}},
        {"above 15 is not placed", 100, 50, {{16, 13, 14, {0, 0, 13, 14}}, {1, 10, 0, {0, 0, 10, 50}}}},
    };
    for (const Case& c : cases) {
        FakeContainer box("box", c.cw, c.ch);
        // Kept in the order of adding, so that made[i] pairs with c.children[i].
        std::vector<FakeControl*> made;
        for (const Child& ch : c.children) {
            auto* control = new FakeControl("c", ch.dock, 0, 0, ch.w, ch.h);
            made.push_back(control);
            box.AddChild(control);
        }
        box.Layout();
        for (size_t i = 0; i < made.size(); ++i) {
            const auto [x, y, w, h] = c.children[i].expected;
            const auto [ax, ay, aw, ah] = BoundsOf(made[i]);
            EXPECT_EQ(ax, x) << c.name << " child " << i;
            EXPECT_EQ(ay, y) << c.name << " child " << i;
            EXPECT_EQ(aw, w) << c.name << " child " << i;
            EXPECT_EQ(ah, h) << c.name << " child " << i;
        }
    }
}

// The child asks for a width of 10 but its minimum is 25. The fill must start at 25 and get 100 -
// 25 = 75; taking off the requested 10 instead would make the two overlap.
TEST(Layout, FreeRectangleFollowsTheSizeAChildReallyTook) {
    FakeContainer box("box", 100, 100);
    auto* left = new FakeControl("l", 1, 0, 0, 10, 0);
    left->SetSizeLimits(25, 0, 0, 0);
    auto* fill = new FakeControl("f", 6);
    box.AddChild(left);
    box.AddChild(fill);
    EXPECT_EQ(BoundsOf(left), (Bounds{0, 0, 25, 100}));
    EXPECT_EQ(BoundsOf(fill), (Bounds{25, 0, 75, 100}));
}

// The insets run left, top, right, bottom, so the fill gets 100 - 5 - 7 = 88 by 100 - 6 - 8 = 86.
TEST(Layout, InsetsShrinkTheClientArea) {
    FakeContainer box("box", 100, 100);
    auto* fill = new FakeControl("f", 6);
    box.AddChild(fill);
    const i32 insets[4] = {5, 6, 7, 8};
    box.SetInsets(insets);
    EXPECT_EQ(BoundsOf(fill), (Bounds{0, 0, 88, 86}));  // relative to the shrunken client area
}

TEST(Layout, GroupsAreHiddenInOrderAndShownAgainNextRun) {
    // Content-sized children 100 wide (design width) in a client that
    // shrinks; groups 1 to 4 go in that order, align 0 never.
    struct Case {
        int width;
        std::vector<bool> visible;  // per child: align 0, 1, 2, 3, 4
    } const cases[] = {
        {500, {true, true, true, true, true}},
        {499, {true, false, true, true, true}},
        {400, {true, false, true, true, true}},
        {399, {true, false, false, true, true}},
        {299, {true, false, false, false, true}},
        {199, {true, false, false, false, false}},
        {99, {true, false, false, false, false}},
        {500, {true, true, true, true, true}},  // grown again: all shown
    };
    // One container serves all the cases, so a row starts with the groups the previous row hid.
    // That is why the order of the rows matters and why the last one can prove that hidden groups
    // return.
    FakeContainer box("box", 500, 20);
    std::vector<FakeControl*> made;
    for (int align = 0; align <= 4; ++align) {
        auto* c = new FakeControl("c", 15, 0, 0, 100, 20);
        box.AddChild(c);
        c->SetAlignMode(align);
        made.push_back(c);
    }
    for (const Case& c : cases) {
        box.SetSize(c.width, 20);
        box.Layout();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(made[i]->IsVisible(false), c.visible[i]) << c.width << " align " << i;
    }
}

// The two left docks need 200 in a client of 150, so drop goes and the fill gets 150 - 100 = 50.
// The second run starts with drop hidden and must come to the same result.
TEST(Layout, HiddenGroupsStayHiddenWhenTheyStillDoNotFit) {
    FakeContainer box("box", 150, 20);
    auto* keep = new FakeControl("keep", 1, 0, 0, 100, 20);
    auto* drop = new FakeControl("drop", 1, 0, 0, 100, 20);
    auto* fill = new FakeControl("fill", 6);
    box.AddChild(keep);
    box.AddChild(drop);
    box.AddChild(fill);
    drop->SetAlignMode(1);
    Recorder r;
    drop->recorder = &r;
    box.Layout();
    EXPECT_FALSE(drop->IsVisible(false));
    EXPECT_EQ(BoundsOf(fill), (Bounds{100, 0, 50, 20}));
    // Leaves just the second run's events to compare.
    r.events.clear();
    box.Layout();
    // Shown again in the first pass, hidden again by the group pass.
    EXPECT_EQ(r.events, (std::vector<std::string>{"drop lock", "drop show", "drop hide", "drop unlock"}));
}

// With dock 15 the design x acts as a minimum width, not as a position. The child gets the largest
// of design width, measured full width and that minimum: design 16, measured 20 and x 30 give 30.
// When this does not fit the client, the compact width replaces the full one, as in 25 instead of
// 70 for a client of 50.
TEST(Layout, ContentSizedChildren) {
    struct Case {
        const char* name;
        int designX, designW;
        bool measures;
        int compact, full;
        int client;
        int expected;
    } const cases[] = {
        {"no measure: design width above minimum", 8, 16, false, 0, 0, 100, 16},
        {"measured full width", 0, 16, true, 10, 40, 100, 40},
        {"design wider than measured", 0, 60, true, 10, 40, 100, 60},
        {"minimum from the design x", 30, 16, true, 5, 20, 100, 30},
        // Too wide: the slack asks for the full width in phase 2 (still 70),
        // then the compact one in phase 4.
        {"shrinks to compact", 0, 0, true, 25, 70, 50, 25},
    };
    for (const Case& c : cases) {
        FakeContainer box("box", c.client, 20);
        FakeDrawContext canvas;
        box.ownCanvas = &canvas;
        auto* child = new FakeControl("c", 15, c.designX, 0, c.designW, 20);
        child->measures = c.measures;
        child->compactWidth = c.compact;
        child->fullWidth = c.full;
        box.AddChild(child);
        box.Layout();
        EXPECT_EQ(std::get<2>(BoundsOf(child)), c.expected) << c.name;
    }
}

TEST(Layout, MeasurementOutputIsZeroedBeforeEachRequest) {
    // A child that answers the request without filling the output (as the
    // native window does) reads as 0 wide, never as stale memory; the design
    // x stays its minimum.
    class Unfilled : public FakeControl {
    public:
        Unfilled() : FakeControl("u", 15, 12, 0, 40, 20) {}
        bool RepaintRect(CDrawContext*, const CRect&, const CRect&, i32* measure) override {
            if (measure) {
                seen[0] = measure[0], seen[1] = measure[2];
            }
            return true;
        }
        // Starts at -1, so the zero checks also fail if no measurement was ever requested.
        i32 seen[2] = {-1, -1};
    };
    FakeContainer box("box", 100, 20);
    FakeDrawContext canvas;
    box.ownCanvas = &canvas;
    auto* u = new Unfilled;
    box.AddChild(u);
    box.Layout();
    EXPECT_EQ(u->seen[0], 0);
    EXPECT_EQ(u->seen[1], 0);
    EXPECT_EQ(std::get<2>(BoundsOf(u)), 40);  // max(design 40, measured 0)
}

// The container's lock must enclose the child's: taken first and released last.
TEST(Layout, LocksContainerAndChildrenAroundTheRun) {
    FakeContainer box("box", 100, 100);
    auto* a = new FakeControl("a", 3, 0, 0, 0, 10);
    box.AddChild(a);
    Recorder r;
    box.recorder = &r;
    a->recorder = &r;
    box.Layout();
    EXPECT_EQ(r.events, (std::vector<std::string>{"box lock", "a lock", "a unlock", "box unlock"}));
}

TEST(Layout, NestedCallAndFailingClientDoNothing) {
    // Static, like the counter below, because the size handler is a lambda without captures and
    // can reach neither through a local variable.
    static FakeContainer* box;
    FakeContainer outer("box", 100, 100);
    box = &outer;
    auto* a = new FakeControl("a", 3, 0, 0, 0, 10);
    auto* b = new FakeControl("b", 3, 0, 0, 0, 10);
    outer.AddChild(a);
    outer.AddChild(b);
    static int nested = 0;
    // A size handler of the first child runs Layout again while it runs.
    *a->GetSizeHandler() = [](CWindow*) {
        ++nested;
        box->Layout();
    };
    outer.SetSize(200, 100);
    outer.Layout();
    // The first child's width changes once, from 100 to 200, so its handler runs once. The nested
    // Layout must return without disturbing the outer run, which still has to put b below a, at y
    // 10.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(BoundsOf(b), (Bounds{0, 10, 200, 10}));

    FakeContainer broken("broken", 100, 100);
    // Set before AddChild, since adding a child already triggers a layout. Without a client area
    // even a fill child keeps the bounds it was made with.
    broken.hasClient = false;
    auto* c = new FakeControl("c", 6, 1, 2, 3, 4);
    broken.AddChild(c);
    EXPECT_EQ(BoundsOf(c), (Bounds{1, 2, 3, 4}));
}
