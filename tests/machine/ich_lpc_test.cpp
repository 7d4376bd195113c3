/*
 * Tests the LPC bridge at 31.0 across chipset generations: configuration registers, the ACPI and
 * GPIO port windows, the root complex memory window and the saved state. Tests start from a Board,
 * open a window through configuration writes where they need one, and then compare port or memory
 * cycles with tables. Calls to ReadConfig, ReadAcpi, ReadGpio and ReadRoot bypass the fixture's
 * cycles to show whether an access is served or refused. The state tests build the whole record by
 * hand from LpcState, so the field order in Build must match the order in which the bridge saves.
 * The last test runs the bridge in a full machine instead of the fixture.
 */
#include "machine/ich_lpc.h"

#include "machine/ac97.h"
#include "machine/ich_ide.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"
#include "tests/machine/pm_timer_reads.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CIchLpcBridge;
using piix_fixture::CPciFixture;
using state_bytes::Bytes;

constexpr int kDev = 31;
constexpr int kFn = 0;

// A started bridge of one generation. With withOwners, other devices hold some fixed ports and
// answer with their own constants, which lets a test see who replies at a port.
struct Board {
    explicit Board(int generation, bool withOwners = false) {
        // The owners are added before the bridge, so the windows opened later lie over ports that
        // are already taken.
        if (withOwners) {
            // Disk controller 1F0h-1F7h, floppy data and control 3F5h-3F6h,
            // keyboard controller 60h and 64h.
            piix_fixture::AddPortOwner(fx, "IDE", 0x1F0, 8, 0xA1);
            piix_fixture::AddPortOwner(fx, "FDC", 0x3F5, 2, 0xA2);
            piix_fixture::AddPortOwner(fx, "KBD", 0x60, 1, 0xA3);
            piix_fixture::AddPortOwner(fx, "KBS", 0x64, 1, 0xA4);
        }
        lpc = fx.AddFunction(new CIchLpcBridge, "LP0_01I", kDev);
        // Must precede Start: the reset values read after it depend on the generation.
        lpc->generation = generation;
        EXPECT_TRUE(fx.Start());
    }
    u32 cfg(int offset, int size) { return fx.cfg(kDev, kFn, offset, size); }
    void cfgw(int offset, int size, u32 value) { fx.cfgw(kDev, kFn, offset, size, value); }
    // A direct configuration read: false when the function refuses it.
    bool Read(int offset, int size, u32* value) {
        *value = 0;
        return lpc->ReadConfig(offset, static_cast<i8>(size), value, lpc->GetConfigSpace(), 0, 0, false);
    }
    // The ACPI window at E400h, enabled.
    void OpenAcpi() {
        // The base alone decodes nothing; the enable at 44h places the window. The enable is bit 4
        // up to generation 59 and bit 7 from 60 on.
        cfgw(0x40, 4, 0xE401);
        cfgw(0x44, 1, lpc->generation <= 59 ? 0x10 : 0x80);
        // A failed ASSERT returns from this function only, not from the calling test, which goes
        // on without the window.
        ASSERT_EQ(lpc->acpiBase, 0xE400);
    }
    u32 in(u32 port, int size) { return size == 1 ? fx.in8(port) : size == 2 ? fx.in16(port) : fx.in32(port); }
    void out(u32 port, int size, u32 value) {
        // Sizes other than 1, 2 and 4 write nothing.
        if (size == 1) fx.out8(port, static_cast<u8>(value));
        if (size == 2) fx.out16(port, static_cast<u16>(value));
        if (size == 4) fx.out32(port, value);
    }

    CPciFixture fx;
    CIchLpcBridge* lpc = nullptr;
};

// ---- configuration space -------------------------------------------------------------

TEST(IchLpc, ConstructedAsDevice31OfGeneration10) {
    CIchLpcBridge lpc;
    EXPECT_EQ(lpc.deviceNumber, 31);
    EXPECT_EQ(lpc.generation, 10);
    EXPECT_STREQ(lpc.GetName().c_str(), "LP0_01I");
}

// The bridge is function 0, and the IDE, audio and modem functions hang below it as 1, 5 and 6.
// All four must be given the same generation before Start for their ids to belong to one chipset.
TEST(IchLpc, ParentOfTheIchFunctionsOfDevice31) {
    const struct {
        int generation;
        u32 lpc, ide, audio, modem;
    } cases[] = {{10, 0x24108086, 0x24118086, 0x24158086, 0x24168086},
                 {40, 0x24C08086, 0x24CB8086, 0x24C58086, 0x24C68086},
                 {50, 0x24D08086, 0x24DB8086, 0x24D58086, 0x24D68086}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        CPciFixture fx;
        auto* lpc = fx.AddFunction(new CIchLpcBridge, "LP0_01I", kDev);
        auto* ide = fx.AddSubFunction(lpc, new emu::CIchIde, "ID0_01I", 1);
        auto* audio = fx.AddSubFunction(lpc, new emu::CAc97Audio, "AC0A01I", 5);
        auto* modem = fx.AddSubFunction(lpc, new emu::CAc97Modem, "AC0M01I", 6);
        lpc->generation = ide->generation = audio->chipsetGeneration = modem->chipsetGeneration = c.generation;
        ASSERT_TRUE(fx.Start());
        EXPECT_EQ(fx.cfg32(kDev, 0, 0x00), c.lpc);
        EXPECT_EQ(fx.cfg32(kDev, 1, 0x00), c.ide);
        EXPECT_EQ(fx.cfg32(kDev, 5, 0x00), c.audio);
        EXPECT_EQ(fx.cfg32(kDev, 6, 0x00), c.modem);
        // Function 2 was not added, so its id reads as all ones.
        EXPECT_EQ(fx.cfg32(kDev, 2, 0x00), 0xFFFFFFFFu);
    }
}

TEST(IchLpc, IdentityByGeneration) {
    // Generations without an id of their own, here 70 and 15, show the id of generation 10.
    const struct {
        int generation;
        u32 id;
    } cases[] = {{0, 0x24208086}, {10, 0x24108086}, {20, 0x24408086}, {30, 0x24808086}, {40, 0x24C08086},
                 {50, 0x24D08086}, {60, 0x26408086}, {70, 0x24108086}, {15, 0x24108086}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        EXPECT_EQ(b.cfg(0x00, 4), c.id);
        // The command is 0001h from the reset on, as every write leaves it.
        EXPECT_EQ(b.cfg(0x04, 2), 0x0001u);
        EXPECT_EQ(b.cfg(0x06, 2), 0x0200u);
        EXPECT_EQ(b.cfg(0x08, 4), 0x06010000u);
        EXPECT_EQ(b.cfg(0x0E, 1), 0x80u);
        // A guest cannot change the command word: 0007h written still reads as 0001h.
        b.cfgw(0x04, 2, 0x0007);
        EXPECT_EQ(b.cfg(0x04, 2), 0x0001u);
    }
}

// Uses Read instead of cfg, because its result also tells that the bridge serves the register at
// exactly this width; a value of 0 alone would not show that.
TEST(IchLpc, Generation50RegistersAfterReset) {
    Board b(50);
    const struct {
        int offset, size;
        u32 value;
    } cases[] = {
        {0x40, 4, 0x00000001}, {0x44, 1, 0x00}, {0x4E, 2, 0x0000}, {0x54, 1, 0x00},       {0x58, 4, 0x00000001},
        {0x5C, 1, 0x00},       {0x60, 4, 0x80808080}, {0x64, 1, 0x10}, {0x68, 4, 0x80808080}, {0x88, 1, 0x00},
        {0x8A, 1, 0x00},       {0x90, 2, 0x0000}, {0xA0, 2, 0x0000}, {0xA2, 2, 0x0000},       {0xD0, 4, 0x00000004},
        {0xD4, 1, 0x00},       {0xD5, 1, 0x0F}, {0xD8, 1, 0x00},     {0xE0, 1, 0x00},         {0xE1, 1, 0x00},
        {0xE3, 1, 0xFF},       {0xE4, 4, 0x00000000}, {0xE6, 2, 0x0000}, {0xE8, 4, 0x00112233}, {0xEC, 4, 0x00000000},
        {0xEE, 2, 0x4567},     {0xF0, 1, 0x0F}, {0xF2, 2, 0x0000},
    };
    for (const auto& c : cases) {
        u32 v = 0;
        EXPECT_TRUE(b.Read(c.offset, c.size, &v)) << std::hex << c.offset;
        EXPECT_EQ(v, c.value) << std::hex << c.offset;
    }
}

