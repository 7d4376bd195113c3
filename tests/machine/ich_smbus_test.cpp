/*
 * Checks an emulated SMBus controller through its PCI configuration space, its I/O ports and its
 * saved state. Each test builds a Board, which wires the controller into a PCI fixture and starts
 * it, then maps the I/O window and compares what guest reads return. A generation number set
 * before the start selects the ids, the window size and the registers that exist, so several tests
 * are tables looped over generations. Some checks call the port or configuration handlers
 * directly, or poke fields, to see results a guest cycle would not show.
 */
#include "machine/ich_smbus.h"

#include <gtest/gtest.h>

#include "framework/resources.h"
#include "machine/smbus.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CIchSmbusController;
using state_bytes::Bytes;

constexpr int kDev = 31;

// Generation and segment have to be in place before fx.Start(), whose result is kept in started
// instead of being asserted, so that a test can expect a refusal. The segment is added as a child
// in either case; withSegment decides only whether the controller is pointed at it.
struct Board {
    explicit Board(int generation, bool withSegment = true) {
        owner = piix_fixture::AddPortOwner(fx);
        smb = fx.AddFunction(new CIchSmbusController, "SMB", kDev);
        smb->generation = generation;
        segment = new emu::CSmbus;
        EXPECT_TRUE(smb->AddChild(segment, "SEG"));
        if (withSegment) smb->SetSegment(segment);
        started = fx.Start();
    }
    // Writes the I/O base register at 20h of the configuration header. Bit 0 is the I/O space
    // marker, so 0x5001 puts the window at port 0x5000.
    void Map(u32 value) { fx.cfgw32(kDev, 0, 0x20, value); }

    piix_fixture::CPciFixture fx;
    piix_fixture::CPortOwner* owner = nullptr;
    CIchSmbusController* smb = nullptr;
    emu::CSmbus* segment = nullptr;
    bool started = false;
};

TEST(IchSmbus, IdentityByGeneration) {
    struct Case {
        int generation;
        u16 id;
    };
    // 0 and 70 stand for generations outside the known list, and both fall back to 0x2423.
    const Case cases[] = {{10, 0x2413}, {20, 0x2443}, {30, 0x2483}, {40, 0x24C3},
                          {50, 0x24D3}, {60, 0x266A}, {0, 0x2423},  {70, 0x2423}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        ASSERT_TRUE(b.started);
        // Vendor id in the low half, device id in the high half: generation 50 reads 0x24D38086.
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x00), 0x8086u | u32(c.id) << 16);
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x2C), 0x8086u | u32(c.id) << 16);
        // The mask drops the revision byte, leaving class 0Ch, subclass 05h and interface 00h.
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x08) & 0xFFFFFF00u, 0x0C050000u);
        EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x0E), 0x80);
        EXPECT_EQ(b.fx.cfg16(kDev, 0, 0x06), 0x0200);
        // As every write and load leaves it.
        EXPECT_EQ(b.fx.cfg16(kDev, 0, 0x04), 0x0001);
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x20), 0x00000001u);
    }
}

TEST(IchSmbus, StartNeedsASegment) {
    Board b(50, false);
    EXPECT_FALSE(b.started);
}

TEST(IchSmbus, WindowSizeByGeneration) {
    struct Case {
        int generation;
        u32 written;
        u32 readBack;
        u16 base;
        u32 ports;
    };
    // The window is aligned to its own size. With 32 ports bit 4 cannot be set, so 0xE011 reads
    // back as 0xE001; with 16 ports the same value keeps it and the base is 0xE010.
    const Case cases[] = {{20, 0xE001, 0xE001, 0xE000, 16}, {20, 0xE011, 0xE011, 0xE010, 16},
                          {30, 0xE011, 0xE001, 0xE000, 32}, {50, 0xE021, 0xE021, 0xE020, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " " << std::hex << c.written);
        Board b(c.generation);
        ASSERT_TRUE(b.started);
        b.Map(c.written);
        EXPECT_EQ(b.fx.cfg32(kDev, 0, 0x20), c.readBack);
        EXPECT_EQ(b.smb->smbusIoBase, c.base);
        // 0Fh answers 04h inside the window; the port after it is nobody's.
        EXPECT_EQ(b.fx.in8(c.base + 0x0F), 0x04);
        EXPECT_EQ(b.fx.in8(c.base + c.ports), 0xFF);
        // Port 10h tells the sizes apart: a register reading 0 in a 32-port window, an unclaimed
        // FFh past a 16-port one.
        EXPECT_EQ(b.fx.in8(c.base + 0x10), c.ports == 32 ? 0x00 : 0xFF);
        // 0 leaves the window where it was.
        b.Map(0);
        EXPECT_EQ(b.fx.in8(c.base + 0x0F), 0x04);
    }
}

