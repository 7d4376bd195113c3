/*
 * Tests the IDE function at 31.0: its identity, which header bits a guest can change, the port
 * window placed by BAR4, and the saved state. Board picks generation, kind and variant, starts the
 * fixture and offers configuration reads; writes and port cycles go through fx. The window is
 * checked from both sides, by the windowBase field and by what the ports answer: 00h inside the
 * window, FFh where nothing answers. State tests build records by hand, load them into a running
 * function and look at the same window again.
 */
#include "machine/ich_ide.h"

#include <gtest/gtest.h>

#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CIchIde;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 31;
constexpr int kFn = 0;

// The two data bytes go low byte first, after the type byte 01h.
Bytes U16Field(const char* name, u16 v) {
    return state_bytes::Field(name, 0x01, {static_cast<u8>(v), static_cast<u8>(v >> 8)});
}

// The function at 31.0 of a board of the generation; a device placed
// before it holds ports D000h-D003h.
struct Board {
    Board(int generation, bool sata = false, u8 variant = 0) {
        // The port owner goes in first, so that the window later covers ports which already belong
        // to another device.
        owner = piix_fixture::AddPortOwner(fx);
        ide = fx.AddFunction(new CIchIde, "ID0_01I", kDev);
        // Generation, kind and variant are all set before Start, as the header read afterwards
        // depends on them.
        ide->generation = generation;
        ide->serialAta = sata ? 1 : 0;
        ide->variant = variant;
        EXPECT_TRUE(fx.Start());
    }
    u32 cfg32(int offset) { return fx.cfg32(kDev, kFn, offset); }
    u16 cfg16(int offset) { return fx.cfg16(kDev, kFn, offset); }
    u8 cfg8(int offset) { return fx.cfg8(kDev, kFn, offset); }
    // Status bits the guest cannot set, put there as hardware would.
    void SetStatusBits(u16 bits) {
        u8* space = ide->GetConfigSpace();
        // ORs into the raw configuration space, past the write rules, which would not let a guest
        // set these bits. Bits already there stay: 2800h over 0280h gives 2A80h.
        space[6] |= static_cast<u8>(bits);
        space[7] |= static_cast<u8>(bits >> 8);
    }

    CPciFixture fx;
    piix_fixture::CPortOwner* owner = nullptr;
    CIchIde* ide = nullptr;
};

TEST(IchIde, IdentityByGenerationKindAndVariant) {
    // Serial ATA shows in the status word as 02B0h instead of 0280h, on generation 10 even with an
    // unchanged id. The subsystem repeats the id on the rows up to generation 10 and is 0 from 20
    // on. A combination without an id keeps the vendor 8086h and reads 0 as its device.
    struct Case {
        int generation;
        bool sata;
        u8 variant;
        u32 id;         // 00h
        u16 status;     // 06h
        u32 subsystem;  // 2Ch
        u8 pin;         // 3Dh
    } cases[] = {
        {0, false, 0, 0x24218086, 0x0280, 0x24218086, 0},
        {10, false, 0, 0x24118086, 0x0280, 0x24118086, 0},
        {10, true, 0, 0x24118086, 0x02B0, 0x24118086, 0},
        {5, false, 0, 0x29268086, 0x0280, 0x29268086, 0},  // unknown: 2926h
        {20, false, 0, 0x244B8086, 0x0280, 0, 0},
        {30, false, 0, 0x248B8086, 0x0280, 0, 1},
        {40, false, 0, 0x24CB8086, 0x0280, 0, 1},
        {50, false, 0, 0x24DB8086, 0x0280, 0, 1},
        {50, true, 0, 0x24D18086, 0x02B0, 0, 1},
        {60, true, 0, 0x26518086, 0x02B0, 0, 1},
        {70, false, 0, 0x27DF8086, 0x0280, 0, 1},
        {80, false, 7, 0x28508086, 0x0280, 0, 1},
        {80, true, 1, 0x28258086, 0x02B0, 0, 1},
        {80, true, 2, 0x00008086, 0x02B0, 0, 1},  // no id
        {90, false, 3, 0x29208086, 0x0280, 0, 1},
        {90, true, 4, 0x29268086, 0x02B0, 0, 1},
        {130, false, 9, 0x1E088086, 0x0280, 0, 1},
        {150, false, 0, 0x00008086, 0x0280, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " sata " << c.sata << " variant " << int(c.variant));
        Board b(c.generation, c.sata, c.variant);
        EXPECT_EQ(b.cfg32(0x00), c.id);
        EXPECT_EQ(b.cfg16(0x04), 0);
        EXPECT_EQ(b.cfg16(0x06), c.status);
        EXPECT_EQ(b.cfg32(0x08), 0x01010002u);
        EXPECT_EQ(b.cfg8(0x0A), 0x01);
        // Bit 0 marks BAR4 as an I/O base; the base itself is 0, so no window is decoded yet.
        EXPECT_EQ(b.cfg32(0x20), 0x00000001u);
        EXPECT_EQ(b.cfg32(0x2C), c.subsystem);
        EXPECT_EQ(b.cfg8(0x34), 0);
        EXPECT_EQ(b.cfg8(0x3D), c.pin);
    }
}

