#include "machine/piix_ide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "framework/resources.h"
#include "machine/piix_isa.h"
#include "machine/usb_uhci.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CPiixIde;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 7;
constexpr int kFn = 1;

Bytes U16Field(const char* name, u16 v) {
    return state_bytes::Field(name, 0x01, {static_cast<u8>(v), static_cast<u8>(v >> 8)});
}
Bytes U32Field(const char* name, u32 v) {
    return state_bytes::Field(name, 0x03,
                              {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                               static_cast<u8>(v >> 24)});
}

// The ISA bridge at 7.0 with the IDE function as 7.1; a device placed
// before them holds ports D000h-D003h.
struct Board {
    explicit Board(int generation) {
        owner = piix_fixture::AddPortOwner(fx);
        isa = fx.AddFunction(new emu::CPiixIsaBridge, "IS_B71I", kDev);
        isa->generation = generation;
        ide = fx.AddSubFunction(isa, new CPiixIde, "ID_B71I", kFn);
        ide->generation = generation;
        EXPECT_TRUE(fx.Start());
    }
    void Map(u32 bar) { fx.cfgw32(kDev, kFn, 0x20, bar); }

    CPciFixture fx;
    emu::CPiixIsaBridge* isa = nullptr;
    piix_fixture::CPortOwner* owner = nullptr;
    CPiixIde* ide = nullptr;
};

TEST(PiixIde, IdentityAndTimingRegistersByGeneration) {
    struct Case {
        u8 offset;
        int size;
        u32 written;
        u32 after[4];  // generations 0-3
    };
    const Case cases[] = {
        {0x40, 2, 0xFFFF, {0xB3FF, 0xF3FF, 0xF3FF, 0xF3FF}},
        {0x42, 2, 0xFFFF, {0xB3FF, 0xF3FF, 0xF3FF, 0xF3FF}},
        {0x43, 1, 0xFF, {0xB3, 0xF3, 0xF3, 0xF3}},
        {0x44, 1, 0xFF, {0x00, 0xFF, 0xFF, 0xFF}},
        {0x48, 1, 0xFF, {0x00, 0x00, 0x0F, 0x0F}},
        {0x4A, 2, 0xFFFF, {0x0000, 0x0000, 0x3333, 0x3333}},
        {0x4B, 1, 0xFF, {0x00, 0x00, 0x33, 0x33}},
        // Held by the header: BARs other than BAR4, ROM, interrupt line.
        {0x10, 4, 0xFFFFFFFF, {0, 0, 0, 0}},
        {0x24, 4, 0xFFFFFFFF, {0, 0, 0, 0}},
        {0x30, 4, 0xFFFFFFFF, {0, 0, 0, 0}},
        {0x3C, 1, 0x0E, {0, 0, 0, 0}},
        {0x06, 2, 0xFFFF, {0x0200, 0x0200, 0x0200, 0x0200}},
    };
    const u32 ids[4] = {0x12308086, 0x70108086, 0x71118086, 0x71118086};
    for (int g = 0; g < 4; ++g) {
        Board b(g);
        SCOPED_TRACE(testing::Message() << "generation " << g);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x00), ids[g]);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x08), 0x01018000u);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x20), 0x00000001u);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x40), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << std::hex << int(c.offset));
            b.fx.cfgw(kDev, kFn, c.offset, c.size, c.written);
            EXPECT_EQ(b.fx.cfg(kDev, kFn, c.offset, c.size), c.after[g]);
        }
    }
    // Any other generation shows the PIIX's id.
    Board b(7);
    EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x00), 0x12308086u);
    u32 out = 0;
    EXPECT_FALSE(b.ide->ReadConfig(0x41, 2, &out, b.ide->GetConfigSpace(), 0, 0, false));
}

