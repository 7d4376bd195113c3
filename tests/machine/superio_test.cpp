/*
 * Checks an IT8712 Super I/O chip through the ports a guest uses: an index and a data port at
 * 2Eh/2Fh for configuration, and a second such pair for its environment controller, five and six
 * ports above a movable base. Register 07h selects the logical device that the device registers
 * then refer to, so the order of writes matters throughout. A periodic update moves the
 * temperature and fan readings by random draws. The state tests compare saved records with ones
 * built by hand and require a bad record to change nothing.
 */
#include "machine/superio.h"

#include <gtest/gtest.h>

#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using device_fixture::CDeviceFixture;
using emu::CSuperIoIt8712;
using state_bytes::Bytes;

// A started machine holding the chip, new for each test or table row. With owners, two other
// devices answer A1h at 1F0h-1F7h and A2h at 3F5h-3F6h, which shows when the controller window
// covers a port and when it gives it back.
struct Chip {
    explicit Chip(bool withOwners = false) {
        if (withOwners) {
            piix_fixture::AddPortOwner(fx, "IDE", 0x1F0, 8, 0xA1);
            piix_fixture::AddPortOwner(fx, "FDC", 0x3F5, 2, 0xA2);
        }
        sio = fx.Add(new CSuperIoIt8712, "SI8O7IET");
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(fx.Start());
    }
    // The index is written anew on every call, so reads do not depend on what was selected before.
    // It stays selected afterwards.
    u8 get(u8 index) {
        fx.out8(0x2E, index);
        return fx.in8(0x2F);
    }
    void set(u8 index, u8 value) {
        fx.out8(0x2E, index);
        fx.out8(0x2F, value);
    }
    // Logical device 4 active at its reset base 290h.
    void ActivateController() {
        set(0x07, 0x04);
        set(0x30, 0x01);
    }

    CDeviceFixture fx;
    CSuperIoIt8712* sio = nullptr;
};

