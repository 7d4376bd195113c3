/*
 * Exercises the VGA palette path: a DAC that holds the colours and an attribute controller that
 * maps 16 colour numbers onto them. Both devices share one fake owner, which records change flags,
 * recomputes and the pixel mode, and one surface, which collects repaint requests. The attribute
 * controller reaches the DAC's attribute map through that owner, and the visible palette is looked
 * up through the map. Port tests write an index first and data after it; state tests compare saved
 * bytes and, for the DAC, expect a refused load to change nothing.
 */
#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/video/video_fixture.h"
#include "video/vga_attribute.h"
#include "video/vga_dac.h"

namespace {

using namespace video_fixture;
namespace sb = state_bytes;

struct DacTest : ::testing::Test {
    void SetUp() override {
        // The attribute controller is given only the owner, so its map changes reach the DAC
        // through this pointer; it has to be set before the devices start.
        owner.dac = &dac;
        StartWith(&dac, &surface);
        StartWith(&attr, &surface);
        // TakeRepaint also clears the request. Draining it here, with the change flag, lets a test
        // see only the effects of its own writes.
        surface.TakeRepaint();
        owner.changed = false;
    }
    // The entry is stored on the third data write, which also moves the write index on by one.
    void Colour(u8 index, u8 r, u8 g, u8 b) {
        dac.WriteWriteIndex(index);
        dac.WriteData(r);
        dac.WriteData(g);
        dac.WriteData(b);
    }
    // 3C0h: index then data.
    void Attr(u8 index, u8 value) {
        // SetIndex leaves the flip-flop expecting data and WriteData turns it back, so calls can
        // follow one another. An index without bit 5 also switches the palette source off, which
        // is what makes palette registers writable.
        attr.SetIndex(index);
        attr.WriteData(value, false);
    }
    CTestSurface surface{640, 480};
    // Declared before the two devices because they are constructed with its address; it is also
    // destroyed after them.
    CFakeOwner owner;
    emu::CVgaDac dac{&owner};
    emu::CVgaAttributeController attr{&owner};
};

TEST_F(DacTest, SixBitComponentsAreStoredFourTimesLarger) {
    Colour(5, 0x3F, 0x20, 0x00);
    // 3Fh * 4 = FCh, 20h * 4 = 80h and 0 stays 0; the top byte is always FFh here.
    EXPECT_EQ(dac.Palette()[5], 0xFFFC8000u);
    EXPECT_EQ(dac.VisiblePalette()[5], 0xFFFC8000u);
    EXPECT_EQ(dac.ReadWriteIndex(false), 6);
    // A completed colour leaves the phase at 2, not at 0.
    EXPECT_EQ(dac.CurrentModel()->Get().writePhase, 2);
    EXPECT_TRUE(surface.TakeRepaint());
    EXPECT_TRUE(owner.changed);
    dac.WriteReadIndex(5);
    EXPECT_EQ(dac.ReadData(true), 0x3F);  // a peek advances nothing
    EXPECT_EQ(dac.ReadData(true), 0x3F);
    const u8 expected[] = {0x3F, 0x20, 0x00};
    for (u8 e : expected) EXPECT_EQ(dac.ReadData(false), e);
    EXPECT_EQ(dac.CurrentModel()->Get().readIndex, 6);
    // A component above 3Fh loses bits 6 and 7; in 8-bit mode it stays.
    Colour(7, 0x41, 0, 0);
    // 41h & 3Fh = 01h, and 01h * 4 = 04h.
    EXPECT_EQ(dac.Palette()[7], 0xFF040000u);
    dac.WriteReadIndex(7);
    EXPECT_EQ(dac.ReadData(false), 0x01);
    dac.CurrentModel()->SetDac8Bit(true);
    Colour(7, 0x41, 0, 0);
    EXPECT_EQ(dac.Palette()[7], 0xFF410000u);
    dac.WriteReadIndex(5);
    // Entry 5 was written in 6-bit mode. Changing the mode does not rescale stored colours, so the
    // read now returns the stored FCh instead of 3Fh.
    EXPECT_EQ(dac.ReadData(false), 0xFC);
}

TEST_F(DacTest, PortStateAfterStartAndIndexWrites) {
    EXPECT_EQ(dac.ReadPixelMask(false), 0xFF);
    EXPECT_EQ(dac.ReadWriteIndex(false), 0);
    EXPECT_EQ(dac.ReadState(false), 0);
    dac.WriteReadIndex(0);
    EXPECT_EQ(dac.ReadState(false), 3);
    // A new write index drops a half-written colour.
    dac.WriteWriteIndex(9);
    dac.WriteData(1);
    dac.WriteData(2);
    dac.WriteWriteIndex(10);
    EXPECT_EQ(dac.ReadState(false), 0);
    dac.WriteData(4);
    dac.WriteData(5);
    dac.WriteData(6);
    // Entry 9 received two of its three components, and a partial colour never reaches the
    // palette.
    EXPECT_EQ(dac.Palette()[9], 0u);
    EXPECT_EQ(dac.Palette()[10], 0xFF101418u);
    Colour(255, 1, 1, 1);
    // The index is eight bits wide, so the step after 255 wraps to 0.
    EXPECT_EQ(dac.ReadWriteIndex(false), 0);
    // The same colour again asks for nothing; the pixel mask only flags.
    surface.TakeRepaint();
    owner.changed = false;
    Colour(10, 4, 5, 6);
    EXPECT_FALSE(surface.TakeRepaint());
    EXPECT_FALSE(owner.changed);
    dac.WritePixelMask(0xFF);
    EXPECT_FALSE(owner.changed);
    dac.WritePixelMask(0x0F);
    EXPECT_TRUE(owner.changed);
    EXPECT_EQ(dac.VisiblePalette()[10], 0xFF101418u);
}

TEST_F(DacTest, MappedEntriesWaitForTheRefresh) {
    // Set directly, without the attribute controller, so nothing has refreshed the visible palette
    // yet.
    dac.AttributeMap()[1] = 3;
    Colour(3, 0x10, 0x10, 0x10);
    EXPECT_EQ(dac.VisiblePalette()[1], 0u);
    surface.TakeRepaint();
    owner.changed = false;
    EXPECT_TRUE(dac.RefreshMappedPalette());
    EXPECT_EQ(dac.VisiblePalette()[1], 0xFF404040u);
    EXPECT_TRUE(surface.TakeRepaint());
    // The first refresh already copied entry 3 into visible entry 1, so a second one finds no
    // difference and reports false.
    EXPECT_FALSE(dac.RefreshMappedPalette());
    // Visible entry 1 now shows DAC entry 3, so a write to DAC entry 1 changes the stored palette
    // alone.
    Colour(1, 0x20, 0, 0);
    EXPECT_EQ(dac.Palette()[1], 0xFF800000u);
    EXPECT_EQ(dac.VisiblePalette()[1], 0xFF404040u);
}

TEST_F(DacTest, PixelModeBelow15NeedsForce) {
    dac.SetPixelMode(8, false);
    EXPECT_EQ(owner.pixelMode, 0);
    EXPECT_EQ(owner.recomputes, 0);
    dac.SetPixelMode(8, true);
    EXPECT_EQ(owner.pixelMode, 8);
    dac.SetPixelMode(16, false);
    EXPECT_EQ(owner.pixelMode, 16);
    // One recompute for the forced 8 and one for 16; the ignored first call adds none.
    EXPECT_EQ(owner.recomputes, 2);
}

Bytes ModelSection(u8 writePhase, i16 lwdx) {
    // The fixed fields describe the model after Colour(5, 3Fh, 20h, 00h): write index 6, and the
    // last colour kept as raw 6-bit components, blue first, not multiplied by four.
    return sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0), sb::U8Field("PMSK", 0xFF), sb::BoolField("WMOD", true),
                     sb::U8Field("WIDX", 6), sb::U8Field("RIDX", 0), sb::U8Field("PRDX", 2),
                     sb::U8Field("PWDX", writePhase), sb::Field("LWDX", 0x41, U16Le(static_cast<u16>(lwdx))),
                     sb::Field("LCOL", 0x03, {0x00, 0x20, 0x3F, 0xFF}), sb::BoolField("DAC8", false)});
}