TEST(IchLpc, WriteRulesByGeneration) {
    // The written and the read place are separate, so a row can write one byte and look at the
    // register around it: 0Bh at 63h gives 0B808080h at 60h, the other three lanes keeping 80h.
    // With all ones written, the value read shows the bits that can be 1. For 40h that is
    // 0000FF81h, and writing 0 leaves 00000001h, so bits 7 to 15 are the guest's and bit 0 is
    // fixed at 1.
    const struct {
        int generation;
        int offset, size;
        u32 written;
        int readOffset, readSize;
        u32 after;
    } cases[] = {
        {50, 0x40, 4, 0xFFFFFFFF, 0x40, 4, 0x0000FF81},
        {50, 0x40, 4, 0x00000000, 0x40, 4, 0x00000001},
        {50, 0x44, 1, 0xFF, 0x44, 1, 0x17},
        {60, 0x44, 1, 0xFF, 0x44, 1, 0x87},
        {50, 0x4E, 2, 0xFFFF, 0x4E, 2, 0x0003},
        {50, 0x54, 1, 0xFF, 0x54, 1, 0x0F},
        {50, 0x58, 4, 0xFFFFFFFF, 0x58, 4, 0x0000FFC1},
        {50, 0x5C, 1, 0xFF, 0x5C, 1, 0x10},
        {50, 0x60, 4, 0xFFFFFFFF, 0x60, 4, 0x8F8F8F8F},
        {50, 0x63, 1, 0x0B, 0x60, 4, 0x0B808080},
        {50, 0x64, 1, 0xAB, 0x64, 1, 0xAB},
        {50, 0x68, 4, 0xFFFFFFFF, 0x68, 4, 0x8F8F8F8F},
        {10, 0x68, 4, 0xFFFFFFFF, 0x68, 4, 0x00000000},  // header on the ICH
        {50, 0x88, 1, 0xFF, 0x88, 1, 0x06},
        {50, 0x8A, 1, 0xFF, 0x8A, 1, 0x06},
        {50, 0x90, 2, 0xFFFF, 0x90, 2, 0xFCFF},
        {0, 0xA0, 2, 0xFFFF, 0xA0, 2, 0xFA20},
        {10, 0xA0, 2, 0xFFFF, 0xA0, 2, 0xFA60},
        {20, 0xA0, 2, 0xFFFF, 0xA0, 2, 0xFE63},
        {40, 0xA0, 2, 0xFFFF, 0xA0, 2, 0xFA73},
        {50, 0xA0, 2, 0xFFFF, 0xA0, 2, 0xFA73},
        {10, 0xA2, 2, 0xFFFF, 0xA2, 2, 0x0001},
        {20, 0xA2, 2, 0xFFFF, 0xA2, 2, 0x0003},
        {40, 0xA2, 2, 0xFFFF, 0xA2, 2, 0x007B},
        {50, 0xA2, 2, 0xFFFF, 0xA2, 2, 0x009F},
        {0, 0xD0, 4, 0xFFFFFFFF, 0xD0, 4, 0x01003D47},
        {10, 0xD0, 4, 0xFFFFFFFF, 0xD0, 4, 0x03003D47},
        {20, 0xD0, 4, 0xFFFFFFFF, 0xD0, 4, 0x03003DC7},
        {40, 0xD0, 4, 0xFFFFFFFF, 0xD0, 4, 0x032C3DC7},
        {50, 0xD0, 4, 0xFFFFFFFF, 0xD0, 4, 0x030DBFC7},
        {50, 0xD4, 1, 0xFF, 0xD4, 1, 0x06},
        {50, 0xD5, 1, 0xFF, 0xD5, 1, 0x3F},
        {50, 0xD8, 1, 0xFF, 0xD8, 1, 0x1C},
        {50, 0xE0, 1, 0xFF, 0xE0, 1, 0x77},
        {50, 0xE1, 1, 0xFF, 0xE1, 1, 0x13},
        {40, 0xE2, 1, 0xFF, 0xE2, 1, 0x3B},
        {50, 0xE2, 1, 0xFF, 0xE2, 1, 0x00},  // header from generation 50
        {10, 0xE3, 1, 0x00, 0xE3, 1, 0x80},
        {20, 0xE3, 1, 0x00, 0xE3, 1, 0x80},
        {50, 0xE3, 1, 0x00, 0xE3, 1, 0x00},
        {50, 0xE4, 4, 0xFFFFFFFF, 0xE4, 4, 0x0000FF81},
        {40, 0xE6, 2, 0xFFFF, 0xE6, 2, 0x3FFF},
        {50, 0xE6, 2, 0xFFFF, 0xE6, 2, 0x3F0F},
        {50, 0xE8, 4, 0x12345678, 0xE8, 4, 0x12345678},
        {50, 0xEC, 4, 0xFFFFFFFF, 0xEC, 4, 0x0000FFF1},
        {50, 0xEE, 2, 0x1234, 0xEE, 2, 0x1234},
        {10, 0xEE, 2, 0x1234, 0xEE, 2, 0x0000},
        {50, 0xF0, 1, 0xFF, 0xF0, 1, 0x0F},
        {0, 0xF2, 2, 0xFFFF, 0xF2, 2, 0x016E},
        {10, 0xF2, 2, 0xFFFF, 0xF2, 2, 0x017E},
        {40, 0xF2, 2, 0xFFFF, 0xF2, 2, 0xC76B},
        {50, 0xF2, 2, 0xFFFF, 0xF2, 2, 0xCF6F},
        {60, 0x58, 1, 0xFF, 0x58, 1, 0x00},  // GPIO base moved to 48h
        {60, 0x48, 4, 0xFFFFFFFF, 0x48, 4, 0x0000FFC1},
        {60, 0x4C, 1, 0xFF, 0x4C, 1, 0x10},
        {90, 0x4C, 1, 0xFF, 0x4C, 1, 0x11},
        {60, 0x4E, 1, 0xFF, 0x4E, 1, 0x00},
        {60, 0x84, 4, 0xFFFFFFFF, 0x84, 4, 0x0000FF81},
        {70, 0x84, 4, 0xFFFFFFFF, 0x84, 4, 0x00FCFFFD},
        {60, 0x88, 4, 0xFFFFFFFF, 0x88, 4, 0x0000FFF1},
        {60, 0xD9, 1, 0x00, 0xD9, 1, 0x80},
        {60, 0xDC, 2, 0xFFFF, 0xDC, 2, 0x0003},
        {60, 0xDC, 2, 0xFFFF, 0xDD, 1, 0x00},  // DDh is the header's
        {70, 0xDC, 2, 0xFFFF, 0xDC, 2, 0x001F},
        {110, 0xDC, 2, 0xFFFF, 0xDC, 2, 0x003F},
        {110, 0x94, 4, 0xFFFFFFFF, 0x94, 4, 0x00008FBF},
        {90, 0x6C, 2, 0x1234, 0x6C, 2, 0x1234},
        {70, 0xE0, 2, 0x0000, 0xE0, 2, 0x0009},  // capability header read-only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " at " << std::hex << c.offset);
        // Rows start from reset values on a board of their own, as the results include bits that
        // the write leaves untouched.
        Board b(c.generation);
        b.cfgw(c.offset, c.size, c.written);
        EXPECT_EQ(b.cfg(c.readOffset, c.readSize), c.after);
    }
}

