#include "gui/gtk/native_label.h"

#include <gtest/gtest.h>

#include "desktop.h"
#include "shot.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeLabel;
using gui::Windows::CNativeMainFrame;

namespace {

class DesktopLabel : public DesktopWithFrame {};

}  // namespace

// The same text enabled (black) and disabled: every fully inked pixel of the
// enabled one is grey text in the disabled one, and one pixel right and down
// of it, where the enabled text left the background, the highlight shows.
TEST_F(DesktopLabel, DisabledLabelIsEmbossed) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    const CColorSpec black = Color(0xFF000000);
    const int w = 90, h = 50, ex = 10, dx = 150, y0 = 20;
    auto* enabled = new CNativeLabel(ex, y0, w, h, common::CWideString("WM"), 0, true);
    auto* disabled = new CNativeLabel(dx, y0, w, h, common::CWideString("WM"), 0, true);
    auto* empty = new CNativeLabel(10, 100, w, h, common::CWideString(""), 0, true);
    for (CNativeLabel* l : {enabled, disabled}) {
        l->SetStyle(3);  // left and top
        l->GetFont()->Set(1, 28, &black);
        l->GetFont()->SetBoldItalic(true, false);
    }
    disabled->SetEnabled(false);
    ASSERT_TRUE(frame->AddChild(enabled));
    ASSERT_TRUE(frame->AddChild(disabled));
    ASSERT_TRUE(frame->AddChild(empty));
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(200);

    GtkWidget* client = frame->GetChildHost();
    int cx, cy, cw, ch;
    ASSERT_TRUE(frame->GetClientRect(&cx, &cy, &cw, &ch));
    const Shot s = Grab(client, 0, 0, 260, 160);
    ASSERT_EQ(s.width, 260);
    const u32 bg = s.At(cx + 5, cy + 5);  // left of every label
    EXPECT_EQ(s.At(cx + ex + w - 1, cy + y0 + h - 1), bg);

    int ink = 0, highlights = 0;
    for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < w - 1; ++x) {
            if (s.At(cx + ex + x, cy + y0 + y) != 0x000000) continue;
            ++ink;
            EXPECT_EQ(s.At(cx + dx + x, cy + y0 + y), 0x6D6D6Du) << x << "," << y;
            if (s.At(cx + ex + x + 1, cy + y0 + y + 1) == bg) {
                ++highlights;
                EXPECT_EQ(s.At(cx + dx + x + 1, cy + y0 + y + 1), 0xFFFFFFu) << x + 1 << "," << y + 1;
            }
        }
    EXPECT_GT(ink, 20);
    EXPECT_GT(highlights, 5);
    // The empty label draws nothing: its area stays the background.
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < w; x += 7) EXPECT_EQ(s.At(cx + 10 + x, cy + 100 + y), bg);
}