TEST(IchSmbus, RegistersByGeneration) {
    struct Case {
        int generation;
        u8 offset;
        u8 atStart;
        u8 written;
        u8 readBack;
    };
    // Writing FFh shows which bits stick: 09h in generation 20 goes from 44h to 7Fh, so bit 7 is
    // not writable. A register that the generation lacks still answers inside the window, but with
    // 0 and not FFh.
    const Case cases[] = {
        {10, 0x09, 0x00, 0xFF, 0x00}, {20, 0x09, 0x44, 0xFF, 0x7F}, {20, 0x0E, 0x04, 0xFF, 0x04},
        {20, 0x0F, 0x04, 0x00, 0x00}, {10, 0x0F, 0x00, 0xFF, 0x00}, {20, 0x08, 0x00, 0xFF, 0x00},
        {30, 0x08, 0x00, 0xA5, 0xA5}, {30, 0x11, 0x00, 0xFF, 0x07}, {30, 0x14, 0x00, 0xFF, 0x00},
        {20, 0x0D, 0x00, 0xFF, 0x00}, {40, 0x0D, 0x00, 0xFF, 0x03}, {50, 0x0B, 0x00, 0xFF, 0x00},
        {50, 0x01, 0x00, 0xFF, 0x00}, {50, 0x12, 0x00, 0xFF, 0x00}, {50, 0x18, 0x00, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " " << std::hex << int(c.offset));
        Board b(c.generation);
        ASSERT_TRUE(b.started);
        b.Map(0x5001);
        EXPECT_EQ(b.fx.in8(0x5000 + c.offset), c.atStart);
        b.fx.out8(0x5000 + c.offset, c.written);
        EXPECT_EQ(b.fx.in8(0x5000 + c.offset), c.readBack);
    }
    {
        // Without the register in its generation 0Ch reads 0.
        Board b20(20);
        ASSERT_TRUE(b20.started);
        b20.smb->auxStatus = 0xFF;
        // Filled with EEh beforehand, so a 0 afterwards must have come from the call. ReadPort
        // takes the offset in the window, not the port number.
        u8 out[1] = {0xEE};
        EXPECT_TRUE(b20.smb->ReadPort(0x0C, 1, out, false));
        EXPECT_EQ(out[0], 0x00);
    }
    // Write-one-to-clear registers: bit 1 of 0Ch stays.
    Board b40(40);
    ASSERT_TRUE(b40.started);
    b40.Map(0x5001);
    b40.smb->auxStatus = 0xFF;
    b40.fx.out8(0x500C, 0xFF);
    EXPECT_EQ(b40.fx.in8(0x500C), 0x02);
    // Widths: 09h is one byte, 0Ah a word only from 0Ah, 0Bh a byte of its own.
    u8 out[2] = {};
    const u16 word = 0xFFFF;
    EXPECT_FALSE(b40.smb->WritePort(0x09, 2, &word));
    EXPECT_TRUE(b40.smb->WritePort(0x0B, 1, &word));
    EXPECT_FALSE(b40.smb->WritePort(0x0B, 2, &word));
    // The word read gives 34h then 12h, low byte first. The byte read of 0Bh must then give 0, not
    // the 12h that is the upper half of the word.
    b40.smb->slaveDataWord = 0x1234;
    EXPECT_TRUE(b40.smb->ReadPort(0x0A, 2, out, false));
    EXPECT_EQ(out[0] | out[1] << 8, 0x1234);
    EXPECT_TRUE(b40.smb->ReadPort(0x0B, 1, out, false));
    EXPECT_EQ(out[0], 0x00);
}

TEST(IchSmbus, HostConfigurationByte) {
    Board b(50);
    ASSERT_TRUE(b.started);
    // Only the low five bits are kept, hence 1Fh.
    b.fx.cfgw8(kDev, 0, 0x40, 0xFF);
    EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x40), 0x1F);
    u8 header[4096] = {};
    const u16 word = 0;
    EXPECT_FALSE(b.smb->WriteConfig(0x40, 2, &word, header, 0, 0));
    // Unserved configuration bytes read 0.
    EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x41), 0x00);
}

TEST(IchSmbus, WindowMovedOverAnotherDeviceAndAway) {
    Board b(50);
    ASSERT_TRUE(b.started);
    EXPECT_EQ(b.fx.in8(0xD000), 0x5A);
    // The 32-port window covers D000h to D01Fh, including the four ports that answered 5Ah. Once
    // it moves to 6000h they must answer as before.
    b.Map(0xD001);
    EXPECT_EQ(b.fx.in8(0xD00F), 0x04);
    b.Map(0x6001);
    for (u32 port = 0xD000; port < 0xD004; ++port) EXPECT_EQ(b.fx.in8(port), 0x5A);
    EXPECT_EQ(b.fx.in8(0x600F), 0x04);
}

