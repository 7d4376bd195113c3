/*
 * Checks the drawing logic that needs no display: change masks of font, pen and brush, the clip
 * rectangle, polylines, text and bitmap placement, and cursor planes. Attribute objects come from
 * a fake drawing context and report each change back to it as a mask, so the tests compare the
 * recorded masks. The placement and cursor tests call free functions and check the numbers they
 * return.
 */
#include <gtest/gtest.h>

#include "fake_native.h"
#include "foundation/bitmap.h"

using namespace gui;
using namespace gui::test;

TEST(DrawAttributes, FontChangesReportWhatChanged) {
    FakeDrawContext dc;
    CFont* f = dc.GetFont();
    EXPECT_TRUE(f->IsDefault());
    const CColorSpec red = Color(0xFFFF0000);
    struct Step {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the colour is passed as
        // an argument.
        void (*run)(CFont*, const CColorSpec&);
        std::vector<u32> masks;  // reported by this step
    } const steps[] = {
        {"face", [](CFont* f, const CColorSpec&) { f->SetFace(2); }, {kFontFace}},
        {"same face", [](CFont* f, const CColorSpec&) { f->SetFace(2); }, {}},
        {"negative size is 0", [](CFont* f, const CColorSpec&) { f->SetSize(-5); }, {}},
        {"size", [](CFont* f, const CColorSpec&) { f->SetSize(12); }, {kFontSize}},
        {"colour", [](CFont* f, const CColorSpec& c) { f->SetColorSpec(&c); }, {kFontColor}},
        {"bold sets the style", [](CFont* f, const CColorSpec&) { f->SetBoldItalic(true, false); }, {kFontStyle}},
        {"face and size", [](CFont* f, const CColorSpec&) { f->SetFaceSize(3, 9); }, {kFontFace | kFontSize}},
        {"reset", [](CFont* f, const CColorSpec&) { f->Reset(); },
         {kFontFace | kFontStyle | kFontSize | kFontColor}},
    };
    // The font is not reset between steps, so their order matters: "same face" is silent only
    // after "face", and "reset" reports all four bits because earlier steps set all four. The
    // negative size becomes 0, the size already in force, and so reports nothing.
    for (const Step& s : steps) {
        dc.fontMasks.clear();
        s.run(f, red);
        EXPECT_EQ(dc.fontMasks, s.masks) << s.what;
    }
    EXPECT_TRUE(f->IsDefault());
    // The 7 is a marker: a failed GetStyle must leave the caller's value alone.
    u32 style = 7;
    EXPECT_FALSE(f->GetStyle(&style));
    EXPECT_EQ(style, 7u);
}

TEST(DrawAttributes, ColourMakesTheFontNonDefault) {
    FakeDrawContext dc;
    const CColorSpec blue = Color(0xFF0000FF);
    dc.GetFont()->SetColorSpec(&blue);
    EXPECT_FALSE(dc.GetFont()->IsDefault());
    CColorSpec out;
    ASSERT_TRUE(dc.GetFont()->GetColorSpec(&out));
    EXPECT_EQ(out.color, 0xFF0000FFu);
}

TEST(DrawAttributes, CopyFromNotifiesOnceWithTheDifferences) {
    FakeDrawContext a, b;
    const CColorSpec green = Color(0xFF00FF00);
    b.GetFont()->Set(1, 10, &green);
    // The size already equals the source's, so the copy may report only face and colour.
    a.GetFont()->SetSize(10);
    a.fontMasks.clear();
    a.GetFont()->CopyFrom(b.GetFont());
    EXPECT_EQ(a.fontMasks, (std::vector<u32>{kFontFace | kFontColor}));
    a.fontMasks.clear();
    // Copying from itself, or from a font that is already equal, reports nothing.
    a.GetFont()->CopyFrom(a.GetFont());
    a.GetFont()->CopyFrom(b.GetFont());
    EXPECT_TRUE(a.fontMasks.empty());
    a.GetFont()->CopyFrom(nullptr);
    EXPECT_TRUE(a.GetFont()->IsDefault());
}