// The write phase is saved twice, in "PWDX" and in "LWDX": a state whose
// two differ comes from a damaged file and is refused.
TEST_F(DacTest, ModelStateBytesAndTheWritePhaseSavedTwice) {
    Colour(5, 0x3F, 0x20, 0x00);
    EXPECT_EQ(SaveOwn(dac.CurrentModel()), ModelSection(2, 2));
    ASSERT_TRUE(LoadOwn(dac.CurrentModel(), ModelSection(1, 1)));
    EXPECT_EQ(dac.CurrentModel()->Get().writePhase, 1);
    EXPECT_EQ(SaveOwn(dac.CurrentModel()), ModelSection(1, 1));
    // The second pair agrees in its low byte only (101h against 1), so the comparison has to cover
    // all 16 bits; the third tries a negative value.
    for (const auto& [pwdx, lwdx] : {std::pair<u8, i16>{2, 1}, {1, 0x101}, {0, -1}}) {
        SCOPED_TRACE(lwdx);
        EXPECT_FALSE(LoadOwn(dac.CurrentModel(), ModelSection(pwdx, lwdx)));
        EXPECT_EQ(SaveOwn(dac.CurrentModel()), ModelSection(1, 1));
    }
}

TEST_F(DacTest, DacStateRefusesAnotherModelCountOrAMissingModel) {
    Colour(5, 0x3F, 0x20, 0x00);
    const Bytes saved = SaveOwn(&dac);
    ASSERT_GT(saved.size(), 2048u);
    const Bytes tail = sb::Join({sb::U8Field("CMOD", 6), sb::U8Field("MODL", 0)});
    ASSERT_EQ(Bytes(saved.end() - static_cast<long>(tail.size()), saved.end()), tail);
    emu::CVgaDac other(&owner);
    StartWith(&other, &surface);
    const Bytes before = SaveOwn(&other);
    // The value is the last byte of a field, so the "CMOD" value sits just before the whole "MODL"
    // field.
    const size_t cmod = saved.size() - sb::U8Field("MODL", 0).size() - 1;
    // In turn: a count of 5 instead of 6, a current model one past the last index, and index 1,
    // which is below the count but still refused.
    for (auto [at, value] : {std::pair<size_t, u8>{cmod, 5}, {saved.size() - 1, 6}, {saved.size() - 1, 1}}) {
        Bytes bad = saved;
        bad[at] = value;
        EXPECT_FALSE(LoadOwn(&other, bad));
        EXPECT_EQ(SaveOwn(&other), before);
    }
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(other.Palette()[5], 0xFFFC8000u);
    EXPECT_EQ(SaveOwn(&other), saved);
}

