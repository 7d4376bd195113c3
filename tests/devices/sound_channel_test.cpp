// Sound channel queues and render placement, the square-wave generator and
// the saved sections, on the stepped fixture. The test channel takes its
// half period (TDCN) and phase-1 level (VDL1) from each record's payload and
// starts phase 1 at once, so every sample shows which record was in force.
#include "devices/sound_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/menu.h"
#include "foundation/state_archive.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using common::CNarrowString;

// Logs the hook and generator calls made by the channel, so a test can check the order and number
// of replayed records as well as the samples.
class CTestWave : public emu::CSquareWaveChannel {
public:
    // Keeps only whether the payloads were present, not the pointers, which might not outlive the
    // call. The volume is 0 when there was no payload.
    struct Hook {
        bool payload;
        bool nextPayload;
        u64 time;
        u64 nextTime;
        i32 volume;
    };

    // A call without a payload leaves the wave as it is but is still logged. A payload must hold
    // at least the 16 bytes copied here.
    void MixHook(const u8* payload, const u8* nextPayload, u64 time, u64 nextTime, u64, u32) override {
        i32 words[4] = {};
        if (payload) {
            std::memcpy(words, payload, sizeof(words));
            w_.halfPeriod = words[0];
            // Begins a full half period in phase 1, so the record's level is heard from the very
            // next sample.
            w_.left = words[0];
            w_.phase = 1;
            w_.level1 = words[1];
        }
        hooks.push_back({payload != nullptr, nextPayload != nullptr, time, nextTime, words[1]});
    }
    // Logs the request and then lets the real generator fill the buffer. The counts show into how
    // many pieces a block was split.
    void GenerateSamples(i32* buffer, i32 count) override {
        generateCalls.push_back(count);
        CSquareWaveChannel::GenerateSamples(buffer, count);
    }
    bool GetSourceRate(i32* min, i32* max) override {
        // With no fixed rate the device's setting decides. Otherwise minimum and maximum are
        // equal, which leaves a single rate to choose.
        if (fixedRate <= 0) return false;
        *min = *max = fixedRate;
        return true;
    }

    // The hooks that replayed a record (a range change calls one without).
    std::vector<Hook> Replayed() const {
        std::vector<Hook> out;
        for (const Hook& h : hooks)
            if (h.payload) out.push_back(h);
        return out;
    }

    std::vector<Hook> hooks;
    std::vector<i32> generateCalls;
    i32 fixedRate = 0;
};

