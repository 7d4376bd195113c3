/*
 * Checks four SMBus slaves one at a time: a hardware monitor, a temperature sensor, a register
 * chip and a clock generator. Most tests add the device to a fixture, start it and then set a
 * command, which picks the register, before moving data. A transfer answers twice: the return
 * value says whether the request was taken, the status how it ended, so an unsupported one can
 * still return true. The save tests compare whole byte streams, so field order and width count
 * too.
 */
#include "machine/smbus_devices.h"

#include <gtest/gtest.h>

#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "framework/computer_interface.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using emu::CSmbusClockGenerator;
using emu::CSmbusHardwareMonitor;
using emu::CSmbusRegisterChip;
using emu::CSmbusTemperatureSensor;
using emu::kSmbusBlockError;
using emu::kSmbusDone;
using emu::kSmbusLastByte;
using emu::kSmbusUnsupported;

// Sets the command with direction 1 and reads one byte. FFh and EEh are markers that stay visible
// if the device answers true without filling in the status or the byte. Without a status pointer
// the status goes unchecked.
u8 ReadByte(emu::CSmbusDevice* d, u32 command, u32* status = nullptr) {
    u32 s = 0xFF;
    u8 out = 0xEE;
    d->SetCommand(command, 1);
    EXPECT_TRUE(d->ReadData(1, &out, 0, &s));
    if (status) *status = s;
    return out;
}

// Direction 0 marks a write. The status must be done even where a device ignores the value, so
// read-only registers can be tested through this helper too.
void WriteByte(emu::CSmbusDevice* d, u32 command, u8 value) {
    u32 s = 0xFF;
    d->SetCommand(command, 0);
    EXPECT_TRUE(d->WriteData(1, &value, &s));
    EXPECT_EQ(s, kSmbusDone);
}

// ---- hardware monitor ---------------------------------------------------------------

