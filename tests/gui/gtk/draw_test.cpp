#include <gtest/gtest.h>

#include <functional>

#include "desktop.h"
#include "foundation/bitmap.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

namespace {

// A control that paints what the test asks, on a white face.
class Canvas : public Windows::CNativeControl {
public:
    Canvas(int w, int h, std::function<void(CDrawContext*)> paint)
        : CNativeControl(0, 0, w, h, kPixels, 0), paint_(std::move(paint)) {}
    bool RepaintRect(CDrawContext* dc, const CRect& box, const CRect&, i32* measure) override {
        if (measure) return false;
        const CColorSpec white = Color(0xFFFFFFFF);
        dc->GetBrush()->SetSolid(&white);
        dc->FillRect(box.left, box.top, box.right, box.bottom);
        paint_(dc);
        ++paints;
        return true;
    }
    int paints = 0;

private:
    std::function<void(CDrawContext*)> paint_;
};

class DesktopDraw : public Desktop {
protected:
    void TearDown() override {
        if (frame && frame->IsCreated()) frame->Destroy();
        delete frame;
    }
    // Shows a frame holding the canvas and waits for its first draw.
    Canvas* Show(int w, int h, std::function<void(CDrawContext*)> paint) {
        frame = new CNativeMainFrame(50, 50, 300, 200, 1);
        auto* c = new Canvas(w, h, std::move(paint));
        EXPECT_TRUE(frame->AddChild(c));
        EXPECT_TRUE(ShowAndMap(*frame));
        EXPECT_TRUE(RunUntil([c] { return c->paints > 0; }));
        Settle(50);
        return c;
    }
    CNativeMainFrame* frame = nullptr;
};

}  // namespace

