/*
 * Drives the VGA register blocks, the DAC and the core through the core's static port read and
 * write functions, one byte at a time, as a guest program would. The owner holds the blocks, the
 * card and the general registers, so a port access reaches its target through the owner's
 * accessors, and the tests then look at the same objects directly. Index ports must be written
 * before their data ports, and the card has to be started for its index masks to apply.
 */
#include <gtest/gtest.h>

#include "tests/video/video_fixture.h"
#include "video/vga_attribute.h"
#include "video/vga_core.h"
#include "video/vga_crtc.h"
#include "video/vga_dac.h"
#include "video/vga_graphics.h"
#include "video/vga_sequencer.h"

namespace {

using namespace video_fixture;

// The adapter side of the ports: the blocks, the DAC, the general registers
// and the card, with the recording owner's flags.
class CPortsOwner : public emu::CVgaCoreOwner {
public:
    void SetChanged(bool on) override { changed = on; }
    bool IsChanged() const override { return changed; }
    // Only counts the requests; tests that need a computed mode call the card's own
    // ComputeDisplayMode with a mode to fill.
    void ComputeDisplayMode() override { ++recomputes; }
    u8 GetPixelMode() const override { return 0; }
    void StorePixelMode(u8) override {}
    emu::CVgaDac* GetDac() override { return &dac; }
    emu::CVgaCrtc* Crtc() override { return &crtc; }
    emu::CVgaAttributeController* Attribute() override { return &attr; }
    emu::CVgaSequencer* Sequencer() override { return &seq; }
    emu::CVgaGraphicsController* Graphics() override { return &gc; }
    emu::CVgaCore* CurrentCard() override { return &card; }
    emu::VgaGeneralRegisters& Registers() override { return regs; }
    bool IsIrqPending() override { return irqPending; }