TEST(IchIde, HeaderWritesKeepTheGenerationsBits) {
    // The read uses the same offset and width as the write. Two results show the rule that changes
    // with the generation: the subsystem at 2Ch stays 8086h on generation 10 but takes 1234h on
    // 40, and the interrupt line at 3Ch takes 0Eh on 30 but stays 0 on 10.
    struct Case {
        int generation;
        bool sata;
        u8 offset;
        int size;
        u32 written;
        u32 after;
    } cases[] = {
        {10, false, 0x04, 2, 0xFFFF, 0x0005},
        {30, false, 0x04, 2, 0xFFFF, 0x0007},
        {50, false, 0x04, 2, 0xFFFF, 0x0407},
        {70, false, 0x04, 2, 0xFFFF, 0x0404},
        {80, false, 0x04, 2, 0xFFFF, 0x0407},
        {50, true, 0x04, 2, 0xFFFF, 0x0445},
        {10, false, 0x06, 2, 0xFFFF, 0x0280},
        {50, true, 0x06, 2, 0xFFFF, 0x02B0},
        {10, false, 0x0A, 1, 0xFF, 0x01},
        {10, false, 0x0C, 1, 0xFF, 0x00},
        {10, false, 0x0D, 1, 0xFF, 0x00},
        {10, false, 0x0F, 1, 0xFF, 0x00},
        {10, false, 0x10, 4, 0xFFFFFFFF, 0},
        {10, false, 0x24, 4, 0xFFFFFFFF, 0},
        {10, false, 0x28, 4, 0xFFFFFFFF, 0},
        {10, false, 0x30, 4, 0xFFFFFFFF, 0},
        {10, false, 0x2C, 2, 0x1234, 0x8086},
        {10, false, 0x2E, 2, 0x1234, 0x2411},
        {40, false, 0x2C, 2, 0x1234, 0x1234},
        {40, false, 0x2E, 2, 0x5678, 0x5678},
        {10, false, 0x34, 1, 0xFF, 0x00},
        {50, true, 0x34, 1, 0x00, 0x70},
        {10, false, 0x3C, 1, 0x0E, 0x00},
        {30, false, 0x3C, 1, 0x0E, 0x0E},
        {30, false, 0x3D, 1, 0x00, 0x01},
        {10, false, 0x3D, 1, 0x01, 0x00},
        {10, false, 0x3E, 1, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " sata " << c.sata << " at " << std::hex << int(c.offset));
        Board b(c.generation, c.sata);
        b.fx.cfgw(kDev, kFn, c.offset, c.size, c.written);
        EXPECT_EQ(b.fx.cfg(kDev, kFn, c.offset, c.size), c.after);
    }
}

