// The silent sound output: block geometry, refused parameters, and the
// conversion of the mix buffers, which lags one block behind the mixer; the
// queue a host output keeps: drops, top-ups and refills.
#include <gtest/gtest.h>

#include <vector>

#include "framework/sound_output.h"

namespace {

using emu::CSoundOutput;

TEST(SilentOutput, OpenGivesBlocksOfOneFiftiethSecond) {
    struct Case {
        int rate;
        u8 bits;
        int blocks;
        bool ok;
        int blockBytes, samples;
    };
    const Case cases[] = {
        {48000, 8, 50, true, 960, 960},
        {44100, 16, 50, true, 1764, 882},
        // Not a multiple of the block count: fine without a host device.
        {44100, 8, 64, true, 689, 689},
        {0, 8, 50, false, 0, 0},
        {-1, 8, 50, false, 0, 0},
        {44100, 12, 50, false, 0, 0},
        {44100, 8, 0, false, 0, 0},
        {40, 8, 50, false, 0, 0},
    };
    for (const Case& c : cases) {
        CSoundOutput out;
        EXPECT_EQ(out.Open(c.rate, c.bits, c.blocks), c.ok) << c.rate << " " << int(c.bits) << " " << c.blocks;
        EXPECT_EQ(out.GetBlockBytes(), c.blockBytes);
        EXPECT_EQ(out.GetSamplesPerBlock(), c.samples);
        if (c.ok) {
            EXPECT_EQ(out.GetBlockCount(), c.blocks);
            // Open twice is refused.
            EXPECT_FALSE(out.Open(c.rate, c.bits, c.blocks));
        }
    }
    CSoundOutput out;
    EXPECT_TRUE(out.IsSilent());
    EXPECT_STREQ(out.GetName(), "No Sound");
    EXPECT_EQ(out.GetMixBuffer(nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(out.CreateNew(), nullptr);
}

TEST(SilentOutput, CommitsConvertTheBufferHandedOutBefore) {
    CSoundOutput out;
    ASSERT_TRUE(out.Open(1000, 16, 50));  // 20 samples a block
    int count = 0, low = 0, high = 0;
    i32* first = out.GetMixBuffer(&count, &low, &high);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(low, -32768);
    EXPECT_EQ(high, 32767);
    for (int i = 0; i < count; ++i) first[i] = 1000 + i;
    // The first commit converts the untouched buffer: the low limit.
    out.CommitMixBuffer();
    auto sample = [&](int block, int i) {
        const u8* b = out.GetBlock(block);
        return static_cast<i16>(b[2 * i] | b[2 * i + 1] << 8);
    };
    const int firstBlock = (out.GetCurrentBlock() + out.GetBlockCount() - 1) % out.GetBlockCount();
    for (int i = 0; i < count; ++i) EXPECT_EQ(sample(firstBlock, i), -32768) << i;

    i32* second = out.GetMixBuffer(&count, &low, &high);
    ASSERT_NE(second, first);
    second[0] = 7;
    out.CommitMixBuffer();
    const int block = (out.GetCurrentBlock() + out.GetBlockCount() - 1) % out.GetBlockCount();
    for (int i = 0; i < count; ++i) EXPECT_EQ(sample(block, i), 1000 + i) << i;
    // Converted slots are empty again.
    for (int i = 0; i < count; ++i) EXPECT_EQ(first[i], CSoundOutput::kEmptySlot) << i;
}

TEST(SilentOutput, EmptyAndOutOfRangeSlotsRepeatTheLastSample) {
    CSoundOutput out;
    ASSERT_TRUE(out.Open(500, 8, 50));  // 10 samples a block, 0..255
    int count = 0, low = 0, high = 0;
    i32* a = out.GetMixBuffer(&count, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    a[0] = 40;
    a[1] = 300;  // above the range
    a[2] = -1;   // below it
    a[3] = 60;
    // slots 4-9 stay empty
    out.CommitMixBuffer();
    out.GetMixBuffer(&count, &low, &high);
    out.CommitMixBuffer();
    const int block = (out.GetCurrentBlock() + out.GetBlockCount() - 1) % out.GetBlockCount();
    const u8* b = out.GetBlock(block);
    const std::vector<u8> expected = {40, 40, 40, 60, 60, 60, 60, 60, 60, 60};
    EXPECT_EQ(std::vector<u8>(b, b + 10), expected);
    // Out-of-range samples stay in the mix buffer; good ones are emptied.
    EXPECT_EQ(a[0], CSoundOutput::kEmptySlot);
    EXPECT_EQ(a[1], 300);
    EXPECT_EQ(a[2], -1);
}

TEST(SilentOutput, SilenceZeroesEveryBlockAndCloseEmpties) {
    CSoundOutput out;
    ASSERT_TRUE(out.Open(500, 8, 50));
    out.Silence();
    EXPECT_TRUE(out.IsSilenced());
    for (int k = 0; k < out.GetBlockCount(); ++k)
        for (int i = 0; i < out.GetBlockBytes(); ++i) ASSERT_EQ(out.GetBlock(k)[i], 0);
    out.GetMixBuffer(nullptr, nullptr, nullptr);
    out.CommitMixBuffer();
    EXPECT_FALSE(out.IsSilenced());
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.GetBlockBytes(), 0);
    EXPECT_EQ(out.GetMixBuffer(nullptr, nullptr, nullptr), nullptr);
    out.CommitMixBuffer();  // nothing to do
    EXPECT_TRUE(out.Open(500, 8, 50));
}

// A host output whose device takes every block (or none) and keeps their
// indexes; a played block is reported through OnBlockDone.
class CQueueOutput : public emu::CHostSoundOutput {
public:
    bool SubmitBlock(int index) override {
        if (refuse) return false;
        queued.push_back(index);
        return true;
    }
    std::vector<int> queued;
    bool refuse = false;
};

// One block of the mixer holding only v (10 samples at 500 Hz, 8 bits).
void MixAndCommit(CQueueOutput& out, i32 v) {
    int count = 0;
    i32* mix = out.GetMixBuffer(&count, nullptr, nullptr);
    for (int i = 0; i < count; ++i) mix[i] = v;
    out.CommitMixBuffer();
}

TEST(HostOutputQueue, CommitsTopUpDropAndRefill) {
    CQueueOutput out;
    EXPECT_FALSE(out.IsSilent());
    ASSERT_TRUE(out.Open(500, 8, 50));
    // Each step: what happens, blocks played before it, then the indexes
    // queued by it. 50 blocks a second: fresh blocks drop at 50 / 6 = 8 in
    // flight; a commit tops a queue of e blocks up to 6; a refill keeps 4.
    struct Step {
        const char* what;
        bool commit;  // else one block played
        i32 value;
        std::vector<int> queued;
    };
    const Step steps[] = {
        {"0 in flight: the fresh block and five copies", true, 10, {0, 1, 2, 3, 4, 5}},
        {"6 in flight: the fresh block alone", true, 20, {6}},
        {"7 in flight: the fresh block alone", true, 30, {7}},
        {"8 in flight: dropped", true, 40, {}},
        {"played: 7 in flight", false, 0, {}},
        {"played: 6", false, 0, {}},
        {"played: 5", false, 0, {}},
        {"played: 4", false, 0, {}},
        {"played: 3 in flight, refilled to 4 with block 7 again", false, 0, {8}},
        {"4 in flight: the fresh block and one copy", true, 50, {9, 10}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        out.queued.clear();
        if (step.commit) {
            MixAndCommit(out, step.value);
        } else {
            out.OnBlockDone();
        }
        EXPECT_EQ(out.queued, step.queued);
    }
    // Blocks by content: the conversion lags one block, so block 0 and its
    // copies hold the low limit, block 6 the first mixed value; the dropped
    // block's value 30 was converted into block 8, which the refill then
    // overwrote with block 7's 20; blocks 9 and 10 hold 40.
    const u8 expected[11] = {0, 0, 0, 0, 0, 0, 10, 20, 20, 40, 40};
    for (int k = 0; k < 11; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out.GetBlock(k)[0], expected[k]);
        EXPECT_EQ(out.GetBlock(k)[9], expected[k]);
    }
    EXPECT_EQ(out.GetBlocksSubmitted(), 11u);
    EXPECT_EQ(out.GetBlocksCompleted(), 5u);
    EXPECT_EQ(out.GetCurrentBlock(), 11);
}

TEST(HostOutputQueue, RefusedBlocksStayUnqueuedAndSilenceStopsRefills) {
    CQueueOutput out;
    ASSERT_TRUE(out.Open(500, 8, 50));
    out.refuse = true;
    // The fresh block takes its place in the ring; its copy is never made.
    MixAndCommit(out, 1);
    EXPECT_EQ(out.GetBlocksSubmitted(), 0u);
    EXPECT_EQ(out.GetCurrentBlock(), 1);
    out.refuse = false;
    MixAndCommit(out, 2);
    EXPECT_EQ(out.queued, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Played down to 2 in flight while silenced: nothing is queued again.
    out.Silence();
    out.queued.clear();
    for (int i = 0; i < 4; ++i) out.OnBlockDone();
    EXPECT_TRUE(out.queued.empty());
    // The next commit ends the silence.
    MixAndCommit(out, 3);
    EXPECT_FALSE(out.IsSilenced());
    EXPECT_EQ(out.queued, (std::vector<int>{7, 8, 9, 10}));
    // Closed: a late refill finds nothing to do.
    out.Close();
    out.queued.clear();
    out.OnBlockDone();
    EXPECT_TRUE(out.queued.empty());
}

}  // namespace
