/*
 * Drives several RAMDAC models through the registers of the VGA DAC they are plugged into, and
 * checks the pixel mode reported to the owner and the cursor passed to the overlay. The first
 * group hides a command register behind the pixel mask: four mask reads in a row open it, and
 * index writes close it. The indexed group takes an index through register 0 and data through
 * register 10, with cursor RAM, colours and position on registers of their own. Rig wires up one
 * model at a time, and both groups end with a state round trip.
 */
#include <gtest/gtest.h>

#include "tests/video/video_fixture.h"
#include "video/cursor_overlay.h"
#include "video/ramdac.h"
#include "video/vga_dac.h"

namespace {

using namespace video_fixture;

// The DAC with one richer model selected, reached through its ports.
template <typename Model>
struct Rig {
    explicit Rig(u32 slot) {
        owner.dac = &dac;
        model = new Model;
        // The branch is dropped at compile time for the other models, which therefore need no
        // AttachAdapter.
        if constexpr (std::is_base_of_v<emu::CRamdacIndexed, Model>) model->AttachAdapter(&owner, &overlay);
        dac.AddModel(slot, model);
        dac.selectedModel = slot;
        StartWith(&dac, &surface);
    }
    u8 Mask(bool peek = false) { return dac.ReadPixelMask(peek); }
    void Write(i32 rs, u8 v) { dac.WriteRegister(rs, v); }
    u8 Read(i32 rs, bool peek = false) {
        u8 v = 0;
        EXPECT_TRUE(dac.ReadRegister(rs, &v, peek));
        return v;
    }
    void Indexed(u8 index, u8 v) { Write(0, index), Write(10, v); }
    // The index is written afresh for each read, so repeated reads reach the same register even if
    // an access moves the index.
    u8 ReadIndexed(u8 index) {
        Write(0, index);
        return Read(10);
    }
    // Pixel mode the next command gives, starting from a value none gives.
    u8 ModeAfter(void (Rig::*write)(u8), u8 value) {
        // With 99 in place beforehand, an expected mode of 0 proves that the command really wrote
        // 0.
        owner.pixelMode = 99;
        (this->*write)(value);
        return owner.pixelMode;
    }
    // After these four reads the next mask access reaches the command register.
    void Open() {
        for (int i = 0; i < 4; ++i) Mask();
    }
    void HiddenWrite(u8 v) {
        Open();
        dac.WritePixelMask(v);
    }
    CTestSurface surface{640, 480};
    CFakeOwner owner;
    // Declared after owner, whose address it takes, since members are built in the order of
    // declaration.
    emu::CVgaDac dac{&owner};
    emu::CCursorOverlay overlay;
    Model* model = nullptr;
};

TEST(HiddenCommandTest, FourMaskReadsOpenTheCommandRegister) {
    Rig<emu::CRamdacHiColor> r(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.Mask(), 0xFF) << i;
    EXPECT_EQ(r.Mask(), 0x00);  // the command register
    // While the register is open, a mask write goes to the command and leaves the pixel mask at
    // FFh, as the read after the index write shows.
    r.dac.WritePixelMask(0xC0);
    EXPECT_EQ(r.owner.pixelMode, 16);
    EXPECT_EQ(r.Mask(), 0xC0);
    r.dac.WritePixelMask(0x80);  // still open: more command writes
    EXPECT_EQ(r.owner.pixelMode, 15);
    r.dac.WriteWriteIndex(0);  // 3C8h ends the sequence
    EXPECT_EQ(r.Mask(), 0xFF);
    // Closing the sequence hides the command but keeps its last value.
    EXPECT_EQ(r.model->command, 0x80);
}

TEST(HiddenCommandTest, HiColorCommandValues) {
    Rig<emu::CRamdacHiColor> r(1);
    struct Case {
        u8 value, mode, stored, readBack;
    } cases[] = {
        {0xC0, 16, 0xC0, 0xC0}, {0x80, 15, 0x80, 0x80}, {0xFF, 0, 0xE0, 0xE0},
        {0x20, 0, 0x20, 0x21},  {0xA0, 15, 0xA0, 0xA0},
    };
    // FFh is stored as E0h: the low five bits are dropped. 20h is stored as it is but reads back
    // as 21h.
    for (const Case& c : cases) {
        EXPECT_EQ(r.ModeAfter(&Rig<emu::CRamdacHiColor>::HiddenWrite, c.value), c.mode) << std::hex << int(c.value);
        EXPECT_EQ(r.model->command, c.stored);
        EXPECT_EQ(r.Mask(), c.readBack);
        EXPECT_EQ(r.Read(6), c.readBack);  // register select 6 directly
        // This model stays open after a command write, so an index write has to close it before
        // the next case counts its four reads.
        r.dac.WriteReadIndex(0);
    }
}

TEST(HiddenCommandTest, TrueColorEndsWithTheCommandWrite) {
    Rig<emu::CRamdacTrueColor> r(2);
    struct Case {
        u8 value, mode;
    } cases[] = {{0xE0, 16}, {0xC0, 24}, {0xA0, 15}, {0x80, 15}, {0x02, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(r.ModeAfter(&Rig<emu::CRamdacTrueColor>::HiddenWrite, c.value), c.mode) << std::hex << int(c.value);
        EXPECT_EQ(r.Mask(), 0xFF);  // back to the pixel mask
        // Unlike the model before, this one stores the value whole: 02h stays 02h.
        EXPECT_EQ(r.model->command, c.value);
    }
}

TEST(HiddenCommandTest, ExtendedColorNeedsFreshReadsForEveryAccess) {
    Rig<emu::CRamdacExtendedColor> r(5);
    struct Case {
        u8 value, mode, modeWithClock;
    } cases[] = {{0xE1, 16, 16}, {0xE5, 24, 24}, {0xE0, 15, 15}, {0x80, 15, 15}, {0xE3, 0, 8}, {0x40, 0, 8}};
    for (bool clock : {false, true}) {
        // The extension changes just the last two cases, E3h and 40h, from mode 0 to 8.
        r.model->clockExtension = clock;
        for (const Case& c : cases) {
            EXPECT_EQ(r.ModeAfter(&Rig<emu::CRamdacExtendedColor>::HiddenWrite, c.value),
                      clock ? c.modeWithClock : c.mode)
                << std::hex << int(c.value) << " clock " << clock;
            EXPECT_EQ(r.Mask(), 0xFF);
            r.dac.WriteReadIndex(0);  // that read counted: start afresh
        }
    }
    // The command still holds 40h from the last case of the loops.
    r.Open();
    EXPECT_EQ(r.Mask(true), 0x40);  // a peek leaves it open
    EXPECT_EQ(r.Mask(), 0x40);
    EXPECT_EQ(r.Mask(), 0xFF);  // a command read ends it
}

TEST(HiddenCommandTest, PeeksDoNotCountAndMaskWritesRestart) {
    Rig<emu::CRamdacHiColor> r(1);
    // Set directly, so that an opened register shows as 40h, apart from the mask's FFh and FEh.
    r.model->command = 0x40;
    for (int i = 0; i < 3; ++i) r.Mask();
    // One read short of opening: if peeks counted, the second of them would already return 40h.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.Mask(true), 0xFF);
    r.dac.WritePixelMask(0xFE);  // the count starts again
    // Had the three earlier reads still counted, the second read here would have returned the
    // command.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Mask(), 0xFE);
    EXPECT_EQ(r.Mask(), 0xFE);
    EXPECT_EQ(r.Mask(), 0x40);
}

TEST(HiddenCommandTest, StateKeepsTheCommandAndClock) {
    Rig<emu::CRamdacExtendedColor> r(5);
    r.model->clockExtension = true;
    r.model->command = 0x9C;
    // Saved in the middle of a sequence, one read before the command opens.
    r.model->accessCount = 3;
    const Bytes saved = SaveOwn(r.model);
    Rig<emu::CRamdacExtendedColor> s(5);
    ASSERT_TRUE(LoadOwn(s.model, saved));
    EXPECT_TRUE(s.model->clockExtension);
    EXPECT_EQ(s.model->command, 0x9C);
    EXPECT_EQ(s.model->accessCount, 3u);
    EXPECT_EQ(SaveOwn(s.model), saved);
}

// ---- indexed models

using Cursor = Rig<emu::CRamdacIndexedCursor>;
using Pll = Rig<emu::CRamdacIndexedPll>;

TEST(IndexedRamdacTest, CursorRamLoadsWithOneAddressWrite) {
    Cursor r(3);
    r.Write(0, 0x00);
    // The address steps by itself after each byte. As 7 is odd, 256 successive values differ, so a
    // skipped or repeated byte shows.
    for (int i = 0; i < 1024; ++i) r.Write(11, static_cast<u8>(i * 7 + 1));
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(r.model->cursorRam[i], static_cast<u8>(i * 7 + 1)) << i;
    // After 1024 bytes the ten-bit address has wrapped from 3FFh to 0.
    EXPECT_EQ(r.model->cursorWriteAddress, 0);
    EXPECT_EQ(r.model->Get().writeIndex, 0);
    // Bits 3-2 of register 06h supply the address bits: 08h gives 200h, and the low byte 05h then
    // makes 205h.
    r.Indexed(0x06, 0x08);  // address bits 9-8 = 10b
    r.Write(0, 0x05);
    EXPECT_EQ(r.model->cursorWriteAddress, 0x205);
}

TEST(IndexedRamdacTest, CursorModeAndPosition) {
    Cursor r(3);
    r.Indexed(0x06, 0x01);
    EXPECT_EQ(r.model->cursorMode, 1u);
    EXPECT_TRUE(r.overlay.enabled);
    // The position registers hold 0, and the overlay gets the position minus 64.
    EXPECT_EQ(r.overlay.x, -64);
    r.Indexed(0x06, 0x00);
    EXPECT_FALSE(r.overlay.enabled);
    struct Case {
        u8 bytes[4];
        i32 x, y;
    } cases[] = {{{0x40, 0x00, 0x40, 0x00}, 0, 0}, {{0x00, 0x00, 0x00, 0x00}, -64, -64}, {{0x50, 0x01, 0x41, 0x00}, 0x110, 1}};
    // Registers 12-15 take x low, x high, y low, y high: 0150h - 40h = 110h, and 0041h - 40h = 1.
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) r.Write(12 + i, c.bytes[i]);
        EXPECT_EQ(r.overlay.x, c.x);
        EXPECT_EQ(r.overlay.y, c.y);
        EXPECT_TRUE(r.overlay.enabled);  // in every mode
    }
}