TEST(IchLpc, AccessesThatReachPastTheirRegister) {
    // An access is served only when it fits the register at that offset. On generation 70 the word
    // at E0h is served, but the dword is refused because it would run into the separate bytes at
    // E2h and E3h. The dword at E4h, 002400A8h, is the first half of the feature vector and E8h
    // gives the second.
    const struct {
        int generation;
        int offset, size;
        bool served;
        u32 value;
    } cases[] = {
        {70, 0xE0, 4, false, 0},          {70, 0xE0, 2, true, 0x0009},   {70, 0xE2, 1, true, 0x0C},
        {70, 0xE3, 1, true, 0x10},        {70, 0xE4, 4, true, 0x002400A8}, {70, 0xE8, 4, true, 0x00000001},
        {110, 0xE4, 4, true, 0x00002860}, {50, 0x44, 2, false, 0},       {50, 0xE2, 2, false, 0},
        {60, 0x86, 1, true, 0},           {60, 0x84, 4, true, 0},        {50, 0x41, 4, false, 0},
        {40, 0xE4, 4, true, 0},           {40, 0xE6, 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " at " << std::hex << c.offset << " size " << c.size);
        Board b(c.generation);
        u32 v = 0;
        EXPECT_EQ(b.Read(c.offset, c.size, &v), c.served);
        // The value counts only for a served access; after a refusal v still holds the 0 that Read
        // put there.
        if (c.served) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The generic decode range and the LPC enables are two registers.
    Board b(40);
    b.cfgw(0xE6, 2, 0xFFFF);
    // The dword at E4h covers the offsets E6h and E7h, yet it does not show the 3FFFh just stored
    // there.
    EXPECT_EQ(b.cfg(0xE4, 4), 0u);
    EXPECT_EQ(b.cfg(0xE6, 2), 0x3FFFu);
}

TEST(IchLpc, FeatureVectorDataThroughItsIndex) {
    // From the generations in this table on, the byte written to E4h selects which dword of the
    // feature vector appears at E8h. Generation 130 differs from 120 in bit 27 at index 04h. An
    // index outside the vector, such as FFh, reads 0.
    const struct {
        int generation;
        u32 index;
        u32 data;
    } cases[] = {{120, 0x00, 0x0000084C}, {120, 0x04, 0x00400000}, {130, 0x04, 0x08400000},
                 {120, 0x08, 0x00220000}, {120, 0x0C, 0x00003000}, {120, 0x10, 0x00000000},
                 {120, 0xFF, 0x00000000}};
    for (const auto& c : cases) {
        Board b(c.generation);
        b.cfgw(0xE4, 1, c.index);
        EXPECT_EQ(b.cfg(0xE8, 4), c.data) << c.generation << " index " << c.index;
    }
}

// ---- windows -----------------------------------------------------------------------------

TEST(IchLpc, AcpiWindowFollowsBaseAndEnable) {
    Board b(50);
    CPciFixture& fx = b.fx;
    // Base first, enable second: after the base write acpiBase is still FFFFh, the mark for no
    // window, and the port answers FFh.
    b.cfgw(0x40, 4, 0x0000E401);
    EXPECT_EQ(b.lpc->acpiBase, 0xFFFF);
    EXPECT_EQ(fx.in8(0xE404), 0xFF);
    b.cfgw(0x44, 1, 0x10);
    EXPECT_EQ(b.lpc->acpiBase, 0xE400);
    EXPECT_EQ(fx.in32(0xE404), 0x00000001u);  // PM1 control after Start
    // The window is 128 ports long, so 47Fh is its last offset and 480h is open again.
    EXPECT_EQ(fx.in8(0xE47F), 0x00);
    EXPECT_EQ(fx.in8(0xE480), 0xFF);
    b.cfgw(0x44, 1, 0x00);
    EXPECT_EQ(b.lpc->acpiBase, 0xFFFF);
    EXPECT_EQ(fx.in8(0xE404), 0xFF);
    // The highest base decodes while enabled only.
    b.cfgw(0x40, 4, 0xFFFFFFFF);
    EXPECT_EQ(fx.in8(0xFF84), 0xFF);
    b.cfgw(0x44, 1, 0x10);
    EXPECT_EQ(b.lpc->acpiBase, 0xFF80);
    EXPECT_EQ(fx.in8(0xFF84), 0x01);
    EXPECT_EQ(fx.in8(0xFFFF), 0x00);
    // Moving the base moves the window.
    b.cfgw(0x41, 1, 0x10);
    EXPECT_EQ(b.lpc->acpiBase, 0x1080);
    EXPECT_EQ(fx.in8(0xFF84), 0xFF);
    EXPECT_EQ(fx.in8(0x1084), 0x01);
    // The enable is still set here; a base of 0 places no window all the same.
    b.cfgw(0x40, 4, 0);
    EXPECT_EQ(b.lpc->acpiBase, 0xFFFF);
}

TEST(IchLpc, GpioWindowSizeByGeneration) {
    // The register pair moves from 58h/5Ch to 48h/4Ch at generation 60. The window is 64 ports
    // long on generations 50 and 60 and 128 on 100, which also sets the boundary of the base:
    // 0000D0C1h written on generation 100 loses bit 6 and is placed at D080h, ending at D0FFh.
    const struct {
        int generation;
        int base, control;
        u32 written;
        u16 placed;
        u32 last;  // last port of the window
    } cases[] = {{50, 0x58, 0x5C, 0x0000D041, 0xD040, 0xD07F}, {60, 0x48, 0x4C, 0x0000D041, 0xD040, 0xD07F},
                 {100, 0x48, 0x4C, 0x0000D0C1, 0xD080, 0xD0FF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        b.cfgw(c.base, 4, c.written);
        // The base is written but the window is not yet enabled.
        EXPECT_EQ(b.lpc->gpioBase, 0xFFFF);
        b.cfgw(c.control, 1, 0x10);
        EXPECT_EQ(b.lpc->gpioBase, c.placed);
        EXPECT_EQ(b.fx.in8(c.last), 0x00);
        // The ports on both sides of the window must stay open, which pins its length as well as
        // its start.
        EXPECT_EQ(b.fx.in8(c.last + 1), 0xFF);
        EXPECT_EQ(b.fx.in8(c.placed - 1), 0xFF);
        b.cfgw(c.control, 1, 0x00);
        EXPECT_EQ(b.fx.in8(c.last), 0xFF);
    }
}

TEST(IchLpc, WindowsMovedOverOtherDevicesLeaveThemAnswering) {
    Board b(50, true);
    CPciFixture& fx = b.fx;
    // Checks that the four other devices answer with their own constants again. It is called
    // before the first move and after the windows have gone, so a port that was lost on the way
    // shows up.
    auto owners = [&] {
        EXPECT_EQ(fx.in8(0x1F0), 0xA1);
        EXPECT_EQ(fx.in8(0x1F7), 0xA1);
        EXPECT_EQ(fx.in8(0x3F5), 0xA2);
        EXPECT_EQ(fx.in8(0x3F6), 0xA2);
        EXPECT_EQ(fx.in8(0x60), 0xA3);
        EXPECT_EQ(fx.in8(0x64), 0xA4);
    };
    owners();
    // The enable is set first here, so from now on a write to 40h moves the window directly.
    b.cfgw(0x44, 1, 0x10);
    // ACPI over 180h-1FFh, then over 380h-3FFh, then away.
    b.cfgw(0x40, 4, 0x0181);
    EXPECT_EQ(fx.in32(0x184), 0x00000001u);
    // 1F0h lies 70h into the window at 180h. The TCO block begins at 60h, which makes it offset
    // 10h there, and the disk controller's A1h is hidden.
    EXPECT_EQ(fx.in8(0x1F0), 0x03);  // TCO offset 10h
    b.cfgw(0x40, 4, 0x0381);
    // 3F5h now belongs to the ACPI window and reads 00h instead of A2h, while 1F0h is back with
    // its owner.
    EXPECT_EQ(fx.in8(0x3F5), 0x00);
    EXPECT_EQ(fx.in8(0x1F0), 0xA1);
    b.cfgw(0x40, 4, 0xE401);
    owners();
    // GPIO over 40h-7Fh, then disabled.
    b.cfgw(0x58, 4, 0x0041);
    b.cfgw(0x5C, 1, 0x10);
    EXPECT_EQ(fx.in8(0x60), 0x00);
    EXPECT_EQ(fx.in8(0x64), 0x00);
    b.cfgw(0x5C, 1, 0x00);
    owners();
    // Over them again, then the ACPI window is switched off.
    b.cfgw(0x40, 4, 0x0181);
    EXPECT_EQ(fx.in8(0x1F0), 0x03);
    // Taking the window away through its enable must give the ports back just as moving the base
    // does.
    b.cfgw(0x44, 1, 0x00);
    owners();
    // Stop withdraws, a fresh Start places nothing.
    b.cfgw(0x44, 1, 0x10);
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    owners();
    // Port 184h would read the PM1 control byte if the window had survived the restart.
    EXPECT_EQ(fx.in8(0x184), 0xFF);
}

// ---- ACPI block ------------------------------------------------------------------------

TEST(IchLpc, AcpiRegisterWriteRules) {
    // Offsets count from the window base, and the read starts where the write did but may be
    // wider. Writing 3C00h as a word to PM1 control at 04h gives 00001C00h as a dword: bit 13 does
    // not stay and bit 0, set after Start, is gone. Writing 55h to the TCO reload at 60h reads
    // 04h, because a reload takes the TCO initial value, which is 4 after Start.
    const struct {
        int generation;
        u32 offset;
        int size;
        u32 written;
        int readSize;
        u32 after;
    } cases[] = {
        {50, 0x02, 2, 0xFFFF, 2, 0x0521},
        {70, 0x02, 2, 0xFFFF, 2, 0x4521},
        {50, 0x04, 4, 0xFFFFFFFF, 4, 0x00001C03},
        {50, 0x04, 4, 0x00002000, 4, 0x00000000},
        {50, 0x04, 2, 0x3C00, 4, 0x00001C00},
        {50, 0x10, 4, 0xFFFFFFFF, 4, 0x000001FE},
        {50, 0x14, 1, 0xFF, 1, 0x00},
        {50, 0x30, 4, 0xFFFFFFFF, 4, 0xCA06687F},
        {50, 0x38, 2, 0xFFFF, 2, 0xFFFF},
        {30, 0x38, 1, 0xFF, 1, 0x00},
        {50, 0x40, 2, 0xFFFF, 2, 0xFF00},
        {50, 0x48, 2, 0xFFFF, 2, 0x3C2F},
        {10, 0x48, 1, 0xFF, 1, 0x00},
        {40, 0x4C, 2, 0xFFFF, 2, 0x0000},
        {70, 0x42, 1, 0xFF, 1, 0x07},
        {50, 0x42, 1, 0xFF, 1, 0x00},
        {50, 0x44, 2, 0xFFFF, 2, 0x0000},
        {50, 0x0C, 1, 0xFF, 1, 0x00},
        // GPE registers as two 16-bit halves from the ICH4 on.
        {40, 0x2C, 2, 0xFFFF, 2, 0x7FFF},
        {40, 0x2E, 2, 0xFFFF, 2, 0xFFFF},
        {30, 0x2A, 2, 0xFFFF, 2, 0x7FFF},
        {30, 0x2E, 2, 0xFFFF, 2, 0xFFFF},
        {90, 0x28, 2, 0xFFFF, 2, 0x7FFF},
        {90, 0x2A, 4, 0xFFFFFFFF, 4, 0x0049FFFF},
        {90, 0x2E, 2, 0xFFFF, 2, 0xFF00},
        // TCO block.
        {50, 0x60, 1, 0x55, 1, 0x04},
        {50, 0x68, 2, 0xFFFF, 2, 0x1A00},
        {20, 0x6A, 2, 0xFFFF, 2, 0x0006},
        {50, 0x6A, 2, 0xFFFF, 2, 0x000E},
        {60, 0x6A, 2, 0xFFFF, 2, 0x003E},
        {50, 0x6C, 2, 0xFFFF, 2, 0xFFFF},
        {0, 0x6C, 1, 0xFF, 1, 0x00},
        {50, 0x6E, 1, 0xFF, 1, 0xFF},
        {50, 0x70, 1, 0xFF, 1, 0x03},
        {10, 0x70, 1, 0xFF, 1, 0x00},
        {60, 0x60, 2, 0x1234, 2, 0x0004},
        {60, 0x72, 2, 0x0001, 2, 0x0001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " at " << std::hex << c.offset);
        Board b(c.generation);
        // Opens the window at E400h, so the port is the window base plus the offset of the row.
        b.OpenAcpi();
        b.out(0xE400 + c.offset, c.size, c.written);
        EXPECT_EQ(b.in(0xE400 + c.offset, c.readSize), c.after);
    }
}

TEST(IchLpc, StatusBitsClearOnlyWhereWrittenAsOne) {
    Board b(50);
    b.OpenAcpi();
    CPciFixture& fx = b.fx;
    // Set through the field, since the test needs more bits than a guest write could raise.
    b.lpc->smiStatus = 0xFFFFFFFF;
    fx.out8(0xE434, 0x00);
    EXPECT_EQ(fx.in32(0xE434), 0xFFFFFFFFu);
    fx.out32(0xE434, 0xFFFFFFFF);
    // The bits of FFFFFFFFh that are missing here, 0A014874h, are the ones a guest can clear; the
    // others stay set whatever is written.
    EXPECT_EQ(fx.in32(0xE434), 0xF5FEB78Bu);
    b.lpc->pm1Status = 0x0001;
    fx.out16(0xE400, 0x0000);
    EXPECT_EQ(fx.in16(0xE400), 0x0001u);
    fx.out16(0xE400, 0x0001);
    EXPECT_EQ(fx.in16(0xE400), 0x0000u);
    b.lpc->tco1Status = 0xFFFF;
    // The byte at 465h is the high half of TCO1 status, so 80h clears bit 15 alone: FFFFh becomes
    // 7FFFh.
    fx.out8(0xE465, 0x80);
    EXPECT_EQ(fx.in16(0xE464), 0x7FFFu);
    // TCO1 control bit 8 is cleared by a 1 and never set.
    b.lpc->tco1Control = 0x0100;
    fx.out16(0xE468, 0x0000);
    EXPECT_EQ(fx.in16(0xE468), 0x0100u);
    fx.out16(0xE468, 0x0100);
    EXPECT_EQ(fx.in16(0xE468), 0x0000u);
    // With a TCO initial value of 3 or less the reload keeps what is written.
    fx.out8(0xE461, 0x02);
    fx.out8(0xE460, 0x55);
    EXPECT_EQ(fx.in8(0xE460), 0x55);
    EXPECT_EQ(fx.in8(0xE461), 0x02);
}

TEST(IchLpc, AcpiAccessesThatDoNotFit) {
    // Offsets go straight to ReadAcpi and WriteAcpi, so no window has to be open. Both must agree
    // on what fits. An access may not cross the edge of a register: on generation 40 the word at
    // 28h is served but a dword there is not. Offset 7Fh, the last of the window, takes a byte,
    // while a word at 7Eh is refused.
    const struct {
        int generation;
        u32 offset;
        int size;
        bool served;
    } cases[] = {{50, 0x0C, 1, true},  {50, 0x0C, 2, false}, {40, 0x28, 4, false}, {40, 0x28, 2, true},
                 {50, 0x06, 4, false}, {50, 0x08, 4, true},  {50, 0x09, 4, false}, {50, 0x43, 2, false},
                 {50, 0x7F, 1, true},  {50, 0x7E, 2, false}, {90, 0x22, 4, true},  {90, 0x26, 4, false}};
    for (const auto& c : cases) {
        Board b(c.generation);
        u32 v = 0;
        // The read runs first, so the write that follows sends back what it returned, or 0 when it
        // was refused.
        EXPECT_EQ(b.lpc->ReadAcpi(c.offset, c.size, &v, true), c.served) << c.generation << " " << c.offset;
        EXPECT_EQ(b.lpc->WriteAcpi(c.offset, c.size, &v), c.served) << c.generation << " " << c.offset;
    }
}

// The count read at points of the run is the 3579545 Hz ticks since the
// bridge started, floor(t_ns x 3579545 / 10^9) (100 MHz: 10 ns a cycle),
// over 24 bits, on the bridge of each board family; reads and peeks do not
// move it, writes change nothing.
TEST(IchLpc, PmTimerCountsTheTicksOfTheRunsTime) {
    for (int generation : {10, 20, 40, 50}) {
        SCOPED_TRACE(generation);
        Board b(generation);
        b.OpenAcpi();
        EXPECT_EQ(b.fx.cpu.CountEvents("TIMEREvent"), 0) << "the count needs no event";
        for (const PmTimerRead& r : kPmTimerReads) {
            // The cycles in the table count from the start of the run, so only the distance from
            // the present cycle is advanced.
            b.fx.advanceCycles(r.cycle - b.fx.cpu.cycles);
            SCOPED_TRACE(r.cycle);
            // Reads the same count several times without advancing the clock: a read that used up
            // a tick would make the next one differ.
            EXPECT_EQ(b.fx.in32(0xE408, true), r.count);
            EXPECT_EQ(b.fx.in32(0xE408), r.count);
            EXPECT_EQ(b.fx.in32(0xE408), r.count);
            // 40Ah is the third byte of the counter, bits 16 to 23, which is the top of a 24-bit
            // count.
            EXPECT_EQ(b.fx.in8(0xE40A), r.count >> 16);
            EXPECT_EQ(b.fx.in16(0xE408), r.count & 0xFFFF);
            b.fx.out32(0xE408, 0x12345678);
            EXPECT_EQ(b.fx.in32(0xE408), r.count);
        }
        // A restart counts from 0 again.
        b.fx.Stop();
        ASSERT_TRUE(b.fx.Start());
        b.OpenAcpi();
        // 280 cycles are 2800 ns, or 10.02 ticks, so the count is 10 when it starts from 0.
        b.fx.advanceCycles(280);
        EXPECT_EQ(b.fx.in32(0xE408), 10u);
    }
}

// TMR_STS (PM1 status bit 0) is set as bit 23 of the count changes, from 0
// to 1 at 2^23 ticks (cycle 234348444 at 100 MHz) and from 1 to 0 at 2^24
// (468696888); writing 1 clears it. It is seen however seldom the window is
// touched; a clear written before a change does not hide that change, and
// one written after an unread change clears it.
TEST(IchLpc, PmTimerOverflowStatusAsBit23Changes) {
    // A step advances to its cycle, then reads if asked, then clears if asked. A step with both
    // flags false only lets time pass, which is how the change at cycle 703045332 goes unread
    // until cycle 800000000.
    const struct {
        u64 cycle;
        bool read;    // read the status first
        bool status;  // TMR_STS then
        bool clear;   // then write 1 to it
    } steps[] = {
        {1000, true, false, false},
        {234348443, true, false, true},
        {234348444, true, true, true},
        {234348445, true, false, false},
        {468696887, true, false, false},
        {468696888, true, true, true},
        // Unread across the next change (at 3 x 2^23 ticks, 703045332
        // cycles) and read long after: set.
        {703045331, true, false, false},
        {703045332, false, false, false},
        {800000000, true, true, true},
        // Cleared unread after the change at 2^25 ticks (937393775).
        {937393775, false, false, true},
        {950000000, true, false, false},
    };
    Board b(50);
    b.OpenAcpi();
    for (const auto& s : steps) {
        // The steps share one board and one clock, so they must stay in rising order; the distance
        // is unsigned and would wrap if a cycle lay in the past.
        b.fx.advanceCycles(s.cycle - b.fx.cpu.cycles);
        SCOPED_TRACE(s.cycle);
        if (s.read) {
            EXPECT_EQ(b.fx.in16(0xE400) & 1, s.status ? 1 : 0);
        }
        if (s.clear) {
            b.fx.out16(0xE400, 0x0001);
            // No time passes between the write and this read, so the bit must be seen clear at
            // once.
            EXPECT_EQ(b.fx.in16(0xE400) & 1, 0);
        }
    }
}

// ---- GPIO block ---------------------------------------------------------------------------

TEST(IchLpc, GpioRegistersByGeneration) {
    // The columns are the registers at 00h, 04h, 0Ch and 18h after Start. They are read through
    // ReadGpio by offset, without placing a window, so the different base registers of the
    // generations do not matter here.
    const struct {
        int generation;
        u32 use, io, level, blink;
    } cases[] = {{0, 0x0CE030E0, 0x0000FFFF, 0x00200000, 0},          {10, 0x00E03060, 0x0000FFFF, 0x00200000, 0},
                 {50, 0x1A003180, 0x0000FFFF, 0x1B3F0000, 0x00040000}, {60, 0x1BA83180, 0xE400FFFF, 0xFF3F0000, 0x00040000},
                 {100, 0x197F75FF, 0xE0EA6FFF, 0xE2FEEFFF, 0x00040000}, {140, 0xB96BA1FF, 0xEEFF6EFF, 0x02FE0100, 0x00040000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        Board b(c.generation);
        u32 v = 0;
        EXPECT_TRUE(b.lpc->ReadGpio(0x00, 4, &v));
        EXPECT_EQ(v, c.use);
        EXPECT_TRUE(b.lpc->ReadGpio(0x04, 4, &v));
        EXPECT_EQ(v, c.io);
        EXPECT_TRUE(b.lpc->ReadGpio(0x0C, 4, &v));
        EXPECT_EQ(v, c.level);
        EXPECT_TRUE(b.lpc->ReadGpio(0x18, 4, &v));
        EXPECT_EQ(v, c.blink);
        // 2Ch is served and reads 0 on all the generations listed.
        EXPECT_TRUE(b.lpc->ReadGpio(0x2C, 4, &v));
        EXPECT_EQ(v, 0u);
    }
}

TEST(IchLpc, GpioAccesses) {
    Board b(50);
    CPciFixture& fx = b.fx;
    b.cfgw(0x58, 4, 0xD001);
    b.cfgw(0x5C, 1, 0x10);
    ASSERT_EQ(b.lpc->gpioBase, 0xD000);
    EXPECT_EQ(fx.in32(0xD000), 0x1A003180u);
    // All 32 bits of the register at 00h can be written, unlike the masked registers of the ACPI
    // block.
    fx.out32(0xD000, 0xFFFFFFFF);
    EXPECT_EQ(fx.in32(0xD000), 0xFFFFFFFFu);
    fx.out32(0xD000, 0x12345678);
    // The upper half of 12345678h, read as a word in the middle of the register.
    EXPECT_EQ(fx.in16(0xD002), 0x1234u);
    u32 v = 0;
    // Two bytes at 03h would cross from the register at 00h into the one at 04h, so the read is
    // refused.
    EXPECT_FALSE(b.lpc->ReadGpio(0x03, 2, &v));
    // 14h holds its value on the ICH5 and below.
    fx.out32(0xD014, 0x12345678);
    EXPECT_EQ(fx.in32(0xD014), 0x06630000u);
    // At 30h the byte is served, reads 0 and drops what is written, whereas a word is refused. The
    // port therefore gives 00h and not the FFh of an open port.
    fx.out8(0xD030, 0x55);
    EXPECT_EQ(fx.in8(0xD030), 0x00);
    EXPECT_FALSE(b.lpc->ReadGpio(0x30, 2, &v));
}

TEST(IchLpc, GpioRegister14IsGoneFromGeneration60) {
    Board late(60);
    u32 v = 0;
    // Puts a value in the field by hand, to show that the read result does not come from it on
    // this generation.
    late.lpc->gpio14 = 0x06630000;
    EXPECT_TRUE(late.lpc->ReadGpio(0x14, 1, &v));
    EXPECT_EQ(v, 0u);
    // The offset now serves single bytes only, so the dword that generation 50 answers is refused.
    EXPECT_FALSE(late.lpc->ReadGpio(0x14, 4, &v));
}

// ---- root complex --------------------------------------------------------------------------

constexpr u32 kRcba = 0xFED1C000;

// A Board whose root complex window is open at FED1C000h. The window exists from generation 60 on,
// so a lower one would fail the check in this constructor.
struct RootBoard : Board {
    explicit RootBoard(int generation) : Board(generation) {
        // Bit 0 of F0h is the enable, and the base is in the same dword, so one write places the
        // window.
        cfgw(0xF0, 4, kRcba | 1);
        EXPECT_EQ(lpc->rootBase, kRcba);
    }
    // Goes through the fixture's static memory accessors by address; any size other than 1 and 2
    // is read as four bytes.
    u32 rd(u32 offset, int size) {
        return size == 1 ? CPciFixture::rd8(kRcba + offset)
                         : size == 2 ? CPciFixture::rd16(kRcba + offset) : CPciFixture::rd32(kRcba + offset);
    }
    void wr(u32 offset, int size, u32 value) {
        if (size == 1) CPciFixture::wr8(kRcba + offset, static_cast<u8>(value));
        if (size == 2) CPciFixture::wr16(kRcba + offset, static_cast<u16>(value));
        if (size == 4) CPciFixture::wr32(kRcba + offset, value);
    }
};

TEST(IchLpc, RootComplexWindowFollowsItsBaseRegister) {
    Board b(60);
    b.cfgw(0xF0, 4, 0xFED1C001);
    EXPECT_EQ(b.cfg(0xF0, 4), 0xFED1C001u);
    EXPECT_EQ(b.lpc->rootBase, 0xFED1C000u);
    // The end lies one past the window: FED1C000h plus 4000h, 16 KB. The last byte served is thus
    // FED1FFFFh, checked below.
    EXPECT_EQ(b.lpc->rootEnd, 0xFED20000u);
    EXPECT_EQ(CPciFixture::rd32(0xFED1C000), 0x10010002u);
    EXPECT_EQ(CPciFixture::rd8(0xFED1FFFF), 0x00);
    // The base stays the same and only the enable is dropped, which must be enough to remove the
    // window.
    b.cfgw(0xF0, 4, 0xFED1C000);
    // FFFFFFFFh and 15 are the pair that stands for no window; a saved record holds the same pair.
    EXPECT_EQ(b.lpc->rootBase, 0xFFFFFFFFu);
    EXPECT_EQ(b.lpc->rootEnd, 15u);
    EXPECT_NE(CPciFixture::rd32(0xFED1C000), 0x10010002u);
}

TEST(IchLpc, NoRootComplexBelowGeneration60) {
    Board early(50);
    early.cfgw(0xF0, 4, 0xFED1C001);
    EXPECT_EQ(early.lpc->rootBase, 0xFFFFFFFFu);
    EXPECT_EQ(early.cfg(0xF0, 1), 0x01u);  // a one-byte register there
}

TEST(IchLpc, RootComplexWriteKinds) {
    struct Step {
        u32 offset;
        int size;
        u32 written;
        u32 readOffset;
        int readSize;
        u32 after;
    };
    // The steps of a case run in order on one board, which is what separates the kinds. At 3400h
    // all ones read 1Ch and a following 0 leaves 18h: bit 2 can be written both ways, bits 3 and 4
    // can only be set. At 1Ch the first write decides even if it is 0: bits 16 to 22 then stay 0.
    // A byte write to 1Fh uses up that one write for the whole register, so the later byte at 1Eh
    // has no effect.
    const struct {
        int generation;
        std::vector<Step> steps;
    } cases[] = {
        // Write-once bits take the first write after Start.
        {60, {{0x1C, 4, 0xFFFFFFFF, 0x1C, 4, 0x307F8010}, {0x1C, 4, 0, 0x1C, 4, 0x307F8010}}},
        {60, {{0x1C, 4, 0, 0x1C, 4, 0x30008010}, {0x1C, 4, 0xFFFFFFFF, 0x1C, 4, 0x30008010}}},
        {60, {{0x1F, 1, 0xFF, 0x1C, 4, 0x30008010}, {0x1E, 1, 0xFF, 0x1C, 4, 0x30008010}}},
        {110,
         {{0x238, 4, 0, 0x238, 4, 0}, {0x238, 4, 0xFFFFFFFF, 0x238, 4, 0x88888888}}},
        {110,
         {{0x238, 4, 0x11111111, 0x238, 4, 0x11111111}, {0x238, 4, 0x22222222, 0x238, 4, 0x11111111}}},
        // Set-only bits.
        {60, {{0x3410, 4, 1, 0x3410, 4, 1}, {0x3410, 4, 0, 0x3410, 4, 1}}},
        {60, {{0x3400, 4, 0xFFFFFFFF, 0x3400, 4, 0x1C}, {0x3400, 4, 0, 0x3400, 4, 0x18}}},
        // Writable bits, bits that read 1, read-only registers.
        {60, {{0x14, 4, 0, 0x14, 4, 0x80000000}, {0x14, 4, 0xFFFFFFFF, 0x14, 4, 0x800E00FE}}},
        {60, {{0x00, 4, 0xFFFFFFFF, 0x00, 4, 0x10010002}}},
        {60, {{0x2027, 1, 0x55, 0x2027, 1, 0x55}, {0x2020, 4, 0xFFFFFFFF, 0x2020, 4, 0xF00001C0}}},
        {60, {{0x3100, 4, 0xFFFFFFFF, 0x3100, 4, 0x0FF0FFF0}}},
        {60, {{0x1E80, 4, 0xFFFFFFFF, 0x1E80, 4, 0x00FCFFFD}, {0x1E84, 4, 0xFFFFFFFF, 0x1E84, 4, 0x000300FF}}},
        {90, {{0x30, 4, 0xFFFFFFFF, 0x30, 4, 0}}},
        {60, {{0x3FF0, 1, 0xFF, 0x3FF0, 1, 0}}},
    };
    for (const auto& c : cases) {
        RootBoard b(c.generation);
        for (const Step& s : c.steps) {
            b.wr(s.offset, s.size, s.written);
            EXPECT_EQ(b.rd(s.readOffset, s.readSize), s.after)
                << c.generation << " " << std::hex << s.offset << " " << s.written;
        }
    }
    // Start clears set-only and write-once state.
    RootBoard b(60);
    b.wr(0x3410, 4, 1);
    // Writing 0 uses up the write-once bits, so the 307F8010h expected after the restart can
    // appear only if Start has opened them again.
    b.wr(0x1C, 4, 0);
    b.fx.Stop();
    ASSERT_TRUE(b.fx.Start());
    // The restart closed the window, so it must be enabled again before rd and wr reach the
    // registers.
    b.cfgw(0xF0, 4, kRcba | 1);
    EXPECT_EQ(b.rd(0x3410, 4), 0u);
    b.wr(0x1C, 4, 0xFFFFFFFF);
    EXPECT_EQ(b.rd(0x1C, 4), 0x307F8010u);
}

TEST(IchLpc, RootComplexAccessesThatDoNotFit) {
    // The same access is tried as a read and as a write, and both must give the same answer. A
    // word at 0003h would cross into the next register and is refused. Widths go up to 8 bytes, as
    // at 1E80h, which is why the value is 64 bits wide. At 3154h the answer for one byte changes
    // from served on generation 100 to refused on 120.
    const struct {
        int generation;
        u32 offset;
        int size;
        bool served;
    } cases[] = {{60, 0x0003, 2, false}, {60, 0x0000, 4, true}, {90, 0x0030, 4, true}, {90, 0x3FF0, 1, true},
                 {90, 0x3FF0, 2, false}, {120, 0x3154, 1, false}, {110, 0x3154, 2, false}, {100, 0x3154, 1, true},
                 {60, 0x1E88, 1, false}, {60, 0x1E9F, 1, false}, {60, 0x1EA0, 1, true}, {60, 0x1E80, 8, true}};
    for (const auto& c : cases) {
        RootBoard b(c.generation);
        u64 v = 0;
        EXPECT_EQ(b.lpc->ReadRoot(c.offset, c.size, &v), c.served) << c.generation << " " << std::hex << c.offset;
        EXPECT_EQ(b.lpc->WriteRoot(c.offset, c.size, &v), c.served) << c.generation << " " << std::hex << c.offset;
    }
}

// ---- saved state --------------------------------------------------------------------------

using state_bytes::BlockField;
using state_bytes::BoolField;
using state_bytes::Join;
using state_bytes::U8Field;

// The low n bytes of v, lowest first, as numbers stand in a saved record.
Bytes Le(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
// The second argument is the type byte of the field: 01h for two data bytes, 03h for four, 07h for
// eight. It must match the length given to Le.
Bytes U16(const char* name, u16 v) { return state_bytes::Field(name, 0x01, Le(v, 2)); }
Bytes U32(const char* name, u32 v) { return state_bytes::Field(name, 0x03, Le(v, 4)); }
Bytes U64(const char* name, u64 v) { return state_bytes::Field(name, 0x07, Le(v, 8)); }
// Overwrites n bytes in place, lowest first. It does not grow b or check the range, so at + n must
// stay within its size.
void Put(Bytes& b, size_t at, u64 v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// The configuration block of a generation-50 bridge after reset, from the
// block layout and the reset column.
Bytes Gen50Registers() {
    // The index is the position in the saved block, not the configuration offset: the register at
    // 40h, for instance, is kept at 80h. Bytes not set below are 0, and the block is exactly 152
    // bytes long.
    Bytes b(152, 0);
    Put(b, 0x04, 0x00000001, 4);  // GPIO base 58h
    Put(b, 0x10, 0x00000004, 4);  // general control D0h
    b[0x15] = 0x0F;               // D5h
    b[0x1A] = 0xFF;               // firmware hub decode enable 1, E3h
    Put(b, 0x28, 0x00112233, 4);  // firmware hub select 1, E8h
    Put(b, 0x30, 0x80808080, 4);  // PIRQE-H, 68h
    Put(b, 0x34, 0x4567, 2);      // firmware hub select 2, EEh
    b[0x36] = 0x0F;               // firmware hub decode enable 2, F0h
    // Feature vector kept below generation 70: A8h 00h 24h 00h 01h 00h 00h 00h.
    b[0x48] = 0xA8;
    b[0x4A] = 0x24;
    b[0x4C] = 0x01;
    Put(b, 0x80, 0x00000001, 4);  // ACPI base 40h
    Put(b, 0x88, 0x80808080, 4);  // PIRQA-D, 60h
    b[0x8C] = 0x10;               // serial IRQ control 64h
    return b;
}

// The root complex image of generation 50 after Start: the rows of the
// layout whose generations include 50, at their reset values.
Bytes Gen50RootImage() {
    Bytes b(656, 0);
    // The image column is the place in the saved image, which differs from the offset a guest
    // uses: 10010002h and 30008010h, which a generation 60 guest reads at 00h and 1Ch, stand at
    // 074h and 090h.
    const struct {
        u16 image;
        int width;
        u64 value;
    } rows[] = {
        {0x002, 1, 0x0A},       {0x008, 4, 0x00C4B0DB}, {0x04C, 4, 0x01100220}, {0x074, 4, 0x10010002},
        {0x078, 4, 0x00000801}, {0x07C, 4, 0x00000001}, {0x084, 4, 0x00000001}, {0x088, 4, 0x800000FF},
        {0x090, 4, 0x30008010}, {0x0A8, 4, 0x1A010005}, {0x0AC, 4, 0x00000602}, {0x0B4, 4, 0x00000001},
        {0x0CC, 4, 0x01000002}, {0x0D8, 8, 0x000E0000}, {0x0E0, 4, 0x02000002}, {0x0E8, 8, 0x000E1000},
        {0x0F0, 4, 0x03000002}, {0x0F8, 8, 0x000E2000}, {0x100, 4, 0x04000002}, {0x108, 8, 0x000E3000},
        {0x110, 4, 0x05000002}, {0x118, 8, 0x000D8000}, {0x140, 4, 0x00010006}, {0x144, 4, 0x00012441},
        {0x14C, 2, 0x0041},     {0x158, 4, 0x00201004}, {0x15C, 4, 0x00008000}, {0x1BC, 4, 0x00042210},
        {0x1C0, 4, 0x00002100}, {0x1C4, 4, 0x10004321}, {0x1C8, 4, 0x00004321}, {0x1CC, 4, 0x00000001},
        {0x1DC, 2, 0x3210},     {0x1DE, 2, 0x3210},     {0x1E0, 2, 0x3210},     {0x1E2, 2, 0x3210},
        {0x1E4, 2, 0x3210},
    };
    // Puts every value at its own width; the gaps between the rows stay 0 and are part of the
    // comparison.
    for (const auto& r : rows) Put(b, r.image, r.value, r.width);
    return b;
}

// The fields of a saved bridge; defaults as a generation-50 bridge right
// after Start on a CPU that is not at maximum speed.
struct LpcState {
    u8 version = 0;
    Bytes registers = Gen50Registers();
    // The timer counts in steps of 10, and readsLeft says how many reads of the present step
    // remain. It may not be above step.
    u8 step = 10, readsLeft = 10;
    u32 control = 1, timer = 0;
    // Takes the timer's steps and carries at 256 into the counters.
    u8 accumulator = 0;
    u32 counter1 = 0, counter2 = 0;
    u8 flag = 1;
    u32 use = 0x1A003180, io = 0x0000FFFF, level = 0x1B3F0000, gpio14 = 0x06630000, blink = 0x00040000;
    u16 tcoInitial = 4, tco2Control = 0x0008;
    u8 softwareIrq = 3;
    // Used for both the opening and the closing mark, so a test can rename the section without
    // breaking its nesting.
    const char* section = "REXP";
    u8 rootVersion = 0;
    Bytes root = Gen50RootImage();
    bool rootEnabled = false;
    // The pair for a window that is not placed. A placed window needs rootEnabled, a 16 KB
    // boundary and a length of 16 KB, or the load is refused.
    u32 rootBase = 0xFFFFFFFF, rootEnd = 15;
    // FFFFh means no window for either of them.
    u16 acpi = 0xFFFF, gpio = 0xFFFF;
};

// Turns the fields into a record in the order the bridge saves them. Fields that no test varies
// are written as 0. The root complex state is a nested section with a version of its own, and the
// two placed port bases follow it at the very end, so a bad base is met only after the other
// fields.
Bytes Build(const LpcState& s) {
    return Join({
        state_bytes::DeviceBase(), U8Field("VER", s.version), BlockField("PCIR", s.registers),
        U8Field("TRAS0", s.step), U8Field("TRAS1", s.readsLeft), U16("APC1", 0), U16("AENP", 0),
        U32("PCNA", s.control), U32("PCNT", s.timer), U32("PCNR", 0), U16("XCRA", 0), U64("XCRB", 0),
        U16("CLI0", 0), U64("CLI1", 0), U32("REMI", 0), U32("MAR0", 0), U16("MAR1", 0), U16("MARK", 0),
        U16("BARS", 0), U8Field("BARX", 0), U8Field("PVAL", 0), U16("PVL2", 0), U8Field("PVL3", s.flag),
        U16("PVL4", 0), U16("PVL5", 0), U32("OGLE", s.counter1), U8Field("CGLE", s.accumulator), U8Field("COST", 0),
        U32("GRA9", s.counter2),
        U16("GRA0", 0), U16("GRA1", 0), U16("GRA11", 0), U32("MPE1", s.use), U32("MPE2", s.io),
        U32("MPE3", s.level), U32("MPE4", s.gpio14), U32("MPE5", s.blink), U32("MPE6", 0), U16("TERM", 0),
        U16("IVLE", s.tcoInitial), U8Field("TDSM", 0), U8Field("XDSM", 0), U16("XERR", 0), U16("XERP", 0),
        U16("TIMR", 0), U16("TAMR", s.tco2Control), U16("TMOS", 0), U8Field("STWA", 0),
        U8Field("ISRQ", s.softwareIrq), state_bytes::Begin(s.section), U8Field("VER", s.rootVersion),
        BlockField("RAS", s.root), BoolField("MBR1", s.rootEnabled), U32("MBR2", s.rootBase),
        U32("MBR3", s.rootEnd), state_bytes::End(s.section), U16("BPACP", s.acpi), U16("BPGPI", s.gpio),
    });
}

TEST(IchLpcState, Generation50AfterStartMatchesTheHandBuiltRecord) {
    Board b(50);
    // Compares the whole record byte for byte, so a new, moved or resized field fails here first,
    // and Build has to change with it.
    EXPECT_EQ(CPciFixture::SaveOwn(b.lpc), Build(LpcState{}));
}

TEST(IchLpcState, LoadedWindowsReturnToTheirBases) {
    Board b(50);
    CPciFixture& fx = b.fx;
    // A window of the running bridge goes when the load places its own.
    b.cfgw(0x40, 4, 0x1001);
    b.cfgw(0x44, 1, 0x10);
    ASSERT_EQ(fx.in32(0x1004), 1u);
    LpcState s;
    // The register block in the record stays at its reset values, with both windows disabled in
    // 40h/44h and 58h/5Ch. The windows must therefore come back from these two saved bases and not
    // from the registers.
    s.acpi = 0xE400;
    s.gpio = 0xD040;
    s.control = 0x00001C01;
    s.use = 0x12345678;
    ASSERT_TRUE(CPciFixture::LoadOwn(b.lpc, Build(s)));
    // The window opened at 1000h before the load is gone.
    EXPECT_EQ(fx.in8(0x1004), 0xFF);
    EXPECT_EQ(fx.in32(0xE404), 0x00001C01u);
    EXPECT_EQ(fx.in8(0xE47F), 0x00);
    EXPECT_EQ(fx.in8(0xE480), 0xFF);
    EXPECT_EQ(fx.in32(0xD040), 0x12345678u);
    // D080h is one past the 64 GPIO ports that begin at D040h.
    EXPECT_EQ(fx.in8(0xD080), 0xFF);
    EXPECT_EQ(CPciFixture::SaveOwn(b.lpc), Build(s));
}

TEST(IchLpcState, RootWindowEndingAt4GbSavesEnd0AndLoadsBack) {
    Bytes saved;
    {
        Board b(60);
        // The highest base: FFFFC000h plus 4000h is 2^32, which wraps to 0 in 32 bits. An end of 0
        // thus belongs to a placed window here and must not be taken for an empty one.
        b.cfgw(0xF0, 4, 0xFFFFC001);
        EXPECT_EQ(b.lpc->rootBase, 0xFFFFC000u);
        EXPECT_EQ(b.lpc->rootEnd, 0u);
        EXPECT_EQ(CPciFixture::rd32(0xFFFFC000), 0x10010002u);
        EXPECT_EQ(CPciFixture::rd8(0xFFFFFFFF), 0x00);
        saved = CPciFixture::SaveOwn(b.lpc);
    }
    Board fresh(60);
    // Shows that nothing of the first board's window is left, so the value read after the load
    // comes from the load. The first board goes out of scope before this one is built, as the
    // memory accessors are static and name no board.
    EXPECT_NE(CPciFixture::rd32(0xFFFFC000), 0x10010002u);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.lpc, saved));
    EXPECT_EQ(fresh.lpc->rootBase, 0xFFFFC000u);
    EXPECT_EQ(CPciFixture::rd32(0xFFFFC000), 0x10010002u);
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.lpc), saved);
}

TEST(IchLpcState, SaveLoadSaveAfterGuestWrites) {
    Bytes saved;
    {
        Board b(50);
        b.OpenAcpi();
        b.cfgw(0x58, 4, 0xD001);
        b.cfgw(0x5C, 1, 0x10);
        b.cfgw(0x60, 4, 0x0B0A0905);
        b.fx.out32(0xE404, 0x1C01);
        b.fx.out16(0xE402, 0x0121);
        // The initial value of 2 goes in before the reload, so that the 44h written next is kept
        // and can be looked for after the load.
        b.fx.out8(0xE461, 0x02);
        b.fx.out8(0xE460, 0x44);
        b.fx.out32(0xD000, 0xCAFEBABE);
        // Reads the count once and then lets 842 cycles pass, about 30 ticks, so the save happens
        // in the middle of a run and not right after Start.
        b.fx.in32(0xE408);
        b.fx.advanceCycles(279 * 3 + 5);
        saved = CPciFixture::SaveOwn(b.lpc);
    }
    Board fresh(50);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.lpc, saved));
    // Saving again with no time passed must give the same bytes, which shows that the load neither
    // loses nor changes a field.
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.lpc), saved);
    EXPECT_EQ(fresh.cfg(0x60, 4), 0x0B0A0905u);
    // Read through port D000h, so this also shows that the GPIO window is back.
    EXPECT_EQ(fresh.fx.in32(0xD000), 0xCAFEBABEu);
    EXPECT_EQ(fresh.fx.in8(0xE460), 0x44);
}

