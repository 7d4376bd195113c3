// The silent sound output: block geometry, refused parameters, and the
// conversion of the mix buffers, which lags one block behind the mixer.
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

}  // namespace
