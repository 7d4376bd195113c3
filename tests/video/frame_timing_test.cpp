/*
 * Checks how a screen's line count and frame rate become timer events, from either a bus clock or
 * the CPU clock. The fake sink records what SetFrameTiming arms and answers with the rate the bus
 * grants, from which the timing works out thousandths of a line per event. TakeLowRateLines then
 * hands these out as whole lines. Each new arming carries a new generation as its tag, so that an
 * event from a former timing can be told as stale. The last test compares the saved state with
 * bytes built by hand.
 */
#include "video/frame_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

// A bus clock of a fixed rate: it fires at most that often.
struct CSink : emu::CFrameEventSink {
    i32 ScheduleBusEvent(int kind, i64 rate, u64 tag) override {
        // Recorded before the refusal check, so armed counts refused requests too.
        armed.push_back({kind, rate, tag});
        // A granted rate of 0 means that the event was refused.
        if (refuse) return 0;
        // The bus clock's own way: an event every whole number of ticks.
        if (wholeTicks) return static_cast<i32>(busRate / std::max<i64>(1, (busRate + rate / 2) / rate));
        return static_cast<i32>(std::min<i64>(rate, busRate));
    }
    bool AddCpuEvent(u64 period, u64 tag) override {
        cpuPeriods.push_back(period);
        cpuTags.push_back(tag);
        return true;
    }
    // Dividing this by lines x frames gives the CPU period in cycles.
    u64 CpuFrequency() override { return 100000000; }
    struct Armed {
        int kind;
        i64 rate;
        u64 tag;
    };
    std::vector<Armed> armed;
    std::vector<u64> cpuPeriods, cpuTags;
    // Above the 31,430 and 31,500 lines a second of the usual modes here, so those are granted in
    // full unless a test lowers it.
    i64 busRate = 44100;
    bool refuse = false;
    // Rounds the period to whole bus ticks, which can grant more than was asked: for 31,430 at
    // 44,100, (44100 + 15715) / 31430 = 1 tick, so 44,100 events a second.
    bool wholeTicks = false;
};