// A save writes the count as of now with every read of its step left; a
// load counts on from the saved count. One second at 100 MHz is 3579545
// ticks, 357954 whole steps of 10: 3579540 ticks through the accumulator,
// 13982 carries (x 256 = 3579392) and 148 left.
TEST(IchLpcState, TimerSavesItsCountAndCountsOnFromALoad) {
    LpcState second;
    // The sum behind these values: 13982 x 256 + 148 = 3579540, and the 5 ticks beyond the last
    // whole step appear in the count alone.
    second.timer = 3579545;
    second.accumulator = 148;
    second.counter1 = second.counter2 = 13982;
    Bytes saved;
    {
        Board b(50);
        b.fx.advanceCycles(100000000);
        saved = CPciFixture::SaveOwn(b.lpc);
        EXPECT_EQ(saved, Build(second));
    }
    Board fresh(50);
    // The count through the window of the bridge as loaded (none decoded).
    auto count = [&fresh] {
        u32 v = 0;
        EXPECT_TRUE(fresh.lpc->ReadAcpi(0x08, 4, &v, false));
        return v;
    };
    // Lets the new board run first, so that its own count is not 0. The load has to replace that
    // count and start counting from the moment of the load.
    fresh.fx.advanceCycles(777);
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.lpc, saved));
    EXPECT_EQ(count(), 3579545u);
    // 10 us on: 35.795 ticks, 3 whole steps more.
    fresh.fx.advanceCycles(1000);
    EXPECT_EQ(count(), 3579545u + 35);
    LpcState later = second;
    later.timer = 3579545 + 35;
    // Three whole steps add 30, which gives 178. That is below 256, so there is no carry and both
    // counters stay at 13982.
    later.accumulator = 148 + 30;
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.lpc), Build(later));

    // A state whose step had used 6 of its 10 reads reads 6 on, and saves
    // as loaded until the count moves.
    LpcState partStep;
    // With 4 of 10 reads left, 6 have been used, so the count reads 100h + 6 = 106h although the
    // saved value is 100h.
    partStep.timer = 0x100;
    partStep.readsLeft = 4;
    ASSERT_TRUE(CPciFixture::LoadOwn(fresh.lpc, Build(partStep)));
    EXPECT_EQ(count(), 0x106u);
    // Reading the count must not change what is saved: the step still has 4 reads left and the
    // timer field still holds 100h.
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.lpc), Build(partStep));
    // 280 cycles are 10 ticks: 106h becomes 110h. The move ends the part-used step, so the next
    // save has all 10 reads left and one step of 10 in the accumulator.
    fresh.fx.advanceCycles(280);
    EXPECT_EQ(count(), 0x110u);
    LpcState moved = partStep;
    moved.timer = 0x110;
    moved.readsLeft = 10;
    moved.accumulator = 10;
    EXPECT_EQ(CPciFixture::SaveOwn(fresh.lpc), Build(moved));
}