TEST(HardwareMonitor, ReadingsByBoardKind) {
    device_fixture::CDeviceFixture fx;
    auto* m = fx.Add(new CSmbusHardwareMonitor, "HWM");
    ASSERT_TRUE(fx.Start());
    struct Case {
        u8 reg;
        u8 value;       // kinds 0-4
        u8 secondSet;   // kinds 5 and 6
    };
    const Case cases[] = {
        {0x05, 0xFF, 0xFF}, {0x20, 0x5D, 0x5D}, {0x21, 0x00, 0x00}, {0x22, 0xCE, 0xCE}, {0x23, 0xB9, 0xB9},
        {0x24, 0xC6, 0xC6}, {0x25, 0xD8, 0x22}, {0x26, 0xD1, 0x35}, {0x27, 0x20, 0x20}, {0x28, 0xB0, 0x70},
        {0x29, 0x70, 0xA0}, {0x2A, 0xE8, 0xB0}, {0x40, 0x01, 0x01}, {0x47, 0x50, 0x50}, {0x48, 0x00, 0x00},
        {0x49, 0x03, 0x03}, {0x4A, 0x00, 0x00}, {0x4B, 0x44, 0x44}, {0x4C, 0x01, 0x01}, {0x4D, 0x15, 0x15},
        {0x4E, 0x80, 0x80}, {0x4F, 0x12, 0x12}, {0x50, 0x00, 0x00}, {0x5F, 0x00, 0x00}, {0x7F, 0x00, 0x00},
        {0xFF, 0x00, 0x00},
    };
    // The fixture's CPU has no sensor figures: the core voltage reads 5Dh.
    for (int kind : {0, 3, 4, 5, 6}) {
        // The kind changes on a running device, so a reading has to follow the current kind and
        // not one fixed at the start.
        m->boardKind = kind;
        for (const Case& c : cases) {
            u32 status = 0;
            EXPECT_EQ(ReadByte(m, c.reg, &status), kind >= 5 ? c.secondSet : c.value)
                << "kind " << kind << " register " << std::hex << int(c.reg);
            EXPECT_EQ(status, kSmbusDone);
        }
    }
    // A loaded command outside the table reads 0.
    m->command = 0x1234;
    u8 out = 0xEE;
    u32 status = 0;
    EXPECT_TRUE(m->ReadData(1, &out, 0, &status));
    EXPECT_EQ(out, 0x00);
    // Words are not supported.
    m->SetCommand(0x40, 1);
    u8 word[2] = {0xEE, 0xEE};
    EXPECT_TRUE(m->ReadData(2, word, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_EQ(word[0], 0xEE);
}

// Each row writes a register and reads it back on one shared device. Where the two values match,
// the register is plain storage; elsewhere the device keeps or builds its own value. At 49h, 00h
// reads back as 02h and FDh as 03h: bit 0 follows the write, while bit 1 is set although both
// writes had it clear.
TEST(HardwareMonitor, WriteRules) {
    device_fixture::CDeviceFixture fx;
    auto* m = fx.Add(new CSmbusHardwareMonitor, "HWM");
    ASSERT_TRUE(fx.Start());
    struct Case {
        u8 reg, written, readBack;
    };
    const Case cases[] = {
        {0x40, 0xAA, 0xAA}, {0x41, 0xAA, 0x00}, {0x42, 0xAA, 0x00}, {0x43, 0xAA, 0xAA}, {0x47, 0x5B, 0x5B},
        {0x48, 0xAA, 0x00}, {0x49, 0x00, 0x02}, {0x49, 0xFD, 0x03}, {0x4A, 0xAA, 0x00}, {0x4B, 0x77, 0x77},
        {0x4D, 0x99, 0x99}, {0x4F, 0x00, 0x12}, {0x50, 0xAA, 0x00}, {0x22, 0x00, 0xCE}, {0x60, 0xAA, 0x00},
    };
    // The row for 4Fh expects 12h, which holds only while 4Eh still has bit 7 set from its start
    // value 80h, so writes to 4Eh have to come after this loop.
    for (const Case& c : cases) {
        WriteByte(m, c.reg, c.written);
        EXPECT_EQ(ReadByte(m, c.reg), c.readBack) << std::hex << int(c.reg) << " " << int(c.written);
    }
    // 4Eh keeps 87h of a write; bit 7 picks the vendor id byte of 4Fh.
    WriteByte(m, 0x4E, 0x00);
    EXPECT_EQ(ReadByte(m, 0x4F), 0xC3);
    WriteByte(m, 0x4E, 0xFF);
    EXPECT_EQ(ReadByte(m, 0x4E), 0x87);
    EXPECT_EQ(ReadByte(m, 0x4F), 0x12);
}

// Ports 295h (index) and 296h (data) reach the same registers as bus transactions but keep an
// index of their own. The command set to 33h below is a marker that must survive the port traffic.
TEST(HardwareMonitor, IndexAndDataPorts) {
    device_fixture::CDeviceFixture fx;
    auto* m = fx.Add(new CSmbusHardwareMonitor, "HWM");
    ASSERT_TRUE(fx.Start());
    m->command = 0x33;
    // The index keeps bit 7 but reads and decodes without it.
    fx.out8(0x295, 0x80);
    EXPECT_EQ(fx.in8(0x295), 0x00);
    EXPECT_EQ(fx.in8(0x296), 0x00);
    EXPECT_EQ(m->portIndex, 0x80);
    fx.out8(0x295, 0x22);
    EXPECT_EQ(fx.in8(0x296), 0xCE);
    // C0h without bit 7 is 40h, so the data byte lands in register 40h, the first entry of the
    // register array.
    fx.out8(0x295, 0xC0);
    fx.out8(0x296, 0x7E);
    EXPECT_EQ(fx.in8(0x296), 0x7E);
    EXPECT_EQ(m->registers[0], 0x7E);
    // The command of a transaction on the bus is not disturbed.
    EXPECT_EQ(m->command, 0x33u);
    // Only bytes are taken: a word read of 295h is split into two bytes.
    EXPECT_EQ(fx.in16(0x295), 0x7E40);
    fx.Stop();
    EXPECT_EQ(fx.in8(0x296), 0xFF);
}

// A machine whose main CPU is a real processor, for its sensor figures.
class CCpuMachine : public emu::CComputerInterface {
public:
    emu::CCpuInterface* GetMainCpu() override { return &cpu; }
    // Apart from GetCpu, the overrides from here on are fixed answers. The video adapter and
    // console are null, so a device that needs either can't be tested with this machine.
    emu::CDevice* GetVideoAdapter(int) override { return nullptr; }
    common::CConsole* GetConsole() override { return nullptr; }
    bool IsLoadingState() override { return false; }
    bool RequestReset(bool) override { return false; }
    u64 GetTimeBaseFrequency(u64*) override { return 0; }
    u64 GetScaledCycleCount(u64*) override { return 0; }
    bool OnResourceChanged(emu::CResourceWindow*) override { return true; }
    void BreakExecution() override {}
    void SetSuspended(bool) override {}
    int GetCpuCount() override { return 1; }
    emu::CCpuInterface* GetCpu(int) override { return &cpu; }
    bool ReleaseResource(emu::CResourceWindow*, void*) override { return true; }

    emu::CX86Cpu cpu;
};

// Runs the monitor without a fixture or a start: setting the computer pointer is enough for
// register 20h to find the CPU.
TEST(HardwareMonitor, CoreVoltageFromTheCpuModel) {
    CCpuMachine machine;
    CSmbusHardwareMonitor m;
    m.computer = &machine;
    struct Case {
        u32 model;
        u8 value;
    };
    // 3.20 V, 2.80 V, 2.00 V and 1.50 V in 16 mV steps.
    const Case cases[] = {{0x5000, 0xC8}, {0x6101, 0xAF}, {0x6220, 0x7D}, {0x7730, 0x5D}};
    // The division by 16 mV rounds down: 3.20 V gives exactly 200 = C8h, while 1.50 V gives 93.75
    // and reads as 93 = 5Dh.
    for (const Case& c : cases) {
        CpuModelCode = c.model;
        EXPECT_EQ(ReadByte(&m, 0x20), c.value) << std::hex << c.model;
    }
    // The model code belongs to neither local object and outlives the test, so it is left at 7730h
    // whatever row the table ends with.
    CpuModelCode = 0x7730;
}

TEST(HardwareMonitor, SavedRegistersAndRefusals) {
    device_fixture::CDeviceFixture fx;
    auto* m = fx.Add(new CSmbusHardwareMonitor, "HWM");
    ASSERT_TRUE(fx.Start());
    // Sixteen bytes for the registers from 40h on, but not one per address: after 50h for 47h
    // comes 03h for 49h, so 48h has no place. The last two, C3h and 12h, are the two answers of
    // 4Fh, between which bit 7 of 4Eh chooses.
    const state_bytes::Bytes file = {0x01, 0, 0, 0, 0, 0, 0, 0x50, 0x03, 0, 0x44, 0x01, 0x15, 0x80, 0xC3, 0x12};
    const state_bytes::Bytes golden = state_bytes::Join(
        {state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0), state_bytes::Field("IDX", 0x43, {0, 0, 0, 0}),
         state_bytes::U8Field("VER", 0), state_bytes::BlockField("DAT", file)});
    EXPECT_EQ(fx.SaveOwn(m), golden);
    const state_bytes::Bytes longer = state_bytes::Join(
        {state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0), state_bytes::Field("IDX", 0x43, {0, 0, 0, 0}),
         state_bytes::U8Field("VER", 0), state_bytes::BlockField("DAT", state_bytes::Bytes(128, 0x66))});
    EXPECT_FALSE(fx.LoadOwn(m, longer));
    // The refused load must leave the registers alone: a copy made before the length check would
    // show 66h here.
    EXPECT_EQ(m->registers[0], 0x01);
}

