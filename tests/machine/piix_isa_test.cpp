/*
 * Checks the configuration registers of the PIIX ISA bridge for each generation on a started
 * fixture machine. Most tests go through the fixture's configuration cycles, as a guest would; the
 * one on crossing accesses also calls the bridge directly to see its refusals. The state tests
 * compare saved bytes with a record built by hand and feed records back, good and malformed. Each
 * test builds its own Board, so no register value carries over from one test to another.
 */
#include "machine/piix_isa.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CPiixIsaBridge;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 7;

// A started machine whose bridge is of one generation.
struct Board {
    // The generation is set before Start, so the machine starts with it in place. EXPECT is used
    // since the ASSERT macros return and cannot stand in a constructor; a failed start is reported
    // but the test runs on.
    explicit Board(int generation) {
        isa = fx.AddFunction(new CPiixIsaBridge, "IS_B71I", kDev);
        isa->generation = generation;
        EXPECT_TRUE(fx.Start());
    }
    CPciFixture fx;
    CPiixIsaBridge* isa = nullptr;
};

TEST(PiixIsaBridge, IdentityByGeneration) {
    struct Case {
        int generation;
        u32 id;
    };
    // The low half of the id is the vendor, the high half the device: 71108086h is device 7110h of
    // vendor 8086h. Generation 3 answers as 2 does, and values outside 0 to 3 fall back to the id
    // of generation 0.
    const Case cases[] = {{0, 0x122E8086}, {1, 0x70008086}, {2, 0x71108086}, {3, 0x71108086},
                          {4, 0x122E8086}, {-1, 0x122E8086}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x00), c.id);
        EXPECT_EQ(b.fx.cfg16(kDev, 0, 0x04), 0x0103);
        EXPECT_EQ(b.fx.cfg16(kDev, 0, 0x06), 0x0200);
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x08), 0x06010000u);
        // Bit 7 of the header type marks a device with several functions; without it PCI software
        // may not look past function 0.
        EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x0E), 0x80);
    }
}

// Reset values, what each generation keeps of a write, and which offsets it
// leaves to the header (bytes read 0 there, writes are dropped).
TEST(PiixIsaBridge, RegistersByGeneration) {
    struct Case {
        u8 offset;
        int size;
        u32 reset[3];   // PIIX, PIIX3, PIIX4
        u32 written;
        u32 after[3];
    };
    // At 69h, FFh written over 02h leaves FAh on the PIIX, so bits 0 and 2 cannot be set there,
    // while the other two keep bit 2 as well (FEh). The row for 77h writes 0 and shows a bit that
    // reads 1 regardless: the PIIX4 gives 08h. Rows must not overlap, since those of a generation
    // share one board and a later row would find written bytes instead of reset values.
    const Case cases[] = {
        {0x4C, 1, {0x4D, 0x4D, 0x4D}, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0x4E, 2, {0x0003, 0x0003, 0x0003}, 0xFFFF, {0x01F7, 0x01F7, 0x07FF}},
        {0x60, 1, {0x80, 0x80, 0x80}, 0xFF, {0x8F, 0x8F, 0x8F}},
        {0x63, 1, {0x80, 0x80, 0x80}, 0x0F, {0x0F, 0x0F, 0x0F}},
        {0x64, 1, {0x00, 0x00, 0x10}, 0xFF, {0x00, 0x00, 0xFF}},
        {0x69, 1, {0x02, 0x02, 0x02}, 0xFF, {0xFA, 0xFE, 0xFE}},
        {0x6A, 2, {0, 0, 0}, 0xFFFF, {0x0007, 0x80D1, 0x80D1}},
        {0x70, 1, {0x80, 0x80, 0x00}, 0xFF, {0xCF, 0xEF, 0x00}},
        {0x71, 1, {0x80, 0x00, 0x00}, 0xFF, {0xCF, 0x00, 0x00}},
        {0x76, 1, {0x0C, 0x0C, 0x04}, 0xFF, {0x8F, 0x87, 0x8F}},
        {0x77, 1, {0x0C, 0x0C, 0x04}, 0x00, {0x00, 0x00, 0x08}},
        {0x78, 2, {0x0002, 0x0002, 0x0000}, 0xFFFF, {0xFFFF, 0xFFFF, 0x0000}},
        {0x80, 1, {0x00, 0x00, 0x00}, 0xFF, {0x00, 0x7F, 0x7F}},
        {0x82, 1, {0x00, 0x00, 0x00}, 0xFF, {0x00, 0x0F, 0x0F}},
        {0x90, 2, {0, 0, 0}, 0xFFFF, {0x0000, 0x0000, 0xFCFF}},
        {0x92, 2, {0, 0, 0}, 0xFFFF, {0xFFC0, 0xFFC0, 0xFFC0}},
        {0x94, 2, {0, 0, 0}, 0x1234, {0x1200, 0x1200, 0x1200}},
        {0xA0, 1, {0x08, 0x08, 0x08}, 0xFF, {0x1F, 0x1F, 0x1F}},
        {0xA2, 2, {0, 0, 0}, 0xFFFF, {0x00FF, 0x01FF, 0x01FF}},
        {0xA4, 4, {0, 0, 0}, 0xFFFFFFFF, {0xE000FFFB, 0xF000FFFB, 0xF000FFFB}},
        {0xA8, 1, {0x0F, 0x0F, 0x0F}, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0xAA, 2, {0, 0, 0}, 0xFFFF, {0x00FF, 0x01FF, 0x01FF}},
        {0xAC, 1, {0, 0, 0}, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0xAE, 1, {0, 0, 0}, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0xB0, 4, {0, 0, 0}, 0xFFFFFFFF, {0, 0, 0xFBFFDF7F}},
        {0xCB, 1, {0x00, 0x00, 0x21}, 0xFF, {0x00, 0x00, 0x3D}},
        // Nobody's register: the header answers.
        {0x4D, 1, {0, 0, 0}, 0xFF, {0, 0, 0}},
        {0xB4, 1, {0, 0, 0}, 0xFF, {0, 0, 0}},
        // The header fix-up takes back BAR and interrupt line writes.
        {0x10, 4, {0, 0, 0}, 0xFFFFFFFF, {0, 0, 0}},
        {0x3C, 1, {0, 0, 0}, 0xFF, {0, 0, 0}},
    };
    for (int g = 0; g < 3; ++g) {
        Board b(g);
        for (const Case& c : cases) {
            // The cast makes the u8 offset print as a number, not as a character.
            SCOPED_TRACE(testing::Message() << "generation " << g << " offset " << std::hex << int(c.offset));
            EXPECT_EQ(b.fx.cfg(kDev, 0, c.offset, c.size), c.reset[g]);
            b.fx.cfgw(kDev, 0, c.offset, c.size, c.written);
            EXPECT_EQ(b.fx.cfg(kDev, 0, c.offset, c.size), c.after[g]);
        }
    }
}