TEST(SuperIo, ConfigurationRegisters) {
    struct Step {
        u8 index;
        // An int, because every u8 value is a legal write and -1 has to lie outside that range.
        int written;  // -1: read only
        u8 read;
    };
    // Steps within a row build on each other, mostly through the device chosen in 07h. With device
    // 0 selected, 55h written to 25h is dropped and 01h is read; with device 7 the same write
    // sticks. The base masks keep the controller window on a multiple of 8 below 1000h: 97h in 61h
    // becomes 90h, FFh in 60h becomes 0Fh.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"chip id without a key", {{0x20, -1, 0x87}, {0x21, -1, 0x12}, {0x20, 0x00, 0x87}, {0x02, -1, 0xFF}}},
        {"configure control stores two bits", {{0x02, 0xFF, 0xFF}}},
        {"version keeps bits 0-3", {{0x22, 0xFF, 0x87}, {0x22, 0x00, 0x07}}},
        {"masks", {{0x23, 0xFF, 0xD9}, {0x24, 0xFF, 0x01}, {0x2B, 0xA5, 0xA5}}},
        {"GPIO-only globals", {{0x07, 0x00, 0x00}, {0x25, 0x55, 0x01}, {0x2A, 0xFF, 0x00}, {0x07, 0x07, 0x07},
                               {0x25, 0x55, 0x55}, {0x28, 0x11, 0x11}, {0x2A, 0xFF, 0x7F}, {0x2C, 0xFF, 0x1F}}},
        {"F4h-only globals", {{0x07, 0x07, 0x07}, {0x2E, 0x33, 0x00}, {0x07, 0xF4, 0xF4}, {0x2E, 0x33, 0x33},
                              {0x2F, 0x44, 0x44}}},
        {"unknown globals", {{0x2D, 0xFF, 0x00}, {0x10, 0xFF, 0x00}}},
        {"standard bases read-only", {{0x07, 0x03, 0x03}, {0x60, 0x12, 0x03}, {0x61, 0x12, 0x78}, {0x30, 0xFF, 0x01},
                                      {0x30, 0x00, 0x00}, {0x70, 0xFF, 0x00}}},
        {"floppy, serial, keyboard", {{0x07, 0x00, 0x00}, {0x61, -1, 0xF0}, {0x07, 0x01, 0x01}, {0x61, -1, 0xF8},
                                      {0x07, 0x02, 0x02}, {0x60, -1, 0x02}, {0x07, 0x05, 0x05}, {0x30, -1, 0x01},
                                      {0x63, -1, 0x64}}},
        {"controller base masks", {{0x07, 0x04, 0x04}, {0x60, 0xFF, 0x0F}, {0x61, 0x97, 0x90}, {0x62, 0xFF, 0x0F},
                                   {0x63, 0xFF, 0xF8}}},
        {"game port keeps 61h whole", {{0x07, 0x09, 0x09}, {0x61, 0x05, 0x05}, {0x60, 0xFF, 0x0F}}},
        {"MIDI port masks 61h", {{0x07, 0x08, 0x08}, {0x61, 0x05, 0x00}, {0x61, 0x3F, 0x38}}},
        {"GPIO device reads 0", {{0x07, 0x07, 0x07}, {0x30, 0xFF, 0x00}, {0x60, 0xFF, 0x00}}},
        {"above device 10: globals", {{0x07, 0x0A, 0x0A}, {0x30, 0x01, 0x01}, {0x07, 0x0B, 0x0B}, {0x30, -1, 0x00},
                                      {0x30, 0x01, 0x00}, {0x07, 0x0A, 0x0A}, {0x30, -1, 0x01}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new chip per row keeps the registers written by one row out of the next.
        Chip chip;
        for (const Step& s : c.steps) {
            if (s.written >= 0) chip.set(s.index, static_cast<u8>(s.written));
            // The index is cast to int so that a failure prints a number and not a character.
            EXPECT_EQ(chip.get(s.index), s.read) << std::hex << int(s.index);
        }
    }
}

TEST(SuperIo, WideAccessesAreRefused) {
    Chip chip;
    u16 v = 0;
    // The handlers are called directly here, since a word cycle through the fixture arrives as two
    // byte cycles.
    EXPECT_FALSE(CSuperIoIt8712::OnConfigRead(static_cast<emu::CDevice*>(chip.sio), 0x2E, 2, &v, false));
    EXPECT_FALSE(CSuperIoIt8712::OnConfigWrite(static_cast<emu::CDevice*>(chip.sio), 0x2F, 2, &v));
    chip.ActivateController();
    EXPECT_FALSE(CSuperIoIt8712::OnEcRead(static_cast<emu::CDevice*>(chip.sio), 0x295, 2, &v, false));
    // Word cycles are split into bytes: index then data.
    chip.fx.out16(0x2E, 0x0720);
    EXPECT_EQ(chip.fx.in8(0x2E), 0x20);
    EXPECT_EQ(chip.get(0x07), 0x04);
}

// Start puts trunc(draw / 32767 * 255) into register 07h, so a guest finds an arbitrary device
// selected until it writes its own choice.
TEST(SuperIo, LogicalDeviceNumberFromTheMachineGenerator) {
    const struct {
        u32 seed;
        u8 expected;
    } cases[] = {
        {1, 0x00},  // first draw 41: 41 / 32767 * 255 = 0.32
    };
    for (const auto& c : cases) {
        Chip chip;
        EXPECT_EQ(chip.get(0x07), c.expected);
    }
    // Second Start draws again: 18467 / 32767 * 255 = 143.7.
    Chip chip;
    // The generator runs on over Stop and Start and is not seeded again, hence the second value of
    // the sequence.
    chip.fx.Stop();
    ASSERT_TRUE(chip.fx.Start());
    EXPECT_EQ(chip.get(0x07), 143);
    // A source of the test's own.
    chip.sio->SetRandomSource([](void*) { return 32767; }, nullptr);
    chip.fx.Stop();
    ASSERT_TRUE(chip.fx.Start());
    EXPECT_EQ(chip.get(0x07), 255);
}

TEST(SuperIo, EnvironmentControllerRegisters) {
    Chip chip;
    CDeviceFixture& fx = chip.fx;
    EXPECT_EQ(fx.in8(0x295), 0xFF);  // inactive after Start
    chip.ActivateController();
    fx.out8(0x295, 0x20);
    EXPECT_EQ(fx.in8(0x296), 0x5F);
    // A write to the data port raises bit 7 of the address port even when the register ignores the
    // value: 20h reads as A0h. The first real read drops the bit again.
    fx.out8(0x296, 0x12);
    EXPECT_EQ(fx.in8(0x295, true), 0xA0);  // a peek keeps the busy flag
    EXPECT_EQ(fx.in8(0x295), 0xA0);
    EXPECT_EQ(fx.in8(0x295), 0x20);
    EXPECT_EQ(fx.in8(0x296), 0x5F);  // readings ignore writes
    const struct {
        u8 index;
        int written;
        u8 read;
    } cases[] = {
        {0x00, -1, 0x18}, {0x00, 0x00, 0x10}, {0x01, -1, 0x00}, {0x04, 0xFF, 0x17}, {0x05, 0xFF, 0xFF},
        {0x06, 0xFF, 0x07}, {0x07, 0xFF, 0x17}, {0x08, 0xAB, 0xAB}, {0x09, 0xFF, 0x07}, {0x0A, -1, 0xFF},
        {0x0D, -1, 0x44}, {0x0E, -1, 0x36}, {0x21, -1, 0xCE}, {0x22, -1, 0xCF}, {0x23, -1, 0xBA},
        {0x24, -1, 0xBD}, {0x25, -1, 0xFF}, {0x26, -1, 0xFF}, {0x27, -1, 0xBB}, {0x28, -1, 0x5D},
        {0x29, -1, 0xFF}, {0x2B, -1, 0x23}, {0x2B, 0x00, 0x23}, {0x30, 0x00, 0xFF}, {0x7F, -1, 0xFF},
    };
    // These rows share one chip and run in order: 00h is read at its start value 18h first, and
    // then written with 0, which leaves 10h.
    for (const auto& c : cases) {
        fx.out8(0x295, c.index);
        if (c.written >= 0) fx.out8(0x296, static_cast<u8>(c.written));
        EXPECT_EQ(fx.in8(0x296), c.read) << std::hex << int(c.index);
    }
    // The address port keeps bit 7 when the index is written.
    fx.out8(0x296, 0x00);
    fx.out8(0x295, 0x85);
    EXPECT_EQ(fx.in8(0x295), 0x85);
    // Interrupt status clears on a read, not on a peek.
    chip.sio->ec[0x02] = 0x40;
    fx.out8(0x295, 0x02);
    EXPECT_EQ(fx.in8(0x296, true), 0x40);
    EXPECT_EQ(fx.in8(0x296), 0x40);
    EXPECT_EQ(fx.in8(0x296), 0x00);
}

// The window is just two ports, base + 5 and base + 6. The selected index 21h lives in the
// controller and not in the window, so it is still there after moves and after a deactivation.
TEST(SuperIo, ControllerWindowMovesAndGoes) {
    Chip chip(true);
    CDeviceFixture& fx = chip.fx;
    chip.ActivateController();
    fx.out8(0x295, 0x21);
    EXPECT_EQ(fx.in8(0x296), 0xCE);
    // 61h := 98h moves 295h/296h to 29Dh/29Eh.
    chip.set(0x61, 0x98);
    EXPECT_EQ(fx.in8(0x295), 0xFF);
    EXPECT_EQ(fx.in8(0x296), 0xFF);
    EXPECT_EQ(fx.in8(0x29D), 0x21);
    EXPECT_EQ(fx.in8(0x29E), 0xCE);
    // A new high byte takes effect with the next low byte.
    chip.set(0x60, 0x01);
    EXPECT_EQ(fx.in8(0x29D), 0x21);
    chip.set(0x61, 0xF0);
    EXPECT_EQ(fx.in8(0x29D), 0xFF);
    EXPECT_EQ(fx.in8(0x1F5), 0x21);
    // The ports around the two covered ones still belong to the other device.
    EXPECT_EQ(fx.in8(0x1F0), 0xA1);
    EXPECT_EQ(fx.in8(0x1F7), 0xA1);
    chip.set(0x60, 0x03);
    chip.set(0x61, 0xF0);
    EXPECT_EQ(fx.in8(0x3F5), 0x21);
    // Moving on to 3F5h gives the former ports back to their owner.
    EXPECT_EQ(fx.in8(0x1F5), 0xA1);
    EXPECT_EQ(fx.in8(0x1F6), 0xA1);
    // Deactivation removes it; the floppy ports answer again.
    chip.set(0x30, 0x00);
    EXPECT_EQ(fx.in8(0x3F5), 0xA2);
    EXPECT_EQ(fx.in8(0x3F6), 0xA2);
    // Inactive, a base write places nothing.
    chip.set(0x60, 0x02);
    chip.set(0x61, 0x90);
    EXPECT_EQ(fx.in8(0x295), 0xFF);
    // Activation places the window at the base stored while the device was off.
    chip.set(0x30, 0x01);
    EXPECT_EQ(fx.in8(0x295), 0x21);
    // Stop withdraws everything, the configuration ports included.
    fx.Stop();
    EXPECT_EQ(fx.in8(0x295), 0xFF);
    EXPECT_EQ(fx.in8(0x2F), 0xFF);
}

TEST(SuperIo, ReadingsStepWithTheGeneratorAndStayInBand) {
    Chip chip;
    CDeviceFixture& fx = chip.fx;
    // Start arms exactly one update event. The same check after the restart shows that Stop
    // removed the old one; otherwise two would run.
    EXPECT_EQ(fx.ArmedEvents("ParamsUpdate"), 1);
    chip.ActivateController();
    // Start drew 41; one update draws 18467 (odd: fan 1 up) and 6334 (even:
    // fan 2 down). Without an x86 CPU the temperature stays 23h.
    fx.advanceSeconds(0.75);
    // Fan 1 starts at 44h and goes up to 45h, fan 2 goes from 36h down to 35h. A resting
    // temperature uses up no draw, so both numbers go to the fans.
    EXPECT_EQ(chip.sio->ec[0x0D], 0x45);
    EXPECT_EQ(chip.sio->ec[0x0E], 0x35);
    EXPECT_EQ(chip.sio->ec[0x2B], 0x23);
    // Enough direct updates for the readings to wander to the edges of their bands, with no need
    // to advance the clock.
    for (int i = 0; i < 5000; ++i) {
        chip.sio->UpdateReadings();
        ASSERT_GE(chip.sio->ec[0x0D], 0x40);
        ASSERT_LE(chip.sio->ec[0x0D], 0x48);
        ASSERT_GE(chip.sio->ec[0x0E], 0x32);
        ASSERT_LE(chip.sio->ec[0x0E], 0x3A);
    }
    // Always up: pushed back by 2 at the top of the band.
    chip.sio->SetRandomSource([](void*) { return 1; }, nullptr);
    // The step comes before the check: 48h + 1 = 49h lies above the band, and taking off 2 gives
    // 47h.
    chip.sio->ec[0x0D] = 0x48;
    chip.sio->UpdateReadings();
    EXPECT_EQ(chip.sio->ec[0x0D], 0x47);
    // One event after a restart.
    fx.Stop();
    ASSERT_TRUE(fx.Start());
    EXPECT_EQ(fx.ArmedEvents("ParamsUpdate"), 1);
}

TEST(SuperIo, TheTemperatureDrawsFirstWhenTheCpuGivesABand) {
    Chip chip;
    // Static, because a lambda without captures can reach only such variables, and the source has
    // to be a plain function. Both are set again below, so a repeated run starts from the first
    // draw.
    static int draws[3];
    static int next;
    next = 0;
    draws[0] = 1, draws[1] = 2, draws[2] = 3;
    // The order is temperature, fan 1, fan 2; an odd draw steps up and an even one down. The
    // values 1, 2, 3 therefore make a swapped order visible in the results.
    chip.sio->SetRandomSource([](void*) { return draws[next++ % 3]; }, nullptr);
    // A band of 20h-28h, as the x86 models give (32-40 degrees).
    chip.sio->cpuMoves = true;
    chip.sio->cpuLow = 0x20;
    chip.sio->cpuHigh = 0x28;
    chip.sio->UpdateReadings();
    EXPECT_EQ(chip.sio->ec[0x2B], 0x24);  // draw 1: up
    EXPECT_EQ(chip.sio->ec[0x0D], 0x43);  // draw 2: down
    EXPECT_EQ(chip.sio->ec[0x0E], 0x37);  // draw 3: up
    // Below its band a reading is pushed up by 2.
    chip.sio->ec[0x2B] = 0x20;
    next = 1;  // even: down to 1Fh, back to 21h
    chip.sio->UpdateReadings();
    EXPECT_EQ(chip.sio->ec[0x2B], 0x21);
}

// ---- saved state ---------------------------------------------------------------------------

using state_bytes::Begin;
using state_bytes::End;
using state_bytes::Join;
using state_bytes::U8Field;

// The parts of a saved record that the tests vary. The defaults describe a chip just after Start:
// controller inactive at base 0290h, fan 1 at 44h.
struct SioState {
    const char* global = "GEL";
    u8 version = 0;
    u8 r24 = 0, r07 = 0;
    u8 ecActive = 0, ecHigh = 0x02, ecLow = 0x90;
    u8 fan1 = 0x44;
    bool dropLastField = false;
};

// Writes out the full record in the order the chip saves it. Field names repeat, both within a
// section and across sections, so position decides what a value belongs to, and moving a line
// changes the meaning.
Bytes Build(const SioState& s) {
    auto three = [](const char* name, u8 a, u8 b, u8 c) {
        return Join({Begin(name), U8Field("RG0", a), U8Field("RG1", b), U8Field("RG2", c), End(name)});
    };
    // The controller registers. BR1, BR2 and BR3 carry the temperature and the two fans, and BR4
    // to BRC hold the start values of 20h-28h in order.
    Bytes ec = Join({U8Field("GRI", 0x18), U8Field("ARB", 0), U8Field("COR", 0), U8Field("BR0", 0),
                     U8Field("BR1", 0x23), U8Field("BR2", s.fan1), U8Field("BR3", 0x36), U8Field("BR4", 0x5F),
                     U8Field("BR5", 0xCE), U8Field("BR6", 0xCF), U8Field("BR7", 0xBA), U8Field("BR8", 0xBD),
                     U8Field("BR9", 0xFF), U8Field("BRA", 0xFF), U8Field("BRB", 0xBB), U8Field("BRC", 0x5D),
                     U8Field("BRD", 0), U8Field("BRE", 0), U8Field("BRF", 0), U8Field("SR0", 0), U8Field("SR1", 0),
                     U8Field("SR3", 0)});
    // Without this field the section's end marker stands where the loader still expects a value.
    if (!s.dropLastField) ec = Join({ec, U8Field("RGI", 0)});
    return Join({
        state_bytes::DeviceBase(),
        U8Field("VER", s.version),
        Begin(s.global),
        U8Field("COE", 0), U8Field("CLA", 0), U8Field("REA", s.r24), U8Field("REA", s.r07), U8Field("REX", 0x07),
        U8Field("CR0", 0x01), U8Field("CR1", 0), U8Field("CR2", 0), U8Field("CR3", 0x40), U8Field("SR0", 0),
        U8Field("SR1", 0), U8Field("SR2", 0), U8Field("SR3", 0), U8Field("SR4", 0), U8Field("SR5", 0),
        End(s.global),
        three("ARB", 0, 0x03, 0xF0),
        three("CRA", 0, 0x03, 0xF8),
        three("REX", 0, 0x02, 0xF8),
        Begin("LID"), U8Field("RG0", 0), U8Field("RG1", 0x03), U8Field("RG2", 0x78), U8Field("RG3", 0x07),
        U8Field("RG4", 0x78), End("LID"),
        Begin("RES"), U8Field("RGE", s.ecActive), U8Field("ARE", s.ecHigh), U8Field("SOB", s.ecLow),
        U8Field("RG0", 0x02), U8Field("RG1", 0x30), End("RES"),
        Begin("COR"), U8Field("RGE", 0x01), U8Field("ARE", 0), U8Field("SOB", 0x60), U8Field("RG0", 0),
        U8Field("RG1", 0x64), End("COR"),
        Begin("MER"), U8Field("COF", 0), End("MER"),
        Begin("ARS"), End("ARS"),
        three("MIX", 0, 0x03, 0x00),
        three("QBO", 0, 0x02, 0x01),
        three("RMA", 0, 0x03, 0x10),
        Begin("RMB"), ec, End("RMB"),
    });
}

// 1 and 5 differ, so exchanging the two fields of the same name would break the comparison.
TEST(SuperIoState, AfterStartMatchesTheHandBuiltRecord) {
    Chip chip;
    // The two fields named "REA" are 24h, then 07h.
    chip.set(0x24, 0x01);
    chip.set(0x07, 0x05);
    SioState s;
    s.r24 = 0x01;
    s.r07 = 0x05;
    EXPECT_EQ(CDeviceFixture::SaveOwn(chip.sio), Build(s));
}

// Base 0A28h puts the address port at 0A2Dh and the data port at 0A2Eh. The window active at 0290h
// before the load has to go, otherwise the chip would answer in two places.
TEST(SuperIoState, LoadPlacesTheControllerWindowAtItsBase) {
    Chip chip;
    CDeviceFixture& fx = chip.fx;
    chip.ActivateController();
    SioState s;
    s.ecActive = 1;
    s.ecHigh = 0x0A;
    s.ecLow = 0x28;
    s.fan1 = 0x47;
    ASSERT_TRUE(CDeviceFixture::LoadOwn(chip.sio, Build(s)));
    EXPECT_EQ(CDeviceFixture::SaveOwn(chip.sio), Build(s));
    EXPECT_EQ(fx.in8(0x295), 0xFF);
    fx.out8(0xA2D, 0x0D);
    EXPECT_EQ(fx.in8(0xA2E), 0x47);
    // Inactive in the record: no window.
    ASSERT_TRUE(CDeviceFixture::LoadOwn(chip.sio, Build(SioState{})));
    EXPECT_EQ(fx.in8(0xA2D), 0xFF);
    EXPECT_EQ(fx.in8(0x295), 0xFF);
}

TEST(SuperIoState, BadRecordsAreRefusedWhole) {
    const struct {
        const char* what;
        // Each function damages one property of a record that is otherwise good, so a refusal
        // points to that property. 0293h is not a multiple of 8, and 1298h is above the limit; a
        // guest write could store neither.
        void (*spoil)(SioState&);
    } cases[] = {
        {"version", [](SioState& s) { s.version = 1; }},
        {"section name", [](SioState& s) { s.global = "GEX"; }},
        {"missing field", [](SioState& s) { s.dropLastField = true; }},
        {"controller base off 8 ports", [](SioState& s) { s.ecLow = 0x93; }},
        {"controller base above 0FFFh", [](SioState& s) { s.ecHigh = 0x12; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chip chip;
        chip.ActivateController();
        const Bytes before = CDeviceFixture::SaveOwn(chip.sio);
        SioState s;
        // These values differ from the live chip: a partial load would show as a window at 29Dh or
        // as 41h in fan 1.
        s.ecActive = 1;
        s.ecLow = 0x98;
        s.fan1 = 0x41;
        // Applied last, so the damage wins over the values set above, as for the base byte 93h in
        // place of 98h.
        c.spoil(s);
        EXPECT_FALSE(CDeviceFixture::LoadOwn(chip.sio, Build(s)));
        EXPECT_EQ(CDeviceFixture::SaveOwn(chip.sio), before);
        // The old window must still work at its old place, which a comparison of saved bytes alone
        // does not prove.
        chip.fx.out8(0x295, 0x0D);
        EXPECT_EQ(chip.fx.in8(0x296), 0x44);
        EXPECT_EQ(chip.fx.in8(0x29D), 0xFF);
    }
}

TEST(SuperIo, ConstructedWithItsName) {
    CSuperIoIt8712 chip;
    EXPECT_STREQ(chip.GetName().c_str(), "SI8O7IET");
}

// Every logical device number and index, all ones written and read back,
// and every controller index (run under the memory checkers).
TEST(SuperIo, EveryRegisterCycle) {
    Chip chip;
    // The counters are int because a u8 would wrap to 0 after 255 and the loops would not end.
    for (int device = 0; device < 256; ++device) {
        for (int index = 0; index < 256; ++index) {
            // 07h is the selector itself; all ones there would turn the selection into device FFh.
            // It is written again before every index, so the other registers meet the intended
            // device.
            if (index == 0x07) continue;
            chip.set(0x07, static_cast<u8>(device));
            chip.set(static_cast<u8>(index), 0xFF);
            chip.get(static_cast<u8>(index));
        }
    }
    EXPECT_EQ(chip.get(0x20), 0x87);
    chip.set(0x07, 0x04);
    chip.set(0x30, 0x01);
    // The sweep has written all ones to the base registers too, so the window is no longer at 290h
    // and its address must be asked for.
    const u32 address = chip.sio->EcBase() + 5u;
    for (int index = 0; index < 256; ++index) {
        chip.fx.out8(address, static_cast<u8>(index));
        chip.fx.out8(address + 1, 0xFF);
        chip.fx.in8(address + 1);
    }
    // Selects fan 1 again, since the loop ended with index FFh.
    chip.fx.out8(address, 0x0D);
    EXPECT_GE(chip.fx.in8(address + 1), 0x40);
}

}  // namespace
