/*
 * Exercises the CMOS clock device the way a guest does, through its I/O ports, against a fixed
 * host time. RtcFixture wires the clock to an interrupt controller pair, starts a 22050 Hz bus and
 * programs both controllers. Register access selects an index at port 70h and then moves the data
 * through 71h, so the selected index is shared state between calls. Interrupt tests step the bus
 * and acknowledge IRQ 8 as a handler would, because register C holds its flags until it is read.
 * The later tests compare saved state byte for byte and check that damaged states change nothing.
 */
#include "devices/rtc_cmos.h"

#include <gtest/gtest.h>

#include "devices/pic8259.h"
#include "host/host_time.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CRtcCmos;

// Saturday 2026-12-12 13:45:30 on the host, unless a test sets another.
host::LocalDateTime HostTime() {
    host::LocalDateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 12;
    t.hour = 13;
    t.minute = 45;
    t.second = 30;
    // Host weekdays count from Sunday as 0, so Saturday is 6 here and 7 in the clock's register.
    t.weekday = 6;
    return t;
}

// The time override, the ports, the CMOS size and yearIndex all have to be in place before Start,
// since the clock registers are filled from them there. The override is global to the host layer,
// so only one fixture should be alive at a time.
struct RtcFixture {
    explicit RtcFixture(host::LocalDateTime now = HostTime(), int cmosSize = 256, i32 yearIndex = -1) {
        host::SetLocalDateTimeOverride(&now);
        pair = f.Add(new emu::CAtPicPair, "PICAT");
        rtc = f.Add(new CRtcCmos, "RCMS");
        EXPECT_TRUE(pair->Master()->SetPorts(0x20));
        EXPECT_TRUE(pair->Slave()->SetPorts(0xA0));
        EXPECT_TRUE(rtc->SetPorts(0x70));
        EXPECT_TRUE(rtc->SetCmosSize(cmosSize));
        EXPECT_TRUE(rtc->SetIrqResource(8, true, false));
        rtc->yearIndex = yearIndex;
        EXPECT_TRUE(f.Start(22050));
        for (u8 port : {u8(0x20), u8(0xA0)}) {
            f.out8(port, 0x11);
            f.out8(port + 1, port == 0x20 ? 0x08 : 0x70);
            f.out8(port + 1, port == 0x20 ? 0x04 : 0x02);
            f.out8(port + 1, 0x01);
            f.out8(port + 1, 0x00);
        }
    }
    // Removes the fixed time so that it does not leak into later tests.
    ~RtcFixture() { host::SetLocalDateTimeOverride(nullptr); }
    // A peek still writes the index port; only the data read is free of side effects, which
    // matters for register C.
    u8 Read(u8 reg, bool peek = false) {
        f.out8(0x70, reg);
        return f.in8(0x71, peek);
    }
    void Write(u8 reg, u8 value) {
        f.out8(0x70, reg);
        f.out8(0x71, value);
    }
    // IRQ 8 deliveries, each answered by reading register C and two EOIs.
    int ServeIrq8() {
        int n = 0;
        u32 vector = 0;
        while (f.Acknowledge(&vector)) {
            // Vectors other than 70h get only the master's EOI, as the slave is not involved in
            // the ones below its base.
            if (vector == 0x70) {
                ++n;
                // Register C must be read for each interrupt, or its flags stay set and the next
                // event cannot raise the line afresh.
                Read(0x0C);
                f.out8(0xA0, 0x20);
            }
            f.out8(0x20, 0x20);
        }
        return n;
    }
    // Serves after every single bus tick so that interrupts do not merge into one. At the fastest
    // rate, 8192 Hz, they are about 2.7 ticks apart on this bus. The end is measured in CPU
    // cycles, so a run may overshoot by less than one tick.
    int Irq8Over(double seconds) {
        int n = 0;
        const u64 end = f.cpu.cycles + static_cast<u64>(seconds * static_cast<double>(f.cpu.frequency));
        while (f.cpu.cycles < end) {
            f.advanceBusTicks(1);
            n += ServeIrq8();
        }
        return n;
    }

    CDeviceFixture f;
    emu::CAtPicPair* pair = nullptr;
    CRtcCmos* rtc = nullptr;
};