TEST_F(DesktopDraw, FillRectCoversRightAndBottomEdges) {
    Canvas* c = Show(40, 40, [](CDrawContext* dc) {
        const CColorSpec red = Color(0xFFFF0000);
        dc->GetBrush()->SetSolid(&red);
        dc->FillRect(0, 0, 9, 9);
    });
    GtkWidget* w = c->GetWidget();
    struct Probe {
        int x, y;
        u32 rgb;
    } const probes[] = {{0, 0, 0xFF0000}, {9, 9, 0xFF0000}, {9, 0, 0xFF0000}, {0, 9, 0xFF0000},
                        {10, 9, 0xFFFFFF}, {9, 10, 0xFFFFFF}, {10, 10, 0xFFFFFF}};
    for (const Probe& p : probes) EXPECT_EQ(PixelAt(w, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST_F(DesktopDraw, FillRectWithoutBrushOrDrawFails) {
    Windows::CNativeDrawContext dc;
    const CColorSpec red = Color(0xFFFF0000);
    dc.GetBrush()->SetSolid(&red);
    EXPECT_FALSE(dc.BeginDraw());  // no draw in progress
    EXPECT_FALSE(dc.FillRect(0, 0, 9, 9));
    bool emptyBrushFailed = false;
    Show(20, 20, [&](CDrawContext* d) {
        d->GetBrush()->Reset();
        emptyBrushFailed = !d->FillRect(0, 0, 9, 9);
    });
    EXPECT_TRUE(emptyBrushFailed);
}

TEST_F(DesktopDraw, BitmapSourceBlockAndMask) {
    // A 16 x 16 picture whose pixel (x, y) is x * 16 + y in the blue channel,
    // drawn from source {10, 10, 5, 5} (the 6 x 6 block from (5, 5)) to (0, 0)-(5, 5).
    common::CBitmap32 bmp;
    ASSERT_TRUE(bmp.Create(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const u32 v = 0xFF000000u | static_cast<u32>(x * 16 + y);
            bmp.SetPixelARGB(y, x, &v);
        }
    common::CBitmap1 mask;
    ASSERT_TRUE(mask.Create(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) mask.SetPixel(y, x, (x + y) % 2);
    Canvas* c = Show(60, 60, [&](CDrawContext* dc) {
        const i32 src[4] = {10, 10, 5, 5};
        const i32 dst[4] = {0, 0, 5, 5};
        dc->DrawBitmap(&bmp, src, dst, nullptr);
        const i32 dst2[4] = {20, 20, 35, 35};
        dc->DrawBitmap(&bmp, nullptr, dst2, &mask);
    });
    GtkWidget* w = c->GetWidget();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(w, x, y), static_cast<u32>((5 + x) * 16 + 5 + y)) << x << "," << y;
    EXPECT_EQ(PixelAt(w, 6, 0), 0xFFFFFFu);
    // The mask draws only its set pixels; the others keep the white face.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(w, 20 + x, 20 + y), (x + y) % 2 ? static_cast<u32>(x * 16 + y) : 0xFFFFFFu)
                << x << "," << y;
}

TEST_F(DesktopDraw, TextAlignmentByFirstInkPixel) {
    // The same text at alignment 12 (bottom-right) and 5 (top-left) in a
    // 100 x 40 rectangle: the ink moves by the free space.
    auto inkBox = [](GtkWidget* w, int x0, int y0, int x1, int y1, int* left, int* top) {
        *left = *top = -1;
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(w), a.x + x0, a.y + y0, x1 - x0 + 1,
                                                   y1 - y0 + 1);
        ASSERT_NE(pb, nullptr);
        const guchar* px = gdk_pixbuf_get_pixels(pb);
        const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
        for (int y = 0; y <= y1 - y0; ++y)
            for (int x = 0; x <= x1 - x0; ++x) {
                const guchar* p = px + y * stride + x * n;
                if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) {
                    if (*top < 0) *top = y0 + y;
                    if (*left < 0 || x0 + x < *left) *left = x0 + x;
                }
            }
        g_object_unref(pb);
    };
    i32 tw = 0, th = 0;
    Canvas* c = Show(100, 100, [&](CDrawContext* dc) {
        const common::CWideString text(u"Ig");
        dc->GetTextExtent(text, &tw, &th);
        dc->DrawTextInRect(text, 0, 0, 99, 39, 5);
        dc->DrawTextInRect(text, 0, 50, 99, 89, 12);
    });
    ASSERT_GT(tw, 0);
    int l5, t5, l12, t12;
    inkBox(c->GetWidget(), 0, 0, 99, 39, &l5, &t5);
    inkBox(c->GetWidget(), 0, 50, 99, 89, &l12, &t12);
    ASSERT_GE(l5, 0);
    ASSERT_GE(l12, 0);
    EXPECT_EQ(l12 - l5, 100 - tw);
    EXPECT_EQ(t12 - t5, 50 + 40 - th);
}

TEST_F(DesktopDraw, PenModeTwoIsExclusiveOrAndMayChangeWhileDrawing) {
    // Black block over x 0-19, white face beyond. White lines: mode 2 turns
    // black to white and white to black; after SetMode(1) they copy. A red
    // rectangle in mode 2: fill black ^ red = red, white ^ red = cyan; its
    // white outline flips those once more.
    Canvas* c = Show(60, 40, [](CDrawContext* dc) {
        const CColorSpec black = Color(0xFF000000), white = Color(0xFFFFFFFF), red = Color(0xFFFF0000);
        dc->GetBrush()->SetSolid(&black);
        dc->FillRect(0, 0, 19, 39);
        dc->GetPen()->Set(&white, 1, 1, 2);
        dc->MoveTo(0, 5);
        dc->LineTo(50, 5);
        dc->GetBrush()->SetSolid(&red);
        dc->Rectangle(0, 20, 49, 30);
        dc->GetPen()->SetMode(1);
        dc->MoveTo(0, 10);
        dc->LineTo(50, 10);
        dc->GetPen()->Set(&black, 1, 1, 2);
        dc->MoveTo(0, 15);
        dc->LineTo(50, 15);
    });
    GtkWidget* w = c->GetWidget();
    struct Probe {
        int x, y;
        u32 rgb;
    } const probes[] = {
        {10, 5, 0xFFFFFF},  {30, 5, 0x000000},   // exclusive or
        {10, 10, 0xFFFFFF}, {30, 10, 0xFFFFFF},  // copy after the mode change
        {10, 15, 0x000000}, {30, 15, 0xFFFFFF},  // black changes nothing
        {10, 25, 0xFF0000}, {30, 25, 0x00FFFF},  // fill
        {10, 20, 0x00FFFF}, {30, 20, 0xFF0000},  // outline over the fill
    };
    for (const Probe& p : probes) EXPECT_EQ(PixelAt(w, p.x, p.y), p.rgb) << p.x << "," << p.y;
}
