/*
 * Exercises a hardware cursor overlay on a 640 x 480 surface, judging redraw work by the lines
 * that lose their rendered flag. The fixture starts with the surface fully marked, a test changes
 * the image or position, and Update turns that into cleared flags. Unrendered then lists the
 * cleared lines and marks the surface again, so the order change, Update, Unrendered matters. The
 * later tests compose the cursor into a line of pixels and check the saved block byte by byte.
 */
#include "video/cursor_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;

struct OverlayTest : ::testing::Test {
    void SetUp() override {
        overlay.Reset();
        // Render every line once so that marks show as lost drawn bits.
        for (int line = 0; line < surface.GetHeight(); ++line) surface.MarkLine(line);
    }
    // A 16 x 16 opaque block at the image's top left.
    void Block16() {
        // A top byte of 00 makes a pixel opaque, so the image's box becomes rows and columns 0-15.
        // A cursor at line y therefore covers y to y + 15.
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) overlay.SetCursorImagePixel(c, r, 0x00FFFFFF);
    }
    std::vector<int> Unrendered() {
        std::vector<int> lines;
        for (int line = 0; line < surface.GetHeight(); ++line)
            if (!(surface.GetLineFlags(line) & emu::CScreenSurface::kLineRendered)) lines.push_back(line);
        // Marking again clears the slate: without it, lines from one Update would show up in the
        // next result.
        for (int line = 0; line < surface.GetHeight(); ++line) surface.MarkLine(line);
        return lines;
    }
    CTestSurface surface{640, 480};
    emu::CCursorOverlay overlay;
    i32 redrawLines = 0;
};

// Both ends are included: Range(0, 15) has 16 entries, and a last below first gives none.
std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

TEST_F(OverlayTest, MovingADisabledCursorCostsNothing) {
    Block16();
    overlay.Update(&surface, &redrawLines);
    // Discards the lines owed to the new image, so that the later check sees the move alone.
    Unrendered();
    overlay.SetCursorOverlay(100, 50, false);
    EXPECT_FALSE(overlay.positionDirty);
    // The coordinates are the same as in the call before; enabling by itself has to make the
    // position dirty.
    overlay.SetCursorOverlay(100, 50, true);
    EXPECT_TRUE(overlay.positionDirty);
    redrawLines = 0;
    overlay.Update(&surface, &redrawLines);
    // The lines under the former position (0-15) and the new ones.
    std::vector<int> expected = Range(0, 15);
    // Unrendered lists lines in ascending order, so the lower, former range has to come first in
    // expected.
    const std::vector<int> moved = Range(50, 65);
    expected.insert(expected.end(), moved.begin(), moved.end());
    EXPECT_EQ(Unrendered(), expected);
    EXPECT_EQ(redrawLines, -1);
    EXPECT_EQ(overlay.shownX, 100);
    EXPECT_EQ(overlay.shownY, 50);
    EXPECT_TRUE(overlay.shownEnabled);
}

TEST_F(OverlayTest, MoveMarksTheLinesLeftAndEntered) {
    Block16();
    overlay.SetCursorOverlay(10, 100, true);
    overlay.Update(&surface, &redrawLines);
    Unrendered();
    overlay.SetCursorOverlay(10, 300, true);
    overlay.Update(&surface, &redrawLines);
    std::vector<int> expected = Range(100, 115);
    const std::vector<int> entered = Range(300, 315);
    expected.insert(expected.end(), entered.begin(), entered.end());
    EXPECT_EQ(Unrendered(), expected);
    EXPECT_EQ(overlay.dirtyFirstLine, 100);
    EXPECT_EQ(overlay.dirtyLastLine, 315);
}

TEST_F(OverlayTest, EmptyImageMarksNothingAndComposesNothing) {
    overlay.SetCursorOverlay(5, 5, true);
    // An odd starting value shows that Update leaves the count alone when there is nothing to
    // mark.
    redrawLines = 7;
    overlay.Update(&surface, &redrawLines);
    EXPECT_TRUE(Unrendered().empty());
    EXPECT_EQ(redrawLines, 7);
    std::vector<u32> line(640, 0xFF123456);
    overlay.ComposeLine(line.data(), 640, 5);
    EXPECT_EQ(line[5], 0xFF123456u);
}

