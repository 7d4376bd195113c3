/*
 * Checks the SMBus segment by itself, then the two kinds of host controller that drive it. The
 * segment tests attach slaves, select an address and call the transfers directly. The host tests
 * put a PIIX4 or an ICH controller on a PCI fixture at the same I/O base and run one table of
 * register scripts on each, so both kinds have to show the same register behaviour. In the scripts
 * a real read of the status register can move a pending transaction on, so the order and number of
 * steps matter as much as the values.
 */
#include "machine/smbus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/ich_smbus.h"
#include "machine/piix4_pm.h"
#include "machine/piix_isa.h"
#include "machine/smbus_devices.h"
#include "machine/spd.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/piix_fixture.h"

namespace {

using emu::CSmbus;
using emu::CSmbusDevice;
using emu::kSmbusDone;
using emu::kSmbusNoDevice;
using emu::kSmbusUnsupported;

// A slave that takes any block length and counts its block reads.
class CCountingSlave : public CSmbusDevice {
public:
    void BlockStart(u8, u32* status) override { *status = kSmbusDone; }
    bool BlockRead(i8, u8* out, u8, u32* status) override {
        *status = kSmbusDone;
        // The byte carries the number of reads so far, peeks included. A peek that gives B0h
        // followed by a read of B1h thus shows that both reached the slave.
        out[0] = static_cast<u8>(0xB0 + reads++);
        return true;
    }
    int reads = 0;
};

// ---- the segment --------------------------------------------------------------------

TEST(SmbusSegment, AttachSelectAndForward) {
    CSmbus segment;
    auto* first = new emu::CSpdEeprom;
    auto* second = new emu::CSpdEeprom;
    EXPECT_TRUE(segment.AttachDevice(0x50, first, "SPD0"));
    // A refused device stays unattached, so the second EEPROM can be tried again: 50h is taken,
    // 256 is beyond the table and 255 is its last address.
    EXPECT_FALSE(segment.AttachDevice(0x50, second, "SPD1"));
    EXPECT_EQ(segment.GetSlave(0x50), first);
    EXPECT_FALSE(segment.AttachDevice(256, second, "SPD1"));
    EXPECT_TRUE(segment.AttachDevice(255, second, "SPD1"));
    auto* base = new CSmbusDevice;
    EXPECT_TRUE(segment.AttachDevice(0x10, base, "PLAIN"));
    first->data[2] = 0x6B;

    int info = 0;
    ASSERT_TRUE(segment.Start(&info));
    EXPECT_EQ(segment.GetSelectedAddress(), -1);
    // Nothing selected: every operation answers "no device".
    u32 status = 0;
    u8 buffer[2] = {0xEE, 0xEE};
    segment.QuickWrite(&status);
    EXPECT_EQ(status, kSmbusNoDevice);
    segment.QuickRead(&status);
    EXPECT_EQ(status, kSmbusNoDevice);
    // With no slave selected the transfer still returns true; the status carries the failure and
    // the buffer keeps its EEh marker.
    EXPECT_TRUE(segment.ReadData(1, buffer, 0, &status));
    EXPECT_EQ(status, kSmbusNoDevice);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(segment.WriteData(1, buffer, &status));
    EXPECT_EQ(status, kSmbusNoDevice);
    segment.BlockStart(2, &status);
    EXPECT_EQ(status, kSmbusNoDevice);
    EXPECT_TRUE(segment.BlockRead(1, buffer, 0, &status));
    EXPECT_EQ(status, kSmbusNoDevice);
    EXPECT_TRUE(segment.BlockWrite(1, buffer, &status));
    EXPECT_EQ(status, kSmbusNoDevice);

    // An empty address: no device, the address kept.
    segment.SelectSlave(0x33);
    EXPECT_EQ(segment.GetSelectedAddress(), 0x33);
    EXPECT_EQ(segment.GetSelectedSlave(), nullptr);
    // A plain slave answers "not supported" and leaves the buffer alone.
    segment.SelectSlave(0x10);
    segment.QuickWrite(&status);
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_TRUE(segment.ReadData(1, buffer, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_EQ(buffer[0], 0xEE);
    // The SPD EEPROM: quick commands and words unsupported, a byte at 02h.
    segment.SelectSlave(0x50);
    segment.GetSelectedSlave()->SetCommand(0x02, 1);
    segment.QuickRead(&status);
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_TRUE(segment.ReadData(2, buffer, 0, &status));
    EXPECT_EQ(status, kSmbusUnsupported);
    EXPECT_TRUE(segment.ReadData(1, buffer, 0, &status));
    EXPECT_EQ(status, kSmbusDone);
    EXPECT_EQ(buffer[0], 0x6B);

    // A disabled slave is never selected; enabling it later does not select
    // it until the address is given again.
    first->SetEnabled(false);
    segment.SelectSlave(0x50);
    EXPECT_EQ(segment.GetSelectedAddress(), 0x50);
    EXPECT_EQ(segment.GetSelectedSlave(), nullptr);
    first->SetEnabled(true);
    EXPECT_EQ(segment.GetSelectedSlave(), nullptr);
    segment.SelectSlave(0x50);
    EXPECT_EQ(segment.GetSelectedSlave(), first);
    // Addresses outside the table select none.
    segment.SelectSlave(-1);
    EXPECT_EQ(segment.GetSelectedSlave(), nullptr);
    segment.SelectSlave(300);
    EXPECT_EQ(segment.GetSelectedSlave(), nullptr);
}

// The segment saves the selected address, not the slave, so a load has to look the slave up again
// in its table.
TEST(SmbusSegment, SavedAddressSelectsAgain) {
    device_fixture::CDeviceFixture fx;
    auto* segment = fx.Add(new CSmbus, "SMB");
    auto* spd = new emu::CSpdEeprom;
    ASSERT_TRUE(segment->AttachDevice(0x51, spd, "SPD1"));
    ASSERT_TRUE(fx.Start());
    segment->SelectSlave(0x51);
    const state_bytes::Bytes golden = state_bytes::Join(
        {state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0), state_bytes::Field("IDX", 0x43, {0x51, 0, 0, 0})});
    EXPECT_EQ(fx.SaveOwn(segment), golden);

    struct Case {
        i32 index;
        bool selects;
    };
    // Addresses without a slave and values outside 0-255 select none.
    const Case cases[] = {{0x51, true}, {0x52, false}, {-1, false}, {256, false}, {0x151, false},
                          {static_cast<i32>(0x80000000), false}};
    // The rows load into the same segment, so one that selects nothing must also drop the slave
    // found by an earlier row. 151h tests the range check: cut to a byte it would be 51h and
    // select the SPD.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const u32 v = static_cast<u32>(c.index);
        const state_bytes::Bytes bytes = state_bytes::Join(
            {state_bytes::DeviceBase(), state_bytes::U8Field("VER", 0),
             state_bytes::Field("IDX", 0x43,
                                {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                                 static_cast<u8>(v >> 24)})});
        ASSERT_TRUE(fx.LoadOwn(segment, bytes));
        EXPECT_EQ(segment->GetSelectedAddress(), c.index);
        EXPECT_EQ(segment->GetSelectedSlave(), c.selects ? spd : nullptr);
    }
    // Another version is refused.
    const state_bytes::Bytes bad = state_bytes::Join(
        {state_bytes::DeviceBase(), state_bytes::U8Field("VER", 1), state_bytes::Field("IDX", 0x43, {0x51, 0, 0, 0})});
    EXPECT_FALSE(fx.LoadOwn(segment, bad));
}

// ---- the host registers, on both hosts -----------------------------------------------------

constexpr u16 kBase = 0x5000;
// Shares the kind argument with the ICH generations: a kind other than -1 is stored as the
// generation of an ICH controller.
constexpr int kPiix4 = -1;

// A host on the PCI fixture with its segment: SPD at 50h, temperature
// sensor at 49h, clock generator at 69h and a counting slave at 30h.
struct Host {
    // The segment is tied to its host and the slaves are attached before the start; the random
    // seed, the I/O base and the SPD byte are set after it. Seeding that late makes the first
    // sensor reading the same on each host.
    explicit Host(int kind) {
        segment = new CSmbus;
        spd = new emu::CSpdEeprom;
        sensor = new emu::CSmbusTemperatureSensor;
        clock = new emu::CSmbusClockGenerator;
        counter = new CCountingSlave;
        if (kind == kPiix4) {
            auto* isa = fx.AddFunction(new emu::CPiixIsaBridge, "ISA", 7);
            isa->generation = 2;
            pm = fx.AddSubFunction(isa, new emu::CPiix4PowerManagement, "PM", 3);
            EXPECT_TRUE(pm->AddChild(segment, "SMB"));
            pm->SetSegment(segment);
        } else {
            ich = fx.AddFunction(new emu::CIchSmbusController, "ICHSMB", 31);
            ich->generation = kind;
            EXPECT_TRUE(ich->AddChild(segment, "SMB"));
            ich->SetSegment(segment);
        }
        EXPECT_TRUE(segment->AttachDevice(0x50, spd, "SPD0"));
        EXPECT_TRUE(segment->AttachDevice(0x49, sensor, "SENSOR"));
        EXPECT_TRUE(segment->AttachDevice(0x69, clock, "CLOCK"));
        EXPECT_TRUE(segment->AttachDevice(0x30, counter, "COUNTER"));
        EXPECT_TRUE(fx.Start());
        fx.machine.random.Seed(1);
        // The base register is at 90h in function 3 of device 7 on the PIIX4 and at 20h on the
        // ICH. Bit 0 is set along with the base, so 5001h is written.
        if (pm) fx.cfgw32(7, 3, 0x90, kBase | 1u);
        else fx.cfgw32(31, 0, 0x20, kBase | 1u);
        spd->data[0x02] = 0x5A;
    }
    // Calls the host's read handler with an offset from the base and the full size, so a wide
    // access arrives whole and isn't split into bytes on the way.
    bool Read(u32 offset, u32 size, u8* out, bool peek) {
        return pm ? pm->ReadSmbus(offset, size, out, peek) : ich->ReadPort(offset, size, out, peek);
    }