// BAR4 moves the block; 0 and values above the I/O space move nothing; a
// device whose ports the block covered on the way decodes them again.
TEST(PiixIde, BusMasterBlockFollowsBar4) {
    Board b(1);
    CPciFixture& fx = b.fx;
    fx.out8(0xC002, 0x60);
    b.Map(0xC001);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x0000C001u);
    fx.out8(0xC002, 0x60);
    EXPECT_EQ(fx.in8(0xC002), 0x60);
    b.Map(0);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0x00000001u);
    EXPECT_EQ(fx.in8(0xC002), 0x60);
    b.Map(0xFFFFFFFF);
    EXPECT_EQ(fx.cfg32(kDev, kFn, 0x20), 0xFFFFFFF1u);
    EXPECT_EQ(fx.in8(0xC002), 0x60);
    b.Map(0xD000);
    EXPECT_EQ(fx.in8(0xD00A), 0x00);
    EXPECT_EQ(fx.in8(0xD002), 0x60);
    EXPECT_EQ(fx.in8(0xC002), 0xFF);
    b.Map(0xC010);
    EXPECT_EQ(fx.in8(0xC012), 0x60);
    EXPECT_EQ(fx.in8(0xD000), 0x5A);
    EXPECT_EQ(fx.in8(0xD002), 0x5A);
    // Start clears the registers and places no block.
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(fx.in8(0xC012), 0xFF);
    EXPECT_EQ(b.ide->busMasterBase, 0xFFFF);
    EXPECT_EQ(b.ide->busMasterStatus[1], 0);
}

Bytes Record(const Bytes& timing, u16 bmc0, u16 bms0, u32 bma0, u16 bmc1, u16 bms1, u32 bma1, u16 base) {
    using namespace state_bytes;
    return Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", timing), U16Field("BMC0", bmc0),
                 U16Field("BMS0", bms0), U32Field("BMA0", bma0), U16Field("BMC1", bmc1), U16Field("BMS1", bms1),
                 U32Field("BMA1", bma1), U16Field("BPDMA", base)});
}

TEST(PiixIde, BusMasterRegisters) {
    Board b(2);
    CPciFixture& fx = b.fx;
    b.Map(0xC001);
    // Start mirrors into status bit 0; only bits 0 and 3 are kept.
    fx.out8(0xC008, 0xFF);
    EXPECT_EQ(fx.in8(0xC008), 0x09);
    EXPECT_EQ(fx.in8(0xC00A), 0x01);
    fx.out8(0xC008, 0x08);
    EXPECT_EQ(fx.in8(0xC00A), 0x00);
    fx.out8(0xC00A, 0xFF);
    EXPECT_EQ(fx.in8(0xC00A), 0x60);
    // Error and interrupt bits clear on a written 1, bits 0 and 7 stay:
    // loaded, as nothing here sets them.
    ASSERT_TRUE(CPciFixture::LoadOwn(b.ide, Record(Bytes(8, 0), 0x01, 0x87, 0, 0, 0, 0, 0xC000)));
    fx.out8(0xC002, 0x02);
    EXPECT_EQ(fx.in8(0xC002), 0x85);
    fx.out8(0xC002, 0x64);
    EXPECT_EQ(fx.in8(0xC002), 0xE1);
    // Descriptor pointers: any width inside the four bytes, bits 0-1 clear.
    fx.out32(0xC004, 0x12345677);
    EXPECT_EQ(fx.in32(0xC004), 0x12345674u);
    fx.out8(0xC00F, 0xAB);
    fx.out16(0xC00C, 0xFFFF);
    EXPECT_EQ(fx.in32(0xC00C), 0xAB00FFFCu);
    EXPECT_EQ(fx.in16(0xC006), 0x1234);
    u32 out = 0;
    EXPECT_FALSE(b.ide->ReadBusMaster(0x06, 4, &out));
    EXPECT_FALSE(b.ide->WriteBusMaster(0x00, 2, &out));
    EXPECT_FALSE(b.ide->ReadBusMaster(0x02, 2, &out));
    // Offsets 1, 3, 9 and 11 take bytes and hold nothing.
    fx.out8(0xC001, 0xFF);
    EXPECT_EQ(fx.in8(0xC001), 0x00);
    EXPECT_EQ(fx.in8(0xC00B), 0x00);
}

