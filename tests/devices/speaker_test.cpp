// The PC speaker on timer counter 2, rendered into 882-slot blocks of an
// 8-bit stream at 44100 Hz (0 for a high, connected output; 127 otherwise).
#include <gtest/gtest.h>

#include <vector>

#include "devices/pit8254.h"
#include "tests/devices/device_fixture.h"

namespace {

using device_fixture::CDeviceFixture;
using emu::CPit8254;
using emu::CPitChannel;

struct SpeakerFixture {
    SpeakerFixture() {
        pit = f.Add(new CPit8254, "PITC");
        pit->SetInputClock(1190000);
        EXPECT_TRUE(pit->SetModePort(0x43));
        EXPECT_TRUE(pit->Channel(2)->SetDataPort(0x42));
        pit->Channel(2)->SetSpeaker(true);
        EXPECT_TRUE(f.Start(0, true));
        EXPECT_EQ(f.busRate, 44100);
    }
    CPitChannel* Speaker() const { return pit->Channel(2); }
    // Port 61h bits 0 and 1.
    void Port61(u8 value) {
        Speaker()->SetGate(value & 1);
        Speaker()->SetOutputEnable(value & 2);
    }
    void Program(u8 control, u16 count) {
        f.out8(0x43, static_cast<u8>(0x80 | control));
        f.out8(0x42, static_cast<u8>(count));
        f.out8(0x42, static_cast<u8>(count >> 8));
    }
    const std::vector<std::vector<i32>>& Blocks() {
        EXPECT_EQ(f.sound.streams.size(), 1u);
        return f.sound.streams.at(0)->blocks;
    }
    // The samples of the blocks from index first on, in one row.
    std::vector<i32> Samples(size_t first) {
        std::vector<i32> out;
        const auto& blocks = Blocks();
        for (size_t i = first; i < blocks.size(); ++i) out.insert(out.end(), blocks[i].begin(), blocks[i].end());
        return out;
    }

