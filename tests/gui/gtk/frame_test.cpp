/*
 * Drives the native main frame on a live GTK display and checks its placement, its size limits,
 * full screen and the step from millimetres to pixels. Most tests build a frame from stored bounds
 * and a placement mode, show it, then compare GTK's view or the frame's own bounds with fixed
 * numbers. Those numbers rest on a 1920 x 1080 screen. The resolution override outlives a single
 * frame, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include "desktop.h"
#include "foundation/host_services.h"

using namespace gui;
using namespace gui::test;
using gui::Windows::CNativeMainFrame;

TEST_F(Desktop, PlacementModeTwoCentresOnTheScreen) {
    GdkRectangle geometry, work;
    ASSERT_TRUE(Windows::GetMonitorAreas(&geometry, &work));
    ASSERT_EQ(geometry.width, 1920) << "the rig's screen is 1920 x 1080";
    CNativeMainFrame frame(0, 0, 800, 600, 2);
    ASSERT_TRUE(ShowAndMap(frame));
    ASSERT_TRUE(RunUntil([&] {
        int x, y;
        gtk_window_get_position(GTK_WINDOW(frame.GetWidget()), &x, &y);
        // Centred on the whole screen: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. Polled,
        // because the window manager may place the window some time after it is mapped.
        return x == 560 && y == 240;
    }));
    int w, h;
    gtk_window_get_size(GTK_WINDOW(frame.GetWidget()), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // The show has used up mode 2, so it reads back as 1.
    EXPECT_EQ(frame.GetPlacementMode(), 1);
    int bx, by, bw, bh;
    frame.GetBounds(&bx, &by, &bw, &bh);
    EXPECT_EQ(bx, 560);
    EXPECT_EQ(by, 240);
    frame.Destroy();
}

TEST_F(Desktop, OversizedStoredSizeIsReduced) {
    CNativeMainFrame frame(0, 0, 2500, 1300, 2);
    ASSERT_TRUE(ShowAndMap(frame));
    int bx, by, bw, bh;
    frame.GetBounds(&bx, &by, &bw, &bh);
    EXPECT_EQ(bw, 1920);
    EXPECT_EQ(bh, 1080);
    frame.Destroy();
}

TEST_F(Desktop, MaximisedModeActsAtTheFirstShowOnly) {
    CNativeMainFrame frame(0, 0, 400, 300, 3);
    ASSERT_TRUE(frame.Start(Instance()));
    // Start creates the window but leaves the mode alone; the first Show turns 3 into 1.
    EXPECT_EQ(frame.GetPlacementMode(), 3);
    frame.Show(true);
    EXPECT_EQ(frame.GetPlacementMode(), 1);
    frame.Show(false);
    frame.Show(true);
    EXPECT_EQ(frame.GetPlacementMode(), 1);
    frame.Destroy();
}

TEST_F(Desktop, SizeLimitsHoldAgainstAResize) {
    CNativeMainFrame frame(10, 10, 500, 400, 1);
    ASSERT_TRUE(ShowAndMap(frame));
    frame.SetSizeLimits(300, 200, 0, 0);
    gtk_window_resize(GTK_WINDOW(frame.GetWidget()), 100, 100);
    Settle(200);
    int w, h;
    gtk_window_get_size(GTK_WINDOW(frame.GetWidget()), &w, &h);
    EXPECT_GE(w, 300);
    EXPECT_GE(h, 200);
    // The GTK resize above is checked against the minimum only, while SetBounds has to raise 100 x
    // 100 to exactly 300 x 200. The zero maxima therefore do not mean a largest size of zero.
    frame.SetBounds(10, 10, 100, 100, kPixels);
    int bx, by, bw, bh;
    frame.GetBounds(&bx, &by, &bw, &bh);
    EXPECT_EQ(bw, 300);
    EXPECT_EQ(bh, 200);
    frame.Destroy();
}

TEST_F(Desktop, FullScreenStateFollowsTheRequest) {
    CNativeMainFrame frame(20, 30, 640, 480, 1);
    ASSERT_TRUE(frame.SetMenu(new CMenuBar(&frame)));
    frame.GetMenu()->AddItem(u"Item");
    ASSERT_TRUE(ShowAndMap(frame));
    Settle();
    EXPECT_TRUE(frame.SetFullScreen(true, true));  // asking changes nothing
    EXPECT_FALSE(frame.IsFullScreen());
    EXPECT_TRUE(frame.SetFullScreen(true, false));
    EXPECT_TRUE(frame.IsFullScreen());
    EXPECT_FALSE(gtk_widget_get_visible(frame.GetMenuBarWidget()));
    int saved[4];
    // Order is x, y, width, height, as they were before full screen.
    frame.GetSavedBounds(saved);
    EXPECT_EQ(saved[0], 20);
    EXPECT_EQ(saved[1], 30);
    EXPECT_EQ(saved[2], 640);
    EXPECT_EQ(saved[3], 480);
    EXPECT_TRUE(frame.SetFullScreen(true, false));  // already on
    EXPECT_TRUE(frame.SetFullScreen(false, false));
    EXPECT_FALSE(frame.IsFullScreen());
    EXPECT_TRUE(gtk_widget_get_visible(frame.GetMenuBarWidget()));
    int bx, by, bw, bh;
    frame.GetBounds(&bx, &by, &bw, &bh);
    EXPECT_EQ(bx, 20);
    EXPECT_EQ(bw, 640);
    frame.Destroy();
    EXPECT_FALSE(frame.SetFullScreen(true, false));  // no window
}

TEST_F(Desktop, ResolutionOverrideSetsTheLayoutResolution) {
    struct Case {
        int dpi, layout;
    } const cases[] = {{96, 137}, {120, 138}, {144, 149}};
    for (const Case& c : cases) {
        ResetResolution();
        // Set before the frame is built and after the reset, so the previous case's resolution
        // does not carry over.
        Windows::SetScreenResolutionOverride(c.dpi);
        CNativeMainFrame frame(0, 0, 100, 100, 1);
        EXPECT_EQ(GetResolution().layoutDpiX, c.layout) << c.dpi;
        EXPECT_EQ(ShellDpiX(), c.dpi);
    }
    Windows::SetScreenResolutionOverride(0);
    ResetResolution();
    // At 96: SetBounds(10, 10, 20, 20, millimetres) gives (54, 54), 108 x 108.
    Windows::SetScreenResolutionOverride(96);
    CNativeMainFrame frame(0, 0, 100, 100, 1);
    // Uses the layout resolution of 137, not the 96 of the override: 10 / 25.4 * 137 = 53.9,
    // rounded to 54, and 20 / 25.4 * 137 = 107.9, rounded to 108.
    frame.SetBounds(10, 10, 20, 20, kMillimetres);
    int bx, by, bw, bh;
    frame.GetBounds(&bx, &by, &bw, &bh);
    EXPECT_EQ(bx, 54);
    EXPECT_EQ(by, 54);
    EXPECT_EQ(bw, 108);
    EXPECT_EQ(bh, 108);
    Windows::SetScreenResolutionOverride(0);
    ResetResolution();
}

TEST_F(Desktop, ScreenSizeComesFromThePrimaryMonitor) {
    GdkRectangle geometry, work;
    ASSERT_TRUE(Windows::GetMonitorAreas(&geometry, &work));
    int w = 0, h = 0;
    ASSERT_TRUE(common::GetScreenSize(&w, &h));
    EXPECT_EQ(w, geometry.width);
    EXPECT_EQ(h, geometry.height);
}