    piix_fixture::CPciFixture fx;
    // The constructor sets either pm or ich and leaves the other null; code that has to tell the
    // hosts apart tests pm.
    emu::CPiix4PowerManagement* pm = nullptr;
    emu::CIchSmbusController* ich = nullptr;
    CSmbus* segment;
    emu::CSpdEeprom* spd;
    emu::CSmbusTemperatureSensor* sensor;
    emu::CSmbusClockGenerator* clock;
    CCountingSlave* counter;
};

// W writes the value to the port, R reads the port and compares, and P does the same as R but as a
// peek.
enum Op : u8 { W, R, P };
struct Step {
    Op op;
    // Offset from the I/O base. In the scripts 0 is the status, 2 the control, 3 the command, 4
    // the slave address, 5 and 6 the two data bytes and 7 the block data.
    u8 offset;
    u8 value;
};
struct Script {
    const char* name;
    std::vector<Step> steps;
    // Block reads, peeks included, that must have reached the counting slave at 30h by the end of
    // the script; 0 also catches stray ones.
    int counterReads;
};

// Offset 4 takes the slave address shifted left by one with the direction in bit 0: 50h becomes
// A1h for a read and A0h for a write. At offset 2, 40h starts the transaction and the bits below
// it pick the protocol, so 48h is byte data, 4Ch a word and 54h a block. Status 01h is busy, 02h
// done, 04h an error and 10h a kill. A pending byte read answers 01h to the first status read and
// 02h to the next.
const Script kScripts[] = {
    {"byte-data read", {{W, 4, 0xA1}, {W, 3, 0x02}, {W, 2, 0x48}, {R, 0, 0x01}, {R, 0, 0x02}, {R, 5, 0x5A},
                        {R, 0, 0x02}, {R, 2, 0x08}}, 0},
    {"byte-data write, read back",
     {{W, 4, 0xA0}, {W, 3, 0x10}, {W, 5, 0xC3}, {W, 2, 0x48}, {R, 0, 0x02}, {W, 0, 0xFF}, {R, 0, 0x00},
      {W, 4, 0xA1}, {W, 2, 0x48}, {R, 0, 0x01}, {R, 0, 0x02}, {R, 5, 0xC3}}, 0},
    {"quick write to an empty address", {{W, 4, 0x20}, {W, 2, 0x40}, {R, 0, 0x04}, {R, 0, 0x04}}, 0},
    {"quick read of an EEPROM", {{W, 4, 0xA1}, {W, 2, 0x40}, {R, 0, 0x04}, {R, 0, 0x04}}, 0},
    {"kill of a pending read", {{W, 4, 0xA1}, {W, 2, 0x48}, {W, 2, 0x02}, {R, 0, 0x10}, {R, 0, 0x10},
                                {W, 2, 0x48}, {R, 0, 0x01}}, 0},
    {"kill without a transaction", {{W, 2, 0x02}, {R, 0, 0x00}, {R, 2, 0x02}}, 0},
    {"peek of the data during a pending read",
     {{W, 4, 0xA1}, {W, 3, 0x02}, {W, 2, 0x48}, {R, 0, 0x01}, {W, 0, 0x02}, {P, 5, 0x5A}, {P, 0, 0x00},
      {R, 5, 0x5A}, {R, 0, 0x02}}, 0},
    {"status peek changes nothing",
     {{W, 4, 0xA1}, {W, 3, 0x02}, {W, 2, 0x48}, {P, 0, 0x01}, {P, 0, 0x01}, {R, 0, 0x01}, {R, 0, 0x02}}, 0},
    {"status writes never clear busy", {{W, 4, 0xA1}, {W, 2, 0x48}, {W, 0, 0xFF}, {R, 0, 0x01}}, 0},
    {"send/receive byte moves nothing",
     {{W, 5, 0x77}, {W, 4, 0xA1}, {W, 2, 0x44}, {R, 0, 0x01}, {R, 0, 0x02}, {R, 5, 0x77}}, 0},
    {"invalid protocols", {{W, 4, 0xA1}, {W, 2, 0x50}, {R, 0, 0x04}, {W, 0, 0xFF}, {W, 2, 0x5C}, {R, 0, 0x04}}, 0},
    {"word read of the sensor",
     {{W, 4, 0x93}, {W, 2, 0x4C}, {R, 0, 0x01}, {R, 0, 0x02}, {R, 5, 0x1F}, {R, 6, 0x01}, {R, 5, 0x1F}}, 0},
    {"block read of two clock registers",
     {{W, 4, 0xD3}, {W, 5, 0x02}, {W, 2, 0x54}, {R, 0, 0x01}, {R, 0, 0x02}, {R, 7, 0x00}, {R, 7, 0xFF},
      {R, 7, 0xFF}, {R, 0, 0x02}}, 0},
    {"block write of six clock registers, read back",
     {{W, 4, 0xD2}, {W, 5, 0x06}, {W, 2, 0x54}, {R, 0, 0x01}, {W, 7, 0x11}, {W, 7, 0x22}, {W, 7, 0x33},
      {W, 7, 0x44}, {W, 7, 0x55}, {W, 7, 0x66}, {W, 0, 0xFF}, {W, 4, 0xD3}, {W, 2, 0x54}, {R, 0, 0x01},
      {R, 7, 0x11}, {R, 7, 0x22}, {R, 7, 0x33}, {R, 7, 0x44}, {R, 7, 0x55}, {R, 7, 0x66}, {R, 7, 0x66}}, 0},
    {"block with a count of 0 ends at once",
     {{W, 4, 0x61}, {W, 5, 0x00}, {W, 7, 0x9C}, {W, 2, 0x54}, {R, 0, 0x01}, {R, 0, 0x00}, {R, 7, 0x9C},
      {R, 7, 0x9C}}, 0},
    {"block peeks do not consume",
     {{W, 4, 0x61}, {W, 5, 0x03}, {W, 2, 0x54}, {R, 0, 0x01}, {W, 0, 0x02}, {P, 7, 0xB0}, {P, 0, 0x00},
      {R, 7, 0xB1}, {R, 0, 0x02}}, 2},
};

TEST(SmbusHost, ScriptsOnEveryHost) {
    const int kinds[] = {kPiix4, 10, 20, 30, 40, 50, 60};
    for (int kind : kinds) {
        for (const Script& script : kScripts) {
            SCOPED_TRACE(testing::Message() << "host " << kind << ": " << script.name);
            // A new host for each script gives every run the same registers, seed and slave
            // contents, so scripts can't affect one another.
            Host host(kind);
            int index = 0;
            for (const Step& step : script.steps) {
                SCOPED_TRACE(index++);
                const u32 port = kBase + step.offset;
                if (step.op == W) host.fx.out8(port, step.value);
                else EXPECT_EQ(host.fx.in8(port, step.op == P), step.value);
            }
            EXPECT_EQ(host.counter->reads, script.counterReads);
        }
    }
}

// Two and four byte reads are refused at each offset tried, even at 5, where the two data bytes
// lie side by side. Offset 1 isn't tried.
TEST(SmbusHost, RegistersAreOneByteWide) {
    for (int kind : {kPiix4, 20, 50}) {
        SCOPED_TRACE(kind);
        Host host(kind);
        u8 out[4] = {};
        for (u32 offset : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
            EXPECT_FALSE(host.Read(offset, 2, out, false)) << offset;
            EXPECT_FALSE(host.Read(offset, 4, out, false)) << offset;
        }
    }
}

}  // namespace