    CDeviceFixture f;
    CPit8254* pit = nullptr;
};

// Lengths of the runs of equal samples.
std::vector<std::pair<i32, int>> Runs(const std::vector<i32>& samples) {
    std::vector<std::pair<i32, int>> runs;
    for (i32 s : samples) {
        if (runs.empty() || runs.back().first != s) {
            runs.push_back({s, 1});
        } else {
            ++runs.back().second;
        }
    }
    return runs;
}

TEST(Speaker, SquareWaveOf1000HzRendersAThousandPeriodsPerSecond) {
    SpeakerFixture s;
    s.Port61(0x03);
    s.Program(0x36, 1190);
    s.f.advanceSeconds(2.2);
    ASSERT_GE(s.Blocks().size(), 100u);
    EXPECT_EQ(s.Blocks()[0].size(), 882u);
    // One emulated second: 50 blocks, after the first few.
    std::vector<i32> second = s.Samples(10);
    second.resize(44100);
    int rises = 0;
    for (size_t i = 1; i < second.size(); ++i)
        if (second[i - 1] == 127 && second[i] == 0) ++rises;
    EXPECT_NEAR(rises, 1000, 20);
    for (i32 v : second) EXPECT_TRUE(v == 0 || v == 127) << v;
}

TEST(Speaker, OddSquarePeriodPutsTheExtraSampleIntoTheHighPhase) {
    SpeakerFixture s;
    s.Port61(0x03);
    s.Program(0x36, 1214);  // 44.99 samples per period: 45
    s.f.advanceSeconds(0.5);
    const auto runs = Runs(s.Samples(5));
    ASSERT_GT(runs.size(), 10u);
    for (size_t i = 1; i + 1 < runs.size(); ++i)
        EXPECT_EQ(runs[i].second, runs[i].first == 0 ? 23 : 22) << i;
}

TEST(Speaker, OutputEnableAndLevel) {
    SpeakerFixture s;
    // Gate on, speaker off: only mid values.
    s.Port61(0x01);
    s.Program(0x36, 1190);
    s.f.advanceSeconds(0.3);
    for (i32 v : s.Samples(3)) ASSERT_EQ(v, 127);
    // Gate off holds mode 3 high; with the speaker on that is the minimum.
    const size_t from = s.Blocks().size() + 2;
    s.Port61(0x02);
    s.f.advanceSeconds(0.3);
    for (i32 v : s.Samples(from)) ASSERT_EQ(v, 0);
}

TEST(Speaker, PeriodShorterThanHalfASampleHoldsItsLevel) {
    SpeakerFixture s;
    s.Port61(0x03);
    s.Program(0x36, 10);  // 0.37 samples per period
    s.f.advanceSeconds(0.3);
    const auto runs = Runs(s.Samples(3));
    EXPECT_EQ(runs.size(), 1u);
}

TEST(Speaker, Mode0RendersMidForTheCountThenTheMinimum) {
    SpeakerFixture s;
    // Mode 3 with the gate off holds the output high: the minimum.
    s.Port61(0x02);
    s.Program(0x36, 1190);
    s.f.advanceSeconds(0.1);
    s.Port61(0x03);
    s.Program(0x30, 11900);  // 10 ms: 441 samples low
    s.f.advanceSeconds(0.2);
    const auto runs = Runs(s.Samples(0));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_EQ(runs[1].first, 127);
    // One record's share of rounding either way.
    EXPECT_NEAR(runs[1].second, 441, 2);
    EXPECT_EQ(runs[2].first, 0);
}

// Sound events called by hand, with blocks of a size the test chooses.
TEST(Speaker, ChangedBlockCountRendersNothingAtTheNextEvent) {
    SpeakerFixture s;
    CPitChannel* ch = s.Speaker();
    s.Port61(0x03);
    s.Program(0x36, 1190);
    std::vector<i32> a(882, 0x7FFFFFFF), b(441, 0x7FFFFFFF), c(441, 0x7FFFFFFF);
    u64 tag = 0;
    EXPECT_TRUE(CPitChannel::OnSoundEvent(ch, a.data(), 882, 0, 255, 50, &tag));
    for (u64 i = 0; i < 882; ++i) ch->RecordSoundState(44100, i);
    EXPECT_TRUE(CPitChannel::OnSoundEvent(ch, b.data(), 441, 0, 255, 50, &tag));
    EXPECT_NE(a[0], 0x7FFFFFFF) << "the first block was rendered";
    // The new array of 441 records holds nothing yet: b stays as it was.
    EXPECT_TRUE(CPitChannel::OnSoundEvent(ch, c.data(), 441, 0, 255, 50, &tag));
    for (i32 v : b) ASSERT_EQ(v, 0x7FFFFFFF);
    // Updates slower than the blocks per second record nothing.
    ch->RecordSoundState(40, 0);
    EXPECT_TRUE(CPitChannel::OnSoundEvent(ch, a.data(), 441, 0, 255, 50, &tag));
    for (i32 v : c) ASSERT_EQ(v, 0x7FFFFFFF);
}

TEST(Speaker, StateOfTheSpeakerCounterRoundTrips) {
    SpeakerFixture s;
    s.Port61(0x03);
    s.Program(0x36, 1190);
    s.f.advanceSeconds(0.25);
    const auto state = CDeviceFixture::SaveOwn(s.Speaker());
    s.Program(0x30, 5);
    ASSERT_TRUE(CDeviceFixture::LoadOwn(s.Speaker(), state));
    EXPECT_EQ(CDeviceFixture::SaveOwn(s.Speaker()), state);
    // A plain counter's state does not load into the speaker counter.
    const auto plain = CDeviceFixture::SaveOwn(s.pit->Channel(0));
    EXPECT_FALSE(CDeviceFixture::LoadOwn(s.Speaker(), plain));
}

}  // namespace
