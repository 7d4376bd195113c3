/*
 * Drives an S3 card through PCI configuration accesses, CRTC register writes and local bus
 * accesses, then checks the state left in the card, its engine and the VGA adapter it was built
 * on. The tests share one fixture and begin with Init, which selects a model and builds the PCI
 * header. Tests of extended registers write the keys to CR38 or CR39 before the registers they
 * examine.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/memory_map.h"
#include "video/s3_card.h"
#include "video/vga_crtc.h"
#include "video/vga_memory.h"
#include "video/video_adapter.h"

namespace {

struct Card : ::testing::Test {
    // The windows are placed on a memory map of 1 MB of RAM.
    Card() : card(&adapter) {
        map.SetRamSize(1 << 20, 0);
        int value = 0;
        map.Start(&value);
        // The map is sized and started before the card receives it. The other eight arguments stay
        // null, so tests must keep to paths that work without them.
        card.SetComputer(nullptr, nullptr, &map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // The model is set first because the device id and revision in the header depend on it.
    // Clearing the header stops bytes of an earlier model from surviving when one test calls this
    // repeatedly.
    void Init(i32 model) {
        card.cardKind = model;
        std::memset(header, 0, sizeof header);
        card.PciInitHeader(header);
    }
    u32 ReadBar0() {
        u32 v = 0;
        bool handled = false;
        EXPECT_TRUE(card.PciReadConfig(0x10, 4, &v, header, &handled));
        EXPECT_TRUE(handled);
        return v;
    }
    void WriteBar0(u32 v) {
        bool handled = false;
        EXPECT_TRUE(card.PciWriteConfig(0x10, 4, &v, header, &handled));
        EXPECT_TRUE(handled);
    }
    emu::CMemoryMap map;
    emu::CVgaVideoAdapter adapter;
    // Declared after the adapter, whose address its constructor takes; members are destroyed in
    // reverse order, so the adapter outlives the card.
    emu::CS3Virge card;
    u8 header[256];
};

TEST_F(Card, HeaderByModel) {
    struct Case {
        i32 model;
        u16 device;
        u8 revision;
    };
    const Case cases[] = {{18, 0x5631, 1}, {19, 0x8A01, 1}, {21, 0x8A10, 1}, {23, 0x8A13, 2}, {25, 0x8A22, 2}};
    for (const Case& c : cases) {
        Init(c.model);
        EXPECT_EQ(header[0] | header[1] << 8, 0x5333);
        EXPECT_EQ(header[2] | header[3] << 8, c.device) << c.model;
        EXPECT_EQ(header[8], c.revision);
        // Base class 03h marks a display controller; 3Eh and 3Fh hold minimum grant and maximum
        // latency.
        EXPECT_EQ(header[0x0B], 0x03);
        EXPECT_EQ(header[0x3E], 0x04);
        EXPECT_EQ(header[0x3F], 0xFF);
    }
    // CR2D/CR2E give the device id once CR38 is unlocked.
    Init(19);
    card.WriteCrtc(0x38, 0x48);
    EXPECT_EQ(card.ReadCrtc(0x2D, false), 0x8A);
    EXPECT_EQ(card.ReadCrtc(0x2E, false), 0x01);
    Init(18);
    // CR38 is not written again after the second Init, so the unlock has to survive a model
    // change.
    EXPECT_EQ(card.ReadCrtc(0x2D, false), 0x56);
    EXPECT_EQ(card.ReadCrtc(0x2E, false), 0x31);
}

TEST_F(Card, Bar0SizesSixtyFourMegabytes) {
    Init(19);
    WriteBar0(0xFFFFFFFF);
    // Writing all ones is the PCI sizing probe: the lowest bit that reads back set is bit 26,
    // hence 64 MB. The probe must not place a window, so the base stays FFFFFFFFh.
    EXPECT_EQ(ReadBar0(), 0xFC000000u);
    EXPECT_EQ(card.WindowBase(), 0xFFFFFFFFu);
    WriteBar0(0xE4000000);
    EXPECT_EQ(ReadBar0(), 0xE4000000u);
    EXPECT_EQ(card.WindowBase(), 0xE4000000u);
    EXPECT_EQ(card.Engine()->windowEnd, 0xE8000000ull);
    EXPECT_EQ(adapter.LinearWindow().first, 0xE4000000u);
    // The linear range covers the first 4 MB of the window, while the engine's window spans all 64
    // MB.
    EXPECT_EQ(adapter.LinearWindow().last, 0xE43FFFFFu);
    // The linear-window address follows bits 26-31.
    EXPECT_EQ(card.Extended().windowAddress, 0xE400 | (0x7000 & 0x03FF));
    // Bits 4-25 are not writable.
    WriteBar0(0xE5234567);
    EXPECT_EQ(ReadBar0(), 0xE4000000u);
    WriteBar0(0xFC000000);
    // FC000000h + 4000000h is 2^32, so the end needs more than 32 bits.
    EXPECT_EQ(card.Engine()->windowEnd, 0x100000000ull);
    WriteBar0(0xFFFFFFFF);
    EXPECT_EQ(card.WindowBase(), 0xFFFFFFFFu);
    EXPECT_EQ(card.Engine()->windowEnd, 15u);
}

TEST_F(Card, LinearWindowRegistersPlaceTheWindow) {
    Init(19);
    card.WriteCrtc(0x39, 0xA0);
    // CR59 and CR5A are the high and low bytes of address bits 16-31: 1000h gives 10000000h. They
    // can be loaded while the window is off, and setting CR58 bit 4 then applies them.
    card.WriteCrtc(0x59, 0x10);
    card.WriteCrtc(0x5A, 0x00);
    EXPECT_EQ(card.WindowBase(), 0xFFFFFFFFu);  // CR58 bit 4 clear
    card.WriteCrtc(0x58, 0x10);
    EXPECT_EQ(card.WindowBase(), 0x10000000u);
    EXPECT_EQ(ReadBar0(), 0x10000000u);
    // 1234h sets bits below the 64 MB boundary: no window.
    card.WriteCrtc(0x59, 0x12);
    card.WriteCrtc(0x5A, 0x34);
    EXPECT_EQ(card.WindowBase(), 0xFFFFFFFFu);
    card.WriteCrtc(0x59, 0x20);
    card.WriteCrtc(0x5A, 0x00);
    EXPECT_EQ(card.WindowBase(), 0x20000000u);
    card.WriteCrtc(0x58, 0x00);
    EXPECT_EQ(card.WindowBase(), 0xFFFFFFFFu);
}

TEST_F(Card, BankingMovesBothWindowOffsets) {
    Init(19);
    card.WriteCrtc(0x38, 0x48);
    card.WriteCrtc(0x39, 0xA5);
    card.WriteCrtc(0x35, 0x05);
    card.WriteCrtc(0x51, 0x04);
    card.WriteCrtc(0x31, 0x01);
    // CR35 supplies bank bits 0-3 and CR51 bit 2 supplies bank bit 4: 10h + 5 = 15h, times 64 KB
    // is 150000h. CR31 bit 0 puts the bank into effect.
    EXPECT_EQ(card.BankOffset(), 0x150000u);
    EXPECT_EQ(adapter.MemoryPath().readWindowOffset, 0x150000 - 0xA0000);
    EXPECT_EQ(adapter.MemoryPath().writeWindowOffset, 0x150000 - 0xA0000);
    u64 address = 0xA0010;
    EXPECT_TRUE(card.MapWriteAddress(&address));
    // The mapped address, 1F0010h, still includes the A0000h window start, which the two window
    // offsets have subtracted.
    EXPECT_EQ(address, 0xA0010u + 0x150000);
    card.WriteCrtc(0x31, 0x00);
    // CR35 and CR51 keep their values; clearing CR31 bit 0 alone brings the bank back to 0.
    EXPECT_EQ(card.BankOffset(), 0u);
    EXPECT_EQ(adapter.MemoryPath().readWindowOffset, -0xA0000);
}

TEST_F(Card, DirectColourFormats) {
    Init(19);
    card.WriteCrtc(0x39, 0xA0);
    card.WriteCrtc(0x66, 0x01);
    card.WriteCrtc(0x67, 0x50);
    EXPECT_EQ(adapter.GetPixelMode(), 16);
    EXPECT_EQ(card.GetPixelStep(), 16u);
    u32 width = 1280, height = 480;
    card.AdjustDisplaySize(&width, &height);
    // The 16-bit format halves the width, 1280 to 640, and leaves the height; the 32-bit format
    // below keeps the width as given.
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    card.WriteCrtc(0x67, 0xD0);
    EXPECT_EQ(adapter.GetPixelMode(), 32);
    EXPECT_EQ(card.GetPixelStep(), 32u);
    width = 640;
    card.AdjustDisplaySize(&width, &height);
    EXPECT_EQ(width, 640u);
    card.WriteCrtc(0x66, 0x00);  // enhanced mode off: the palette modes
    // CR67 still holds D0h here, so CR66 bit 0 decides whether its format counts.
    EXPECT_EQ(adapter.GetPixelMode(), 0);
}

TEST_F(Card, PeripheralBusRegisters) {
    Init(19);
    u32 v = 0x000000FF;
    EXPECT_TRUE(card.WriteLocalBusRegister(0x08, 4, reinterpret_cast<const u8*>(&v)));
    EXPECT_EQ(card.localBus[2], 0u);  // bits 4-15 read-only
    // Status bits clear where written with ones; 16-19 and 24 as written.
    card.localBus[2] = 0x1234567F;
    v = 0x0105000A;
    card.WriteLocalBusRegister(0x08, 4, reinterpret_cast<const u8*>(&v));
    // Low nibble: Fh with Ah cleared leaves 5. Bits 4-15 keep 567h, and the upper half takes 0105h
    // from the write, losing the old 1234h.
    EXPECT_EQ(card.localBus[2], 0x01055675u);
    // A byte write to byte 2 leaves the status bits alone.
    const u8 one = 0x0F;
    card.WriteLocalBusRegister(0x0A, 1, &one);
    EXPECT_EQ(card.localBus[2], 0x010F5675u);
    // FF04h is read-only; FF00h bit 4 clears bits 0 and 4; 11-13 clear.
    card.localBus[1] = 0x40201008;
    card.WriteLocalBusRegister(0x04, 4, reinterpret_cast<const u8*>(&v));
    EXPECT_EQ(card.localBus[1], 0x40201008u);
    card.localBus[0] = 0x00000001;
    v = 0xFFFFFFFE;
    card.WriteLocalBusRegister(0x00, 4, reinterpret_cast<const u8*>(&v));
    EXPECT_EQ(card.localBus[0], 0x0763066Eu);  // 07633FFFh mask, less bits 0, 4, 7, 8, 11-13
    v = 0x00000000;
    card.localBus[0] = 0x00000001;
    card.WriteLocalBusRegister(0x00, 4, reinterpret_cast<const u8*>(&v));
    // Writing zero to bit 0 does not clear it; in the write before, it was the one in bit 4 that
    // did.
    EXPECT_EQ(card.localBus[0], 0x00000001u);  // bit 0 stays set
    card.localBus[8] = 0x00001F00;
    u8 b[4] = {};
    EXPECT_TRUE(card.ReadLocalBusRegister(0x20, 4, b, false));
    EXPECT_EQ(b[1], 0x1F);
    // The first read consumes bits 8-12, so the same read now returns 00h in byte 1. Reads of this
    // register change state and cannot be repeated freely.
    EXPECT_TRUE(card.ReadLocalBusRegister(0x20, 4, b, false));
    EXPECT_EQ(b[0], 0x0C);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_FALSE(card.ReadLocalBusRegister(0x22, 4, b, false));  // crosses a word
    EXPECT_FALSE(card.ReadLocalBusRegister(0x38, 2, b, false));
    // A nonzero preset proves that the read stores the zero itself.
    b[0] = 0x55;
    EXPECT_TRUE(card.ReadLocalBusRegister(0x38, 1, b, false));
    EXPECT_EQ(b[0], 0);
}

}  // namespace

namespace {

// CR5D and CR5E carry the high bits of the CRTC timing fields.
TEST_F(Card, TimingExtensionsReachTheCrtcFields) {
    Init(19);
    card.WriteCrtc(0x39, 0xA5);
    using F = emu::CVgaCrtc::Fields;
    struct Case {
        u8 index, value;
        // A pointer to member lets one loop check a different field per row; bit is where the
        // register bit lands, such as CR5D bit 3 at bit 6 of EHBL.
        u32 F::*field;
        u32 bit;
    };
    const Case cases[] = {
        {0x5D, 0x01, &F::HTCH, 0x100}, {0x5D, 0x02, &F::HDEN, 0x100}, {0x5D, 0x04, &F::HBLS, 0x100},
        {0x5D, 0x08, &F::EHBL, 0x40},  {0x5D, 0x10, &F::HRTS, 0x100}, {0x5D, 0x20, &F::HRTE, 0x20},
        {0x5E, 0x01, &F::VTLN, 0x400}, {0x5E, 0x02, &F::VDED, 0x400}, {0x5E, 0x04, &F::SVBL, 0x400},
        {0x5E, 0x10, &F::SVRT, 0x400}, {0x5E, 0x40, &F::LCID, 0x400},
    };
    // Refers to the live fields, so values read through it follow each register write.
    const F& f = adapter.Crtc()->Get();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.value));
        const u32 before = f.*c.field;
        card.WriteCrtc(c.index, c.value);
        EXPECT_EQ(f.*c.field, before | c.bit);
        // Clearing the register must remove the extension bit and leave the field's other bits,
        // which also keeps one row from affecting the next.
        card.WriteCrtc(c.index, 0x00);
        EXPECT_EQ(f.*c.field, before & ~c.bit);
    }
}

}  // namespace
