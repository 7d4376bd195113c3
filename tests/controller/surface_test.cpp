// The screen surface's line state and drawing on the memory surface that
// headless runs use.
#include <gtest/gtest.h>

#include "app/outputs/memory_surface.h"

namespace {

using emu::CMemoryScreenSurface;
using emu::CScreenSurface;

TEST(ScreenSurface, MarkLineCountsEachLineOncePerFrame) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(8, 4, false));
    EXPECT_EQ(s.GetPendingLineCount(), 4);
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    EXPECT_TRUE(s.IsLineRendered(2));
    // Marked already: nothing changes.
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    // A forced re-mark consumes one unit and counts the line again; the
    // pending count is unchanged overall.
    s.ForceRemark(2);
    EXPECT_FALSE(s.IsLineRendered(2));
    s.MarkLine(2);
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    s.ForceRemark(0);
    // A line at or beyond the height is rendered without a change.
    s.MarkLine(6);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
    EXPECT_EQ(s.GetLineFlags(6), CScreenSurface::kLineRendered);
    EXPECT_EQ(s.GetFirstRenderedLine(), 2);
    EXPECT_EQ(s.GetLastRenderedLine(), 6);
    // Lines wrap at 2048.
    s.MarkLine(2048 + 1);
    EXPECT_TRUE(s.GetLineFlags(1) & CScreenSurface::kLineRendered);
    EXPECT_EQ(s.GetFirstRenderedLine(), 1);

    // Pending: 4, then 3 for line 2, 2 for line 6 (any marked line counts
    // while lines are pending), 1 for line 1; invalidating 1 and 2 adds 2.
    s.InvalidateLines(1, 2);
    EXPECT_FALSE(s.IsLineRendered(1));
    EXPECT_FALSE(s.IsLineRendered(2));
    EXPECT_EQ(s.GetPendingLineCount(), 3);
    EXPECT_EQ(s.GetChangedLineCount(), 1);
}

TEST(ScreenSurface, PresentAndFrameEnd) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(4, 3, false));
    EXPECT_TRUE(s.Present(false));  // a new surface needs presenting
    EXPECT_FALSE(s.Present(false));
    // Nothing changed: the frame end asks for nothing.
    s.EndFrame(true, 1.5f);
    EXPECT_FLOAT_EQ(s.GetAspect(), 1.5f);
    EXPECT_FALSE(s.Present(false));
    // A forced present answers true and makes the next frame all changed.
    EXPECT_TRUE(s.Present(true));
    s.EndFrame(true, 1.0f);
    EXPECT_EQ(s.GetChangedLineCount(), 3);
    for (int y = 0; y < 3; ++y) EXPECT_TRUE(s.GetLineFlags(y) & CScreenSurface::kLineChanged) << y;
    EXPECT_TRUE(s.Present(false));

    // The border colour: the current one changes nothing.
    const u32 black = CScreenSurface::kBlack;
    s.SetBorderColor(&black);
    EXPECT_FALSE(s.Present(false));
    const u32 blue = 0xFF0000FF;
    s.SetBorderColor(&blue);
    EXPECT_EQ(s.GetBorderColor(), blue);
    EXPECT_TRUE(s.Present(false));
    s.Reset();
    EXPECT_EQ(s.GetBorderColor(), black);
    EXPECT_EQ(s.GetWidth(), 0);
}

TEST(ScreenSurface, DrawBitmaskClipsAtTheEdges) {
    CMemoryScreenSurface s;
    ASSERT_TRUE(s.SetSize(8, 2, false));
    const u32 fg = 0xFFFFFFFF, bg = 0xFF000000;
    // Right to left from column 3, bit 0 first: 1, 0, 1, 1.
    EXPECT_EQ(s.DrawBitmask(3, 0, -4, 1, 0b1101, &fg, &bg), 4);
    EXPECT_EQ(s.GetPixel(3, 0), fg);
    EXPECT_EQ(s.GetPixel(2, 0), bg);
    EXPECT_EQ(s.GetPixel(1, 0), fg);
    EXPECT_EQ(s.GetPixel(0, 0), fg);
    // Right beyond the surface: starts at the last column, the clipped bits
    // dropped uncounted (bits 0-1 for columns 9 and 8).
    EXPECT_EQ(s.DrawBitmask(9, 1, -4, 1, 0b0100, &fg, &bg), 2);
    EXPECT_EQ(s.GetPixel(7, 1), fg);
    EXPECT_EQ(s.GetPixel(6, 1), bg);
    // A row outside counts its full width.
    EXPECT_EQ(s.DrawBitmask(3, 5, -4, 1, ~0ull, &fg, &bg), 4);
    EXPECT_EQ(s.DrawBitmask(3, 0, 4, 1, ~0ull, &fg, &bg), 0);
    EXPECT_EQ(s.DrawBitmask(3, 0, -4, 0, ~0ull, &fg, &bg), 0);
    // At most 64 pixels.
    EXPECT_EQ(s.DrawBitmask(7, -20, -8, 30, ~0ull, &fg, &bg), 64);
}

TEST(ScreenSurface, MemorySurfaceSizes) {
    struct Case {
        int w, h;
        bool ok;
    };
    const Case cases[] = {{640, 480, true}, {2048, 2047, true}, {2049, 10, false}, {10, 2048, false},
                          {0, 10, false},   {10, -1, false}};
    for (const Case& c : cases) {
        CMemoryScreenSurface s;
        EXPECT_EQ(s.SetSize(c.w, c.h, false), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(s.HasSize(c.w, c.h), c.ok);
    }
    emu::CNoRenderingSurface none;
    EXPECT_FALSE(none.SetSize(640, 480, false));
    EXPECT_EQ(none.GetHeight(), 0);
    EXPECT_FALSE(none.IsLineRendered(0));
}

}  // namespace
