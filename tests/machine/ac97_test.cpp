/*
 * Drives the AC'97 audio and modem functions of an emulated PCI board through configuration, port
 * and memory cycles and compares what comes back with tables of expected values. Board builds the
 * machine and sets the chipset generation, on which identities, write masks and window rules
 * depend. A write to a base address register or to the command register moves or closes an I/O
 * window; the tests then read the device's window fields and the bus itself to see who answers.
 * The last part builds save records byte by byte and compares them with what the devices save, or
 * loads them back.
 */
#include "machine/ac97.h"

#include <gtest/gtest.h>

#include "machine/ich_lpc.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CAc97Audio;
using emu::CAc97Modem;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 31;
constexpr int kAudio = 5;
constexpr int kModem = 6;

// The two functions as 31.5 and 31.6 under an LPC bridge.
struct Board {
    // Builds and starts the board. With withOwners a foreign device also answers A5h at ports
    // 1F0h-1F7h and 3F5h-3F6h, so a test can lay an AC'97 window over it and see which of the two
    // responds.
    explicit Board(int generation, bool withOwners = false) {
        if (withOwners) {
            auto* owner = piix_fixture::AddPortOwner(fx, "OWNER", 0x1F0, 8, 0xA5);
            EXPECT_TRUE(owner->resources->AddIoWindow("FDC", false, true, 0x3F5, 2, piix_fixture::CPortOwner::Read,
                                                      nullptr));
        }
        lpc = fx.AddFunction(new emu::CIchLpcBridge, "LP0_01I", kDev);
        audio = fx.AddSubFunction(lpc, new CAc97Audio, "AC0A01I", kAudio);
        modem = fx.AddSubFunction(lpc, new CAc97Modem, "AC0M01I", kModem);
        // Both generations are set before Start, so the board comes up with the registers of the
        // requested generation instead of those of the constructor's default 10.
        audio->chipsetGeneration = generation;
        modem->chipsetGeneration = generation;
        EXPECT_TRUE(fx.Start());
    }
    u32 a(int offset, int size) { return fx.cfg(kDev, kAudio, offset, size); }
    void aw(int offset, int size, u32 value) { fx.cfgw(kDev, kAudio, offset, size, value); }
    u32 m(int offset, int size) { return fx.cfg(kDev, kModem, offset, size); }
    void mw(int offset, int size, u32 value) { fx.cfgw(kDev, kModem, offset, size, value); }
    bool ReadAudio(int offset, int size, u32* v) {
        *v = 0;
        return audio->ReadConfig(offset, static_cast<i8>(size), v, audio->GetConfigSpace(), 0, 0, false);
    }
    // The bus-master I/O window at E000h.
    void OpenBusMaster() {
        // From generation 40 the order matters: while 41h is 0 the I/O space bit of the command
        // register is held at 0 and a written base is dropped. Generation 10 opens its audio
        // windows from the base write alone.
        if (audio->chipsetGeneration >= 40) aw(0x41, 1, 0x01), aw(0x04, 2, 0x0001);
        aw(0x14, 4, 0xE000);
        // A failed ASSERT leaves only this method; the calling test goes on with the window
        // closed.
        ASSERT_EQ(audio->busMasterIoBase, 0xE000);
    }

    CPciFixture fx;
    emu::CIchLpcBridge* lpc = nullptr;
    CAc97Audio* audio = nullptr;
    CAc97Modem* modem = nullptr;
};

// Uses bare objects without a board, because Board overwrites the generation and would hide the
// default.
TEST(Ac97, ConstructedWithGeneration10) {
    CAc97Audio audio;
    CAc97Modem modem;
    EXPECT_EQ(audio.chipsetGeneration, 10);
    EXPECT_EQ(modem.chipsetGeneration, 10);
    EXPECT_STREQ(audio.GetName().c_str(), "AC0A01I");
    EXPECT_STREQ(modem.GetName().c_str(), "AC0M01I");
}