TEST(RtcCmos, StartTakesTheHostClock) {
    RtcFixture r;
    EXPECT_EQ(r.Read(0x00), 0x30);
    EXPECT_EQ(r.Read(0x02), 0x45);
    EXPECT_EQ(r.Read(0x04), 0x13);
    // The registers start in BCD, so 30 seconds reads as 30h and the year 2026 splits into 26h
    // here and century 20h at index 32h.
    EXPECT_EQ(r.Read(0x06), 0x07) << "Saturday is day 7 when Sunday is 1";
    EXPECT_EQ(r.Read(0x07), 0x12);
    EXPECT_EQ(r.Read(0x08), 0x12);
    EXPECT_EQ(r.Read(0x09), 0x26);
    EXPECT_EQ(r.Read(0x32), 0x20);
    EXPECT_EQ(r.Read(0x0A), 0x26);
    EXPECT_EQ(r.Read(0x0B), 0x02);
    EXPECT_EQ(r.Read(0x0D), 0x80);
}

TEST(RtcCmos, DayOfWeekAndYearIndex) {
    struct Case {
        int weekday;
        i32 yearIndex;
        u8 dow;
        u8 year;
        u8 century;
    };
    // A yearIndex of -1 keeps the host's year; otherwise the year is 1990 plus the index, so 5
    // gives 1995 and 25 gives 2015. The weekday still comes from the host plus one and is not
    // recomputed for the chosen year.
    const Case cases[] = {
        {0, -1, 0x01, 0x26, 0x20},  // a host Sunday is day 1
        {6, 5, 0x07, 0x95, 0x19},
        {3, 25, 0x04, 0x15, 0x20},
        {3, 10, 0x04, 0x00, 0x20},  // 2000
    };
    for (const Case& c : cases) {
        host::LocalDateTime t = HostTime();
        t.weekday = c.weekday;
        RtcFixture r(t, 256, c.yearIndex);
        EXPECT_EQ(r.Read(0x06), c.dow) << c.weekday;
        EXPECT_EQ(r.Read(0x09), c.year) << c.yearIndex;
        EXPECT_EQ(r.Read(0x32), c.century) << c.yearIndex;
    }
}

TEST(RtcCmos, Ports) {
    RtcFixture r;
    EXPECT_EQ(r.f.in8(0x70), 0xFF);
    // 8Dh selects 0Dh, whose value 80h is the one seen at start.
    r.f.out8(0x70, 0x8D);
    EXPECT_EQ(r.f.in8(0x71), 0x80) << "bit 7 of the index is dropped";
    // The extended bank: 72h selects 80h-FFh, 73h is its data port.
    r.f.out8(0x72, 0x10);
    // The index reads back with bit 7 added: 10h becomes 90h. Port 70h, by contrast, reads as FFh.
    EXPECT_EQ(r.f.in8(0x72), 0x90);
    r.f.out8(0x73, 0x5A);
    EXPECT_EQ(r.rtc->GetRegisters().ram[0x90], 0x5A);
    EXPECT_EQ(r.f.in8(0x73), 0x5A);
    // Index 7Fh is a plain CMOS byte.
    r.Write(0x7F, 0x11);
    EXPECT_EQ(r.Read(0x7F), 0x11);
}

TEST(RtcCmos, SmallCmosHasNoExtendedPortsAndReadsFFAboveItsSize) {
    RtcFixture r(HostTime(), 64);
    EXPECT_EQ(r.f.in8(0x72), 0xFF);
    // With 64 bytes the last valid index is 3Fh; a write to 50h is dropped and does not wrap to a
    // lower register.
    r.Write(0x50, 0x12);
    EXPECT_EQ(r.Read(0x50), 0xFF);
    r.Write(0x3F, 0x12);
    EXPECT_EQ(r.Read(0x3F), 0x12);
}