// A record as the queue holds it.
Bytes Record(u64 time, u32 length, u32 extra, const std::vector<i32>& words) {
    // The header is 16 bytes: time, payload length and the extra word. The length is taken as
    // given and not computed from the words, so a test can build a record that claims more than it
    // holds.
    Bytes out(16);
    std::memcpy(out.data(), &time, 8);
    std::memcpy(out.data() + 8, &length, 4);
    std::memcpy(out.data() + 12, &extra, 4);
    for (i32 w : words) {
        // The bytes are copied as they lie in memory, which is also how the comparison with the
        // queue's buffer sees them.
        const u8* p = reinterpret_cast<const u8*>(&w);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

// One device with one test channel, started and ready for records.
struct SoundRig {
    CDeviceFixture fx;
    emu::CSoundDevice* device = nullptr;
    CTestWave* channel = nullptr;
    std::vector<i32> blocks[2];
    int next = 0;

    explicit SoundRig(i32 soundFreq = 0, i32 fixedRate = 0) {
        device = fx.Add(new emu::CSoundDevice, "SND");
        channel = new CTestWave;
        // The fixed rate and the device setting are both put in place before the start, where the
        // stream's rate is chosen.
        channel->fixedRate = fixedRate;
        device->AddChannel(channel, nullptr, nullptr);
        device->soundFreq = soundFreq;
        EXPECT_TRUE(fx.Start());
    }
    // Pushes a tone/volume record at a cycle count.
    bool Push(u64 cycle, i32 tone, i32 volume) {
        // A record is stamped with the current cycle count, so the clock is set first. It may also
        // be set back, which is how a test gets records out of order.
        fx.cpu.cycles = cycle;
        const i32 payload[4] = {tone, volume, 0, 0};
        // Hands on the channel's answer, which is false when the record did not fit into the
        // queue.
        return channel->PushCommand(payload, 16, 0);
    }
};

// Hands out a 10-slot block at cycle 0; RenderAt renders it at a later
// cycle count and hands out the other one.
struct PeriodRig : SoundRig {
    // The two blocks take turns: while one waits in the channel, the other holds the finished
    // result.
    i32 a[10];
    i32 b[10];
    // True while the channel holds a and b is free.
    bool aPending = true;
    // The first event only hands over a block and fixes the start of the period at cycle 0. The
    // logs are cleared afterwards so that they hold only what RenderAt causes.
    PeriodRig() {
        fx.cpu.cycles = 0;
        emu::CSoundChannel::OnSoundEvent(channel, a, 10, 0, 255, 50, nullptr);
        channel->hooks.clear();
        channel->generateCalls.clear();
    }
    // Handing over the next block makes the channel finish the pending one up to the given cycle,
    // so the finished block has to be picked before the event and read after it. The result is a
    // copy and survives the block's next use.
    std::vector<i32> RenderAt(u64 cycle) {
        fx.cpu.cycles = cycle;
        i32* done = aPending ? a : b;
        emu::CSoundChannel::OnSoundEvent(channel, aPending ? b : a, 10, 0, 255, 50, nullptr);
        aPending = !aPending;
        return std::vector<i32>(done, done + 10);
    }
};

// Each case pushes records in one period of 1000 cycles and compares all ten slots. Since a
// replayed record starts its own level at once, the samples show where each record was placed.
TEST(SoundChannel, RecordsTakeEffectAtTheirPositionInThePeriod) {
    struct Push {
        u64 cycle;
        i32 volume;
    };
    struct Case {
        const char* what;
        std::vector<Push> pushes;
        std::vector<i32> expected;
        // Records replayed, without the extra call for the changed range. A record dropped by the
        // replay is missing here, as in the out-of-order case, where one of two remains.
        size_t hooks;
    };
    // 10 slots over cycles 0-1000: a record at cycle c lands at slot c / 100,
    // with at least one slot of the earlier state before it.
    const Case cases[] = {
        {"no records: one call for the whole block", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"mid period", {{500, 5}}, {0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, 1},
        {"two at one cycle count: samples only before the first", {{500, 5}, {500, 6}},
         {0, 0, 0, 0, 0, 6, 6, 6, 6, 6}, 2},
        {"at the period's start: one sample of the earlier state", {{0, 4}}, {0, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 1},
        {"close together: a slot each", {{10, 1}, {20, 2}}, {0, 1, 2, 2, 2, 2, 2, 2, 2, 2}, 2},
        {"three, two sharing a time", {{200, 1}, {200, 2}, {700, 3}}, {0, 0, 2, 2, 2, 2, 2, 3, 3, 3}, 3},
        {"the last at the period's end finds the block full", {{999, 1}, {1000, 2}},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2},
        {"out of order: the later-pushed earlier record ends the replay", {{600, 5}, {300, 6}},
         {0, 0, 0, 0, 0, 0, 5, 5, 5, 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeriodRig rig;
        // A half period of 100 samples is longer than the 10-slot block, so a level can change
        // only through another record and never through the wave itself.
        for (const Push& p : c.pushes) ASSERT_TRUE(rig.Push(p.cycle, 100, p.volume));
        EXPECT_EQ(rig.RenderAt(1000), c.expected);
        // The first block's range differs from none: one hook without payloads first.
        ASSERT_FALSE(rig.channel->hooks.empty());
        EXPECT_FALSE(rig.channel->hooks[0].payload);
        EXPECT_EQ(rig.channel->hooks[0].time, 1000u);
        EXPECT_EQ(rig.channel->hooks[0].nextTime, 1000u);
        EXPECT_EQ(rig.channel->Replayed().size(), c.hooks);
        // Without records nothing splits the block, so the generator is asked once for all ten
        // slots.
        if (c.pushes.empty()) {
            EXPECT_EQ(rig.channel->generateCalls, std::vector<i32>{10});
        }
        // The last record replayed sees the period's end as its next time.
        if (!rig.channel->hooks.empty()) {
            EXPECT_FALSE(rig.channel->hooks.back().nextPayload);
            EXPECT_EQ(rig.channel->hooks.back().nextTime, 1000u);
        }
        // Both queues must end empty, also when the replay stopped early; a leftover record would
        // otherwise turn up in a later period.
        EXPECT_EQ(rig.channel->Queue(0).GetSize() + rig.channel->Queue(1).GetSize(), 0);
    }
}

// The position counts from the start of the period, not from cycle 0: 1500 in the period from 1000
// to 2000 lands at slot 5 again. The slots before it continue the level 5 of the first period.
TEST(SoundChannel, RecordsAtTheSameOffsetInTwoPeriodsArePlacedInBoth) {
    PeriodRig rig;
    ASSERT_TRUE(rig.Push(500, 100, 5));
    EXPECT_EQ(rig.RenderAt(1000), (std::vector<i32>{0, 0, 0, 0, 0, 5, 5, 5, 5, 5}));
    ASSERT_TRUE(rig.Push(1500, 100, 6));
    EXPECT_EQ(rig.RenderAt(2000), (std::vector<i32>{5, 5, 5, 5, 5, 6, 6, 6, 6, 6}));
}

TEST(SoundChannel, AFullQueueLosesAllItsRecords) {
    PeriodRig rig;
    rig.channel->SetQueueLimit(64);  // two records of 16 + 16 bytes
    ASSERT_TRUE(rig.Push(100, 100, 1));
    ASSERT_TRUE(rig.Push(200, 100, 2));
    // The third record would need 96 bytes against a limit of 64. It is refused, and the two
    // already queued are thrown away with it.
    EXPECT_FALSE(rig.Push(300, 100, 3));
    EXPECT_EQ(rig.channel->Queue(0).GetSize(), 0);
    // The queue works again right after the loss. Only this record is replayed, so the slots
    // before 400 / 100 = 4 stay silent and show no trace of levels 1 and 2.
    ASSERT_TRUE(rig.Push(400, 100, 4));
    EXPECT_EQ(rig.RenderAt(1000), (std::vector<i32>{0, 0, 0, 0, 4, 4, 4, 4, 4, 4}));
    ASSERT_EQ(rig.channel->Replayed().size(), 1u);
    EXPECT_EQ(rig.channel->Replayed()[0].time, 400u);
}

TEST(SoundChannel, ARecordLongerThanTheBytesLeftEndsTheReplay) {
    PeriodRig rig;
    ASSERT_TRUE(rig.Push(300, 100, 5));
    // Claims 100 payload bytes, holds 16.
    const Bytes cut = Record(600, 100, 0, {100, 7, 0, 0});
    // Goes straight into the queue, because PushCommand would write a matching length. The 32
    // bytes are the header of 16 and the 16 payload bytes really present.
    ASSERT_EQ(rig.channel->Queue(0).Push(cut.data(), static_cast<i64>(cut.size())), 32);
    EXPECT_EQ(rig.RenderAt(1000), (std::vector<i32>{0, 0, 0, 5, 5, 5, 5, 5, 5, 5}));
    ASSERT_EQ(rig.channel->Replayed().size(), 1u);
    // The cut record does not count as a next record, so the good one runs to the end of the
    // period at 1000.
    EXPECT_FALSE(rig.channel->Replayed()[0].nextPayload);
    EXPECT_EQ(rig.channel->Replayed()[0].nextTime, 1000u);
    // The unusable bytes are removed as well and do not stay in front of later records.
    EXPECT_EQ(rig.channel->Queue(0).GetSize(), 0);
}

TEST(SoundChannel, PushAndSampleRateEdges) {
    {
        SCOPED_TRACE("stopped channel");
        // This fixture is never started, which is what makes the channel a stopped one.
        CDeviceFixture fx;
        auto* device = fx.Add(new emu::CSoundDevice, "SND");
        auto* channel = new CTestWave;
        device->AddChannel(channel, nullptr, nullptr);
        const i32 payload[4] = {1, 2, 3, 4};
        // A stopped channel reports success but keeps nothing, so callers need not check whether
        // the machine runs.
        EXPECT_TRUE(channel->PushCommand(payload, 16, 0));
        EXPECT_EQ(channel->Queue(0).GetSize(), 0);
        EXPECT_FALSE(channel->GetState().changesPending);
        EXPECT_STREQ(channel->GetName().c_str(), "SND_CH0");
    }
    SoundRig rig;
    EXPECT_FALSE(rig.channel->GetState().changesPending);
    EXPECT_TRUE(rig.Push(5, 1, 2));
    EXPECT_TRUE(rig.channel->GetState().changesPending);
    EXPECT_EQ(rig.channel->Queue(0).GetSize(), 32);
    // A rate of 0 is refused and the old base rate of 1 stays, in the device and in its channel
    // alike.
    EXPECT_FALSE(rig.device->SetSampleRate(0));
    EXPECT_EQ(rig.device->GetBaseRate(), 1);
    EXPECT_EQ(rig.channel->GetBaseRate(), 1);
    // An accepted rate is passed on from the device to its channel.
    EXPECT_TRUE(rig.device->SetSampleRate(7));
    EXPECT_EQ(rig.channel->GetBaseRate(), 7);
    // A started channel keeps its sample width.
    EXPECT_FALSE(rig.channel->SetSampleBits(16));
}

// Drives the generator directly, without records or blocks. Each case gives the wave's registers,
// the eight samples expected from them and the registers afterwards.
TEST(SoundChannel, SquareWaveGenerator) {
    struct Case {
        const char* what;
        bool enable;
        i32 halfPeriod, left, phase;
        std::vector<i32> expected;
        // The next call goes on from these. With a half period of 3, eight samples are two full
        // halves and two samples of a third, which leaves 1 sample in phase 0.
        i32 leftAfter, phaseAfter;
    };
    const Case cases[] = {
        {"after Start: silent, the phase flips once", true, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
        {"half period 3", true, 3, 3, 0, {10, 10, 10, 20, 20, 20, 10, 10}, 1, 0},
        {"sound disabled: phase still runs", false, 3, 3, 0, {10, 10, 10, 10, 10, 10, 10, 10}, 1, 0},
        {"starting in phase 1 with one sample left", true, 2, 1, 1, {20, 10, 10, 20, 20, 10, 10, 20}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundRig rig;
        // With sound off, phase 1 is played at level 0 too, but the countdown goes on, so the wave
        // is in step when sound returns.
        rig.device->enableSound = c.enable;
        emu::CSquareWaveChannel::Wave& w = rig.channel->Regs();
        // A half period of 0 marks the case that keeps the registers as the start left them.
        if (c.halfPeriod != 0) {
            w.halfPeriod = c.halfPeriod;
            w.left = c.left;
            w.phase = c.phase;
            w.level0 = 10;
            w.level1 = 20;
        }
        // Filled with -1, a value no case expects, so a slot the generator skipped would be
        // noticed.
        std::vector<i32> out(8, -1);
        rig.channel->GenerateSamples(out.data(), 8);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(w.left, c.leftAfter);
        EXPECT_EQ(w.phase, c.phaseAfter);
    }
}

// A call that changes nothing pushes no record unless it is forced. Four calls therefore leave
// three records: the first tone, the new volume and the forced repeat of that volume.
TEST(SoundChannel, SetToneAndVolumePushOnlyChanges) {
    SoundRig rig;
    rig.fx.cpu.cycles = 77;
    rig.channel->SetTone(5, 9, false);
    rig.channel->SetTone(5, 9, false);  // unchanged: nothing
    rig.channel->SetVolume(3, 4, false);
    rig.channel->SetVolume(3, 0, true);  // forced
    common::CRingBufferStream& q = rig.channel->Queue(0);
    ASSERT_EQ(q.GetSize(), 3 * 32);
    const u8* data = q.GetBuffer();
    // The payload is tone, volume, tone parameter, volume parameter. Tone and volume always carry
    // the current values, while a parameter appears only in the record of its own change: the 9 of
    // the tone is back to 0 in the volume record.
    const Bytes expected[] = {Record(77, 16, 0, {5, 0, 9, 0}), Record(77, 16, 0, {5, 3, 0, 4}),
                              Record(77, 16, 0, {5, 3, 0, 0})};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(data + 32 * i, data + 32 * (i + 1)), expected[i]) << i;
    // The parameters are used up by the push and must not linger in the registers.
    EXPECT_EQ(rig.channel->Regs().toneParameter, 0);
    EXPECT_EQ(rig.channel->Regs().volumeParameter, 0);
}

TEST(SoundChannel, RatesFromTheSetting) {
    struct Case {
        i32 soundFreq;
        i32 fixedRate;
        int rate;
        // Slots per block are a fiftieth of the rate, for example 44100 / 50 = 882.
        int slots;
    };
    const Case cases[] = {{0, 0, 48000, 960}, {1, 0, 44100, 882}, {2, 0, 22050, 441},
                          {3, 0, 16000, 320}, {2, 48000, 48000, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundFreq);
        // In the last case the channel's fixed rate of 48000 wins over setting 2, which alone
        // would give 22050.
        SoundRig rig(c.soundFreq, c.fixedRate);
        ASSERT_EQ(rig.fx.sound.streams.size(), 1u);
        EXPECT_EQ(rig.fx.sound.streams[0]->rate, c.rate);
        EXPECT_EQ(rig.fx.sound.streams[0]->slots, c.slots);
        EXPECT_EQ(rig.fx.sound.streams[0]->bits, 8);
    }
    CDeviceFixture fx;
    auto* device = fx.Add(new emu::CSoundDevice, "SND");
    // One step above the highest setting and, further down, one below the lowest: both fall back
    // to 0.
    device->soundFreq = 4;
    EXPECT_TRUE(device->ValidateSettings(false));
    EXPECT_EQ(device->soundFreq, 0);
    device->soundFreq = -1;
    device->ValidateSettings(false);
    EXPECT_EQ(device->soundFreq, 0);
}

TEST(SoundChannel, RenderThroughTheBusClockFillsEveryBlock) {
    SoundRig rig;
    // Half a second at 100 MHz: one record at 0.1 s gives a square wave.
    rig.fx.advanceSeconds(0.1);
    const i32 payload[4] = {48, 200, 0, 0};  // 500 Hz at 48000 Hz
    ASSERT_TRUE(rig.channel->PushCommand(payload, 16, 0));
    rig.fx.advanceSeconds(0.4);
    const auto& blocks = rig.fx.sound.streams[0]->blocks;
    // Half a second holds about 25 blocks of 20 ms; a few may still be missing at either end.
    ASSERT_GE(blocks.size(), 20u);
    int edges = 0;
    for (const auto& block : blocks) {
        for (i32 v : block) EXPECT_TRUE(v == 0 || v == 200) << v;
        // Counts changes inside a block only. An edge occurs every 48 samples, 20 to a block, and
        // one of them may fall on the border between two blocks and be missed, so the bound below
        // is under the expected 300.
        for (size_t i = 1; i < block.size(); ++i) edges += block[i] != block[i - 1];
    }
    // 0.3 s or more of 500 Hz: about 300 edges.
    EXPECT_GT(edges, 250);
}

// ---- saved sections ----

struct Archive {
    common::CMemoryStream stream;
    common::CStateArchive archive{&stream};
    // Creates an empty stream before anything is written through the archive.
    Archive() { stream.Create(0); }
    Bytes Take() { return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()); }
};

Bytes ChannelGolden(i32 baseRate, i32 writeQueue, const Bytes& q0, u64 cstr, u64 clsp, u64 clsc, bool bchn,
                    i32 sizeOverride = -2, u8 version = 0) {
    // Builds the channel's section field by field. The order, tags and types must be those the
    // channel writes, since the comparison is byte by byte.
    Archive a;
    const u8 ver = version;
    // The default of -2 takes the real size, which leaves -1 free for the test of a negative size.
    const i32 s0 = sizeOverride != -2 ? sizeOverride : static_cast<i32>(q0.size());
    const i32 s1 = 0;
    a.archive.WriteMarker(CNarrowString("_SNDCH"), common::kMarkerBegin);
    a.archive.WriteU8(ver, CNarrowString("VER"));
    a.archive.WriteI32(baseRate, CNarrowString("BFRQ"));
    a.archive.WriteI32(writeQueue, CNarrowString("BFID"));
    a.archive.WriteI32(s0, CNarrowString("BFS0"));
    // The data block is left out for an empty queue. The second queue is always empty here, so
    // only its size of 0 follows.
    if (!q0.empty()) a.archive.WriteBlock(q0.data(), q0.size(), CNarrowString("BFD0"));
    a.archive.WriteI32(s1, CNarrowString("BFS1"));
    a.archive.WriteU64(cstr, CNarrowString("CSTR"));
    a.archive.WriteU64(clsp, CNarrowString("CLSP"));
    a.archive.WriteU64(clsc, CNarrowString("CLSC"));
    a.archive.WriteBool(bchn, CNarrowString("BCHN"));
    a.archive.WriteMarker(CNarrowString("_SNDCH"), common::kMarkerEnd);
    return a.Take();
}

Bytes WaveGolden(const std::vector<i32>& values) {
    // Expects eleven values, one for each tag and in the same order; a shorter list would be read
    // past its end.
    Archive a;
    const u8 ver = 0;
    // The order is part of the format. From the test below, index 4 is the spare tone word, 5 the
    // half period and 10 the level of phase 1.
    const char* tags[] = {"CDTN", "CDVL", "CDTT", "CDVT", "TDVA", "TDCN", "TDTO", "TDVL", "VDVA", "VDL0", "VDL1"};
    a.archive.WriteMarker(CNarrowString("_SQSNDCH"), common::kMarkerBegin);
    a.archive.WriteU8(ver, CNarrowString("VER"));
    for (size_t i = 0; i < 11; ++i) a.archive.WriteI32(values[i], CNarrowString(tags[i]));
    a.archive.WriteMarker(CNarrowString("_SQSNDCH"), common::kMarkerEnd);
    return a.Take();
}

// Takes its first argument by value, so appending leaves the caller's bytes alone.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool EndsWith(const Bytes& all, const Bytes& tail) {
    // The size is compared first, so that a save shorter than the golden gives false instead of an
    // iterator before the beginning.
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

TEST(SoundChannel, SavedSectionsMatchGoldens) {
    SoundRig rig;
    // A channel that has just been started saves empty queues, a CLSC with all bits set and the
    // changes flag off.
    const Bytes empty = CDeviceFixture::SaveOwn(rig.channel);
    const Bytes wave0 = WaveGolden({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(EndsWith(empty, Cat(ChannelGolden(1, 0, {}, 0, 0, ~0ull, false), wave0)));

    // The push must show up in two places of the section: as 32 bytes in the first queue and as
    // the changes flag turned on.
    ASSERT_TRUE(rig.Push(1234, 3, 9));
    emu::CSquareWaveChannel::Wave& w = rig.channel->Regs();
    // Three registers get different values, one of them negative, so that swapped fields or a lost
    // sign would show.
    w.halfPeriod = 3;
    w.level1 = -5;
    w.toneSpare = 11;
    const Bytes queued = CDeviceFixture::SaveOwn(rig.channel);
    const Bytes record = Record(1234, 16, 0, {3, 9, 0, 0});
    const Bytes tail =
        Cat(ChannelGolden(1, 0, record, 0, 0, ~0ull, true), WaveGolden({0, 0, 0, 0, 11, 3, 0, 0, 0, 0, -5}));
    ASSERT_TRUE(EndsWith(queued, tail));

    // The device's own section holds only the version and the base rate between its markers.
    Archive d;
    const u8 ver = 0;
    const i32 rate = 1;
    d.archive.WriteMarker(CNarrowString("_SNDD"), common::kMarkerBegin);
    d.archive.WriteU8(ver, CNarrowString("VER"));
    d.archive.WriteI32(rate, CNarrowString("BFRQ"));
    d.archive.WriteMarker(CNarrowString("_SNDD"), common::kMarkerEnd);
    EXPECT_TRUE(EndsWith(CDeviceFixture::SaveOwn(rig.device), d.Take()));
    rig.fx.Stop();
}

TEST(SoundChannel, AStateLoadsIntoAFreshMachineAndSavesTheSameBytes) {
    Bytes saved;
    {
        SoundRig rig;
        ASSERT_TRUE(rig.Push(1234, 3, 9));
        ASSERT_TRUE(rig.Push(1500, 4, 8));
        rig.channel->Regs().halfPeriod = 3;
        rig.channel->Regs().left = 2;
        saved = CDeviceFixture::SaveOwn(rig.channel);
    }
    SoundRig other;
    // Loading and saving again must give the same bytes, which covers each stored field without
    // naming it.
    ASSERT_TRUE(CDeviceFixture::LoadOwn(other.channel, saved));
    EXPECT_EQ(CDeviceFixture::SaveOwn(other.channel), saved);
    // No output block comes with the loaded state.
    EXPECT_EQ(other.channel->PendingBlock(), nullptr);
    EXPECT_EQ(other.channel->Queue(0).GetSize(), 64);
}

TEST(SoundChannel, BadChannelStatesAreRefusedWhole) {
    const Bytes record = Record(1234, 16, 0, {3, 9, 0, 0});
    const Bytes wave = WaveGolden({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes tail = Cat(ChannelGolden(1, 0, record, 0, 0, ~0ull, true), wave);
    // Only the record's header, 16 bytes, used with a stated size of 32 to get a queue that is
    // longer than its data.
    const Bytes half(record.begin(), record.begin() + 16);
    Bytes good;
    {
        SoundRig rig;
        ASSERT_TRUE(rig.Push(1234, 3, 9));
        good = CDeviceFixture::SaveOwn(rig.channel);
    }
    // Makes sure that the hand-built tail equals a real save. Otherwise the cases below could be
    // refused for a wrong layout instead of the fault they name.
    ASSERT_TRUE(EndsWith(good, tail));
    const Bytes head(good.begin(), good.end() - static_cast<long>(tail.size()));
    struct Case {
        const char* what;
        Bytes channel;
    };
    // Each entry spoils one field of a section that would load otherwise; the wave section joined
    // on later is valid in all of them.
    const Case cases[] = {
        {"version 1", ChannelGolden(1, 0, record, 0, 0, ~0ull, true, -2, 1)},
        {"other base rate", ChannelGolden(2, 0, record, 0, 0, ~0ull, true)},
        {"write queue 2", ChannelGolden(1, 2, record, 0, 0, ~0ull, true)},
        {"write queue -1", ChannelGolden(1, -1, record, 0, 0, ~0ull, true)},
        {"negative queue size", ChannelGolden(1, 0, {}, 0, 0, ~0ull, true, -1)},
        {"size over the block", ChannelGolden(1, 0, half, 0, 0, ~0ull, true, 32)},
    };
    SoundRig other;
    // A large limit, so that none of these cases is refused for lack of room.
    other.channel->SetQueueLimit(1 << 20);
    const Bytes before = CDeviceFixture::SaveOwn(other.channel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CDeviceFixture::LoadOwn(other.channel, Cat(Cat(head, c.channel), wave)));
        // A refused load must leave no trace, even where the bad field comes after good ones.
        EXPECT_EQ(CDeviceFixture::SaveOwn(other.channel), before);
    }
    // A queue over the channel's capacity.
    other.channel->SetQueueLimit(16);
    EXPECT_FALSE(CDeviceFixture::LoadOwn(other.channel, good));
    EXPECT_EQ(CDeviceFixture::SaveOwn(other.channel), before);
}

}  // namespace


namespace {

// A device with one native rate: minimum and maximum are equal, so its menu offers a single rate
// instead of four.
class CNative48k : public emu::CSoundDevice {
public:
    bool GetNativeRate(i32* min, i32* max) override {
        *min = *max = 48000;
        return true;
    }
};

TEST(SoundChannel, DeviceMenuOffersTheNativeRatesAndChannelSwitches) {
    struct Case {
        bool native48k;
        int channels;
        // For example two channels without a native rate: 1 switch + 4 rates + 1 separator + 2
        // channel switches = 8.
        int items;
    };
    // Switch + rates, then a separator and one switch per channel from two on.
    const Case cases[] = {{false, 1, 5}, {true, 1, 2}, {false, 2, 8}, {true, 3, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        CDeviceFixture fx;
        emu::CSoundDevice* device = c.native48k ? new CNative48k : new emu::CSoundDevice;
        fx.Add(device, "SND");
        for (int i = 0; i < c.channels; ++i) device->AddChannel(new CTestWave, nullptr, nullptr);
        common::CMenuItem menu;
        device->BuildMenu(&menu, 4);
        ASSERT_EQ(menu.GetChildCount(), 1);
        common::CMenuItemBase* sub = menu.GetChild(0);
        ASSERT_EQ(sub->GetChildCount(), c.items);
        // With a single channel there are no channel switches, and the last item would be a rate.
        if (c.channels < 2) continue;
        common::CMenuItemBase* last = sub->GetChild(c.items - 1);
        // Text ids of the channel switches run upward from 70, so the last of three channels has
        // 72.
        EXPECT_EQ(last->GetTextId(), 70 + c.channels - 1);
        EXPECT_TRUE(last->IsEnabled());
        last->Activate();
        EXPECT_FALSE(device->GetChannel(c.channels - 1)->GetChannelEnable());
        // The channel switch follows the device's main switch without the menu being built again.
        device->enableSound = false;
        EXPECT_FALSE(last->IsEnabled());
    }
}

}  // namespace
