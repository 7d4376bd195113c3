#include "gui/gtk/native_group_box.h"

#include <gtest/gtest.h>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeGroupBox;
using gui::Windows::CNativeMainFrame;

namespace {

class DesktopGroupBox : public DesktopWithFrame {};

}  // namespace

// One box per edge style, 40 x 30: the outer ring on the border, the inner
// one a pixel in, top and left in the first colour of the ring, bottom and
// right in the second; the face F0F0F0h inside.
TEST_F(DesktopGroupBox, EachEdgeStyleShowsItsRings) {
    constexpr u32 hi = 0xFFFFFF, light = 0xE3E3E3, shadow = 0xA0A0A0, dark = 0x696969, face = 0xF0F0F0;
    struct Case {
        u32 style;
        u32 outerTL, outerBR, innerTL, innerBR;
    } const cases[] = {
        {1, light, dark, hi, shadow},
        {2, shadow, hi, dark, light},
        {3, shadow, hi, hi, shadow},
        {4, light, dark, dark, light},
    };
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    constexpr int w = 40, h = 30;
    CNativeGroupBox* boxes[4];
    for (int i = 0; i < 4; ++i) {
        boxes[i] = new CNativeGroupBox(10 + i * 50, 10, w, h, 0, cases[i].style, true);
        ASSERT_TRUE(frame->AddChild(boxes[i]));
    }
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.style);
        GtkWidget* wd = boxes[i]->GetWidget();
        ASSERT_NE(wd, nullptr);
        EXPECT_EQ(PixelAt(wd, 0, h / 2), c.outerTL);
        EXPECT_EQ(PixelAt(wd, w / 2, 0), c.outerTL);
        EXPECT_EQ(PixelAt(wd, w - 1, h / 2), c.outerBR);
        EXPECT_EQ(PixelAt(wd, w / 2, h - 1), c.outerBR);
        EXPECT_EQ(PixelAt(wd, 1, h / 2), c.innerTL);
        EXPECT_EQ(PixelAt(wd, w / 2, 1), c.innerTL);
        EXPECT_EQ(PixelAt(wd, w - 2, h / 2), c.innerBR);
        EXPECT_EQ(PixelAt(wd, w / 2, h - 2), c.innerBR);
        EXPECT_EQ(PixelAt(wd, w / 2, h / 2), face);
        EXPECT_EQ(PixelAt(wd, 2, 2), face);
        // The children's area starts two pixels in on every edged side.
        int x, y, cw, ch;
        ASSERT_TRUE(boxes[i]->GetClientRect(&x, &y, &cw, &ch));
        EXPECT_EQ((std::vector<int>{x, y, cw, ch}), (std::vector<int>{2, 2, w - 4, h - 4}));
    }
}
