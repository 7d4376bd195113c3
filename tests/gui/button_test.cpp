/*
 * Checks what a click does, which setters redraw, and where picture and caption land. Clicks run
 * on a test button whose frame is either a fake dialog or a plain frame, and the outcome is read
 * from the dialog's result and a global handler count. The layout cases call the layout function
 * directly and need no button.
 */
#include "gui/button.h"

#include <gtest/gtest.h>

#include "fake_native.h"
#include "gui/dialog.h"

using namespace gui;
using namespace gui::test;

namespace {

class FakeDialog : public FakeWindowOf<CDialogBase> {
public:
    FakeDialog() : FakeWindowOf<CDialogBase>("dialog") {}
};

class FakeFrameWindow : public FakeWindowOf<CFrameBase> {
public:
    FakeFrameWindow() : FakeWindowOf<CFrameBase>("frame") {}
};

// Joins the button logic to the fake control and answers what the logic asks of its surroundings:
// no font, and the frame the test chose.
class TestButton : public CButtonBase, public FakeControl {
public:
    explicit TestButton(u32 style) : CButtonBase(style), FakeControl("button") {}
    CFont* GetFont() override { return nullptr; }
    CFrame* GetFrame() override { return frame; }
    void Redraw() override { ++redraws; }
    CFrame* frame = nullptr;
    // Counts the Redraw without arguments. It hides the counter of the same name in FakeWindowOf,
    // which counts redraws of a rectangle.
    int redraws = 0;
};

int g_handled = 0;
// Returns false, yet the case with style 1 and a handler still expects the dialog to stay open:
// having a handler is what replaces the closing.
bool Count(CButton*) {
    ++g_handled;
    return false;
}

}  // namespace

TEST(Button, ClickCallsTheHandlerOrEndsTheDialog) {
    // Without a handler, style 1 ends the dialog with 1, style 2 with 2 and style 3 with the
    // record's result, here 7; styles 0 and 4 leave it open.
    struct Case {
        u32 style;
        bool handler, inDialog;
        u32 recordResult;
        int result;  // the dialog's result afterwards (0: not ended)
        int handled;
    } const cases[] = {
        {1, false, true, 0, 1, 0},  {1, true, true, 0, 0, 1},  {2, false, true, 7, 2, 0},
        {3, false, true, 7, 7, 0},  {4, false, true, 7, 0, 0}, {0, false, true, 7, 0, 0},
        {1, false, false, 0, 0, 0}, {0, true, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " handler " << c.handler << " dialog " << c.inDialog);
        FakeDialog dialog;
        // A frame that is no dialog: style 1 then has nothing to end, and the unused dialog must
        // keep result 0.
        FakeFrameWindow plain;
        TestButton button(c.style);
        button.frame = c.inDialog ? static_cast<CFrame*>(&dialog) : &plain;
        button.GetClickHandler().result = c.recordResult;
        if (c.handler) button.GetClickHandler().handler = Count;
        g_handled = 0;
        button.OnClick();
        EXPECT_EQ(dialog.GetResult(), c.result);
        EXPECT_EQ(g_handled, c.handled);
    }
}

TEST(Button, StateSettersRedrawOnlyOnChange) {
    TestButton button(0);
    EXPECT_TRUE(button.IsFocusable());
    button.SetFlat(false);
    button.SetPressed(false);
    EXPECT_EQ(button.redraws, 0);
    button.SetFlat(true);
    button.SetPressed(true);
    button.SetPressed(true);
    EXPECT_EQ(button.redraws, 2);
    // The test never deletes the bitmap after handing it over, and must not use p once nullptr has
    // replaced it.
    common::CBitmap* p = new common::CBitmap32();
    button.SetBitmap(p);
    button.SetBitmap(p);  // the same picture is kept
    EXPECT_EQ(button.GetBitmap(), p);
    button.SetBitmap(nullptr);
    EXPECT_EQ(button.GetBitmap(), nullptr);
    EXPECT_EQ(button.redraws, 2);  // pictures and texts do not redraw
}

// A 60 x 24 button: centre (30, 12), one pixel right and down when pushed.
TEST(Button, ContentIsCentredPictureThenCaption) {
    // The caption's right edge is left + width, but its bottom is top + height - 1: 25 + 30 = 55
    // and 5 + 14 - 1 = 18. The 6-pixel gap counts only when picture and caption are both there, so
    // a picture alone starts at 30 - 8 = 22. A width of 61 halves to 30 as well and gives the same
    // places as 60.
    struct Case {
        const char* name;
        int width, pw, ph, tw, th, len;
        bool pushed;
        int pictureLeft, pictureTop;
        CRect caption;
    } const cases[] = {
        // total 16 + 6 + 30 = 52: left 30 - 26 = 4, last 55; caption from 4 + 16 + 6 - 1.
        {"both", 60, 16, 16, 30, 14, 5, false, 4, 4, {25, 5, 55, 18}},
        {"both pushed", 60, 16, 16, 30, 14, 5, true, 5, 5, {26, 6, 56, 19}},
        {"odd width", 61, 16, 16, 30, 14, 5, false, 4, 4, {25, 5, 55, 18}},
        {"picture only", 60, 16, 10, 0, 0, 0, false, 22, 7, {37, 12, 37, 11}},
        {"caption only", 60, 0, 0, 30, 14, 5, false, 15, 12, {14, 5, 44, 18}},
        {"0-high picture ignored", 60, 16, 0, 30, 14, 5, false, 15, 12, {14, 5, 44, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CButtonContent r = LayOutButtonContent(0, 0, c.width, 24, c.pw, c.ph, c.tw, c.th, c.len, c.pushed);
        EXPECT_EQ(r.pictureLeft, c.pictureLeft);
        EXPECT_EQ(r.pictureTop, c.pictureTop);
        EXPECT_EQ((std::vector<int>{r.caption.left, r.caption.top, r.caption.right, r.caption.bottom}),
                  (std::vector<int>{c.caption.left, c.caption.top, c.caption.right, c.caption.bottom}));
    }
}
