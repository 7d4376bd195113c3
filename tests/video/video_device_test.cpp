#include "video/video_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/bus_clock.h"
#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

// Counts the lines it is asked to render or step.
class CCountingDevice : public emu::CVideoDevice {
public:
    bool RenderLine(i32 line, i32, i32, u32* row, u32, i32) override {
        (row ? drawn : stepped).push_back(line);
        if (row) row[0] = 0xFF000000u | static_cast<u32>(line);
        return row != nullptr;
    }
    std::vector<i32> drawn, stepped;
};

struct DeviceTest : ::testing::Test {
    void SetUp() override {
        device.SetComputer(nullptr, &clock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(device.SetVideoMemory(64, 0x1FFFF));
        int minimum = 0;
        ASSERT_TRUE(device.Start(&minimum));
        device.windowBaseAddress = 0xA0000;
    }
    emu::CBusClock clock;
    CCountingDevice device;
};

TEST_F(DeviceTest, WindowRoutinesServeBytesInsideMemory) {
    const u8 v = 0x5A;
    EXPECT_TRUE(device.writeRoutine(&device, 0xA0010, 1, &v));
    EXPECT_EQ(device.VideoMemory()[0x10], 0x5A);
    u8 out = 0;
    EXPECT_TRUE(device.readRoutine(&device, 0xA0010, 1, &out, 0));
    EXPECT_EQ(out, 0x5A);
    const u16 w = 0x1234;
    EXPECT_FALSE(device.writeRoutine(&device, 0xA0010, 2, reinterpret_cast<const u8*>(&w)));
    // 64 KB of memory behind a 128 KB mask: the upper half is not memory.
    EXPECT_FALSE(device.writeRoutine(&device, 0xB0000, 1, &v));
    device.WriteWindow(0xB0000, 0x77);
    EXPECT_EQ(device.ReadWindow(0xB0000, 0), 0xFF);
    EXPECT_EQ(device.ReadWindow(0xA0010, 0), 0x5A);
    EXPECT_FALSE(device.SetVideoMemory(128, 0x1FFFF));
    EXPECT_EQ(device.VideoMemorySize(), 65536);
}

TEST_F(DeviceTest, LowRateEventsStepLinesAndStaleOnesEnd) {
    CTestSurface surface(640, 4);
    device.screen = &surface;
    *device.renderMode = 0;
    device.timing.linesPerFrame = 6;
    device.timing.outputWidth = 640;
    device.timing.outputHeight = 4;
    device.timing.linesPerEvent = 1500;
    device.timing.generation = 3;
    emu::CBusClock::CArmedEvent event;
    event.tag = 2;
    EXPECT_FALSE(emu::CVideoDevice::OnLoRenderEvent(&device, &event));
    EXPECT_TRUE(device.stepped.empty());
    event.tag = 3;
    // 1, 2, 1, 2 lines: the sixth line ends the frame.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(emu::CVideoDevice::OnLoRenderEvent(&device, &event));
    EXPECT_EQ(device.timing.currentLine, 0);
    // Lines 0-5 stepped by the events, then the frame's visible lines (the
    // surface has no pixels: stepped) and the two below them.
    EXPECT_EQ(device.stepped, (std::vector<i32>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
}

TEST_F(DeviceTest, StateSectionsAndAnotherMemorySizeRefused) {
    device.VideoMemory()[3] = 0xAB;
    const Bytes saved = SaveOwn(&device);
    const Bytes head = sb::Join({sb::Begin("_VIDP"), sb::U8Field("VER", 1),
                                 sb::Field("MSZ", 0x43, U32Le(65536)), sb::Field("MSK", 0x43, U32Le(0x1FFFF)),
                                 sb::Field("MEM", 0xC0, U32Le(65536))});
    auto at = std::search(saved.begin(), saved.end(), head.begin(), head.end());
    ASSERT_NE(at, saved.end());
    EXPECT_EQ(*(at + static_cast<long>(head.size()) + 3), 0xAB);

    emu::CBusClock otherClock, biggerClock;
    CCountingDevice other;
    other.SetComputer(nullptr, &otherClock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other.SetVideoMemory(64, 0x1FFFF));
    int minimum = 0;
    ASSERT_TRUE(other.Start(&minimum));
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.VideoMemory()[3], 0xAB);
    EXPECT_EQ(SaveOwn(&other), saved);

    CCountingDevice bigger;
    bigger.SetComputer(nullptr, &biggerClock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(bigger.SetVideoMemory(128, 0x1FFFF));
    ASSERT_TRUE(bigger.Start(&minimum));
    const Bytes before = SaveOwn(&bigger);
    EXPECT_FALSE(LoadOwn(&bigger, saved));
    EXPECT_EQ(SaveOwn(&bigger), before);
}

}  // namespace