TEST(DrawAttributes, PenAndBrushMasks) {
    FakeDrawContext dc;
    CPen* p = dc.GetPen();
    EXPECT_TRUE(p->IsNull());
    p->SetWidth(-5);
    EXPECT_EQ(p->GetWidth(), 0);
    EXPECT_TRUE(dc.penMasks.empty());
    p->SetWidth(2);
    p->SetMode(2);
    const CColorSpec c = Color(0xFF123456);
    // Mode 2 is already set, so the mask holds colour, width and style but no mode bit.
    p->Set(&c, 3, 1, 2);
    EXPECT_EQ(dc.penMasks, (std::vector<u32>{kPenWidth, kPenMode, kPenColor | kPenWidth | kPenStyle}));
    CBrush* b = dc.GetBrush();
    EXPECT_TRUE(b->IsNull());
    b->SetSolid(&c);
    b->SetStyle(2);
    b->SetStyle(2);
    EXPECT_EQ(dc.brushMasks, (std::vector<u32>{kBrushStyle | kBrushColor, kBrushStyle}));
    b->Reset();
    EXPECT_TRUE(b->IsNull());
}

TEST(DrawContextGeneric, ClipRectangleIsNormalised) {
    FakeDrawContext dc;
    // The nines show that GetClipRect writes nothing while no clip is set.
    i32 out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(dc.GetClipRect(out));
    EXPECT_EQ(out[0], 9);
    // The corners are given in the wrong order: (30, 40) and (10, 20) must come back as (10, 20)
    // and (30, 40).
    const i32 r[4] = {30, 40, 10, 20};
    dc.SetClipRect(r);
    ASSERT_TRUE(dc.GetClipRect(out));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 30);
    EXPECT_EQ(out[3], 40);
}

TEST(DrawContextGeneric, PolylineStopsAtTheFirstFailure) {
    FakeDrawContext dc;
    const i32 pts[] = {1, 2, 3, 4, -1, 5, 6, 7};
    EXPECT_FALSE(dc.Polyline(pts, 0));
    // The count is in points, not numbers. The third point fails, so (6, 7) is never tried, and
    // the failing call is still in the record.
    EXPECT_FALSE(dc.Polyline(pts, 4));  // the fake fails a negative x
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"MoveTo 1,2", "LineTo 3,4", "LineTo -1,5"}));
    dc.calls.clear();
    EXPECT_TRUE(dc.Polyline(pts, 2));
    // Starts true so that the false afterwards proves the call wrote it; the bitmap then went
    // through the plain DrawBitmap.
    bool handled = true;
    common::CBitmap32 bmp;
    EXPECT_TRUE(dc.DrawBitmapEx(&handled, &bmp, nullptr, nullptr, nullptr));
    EXPECT_FALSE(handled);
    EXPECT_EQ(dc.bitmaps, 1);
}