TEST(RtcCmos, RegistersAAndB) {
    RtcFixture r;
    // Register A: bits 0-6 stored, UIP the clock's.
    r.rtc->OnTimeTick(30);
    ASSERT_EQ(r.Read(0x0A) & 0x80, 0x80);
    // Clears all the stored bits, so the 80h read back can only be UIP.
    r.Write(0x0A, 0x80);
    EXPECT_EQ(r.Read(0x0A), 0x80);
    r.Write(0x0A, 0x26);
    // Register B.
    struct Case {
        u8 written;
        u8 regB;
        bool binary;
    };
    // Setting bit 7 (SET) forces UIE, bit 4, off: D6h reads back as C6h, while the raw CMOS byte
    // keeps D6h. Bit 2 selects binary mode.
    const Case cases[] = {{0x86, 0x86, true}, {0xC6, 0xC6, true}, {0xD6, 0xC6, true}, {0x02, 0x02, false}};
    for (const Case& c : cases) {
        r.Write(0x0B, c.written);
        EXPECT_EQ(r.Read(0x0B), c.regB) << std::hex << int(c.written);
        EXPECT_EQ(r.rtc->GetRegisters().ram[0x0B], c.written);
        EXPECT_EQ(r.rtc->IsBcdMode(), !c.binary);
        // SET halts updates, so UIP has to drop as well. The first case finds it still set from
        // the tick above.
        if (c.written & 0x80) {
            EXPECT_EQ(r.Read(0x0A) & 0x80, 0);
        }
    }
    // Binary mode converts the time registers, not the day of week.
    r.Write(0x0B, 0x06);
    // The same 45 minutes reads as 2Dh in binary mode and as 45h in BCD.
    EXPECT_EQ(r.Read(0x02), 45);
    EXPECT_EQ(r.Read(0x06), 7);
    r.Write(0x0B, 0x02);
    EXPECT_EQ(r.Read(0x02), 0x45);
}

TEST(RtcCmos, RegisterCAndThePeriodicFlag) {
    RtcFixture r;
    // Rate 6 (1024 Hz) from the start; PIE clear: PF shows, no IRQ.
    r.f.advanceBusTicks(40);
    EXPECT_EQ(r.f.irq->Raises(8), 0);
    // The peek has to come first: it must leave PF for the real read that follows.
    EXPECT_EQ(r.Read(0x0C, true) & 0x40, 0x40) << "a peek";
    EXPECT_EQ(r.Read(0x0C) & 0x40, 0x40);
    EXPECT_EQ(r.Read(0x0C), 0x00) << "the first read cleared it";
    r.f.advanceBusTicks(40);
    // Setting PIE with PF pending raises IRQ 8 at once.
    r.Write(0x0B, 0x42);
    EXPECT_EQ(r.f.irq->Raises(8), 1);
    EXPECT_EQ(r.rtc->GetRegisters().regC & 0x80, 0x80);
}

TEST(RtcCmos, UpdateAndAlarmOncePerSecond) {
    {
        RtcFixture r;
        // FFh in an alarm register matches any value, so with all three set the alarm fires every
        // second.
        r.Write(0x01, 0xFF);
        r.Write(0x03, 0xFF);
        r.Write(0x05, 0xFF);
        r.Write(0x0B, 0x22);  // AIE
        EXPECT_EQ(r.Irq8Over(3.0), 3);
    }
    // UIE alone: the first update comes 31 ticks (of 32 per second) after the start.
    RtcFixture u;
    u.Write(0x0B, 0x12);
    // Stops one tick short of the update; the next two ticks cross it. From there updates are 32
    // ticks apart, so three more seconds hold exactly three.
    EXPECT_EQ(u.Irq8Over(30.0 / 32), 0);
    EXPECT_EQ(u.Irq8Over(2.0 / 32), 1);
    EXPECT_EQ(u.Read(0x00), 0x31);
    EXPECT_EQ(u.Irq8Over(3.0), 3);
}

TEST(RtcCmos, SetStopsTheClock) {
    RtcFixture r;
    r.Write(0x0B, 0x82);
    r.f.advanceSeconds(3.0);
    EXPECT_EQ(r.Read(0x00), 0x30);
    r.Write(0x0B, 0x02);
    r.f.advanceSeconds(1.0);
    EXPECT_EQ(r.Read(0x00), 0x31);
}

