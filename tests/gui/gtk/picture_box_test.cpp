/*
 * Paints a fixed scene in a native picture box and reads the pixels back from the window. Direct
 * painting gives the reference picture, and buffered painting must match it exactly, while the
 * buffer is kept, resized or released as the settings change. The tests also check that nothing is
 * painted without a handler or under the update lock. Drawing happens later in the GTK loop, so a
 * test must wait for the paint counter or settle before it reads pixels.
 */
#include "gui/gtk/native_picture_box.h"

#include <gtest/gtest.h>

#include "desktop.h"
#include "shot.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;
using gui::Windows::CNativePictureBox;

namespace {

// Shared by all tests here, so each one resets it before showing its frame, and Repaint compares
// with the value it had before the call.
int g_paints = 0;

// White ground, a red square, a blue line and a caption.
bool PaintScene(CPictureBox*, CDrawContext* dc) {
    ++g_paints;
    const CColorSpec white = Color(0xFFFFFFFF), red = Color(0xFFFF0000), blue = Color(0xFF0000FF);
    dc->GetBrush()->SetSolid(&white);
    // The right and bottom edges are included: 0 to 79 by 0 to 59 covers the whole 80 x 60 box.
    // The red square from 5 to 14 is likewise 10 pixels wide, which is why the test expects red at
    // (14, 14) and white at (15, 15).
    dc->FillRect(0, 0, 79, 59);
    dc->GetBrush()->SetSolid(&red);
    dc->FillRect(5, 5, 14, 14);
    dc->GetPen()->Set(&blue, 1, 1, 1);
    dc->MoveTo(20, 40);
    dc->LineTo(70, 40);
    dc->DrawTextInRect(common::CWideString("Ab"), 30, 5, 79, 30, 3);
    return true;
}

class DesktopPictureBox : public Desktop {
protected:
    void TearDown() override {
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
    }
    // Asks for a draw and waits for the handler.
    bool Repaint() {
        // Copied before the redraw is requested, so an earlier paint cannot satisfy the wait.
        const int before = g_paints;
        box->Redraw(0, 0, -1, -1);
        const bool ok = RunUntil([before] { return g_paints > before; });
        Settle(50);
        return ok;
    }
    CNativeMainFrame* frame = nullptr;
    CNativePictureBox* box = nullptr;
};

}  // namespace

TEST_F(DesktopPictureBox, BufferedAndDirectGiveTheSamePixels) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    box = new CNativePictureBox(10, 10, 80, 60, 0, true);
    box->paintHandler = PaintScene;
    ASSERT_TRUE(frame->AddChild(box));
    g_paints = 0;
    ASSERT_TRUE(ShowAndMap(*frame));
    ASSERT_TRUE(RunUntil([] { return g_paints > 0; }));
    Settle(100);
    GtkWidget* w = box->GetWidget();
    const Shot direct = Grab(w, 0, 0, 80, 60);
    // A failed grab leaves width 0 and no pixels, so this must stop the test before At indexes the
    // empty vector.
    ASSERT_EQ(direct.width, 80);
    EXPECT_EQ(direct.At(5, 5), 0xFF0000u);
    EXPECT_EQ(direct.At(14, 14), 0xFF0000u);
    EXPECT_EQ(direct.At(15, 15), 0xFFFFFFu);
    EXPECT_EQ(direct.At(45, 40), 0x0000FFu);
    EXPECT_EQ(box->GetBuffer(), nullptr);

    box->GetDoubleBuffering() = true;
    // The setting is only a flag; the buffer is looked at after a draw has taken place.
    ASSERT_TRUE(Repaint());
    const Shot buffered = Grab(w, 0, 0, 80, 60);
    // Compares all 4800 pixels, the caption's edges included, not just the sample points above.
    EXPECT_EQ(buffered.pixels, direct.pixels);
    cairo_surface_t* first = box->GetBuffer();
    ASSERT_NE(first, nullptr);
    int bw, bh;
    box->GetBufferSize(&bw, &bh);
    EXPECT_EQ(bw, 80);
    EXPECT_EQ(bh, 60);

    // The same size: the same buffer, the same pixels.
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(box->GetBuffer(), first);
    EXPECT_EQ(Grab(w, 0, 0, 80, 60).pixels, direct.pixels);

    // A new size: a buffer of that size.
    ASSERT_TRUE(box->SetBounds(10, 10, 90, 70, kPixels));
    ASSERT_TRUE(Repaint());
    box->GetBufferSize(&bw, &bh);
    EXPECT_EQ(bw, 90);
    EXPECT_EQ(bh, 70);

    // Buffering off: released at the next draw, painted straight again.
    ASSERT_TRUE(box->SetBounds(10, 10, 80, 60, kPixels));
    box->GetDoubleBuffering() = false;
    ASSERT_TRUE(Repaint());
    EXPECT_EQ(box->GetBuffer(), nullptr);
    EXPECT_EQ(Grab(w, 0, 0, 80, 60).pixels, direct.pixels);
}

TEST_F(DesktopPictureBox, UpdateLockAndNoHandlerPaintNothing) {
    frame = new CNativeMainFrame(50, 50, 300, 200, 1);
    box = new CNativePictureBox(10, 10, 80, 60, 0, true);
    ASSERT_TRUE(frame->AddChild(box));
    g_paints = 0;
    ASSERT_TRUE(ShowAndMap(*frame));
    Settle(100);
    EXPECT_EQ(g_paints, 0);  // no handler
    box->paintHandler = PaintScene;
    box->LockUpdate(true);
    box->Redraw(0, 0, -1, -1);
    // No paint is expected, so there is no event to wait for; a fixed wait gives a wrong one time
    // to arrive.
    Settle(150);
    EXPECT_EQ(g_paints, 0);
    box->LockUpdate(false);
    // The same request paints once the lock is off, which shows that the lock was what held it
    // back.
    EXPECT_TRUE(Repaint());
}
