/*
 * Tests the VGA sequencer and graphics controller through their index and data ports, comparing
 * register read-back, decoded fields and the calls recorded by a fake owner. One fixture template
 * serves both blocks: it starts the block on a test surface and discards the calls made by
 * starting, so a test sees just its own. Taking the recorded calls also empties the list, which
 * makes the order of writes and checks matter. The state tests damage one byte of a saved block
 * and expect the load to fail with the target unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;
using Calls = std::vector<std::string>;

// The surface and owner are declared ahead of the block because the block is built with the
// owner's address and must be destroyed before it.
template <typename Block>
struct BlockTest : ::testing::Test {
    void SetUp() override {
        StartWith(&block, &surface);
        owner.Take();
    }
    // Selects the index on every access, so a test can mix Out and In without tracking which
    // register was selected last.
    void Out(u8 index, u8 value) {
        block.SetIndex(index);
        block.WriteData(value, false);
    }
    u8 In(u8 index) {
        block.SetIndex(index);
        return block.ReadData(false);
    }
    CTestSurface surface{720, 400};
    CFakeOwner owner;
    Block block{&owner};
};

using SequencerTest = BlockTest<emu::CVgaSequencer>;
using GraphicsTest = BlockTest<emu::CVgaGraphicsController>;

TEST_F(SequencerTest, CharacterWidthFollowsClockingModeBit0) {
    EXPECT_EQ(block.Get().D9PC, 8u);
    Out(0x01, 0x00);  // equals SR1 after Start: nothing changes
    EXPECT_EQ(block.Get().D9PC, 8u);
    EXPECT_EQ(owner.recomputes, 0);
    // The width is decoded when SR1 changes, not when it is read. Going to 01h and back to 00h is
    // therefore what yields 9 dots, and the two changes account for the two recomputes.
    Out(0x01, 0x01);
    EXPECT_EQ(block.Get().D9PC, 8u);
    Out(0x01, 0x00);
    EXPECT_EQ(block.Get().D9PC, 9u);
    EXPECT_EQ(owner.recomputes, 2);
    // Screen off alone repaints and recomputes; the width stays.
    surface.TakeRepaint();
    block.ApplyClockingMode(0x20);
    EXPECT_TRUE(surface.TakeRepaint());
    EXPECT_EQ(owner.recomputes, 3);
    EXPECT_EQ(block.Get().D9PC, 9u);
}

TEST_F(SequencerTest, ReadBackAndFontBanks) {
    struct Case {
        u8 index, value, readBack;
    };
    // SR0 and SR2 read back masked to their low two and four bits, while SR3 returns the full byte
    // written although just 3Fh of it is kept in the decoded register. SR5 does not exist and
    // reads FFh.
    const Case cases[] = {{0x00, 0xFF, 0x03}, {0x02, 0xF3, 0x03}, {0x03, 0xFF, 0xFF}, {0x05, 0x12, 0xFF}};
    for (const Case& c : cases) {
        Out(c.index, c.value);
        EXPECT_EQ(In(c.index), c.readBack) << int(c.index);
    }
    EXPECT_EQ(block.Get().SR3, 0x3F);
    EXPECT_EQ(block.Get().CMA1, 7);
    EXPECT_EQ(block.Get().CMA2, 7);
    struct Banks {
        u8 sr3, first, second;
    };
    // The first bank takes SR3 bits 0-1 with bit 4 on top, the second bits 2-3 with bit 5 on top.
    // For 24h, bits 2 and 5 are set, so the second bank is 4 + 1 = 5 and the first 0; for 12h the
    // first is 4 + 2 = 6.
    for (const Banks& b : {Banks{0x05, 1, 1}, Banks{0x24, 0, 5}, Banks{0x12, 6, 0}}) {
        Out(0x03, b.sr3);
        EXPECT_EQ(block.Get().CMA1, b.first) << int(b.sr3);
        EXPECT_EQ(block.Get().CMA2, b.second) << int(b.sr3);
    }
    EXPECT_EQ(owner.Take(), (Calls{"MapMask 3"}));
}

TEST_F(SequencerTest, MemoryModeSelectsAddressingAndTheOverridePinsChain4) {
    // Five writes give four calls, since repeating 08h changes nothing. Bit 3 selects addressing 0
    // whatever bit 2 says; without it, bit 2 set gives 2 and bit 2 clear gives 1.
    Out(0x04, 0x08);
    Out(0x04, 0x08);
    Out(0x04, 0x0C);
    Out(0x04, 0x04);
    Out(0x04, 0x00);
    EXPECT_EQ(owner.Take(), (Calls{"Addressing 0", "Addressing 0", "Addressing 2", "Addressing 1"}));
    // Pins bit 3 clear. SR4 is 00h here, so nothing changes and no call is made until 0Eh is
    // written: it takes effect as 06h, yet the port returns the byte as written. Pinning the bit
    // set then changes SR4 at once, without another port write.
    block.ForceChain4(true, false);
    Out(0x04, 0x0E);
    EXPECT_EQ(block.Get().SR4, 0x06);
    EXPECT_EQ(In(0x04), 0x0E);
    block.ForceChain4(true, true);
    EXPECT_EQ(block.Get().SR4, 0x0E);
    EXPECT_EQ(owner.Take(), (Calls{"Addressing 2", "Addressing 0"}));
}

TEST_F(SequencerTest, StateRefusesACharacterWidthOtherThan8Or9) {
    // Brings the width to 9, which differs from the 8 of a newly started block, so the final load
    // shows that the width really came from the saved bytes.
    Out(0x01, 0x00);
    Out(0x01, 0x01);
    Out(0x01, 0x00);
    const Bytes saved = SaveOwn(&block);
    // Searching for the width together with the field after it pins down the right spot. The value
    // is the last byte of its field, hence the size - 1 when it is patched.
    const Bytes tail = sb::Join({sb::U8Field("D9PC", 9), sb::BoolField("FCFM", false)});
    auto at = std::search(saved.begin(), saved.end(), tail.begin(), tail.end());
    ASSERT_NE(at, saved.end());
    emu::CVgaSequencer other(&owner);
    StartWith(&other, &surface);
    const Bytes before = SaveOwn(&other);
    for (u8 width : {0, 7, 10, 255}) {
        Bytes bad = saved;
        bad[static_cast<size_t>(at - saved.begin()) + sb::U8Field("D9PC", 9).size() - 1] = width;
        EXPECT_FALSE(LoadOwn(&other, bad)) << int(width);
        EXPECT_EQ(SaveOwn(&other), before);
    }
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.Get().D9PC, 9u);
    EXPECT_EQ(SaveOwn(&other), saved);
}

TEST_F(GraphicsTest, StartLeavesTheBitMaskZeroInTheMemoryState) {
    emu::CVgaGraphicsController fresh(&owner);
    // Drops any calls made by the constructor, so the list below holds just what starting the
    // block sends.
    owner.Take();
    StartWith(&fresh, &surface);
    EXPECT_EQ(owner.Take(), (Calls{"SetReset 0", "SetResetEnable 0", "BitMask 0"}));
    fresh.SetIndex(0x08);
    EXPECT_EQ(fresh.ReadData(false), 0);
    fresh.WriteData(0xFF, false);
    EXPECT_EQ(owner.Take(), (Calls{"BitMask 255"}));
}

TEST_F(GraphicsTest, RegistersReachTheMemoryStateOnlyOnAChange) {
    struct Case {
        u8 index, value, readBack;
        Calls calls;
    };
    // The rows share one block and run in order, so each depends on the values left by those
    // before it. FAh is masked to 0Ah, already held, and makes no call. 0Bh in GR5 sets write mode
    // 3 and read mode 1; 0Ah then changes the write mode alone, so the read mode is not sent
    // again. GR6 sends bits 2-3: 0Eh gives 3.
    const Case cases[] = {
        {0x00, 0x5A, 0x0A, {"SetReset 10"}},
        {0x00, 0xFA, 0x0A, {}},
        {0x01, 0xF3, 0x03, {"SetResetEnable 3"}},
        {0x02, 0xA5, 0xA5, {}},
        {0x03, 0x18, 0x18, {"DataRotate 24"}},
        {0x03, 0x1B, 0x1B, {"DataRotate 27"}},
        {0x04, 0xFE, 0xFE, {"ReadMap 254"}},
        {0x05, 0x0B, 0x0B, {"WriteMode 3", "card GR5", "ReadMode 1"}},
        {0x05, 0x0B, 0x0B, {}},
        {0x05, 0x0A, 0x0A, {"WriteMode 2", "card GR5"}},
        {0x06, 0x05, 0x05, {"MemoryMap 1"}},
        {0x06, 0x0E, 0x0E, {"MemoryMap 3"}},
        {0x07, 0x0F, 0x0F, {}},
        {0x09, 0x33, 0xFF, {}},
        {0x0F, 0x33, 0xFF, {}},
    };
    for (const Case& c : cases) {
        Out(c.index, c.value);
        EXPECT_EQ(owner.Take(), c.calls) << int(c.index) << " " << int(c.value);
        EXPECT_EQ(In(c.index), c.readBack) << int(c.index);
    }
    EXPECT_EQ(block.Get().GR5WM, 2);
    // Only leaving graphics mode (GR06 bit 0 from 1 to 0) reaches the card.
    EXPECT_EQ(owner.legacyTimingWrites, 1);
}

TEST_F(GraphicsTest, StateRoundTripsAndRefusesAWriteModeAbove3) {
    Out(0x05, 0x03);
    Out(0x08, 0x81);
    const Bytes saved = SaveOwn(&block);
    // The decoded write mode is saved as a field of its own, so it can be patched to 4, a value
    // two register bits cannot produce, while the rest of the state stays valid.
    const Bytes wm = sb::U8Field("GR5WM", 3);
    auto at = std::search(saved.begin(), saved.end(), wm.begin(), wm.end());
    ASSERT_NE(at, saved.end());
    emu::CVgaGraphicsController other(&owner);
    StartWith(&other, &surface);
    const Bytes before = SaveOwn(&other);
    Bytes bad = saved;
    bad[static_cast<size_t>(at - saved.begin()) + wm.size() - 1] = 4;
    EXPECT_FALSE(LoadOwn(&other, bad));
    EXPECT_EQ(SaveOwn(&other), before);
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.Get().GR8, 0x81);
    EXPECT_EQ(SaveOwn(&other), saved);
}

}  // namespace