// Accesses that run past a register are refused by the bridge, so that the
// port space splits them.
TEST(PiixIsaBridge, AccessesCrossingARegisterAreRefused) {
    Board b(2);
    u8* header = b.isa->GetConfigSpace();
    u32 value = 0xFFFFFFFF;
    u32 out = 0;
    // 60h to 63h are four registers of one byte, so even a two-byte write spans two of them.
    EXPECT_FALSE(b.isa->WriteConfig(0x60, 4, &value, header, 0, 0));
    EXPECT_FALSE(b.isa->WriteConfig(0x60, 2, &value, header, 0, 0));
    // 4Fh is the upper byte of the word at 4Eh: two bytes from there run into 50h, while the
    // single byte read below stays inside and gives the 00h of 0003h.
    EXPECT_FALSE(b.isa->ReadConfig(0x4F, 2, &out, header, 0, 0, false));
    EXPECT_FALSE(b.isa->ReadConfig(0x4C, 2, &out, header, 0, 0, false));
    // Entries 4 to 7 back 60h to 63h. Still 80h, they show that a refused write changes nothing,
    // not even the first byte.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.isa->chipRegisters[4 + i], 0x80);
    EXPECT_TRUE(b.isa->ReadConfig(0x4F, 1, &out, header, 0, 0, false));
    EXPECT_EQ(out & 0xFF, 0x00u);
    // The guest's dword reaches all four routing bytes a byte at a time.
    b.fx.cfgw32(kDev, 0, 0x60, 0xFFFFFFFF);
    EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x60), 0x8F8F8F8Fu);
}

// The block packs the registers, so an index is not a configuration offset. It also differs from
// what a guest reads: bytes 12, 13 and 16 hold the values 70h, 71h and 78h reset to on the PIIX,
// though the PIIX4 reads 0 there.
Bytes Piix4ResetImage() {
    Bytes image(52, 0);
    image[0] = 0x4D;
    image[2] = 0x03;
    for (int i = 4; i < 8; ++i) image[i] = 0x80;
    image[8] = 0x02;
    image[12] = image[13] = 0x80;
    image[14] = image[15] = 0x04;
    image[16] = 0x02;
    image[18] = 0x08;
    image[28] = 0x0F;
    image[36] = 0x10;
    image[48] = 0x21;
    return image;
}

TEST(PiixIsaBridge, StateRecordAsEncodedByHand) {
    using namespace state_bytes;
    Board b(2);
    EXPECT_EQ(CPciFixture::SaveOwn(b.isa),
              Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Piix4ResetImage())}));
    // A loaded block reads back through configuration cycles.
    Bytes image = Piix4ResetImage();
    // Both new values differ from the reset ones (02h and 0) and use only writable bits, so
    // reading them back proves the load.
    image[8] = 0x40;   // 69h
    image[44] = 0x7F;  // B0h
    ASSERT_TRUE(CPciFixture::LoadOwn(b.isa, Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", image)})));
    EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x69), 0x40);
    EXPECT_EQ(b.fx.cfg32(kDev, 0, 0xB0), 0x7Fu);
}

TEST(PiixIsaBridge, MalformedStatesAreRefusedWhole) {
    using namespace state_bytes;
    Board b(1);
    // 12h is neither the reset value 4Dh nor the 33h of the bad records, so a load that reset the
    // bridge or took part of a record would show in the comparison.
    b.fx.cfgw8(kDev, 0, 0x4C, 0x12);
    const Bytes before = CPciFixture::SaveOwn(b.isa);
    Bytes other(52, 0x33);
    // One defect each: an unknown version, a block one byte short, one byte long, a wrong tag, and
    // no block.
    const Bytes records[] = {
        Join({DeviceBase(), U8Field("VER", 1), BlockField("PCIR", other)}),
        Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Bytes(51, 0x33))}),
        Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Bytes(53, 0x33))}),
        Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIX", other)}),
        Join({DeviceBase(), U8Field("VER", 0)}),
    };
    for (const Bytes& record : records) {
        EXPECT_FALSE(CPciFixture::LoadOwn(b.isa, record));
        EXPECT_EQ(CPciFixture::SaveOwn(b.isa), before);
    }
}

}  // namespace