TEST(FrameTimingTest, LowRateEventsCarryTheLinesTheBusCannotFire) {
    emu::CFrameTiming t;
    CSink sink;
    // 80 x 25 text: 449 lines at 70 Hz, 31,430 lines a second fit a 44.1 kHz bus.
    ASSERT_TRUE(t.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    // The bus grants the full 31,430, and 31430 x 1000 / 31430 = 1000, one line per event.
    EXPECT_EQ(t.linesPerEvent, 1000);
    EXPECT_EQ(t.TakeLowRateLines(), 1);
    // 1,500 thousandths per event: 1, 2, 1, 2 lines.
    emu::CFrameTiming slow;
    sink.busRate = 20953;  // 31430 x 1000 / 20953 = 1500.02
    ASSERT_TRUE(slow.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    EXPECT_EQ(slow.linesPerEvent, 1500);
    std::vector<i32> lines;
    // The thousandths left over carry to the next call: 1500 gives 1 and leaves 500, then 500 +
    // 1500 = 2000 gives 2 and leaves 0.
    for (int i = 0; i < 4; ++i) lines.push_back(slow.TakeLowRateLines());
    EXPECT_EQ(lines, (std::vector<i32>{1, 2, 1, 2}));
    // A bus faster than the lines: 31,430,000 / 44,100 = 712 thousandths, so
    // 0, 1, 1, 0, 1, 1, 0 lines (712, 1424, 1136, 848, 1560, 1272, 984), and
    // a second of events gives 44,100 x 0.712 = 31,399 lines: 69.9 frames of
    // 449, the mode's 70 Hz but for the truncated thousandths.
    emu::CFrameTiming fast;
    sink.busRate = 44100;
    sink.wholeTicks = true;
    ASSERT_TRUE(fast.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    // An assertion that stops the test, since the counts below rest on this value.
    ASSERT_EQ(fast.linesPerEvent, 712);
    lines.clear();
    for (int i = 0; i < 7; ++i) lines.push_back(fast.TakeLowRateLines());
    EXPECT_EQ(lines, (std::vector<i32>{0, 1, 1, 0, 1, 1, 0}));
    // The seven calls above already gave 0 + 1 + 1 + 0 + 1 + 1 + 0 = 4 lines, so the loop starts
    // at event 7.
    i64 total = 4;
    for (int i = 7; i < 44100; ++i) total += fast.TakeLowRateLines();
    EXPECT_EQ(total, 31399);
    sink.wholeTicks = false;
    // Rates past 32 bits are worked out in 64.
    sink.busRate = 1;
    ASSERT_TRUE(t.SetFrameTiming(720, 400, 100000, 100000, emu::CFrameTiming::kLowRate, &sink));
    // 100,000 x 100,000 lines a second on a bus of 1 Hz would be 10^13 thousandths per event; the
    // result stops at the largest i32 instead of wrapping.
    EXPECT_EQ(t.linesPerEvent, std::numeric_limits<i32>::max());
}

TEST(FrameTimingTest, GenerationsAndRearming) {
    emu::CFrameTiming t;
    CSink sink;
    ASSERT_TRUE(t.SetFrameTiming(640, 480, 525, 60, emu::CFrameTiming::kLowRate, &sink));
    EXPECT_TRUE(t.IsCurrent(1));
    ASSERT_EQ(sink.armed.size(), 1u);
    EXPECT_EQ(sink.armed[0].tag, 1u);
    // The same timing keeps the event and takes the new size.
    ASSERT_TRUE(t.SetFrameTiming(800, 600, 525, 60, emu::CFrameTiming::kLowRate, &sink));
    // Still one entry: lines, rate and mode are unchanged, so a second event would only double the
    // first.
    EXPECT_EQ(sink.armed.size(), 1u);
    EXPECT_EQ(t.outputWidth, 800);
    // A refused arming keeps the old event valid.
    sink.refuse = true;
    EXPECT_FALSE(t.SetFrameTiming(800, 600, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    // The generation moves on only after a successful arming; otherwise a refusal would leave no
    // valid event at all.
    EXPECT_TRUE(t.IsCurrent(1));
    // CPU-timed with no lines: nothing armed, the old event goes stale.
    sink.refuse = false;
    // Zero lines leave no period to divide by, yet the call succeeds and the generation steps to
    // 2.
    ASSERT_TRUE(t.SetFrameTiming(800, 600, 0, 60, emu::CFrameTiming::kCpu, &sink));
    EXPECT_TRUE(sink.cpuPeriods.empty());
    EXPECT_FALSE(t.IsCurrent(1));
    EXPECT_TRUE(t.IsCurrent(2));
    // 100 MHz / (449 x 70) = 3181.6 cycles.
    ASSERT_TRUE(t.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kCpu, &sink));
    // The period is 3182, not the truncated 3181.
    EXPECT_EQ(sink.cpuPeriods, (std::vector<u64>{3182}));
    EXPECT_EQ(sink.cpuTags, (std::vector<u64>{3}));
    // Mode 3 is unknown and a width of -1 is out of range; both are refused.
    EXPECT_FALSE(t.SetFrameTiming(720, 400, 449, 71, 3, &sink));
    EXPECT_FALSE(t.SetFrameTiming(-1, 400, 449, 70, emu::CFrameTiming::kCpu, &sink));
}

TEST(FrameTimingTest, DefaultAspectFromTheScreen) {
    struct Case {
        bool known;
        i32 w, h;
        float aspect;
    };
    // The listed shapes up to 16:10 give 4:3 and the wider ones give more. With the screen
    // unknown, 1920 x 1080 gives 4:3 as well.
    const Case cases[] = {
        {true, 1920, 1080, 1.4054568f}, {true, 2560, 1080, 1.6228817f}, {true, 3840, 1080, 1.6666666f},
        {true, 1280, 1024, 1.3333334f}, {true, 1680, 1050, 1.3333334f}, {true, 320, 200, 1.3333334f},
        {false, 1920, 1080, 1.3333334f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(emu::CFrameTiming::DefaultAspect(c.known, c.w, c.h), c.aspect);
    // Index 0 passes the given default through, while index 2 ignores it.
    EXPECT_FLOAT_EQ(emu::CFrameTiming::AspectOfIndex(0, 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(emu::CFrameTiming::AspectOfIndex(2, 1.5f), 1.4333333f);
}

Bytes Save(const emu::CFrameTiming& t) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive archive(&stream);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(t.Save(&archive));
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool Load(emu::CFrameTiming& t, const Bytes& bytes) {
    common::CMemoryStream stream;
    stream.Create(static_cast<i64>(bytes.size()));
    stream.Write(bytes.data(), static_cast<i64>(bytes.size()));
    // The archive has to read from the first byte, not from where the writing ended.
    stream.Seek(0);
    common::CStateArchive archive(&stream);
    return t.Load(&archive, true);
}

// Builds the expected section independently of Save. Only the version, height and aspect vary, as
// those are the fields the refusals spoil; the rest matches the state set up in the test.
Bytes Section(u8 version, i32 height, double aspect) {
    u8 image[8];
    // The aspect is stored as the eight bytes of a double; 1.5 is exact in binary, so the
    // comparison does not hang on rounding.
    std::memcpy(image, &aspect, 8);
    auto i32f = [](const char* tag, i32 v) { return sb::Field(tag, 0x43, U32Le(static_cast<u32>(v))); };
    return sb::Join({sb::Begin("_VIDD"), sb::U8Field("VER", version), i32f("SCSW", 720), i32f("SCSH", height),
                     i32f("SCLN", 12), sb::Field("RNDT", 0x47, {2, 0, 0, 0, 0, 0, 0, 0}),
                     sb::BlockField("APCT", Bytes(image, image + 8)), i32f("TMOD", 0), i32f("T0SC", 449),
                     i32f("T0FR", 70), i32f("T0SP", 0), i32f("T0SZ", 1000), i32f("LGRI", 3), sb::End("_VIDD")});
}

TEST(FrameTimingTest, StateBytesAndRefusals) {
    emu::CFrameTiming t;
    CSink sink;
    ASSERT_TRUE(t.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    ASSERT_TRUE(t.SetFrameTiming(720, 400, 449, 70, emu::CFrameTiming::kLowRate, &sink));
    // Distinct values are set by hand, so that two fields swapped in the section would show.
    t.generation = 2;
    t.currentLine = 12;
    t.tickIndex = 3;
    t.aspect = 1.5f;
    EXPECT_EQ(Save(t), Section(1, 400, 1.5));

    emu::CFrameTiming loaded;
    ASSERT_TRUE(Load(loaded, Section(1, 400, 1.5)));
    EXPECT_EQ(Save(loaded), Section(1, 400, 1.5));
    const Bytes before = Save(loaded);
    // In turn: an unknown version, a negative height, and aspects that are zero, not a number and
    // negative.
    for (const Bytes& bad : {Section(2, 400, 1.5), Section(1, -1, 1.5), Section(1, 400, 0.0),
                             Section(1, 400, std::nan("")), Section(1, 400, -2.0)}) {
        EXPECT_FALSE(Load(loaded, bad));
        // A refused load must leave the former state whole, not half replaced.
        EXPECT_EQ(Save(loaded), before);
    }
}

}  // namespace