TEST_F(DacTest, AttributeFlipFlopAndPaletteSource) {
    EXPECT_FALSE(attr.Get().F3C0);
    attr.SetIndex(0x01);  // palette source off: palette writable
    EXPECT_FALSE(attr.Get().SCEN);
    EXPECT_TRUE(surface.TakeRepaint());
    // While data is expected the index reads as 0; once the data write is done it reads back as
    // written.
    EXPECT_EQ(attr.GetIndex(false), 0u);  // data expected
    attr.WriteData(0x3F, false);
    EXPECT_FALSE(attr.Get().F3C0);
    EXPECT_EQ(attr.Get().palette[1], 0x3F);
    EXPECT_EQ(dac.AttributeMap()[1], 0x3F);
    EXPECT_EQ(attr.GetIndex(false), 0x01u);
    // With the source on, the palette keeps its value; the flip-flop turns.
    Attr(0x21, 0x12);
    EXPECT_EQ(attr.GetIndex(false), 0x21u);
    // Reading the data does not turn the flip-flop, so the WriteData below still counts as the
    // data write for this index.
    attr.SetIndex(0x21);
    EXPECT_EQ(attr.ReadData(false), 0x3F);
    EXPECT_EQ(dac.AttributeMap()[1], 0x3F);
    attr.WriteData(0, false);  // the data write after that index
    EXPECT_EQ(attr.Get().palette[1], 0x3F);
    // Above 14h: stored nowhere, still a data write.
    attr.SetIndex(0x35);
    // The register number is the low five bits: 35h & 1Fh = 15h.
    EXPECT_TRUE(attr.WriteData(0x77, false));
    EXPECT_FALSE(attr.Get().F3C0);
    attr.SetIndex(0x35);
    EXPECT_EQ(attr.ReadData(false), 0xFF);
}