// Spells out the expected state by hand, so a change of field name, order or width shows up even
// if saving and loading still agree with each other. The base is a parameter because the load test
// needs images that differ in nothing else; 0xE020 is stored as 20h, E0h.
Bytes Golden(u16 base) {
    using state_bytes::BoolField;
    using state_bytes::U8Field;
    return state_bytes::Join({
        state_bytes::DeviceBase(), U8Field("VER", 0), state_bytes::BlockField("PCIR", {0x15}), U8Field("SMAB", 0x02),
        U8Field("SMAC", 0x48), U8Field("SMX0", 0x03), U8Field("SMX1", 0xA1), U8Field("SMX2", 0x5A),
        U8Field("SMX3", 0x6B), U8Field("SMX4", 0x7C), U8Field("SMX5", 0x44), state_bytes::Field("SMX6", 0x01, {0x34, 0x12}),
        U8Field("SMX7", 0x04), U8Field("SMX8", 0x00), U8Field("SMX9", 0xA5), U8Field("SMXA", 0x01),
        U8Field("SMXB", 0x07), U8Field("SMXC", 0x00), state_bytes::Field("SMXD", 0x01, {0x00, 0x00}),
        U8Field("SMXE", 0x02), U8Field("SMXF", 0x03), BoolField("SMWDR", false), BoolField("SMBLE", true),
        state_bytes::Field("BPSMI", 0x01, {static_cast<u8>(base), static_cast<u8>(base >> 8)}),
    });
}

TEST(IchSmbus, SavedStateFieldByField) {
    Bytes saved;
    {
        Board b(50);
        ASSERT_TRUE(b.started);
        b.Map(0xE021);
        b.fx.cfgw8(kDev, 0, 0x40, 0x15);
        CIchSmbusController& s = *b.smb;
        s.smbus.hostStatus = 0x02;
        s.smbus.hostControl = 0x48;
        s.smbus.hostCommand = 0x03;
        s.smbus.hostAddress = 0xA1;
        s.smbus.hostData0 = 0x5A;
        s.smbus.hostData1 = 0x6B;
        s.smbus.blockData = 0x7C;
        s.slaveDataWord = 0x1234;
        // This register starts at 04h, so a saved 0 proves that the field itself was written out
        // and not its starting value.
        s.smbusPinControl = 0x00;
        s.packetErrorCheck = 0xA5;
        s.slaveStatus = 0x01;
        s.slaveCommand = 0x07;
        s.auxStatus = 0x02;
        s.auxControl = 0x03;
        s.smbus.blockEnded = true;
        saved = b.fx.SaveOwn(b.smb);
        EXPECT_EQ(saved, Golden(0xE020));
    }
    Board fresh(50);
    ASSERT_TRUE(fresh.started);
    // Gives the board a live window elsewhere, so a refused load has something to preserve and a
    // good one something to move.
    fresh.Map(0x7001);
    // A base a guest could not have written refuses the load whole.
    for (u16 bad : {0x0000, 0xE010, 0xE001}) {
        // Zero is no mapping, 0xE010 is not a multiple of 32, and 0xE001 carries the marker bit,
        // which is not part of the base. The image also holds 15h for hostConfig, so its staying 0
        // shows that nothing was applied before the refusal.
        EXPECT_FALSE(fresh.fx.LoadOwn(fresh.smb, Golden(bad)));
        EXPECT_EQ(fresh.smb->smbusIoBase, 0x7000);
        EXPECT_EQ(fresh.smb->hostConfig, 0x00);
        EXPECT_EQ(fresh.fx.in8(0x700F), 0x04);
    }
    ASSERT_TRUE(fresh.fx.LoadOwn(fresh.smb, saved));
    // Loading has to remap the ports as well as restore fields: the old window falls silent and
    // E02Dh returns the restored auxControl.
    EXPECT_EQ(fresh.fx.in8(0x700F), 0xFF);
    EXPECT_EQ(fresh.fx.in8(0xE02D), 0x03);
    EXPECT_EQ(fresh.fx.SaveOwn(fresh.smb), saved);
}

}  // namespace

namespace {

// Sweeps guest cycles over the configuration space and the window, then checks that the base has
// not moved, that 40h still holds no more than its five writable bits, and that 0Fh answers as its
// generation should.
TEST(IchSmbus, EveryGuestCycleKeepsItsRule) {
    for (int generation : {10, 30, 60}) {
        SCOPED_TRACE(generation);
        Board b(generation);
        ASSERT_TRUE(b.started);
        b.Map(0x6001);
        // Every offset and width but the base register, and every port.
        piix_fixture::CycleEverywhere(b.fx, kDev, 0, 0x6000, b.smb->WindowPorts());
        EXPECT_EQ(b.smb->smbusIoBase, 0x6000);
        EXPECT_EQ(b.fx.cfg8(kDev, 0, 0x40), 0x1F);
        EXPECT_EQ(b.fx.in8(0x600F), generation >= 20 ? 0x04 : 0x00);
    }
}

}  // namespace