TEST_F(OverlayTest, CompositionPaintsInvertsAndClips) {
    overlay.SetCursorImagePixel(0, 0, 0x00FF0000);  // red
    overlay.SetCursorImagePixel(1, 0, 0x80000000);  // invert
    overlay.SetCursorImagePixel(2, 0, 0xFF000000);  // transparent
    overlay.SetCursorImagePixel(3, 0, 0x0000FF00);
    // With x at -1, image column c lands on screen column c - 1, so the inverting pixel falls on
    // column 0.
    overlay.SetCursorOverlay(-1, 10, true);
    overlay.Update(&surface, &redrawLines);
    // The fourth element lies past the width of 3 passed below and serves as a guard.
    std::vector<u32> line(4, 0xFF102030);
    overlay.ComposeLine(line.data(), 3, 10);
    // Column -1 (red) is off the screen; column 2 lies beyond width 3.
    EXPECT_EQ(line[0], 0xFFEFDFCFu);
    // The transparent pixel leaves the line as it was, while the green one next to it is written
    // with a top byte of FF.
    EXPECT_EQ(line[1], 0xFF102030u);
    EXPECT_EQ(line[2], 0xFF00FF00u);
    EXPECT_EQ(line[3], 0xFF102030u);
    overlay.ComposeLine(line.data(), 3, 11);  // below the box
    EXPECT_EQ(line[0], 0xFFEFDFCFu);
}

TEST_F(OverlayTest, NegativeLinesWrapInTheLineFlags) {
    Block16();
    overlay.SetCursorOverlay(0, -10, true);
    overlay.Update(&surface, &redrawLines);
    // Lines -10..-1 are flags 2038-2047, outside this surface; 0-5 inside.
    // The box before the first update was empty: nothing else is marked.
    EXPECT_EQ(Unrendered(), Range(0, 5));
    // Switching the cursor off must redraw the lines it covered, or its picture would stay on the
    // screen.
    overlay.SetCursorOverlay(0, -10, false);
    overlay.Update(&surface, &redrawLines);
    EXPECT_EQ(Unrendered(), Range(0, 5));
    EXPECT_EQ(overlay.dirtyFirstLine, -10);
}

TEST_F(OverlayTest, StateBlockLayoutAndABadBoxRefused) {
    overlay.SetCursorImagePixel(3, 2, 0x00112233);
    overlay.SetCursorOverlay(-2, 7, true);
    overlay.Update(&surface, &redrawLines);
    // The EEh fill exposes bytes that Save leaves unwritten, padding included.
    std::vector<u8> block(emu::CCursorOverlay::kStateBytes, 0xEE);
    overlay.Save(block.data());
    // Pixel (3, 2) at 4 x (2 x 64 + 3); a transparent one at 0.
    EXPECT_EQ(U32Le(0x00112233), Bytes(block.begin() + 4 * 131, block.begin() + 4 * 131 + 4));
    EXPECT_EQ(U32Le(0xFF000000), Bytes(block.begin(), block.begin() + 4));
    const Bytes fields = {
        0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0,  // shown x, y
        0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0,  // x, y
        1, 1, 0, 0,                          // enables, padding
        3, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,  // box
        0, 0, 0, 0,                          // dirty flags, padding
        9, 0, 0, 0, 9, 0, 0, 0,              // marked lines 7 + 2
    };
    // The image takes 64 x 64 x 4 = 4000h bytes, and the fields follow it.
    EXPECT_EQ(Bytes(block.begin() + 0x4000, block.end()), fields);

    emu::CCursorOverlay other;
    other.Reset();
    ASSERT_TRUE(other.Load(block.data()));
    std::vector<u8> again(emu::CCursorOverlay::kStateBytes);
    other.Save(again.data());
    EXPECT_EQ(again, block);

    // The box lies at 4014h-4023h as 3, 2, 3, 2. The entries put a bound past 63 or below 0, and
    // the last one sets the first column, 4, beyond the last, 3.
    const struct {
        u32 offset;
        u32 value;
    } bad[] = {{0x4014, 64}, {0x401C, 64}, {0x4018, 0xFFFFFFFF}, {0x4020, 100}, {0x4014, 4}};
    for (const auto& b : bad) {
        std::vector<u8> broken = block;
        const Bytes v = U32Le(b.value);
        std::copy(v.begin(), v.end(), broken.begin() + b.offset);
        EXPECT_FALSE(other.Load(broken.data())) << std::hex << b.offset;
        // Saving after the refusal must still give the earlier block: a failed Load changes
        // nothing.
        other.Save(again.data());
        EXPECT_EQ(again, block);
    }
}

}  // namespace