// ---- temperature sensor --------------------------------------------------------------

TEST(TemperatureSensor, ReadingsWanderWithTheMachineGenerator) {
    // The generator seeded with 1 draws 41, 18467, 6334, 26500, 19169:
    // odd, odd, even, even, odd.
    common::CRandom check(1);
    for (int draw : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(check.Next(), draw);

    device_fixture::CDeviceFixture fx;
    auto* sensor = fx.Add(new CSmbusTemperatureSensor, "SENSOR");
    ASSERT_TRUE(fx.Start());
    fx.machine.random.Seed(1);
    // From 30: 31, 32, 31, 30 pulled up to 32, 33; the high byte counts.
    const u16 expected[] = {0x011F, 0x0220, 0x031F, 0x0420, 0x0521};
    // An odd draw adds 1 and an even one takes 1 away. The fourth draw takes 31 down to 30, below
    // the band of 31 to 36, and the reading is set to 32 instead.
    for (u16 e : expected) {
        u8 word[2] = {};
        u32 status = 0xFF;
        EXPECT_TRUE(sensor->ReadData(2, word, 1, &status));
        EXPECT_EQ(status, kSmbusDone);
        EXPECT_EQ(word[0] | word[1] << 8, e);
    }
    // A byte read is not supported; a word write replaces the high byte.
    u8 byte = 0xEE;
    u32 status = 0;
    EXPECT_TRUE(sensor->ReadData(1, &byte, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_EQ(byte, 0xEE);
    // The reading stands at 0521h; writing FF77h keeps the low byte 21h and takes only FFh, giving
    // FF21h.
    const u8 word[2] = {0x77, 0xFF};
    EXPECT_TRUE(sensor->WriteData(2, word, &status));
    EXPECT_EQ(sensor->reading, 0xFF21);
    u8 out[2] = {};
    EXPECT_TRUE(sensor->ReadData(2, out, 0, &status));
    // The count wraps from FFh to 00h. The low byte took another random step, so it isn't
    // compared.
    EXPECT_EQ(out[1], 0x00);
}

TEST(TemperatureSensor, SavedReading) {
    device_fixture::CDeviceFixture fx;
    auto* sensor = fx.Add(new CSmbusTemperatureSensor, "SENSOR");
    ASSERT_TRUE(fx.Start());
    sensor->reading = 0x0A21;
    using state_bytes::U8Field;
    auto bytes = [](u8 version, u8 low) {
        return state_bytes::Join({state_bytes::DeviceBase(), U8Field("VER", 0),
                                  state_bytes::Field("IDX", 0x43, {0, 0, 0, 0}), U8Field("VER", version),
                                  state_bytes::Field("DAT", 0x01, {low, 0x0A})});
    };
    EXPECT_EQ(fx.SaveOwn(sensor), bytes(0, 0x21));
    // The low byte 22h differs from the current 21h, so a load that took the data before refusing
    // the version would show in the next check.
    EXPECT_FALSE(fx.LoadOwn(sensor, bytes(1, 0x22)));
    EXPECT_EQ(sensor->reading, 0x0A21);
    EXPECT_TRUE(fx.LoadOwn(sensor, bytes(0, 0x22)));
    EXPECT_EQ(sensor->reading, 0x0A22);
}

// Each mode starts one below its band, so the very first read already has to bring the reading
// inside: from 30 an odd draw gives 31, and an even one would give 29 and has to be pulled up.
TEST(TemperatureSensor, BandsStayForever) {
    struct Case {
        int mode;
        int low, high, start;
    };
    const Case cases[] = {{1, 31, 36, 30}, {0, 12, 17, 11}, {2, 31, 36, 30}};
    for (const Case& c : cases) {
        device_fixture::CDeviceFixture fx;
        auto* sensor = new CSmbusTemperatureSensor;
        sensor->mode = c.mode;
        fx.Add(sensor, "SENSOR");
        ASSERT_TRUE(fx.Start());
        EXPECT_EQ(sensor->reading, c.start);
        // No seed is set, so only the bounds are checked. In 2000 reads the high byte wraps seven
        // times (2000 / 256), which must not disturb the low byte.
        for (int i = 0; i < 2000; ++i) {
            u8 word[2] = {};
            u32 status = 0;
            sensor->ReadData(2, word, 0, &status);
            ASSERT_GE(word[0], c.low) << i;
            ASSERT_LE(word[0], c.high) << i;
        }
    }
}

// ---- register chip ---------------------------------------------------------------------

TEST(RegisterChip, RegistersAndWanderingTemperature) {
    device_fixture::CDeviceFixture fx;
    auto* chip = fx.Add(new CSmbusRegisterChip, "CHIP");
    ASSERT_TRUE(fx.Start());
    struct Start {
        u8 reg, value;
    };
    // These registers are read before anything is written. 00h is left out, since reading it moves
    // the temperature.
    for (const Start& s : {Start{0x80, 0x00}, Start{0x84, 0x01}, Start{0x88, 0x0F}, Start{0x89, 0x03},
                           Start{0x02, 0x00}, Start{0x01, 0x00}, Start{0xFF, 0x00}})
        EXPECT_EQ(ReadByte(chip, s.reg), s.value) << std::hex << int(s.reg);
    // Writes: the read-only registers keep their value.
    struct Case {
        u8 reg, written, readBack;
    };
    const Case cases[] = {{0x80, 0xA1, 0xA1}, {0x81, 0xA2, 0xA2}, {0x83, 0xA3, 0xA3}, {0x82, 0xA4, 0x00},
                          {0x84, 0xA5, 0x01}, {0x88, 0xA6, 0x0F}, {0x89, 0xA7, 0x03}, {0x01, 0xA8, 0xA8},
                          {0x7F, 0xA9, 0xA9}, {0xFE, 0xAA, 0xAA}};
    for (const Case& c : cases) {
        WriteByte(chip, c.reg, c.written);
        EXPECT_EQ(ReadByte(chip, c.reg), c.readBack) << std::hex << int(c.reg);
    }
    // The word at 02h: two bytes only, and not at 03h.
    u32 status = 0;
    const u8 word[2] = {0x34, 0x12};
    chip->SetCommand(0x02, 0);
    EXPECT_TRUE(chip->WriteData(2, word, &status));
    EXPECT_EQ(status, kSmbusDone);
    EXPECT_EQ(ReadByte(chip, 0x02), 0x34);
    EXPECT_EQ(ReadByte(chip, 0x03), 0x12);
    chip->SetCommand(0x02, 0);
    // One byte at 02h is taken but unsupported, while the word at 03h below isn't taken at all and
    // returns false. Neither may change the stored word.
    EXPECT_TRUE(chip->WriteData(1, word, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    chip->SetCommand(0x03, 0);
    EXPECT_FALSE(chip->WriteData(2, word, &status));
    EXPECT_EQ(chip->word, 0x1234);
    chip->SetCommand(0x10, 0);
    EXPECT_TRUE(chip->WriteData(2, word, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    // 00h wanders from 21h and stays inside 30-36 once there.
    fx.machine.random.Seed(1);
    // 21h is 33, and the first draws after seeding with 1 are odd, odd and even, so the reading
    // goes to 34, 35 and 34: 22h, 23h and 22h.
    EXPECT_EQ(ReadByte(chip, 0x00), 0x22);
    EXPECT_EQ(ReadByte(chip, 0x00), 0x23);
    EXPECT_EQ(ReadByte(chip, 0x00), 0x22);
    for (int i = 0; i < 2000; ++i) {
        const u8 t = ReadByte(chip, 0x00);
        ASSERT_GE(t, 30);
        ASSERT_LE(t, 36);
    }
}

TEST(RegisterChip, SavedFieldsInOrder) {
    device_fixture::CDeviceFixture fx;
    auto* chip = fx.Add(new CSmbusRegisterChip, "CHIP");
    ASSERT_TRUE(fx.Start());
    chip->file[0x10] = 0x99;
    chip->word = 0xBEEF;
    chip->reg81 = 0x81;
    // The block covers all 256 addresses, but the word at 02h and register 81h stay 0 in it
    // because they are saved in fields of their own.
    state_bytes::Bytes file(256, 0);
    file[0x10] = 0x99;
    using state_bytes::U8Field;
    const state_bytes::Bytes golden = state_bytes::Join(
        {state_bytes::DeviceBase(), U8Field("VER", 0), state_bytes::Field("IDX", 0x43, {0, 0, 0, 0}),
         U8Field("VER", 0), state_bytes::BlockField("DAT", file), U8Field("XQR", 0x21),
         state_bytes::Field("UWT", 0x01, {0xEF, 0xBE}), U8Field("UWE", 0), U8Field("UXE", 0x81),
         U8Field("BEE", 0), U8Field("BIT", 0), U8Field("BIF", 0x01), U8Field("DI1", 0x0F), U8Field("DI5", 0x03)});
    EXPECT_EQ(fx.SaveOwn(chip), golden);
    chip->word = 0;
    EXPECT_TRUE(fx.LoadOwn(chip, golden));
    EXPECT_EQ(chip->word, 0xBEEF);
}

// ---- clock generator ---------------------------------------------------------------------

TEST(ClockGenerator, Blocks) {
    device_fixture::CDeviceFixture fx;
    auto* clock = fx.Add(new CSmbusClockGenerator, "CLOCK");
    ASSERT_TRUE(fx.Start());
    u32 status = 0;
    u8 out = 0;
    // Lengths outside 1-6 are refused.
    for (u8 bad : {0, 7, 255}) {
        clock->BlockStart(bad, &status);
        EXPECT_EQ(status, kSmbusBlockError) << int(bad);
    }
    // A byte without a block: status 8.
    EXPECT_TRUE(clock->BlockRead(1, &out, 0, &status));
    EXPECT_EQ(status, kSmbusBlockError);
    // Blocks start at register 0 whatever the command.
    struct Case {
        u8 length;
        u8 values[7];
        u32 statuses[7];
    };
    const Case cases[] = {
        {2, {0x00, 0xFF, 0}, {kSmbusDone, kSmbusLastByte, kSmbusBlockError}},
        {3, {0x00, 0xFF, 0xFF, 0}, {kSmbusDone, kSmbusDone, kSmbusLastByte, kSmbusBlockError}},
        {6, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0},
         {kSmbusDone, kSmbusDone, kSmbusDone, kSmbusDone, kSmbusDone, kSmbusLastByte, kSmbusBlockError}},
    };
    for (const Case& c : cases) {
        // 44h is far beyond the six registers, yet the first byte must come from register 0, so
        // starting the block has to override the command.
        clock->SetCommand(0x44, 1);
        clock->BlockStart(c.length, &status);
        EXPECT_EQ(status, kSmbusDone);
        for (int i = 0; i <= c.length; ++i) {
            // Set back to done before each read so that a code left by the previous byte can't
            // pass for a new one.
            status = kSmbusDone;
            out = 0xEE;
            EXPECT_TRUE(clock->BlockRead(1, &out, 0, &status));
            EXPECT_EQ(status, c.statuses[i]) << int(c.length) << " byte " << i;
            if (i < c.length) {
                EXPECT_EQ(out, c.values[i]) << int(c.length) << " byte " << i;
            }
        }
    }
    // Six written bytes end with 10h and read back.
    clock->SetCommand(0, 0);
    clock->BlockStart(6, &status);
    for (int i = 0; i < 6; ++i) {
        const u8 v = static_cast<u8>(0x10 + i);
        status = kSmbusDone;
        EXPECT_TRUE(clock->BlockWrite(1, &v, &status));
        EXPECT_EQ(status, i == 5 ? kSmbusLastByte : kSmbusDone);
    }
    EXPECT_EQ(clock->registers[5], 0x15);
    // A peek returns register 0 again and again and never ends the block.
    clock->SetCommand(0, 1);
    // With a count of 1 a single real read would end the block, so five done answers in a row show
    // that a peek leaves the count alone.
    clock->BlockStart(1, &status);
    for (int i = 0; i < 5; ++i) {
        status = kSmbusDone;
        EXPECT_TRUE(clock->BlockRead(1, &out, 1, &status));
        EXPECT_EQ(status, kSmbusDone);
        EXPECT_EQ(out, 0x10);
    }
    EXPECT_EQ(clock->remaining, 1);
    // Another count: false and the status untouched.
    status = 0x77;
    EXPECT_FALSE(clock->BlockRead(2, &out, 0, &status));
    EXPECT_EQ(status, 0x77u);
    // Past register 5 a loaded command reads 0 and ends the block.
    clock->command = 9;
    // The peeked block still has one byte open, so this real read takes it and finishes the block
    // although there is no register 9.
    status = kSmbusDone;
    EXPECT_TRUE(clock->BlockRead(1, &out, 0, &status));
    EXPECT_EQ(out, 0);
    EXPECT_EQ(status, kSmbusLastByte);
    // Saved: six registers and the count.
    using state_bytes::U8Field;
    // IDX is the command, moved from 9 to 10 by that last read, and DSZ is the remaining count,
    // now 0.
    const state_bytes::Bytes golden = state_bytes::Join(
        {state_bytes::DeviceBase(), U8Field("VER", 0), state_bytes::Field("IDX", 0x43, {10, 0, 0, 0}),
         U8Field("VER", 0), state_bytes::BlockField("DAT", {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}),
         U8Field("DSZ", 0)});
    EXPECT_EQ(fx.SaveOwn(clock), golden);
}

}  // namespace
