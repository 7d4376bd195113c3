#include "gui/gtk/native_button.h"

#include <gtest/gtest.h>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeButton;
using gui::Windows::CNativeMainFrame;

namespace {

constexpr u32 kBlueArgb = 0xFF0000FF, kRedArgb = 0xFFFF0000;

// 6 x 6: a blue border (the key, from pixel (0, 0)) round a red 4 x 4 block.
common::CBitmap* Picture() {
    auto* p = new common::CBitmap32();
    p->Create(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            p->SetPixelARGB(y, x, (x == 0 || y == 0 || x == 5 || y == 5) ? &kBlueArgb : &kRedArgb);
    return p;
}

class DesktopButton : public DesktopWithFrame {};

}  // namespace

// 60 x 24 buttons with the picture only. Classic: content inside the 2-pixel
// bevel, centre (2 + 56 / 2, 2 + 20 / 2) = (30, 12), picture at 30 - 6 / 2 =
// 27, 12 - 3 = 9, red from (28, 10); pushed one pixel right and down. Flat:
// inside the 1-pixel edge, centre (30, 12), pushed (31, 13): red from (29, 11);
// the checkerboard is highlight where column + row is even.
TEST_F(DesktopButton, ClassicAndFlatLooks) {
    constexpr u32 face = 0xF0F0F0, hi = 0xFFFFFF, light = 0xE3E3E3, shadow = 0xA0A0A0, dark = 0x696969,
                  red = 0xFF0000;
    struct Case {
        const char* name;
        bool flat, pressed;
        int hover;
        u32 outerLeft, innerLeft, outerRight;
        int redX, redY;
        u32 at55, at65;  // two horizontally adjacent face pixels
    } const cases[] = {
        {"classic", false, false, -1, light, hi, dark, 28, 10, face, face},
        {"classic pressed", false, true, -1, shadow, dark, hi, 29, 11, face, face},
        {"flat pressed outside", true, true, -1, shadow, face, hi, 29, 11, hi, face},  // (1 + 12) odd: face
        {"flat pressed inside", true, true, 1, shadow, face, hi, 29, 11, face, face},
    };
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    std::vector<CNativeButton*> buttons;
    for (int i = 0; i < 4; ++i) {
        const int rect[4] = {10, 10 + i * 40, 60, 24};
        auto* b = new CNativeButton(rect, common::CWideString(""), 0, 0, true, kPixels);
        b->SetBitmap(Picture());
        b->SetFlat(cases[i].flat);
        b->SetPressed(cases[i].pressed);
        b->SetHover(cases[i].hover);
        ASSERT_TRUE(frame->AddChild(b));
        buttons.push_back(b);
    }
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        GtkWidget* w = buttons[i]->GetWidget();
        EXPECT_EQ(PixelAt(w, 0, 12), c.outerLeft);
        EXPECT_EQ(PixelAt(w, 1, 12), c.innerLeft);
        EXPECT_EQ(PixelAt(w, 59, 12), c.outerRight);
        EXPECT_EQ(PixelAt(w, c.redX, c.redY), red);
        EXPECT_EQ(PixelAt(w, c.redX + 3, c.redY + 3), red);
        EXPECT_EQ(PixelAt(w, c.redX - 1, c.redY), face);  // the key border is not drawn
        EXPECT_EQ(PixelAt(w, c.redX + 4, c.redY + 3), face);
        EXPECT_EQ(PixelAt(w, c.redX, c.redY - 1), face);
        EXPECT_EQ(PixelAt(w, 5, 5), c.at55);
        EXPECT_EQ(PixelAt(w, 6, 5), c.at65);
    }
}

namespace {
int g_clicks = 0;
bool CountClick(CButton*) {
    ++g_clicks;
    return true;
}
}  // namespace

TEST_F(DesktopButton, PressThenReleaseClicksOnce) {
    const int rect[4] = {0, 0, 40, 20};
    CNativeButton b(rect, common::CWideString("OK"), 0, 0, true, kPixels);
    b.GetClickHandler().handler = CountClick;
    g_clicks = 0;
    b.OnMouse(5, 5, kMouseLeftUp);  // not armed
    EXPECT_EQ(g_clicks, 0);
    b.OnMouse(5, 5, kMouseLeftDown);
    EXPECT_EQ(g_clicks, 0);
    b.OnMouse(500, 500, kMouseLeftUp);  // released anywhere
    EXPECT_EQ(g_clicks, 1);
    b.OnMouse(5, 5, kMouseLeftUp);
    EXPECT_EQ(g_clicks, 1);
}
