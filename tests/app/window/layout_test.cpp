// The window outputs' arithmetic without a display: where the picture goes
// and how window pixels map back, the size limits, and the frame hand-over
// between a rendering thread and a drawing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "app/window/screen_layout.h"
#include "app/window/triple_buffer.h"
#include "app/window/window_output.h"

using emu::CPictureLayout;
using emu::CScreenRect;
using emu::LayoutPicture;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Worked by hand from the layout rules; 4/3 is the float 1.33333337.
TEST(ScreenLayout, DestinationAndFactors) {
    struct Case {
        const char* what;
        int w, h;
        CScreenRect client;
        float aspect;
        int mode;
        CScreenRect expected;
        double fx, fy;
    };
    const float a43 = 4.0f / 3.0f;
    const Case cases[] = {
        // H' = trunc(479.99998) = 479; rx 1.25 <= ry 1.2526: DH = nearest(598.75).
        {"fit 4/3", 640, 480, {0, 0, 800, 600}, a43, 0, {0, 0, 800, 599}, 640.0 / 800, 479.0 / 599},
        {"fit, no aspect", 640, 400, {0, 0, 800, 600}, 0, 0, {0, 50, 800, 550}, 0.8, 0.8},
        // kx 1, ky floor(2.895) 2; nx floor(3.5) 3, ny floor(3.2) 3 overshoots: 2.
        {"whole 640x200 4/3", 640, 200, {0, 0, 1920, 1080}, a43, 1, {320, 140, 1600, 940}, 0.5, 0.5},
        {"whole x2", 320, 200, {0, 0, 640, 400}, 0, 1, {0, 0, 640, 400}, 0.5, 0.5},
        {"whole x1", 640, 400, {0, 0, 640, 400}, 0, 1, {0, 0, 640, 400}, 1.0, 1.0},
        // nx floor(2.06) 2 overshoots 1000: 1; ny floor(2.17) 2 overshoots: 1.
        {"whole, multiples step down", 640, 480, {0, 0, 1000, 800}, 0, 1, {180, 160, 820, 640}, 1.0, 1.0},
        // Larger than the client: fitted; rx 0.8 > ry 0.667, DW = nearest(533.3).
        {"whole too large: fit", 800, 600, {0, 0, 640, 400}, 0, 1, {53, 0, 586, 400}, 800.0 / 533, 1.5},
        // W < H: W' = trunc(1 x 400) = 400; rx 2 > ry 1.5: DW = 600.
        {"fit, W < H", 200, 400, {0, 0, 800, 600}, 1.0f, 0, {100, 0, 700, 600}, 400.0 / 600, 400.0 / 600},
        {"offset client", 640, 400, {10, 20, 810, 620}, 0, 0, {10, 70, 810, 570}, 0.8, 0.8},
        {"NaN aspect as none", 640, 400, {0, 0, 800, 600}, kNaN, 0, {0, 50, 800, 550}, 0.8, 0.8},
        {"infinite aspect as none", 640, 400, {0, 0, 800, 600}, kInf, 0, {0, 50, 800, 550}, 0.8, 0.8},
        {"negative aspect as none", 640, 400, {0, 0, 800, 600}, -1.5f, 0, {0, 50, 800, 550}, 0.8, 0.8},
        {"NaN aspect, whole", 320, 200, {0, 0, 640, 400}, kNaN, 1, {0, 0, 640, 400}, 0.5, 0.5},
        // trunc(640 / 1e-30) is no size: none.
        {"tiny aspect as none", 640, 400, {0, 0, 800, 600}, 1e-30f, 0, {0, 50, 800, 550}, 0.8, 0.8},
        {"empty client", 640, 400, {0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}, 1.0, 1.0},
        {"no picture", 0, 0, {0, 0, 800, 600}, 0, 0, {0, 0, 800, 600}, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CPictureLayout l = LayoutPicture(c.w, c.h, c.client, c.aspect, c.mode);
        EXPECT_EQ(l.destination.left, c.expected.left);
        EXPECT_EQ(l.destination.top, c.expected.top);
        EXPECT_EQ(l.destination.right, c.expected.right);
        EXPECT_EQ(l.destination.bottom, c.expected.bottom);
        EXPECT_DOUBLE_EQ(l.factorX, c.fx);
        EXPECT_DOUBLE_EQ(l.factorY, c.fy);
    }
}

TEST(ScreenLayout, SizeLimitsAndUnattachedOutputs) {
    struct Case {
        int w, h;
        bool ok;
    };
    const Case cases[] = {{2048, 2047, true}, {0, 0, true},      {2049, 1, false},  {1, 2048, false},
                          {65535, 65535, false}, {-1, 10, false}, {10, -1, false}};
    for (const Case& c : cases) EXPECT_EQ(emu::IsOutputSizeAllowed(c.w, c.h), c.ok) << c.w << " x " << c.h;
    // Without a window no size is taken; the mapping starts at 1:1.
    emu::CGdiScreenOutput gdi;
    EXPECT_FALSE(gdi.SetSize(640, 400, false));
    EXPECT_EQ(gdi.GetWidth(), 0);
    EXPECT_EQ(gdi.GetPixels(), nullptr);
    double x = 0, y = 0;
    EXPECT_TRUE(gdi.MapPoint(7, -3, &x, &y));
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(y, -3.0);
    EXPECT_FALSE(gdi.Present(true));
    int l, t, r, b;
    EXPECT_FALSE(gdi.GetOutputRect(&l, &t, &r, &b));
    std::unique_ptr<emu::CScreenSurface> fresh(gdi.CreateNew());
    EXPECT_STREQ(fresh->GetName(), "WinGDI");
    EXPECT_EQ(fresh->GetKind(), -1);
    emu::CNoDrawScreenOutput none;
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_EQ(none.CreateNew(), nullptr);
    EXPECT_STREQ(none.GetName(), "No Draw");
}

// A producer renders 10,000 frames, each filled with its number, and
// resizes now and then (as the adapter does on its thread), while this
// thread draws: every buffer drawn holds one number throughout, numbers
// never go back, and after the producer stops the last frame is drawn.
TEST(TripleBuffer, EveryDrawnBufferIsOneWholeFrame) {
    constexpr u32 kFrames = 10000;
    constexpr u32 kBlack = 0xFF000000;
    emu::CTripleBuffer frames;
    std::mutex surfaceLock, renderLock;
    int width = 64, height = 40;
    ASSERT_TRUE(frames.Resize(width, height));
    std::atomic<bool> done{false};
    std::atomic<int> resizeFaults{0};
    std::thread producer([&] {
        std::vector<u32> store(static_cast<size_t>(width * height));
        for (u32 n = 1; n <= kFrames; ++n) {
            if (n % 2500 == 0) {
                std::scoped_lock both(surfaceLock, renderLock);
                width += 8, height += 2;
                if (!frames.Resize(width, height)) ++resizeFaults;
                store.assign(static_cast<size_t>(width * height), 0);
                // All three anew at the new size, opaque black.
                for (int i = 0; i < 3; ++i) {
                    const u32* b = frames.Buffer(i);
                    if (!std::all_of(b, b + width * height, [](u32 v) { return v == kBlack; })) ++resizeFaults;
                }
            }
            std::fill(store.begin(), store.end(), n);
            std::lock_guard<std::mutex> render(renderLock);
            frames.Publish(store.data());
        }
        done = true;
    });
    u32 last = 0;
    int draws = 0, torn = 0, back = 0;
    auto draw = [&] {
        std::lock_guard<std::mutex> surface(surfaceLock);
        const u32* p = frames.Acquire();
        const size_t count = static_cast<size_t>(frames.GetWidth() * frames.GetHeight());
        const u32 first = p[0];
        if (!std::all_of(p, p + count, [first](u32 v) { return v == first; })) ++torn;
        // A resize starts black again; numbers otherwise never go back.
        if (first != kBlack) {
            if (first < last) ++back;
            last = first;
        }
        ++draws;
    };
    while (!done.load()) draw();
    producer.join();
    draw();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(resizeFaults.load(), 0);
    EXPECT_EQ(last, kFrames);
    EXPECT_GT(draws, 1);
    // A draw with no new frame shows the same whole frame again.
    {
        std::lock_guard<std::mutex> surface(surfaceLock);
        EXPECT_EQ(frames.Acquire()[0], kFrames);
    }
}

}  // namespace