    bool changed = false;
    int recomputes = 0;
    bool irqPending = false;
    emu::VgaGeneralRegisters regs;
    emu::CVgaCrtc crtc{this};
    emu::CVgaAttributeController attr{this};
    emu::CVgaSequencer seq{this};
    emu::CVgaGraphicsController gc{this};
    emu::CVgaDac dac{this};
    emu::CVgaCore card{this};
};

// SetUp starts the blocks and the DAC but leaves the card to StartCard, so a test can also see the
// ports before the card has started.
struct PortsTest : ::testing::Test {
    void SetUp() override {
        for (emu::CDevice* d : std::initializer_list<emu::CDevice*>{&a.crtc, &a.attr, &a.seq, &a.gc, &a.dac})
            StartWith(d, &surface);
    }
    void StartCard() { StartWith(&a.card, &surface); }
    // A failed ASSERT here returns from Out alone, so the calling test still runs its remaining
    // lines.
    void Out(u32 port, u8 v) { ASSERT_TRUE(emu::CVgaCore::VgaPortWrite(&a, port, 1, &v)); }
    u8 In(u32 port, bool peek = false) {
        u8 v = 0;
        EXPECT_TRUE(emu::CVgaCore::VgaPortRead(&a, port, 1, &v, peek));
        return v;
    }
    CTestSurface surface{720, 400};
    CPortsOwner a;
};

TEST_F(PortsTest, AddressSelectPicksTheCrtcAndStatusPorts) {
    StartCard();
    // Bit 0 clear selects the 3Bxh addresses. Accesses at 3Dxh still succeed, but writes there are
    // dropped, so the index stays 0Ch, and reads give FFh.
    Out(0x3C2, 0x02);  // mono addressing
    Out(0x3B4, 0x0C);
    Out(0x3D4, 0x0E);
    EXPECT_EQ(a.crtc.GetCurrentIndex(), 0x0C);
    Out(0x3B5, 0x12);
    Out(0x3D5, 0x34);
    EXPECT_EQ(a.crtc.GetValue(0x0C), 0x12u);
    EXPECT_EQ(In(0x3D5), 0xFF);
    EXPECT_EQ(In(0x3D4), 0xFF);
    EXPECT_EQ(In(0x3B5), 0x12);
    EXPECT_EQ(In(0x3DA), 0xFF);
    // Feature control only at the selected address.
    Out(0x3DA, 0x01);
    EXPECT_EQ(In(0x3CA), 0x00);
    Out(0x3BA, 0x01);
    EXPECT_EQ(In(0x3CA), 0x01);
    // Bit 0 set swaps the two ranges: 3D4h now takes the index and 3B5h reads FFh.
    Out(0x3C2, 0x03);
    Out(0x3D4, 0x0E);
    EXPECT_EQ(a.crtc.GetCurrentIndex(), 0x0E);
    EXPECT_EQ(In(0x3B5), 0xFF);
}

TEST_F(PortsTest, StatusReadResetsTheAttributeFlipFlopUnlessPeeked) {
    StartCard();
    Out(0x3C0, 0x01);  // index
    // F3C0 set means the next 3C0h write is taken as data. A peek must leave it alone, while a
    // real status read clears it and also turns bit 0 of the status from 0 to 1.
    ASSERT_TRUE(a.attr.Get().F3C0);
    In(0x3DA, true);
    EXPECT_TRUE(a.attr.Get().F3C0);
    EXPECT_EQ(a.regs.inputStatus1 & 1, 0);
    In(0x3DA);
    EXPECT_FALSE(a.attr.Get().F3C0);
    EXPECT_EQ(a.regs.inputStatus1 & 1, 1);
    // The next 3C0h write is an index again; then data reaches AR01.
    Out(0x3C0, 0x01);
    Out(0x3C0, 0x3F);
    EXPECT_EQ(a.attr.Get().palette[1], 0x3F);
    Out(0x3C0, 0x21);  // index 01h, palette source on
    EXPECT_EQ(In(0x3C1), 0x3F);
    Out(0x3C1, 0x55);  // stored in the port bytes only
    // The port bytes are indexed from 3B0h: 3C1h - 3B0h = 11h.
    EXPECT_EQ(a.card.portBytes[0x11], 0x55);
    EXPECT_EQ(In(0x3C1), 0x3F);
}

TEST_F(PortsTest, MiscellaneousOutputAndInputStatus0) {
    StartCard();
    a.changed = false;
    Out(0x3C2, 0x02);  // only bit 0
    EXPECT_TRUE(a.changed);
    EXPECT_EQ(a.recomputes, 0);
    // 02h to 06h changes bit 2, part of the clock select, which affects the timing and so asks for
    // a new display mode.
    Out(0x3C2, 0x06);  // clock select
    EXPECT_EQ(a.recomputes, 1);
    EXPECT_EQ(In(0x3CC), 0x06);
    EXPECT_EQ(In(0x3C2), 0x70);
    a.irqPending = true;
    // A pending interrupt adds bit 7: 70h | 80h = F0h.
    EXPECT_EQ(In(0x3C2), 0xF0);
}

TEST_F(PortsTest, IndexMasksAndBounds) {
    // The plain card is not started: the blocks keep their own masks.
    Out(0x3D4, 0x98);
    Out(0x3D5, 0x44);
    EXPECT_EQ(a.crtc.GetValue(0x18), 0u);
    EXPECT_EQ(In(0x3D5), 0xFF);
    // Started (as an SVGA card is), the core's masks reach the blocks.
    StartCard();
    Out(0x3D4, 0x98);
    // The mask drops bit 7 of the index, so 98h selects register 18h.
    EXPECT_EQ(a.crtc.GetCurrentIndex(), 0x18);
    Out(0x3D5, 0x44);
    EXPECT_EQ(a.crtc.GetValue(0x18), 0x44u);
    // Sequencer index 05h: above the bound.
    Out(0x3C4, 0x05);
    Out(0x3C5, 0x0F);
    EXPECT_EQ(In(0x3C5), 0xFF);
    // A word access is not served and changes nothing.
    const u16 word = 0x0102;
    EXPECT_FALSE(emu::CVgaCore::VgaPortWrite(&a, 0x3C4, 2, &word));
    // Had the word been split into bytes, its low byte 02h would have replaced the index.
    EXPECT_EQ(a.seq.GetCurrentIndex(), 0x05);
    u16 out = 0;
    EXPECT_FALSE(emu::CVgaCore::VgaPortRead(&a, 0x3C4, 2, &out, false));
}

TEST_F(PortsTest, DacThroughItsPorts) {
    StartCard();
    Out(0x3C8, 5);
    Out(0x3C9, 0x3F);
    Out(0x3C9, 0x20);
    Out(0x3C9, 0x00);
    // Each 6-bit component is shifted left by 2: 3Fh gives FCh, 20h gives 80h and 0 stays 0, below
    // an alpha of FFh.
    EXPECT_EQ(a.dac.Palette()[5], 0xFFFC8000u);
    Out(0x3C7, 5);
    EXPECT_EQ(In(0x3C7), 3);
    // The peek returns red without moving on, so the next read still gets red. The third real read
    // completes the entry and moves the index from 5 to 6.
    EXPECT_EQ(In(0x3C9, true), 0x3F);
    EXPECT_EQ(In(0x3C9), 0x3F);
    EXPECT_EQ(In(0x3C9), 0x20);
    EXPECT_EQ(In(0x3C9), 0x00);
    EXPECT_EQ(In(0x3C8), 6);
    EXPECT_EQ(In(0x3C6), 0xFF);
}

struct GeometryTest : PortsTest {
    // Uses the colour addresses, so bit 0 of the miscellaneous output register must be set, as it
    // is in the values these tests write.
    void Crtc(u8 index, u8 v) {
        Out(0x3D4, index);
        Out(0x3D5, v);
    }
    void Seq(u8 index, u8 v) {
        Out(0x3C4, index);
        Out(0x3C5, v);
    }
    // Total characters (HTCH + 5), lines per frame (VTLN + 2).
    void Timing(u32 htch, u32 vtln) {
        // Clears the protect bit (bit 7) of CR11, which would otherwise block the writes to
        // CR00-CR07 below.
        Crtc(0x11, 0x00);
        Crtc(0x00, static_cast<u8>(htch));
        Crtc(0x06, static_cast<u8>(vtln));
        // Bit 8 of the total goes to bit 0 of CR07 and bit 9 to bit 5: 20Bh is 0Bh in CR06 and 20h
        // here.
        Crtc(0x07, static_cast<u8>(((vtln >> 8) & 1) | ((vtln >> 9) & 1) << 5));
    }
    emu::VgaDisplayMode mode;
};

TEST_F(GeometryTest, TextTimingAndRateClamps) {
    StartCard();
    Out(0x3C2, 0x67);  // clock select 1
    Seq(0x01, 0x01);
    Seq(0x01, 0x00);  // 9-dot characters
    Timing(0x5F, 0x1BF);
    Crtc(0x01, 0x4F);
    a.card.ComputeDisplayMode(&mode);
    // 28,322,000 / (100 x 9 x 449) = 70.09; the width is (4Fh + 1) x 9 = 720.
    EXPECT_EQ(mode.frameRate, 70);
    EXPECT_EQ(mode.visibleWidth, 720);
    EXPECT_EQ(mode.linesPerFrame, 449);
    EXPECT_EQ(mode.dotClock, 28322000);

    struct Case {
        u8 misc;
        u32 htch, vtln;
        bool graphics;
        i32 rate;
    };
    // The same 59.4 Hz is reported as 59 in text and 60 in graphics, while 150 Hz is cut to 100 in
    // both.
    const Case cases[] = {
        // 25,175,000 / (100 x 8 x 530) = 59.4
        {0x63, 95, 528, false, 59},
        {0x63, 95, 528, true, 60},
        {0x6F, 95, 528, false, 59},  // clock select 3 is the 25 MHz clock
        // 25,175,000 / (21 x 8 x 999) = 150.06
        {0x63, 16, 997, false, 100},
        {0x63, 16, 997, true, 100},
    };
    Seq(0x01, 0x01);  // 8-dot characters
    for (const Case& c : cases) {
        Out(0x3C2, c.misc);
        Timing(c.htch, c.vtln);
        Out(0x3CE, 0x06);
        Out(0x3CF, c.graphics ? 0x01 : 0x00);
        a.card.ComputeDisplayMode(&mode);
        EXPECT_EQ(mode.frameRate, c.rate) << c.htch << " " << c.vtln << " " << c.graphics;
    }
    // A total no clock can reach: 0 frames, reported as 100.
    a.crtc.SetHorizontalTotal(0x7FFFFFFF);
    a.card.ComputeDisplayMode(&mode);
    EXPECT_EQ(mode.frameRate, 100);
}

TEST_F(GeometryTest, StartPitchAndHeight) {
    StartCard();
    Crtc(0x14, 0x40);  // doubleword
    Crtc(0x0C, 0x01);
    Crtc(0x0D, 0x00);
    Crtc(0x13, 0x28);
    Seq(0x04, 0x08);  // chain-4
    // Start 100h x 4 = 400h bytes; pitch 28h x 8 = 140h bytes.
    EXPECT_EQ(a.card.GetDisplayStart(), 0x400u);
    EXPECT_EQ(a.card.GetLinePitch(), 0x140u);
    Seq(0x04, 0x06);
    Crtc(0x14, 0x00);
    Crtc(0x17, 0x40);  // byte mode
    // Without chain-4, each address covers one byte in each of four planes, so byte mode gives the
    // same byte offsets.
    EXPECT_EQ(a.card.GetDisplayStart(), 0x400u);
    EXPECT_EQ(a.card.GetLinePitch(), 0x140u);
    Crtc(0x17, 0x00);  // word mode
    EXPECT_EQ(a.card.GetPixelStep(), 8u);
    Crtc(0x17, 0x08);
    // Bit 3 of CR17 clocks the address counter at half the rate, which doubles the step.
    EXPECT_EQ(a.card.GetPixelStep(), 16u);
    // VDED 0: the size falls back to the vertical total; the mode does not.
    Timing(0x5F, 0x20B);
    u32 w = 0, h = 0;
    a.card.GetDisplaySize(&w, &h);
    // 20Bh + 2 = 20Dh lines, whereas the mode's height is the display end 0 plus 1.
    EXPECT_EQ(h, 0x20Du);
    a.card.ComputeDisplayMode(&mode);
    EXPECT_EQ(mode.visibleHeight, 1);
}

TEST_F(GeometryTest, CoreStateRefusesAnotherCardsTables) {
    StartCard();
    Out(0x3C3, 0x01);
    a.card.cardKind = 5;
    const Bytes saved = SaveOwn(&a.card);
    emu::CVgaCore other(&a);
    StartWith(&other, &surface);
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.portBytes[0x13], 0x01);
    EXPECT_EQ(other.cardKind, 5);
    EXPECT_EQ(SaveOwn(&other), saved);
    emu::CVgaCore wider(&a);
    // A table size other than the saved one makes the load fail, and the equal saves before and
    // after show that the refusal left the card's saved state unchanged.
    wider.extended[emu::CVgaCore::kCrtc].count = 152;
    StartWith(&wider, &surface);
    const Bytes before = SaveOwn(&wider);
    EXPECT_FALSE(LoadOwn(&wider, saved));
    EXPECT_EQ(SaveOwn(&wider), before);
}

}  // namespace