TEST_F(DacTest, AttributeMapWithColourSelectAndBypass) {
    Colour(0xC5, 0x3F, 0, 0);
    Attr(0x05, 0x25);
    Attr(0x14, 0x0C);
    EXPECT_EQ(dac.AttributeMap()[5], 0x25);
    Attr(0x10, 0x80);
    // With bit 7 of register 10h set, the low four bits of the palette value join register 14h as
    // the high four: 25h gives 5, 0Ch gives C0h, together C5h. With the bit clear the map holds
    // the plain 25h.
    EXPECT_EQ(dac.AttributeMap()[5], 0xC5);
    EXPECT_EQ(dac.VisiblePalette()[5], 0xFFFC0000u);
    const int recomputes = owner.recomputes;
    Attr(0x10, 0x80);
    EXPECT_EQ(owner.recomputes, recomputes);
    Attr(0x10, 0x00);
    EXPECT_EQ(dac.AttributeMap()[5], 0x25);
    attr.SetPaletteBypass(true);
    // Bypass maps each colour number to itself; the registers are kept, so leaving it brings 25h
    // back.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dac.AttributeMap()[i], i);
    attr.SetPaletteBypass(false);
    EXPECT_EQ(dac.AttributeMap()[5], 0x25);
    struct Case {
        u8 index, value, readBack;
    };
    for (const Case& c : {Case{0x10, 0xFF, 0xEF}, Case{0x11, 0xFF, 0xFF}, Case{0x12, 0xFF, 0x3F},
                          Case{0x13, 0xFF, 0x0F}, Case{0x14, 0xFF, 0x0F}}) {
        Attr(c.index, c.value);
        attr.SetIndex(c.index);
        EXPECT_EQ(attr.ReadData(false), c.readBack) << int(c.index);
        attr.SetIndex(c.index);
    }
    // The field keeps four bits although the port read 3Fh, so the field and the port value are
    // not interchangeable.
    EXPECT_EQ(attr.Get().AR12, 0x0F);
    EXPECT_EQ(attr.Get().OCLR, 0x3F);
}

TEST_F(DacTest, AttributeStateBytes) {
    Attr(0x02, 0x14);
    Attr(0x13, 0x08);
    Bytes palette(16, 0);
    palette[2] = 0x14;
    const Bytes own = sb::Join({sb::U8Field("VER", 0), sb::BlockField("PCLI", palette), sb::U8Field("AR10", 0),
                                sb::U8Field("AR12", 0), sb::U8Field("AR13", 8), sb::U8Field("AR14", 0),
                                sb::BoolField("F3C0", false), sb::BoolField("SCEN", false),
                                sb::BoolField("PLPA", false), sb::U8Field("OCLR", 0)});
    const Bytes saved = SaveOwn(&attr);
    ASSERT_GE(saved.size(), own.size());
    // Only the end is compared, because the inherited part of the state is saved ahead of these
    // fields.
    EXPECT_EQ(Bytes(saved.end() - static_cast<long>(own.size()), saved.end()), own);
    emu::CVgaAttributeController other(&owner);
    StartWith(&other, &surface);
    ASSERT_TRUE(LoadOwn(&other, saved));
    EXPECT_EQ(SaveOwn(&other), saved);
}

}  // namespace
