#include "video/video_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/bus_clock.h"
#include "tests/framework/fakes.h"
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

// A surface with a pixel store: its lines are drawn, not stepped.
class CPixelSurface : public emu::CScreenSurface {
public:
    CPixelSurface(int width, int height) : store_(static_cast<size_t>(width) * static_cast<size_t>(height)) {
        width_ = width;
        height_ = height;
        pixels_ = store_.data();
    }

private:
    std::vector<u32> store_;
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

// 80 x 25 text asks for 449 lines at 70 Hz: 31,430 lines a second. In
// scanline rendering a bus clock slower than that would draw several lines
// per event at one instant, so the lines go on the CPU's clock, one event a
// line every 33,333,333 / 31,430 = 1060.6 cycles; frame rendering, a bus
// that keeps up and a clock without a rate keep the low-rate event, of
// 31,430,000 / rate thousandths of a line.
TEST(DeviceTiming, ScanlinesOnTheCpuClockWhereTheBusFallsBehind) {
    struct Case {
        i32 renderMode;
        int busRate;  // 0: not running; 44100: the fixed rate
        bool armed;
        i32 cpuPeriod;      // 0: no CPU event
        i32 linesPerEvent;  // thousandths
    };
    const Case cases[] = {
        {1, 4000, true, 1061, 0},   {1, 22050, true, 1061, 0}, {1, 44100, true, 0, 712},
        {0, 4000, true, 0, 7857},   {0, 44100, true, 0, 712},  {1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.renderMode << ", bus " << c.busRate << " Hz");
        fakes::CFakeCpu cpu;
        fakes::CFakeMachine machine;
        machine.cpus.push_back(&cpu);
        emu::CBusClock clock;
        if (c.busRate) clock.SetFrequency(c.busRate, nullptr, c.busRate == 44100);
        CCountingDevice device;
        device.SetComputer(&machine, &clock, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(device.SetVideoMemory(64, 0x1FFFF));
        int minimum = 0;
        ASSERT_TRUE(device.Start(&minimum));
        *device.renderMode = c.renderMode;
        cpu.events.clear();
        EXPECT_EQ(device.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate), c.armed);
        ASSERT_EQ(cpu.events.size(), c.cpuPeriod ? 1u : 0u);
        EXPECT_EQ(device.timing.linesPerEvent, c.linesPerEvent);
        if (!c.cpuPeriod) continue;
        EXPECT_EQ(cpu.events[0].cycles, c.cpuPeriod);
        EXPECT_EQ(cpu.events[0].name, "_HiRenderEvent");
        // Each event is one line, drawn.
        CPixelSurface surface(720, 400);
        device.screen = &surface;
        u64 tag = cpu.events[0].tag;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(emu::CVideoDevice::OnHiRenderEvent(&device, nullptr, &tag, &cpu));
        EXPECT_EQ(device.drawn, (std::vector<i32>{0, 1, 2}));
        EXPECT_EQ(device.timing.currentLine, 3);
        device.screen = nullptr;
    }
}

}  // namespace
