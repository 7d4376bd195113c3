#include "video/vga_crtc.h"

#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

struct CrtcTest : ::testing::Test {
    void SetUp() override { StartWith(&crtc, &surface); }
    void Out(u8 index, u8 value) {
        crtc.SetIndex(index);
        crtc.WriteData(value, false);
    }
    u8 In(u8 index) {
        crtc.SetIndex(index);
        return crtc.ReadData(false);
    }
    CTestSurface surface{720, 400};
    CFakeOwner owner;
    emu::CVgaCrtc crtc{&owner};
};

TEST_F(CrtcTest, StartLeavesLineCompareAtItsLargestValue) {
    EXPECT_EQ(crtc.Get().LCID, 0x3FFu);
    EXPECT_EQ(In(0x18), 0);
}

TEST_F(CrtcTest, WriteProtectionKeepsCR00ToCR06AndAllButBit4OfCR07) {
    Out(0x00, 0x5F);
    Out(0x07, 0x00);
    Out(0x09, 0x00);  // line compare bit 9, set since Start
    Out(0x11, 0x80);  // protect
    ASSERT_TRUE(crtc.Get().WPRT);
    struct Case {
        u8 index, value, readBack;
    };
    const Case cases[] = {
        {0x00, 0x55, 0x5F}, {0x01, 0x4F, 0x00}, {0x06, 0xBF, 0x00},
        {0x07, 0xFF, 0x10},  // only the line compare bit 8 gets through
        {0x08, 0x1F, 0x1F}, {0x13, 0x28, 0x28}, {0x18, 0x44, 0x44},
    };
    for (const Case& c : cases) {
        Out(c.index, c.value);
        EXPECT_EQ(In(c.index), c.readBack) << "CR" << std::hex << int(c.index);
    }
    EXPECT_EQ(crtc.Get().HTCH, 0x5Fu);
    EXPECT_EQ(crtc.Get().VTLN, 0u);
    EXPECT_EQ(crtc.Get().LCID, 0x144u);  // bit 8 from CR07, 44h from CR18
    Out(0x11, 0x00);  // lift the protection
    Out(0x00, 0x55);
    EXPECT_EQ(In(0x00), 0x55);
    EXPECT_EQ(crtc.Get().HTCH, 0x55u);
}

TEST_F(CrtcTest, OverflowAndMaximumScanLineCarryTheHighBits) {
    Out(0x09, 0x00);
    Out(0x06, 0x0B);
    Out(0x12, 0x8F);
    Out(0x10, 0xEA);
    Out(0x15, 0xE7);
    Out(0x18, 0xFF);
    Out(0x07, 0xFF);
    EXPECT_EQ(crtc.Get().VTLN, 0x30Bu);
    EXPECT_EQ(crtc.Get().VDED, 0x38Fu);
    EXPECT_EQ(crtc.Get().SVRT, 0x3EAu);
    EXPECT_EQ(crtc.Get().SVBL, 0x1E7u);
    EXPECT_EQ(crtc.Get().LCID, 0x1FFu);
    Out(0x09, 0x60);
    EXPECT_EQ(crtc.Get().SVBL, 0x3E7u);
    EXPECT_EQ(crtc.Get().LCID, 0x3FFu);
    // CR03 gives EHBL bits 0-4 only; bit 5 comes from CR05 bit 7.
    Out(0x03, 0xFF);
    EXPECT_EQ(crtc.Get().EHBL, 0x1Fu);
    Out(0x05, 0x80);
    EXPECT_EQ(crtc.Get().EHBL, 0x3Fu);
}

TEST_F(CrtcTest, RetraceRegistersReadAsFFUntilCR03Bit7) {
    Out(0x10, 0x12);
    Out(0x11, 0x03);
    EXPECT_EQ(In(0x10), 0xFF);
    EXPECT_EQ(In(0x11), 0xFF);
    Out(0x03, 0x80);
    EXPECT_EQ(In(0x10), 0x12);
    EXPECT_EQ(In(0x11), 0x03);
    EXPECT_EQ(In(0x19), 0xFF);
}