TEST(PiixIde, StateRecordAsEncodedByHand) {
    const Bytes timing = {0x07, 0xA3, 0x00, 0x80, 0x55, 0x05, 0x12, 0x21};
    const Bytes record = Record(timing, 0x08, 0x60, 0x00ABCDE0, 0x01, 0x61, 0x00001000, 0xC040);
    {
        Board b(2);
        b.Map(0xC041);
        b.fx.cfgw16(kDev, kFn, 0x40, 0xA307);
        b.fx.cfgw16(kDev, kFn, 0x42, 0x8000);
        b.fx.cfgw8(kDev, kFn, 0x44, 0x55);
        b.fx.cfgw8(kDev, kFn, 0x48, 0x05);
        b.fx.cfgw16(kDev, kFn, 0x4A, 0x2112);
        b.fx.out8(0xC040, 0x08);
        b.fx.out8(0xC042, 0x60);
        b.fx.out32(0xC044, 0x00ABCDE3);
        b.fx.out8(0xC048, 0x01);
        b.fx.out8(0xC04A, 0x60);
        b.fx.out32(0xC04C, 0x00001000);
        EXPECT_EQ(CPciFixture::SaveOwn(b.ide), record);
    }
    Board fresh(2);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.ide, record));
    EXPECT_EQ(fresh.fx.cfg32(kDev, kFn, 0x40), 0x8000A307u);
    EXPECT_EQ(fresh.fx.in32(0xC044), 0x00ABCDE0u);
    EXPECT_EQ(fresh.fx.in8(0xC04A), 0x61);
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.ide), record);
}

// The block placed before a load goes; a base BAR4 could not decode places
// nothing and saves as FFFFh.
TEST(PiixIde, LoadedBasesPlaceOnlyWhatBar4CouldDecode) {
    struct Case {
        u16 loaded;
        u16 base;
    };
    for (const Case& c : {Case{0x0000, 0xFFFF}, Case{0xFFFF, 0xFFFF}, Case{0xC008, 0xFFFF}, Case{0xC020, 0xC020}}) {
        SCOPED_TRACE(c.loaded);
        Board b(1);
        b.Map(0xC001);
        ASSERT_TRUE(CPciFixture::LoadOwn(b.ide, Record(Bytes(8, 0), 0x08, 0x20, 0, 0, 0, 0, c.loaded)));
        EXPECT_EQ(b.ide->busMasterBase, c.base);
        EXPECT_EQ(b.fx.in8(0xC002), 0xFF);
        EXPECT_EQ(b.fx.in8(0x0002), 0xFF);
        EXPECT_EQ(b.fx.in8(0xC022), c.base == 0xC020 ? 0x20 : 0xFF);
    }
}

TEST(PiixIde, MalformedStatesAreRefusedWhole) {
    using namespace state_bytes;
    Board b(2);
    b.Map(0xC001);
    b.fx.out8(0xC002, 0x20);
    b.fx.cfgw16(kDev, kFn, 0x40, 0x1234);
    const Bytes before = CPciFixture::SaveOwn(b.ide);
    const Bytes good = Record(Bytes(8, 0x11), 1, 1, 4, 1, 1, 4, 0xC080);
    const Bytes records[] = {
        Join({DeviceBase(), U8Field("VER", 1), BlockField("PCIR", Bytes(8, 0))}),
        Record(Bytes(7, 0x11), 1, 1, 4, 1, 1, 4, 0xC080),
        Record(Bytes(9, 0x11), 1, 1, 4, 1, 1, 4, 0xC080),
        Bytes(good.begin(), good.end() - 3),
    };
    for (const Bytes& record : records) {
        EXPECT_FALSE(CPciFixture::LoadOwn(b.ide, record));
        EXPECT_EQ(CPciFixture::SaveOwn(b.ide), before);
        EXPECT_EQ(b.fx.in8(0xC002), 0x20);
        EXPECT_EQ(b.fx.in8(0xC082), 0xFF);
    }
}

}  // namespace

namespace {

// Every guest cycle of every width over the whole configuration space and
// the block reaches the IDE function alone.
TEST(PiixIde, GuestCyclesEverywhereReachOnlyTheFunction) {
    for (int generation : {0, 1, 2}) {
        SCOPED_TRACE(generation);
        Board b(generation);
        b.Map(0xC001);
        const Bytes isaBefore = piix_fixture::IsaBridgeBytes(b.isa);
        piix_fixture::CycleEverywhere(b.fx, kDev, kFn, 0xC000, 0x10);
        EXPECT_EQ(piix_fixture::IsaBridgeBytes(b.isa), isaBefore);
        EXPECT_EQ(b.fx.cfg32(kDev, kFn, 0x20), 0x0000C001u);
        EXPECT_EQ(b.fx.in32(0xC004), 0xFFFFFFFCu);
        EXPECT_EQ(b.fx.in8(0xC002), 0x61);
    }
}

}  // namespace