TEST(IchLpcState, BadRecordsAreRefusedWhole) {
    // A row changes one thing in an otherwise good state. The lambdas capture nothing, which is
    // what lets them be stored as plain function pointers. The sizes are one off the right ones,
    // 152 and 656 bytes. E440h is no multiple of 80h, D020h none of 40h, and FED1D000h none of
    // 4000h.
    const struct {
        const char* what;
        void (*spoil)(LpcState&);
    } cases[] = {
        {"version", [](LpcState& s) { s.version = 1; }},
        {"short register block", [](LpcState& s) { s.registers.resize(151); }},
        {"timer step", [](LpcState& s) { s.step = 12; }},
        {"reads left above the step", [](LpcState& s) { s.readsLeft = 11; }},
        {"section name", [](LpcState& s) { s.section = "REXQ"; }},
        {"inner version", [](LpcState& s) { s.rootVersion = 1; }},
        {"long root image", [](LpcState& s) { s.root.resize(657); }},
        {"placed root window not enabled",
         [](LpcState& s) {
             s.rootBase = 0xFED1C000;
             s.rootEnd = 0xFED20000;
         }},
        {"root window of 8 KB",
         [](LpcState& s) {
             s.rootEnabled = true;
             s.rootBase = 0xFED1C000;
             s.rootEnd = 0xFED1E000;
         }},
        {"root window off its boundary",
         [](LpcState& s) {
             s.rootEnabled = true;
             s.rootBase = 0xFED1D000;
             s.rootEnd = 0xFED21000;
         }},
        {"ACPI base off 128 ports", [](LpcState& s) { s.acpi = 0xE440; }},
        {"ACPI base 0", [](LpcState& s) { s.acpi = 0; }},
        {"GPIO base off 64 ports", [](LpcState& s) { s.gpio = 0xD020; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(50);
        b.OpenAcpi();
        // Differs from the 22222222h in the record, so a load that stored the GPIO field before
        // failing would be caught by the comparison.
        b.lpc->gpioUseSelect = 0x11111111;
        const Bytes before = CPciFixture::SaveOwn(b.lpc);
        LpcState s;
        s.acpi = 0xC000;
        s.use = 0x22222222;
        // Runs last, since some rows replace the good ACPI base set just above.
        c.spoil(s);
        EXPECT_FALSE(CPciFixture::LoadOwn(b.lpc, Build(s)));
        EXPECT_EQ(CPciFixture::SaveOwn(b.lpc), before);
        // The windows must also stay as they were: the one at E400h still answers with PM1 control
        // 1, and the C000h of the record was never placed.
        EXPECT_EQ(b.fx.in32(0xE404), 1u);
        EXPECT_EQ(b.fx.in8(0xC004), 0xFF);
    }
}

// ---- any guest cycle -------------------------------------------------------------------

// Every configuration offset, window port and root complex offset with
// every width, all ones written, on every generation: each access meets a
// register rule, 00h or a refusal (run under the memory checkers).
TEST(IchLpc, EveryGuestCycleOnEveryGeneration) {
    for (int generation = 0; generation <= 150; generation += 10) {
        SCOPED_TRACE(generation);
        Board b(generation);
        piix_fixture::CycleEverywhere(b.fx, kDev, kFn, 0xFF00, 0x100);
        // Writing all ones to 40h and 44h leaves the highest ACPI base enabled, whatever the
        // generation.
        EXPECT_EQ(b.lpc->acpiBase, 0xFF80);
        EXPECT_EQ(b.cfg(0x00, 2), 0x8086u);
        // Below generation 60 there is no root complex window to go through.
        if (generation < 60) continue;
        // Places the window at a known base again, because the cycles before have written ones
        // over F0h too.
        b.cfgw(0xF0, 4, kRcba | 1);
        for (int size : {1, 2, 4}) {
            for (u32 offset = 0; offset < 0x4000; offset += static_cast<u32>(size)) {
                const u32 a = kRcba + offset;
                // The comma joins the two calls into one statement under the if, the write running
                // before the read.
                if (size == 1) CPciFixture::wr8(a, 0xFF), CPciFixture::rd8(a);
                if (size == 2) CPciFixture::wr16(a, 0xFFFF), CPciFixture::rd16(a);
                if (size == 4) CPciFixture::wr32(a, 0xFFFFFFFF), CPciFixture::rd32(a);
            }
        }
        u64 v = 0;
        // Eight-byte accesses go to the bridge directly and at every offset, aligned or not. From
        // 3FF9h on they reach past the end of the window. The results are not looked at; the point
        // is that no access leaves the register storage.
        for (u32 offset = 0; offset < 0x4000; ++offset) {
            b.lpc->ReadRoot(offset, 8, &v);
            b.lpc->WriteRoot(offset, 8, &v);
        }
    }
}

// ---- the timer event on the processor device ------------------------------------------

int TimerEvents(pci_fixture::CTestMachine& m, const emu::CEmuObject* owner) {
    int n = 0;
    for (const emu::CCpuDevice::CTimedEvent* e = m.cpu->GetFirstEvent(); e; e = e->next) {
        // The name is tested first, as a string may not be built from a null pointer. Comparing as
        // strings matches the text and not the address of the name.
        if (e->name && std::string(e->name) == "TIMEREvent" && e->context == owner) ++n;
    }
    return n;
}

// Builds a machine around a generation 50 bridge and hands the bridge out through out. The pointer
// is for use only while the returned machine exists.
std::unique_ptr<pci_fixture::CTestMachine> LpcMachine(CIchLpcBridge** out) {
    return pci_fixture::Started([out](pci_fixture::CTestMachine& machine) {
        auto* lpc = new CIchLpcBridge;
        // Set before the bridge joins the board, and so before the start.
        lpc->generation = 50;
        *out = lpc;
        return machine.board->AddChild(lpc, "LP0_01I");
    });
}

TEST(IchLpc, NoTimerEventAcrossRestartsAndLoads) {
    CIchLpcBridge* lpc = nullptr;
    pci_fixture::Bytes saved;
    {
        auto m = LpcMachine(&lpc);
        EXPECT_EQ(TimerEvents(*m, lpc), 0);
        m->Stop();
        int info = 0;
        ASSERT_TRUE(m->Start(&info));
        // Starting a second time must not leave an event behind either.
        EXPECT_EQ(TimerEvents(*m, lpc), 0);
        // A guest write first: the bus refreshes the header after a load
        // (command 0001h), as it does after every write.
        m->WriteConfig(31, 0, 0x04, 2, 0x0001);
        saved = pci_fixture::SaveMachine(*m);
        m->Stop();
    }
    // Gives lpc the bridge of the new machine; the earlier one went with the block above.
    auto fresh = LpcMachine(&lpc);
    ASSERT_TRUE(pci_fixture::LoadMachine(*fresh, saved));
    // The load must not bring a timer event with it, since the count is worked out from the time
    // of the run.
    EXPECT_EQ(TimerEvents(*fresh, lpc), 0);
    // The two saves match only because the header was already refreshed before the first one.
    EXPECT_EQ(pci_fixture::SaveMachine(*fresh), saved);
    fresh->Stop();
}

}  // namespace