// Offset 00h packs the device ID above the vendor ID, so 24158086h is device 2415h of vendor
// 8086h. Offset 08h packs the class code above the revision: the audio revision varies by row, the
// modem's is 0 throughout. Status 0290h differs from 0280h by bit 4, the capability list flag, and
// goes together with pointer 50h at offset 34h.
TEST(Ac97, IdentityByGeneration) {
    const struct {
        int generation;
        u32 audioId;
        u8 revision;
        u32 modemId;
        u16 status;
        u8 capabilities;
    } cases[] = {
        {0, 0x24258086, 2, 0x24268086, 0x0280, 0x00},  {10, 0x24158086, 2, 0x24168086, 0x0280, 0x00},
        {20, 0x24458086, 1, 0x24468086, 0x0280, 0x00}, {30, 0x24858086, 1, 0x24868086, 0x0280, 0x00},
        {40, 0x24C58086, 1, 0x24C68086, 0x0290, 0x50}, {50, 0x24D58086, 1, 0x24D68086, 0x0290, 0x50},
        {60, 0x266E8086, 1, 0x266D8086, 0x0290, 0x50}, {70, 0x27DE8086, 2, 0x24238086, 0x0290, 0x50},
        {80, 0x24238086, 0, 0x24238086, 0x0290, 0x50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        EXPECT_EQ(b.a(0x00, 4), c.audioId);
        EXPECT_EQ(b.a(0x08, 4), 0x04010000u | c.revision);
        EXPECT_EQ(b.a(0x06, 2), c.status);
        EXPECT_EQ(b.a(0x0E, 1), 0x00u);
        EXPECT_EQ(b.a(0x3D, 1), 0x02u);
        EXPECT_EQ(b.a(0x34, 1), c.capabilities);
        EXPECT_EQ(b.m(0x00, 4), c.modemId);
        EXPECT_EQ(b.m(0x08, 4), 0x07030000u);
        EXPECT_EQ(b.m(0x06, 2), c.status);
        EXPECT_EQ(b.m(0x3D, 1), 0x02u);
    }
}

// Calls ReadConfig directly, since its return value tells whether the function serves that offset
// and width itself; a plain configuration cycle would not show this. At generation 40, for
// example, 50h and 52h are served as words, while one dword read across both is not.
TEST(Ac97, FunctionRegistersByGeneration) {
    const struct {
        int generation;
        bool modem;
        int offset, size;
        bool served;
        u32 value;
    } cases[] = {
        {10, false, 0x10, 4, true, 0x00000001}, {10, false, 0x14, 4, true, 0x00000001},
        {10, false, 0x40, 1, true, 0x00},       {30, false, 0x40, 1, true, 0x01},
        {40, false, 0x40, 1, true, 0x09},       {40, false, 0x40, 4, false, 0},
        {40, false, 0x41, 1, true, 0x00},       {40, false, 0x41, 2, false, 0},
        {40, false, 0x50, 2, true, 0x0001},     {40, false, 0x52, 2, true, 0xC9C2},
        {40, false, 0x50, 4, false, 0},         {40, false, 0x18, 4, true, 0x00000000},
        {10, false, 0x12, 4, false, 0},         {30, true, 0x50, 1, true, 0x00},
        {40, true, 0x52, 2, true, 0xC9C2},      {40, true, 0x10, 4, true, 0x00000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << (c.modem ? " modem " : " audio ") << std::hex << c.offset);
        Board b(c.generation);
        // The cast makes the chosen function a CPciFunction pointer, so one ReadConfig call serves
        // audio and modem rows.
        emu::CPciFunction* f = c.modem ? static_cast<emu::CPciFunction*>(b.modem) : b.audio;
        u32 v = 0;
        EXPECT_EQ(f->ReadConfig(c.offset, static_cast<i8>(c.size), &v, f->GetConfigSpace(), 0, 0, false), c.served);
        // For a refused read the value column is only filler, and v is not compared.
        if (c.served) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Each row gets a new Board, so no write influences a later row. All ones written to a base
// register read back as its size mask: FFFFFF01h is an I/O window (bit 0 set) of 100h ports,
// FFFFFFC1h one of 40h, the modem's FFFFFF81h one of 80h, and FFFFFC00h a memory window of 400h
// bytes. Rows that read back their reset value show read-only registers.
TEST(Ac97, WriteRules) {
    const struct {
        int generation;
        bool modem;
        int offset, size;
        u32 written;
        int readSize;
        u32 after;
    } cases[] = {
        {10, false, 0x10, 4, 0xFFFFFFFF, 4, 0xFFFFFF01},
        {10, false, 0x14, 4, 0xFFFFFFFF, 4, 0xFFFFFFC1},
        {10, true, 0x10, 4, 0xFFFFFFFF, 4, 0xFFFFFF01},
        {10, true, 0x14, 4, 0xFFFFFFFF, 4, 0xFFFFFF81},
        {40, false, 0x10, 4, 0xFFFFFFFF, 4, 0x00000001},  // I/O space enable (41h) clear
        {30, false, 0x40, 1, 0xFF, 1, 0x03},
        {40, false, 0x40, 1, 0xFF, 1, 0x0F},
        {40, false, 0x41, 1, 0xFF, 1, 0x01},
        {40, false, 0x18, 4, 0xFFFFFFFF, 4, 0xFFFFFC00},
        {40, false, 0x1C, 4, 0xFFFFFFFF, 4, 0xFFFFFC00},
        {40, false, 0x50, 2, 0x1234, 2, 0x0001},
        {40, false, 0x52, 2, 0x1234, 2, 0xC9C2},
        {40, false, 0x54, 2, 0xFFFF, 2, 0x8103},
        {40, true, 0x54, 2, 0xFFFF, 2, 0x8103},
        {10, false, 0x04, 2, 0xFFFF, 2, 0x0005},
        {40, false, 0x04, 2, 0xFFFF, 2, 0x0006},  // I/O space bit held while 41h is 0
        {50, true, 0x04, 2, 0xFFFF, 2, 0x0405},
        {40, true, 0x04, 2, 0xFFFF, 2, 0x0005},
        {10, false, 0x06, 2, 0xFFFF, 2, 0x0280},
        {40, true, 0x06, 2, 0xFFFF, 2, 0x0290},
        {10, false, 0x0C, 1, 0xFF, 1, 0x00},
        {10, false, 0x0D, 1, 0xFF, 1, 0x00},
        {10, false, 0x18, 4, 0xFFFFFFFF, 4, 0x00000000},
        {40, true, 0x18, 4, 0xFFFFFFFF, 4, 0x00000000},
        {10, false, 0x30, 4, 0xFFFFFFFF, 4, 0x00000000},
        {10, false, 0x34, 1, 0xFF, 1, 0x00},
        {40, false, 0x34, 1, 0x00, 1, 0x50},
        {10, false, 0x3C, 1, 0x0B, 1, 0x0B},
        {10, false, 0x3D, 1, 0x00, 1, 0x02},
        {10, false, 0x3E, 1, 0xFF, 1, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << (c.modem ? " modem " : " audio ") << std::hex << c.offset);
        Board b(c.generation);
        if (c.modem) {
            b.mw(c.offset, c.size, c.written);
            EXPECT_EQ(b.m(c.offset, c.readSize), c.after);
        } else {
            b.aw(c.offset, c.size, c.written);
            EXPECT_EQ(b.a(c.offset, c.readSize), c.after);
        }
    }
}

TEST(Ac97, StatusBit13ClearsOnAOne) {
    Board b(50);
    // The bits are planted in the configuration array because a guest write cannot set them.
    // Status starts at 0290h; bit 13 and bit 3 make it 2298h. Writing 0 changes nothing, and
    // writing 2000h clears bit 13 alone, leaving 0298h.
    b.audio->GetConfigSpace()[0x07] |= 0x20;
    b.audio->GetConfigSpace()[0x06] |= 0x08;
    b.aw(0x06, 2, 0x0000);
    EXPECT_EQ(b.a(0x06, 2), 0x2298u);
    b.aw(0x06, 2, 0x2000);
    EXPECT_EQ(b.a(0x06, 2), 0x0298u);
}

TEST(Ac97, IoWindows) {
    Board b(10);
    CPciFixture& fx = b.fx;
    // The sizing value is also a usable base here: the window opens at FF00h and reaches the last
    // port, FFFFh.
    b.aw(0x10, 4, 0xFFFFFFFF);
    EXPECT_EQ(b.audio->mixerIoBase, 0xFF00);
    EXPECT_EQ(fx.in8(0xFF00), 0x00);
    EXPECT_EQ(fx.in8(0xFFFF), 0x00);
    fx.out8(0xFF10, 0x55);
    u16 word = 0;
    // The idle handlers accept byte accesses and refuse words.
    EXPECT_FALSE(emu::Ac97IdleRead(nullptr, 0xFF00, 2, &word, false));
    EXPECT_TRUE(emu::Ac97IdleRead(nullptr, 0xFF00, 1, &word, false));
    EXPECT_FALSE(emu::Ac97IdleWrite(nullptr, 0xFF00, 2, &word));
    // Base 0 closes the window. FFFFh in the base field means closed, and the unclaimed port then
    // reads FFh.
    b.aw(0x10, 4, 0);
    EXPECT_EQ(b.audio->mixerIoBase, 0xFFFF);
    EXPECT_EQ(fx.in8(0xFF00), 0xFF);
    // The modem's windows need the command register's I/O space bit.
    b.mw(0x14, 4, 0xD080);
    EXPECT_EQ(b.modem->busMasterIoBase, 0xFFFF);
    b.mw(0x04, 2, 0x0001);
    b.mw(0x14, 4, 0xD000);
    EXPECT_EQ(b.modem->busMasterIoBase, 0xD000);
    // The modem's bus-master window is 80h ports long, so D07Fh is its last port and D080h is
    // already outside.
    EXPECT_EQ(fx.in8(0xD07F), 0x00);
    EXPECT_EQ(fx.in8(0xD080), 0xFF);
}

TEST(Ac97, Generation40IoSpaceEnable) {
    Board b(40);
    CPciFixture& fx = b.fx;
    // With 41h still 0 the base is dropped and only the I/O marker bit reads back. After 41h is
    // set the same write sticks, but the window stays closed until the command register's I/O
    // space bit is set too.
    b.aw(0x10, 4, 0xE100);
    EXPECT_EQ(b.a(0x10, 4), 0x00000001u);
    b.aw(0x41, 1, 0x01);
    b.aw(0x10, 4, 0xE100);
    EXPECT_EQ(b.a(0x10, 4), 0x0000E101u);
    EXPECT_EQ(b.audio->mixerIoBase, 0xFFFF);  // command I/O space still off
    b.aw(0x14, 4, 0xE040);
    // This one command write opens both windows at the bases stored before it, and clearing the
    // bit below closes them again. Port E056h is E040h + 16h, a status register that reads 0001h.
    b.aw(0x04, 2, 0x0001);
    EXPECT_EQ(b.audio->mixerIoBase, 0xE100);
    EXPECT_EQ(b.audio->busMasterIoBase, 0xE040);
    EXPECT_EQ(fx.in16(0xE056), 0x0001u);
    b.aw(0x04, 2, 0x0000);
    EXPECT_EQ(b.audio->mixerIoBase, 0xFFFF);
    EXPECT_EQ(fx.in16(0xE056), 0xFFFFu);
}

TEST(Ac97, BusMasterRegisterFile) {
    const struct {
        int generation;
        u32 offset;
        int size;
        // Wider than the register, so that -1 stays distinct from a written FFFFFFFFh.
        i64 written;  // -1: read only
        u32 after;
    } cases[] = {
        {10, 0x16, 2, -1, 0x0001},         {10, 0x16, 2, 0xFFFF, 0x0001},     {10, 0x06, 2, -1, 0x0001},
        {10, 0x26, 2, -1, 0x0001},         {10, 0x34, 1, 0xFF, 0x01},         {10, 0x2C, 4, 0xFFFFFFFF, 0xC0FFFFFF},
        {10, 0x00, 4, 0xFFFFFFFF, 0xFFFFFFF8}, {10, 0x15, 1, 0xFF, 0x1F},     {10, 0x1B, 1, 0xFF, 0x1F},
        {10, 0x14, 1, 0xFF, 0x00},         {10, 0x18, 2, 0xFFFF, 0x0000},     {10, 0x1A, 1, 0xFF, 0x00},
        {10, 0x30, 4, -1, 0x00000000},     {20, 0x30, 4, -1, 0x00300000},     {40, 0x30, 4, -1, 0x00700000},
        {10, 0x30, 4, 0x12345678, 0x12345678}, {10, 0x0C, 1, 0xFF, 0x00},     {10, 0x38, 1, 0xFF, 0x00},
    };
    // The expected values are the masks of the register file: 1Fh at 15h keeps five bits,
    // FFFFFFF8h at 00h keeps an address aligned to 8, and C0FFFFFFh at 2Ch drops bits 24-29. The
    // fresh Board keeps rows independent.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " at " << std::hex << c.offset);
        Board b(c.generation);
        b.OpenBusMaster();
        const u32 port = 0xE000 + c.offset;
        auto in = [&] { return c.size == 1 ? b.fx.in8(port) : c.size == 2 ? b.fx.in16(port) : b.fx.in32(port); };
        if (c.written >= 0) {
            if (c.size == 1) b.fx.out8(port, static_cast<u8>(c.written));
            if (c.size == 2) b.fx.out16(port, static_cast<u16>(c.written));
            if (c.size == 4) b.fx.out32(port, static_cast<u32>(c.written));
        }
        EXPECT_EQ(in(), c.after);
    }
    // Status bits 2-4 clear on a 1; a read across LVI into SR is refused.
    Board b(10);
    // Port 16h lies at index 18 of the array: an engine spans 16 ports but stores only 12 bytes,
    // so the second one begins at 12. Writing 04h over 1Fh clears bit 2 and leaves 1Bh; bits 0 and
    // 1 survive.
    b.audio->busMaster[12 + 6] = 0x1F;
    EXPECT_TRUE(b.audio->WriteBusMasterRegister(0x16, 1, "\x04"));
    u32 v = 0;
    EXPECT_TRUE(b.audio->ReadBusMasterRegister(0x16, 2, &v));
    EXPECT_EQ(v, 0x1Bu);
    EXPECT_FALSE(b.audio->ReadBusMasterRegister(0x05, 2, &v));
    EXPECT_FALSE(b.audio->ReadBusMasterRegister(0x0C, 2, &v));
    EXPECT_TRUE(b.audio->ReadBusMasterRegister(0x0C, 1, &v));
    // Refused as well: the four bytes would run from 2Eh to 31h, across the boundary of the dwords
    // at 2Ch and 30h.
    EXPECT_FALSE(b.audio->WriteBusMasterRegister(0x2E, 4, &v));
}

// The memory window shows the same registers as the port window, with the same masks: FFh written
// at 15h reads 1Fh. The end address is exclusive, 400h above the start, so FEBFF3FFh is the last
// byte of the mixer's window.
TEST(Ac97, MemoryWindows) {
    Board b(40);
    b.aw(0x1C, 4, 0xFEBFE000);
    EXPECT_EQ(b.a(0x1C, 4), 0xFEBFE000u);
    EXPECT_EQ(b.audio->busMasterMemStart, 0xFEBFE000u);
    EXPECT_EQ(b.audio->busMasterMemEnd, 0xFEBFE400u);
    EXPECT_EQ(CPciFixture::rd16(0xFEBFE016), 0x0001u);
    CPciFixture::wr8(0xFEBFE015, 0xFF);
    EXPECT_EQ(CPciFixture::rd8(0xFEBFE015), 0x1F);
    b.aw(0x18, 4, 0xFEBFF000);
    EXPECT_EQ(CPciFixture::rd8(0xFEBFF3FF), 0x00);
    // A sizing write withdraws the window.
    b.aw(0x1C, 4, 0xFFFFFFFF);
    // FFFFFFFFh and Fh are the start and end of a withdrawn window; AudioState uses the same pair
    // as its defaults.
    EXPECT_EQ(b.audio->busMasterMemStart, 0xFFFFFFFFu);
    EXPECT_EQ(b.audio->busMasterMemEnd, 0xFu);
    EXPECT_NE(CPciFixture::rd16(0xFEBFE016), 0x0001u);
}

TEST(Ac97, WindowsMovedOverOtherDevicesLeaveThemAnswering) {
    Board b(10, true);
    CPciFixture& fx = b.fx;
    // The mixer window covers 0100h-01FFh and the bus-master window 03C0h-03FFh, so each hides one
    // of the foreign ranges and reads 00h there. Moving the windows away must give the ports back
    // to their owner.
    b.aw(0x10, 4, 0x0100);
    EXPECT_EQ(fx.in8(0x1F0), 0x00);
    b.aw(0x14, 4, 0x03C0);
    EXPECT_EQ(fx.in8(0x3F5), 0x00);
    b.aw(0x10, 4, 0xE000);
    b.aw(0x14, 4, 0xE100);
    EXPECT_EQ(fx.in8(0x1F0), 0xA5);
    EXPECT_EQ(fx.in8(0x1F7), 0xA5);
    EXPECT_EQ(fx.in8(0x3F5), 0xA5);
    EXPECT_EQ(fx.in8(0x3F6), 0xA5);
    b.mw(0x04, 2, 0x0001);
    b.mw(0x10, 4, 0x0100);
    EXPECT_EQ(fx.in8(0x1F0), 0x00);
    // A restart withdraws the windows still in place, the modem's over 1F0h and the audio's at
    // E000h, without a base write.
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(fx.in8(0x1F0), 0xA5);
    EXPECT_EQ(fx.in8(0xE000), 0xFF);
}

// ---- saved state ---------------------------------------------------------------------------

using state_bytes::BlockField;
using state_bytes::Join;
using state_bytes::U8Field;

// The low n bytes of v, lowest first: Le(0xC9C2, 2) gives C2 C9. n may be at most 8, since the
// shift must stay below 64 bits.
Bytes Le(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
Bytes U16(const char* name, u16 v) { return state_bytes::Field(name, 0x01, Le(v, 2)); }
Bytes U32(const char* name, u32 v) { return state_bytes::Field(name, 0x03, Le(v, 4)); }

// Contents of an audio save record. The defaults describe a device with its four windows closed,
// so a test sets only what it needs.
struct AudioState {
    u8 version = 0;
    Bytes registers = Bytes(28, 0);
    // Three engines of 12 bytes each, then the 12 bytes of ports 2Ch-37h from index 36.
    Bytes file = Bytes(48, 0);
    u16 busMasterIo = 0xFFFF;
    u32 busMasterStart = 0xFFFFFFFF, busMasterEnd = 0xF;
    u16 mixerIo = 0xFFFF;
    u32 mixerStart = 0xFFFFFFFF, mixerEnd = 0xF;
};

// Order, names and nesting are part of the format, because the result is compared byte for byte
// with what the device saves. The register file and the bus-master windows sit inside REX; the
// mixer windows follow after it.
Bytes Build(const AudioState& s) {
    return Join({state_bytes::DeviceBase(), U8Field("VER", s.version), BlockField("PCIR", s.registers),
                 state_bytes::Begin("REX"), BlockField("RAD", s.file), U16("BPADX", s.busMasterIo),
                 U32("MNMD", s.busMasterStart), U32("MXMD", s.busMasterEnd), state_bytes::End("REX"),
                 U16("BPAMX", s.mixerIo), U32("MNMX", s.mixerStart), U32("MXMX", s.mixerEnd)});
}

TEST(Ac97State, AudioAfterStartMatchesTheHandBuiltRecord) {
    Board b(40);
    AudioState s;
    // NAMBAR and NABMBAR 1, configuration byte 40h 9, capability 0001h,
    // PMC C9C2h; SR of each engine 0001h, GLOB_STA 00700000h.
    s.registers[0] = 0x01;
    s.registers[4] = 0x01;
    s.registers[8] = 0x09;
    s.registers[22] = 0x01;
    s.registers[24] = 0xC2;
    s.registers[25] = 0xC9;
    // Status is byte 6 of each 12-byte engine, hence 6, 18 and 30. Port 30h is stored from index
    // 40, so the 70h of 00700000h falls on index 42.
    s.file[6] = s.file[18] = s.file[30] = 0x01;
    s.file[42] = 0x70;
    EXPECT_EQ(CPciFixture::SaveOwn(b.audio), Build(s));
}

// The modem's record is shorter: 16 register bytes, two port bases and no REX block. Base D080h is
// stored as D081h with the I/O marker, low byte first.
TEST(Ac97State, ModemRecord) {
    Board b(10);
    b.mw(0x04, 2, 0x0001);
    b.mw(0x14, 4, 0xD080);
    Bytes registers(16, 0);
    registers[0] = 0x01;
    registers[4] = 0x81;
    registers[5] = 0xD0;
    const Bytes expected = Join({state_bytes::DeviceBase(), U8Field("VER", 0), BlockField("PCIR", registers),
                                 U16("BPAMX", 0xFFFF), U16("BPADX", 0xD080)});
    EXPECT_EQ(CPciFixture::SaveOwn(b.modem), expected);
}

TEST(Ac97State, LoadedWindowsReturnToTheirBases) {
    Board b(40);
    CPciFixture& fx = b.fx;
    // Opens a window at E000h first, to show that loading withdraws the live window before the
    // saved ones appear.
    b.OpenBusMaster();
    AudioState s;
    // The register block of this record stays zero, so the windows below can come only from the
    // saved window fields. The value 0Ah marks the loaded file: it must appear at C040h + 15h and
    // at FFFFFC00h + 15h.
    s.file[12 + 5] = 0x0A;  // LVI of PCM out
    s.busMasterIo = 0xC040;
    s.busMasterStart = 0xFFFFFC00;  // the last page: end 0
    s.busMasterEnd = 0;
    s.mixerIo = 0xC100;
    s.mixerStart = 0xFEB00000;
    s.mixerEnd = 0xFEB00400;
    ASSERT_TRUE(CPciFixture::LoadOwn(b.audio, Build(s)));
    EXPECT_EQ(fx.in8(0xE015), 0xFF);
    EXPECT_EQ(fx.in8(0xC055), 0x0A);
    EXPECT_EQ(fx.in8(0xC1FF), 0x00);
    EXPECT_EQ(CPciFixture::rd8(0xFFFFFC15), 0x0A);
    EXPECT_EQ(CPciFixture::rd8(0xFEB003FF), 0x00);
    EXPECT_EQ(CPciFixture::SaveOwn(b.audio), Build(s));
}

TEST(Ac97State, BadRecordsAreRefusedWhole) {
    const struct {
        const char* what;
        // A lambda without captures converts to this plain function pointer, which keeps the table
        // a simple array.
        void (*spoil)(AudioState&);
    } cases[] = {
        {"version", [](AudioState& s) { s.version = 1; }},
        {"register block", [](AudioState& s) { s.registers.resize(16); }},
        {"register file", [](AudioState& s) { s.file.resize(47); }},
        {"bus-master window of 2 KB",
         [](AudioState& s) {
             // The length must be 400h; this one is 800h.
             s.busMasterStart = 0xFEB00000;
             s.busMasterEnd = 0xFEB00800;
         }},
        {"mixer window off its page",
         [](AudioState& s) {
             // The length is right here, 400h, but the start is not a multiple of 400h.
             s.mixerStart = 0xFEB00200;
             s.mixerEnd = 0xFEB00600;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(10);
        b.OpenBusMaster();
        const Bytes before = CPciFixture::SaveOwn(b.audio);
        AudioState s;
        // A good new base goes into each spoiled record, so a load that stopped halfway could show
        // up as a window at C040h. After the refusal the saved bytes must be unchanged, E000h must
        // still answer and C040h + 16h must read as unclaimed.
        s.busMasterIo = 0xC040;
        c.spoil(s);
        EXPECT_FALSE(CPciFixture::LoadOwn(b.audio, Build(s)));
        EXPECT_EQ(CPciFixture::SaveOwn(b.audio), before);
        EXPECT_EQ(b.fx.in16(0xE016), 0x0001u);
        EXPECT_EQ(b.fx.in8(0xC056), 0xFF);
    }
}

// Every configuration offset and window port with every width, all ones
// written, on every generation (run under the memory checkers).
TEST(Ac97, EveryGuestCycleOnEveryGeneration) {
    for (int generation = 0; generation <= 80; generation += 10) {
        SCOPED_TRACE(generation);
        Board b(generation);
        // Both enables come first, 41h before the command register, so that generations from 40 on
        // can open their I/O windows during the sweep.
        b.aw(0x41, 1, 0x01);
        b.aw(0x04, 2, 0x0001);
        b.mw(0x04, 2, 0x0001);
        piix_fixture::CycleEverywhere(b.fx, kDev, kAudio, 0xFF00, 0x100);
        piix_fixture::CycleEverywhere(b.fx, kDev, kModem, 0xFF00, 0x100);
        b.aw(0x1C, 4, 0xFEBFE000);
        for (int size : {1, 2, 4}) {
            // Stepping by the access size keeps each access aligned and covers the whole 400h-byte
            // range.
            for (u32 offset = 0; offset < 0x400; offset += static_cast<u32>(size)) {
                const u32 a = 0xFEBFE000 + offset;
                if (size == 1) CPciFixture::wr8(a, 0xFF), CPciFixture::rd8(a);
                if (size == 2) CPciFixture::wr16(a, 0xFFFF), CPciFixture::rd16(a);
                if (size == 4) CPciFixture::wr32(a, 0xFFFFFFFF), CPciFixture::rd32(a);
            }
        }
        u64 v = 0;
        // The step of 7 varies the alignment and runs far past the register file. v is 8 bytes
        // wide to hold the largest access; the results are ignored, as only surviving the calls
        // matters.
        for (u32 offset = 0; offset < 0x10000; offset += 7) {
            b.audio->ReadBusMasterRegister(offset, 8, &v);
            b.audio->WriteBusMasterRegister(offset, 8, &v);
        }
        // The vendor ID must outlast the all-ones writes.
        EXPECT_EQ(b.a(0x00, 2), 0x8086u);
    }
}

}  // namespace