// Real month lengths and leap years (the two-digit year divisible by 4).
TEST(RtcCmos, Calendar) {
    struct Case {
        u8 hms[3];
        u8 dow, day, month, year;
        u8 dowAfter, dayAfter, monthAfter, yearAfter;
        u8 hmsAfter[3];
    };
    // Values are BCD, with hms as hours, minutes, seconds. February 28 leads to March 1 in year 23
    // but to the 29th in years 24 and 00. The day of week just counts on from what was written,
    // wrapping 7 to 1, and need not fit the date. The last two rows stay within the day; the final
    // one checks that 09h carries to 10h and not 0Ah.
    const Case cases[] = {
        {{0x23, 0x59, 0x59}, 0x07, 0x31, 0x12, 0x99, 0x01, 0x01, 0x01, 0x00, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x03, 0x28, 0x02, 0x23, 0x04, 0x01, 0x03, 0x23, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x03, 0x28, 0x02, 0x24, 0x04, 0x29, 0x02, 0x24, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x03, 0x28, 0x02, 0x00, 0x04, 0x29, 0x02, 0x00, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x03, 0x29, 0x02, 0x24, 0x04, 0x01, 0x03, 0x24, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x05, 0x30, 0x04, 0x26, 0x06, 0x01, 0x05, 0x26, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x05, 0x30, 0x05, 0x26, 0x06, 0x31, 0x05, 0x26, {0, 0, 0}},
        {{0x23, 0x59, 0x59}, 0x05, 0x31, 0x01, 0x26, 0x06, 0x01, 0x02, 0x26, {0, 0, 0}},
        {{0x12, 0x59, 0x59}, 0x05, 0x30, 0x04, 0x26, 0x05, 0x30, 0x04, 0x26, {0x13, 0, 0}},
        {{0x12, 0x34, 0x09}, 0x05, 0x30, 0x04, 0x26, 0x05, 0x30, 0x04, 0x26, {0x12, 0x34, 0x10}},
    };
    for (bool binary : {false, true}) {
        for (const Case& c : cases) {
            RtcFixture r;
            // Turns a BCD table value into what the registers hold in the tested mode: 59h becomes
            // 59 (3Bh) in binary mode. The day of week skips this, as 1 to 7 is the same in both.
            auto v = [binary](u8 bcd) { return binary ? static_cast<u8>((bcd >> 4) * 10 + (bcd & 15)) : bcd; };
            // The mode goes in before the values, which are read according to it, and SET keeps
            // the clock from moving while they are written.
            r.Write(0x0B, binary ? 0x86 : 0x82);
            r.Write(0x04, v(c.hms[0]));
            r.Write(0x02, v(c.hms[1]));
            r.Write(0x00, v(c.hms[2]));
            r.Write(0x06, c.dow);
            r.Write(0x07, v(c.day));
            r.Write(0x08, v(c.month));
            r.Write(0x09, v(c.year));
            r.Write(0x0B, binary ? 0x06 : 0x02);
            // Steps the calendar directly, so no bus time passes and the divider's phase does not
            // matter.
            r.rtc->AdvanceOneSecond();
            const std::string row = std::to_string(binary) + " " + std::to_string(c.day) + "/" +
                                    std::to_string(c.month) + "/" + std::to_string(c.year);
            EXPECT_EQ(r.Read(0x04), v(c.hmsAfter[0])) << row;
            EXPECT_EQ(r.Read(0x02), v(c.hmsAfter[1])) << row;
            EXPECT_EQ(r.Read(0x00), v(c.hmsAfter[2])) << row;
            EXPECT_EQ(r.Read(0x06), c.dowAfter) << row;
            EXPECT_EQ(r.Read(0x07), v(c.dayAfter)) << row;
            EXPECT_EQ(r.Read(0x08), v(c.monthAfter)) << row;
            EXPECT_EQ(r.Read(0x09), v(c.yearAfter)) << row;
        }
    }
}

// Periodic interrupts per emulated second on a 22050 Hz bus: each rate at
// its own frequency, no period rounded to whole ticks (22050 / 1024 is
// 21.5 ticks).
TEST(RtcCmos, PeriodicRates) {
    struct Case {
        u8 rate;
        double hz;
    };
    // The datasheet's rates: 32768 Hz >> (rate - 1), rates 1 and 2 as 8 and 9.
    const Case cases[] = {
        {1, 256}, {2, 128}, {3, 8192}, {4, 4096}, {5, 2048}, {6, 1024}, {7, 512}, {8, 256},
        {9, 128}, {10, 64}, {11, 32},  {12, 16},  {13, 8},   {14, 4},   {15, 2},
    };
    for (const Case& c : cases) {
        RtcFixture r;
        // Armed afresh on the running bus (the start's event was timed
        // when the bus rate was set).
        r.Write(0x0A, 0x20);
        r.Write(0x0A, static_cast<u8>(0x20 | c.rate));
        r.Write(0x0B, 0x42);
        // Drops a flag left from before the new rate, which would otherwise count as an extra
        // interrupt.
        r.ServeIrq8();
        const int n = r.Irq8Over(2.0);
        // The half hertz allows one interrupt more or less in two seconds, which 1% would not
        // cover at the slow rates.
        EXPECT_NEAR(n / 2.0, c.hz, c.hz * 0.01 + 0.5) << int(c.rate);
    }
}