TEST(IchIde, StatusClearsOnlyWhatTheGenerationClears) {
    struct Step {
        int offset;  // 06h word or 07h byte
        u16 written;
        u16 after;
    };
    // The steps of a case share one board, so their effects add up. Generation 10 starts at 0280h
    // | 2800h = 2A80h. Writing 00FFh touches no bit of the high byte, 2000h clears bit 13 and
    // leaves 0A80h, and the byte 08h at 07h clears bit 11 and leaves 0280h.
    struct Case {
        int generation;
        bool sata;
        u16 set;  // bits present before the writes
        std::vector<Step> steps;
    } cases[] = {
        // Master and target abort clear on a 1 in their lane only.
        {10, false, 0x2800, {{0x06, 0x0000, 0x2A80}, {0x06, 0x00FF, 0x2A80}, {0x06, 0x2000, 0x0A80}, {0x07, 0x08, 0x0280}}},
        // From the ICH6 on the target abort bit does not stay.
        {60, false, 0x2800, {{0x06, 0x0000, 0x2280}}},
        // From the ICH5 on the interrupt status bit stays whatever is written.
        {50, false, 0x2008, {{0x06, 0xFFFF, 0x0288}}},
        {50, true, 0x8108, {{0x06, 0x0000, 0x83B8}, {0x06, 0x8000, 0x03B8}, {0x06, 0xFFFF, 0x03B8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " sata " << c.sata);
        Board b(c.generation, c.sata);
        b.SetStatusBits(c.set);
        for (const Step& s : c.steps) {
            // The byte form reaches the high half of the status word alone; the result is still
            // read as the whole word.
            if (s.offset == 0x06)
                b.fx.cfgw16(kDev, kFn, 0x06, s.written);
            else
                b.fx.cfgw8(kDev, kFn, 0x07, static_cast<u8>(s.written));
            EXPECT_EQ(b.cfg16(0x06), s.after) << std::hex << s.written;
        }
    }
}

TEST(IchIde, WindowFollowsBar4) {
    Board b(10);
    CPciFixture& fx = b.fx;
    // All ones read back as FFFFFFF1h: bits 1 to 3 stay 0, which makes the window 16 ports long,
    // and bit 0 stays 1. The window then fills FFF0h-FFFFh, the very end of the port space.
    fx.cfgw32(kDev, kFn, 0x20, 0xFFFFFFFF);
    EXPECT_EQ(b.cfg32(0x20), 0xFFFFFFF1u);
    EXPECT_EQ(fx.in8(0xFFF0), 0x00);
    EXPECT_EQ(fx.in8(0xFFFF), 0x00);
    EXPECT_EQ(b.ide->windowBase, 0xFFF0);
    // A base of 0 takes the window away; windowBase is then FFFFh, the mark for no window.
    fx.cfgw32(kDev, kFn, 0x20, 0);
    EXPECT_EQ(b.cfg32(0x20), 0x00000001u);
    EXPECT_EQ(fx.in8(0xFFF0), 0xFF);
    EXPECT_EQ(b.ide->windowBase, 0xFFFF);
    // Over another device's ports and away: they answer again.
    fx.cfgw32(kDev, kFn, 0x20, 0xD00F);
    EXPECT_EQ(b.cfg32(0x20), 0x0000D001u);
    EXPECT_EQ(fx.in8(0xD002), 0x00);
    fx.out8(0xD002, 0x77);
    EXPECT_EQ(fx.in8(0xD002), 0x00);
    // Only bits 8 to 15 of BAR4 change, D0h to C0h, so a single byte write is enough to move the
    // window.
    fx.cfgw8(kDev, kFn, 0x21, 0xC0);
    EXPECT_EQ(b.cfg32(0x20), 0x0000C001u);
    EXPECT_EQ(fx.in8(0xC00F), 0x00);
    EXPECT_EQ(fx.in8(0xC010), 0xFF);
    // 5Ah is the answer of the port owner, which the window had covered.
    EXPECT_EQ(fx.in8(0xD002), 0x5A);
    // Start places no window.
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(fx.in8(0xC000), 0xFF);
    EXPECT_EQ(b.ide->windowBase, 0xFFFF);
}

// The register block has eight bytes: the sub-class, three zeros, then BAR4 with its low byte
// first. The placed base is a field of its own at the end, so a test can make it differ from BAR4.
Bytes Record(u8 subClass, u32 bar, bool sata, u8 variant, u16 base) {
    using namespace state_bytes;
    const Bytes pcir = {subClass, 0, 0, 0, static_cast<u8>(bar), static_cast<u8>(bar >> 8),
                        static_cast<u8>(bar >> 16), static_cast<u8>(bar >> 24)};
    return Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", pcir), BoolField("PRIE", sata),
                 U8Field("PRID", variant), U16Field("BPLGA", base)});
}