namespace {

// The south bridge of a PIIX3 board: ISA bridge 7.0, IDE 7.1, USB 7.2.
struct SouthBridge {
    SouthBridge() {
        isa = fx.AddFunction(new emu::CPiixIsaBridge, "IS_B71I", kDev);
        isa->generation = 1;
        ide = fx.AddSubFunction(isa, new CPiixIde, "ID_B71I", 1);
        ide->generation = 1;
        usb = fx.AddSubFunction(isa, new emu::CUhciController, "UH1ICI310", 2);
        EXPECT_TRUE(fx.Start());
    }
    CPciFixture fx;
    emu::CPiixIsaBridge* isa = nullptr;
    CPiixIde* ide = nullptr;
    emu::CUhciController* usb = nullptr;
};

// The whole machine saved, loaded into a fresh one and saved again gives
// the same bytes, with the windows at the bases the guest programmed.
TEST(PiixIde, SouthBridgeStateRoundTripsThroughTheMachine) {
    Bytes saved;
    {
        SouthBridge s;
        s.fx.cfgw8(kDev, 0, 0x69, 0x40);
        s.fx.cfgw32(kDev, 1, 0x20, 0xC001);
        s.fx.cfgw16(kDev, 1, 0x40, 0x8000);
        s.fx.out8(0xC00A, 0x20);
        s.fx.cfgw32(kDev, 2, 0x20, 0xE041);
        s.fx.out16(0xE044, 0x000A);
        saved = CPciFixture::Save(&s.fx.machine);
    }
    SouthBridge fresh;
    ASSERT_TRUE(CPciFixture::Load(&fresh.fx.machine, saved));
    EXPECT_EQ(fresh.fx.cfg8(kDev, 0, 0x69), 0x40);
    EXPECT_EQ(fresh.fx.cfg32(kDev, 1, 0x20), 0x0000C001u);
    EXPECT_EQ(fresh.fx.cfg16(kDev, 1, 0x40), 0x8000);
    EXPECT_EQ(fresh.fx.in8(0xC00A), 0x20);
    EXPECT_EQ(fresh.fx.cfg32(kDev, 2, 0x20), 0x0000E041u);
    EXPECT_EQ(fresh.fx.in16(0xE044), 0x000A);
    EXPECT_EQ(CPciFixture::Save(&fresh.fx.machine), saved);
}

}  // namespace

namespace {

// A machine state whose USB record does not read is refused whole: the
// machine saves what it saved before and its windows stay where they were.
TEST(PiixIde, RefusedMachineLoadKeepsTheSouthBridge) {
    Bytes other;
    {
        SouthBridge s;
        s.fx.cfgw32(kDev, 1, 0x20, 0xC041);
        s.fx.cfgw32(kDev, 2, 0x20, 0xE081);
        other = CPciFixture::Save(&s.fx.machine);
    }
    const std::string tag = "BPUSB";
    auto at = std::search(other.begin(), other.end(), tag.begin(), tag.end());
    ASSERT_NE(at, other.end());
    *(at + 4) = 'X';
    SouthBridge s;
    s.fx.cfgw32(kDev, 1, 0x20, 0xC001);
    s.fx.out8(0xC002, 0x40);
    s.fx.cfgw32(kDev, 2, 0x20, 0xE001);
    s.fx.out16(0xE004, 0x0003);
    const Bytes before = CPciFixture::Save(&s.fx.machine);
    EXPECT_FALSE(CPciFixture::Load(&s.fx.machine, other));
    EXPECT_EQ(CPciFixture::Save(&s.fx.machine), before);
    EXPECT_EQ(s.fx.in8(0xC002), 0x40);
    EXPECT_EQ(s.fx.in16(0xE004), 0x0003);
    EXPECT_EQ(s.fx.in8(0xC042), 0xFF);
    EXPECT_EQ(s.fx.in16(0xE084), 0xFFFF);
}

}  // namespace