TEST(IndexedRamdacTest, CursorColoursAndHighlightImage) {
    Cursor r(3);
    r.Write(4, 0x01);
    const u8 rgb[4][3] = {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x77, 0x88, 0x99}, {0xAA, 0xBB, 0xCC}};
    // The colour index starts at 1 and moves on after three bytes, so the fourth colour wraps
    // round to entry 0.
    for (int c = 1; c <= 4; ++c)
        for (u8 v : rgb[c % 4]) r.Write(5, v);
    EXPECT_EQ(r.model->cursorColour[1], 0x00445566u);
    EXPECT_EQ(r.model->cursorColour[2], 0x00778899u);
    EXPECT_EQ(r.model->cursorColour[3], 0x00AABBCCu);
    EXPECT_EQ(r.model->cursorColour[0], 0x00112233u);  // wrapped
    // Read colour 2 back: red, green, blue.
    r.Write(7, 0x02);
    EXPECT_EQ(r.Read(5), 0x77);
    EXPECT_EQ(r.Read(5), 0x88);
    EXPECT_EQ(r.Read(5), 0x99);
    EXPECT_EQ(r.Read(5), 0xAA);  // colour 3 next

    r.Write(9, 0x02);  // highlight mode
    r.Write(0, 0x00);
    r.Write(11, 0xF0);  // plane 0 byte 0
    r.Write(0, 0x00);
    // 0Ah holds both fields: the low two bits keep the mode, and bits 3-2 select address 200h,
    // where the second plane starts.
    r.Indexed(0x06, 0x0A);  // keep mode 2, address bits 9-8 = 10b
    // Register 0 is both the index and the low address byte. Selecting 06h has just changed that
    // byte, so it must go back to 0 before the data.
    r.Write(0, 0x00);
    r.Write(11, 0x0F);  // plane 1 byte 0
    // The leftmost pixel is the highest bit, and plane 1 counts double: F0h over 0Fh gives 1 for
    // pixels 0-3 and 2 for pixels 4-7.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.overlay.Pixel(x, 0), 0x00778899u) << x;  // value 1: colour 2
    for (int x = 4; x < 8; ++x) EXPECT_EQ(r.overlay.Pixel(x, 0), 0xFF000000u) << x;  // value 2: transparent
    EXPECT_EQ(r.overlay.Pixel(8, 0), 0x00445566u);  // value 0: colour 1
}