TEST(IchIde, StateRecordAsEncodedByHand) {
    const Bytes record = Record(0x01, 0x0000C041, true, 0, 0xC040);
    {
        Board b(50, true);
        b.fx.cfgw32(kDev, kFn, 0x20, 0xC041);
        EXPECT_EQ(CPciFixture::SaveOwn(b.ide), record);
    }
    // No configuration write is made on this board, so the window at C040h-C04Fh can only come
    // from the record.
    Board fresh(50, true);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.ide, record));
    EXPECT_EQ(fresh.cfg32(0x20), 0x0000C041u);
    EXPECT_EQ(fresh.fx.in8(0xC04F), 0x00);
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.ide), record);
}

// The window placed before a load goes; a base BAR4 could not decode places
// nothing. A sub-class other than IDE decodes 32 ports.
TEST(IchIde, LoadedBasesPlaceOnlyWhatBar4CouldDecode) {
    // BAR4 is 1 in the records, so the outcome rests on the sub-class and the loaded base. With
    // sub-class 01h the base must be a multiple of 16: C008h is dropped, C020h is placed and
    // reaches C02Fh. With 06h it must be a multiple of 32: C010h is dropped, C040h reaches C05Fh.
    // Neither 0 nor FFFFh places anything.
    struct Case {
        u8 subClass;
        u16 loaded;
        u16 base;
        u32 probe;  // a port inside the loaded window
    } cases[] = {
        {0x01, 0x0000, 0xFFFF, 0x0002}, {0x01, 0xFFFF, 0xFFFF, 0xFFFF}, {0x01, 0xC008, 0xFFFF, 0xC008},
        {0x01, 0xC020, 0xC020, 0xC02F}, {0x06, 0xC010, 0xFFFF, 0xC010}, {0x06, 0xC040, 0xC040, 0xC05F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        Board b(10);
        // Opens a window at E000h that must be gone after the load, even when the load places
        // none.
        b.fx.cfgw32(kDev, kFn, 0x20, 0xE001);
        ASSERT_TRUE(CPciFixture::LoadOwn(b.ide, Record(c.subClass, 0x00000001, false, 0, c.loaded)));
        EXPECT_EQ(b.ide->windowBase, c.base);
        EXPECT_EQ(b.fx.in8(0xE000), 0xFF);
        EXPECT_EQ(b.fx.in8(c.probe), c.base == 0xFFFF ? 0xFF : 0x00);
    }
}

TEST(IchIde, MalformedStatesAreRefusedWhole) {
    using namespace state_bytes;
    Board b(10);
    b.fx.cfgw32(kDev, kFn, 0x20, 0xC001);
    const Bytes before = CPciFixture::SaveOwn(b.ide);
    // Differs from the running state in BAR4, kind, variant and base, so a part taken over from
    // the shortened record would be visible.
    const Bytes good = Record(0x01, 0x0000E001, true, 2, 0xE000);
    // A wrong version, a register block one byte short, and a record that breaks off in its tail.
    const Bytes records[] = {
        Join({DeviceBase(), U8Field("VER", 1), BlockField("PCIR", Bytes(8, 0))}),
        Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", Bytes(7, 0))}),
        Bytes(good.begin(), good.end() - 3),
    };
    for (const Bytes& record : records) {
        EXPECT_FALSE(CPciFixture::LoadOwn(b.ide, record));
        EXPECT_EQ(CPciFixture::SaveOwn(b.ide), before);
        // The window is part of what a refused load must leave alone: C000h still answers and
        // E000h does not.
        EXPECT_EQ(b.fx.in8(0xC000), 0x00);
        EXPECT_EQ(b.fx.in8(0xE000), 0xFF);
    }
}

}  // namespace