TEST(DrawContextGeneric, AlignmentCodesPlaceText) {
    // A 10 x 4 text in the rectangle (0, 0)-(99, 49).
    struct Case {
        // The code is a sum of 1 left, 2 top, 4 right and 8 bottom, and an axis without a bit is
        // centred: (100 - 10) / 2 = 45 and (50 - 4) / 2 = 23. Right gives 100 - 10 = 90, bottom 50
        // - 4 = 46. Opposite sides together, as in 5 = 1 + 4 or 10 = 2 + 8, and -1 fall back to
        // the top left corner.
        int code, x, y;
    } const cases[] = {
        {0, 45, 23}, {1, 0, 23}, {2, 45, 0}, {3, 0, 0}, {4, 90, 23}, {6, 90, 0}, {8, 45, 46},
        {9, 0, 46},  {12, 90, 46}, {5, 0, 0}, {7, 0, 0}, {10, 0, 0}, {11, 0, 0}, {13, 0, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases) {
        int x, y;
        PlaceText(c.code, CRect{0, 0, 99, 49}, 10, 4, &x, &y);
        EXPECT_EQ(x, c.x) << "code " << c.code;
        EXPECT_EQ(y, c.y) << "code " << c.code;
    }
}

TEST(DrawContextGeneric, BitmapRectangles) {
    const CRect client{0, 0, 100, 80};  // right and bottom exclusive
    struct Case {
        const char* name;
        // An empty list is passed as a null pointer and means the whole area. Unlike the client,
        // these rectangles include their last row and column and may have swapped corners: {10,
        // 10, 5, 5} covers 5 to 10, which is 6 pixels each way.
        std::vector<i32> source, destination;
        bool draws;
        CBitmapBlit expected;
    } const cases[] = {
        {"whole bitmap to the client", {}, {}, true, {0, 0, 16, 16, 0, 0, 100, 80}},
        {"source {10, 10, 5, 5}", {10, 10, 5, 5}, {}, true, {5, 5, 6, 6, 0, 0, 100, 80}},
        {"source right of the bitmap", {16, 0, 20, 5}, {}, false, {}},
        {"source with negative right", {-5, 0, -1, 5}, {}, false, {}},
        {"destination left of the client", {}, {-20, 0, -1, 10}, false, {}},
        {"destination at the client's right", {}, {100, 0, 120, 10}, false, {}},
        {"destination normalised", {}, {9, 9, 0, 0}, true, {0, 0, 16, 16, 0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        CBitmapBlit b{};
        const bool draws = ResolveBitmapBlit(16, 16, c.source.empty() ? nullptr : c.source.data(),
                                             c.destination.empty() ? nullptr : c.destination.data(), client, &b);
        EXPECT_EQ(draws, c.draws) << c.name;
        if (!draws) continue;
        const CBitmapBlit& e = c.expected;
        EXPECT_EQ((std::vector<i32>{b.sx, b.sy, b.sw, b.sh, b.dx, b.dy, b.dw, b.dh}),
                  (std::vector<i32>{e.sx, e.sy, e.sw, e.sh, e.dx, e.dy, e.dw, e.dh}))
            << c.name;
    }
}

TEST(Cursors, MonochromePlanesFromAWideImage) {
    common::CBitmap32 bmp;
    // Wider than the 32 x 32 planes and less high, so one image covers both cutting and filling
    // up.
    ASSERT_TRUE(bmp.Create(40, 10));
    const u32 white = 0xFFFFFFFF, black = 0xFF000000, grey = 0xFF808080;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) bmp.SetPixelARGB(y, x, x % 3 == 0 ? &white : x % 3 == 1 ? &black : &grey);
    CCursorPlanes p;
    // White is also the transparent colour and black also the inverted one; the expected planes
    // show that the white and black rules win.
    ASSERT_TRUE(BuildCursorPlanes(&bmp, Color(white), Color(black), Color(white), Color(black), &p));
    EXPECT_EQ(p.andPlane[0], 0);  // white
    EXPECT_EQ(p.xorPlane[0], 1);
    EXPECT_EQ(p.andPlane[1], 0);  // black
    EXPECT_EQ(p.xorPlane[1], 0);
    // Grey matches no colour; with transparent equal to white the rule says
    // transparent for it.
    EXPECT_EQ(p.andPlane[2], 1);
    EXPECT_EQ(p.xorPlane[2], 0);
    // Rows 10 to 31 are transparent.
    for (int i = 10 * 32; i < 32 * 32; ++i) {
        EXPECT_EQ(p.andPlane[i], 1);
        EXPECT_EQ(p.xorPlane[i], 0);
    }
    common::CBitmap32 empty;
    EXPECT_FALSE(BuildCursorPlanes(&empty, Color(white), Color(black), Color(white), Color(black), &p));
}

TEST(Cursors, PixelsMatchingNoRuleAreTransparent) {
    common::CBitmap32 bmp;
    ASSERT_TRUE(bmp.Create(3, 1));
    const u32 a = 0xFF111111, b = 0xFF222222, c = 0xFF333333;
    bmp.SetPixelARGB(0, 0, &a);
    bmp.SetPixelARGB(0, 1, &b);
    bmp.SetPixelARGB(0, 2, &c);
    CCursorPlanes p;
    // No pixel is white, black or transparent; b is inverted.
    ASSERT_TRUE(BuildCursorPlanes(&bmp, Color(0xFFFFFFFF), Color(0xFF000000), NoColor(), Color(b), &p));
    EXPECT_EQ(p.andPlane[0], 1);
    EXPECT_EQ(p.xorPlane[0], 0);
    EXPECT_EQ(p.andPlane[1], 1);  // inverted
    EXPECT_EQ(p.xorPlane[1], 1);
    EXPECT_EQ(p.xorPlane[2], 0);
}

TEST(Cursors, SharedCountFreesOnTheLastRelease) {
    CSharedCount count;  // the owner's reference
    count.AddRef();      // a copy
    // Two references stand here, so the first release leaves one and must not ask for freeing.
    EXPECT_FALSE(count.Release());
    EXPECT_TRUE(count.Release());
}
