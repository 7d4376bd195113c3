#include "gui/gtk/native_state_icon.h"

#include <gtest/gtest.h>

#include "desktop.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativeStateIcon;

namespace {

constexpr u32 kKey = 0xFFFF00FF, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// 8 x 6, 4 bits: index (x + y) % 3 of key, red, blue; the key transparent.
common::CBitmap* Keyed() {
    auto* p = new common::CBitmap4();
    p->Create(8, 6);
    p->SetPaletteEntry(0, &kKey);
    p->SetPaletteEntry(1, &kRed);
    p->SetPaletteEntry(2, &kBlue);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) p->SetPixel(y, x, (x + y) % 3);
    p->keyColor = kKey;
    p->keyColorSet = true;
    return p;
}

class DesktopStateIcon : public DesktopWithFrame {};

}  // namespace

// In a 20 x 15 icon the picture sits at ((20 - 8) / 2, (15 - 6) / 2) = (6, 4);
// key pixels show the face F0F0F0h.
TEST_F(DesktopStateIcon, KeyedPictureCentredOverTheFace) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    const int rect[4] = {10, 10, 20, 15};
    auto* icon = new CNativeStateIcon(rect, Keyed(), 0, true, kPixels);
    ASSERT_TRUE(frame->AddChild(icon));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);
    GtkWidget* w = icon->GetWidget();
    const u32 colours[3] = {0xF0F0F0, 0xFF0000, 0x0000FF};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(w, 6 + x, 4 + y), colours[(x + y) % 3]) << x << "," << y;
    // Just outside the picture nothing of it shows.
    for (const int* p : {(const int[]){5, 4}, (const int[]){14, 4}, (const int[]){6, 3}, (const int[]){6, 10}}) {
        const u32 v = PixelAt(w, p[0], p[1]);
        EXPECT_NE(v, 0xFF0000u) << p[0] << "," << p[1];
        EXPECT_NE(v, 0x0000FFu) << p[0] << "," << p[1];
    }
}