TEST_F(CrtcTest, EffectsOfRegisterWrites) {
    // Start address: a change invalidates; the same value only repaints.
    Out(0x0C, 0x12);
    EXPECT_TRUE(owner.changed);
    EXPECT_TRUE(surface.TakeRepaint());
    owner.changed = false;
    Out(0x0C, 0x12);
    EXPECT_FALSE(owner.changed);
    EXPECT_TRUE(surface.TakeRepaint());
    // Layout changes repaint and leave the flag cleared.
    for (u8 index : {0x08, 0x0A, 0x0B, 0x13, 0x18}) {
        owner.changed = true;
        Out(index, 0x05);
        EXPECT_FALSE(owner.changed) << int(index);
        EXPECT_TRUE(surface.TakeRepaint());
    }
    // Display end and total recompute the mode.
    const int before = owner.recomputes;
    Out(0x12, 0x8F);
    Out(0x06, 0xBF);
    Out(0x06, 0xBF);
    EXPECT_EQ(owner.recomputes, before + 2);
    // Every CR00 write reaches the card.
    Out(0x00, 0x5F);
    Out(0x00, 0x5F);
    EXPECT_EQ(owner.legacyTimingWrites, 2);
    // CR09 clears a running retrace accumulator and sets the retrace position.
    Out(0x04, 0x55);
    Out(0x05, 0x40);
    owner.retraceAccumulator = 9;
    Out(0x09, 0x0F);
    EXPECT_EQ(owner.retraceAccumulator, 0u);
    EXPECT_EQ(owner.lastRetrace, 0x57u);
}

TEST_F(CrtcTest, CountByFourOverrideAppliesToTheUnderlineField) {
    crtc.ForceCountByFour(true, true);
    Out(0x14, 0x1F);
    EXPECT_EQ(In(0x14), 0x1F);
    EXPECT_EQ(crtc.Get().CR14, 0x3F);
    crtc.ForceCountByFour(false, false);
    EXPECT_EQ(crtc.Get().CR14, 0x1F);
}

TEST_F(CrtcTest, FieldSettersHonourLockMasks) {
    crtc.Edit().VDED_M = 0x400;
    crtc.SetVerticalDisplayEndBits(0x7FF, 0xFFFF);
    EXPECT_EQ(crtc.Get().VDED, 0x3FFu);
    crtc.SetHorizontalTotal(5);
    EXPECT_EQ(crtc.Get().HTCH, 5u);
    crtc.SetHorizontalTotal(100);
    EXPECT_EQ(crtc.Get().HTCH, 95u);
    // A locked bit of CR12 keeps the field's bit.
    crtc.Edit().VDED_M = 0x01;
    Out(0x12, 0x00);
    EXPECT_EQ(In(0x12), 0xFF & crtc.Get().VDED & 0x01);
    EXPECT_EQ(crtc.Get().VDED & 1, 1u);
}

TEST_F(CrtcTest, StateSavesFieldByFieldAndRefusesShifts) {
    Out(0x0E, 0x07);
    Out(0x0F, 0xD0);
    const Bytes saved = SaveOwn(&crtc);
    // The cursor location lies at "CRPS": tag, name, type 03h, D007h.
    const Bytes crps = sb::Field("CRPS", 0x03, U32Le(0x07D0));
    EXPECT_NE(std::search(saved.begin(), saved.end(), crps.begin(), crps.end()), saved.end());
    // "CRST" and "CEND" go as u16.
    const Bytes crst = sb::Field("CRST", 0x01, U16Le(0));
    EXPECT_NE(std::search(saved.begin(), saved.end(), crst.begin(), crst.end()), saved.end());

    emu::CVgaCrtc other(&owner);
    StartWith(&other, &surface);
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.Get().CRPS, 0x7D0u);
    EXPECT_EQ(SaveOwn(&other), saved);

    // A non-zero shift in a state is refused; nothing changes.
    const char* shifts[] = {"HTCH_S", "HDEN_S", "SSTA_S", "LOFS_S"};
    for (const char* tag : shifts) {
        Bytes bad = saved;
        const Bytes field = sb::U8Field(tag, 0);
        auto at = std::search(bad.begin(), bad.end(), field.begin(), field.end());
        ASSERT_NE(at, bad.end()) << tag;
        *(at + static_cast<long>(field.size()) - 1) = 3;
        other.SetIndex(0x0F);
        other.WriteData(0x11, false);
        const Bytes before = SaveOwn(&other);
        EXPECT_FALSE(LoadOwn(&other, bad)) << tag;
        EXPECT_EQ(SaveOwn(&other), before) << tag;
    }
}

}  // namespace
