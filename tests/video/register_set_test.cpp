/*
 * Exercises the register set through its public calls: index and value masking, change detection,
 * repaint requests, redefinition, and its saved state. Each test starts from three registers
 * already defined and started against a recording surface. The state tests build the expected
 * section bytes by hand and compare them with what the set saves, then load good and malformed
 * sections back.
 */
#include "video/register_set.h"

#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

Bytes I32Field(const char* name, i32 v) { return sb::Field(name, 0x43, U32Le(static_cast<u32>(v))); }

struct SetTest : ::testing::Test {
    void SetUp() override {
        // Must come before StartWith, because a started set refuses a new definition. A5h is what
        // out-of-range reads return, FFh masks values and 7Fh masks the index.
        ASSERT_TRUE(set.DefineRegisters(3, 0xA5, 0xFF, 0x7F, nullptr, 0, 0));
        StartWith(&set, &surface);
    }
    CTestSurface surface{640, 400};
    emu::CRegisterSet set;
};

TEST_F(SetTest, IndexMaskSelectsAndOutsideReadsTheOutOfRangeValue) {
    set.SetIndex(0x1A5);  // masked to 25h, outside the three registers
    EXPECT_EQ(set.GetIndex(false), 0x25u);
    EXPECT_EQ(set.ReadData(false), 0xA5);
    EXPECT_FALSE(set.WriteData(0x11, false));
    EXPECT_FALSE(surface.TakeRepaint());
    // A narrower mask reaches register 1 from the same index.
    set.SetIndexMask(0x03);
    EXPECT_TRUE(set.WriteData(0x1234, false));
    EXPECT_EQ(set.GetValue(1), 0x34u);  // value mask FFh
    EXPECT_TRUE(surface.TakeRepaint());
}

TEST_F(SetTest, OnlyIfChangedRefusesAnEqualValueAndStartClearsButKeepsOutOfRange) {
    set.SetIndex(2);
    EXPECT_TRUE(set.WriteData(7, true));
    EXPECT_FALSE(set.WriteData(7, true));
    set.SetRepaintOnWrite(false);
    // Drains the request left by the earlier write of 7, so the next check sees only the write of
    // 8.
    surface.TakeRepaint();
    EXPECT_TRUE(set.WriteData(8, false));
    EXPECT_FALSE(surface.TakeRepaint());
    EXPECT_TRUE(set.WriteDataAndRepaint(9, false));
    EXPECT_TRUE(surface.TakeRepaint());
    set.Stop();
    int minimum = 0;
    ASSERT_TRUE(set.Start(&minimum));
    EXPECT_EQ(set.GetIndex(false), 0u);
    EXPECT_EQ(set.GetValue(2), 0u);
    // Index 5 is past the three registers, so this read shows that A5h survived the restart.
    set.SetIndex(5);
    EXPECT_EQ(set.ReadData(false), 0xA5);
}

TEST_F(SetTest, DefinitionIsRefusedWhileStartedAndForANegativeCount) {
    EXPECT_FALSE(set.DefineRegisters(5, 0, 0xFF, 0xFF, nullptr, 0, 0));
    EXPECT_EQ(set.GetCount(), 3);
    set.Stop();
    EXPECT_FALSE(set.DefineRegisters(-1, 0, 0xFF, 0xFF, nullptr, 0, 0));
    EXPECT_EQ(set.GetCount(), 3);
    const char* names[] = {"alpha", ""};
    // Two names for three registers: the empty name and the missing third one both read "unknown",
    // while index 3, outside the set, gives "(unknown)".
    ASSERT_TRUE(set.DefineRegisters(3, 0, 0xFF, 0xFF, names, 2, 0));
    EXPECT_STREQ(set.GetRegisterName(0), "alpha");
    EXPECT_STREQ(set.GetRegisterName(1), "unknown");
    EXPECT_STREQ(set.GetRegisterName(2), "unknown");
    EXPECT_STREQ(set.GetRegisterName(3), "(unknown)");
}

Bytes SetSection(i32 count, i32 index, const Bytes& values) {
    Bytes out = sb::Join({sb::DeviceBase(), sb::Begin("_RSET"), sb::U8Field("VER", 0), I32Field("RCNT", count),
                          I32Field("RIDX", index), I32Field("RISX", 0)});
    // Four little-endian bytes per register; a count of zero or less has no RVAL block at all.
    if (count > 0) out = sb::Join({out, sb::BlockField("RVAL", values)});
    return sb::Join({out, sb::End("_RSET")});
}

TEST_F(SetTest, SectionBytesAndLoad) {
    set.SetIndexMask(0xFF);
    set.SetIndex(1);
    set.WriteData(0x5A, false);
    set.SetIndex(2);
    const Bytes expected = SetSection(3, 2, {0, 0, 0, 0, 0x5A, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(SaveOwn(&set), expected);

    emu::CRegisterSet empty;
    EXPECT_EQ(SaveOwn(&empty), SetSection(0, 0, {}));

    // The last value loads as 80000003h although the value mask is FFh, so loading does not apply
    // the mask.
    const Bytes other = SetSection(3, 1, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0x80});
    ASSERT_TRUE(LoadOwn(&set, other));
    EXPECT_EQ(set.GetIndex(false), 1u);
    EXPECT_EQ(set.GetValue(2), 0x80000003u);
    EXPECT_EQ(SaveOwn(&set), other);
}

TEST_F(SetTest, MalformedSectionsAreRefusedWithTheSetUnchanged) {
    set.SetIndexMask(0xFF);
    set.SetIndex(1);
    set.WriteData(0x5A, false);
    const Bytes before = SaveOwn(&set);
    Bytes badVersion = SetSection(3, 0, Bytes(12, 0));
    const Bytes ver = sb::U8Field("VER", 0);
    const Bytes dev = sb::DeviceBase();
    // Offset of the last byte of the VER field, which holds the version.
    const size_t at = dev.size() + sb::Begin("_RSET").size() + ver.size() - 1;
    badVersion[at] = 1;
    const Bytes cases[] = {
        badVersion,
        SetSection(4, 0, Bytes(16, 0)),  // more registers than defined
        SetSection(-1, 0, {}),
        SetSection(3, 0, Bytes(8, 0)),  // short block
    };
    for (const Bytes& bytes : cases) {
        EXPECT_FALSE(LoadOwn(&set, bytes));
        // Saving again after each refusal would expose a partly applied load.
        EXPECT_EQ(SaveOwn(&set), before);
    }
}

}  // namespace