TEST(RtcCmos, RateZeroStopsThePeriodicInterrupt) {
    RtcFixture r;
    r.Write(0x0A, 0x20);
    r.Write(0x0B, 0x42);
    r.ServeIrq8();
    EXPECT_EQ(r.Irq8Over(0.5), 0) << "rate 0: no periodic interrupt";
}

TEST(RtcCmos, RateChangesKeepOneArmedEvent) {
    RtcFixture r;
    const u64 generation = r.rtc->GetRegisters().periodicGeneration;
    // Starts from rate 6 and alternates 3 and 6, so every write is a real change and advances the
    // generation by exactly one.
    for (int i = 0; i < 10000; ++i) r.Write(0x0A, static_cast<u8>(0x20 | (i % 2 ? 6 : 3)));
    EXPECT_EQ(r.f.ArmedEvents("PERIODEvent"), 1);
    EXPECT_EQ(r.rtc->GetRegisters().periodicGeneration, generation + 10000) << "tags still advance";
    r.f.advanceBusTicks(100);
    EXPECT_EQ(r.f.ArmedEvents("PERIODEvent"), 1);
    EXPECT_EQ(r.f.ArmedEvents("TIMEEvent"), 1);
}

// A periodic event that removes itself from inside the tick: a rate change
// made by the IRQ's own handler path.
TEST(BusClock, RemoveEventsInsideATick) {
    RtcFixture r;
    struct Changer {
        static bool OnTick(void* context, emu::CBusClock::CArmedEvent*) {
            // The cast goes through CEmuObject, since a void pointer can only be turned back into
            // the type it was made from.
            auto* rtc = static_cast<CRtcCmos*>(static_cast<emu::CEmuObject*>(context));
            // Flips the lowest rate bit, 26h to 27h and back, so each call replaces the periodic
            // event while the bus clock is walking its events.
            rtc->WriteRegister(static_cast<u8>(rtc->GetRegisters().ram[0x0A] ^ 0x01), 0x0A);
            return true;
        }
    };
    ASSERT_TRUE(r.f.Clock()->RegisterEvent("Changer", &Changer::OnTick, r.rtc));
    // At 22050 Hz this runs on every bus tick.
    r.f.Clock()->AddEvent(22050, &Changer::OnTick, r.rtc, "Changer", 0, false);
    r.f.advanceBusTicks(500);
    EXPECT_EQ(r.f.ArmedEvents("PERIODEvent"), 1);
    EXPECT_EQ(r.f.Clock()->RemoveEvents(r.rtc, "Changer"), 1);
    EXPECT_EQ(r.f.ArmedEvents("Changer"), 0);
}

TEST(RtcCmos, RateStaysAfterLoadingMidPeriod) {
    RtcFixture r;
    r.Write(0x0A, 0x2A);  // 64 Hz
    r.Write(0x0B, 0x42);
    r.Irq8Over(0.3);
    // Moves to an arbitrary point inside a period, so the state is not saved right at an
    // interrupt.
    r.f.advanceCycles(123457);
    const u64 at = r.f.cpu.cycles;
    const Bytes state = CDeviceFixture::Save(&r.f.machine);
    // 22050 / 64 is 344.5 ticks; 345 whole ticks give 63.9 Hz, and the 1% margin also admits an
    // exact 64 Hz.
    const double hz = 22050.0 / 345;
    EXPECT_NEAR(r.Irq8Over(2.0) / 2.0, hz, hz * 0.01);
    // Switches to 8192 Hz so that the load has to bring back the old rate and leave no event of
    // the new one armed.
    r.Write(0x0A, 0x23);
    // Time goes back to the moment of saving before the state is loaded.
    r.f.SetCycles(at);
    ASSERT_TRUE(CDeviceFixture::Load(&r.f.machine, state));
    r.ServeIrq8();
    EXPECT_NEAR(r.Irq8Over(2.0) / 2.0, hz, hz * 0.01);
    EXPECT_EQ(r.f.ArmedEvents("PERIODEvent"), 1);
}

// ---- settings, state -----------------------------------------------------------

