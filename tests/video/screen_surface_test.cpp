// The screen surface's two locks and its closing flag: a size or border
// change waits for a thread that holds the surface lock, and once the
// surface is closing the locked operations change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/screen_surface.h"

namespace {

// A surface with a pixel store of its size, sized under both locks as the
// outputs do.
class CStoreSurface : public emu::CScreenSurface {
public:
    ~CStoreSurface() override { BeginClose(); }
    bool SetSize(int width, int height, bool fits) override {
        CBothLocks hold(this);
        if (IsClosing()) return false;
        store.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        width_ = width;
        height_ = height;
        pixels_ = store.data();
        return CScreenSurface::SetSize(width, height, fits);
    }
    void Close() { BeginClose(); }
    std::vector<u32> store;
};

TEST(ScreenSurfaceLocks, ChangesWaitForTheHolderOfTheSurfaceLock) {
    CStoreSurface surface;
    const u32 red = 0xFFFF0000;
    surface.SurfaceLock().Enter();
    std::atomic<int> done{0};
    std::thread other([&] {
        surface.SetSize(64, 32, false);
        surface.SetBorderColor(&red);
        done = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(surface.GetWidth(), 0);
    // The holder itself may enter again (the locks count their depth).
    surface.RenderLock().Enter();
    surface.RenderLock().Leave();
    surface.SurfaceLock().Leave();
    other.join();
    EXPECT_EQ(surface.GetWidth(), 64);
    EXPECT_EQ(surface.GetBorderColor(), red);
    EXPECT_EQ(surface.SurfaceLock().GetHoldCount(), 0u);
    EXPECT_EQ(surface.RenderLock().GetHoldCount(), 0u);
}

TEST(ScreenSurfaceLocks, ClosingSurfaceChangesNothing) {
    CStoreSurface surface;
    ASSERT_TRUE(surface.SetSize(8, 4, false));
    const u32 blue = 0xFF0000FF;
    surface.SetBorderColor(&blue);
    surface.Close();
    EXPECT_TRUE(surface.IsClosing());
    EXPECT_FALSE(surface.SetSize(16, 16, false));
    const u32 green = 0xFF00FF00;
    surface.SetBorderColor(&green);
    surface.Reset();
    EXPECT_EQ(surface.GetWidth(), 8);
    EXPECT_EQ(surface.GetHeight(), 4);
    EXPECT_EQ(surface.GetBorderColor(), blue);
    EXPECT_EQ(surface.SurfaceLock().GetHoldCount(), 0u);
}

}  // namespace
