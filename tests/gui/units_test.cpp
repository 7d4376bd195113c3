#include "gui/units.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

class Resolution : public testing::Test {
protected:
    void TearDown() override { ResetResolution(); }
};

}  // namespace

TEST_F(Resolution, UnitsConvertWithTheLayoutValues) {
    // At 96 dpi: 10 mm = (10 * 96 * 10 + 127) / 254, 72 tenths = (72 * 96 + 127) / 254.
    struct Case {
        int a, b;
        u32 unit;
        int ea, eb;
    } const cases[] = {
        {10, 10, kMillimetres, 38, 38},
        {72, 72, kTenthMillimetres, 27, 27},
        {-10, -10, kMillimetres, -37, -37},  // (-9600 + 127) / 254 truncates toward zero
        {10, 20, kPixels, 10, 20},
        {10, 20, 3, 10, 20},  // unknown units stay pixels
        {0, 0, kMillimetres, 0, 0},
    };
    for (const Case& c : cases) {
        int a = c.a, b = c.b;
        UnitsToPixels(a, b, c.unit);
        EXPECT_EQ(a, c.ea) << c.a << " unit " << c.unit;
        EXPECT_EQ(b, c.eb) << c.b << " unit " << c.unit;
    }
}

TEST_F(Resolution, HorizontalAndVerticalUseTheirOwnValues) {
    SetUpLayoutResolution(96, 144);  // factor 1.0381: 99.66 -> 100, 149.49 -> 149
    int a = 254, b = 254;
    UnitsToPixels(a, b, kTenthMillimetres);
    EXPECT_EQ(a, (254 * 100 + 127) / 254);
    EXPECT_EQ(b, (254 * 149 + 127) / 254);
}

TEST_F(Resolution, LayoutValueFromTheRawResolution) {
    struct Case {
        int rawX, rawY;
        int layoutX, layoutY;
    } const cases[] = {
        {96, 96, 137, 137},   // 96 * 1.43 = 137.28
        {120, 120, 138, 138}, // 120 * 1.15 = 138
        {144, 144, 149, 149}, // 144 * 1.0381 = 149.49
        {0, 0, 137, 137},     // unread: 96
        {-5, 0, 137, 137},
        {120, 0, 138, 138},   // vertical follows horizontal
        {96, 111, 110, 128},  // either above 110: 1.15 for both (110.4, 127.65)
    };
    for (const Case& c : cases) {
        SetUpLayoutResolution(c.rawX, c.rawY, true);
        EXPECT_EQ(GetResolution().layoutDpiX, c.layoutX) << c.rawX << "x" << c.rawY;
        EXPECT_EQ(GetResolution().layoutDpiY, c.layoutY) << c.rawX << "x" << c.rawY;
        EXPECT_TRUE(GetResolution().screenRead);
    }
}

TEST_F(Resolution, OnlyTheFirstSetUpActs) {
    SetUpLayoutResolution(120, 120);
    SetUpLayoutResolution(144, 144);
    EXPECT_EQ(GetResolution().layoutDpiX, 138);
    EXPECT_EQ(ShellDpiX(), 120);
}

TEST_F(Resolution, ShellReadsTheLayoutValueUntilTheScreenWasRead) {
    EXPECT_EQ(ShellDpiX(), 96);
    SetUpLayoutResolution(96, 96);
    EXPECT_EQ(ShellDpiX(), 96);
    EXPECT_EQ(GetResolution().layoutDpiX, 137);
}

TEST(Placement, FirstCreationByMode) {
    // 1920 x 1080 whose maximised size is the screen: usable area is the screen.
    struct Case {
        int mode;
        int w, h;
        int ex, ey, ew, eh, style, modeAfter;
        bool defaultPos;
    } const cases[] = {
        {2, 800, 600, 560, 240, 800, 600, 0, 1, false},
        {3, 800, 600, 560, 240, 800, 600, 1, 3, false},
        {4, 800, 600, 560, 240, 800, 600, 2, 4, false},
        {1, 800, 600, 7, 9, 800, 600, 0, 1, false},
        {0, 800, 600, 7, 9, 800, 600, 0, 1, true},
        {9, 800, 600, 7, 9, 800, 600, 0, 9, false},
        {2, 2500, 1200, 0, 0, 1920, 1080, 0, 1, false},  // reduced to the usable area
    };
    for (const Case& c : cases) {
        const CPlacement p = ComputePlacement(7, 9, c.w, c.h, c.mode, 1920, 1080, 1920, 1080);
        EXPECT_EQ(p.x, c.ex) << "mode " << c.mode;
        EXPECT_EQ(p.y, c.ey) << "mode " << c.mode;
        EXPECT_EQ(p.width, c.ew) << "mode " << c.mode;
        EXPECT_EQ(p.height, c.eh) << "mode " << c.mode;
        EXPECT_EQ(p.style, c.style) << "mode " << c.mode;
        EXPECT_EQ(p.modeAfter, c.modeAfter) << "mode " << c.mode;
        EXPECT_EQ(p.defaultPos, c.defaultPos) << "mode " << c.mode;
    }
}

TEST(Placement, TaskbarMarginsShrinkTheUsableArea) {
    // A 40-pixel task bar: dx 0, dy 40; usable 1920 x (1080 - 120) = 960.
    const CPlacement p = ComputePlacement(0, 0, 800, 1000, 2, 1920, 1080, 1920, 1040);
    EXPECT_EQ(p.height, 960);
    EXPECT_EQ(p.x, 560);
    EXPECT_EQ(p.y, std::max(480 - 480, 40 + 20));
}