TEST(RtcCmos, SettingsValidation) {
    struct Case {
        i32 boot, year;
        bool valid;
        i32 bootAfter, yearAfter;
    };
    // The boot device runs from 0 to 3 and yearIndex from -1 to 45. A bad value makes validation
    // fail but is also reset to its default, 0 or -1, while the other setting is kept: {-1, 0}
    // becomes {0, 0}.
    const Case cases[] = {{3, 45, true, 3, 45}, {4, -1, false, 0, -1}, {-1, 0, false, 0, 0},
                          {0, 46, false, 0, -1}, {0, -2, false, 0, -1}};
    for (const Case& c : cases) {
        CRtcCmos rtc;
        rtc.bootDevice = c.boot;
        rtc.yearIndex = c.year;
        EXPECT_EQ(rtc.ValidateSettings(false), c.valid) << c.boot << " " << c.year;
        EXPECT_EQ(rtc.bootDevice, c.bootAfter);
        EXPECT_EQ(rtc.yearIndex, c.yearAfter);
    }
}

using namespace state_bytes;

// Least significant byte first: Le(256, 2) gives 00h, 01h. n must not exceed 8, the width of v.
Bytes Le(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}

TEST(RtcCmos, StateGolden) {
    RtcFixture r;
    Bytes ram(256, 0);
    ram[0x00] = 0x30;
    ram[0x02] = 0x45;
    ram[0x04] = 0x13;
    ram[0x06] = 0x07;
    ram[0x07] = 0x12;
    ram[0x08] = 0x12;
    ram[0x09] = 0x26;
    ram[0x0A] = 0x26;
    ram[0x0B] = 0x02;
    ram[0x0D] = 0x80;
    ram[0x32] = 0x20;
    // 1 MB of RAM, no floppy controller: equipment 26h, base memory 640 KB.
    ram[0x14] = 0x26;
    // 640 KB is 0280h, stored low byte first.
    ram[0x15] = 0x80;
    ram[0x16] = 0x02;
    // The checksum is stored high byte first. It leaves out the clock registers, so it does not
    // change with the time.
    ram[0x2E] = 0x00;
    ram[0x2F] = 0xA8;  // 26h + 80h + 02h
    // Field order, type bytes and widths are all part of the saved format; changing any of them
    // breaks this comparison.
    const Bytes expected =
        Join({DeviceBase(), U8Field("VER", 0), BoolField("WIDX", false), U8Field("CIDX", 0), U8Field("CEDX", 0),
              Field("CCNT", 0x01, Le(256, 2)), BlockField("CVAL", ram), U8Field("STSB", 0x02), U8Field("STSC", 0),
              Field("PEVI", 0x47, Le(1, 8)), Field("PFRE", 0x43, Le(6, 4)), BoolField("FDBT", false),
              BoolField("CDBT", false), U8Field("DABB", 0)});
    EXPECT_EQ(CDeviceFixture::SaveOwn(r.rtc), expected);
}

TEST(RtcCmos, MalformedStatesAreRefused) {
    struct Case {
        const char* field;
        Bytes good;
        Bytes bad;
    };
    // Each pair has the same length, so only the named field is damaged and the rest of the state
    // keeps its place. For CVAL just the header and length are swapped; its data bytes follow
    // untouched.
    const Case cases[] = {
        {"VER", U8Field("VER", 0), U8Field("VER", 1)},
        {"CCNT", Field("CCNT", 0x01, Le(256, 2)), Field("CCNT", 0x01, Le(128, 2))},
        {"CVAL", Field("CVAL", 0xC0, Le(256, 4)), Field("CVAL", 0xC0, Le(255, 4))},
        {"STSC", U8Field("STSC", 0), Field("STSC", 0x01, {0})},
        {"DABB", U8Field("DABB", 0), U8Field("DABX", 0)},
    };
    for (const Case& c : cases) {
        RtcFixture r;
        Bytes state = CDeviceFixture::SaveOwn(r.rtc);
        // VER: the device's own, after the "_DEV" section.
        auto at = std::search(state.begin() + static_cast<long>(DeviceBase().size()), state.end(), c.good.begin(),
                              c.good.end());
        ASSERT_NE(at, state.end()) << c.field;
        at = state.erase(at, at + static_cast<long>(c.good.size()));
        state.insert(at, c.bad.begin(), c.bad.end());
        // Makes the device differ from the state being loaded, so that a load which fails halfway
        // would show up in the comparison below.
        r.Write(0x40, 0x77);
        const Bytes before = CDeviceFixture::SaveOwn(r.rtc);
        EXPECT_FALSE(CDeviceFixture::LoadOwn(r.rtc, state)) << c.field;
        EXPECT_TRUE(r.f.ConsoleHas(c.field)) << c.field;
        EXPECT_EQ(CDeviceFixture::SaveOwn(r.rtc), before) << c.field;
    }
}

}  // namespace
