/*
 * Checks the colours and pixels that DrawEdge paints for each edge style, and how much room a
 * group box's edges take from its client area. Raster stands in for the screen: it records each
 * fill in a small grid, which the drawing tests then read pixel by pixel. The last test paints
 * nothing and follows only the numbers that NarrowClient changes through its pointers.
 */
#include "gui/group_box.h"

#include <gtest/gtest.h>

#include "fake_native.h"

using namespace gui;
using namespace gui::test;

namespace {

// Fills land in a 12 x 12 grid of brush colours (0: untouched).
class Raster : public FakeDrawContext {
public:
    // The right and bottom limits are inclusive, so a one-pixel line has l == r or t == b. A brush
    // without a colour makes the fill fail.
    bool FillRect(int l, int t, int r, int b) override {
        CColorSpec c;
        if (!GetBrush()->GetColorSpec(&c)) return false;
        // The bounds check drops pixels outside the grid, so a stray fill cannot write past the
        // array.
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x)
                if (x >= 0 && x < 12 && y >= 0 && y < 12) grid[y][x] = c.color & 0xFFFFFF;
        return true;
    }
    // Colours are stored without their top byte, so they compare directly with the constants
    // below. None of those is 0, which keeps painted and untouched pixels apart.
    u32 grid[12][12] = {};
};

class TestBox : public CGroupBoxBase, public FakePanel {
public:
    TestBox() : FakePanel("box") {}
};

constexpr u32 kHi = 0xFFFFFF, kLight = 0xE3E3E3, kShadow = 0xA0A0A0, kDark = 0x696969;

}  // namespace

// Rings of the 10 x 10 rectangle {1, 1, 10, 10}, read at the middle of each
// side: outer ring on the border, inner one pixel in.
TEST(GroupBox, EdgeStylesPaintTwoRings) {
    struct Case {
        u32 style;
        u32 outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
    } const cases[] = {
        {1, kLight, kDark, kHi, kShadow},   // raised
        {2, kShadow, kHi, kDark, kLight},   // sunken
        {3, kShadow, kHi, kHi, kShadow},    // etched
        {4, kLight, kDark, kDark, kLight},  // bump
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        Raster dc;
        // 15 selects all four sides. The rectangle covers pixels 1 to 10, leaving row and column 0
        // and 11 as a margin where overdrawing would show.
        EXPECT_TRUE(DrawEdge(&dc, CRect{1, 1, 10, 10}, c.style, 15));
        const auto& g = dc.grid;
        EXPECT_EQ(g[5][1], c.outerTopLeft);
        EXPECT_EQ(g[1][5], c.outerTopLeft);
        EXPECT_EQ(g[5][10], c.outerBottomRight);
        EXPECT_EQ(g[10][5], c.outerBottomRight);
        EXPECT_EQ(g[5][2], c.innerTopLeft);
        EXPECT_EQ(g[2][5], c.innerTopLeft);
        EXPECT_EQ(g[5][9], c.innerBottomRight);
        EXPECT_EQ(g[9][5], c.innerBottomRight);
        // Corners: top-left in the first colour, the other three in the second.
        EXPECT_EQ(g[1][1], c.outerTopLeft);
        EXPECT_EQ(g[1][10], c.outerBottomRight);
        EXPECT_EQ(g[10][1], c.outerBottomRight);
        EXPECT_EQ(g[10][10], c.outerBottomRight);
        // Inside and outside untouched.
        EXPECT_EQ(g[5][5], 0u);
        // (3, 3) is the first pixel diagonally inside both rings, so a third ring would be caught
        // here.
        EXPECT_EQ(g[3][3], 0u);
        EXPECT_EQ(g[5][0], 0u);
        EXPECT_EQ(g[11][5], 0u);
    }
}

TEST(GroupBox, OnlyTheChosenSidesAndStylesDraw) {
    Raster left;
    // With the left side alone, the etched style leaves two vertical lines: shadow in column 1 and
    // highlight in column 2.
    EXPECT_TRUE(DrawEdge(&left, CRect{1, 1, 10, 10}, 3, kEdgeLeft));
    EXPECT_EQ(left.grid[5][1], kShadow);
    EXPECT_EQ(left.grid[5][2], kHi);
    EXPECT_EQ(left.grid[1][5], 0u);
    EXPECT_EQ(left.grid[5][10], 0u);
    EXPECT_EQ(left.grid[10][5], 0u);
    // Values just below and above the styles 1 to 4, and the largest u32, must return false and
    // paint nothing.
    for (u32 style : {0u, 5u, 0xFFFFFFFFu}) {
        Raster dc;
        EXPECT_FALSE(DrawEdge(&dc, CRect{1, 1, 10, 10}, style, 15)) << style;
        EXPECT_EQ(dc.grid[1][1], 0u);
        EXPECT_EQ(dc.grid[10][10], 0u);
    }
}

TEST(GroupBox, EdgesNarrowTheClientArea) {
    struct Case {
        u32 style;
        bool l, t, r, b;
        int in[4];
        int out[4];
    } const cases[] = {
        {3, true, false, false, false, {0, 0, 100, 50}, {2, 0, 98, 50}},
        {0, true, true, true, true, {0, 0, 100, 50}, {0, 0, 100, 50}},
        {1, true, true, true, true, {3, 4, 100, 50}, {5, 6, 96, 46}},
        {9, true, true, true, true, {0, 0, 100, 50}, {2, 2, 96, 46}},  // unknown style still narrows
        {2, true, false, true, false, {7, 0, 1, 50}, {7, 0, 0, 50}},   // 1 wide: width 0 at the old x
        {2, false, true, false, true, {0, 9, 10, 3}, {0, 9, 10, 0}},
    };
    for (const Case& c : cases) {
        TestBox box;
        box.SetEdgeStyle(c.style);
        box.SetEdges(c.l, c.t, c.r, c.b);
        int x = c.in[0], y = c.in[1], w = c.in[2], h = c.in[3];
        // Each chosen side takes 2 pixels. With all four, {3, 4, 100, 50} becomes x 3 + 2 = 5, y 4
        // + 2 = 6, width 100 - 4 = 96, height 50 - 4 = 46. A height of 3 cannot give up 4, so it
        // becomes 0 and y stays at 9.
        box.NarrowClient(&x, &y, &w, &h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>(c.out, c.out + 4))) << c.style;
    }
}