TEST(IndexedRamdacTest, PixelModeRegisters) {
    Cursor r(3);
    struct Case {
        u8 r18, r19, mode;
        bool direct;
    } cases[] = {{0x06, 0x5B, 32, true}, {0x80, 0x98, 0, false}, {0x04, 0x53, 15, true},
                 {0x12, 0x34, 0, true},  // unlisted: 0, the flag kept
                 {0x45, 0x54, 16, true}, {0x5E, 0x5C, 24, true}, {0x80, 0x4B, 8, false}};
    for (const Case& c : cases) {
        r.owner.pixelMode = 99;
        r.Indexed(0x18, c.r18);
        // The mode depends on both registers together, so it is checked after the second write;
        // 06h and 5Bh form the key 065Bh, mode 32.
        r.Indexed(0x19, c.r19);
        EXPECT_EQ(r.owner.pixelMode, c.mode) << std::hex << int(c.r18) << int(c.r19);
        EXPECT_EQ(r.model->directColour, c.direct);
        EXPECT_EQ(r.model->pixelModeKey, c.r18 << 8 | c.r19);
    }
    Pll p(4);
    struct PllCase {
        u8 value, mode;
    } pll[] = {{0x03, 24}, {0x05, 0}, {0x07, 32}, {0x01, 15}, {0x0A, 16}};
    for (const PllCase& c : pll) {
        p.owner.pixelMode = 99;
        p.Indexed(0x19, c.value);
        EXPECT_EQ(p.owner.pixelMode, c.mode) << int(c.value);
        // This model keeps the low three bits alone: 0Ah becomes 2, mode 16.
        EXPECT_EQ(p.model->pixelModeKey, c.value & 7);
    }
}

TEST(IndexedRamdacTest, IdentityToggleAndWidthRegisters) {
    Cursor r(3);
    EXPECT_EQ(r.ReadIndexed(0x01), 0x21);
    r.Indexed(0x01, 0x55);  // ignored
    EXPECT_EQ(r.ReadIndexed(0x01), 0x21);
    // Bit 6 flips from one read to the next, so the first value is taken as found and the second
    // compared with it.
    const u8 first = r.ReadIndexed(0x2D);
    EXPECT_EQ(r.ReadIndexed(0x2D), first ^ 0x40);
    EXPECT_EQ(r.ReadIndexed(0x40), 0);  // outside the model's list
    r.Indexed(0x1E, 0x08);
    EXPECT_FALSE(r.model->IsDac8Bit());
    // 0Ch differs from 08h in bit 2, the bit that switches to 8-bit colour.
    r.Indexed(0x1E, 0x0C);
    EXPECT_TRUE(r.model->IsDac8Bit());
    // A write to register select FFh drops the 8-bit width again.
    r.Write(0xFF, 0);
    EXPECT_FALSE(r.model->IsDac8Bit());

    Pll p(4);
    EXPECT_EQ(p.ReadIndexed(0x2F), 0x00);
    EXPECT_EQ(p.ReadIndexed(0x2F), 0x40);
    EXPECT_EQ(p.ReadIndexed(0x2F), 0x00);
    // Starts at 00h although 2Fh would give 40h next: the two registers toggle separately.
    EXPECT_EQ(p.ReadIndexed(0x4F), 0x00);
    EXPECT_EQ(p.ReadIndexed(0x4F), 0x40);
    p.Indexed(0x1E, 0x0C);
    EXPECT_TRUE(p.model->IsDac8Bit());
    p.Indexed(0x03, 0x77);  // not writable
    EXPECT_EQ(p.ReadIndexed(0x03), 0);
    p.Indexed(0x86, 0x77);
    EXPECT_EQ(p.ReadIndexed(0x86), 0x77);
    const u8 position[4] = {0x40, 0xF0, 0x40, 0x00};
    for (int i = 0; i < 4; ++i) p.Write(12 + i, position[i]);
    // F040h loses its top four bits and becomes 0040h, and less 64 that is 0.
    EXPECT_EQ(p.overlay.x, 0);  // the high nibble is cut
    EXPECT_EQ(p.overlay.y, 0);
}

TEST(IndexedRamdacTest, StateRoundTripAndRefusedFields) {
    Cursor r(3);
    r.Indexed(0x06, 0x02);
    r.Write(0, 0x10);
    r.Write(11, 0xAB);
    const Bytes saved = SaveOwn(r.model);
    Cursor s(3);
    ASSERT_TRUE(LoadOwn(s.model, saved));
    EXPECT_EQ(s.model->cursorMode, 2u);
    EXPECT_EQ(s.model->cursorRam[0x10], 0xAB);
    EXPECT_EQ(SaveOwn(s.model), saved);

    // Each value is the first one past its range: modes 0-3, phases 0-2 for the three colour
    // bytes, addresses 0-3FFh. They are set straight in the fields and then saved to make a bad
    // state.
    struct Bad {
        const char* what;
        void (*spoil)(emu::CRamdacIndexed*);
    } bad[] = {
        {"cursor mode 4", [](emu::CRamdacIndexed* m) { m->cursorMode = 4; }},
        {"write phase 3", [](emu::CRamdacIndexed* m) { m->colourWritePhase = 3; }},
        {"read phase 3", [](emu::CRamdacIndexed* m) { m->colourReadPhase = 3; }},
        {"write address 400h", [](emu::CRamdacIndexed* m) { m->cursorWriteAddress = 0x400; }},
    };
    for (const Bad& b : bad) {
        Cursor t(3);
        b.spoil(t.model);
        Cursor u(3);
        // A marker in the receiving model: a load that copied the RAM before checking the fields
        // would overwrite it.
        u.model->cursorRam[5] = 0x5A;
        EXPECT_FALSE(LoadOwn(u.model, SaveOwn(t.model))) << b.what;
        EXPECT_EQ(u.model->cursorRam[5], 0x5A) << b.what;  // nothing taken
    }
}

}  // namespace
