#include "devices/pit8254.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "devices/pic8259.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CPit8254;
using emu::CPitChannel;

constexpr u32 kInputClock = 1190000;
constexpr double kCpuHz = 100000000.0;
// CPU cycles of one input clock.
constexpr double kClock = kCpuHz / kInputClock;

// The AT placement: pair at 20h/A0h, timer at 40h-43h, channel 0 on IRQ 0,
// channel 2 the speaker.
struct PitFixture {
    explicit PitFixture(int rate = 0, bool fixed44100 = false) {
        pair = f.Add(new emu::CAtPicPair, "PICAT");
        pit = f.Add(new CPit8254, "PITC");
        EXPECT_TRUE(pair->Master()->SetPorts(0x20));
        EXPECT_TRUE(pair->Slave()->SetPorts(0xA0));
        pit->SetInputClock(kInputClock);
        EXPECT_TRUE(pit->SetModePort(0x43));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(pit->Channel(i)->SetDataPort(0x40 + i));
        EXPECT_TRUE(pit->Channel(0)->SetIrq(0));
        pit->Channel(2)->SetSpeaker(true);
        pit->Channel(2)->SetSmoothRewrite(true);
        EXPECT_TRUE(f.Start(rate, fixed44100));
        f.out8(0x20, 0x11);
        f.out8(0x21, 0x08);
        f.out8(0x21, 0x04);
        f.out8(0x21, 0x01);
        f.out8(0x21, 0x00);
    }
    CPitChannel* Ch(int i) const { return pit->Channel(i); }
    // Moves time on by a number of input clocks (fractional), from the
    // moment of the last Mark.
    void Mark() { mark = static_cast<double>(f.cpu.cycles); }
    void At(double clocks) {
        const u64 target = static_cast<u64>(std::llround(mark + clocks * kClock));
        if (target > f.cpu.cycles) f.advanceCycles(target - f.cpu.cycles);
    }
    void Program(int channel, u8 control, std::initializer_list<u8> bytes) {
        f.out8(0x43, static_cast<u8>(channel << 6 | control));
        for (u8 b : bytes) f.out8(0x40 + channel, b);
        Mark();
    }
    u16 ReadLoHi(int channel) {
        const u8 lo = f.in8(0x40 + channel);
        const u8 hi = f.in8(0x40 + channel);
        return static_cast<u16>(lo | hi << 8);
    }
    // Acknowledges and ends every IRQ 0 that has arrived.
    int CountTicks() {
        int n = 0;
        u32 vector = 0;
        while (f.Acknowledge(&vector)) {
            if (vector == 8) ++n;
            f.out8(0x20, 0x20);
        }
        return n;
    }
    int IrqsOver(double seconds) {
        int n = 0;
        const u64 end = f.cpu.cycles + static_cast<u64>(seconds * kCpuHz);
        while (f.cpu.cycles < end) {
            f.advanceBusTicks(1);
            n += CountTicks();
        }
        return n;
    }

    CDeviceFixture f;
    emu::CAtPicPair* pair = nullptr;
    CPit8254* pit = nullptr;
    double mark = 0.0;
};

TEST(Pit8254, CountReadBackByModeAccessAndCount) {
    struct Case {
        u8 control;              // channel 0
        std::vector<u8> written;
        u16 first;               // the count before it moved (lo/hi reads, or the access's bytes)
        double later;            // input clocks after the write
        u16 then;
        bool trigger = false;    // a rising gate after the write
    };
    const Case cases[] = {
        {0x34, {0x34, 0x12}, 0x1234, 0.5, 0x1234},   // mode 2 binary lo/hi
        {0x34, {0x34, 0x12}, 0x1234, 1.5, 0x1233},
        {0x34, {0x00, 0x00}, 0x0000, 1.5, 0xFFFF},   // zero count stands for 65536
        {0x35, {0x00, 0x00}, 0x0000, 1.5, 0x9999},   // BCD zero stands for 10000
        {0x35, {0x34, 0x12}, 0x1234, 1.5, 0x1233},   // BCD 1234 reads in BCD
        {0x30, {0x10, 0x00}, 0x0010, 3.5, 0x000D},   // mode 0
        {0x30, {0x00, 0x00}, 0x0000, 2.5, 0xFFFE},   // mode 0, zero count
        {0x38, {0x10, 0x00}, 0x0010, 3.5, 0x000D},   // mode 4
        {0x32, {0x10, 0x00}, 0x0000, 3.5, 0x0000},   // mode 1 waits for a trigger
        {0x3A, {0x10, 0x00}, 0x0000, 3.5, 0x0000},   // mode 5 likewise
        {0x36, {0x08, 0x00}, 0x0008, 3.5, 0x0005},   // mode 3
        {0x3C, {0x08, 0x00}, 0x0008, 2.5, 0x0006},   // mode 6 is mode 2
        // Past 0 the one-shot modes wrap to FFFFh (9999 in BCD) and count on:
        // 16 - 16 = 0, 16 - 17 = -1, 16 - 20 = -4, BCD 10 - 12 = -2.
        {0x30, {0x10, 0x00}, 0x0010, 16.5, 0x0000},  // mode 0 at its end
        {0x30, {0x10, 0x00}, 0x0010, 17.5, 0xFFFF},
        {0x30, {0x10, 0x00}, 0x0010, 20.5, 0xFFFC},
        {0x31, {0x10, 0x00}, 0x0010, 12.5, 0x9998},
        {0x38, {0x10, 0x00}, 0x0010, 16.5, 0x0000},  // mode 4: the strobe's clock
        {0x38, {0x10, 0x00}, 0x0010, 20.5, 0xFFFC},
        {0x32, {0x10, 0x00}, 0x0010, 20.5, 0xFFFC, true},  // mode 1, triggered
        {0x3A, {0x10, 0x00}, 0x0010, 20.5, 0xFFFC, true},  // mode 5, triggered
    };
    for (const Case& c : cases) {
        PitFixture p;
        p.Program(0, c.control, {});
        for (u8 b : c.written) p.f.out8(0x40, b);
        p.Mark();
        if (c.trigger) {
            p.Ch(0)->SetGate(false);
            p.Ch(0)->SetGate(true);
        }
        EXPECT_EQ(p.ReadLoHi(0), c.first) << std::hex << int(c.control);
        p.At(c.later);
        EXPECT_EQ(p.ReadLoHi(0), c.then) << std::hex << int(c.control) << " after " << c.later;
    }
}

TEST(Pit8254, SingleByteAccessModes) {
    PitFixture p;
    p.Program(0, 0x14, {0x56});  // mode 2, low byte only
    EXPECT_EQ(p.f.in8(0x40), 0x56);
    EXPECT_EQ(p.f.in8(0x40), 0x56) << "every read is the low byte";
    p.Program(0, 0x24, {0x12});  // mode 2, high byte only: count 1200h
    EXPECT_EQ(p.f.in8(0x40), 0x12);
    p.At(1.5);
    EXPECT_EQ(p.f.in8(0x40), 0x11) << "1200h - 1 = 11FFh";
    EXPECT_EQ(p.f.in8(0x43), 0x00) << "the control port reads 00h";
}

TEST(Pit8254, OutputWaveforms) {
    struct Sample {
        double at;
        bool output;
    };
    struct Case {
        u8 control;
        u16 count;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        // Mode 2, N = 5: low only for the clock in which the count is 1.
        {0x34, 5, {{0.5, true}, {3.5, true}, {4.5, false}, {5.5, true}, {9.5, false}}},
        // Mode 3, odd N = 5: high for 3 clocks, low for 2.
        {0x36, 5, {{0.5, true}, {2.9, true}, {3.1, false}, {4.9, false}, {5.1, true}}},
        // Mode 0: low while counting, high from the terminal count on.
        {0x30, 4, {{0.5, false}, {3.9, false}, {4.1, true}, {40.0, true}}},
        // Mode 0 with zero count: 65536 clocks, not 65535.
        {0x30, 0, {{65535.5, false}, {65536.5, true}}},
        // Mode 4, N = 3: the strobe is the fourth clock.
        {0x38, 3, {{0.5, true}, {2.9, true}, {3.1, false}, {3.9, false}, {4.1, true}}},
    };
    for (const Case& c : cases) {
        PitFixture p;
        p.Program(0, c.control, {static_cast<u8>(c.count), static_cast<u8>(c.count >> 8)});
        for (const Sample& s : c.samples) {
            p.At(s.at);
            EXPECT_EQ(p.Ch(0)->GetOutput(), s.output) << std::hex << int(c.control) << " at " << s.at;
        }
    }
}

TEST(Pit8254, NewCountTakesEffect) {
    // Modes 2 and 3: at the end of the current period.
    for (u8 control : {u8(0x34), u8(0x36)}) {
        PitFixture p;
        p.Program(0, control, {100, 0});
        p.At(10.5);
        p.f.out8(0x40, 50);
        p.f.out8(0x40, 0);
        p.At(20.5);
        EXPECT_EQ(p.ReadLoHi(0) > 50, true) << "old count still running";
        p.At(100.5);
        const u16 v = p.ReadLoHi(0);
        EXPECT_LE(v, 50) << std::hex << int(control);
    }
    // Modes 0 and 4: at once.
    for (u8 control : {u8(0x30), u8(0x38)}) {
        PitFixture p;
        p.Program(0, control, {100, 0});
        p.At(10.5);
        p.f.out8(0x40, 50);
        p.f.out8(0x40, 0);
        EXPECT_EQ(p.ReadLoHi(0), 50) << std::hex << int(control);
    }
    // Mode 1: at the next trigger (a rising gate).
    {
        PitFixture p;
        CPitChannel* ch = p.Ch(2);
        ch->SetGate(false);
        p.Program(2, 0x32, {20, 0});
        EXPECT_TRUE(ch->GetOutput());
        ch->SetGate(true);
        p.Mark();
        p.At(0.5);
        EXPECT_FALSE(ch->GetOutput());
        EXPECT_EQ(p.ReadLoHi(2), 20);
        p.f.out8(0x42, 5);
        p.f.out8(0x42, 0);
        p.At(4.5);
        EXPECT_EQ(p.ReadLoHi(2), 16) << "the one-shot runs on with 20";
        ch->SetGate(false);
        ch->SetGate(true);
        p.Mark();
        p.At(0.5);
        EXPECT_EQ(p.ReadLoHi(2), 5);
        p.At(5.5);
        EXPECT_TRUE(ch->GetOutput());
    }
}

TEST(Pit8254, LatchesAndReadBack) {
    PitFixture p;
    p.Program(0, 0x34, {0x00, 0x10});  // 1000h
    p.At(16.5);
    p.f.out8(0x43, 0x00);  // latch: 1000h - 16 = 0FF0h
    p.At(40.5);
    p.f.out8(0x43, 0x00);  // ignored while the first waits
    EXPECT_EQ(p.ReadLoHi(0), 0x0FF0);
    EXPECT_EQ(p.ReadLoHi(0), 0x1000 - 40);
    // Read-back of count and status of channel 0: status first.
    p.f.out8(0x43, 0xC2);
    EXPECT_EQ(p.f.in8(0x40), 0x80 | 0x34) << "output high, no null count, control 34h";
    EXPECT_EQ(p.ReadLoHi(0), 0x1000 - 40);
    // Status alone, right after a new count: null count set... until the reload.
    p.f.out8(0x40, 0x00);
    p.f.out8(0x40, 0x20);
    p.f.out8(0x43, 0xE2);
    EXPECT_EQ(p.f.in8(0x40) & 0x40, 0x40);
    // A channel never programmed: the shared value, high byte without a latch.
    EXPECT_EQ(p.f.in8(0x41), 0x00);
    EXPECT_EQ(p.pit->sharedReadValue, 1);
}

TEST(Pit8254, TimeBaseChange) {
    // Modes 0, 2, 3 and 4 restart from the count register.
    for (u8 control : {u8(0x30), u8(0x34), u8(0x36), u8(0x38)}) {
        PitFixture p;
        p.Program(0, control, {200, 0});
        p.At(50.5);
        p.f.cpu.frequency = 50000000;
        const u16 v = p.ReadLoHi(0);
        EXPECT_EQ(v, 200) << std::hex << int(control);
    }
    // A running one-shot ends: count 0, output high.
    PitFixture p;
    CPitChannel* ch = p.Ch(2);
    ch->SetGate(false);
    p.Program(2, 0x32, {200, 0});
    ch->SetGate(true);
    p.Mark();
    p.At(10.5);
    ASSERT_FALSE(ch->GetOutput());
    p.f.cpu.frequency = 50000000;
    EXPECT_EQ(p.ReadLoHi(2), 0);
    EXPECT_TRUE(ch->GetOutput());
}

TEST(Pit8254, GateAndOutputEnableOfTheSpeakerCounter) {
    PitFixture p;
    CPitChannel* ch = p.Ch(2);
    // Port 61h = 03h: gate and speaker on.
    ch->SetGate(true);
    ch->SetOutputEnable(true);
    p.Program(2, 0xB6 & 0x3F, {0xA6, 0x04});  // mode 3, 1190
    p.At(297.0);
    EXPECT_TRUE(ch->GetOutput()) << "first half high";
    p.At(892.0);
    EXPECT_FALSE(ch->GetOutput()) << "second half low";
    EXPECT_TRUE(ch->TakeOutputChanged());
    EXPECT_FALSE(ch->TakeOutputChanged());
    // Gate low: mode 3 holds the output high.
    ch->SetGate(false);
    EXPECT_TRUE(ch->GetOutput());
    // Mode 0 holds its count while the gate is low.
    p.Program(2, 0x30, {100, 0});
    ch->SetGate(true);
    p.At(10.5);
    ch->SetGate(false);
    const u16 held = p.ReadLoHi(2);
    p.At(50.5);
    EXPECT_EQ(p.ReadLoHi(2), held);
}

TEST(Pit8254, OwedInterruptsAtARateAboveTheEvents) {
    // Bus at 4000 Hz: a tick every 25000 cycles, the update event at each.
    PitFixture p(4000);
    ASSERT_EQ(p.f.busRate, 4000);
    p.f.advanceBusTicks(1);
    ASSERT_EQ(p.f.cpu.cycles, 25000u);
    p.Program(0, 0x34, {10, 0});  // one period per 840.34 cycles
    p.f.advanceBusTicks(1);
    // 25000 cycles: the edge of the mode write (OUT leaves its idle low)
    // and 29 periods owed; one raise an event, 29 stay.
    EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 29u);
    EXPECT_EQ(p.CountTicks(), 1);
    p.f.advanceBusTicks(1);
    // 50000 cycles after the write: 59 periods, 30 of them new.
    EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 29u + 30u - 1u);
    // Two seconds untaken: no more than the 4000 events of a second deliver.
    p.f.advanceSeconds(2.0);
    EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 4000u);
    // A mode write forgets them and lowers the line.
    p.Program(0, 0x34, {});
    EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 0u);
    EXPECT_FALSE(p.pair->IsInterruptPending(0));
}

// A 100 Hz tick (11900 clocks, 10 ms) whose request waits from the start
// for a stretch ending half a period after its last edge; then the ticks
// of the next half second, each taken and ended. The mode write's edge
// (OUT leaves its idle low) comes first. Only while the processor
// leaves the presented request untaken do the periods stay owed (up to a
// second of them) and follow; a masked request or one behind the same
// level in service keeps one raise, as the 8259 does.
TEST(Pit8254, LateTicksByWhatHoldsTheRequest) {
    enum class Hold { kUntaken, kMasked, kInService };
    struct Case {
        const char* name;
        Hold hold;
        double stretch;  // seconds
        u32 owed;        // at the stretch's end
        int after;       // ticks taken over the next half second
    };
    const Case cases[] = {
        // 1 + 50 edges: 1 raised, 50 owed; then 1 + 50 + 50.
        {"untaken", Hold::kUntaken, 0.505, 50, 101},
        // 1 + 300 edges: 1 raised, a second's 100 owed; then 1 + 100 + 50.
        {"untaken three seconds", Hold::kUntaken, 3.005, 100, 151},
        // The raised request waits; the 50 periods meet it and are lost.
        {"masked", Hold::kMasked, 0.505, 0, 51},
        // The first taken and not ended: the next waits behind it, the
        // other 49 are lost.
        {"in service", Hold::kInService, 0.505, 0, 51},
    };
    for (const Case& c : cases) {
        PitFixture p(4000);
        const auto to = [&p](double seconds) {
            p.f.advanceCycles(static_cast<u64>(std::llround(p.mark + seconds * kCpuHz)) - p.f.cpu.cycles);
        };
        if (c.hold == Hold::kMasked) p.f.out8(0x21, 0x01);
        p.Program(0, 0x34, {0x7C, 0x2E});
        if (c.hold == Hold::kInService) {
            to(0.015);
            u32 vector = 0;
            ASSERT_TRUE(p.f.Acknowledge(&vector)) << c.name;
            EXPECT_EQ(vector, 8u) << c.name;
        }
        to(c.stretch);
        EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, c.owed) << c.name;
        if (c.hold == Hold::kMasked) p.f.out8(0x21, 0x00);
        if (c.hold == Hold::kInService) p.f.out8(0x20, 0x20);
        EXPECT_EQ(p.IrqsOver(0.5), c.after) << c.name;
        EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 0u) << c.name;
    }
}

// Owed ticks are state: loaded over a timer whose request waits masked,
// they stay owed and follow once it is unmasked.
TEST(Pit8254, OwedTicksSurviveALoad) {
    Bytes state;
    u64 savedAt = 0;
    {
        PitFixture p(4000);
        p.Program(0, 0x34, {0x7C, 0x2E});  // 100 Hz
        p.f.advanceSeconds(0.505);
        ASSERT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 50u);
        savedAt = p.f.cpu.cycles;
        state = CDeviceFixture::Save(p.pit);
    }
    PitFixture p(4000);
    p.f.out8(0x21, 0x01);
    p.Program(0, 0x34, {0x7C, 0x2E});
    p.f.advanceSeconds(0.1);
    ASSERT_TRUE(p.pair->IsInterruptPending(0));
    p.f.SetCycles(savedAt);
    ASSERT_TRUE(CDeviceFixture::Load(p.pit, state));
    p.f.advanceSeconds(0.1);
    EXPECT_EQ(p.Ch(0)->GetRegisters().interruptsOwed, 50u) << "the 10 new periods meet the masked request";
    p.f.out8(0x21, 0x00);
    // The waiting request, the 50 owed, then 50 periods of the half second.
    EXPECT_EQ(p.IrqsOver(0.5), 101);
}

// Modes 4 and 5 hold OUT low for the one clock after the count; the rising
// edge that ends it owes one interrupt whether or not a look saw it low.
TEST(Pit8254, StrobeEndsInOneInterrupt) {
    struct Case {
        const char* name;
        u8 control;
        bool gateTrigger;
        bool lookWhileLow;
    };
    const Case cases[] = {
        {"mode 4", 0x38, false, false},
        {"mode 4, read while low", 0x38, false, true},
        {"mode 5", 0x3A, true, false},
    };
    for (const Case& c : cases) {
        PitFixture p(4000);
        p.f.advanceBusTicks(1);
        // OUT goes high at the control word, from the idle low: one edge.
        p.Program(0, c.control, {});
        p.f.advanceBusTicks(1);
        EXPECT_EQ(p.CountTicks(), 1) << c.name;
        p.f.out8(0x40, 100);
        p.f.out8(0x40, 0);
        p.Mark();
        if (c.gateTrigger) {
            p.Ch(0)->SetGate(false);
            p.Ch(0)->SetGate(true);
        }
        // 101 clocks: 100 high, the last low (8403 and 8487 cycles on).
        if (c.lookWhileLow) {
            p.At(100.5);
            p.ReadLoHi(0);
            EXPECT_FALSE(p.Ch(0)->GetRegisters().output) << c.name;
        }
        p.f.advanceBusTicks(1);
        EXPECT_EQ(p.CountTicks(), 1) << c.name;
        EXPECT_TRUE(p.Ch(0)->GetOutput()) << c.name;
        p.f.advanceBusTicks(8);
        EXPECT_EQ(p.CountTicks(), 0) << c.name << ": one strobe";
    }
}

TEST(Pit8254, InterruptRates) {
    struct Case {
        u8 control;
        std::vector<u8> count;
        double hz;
    };
    const Case cases[] = {
        {0x34, {0xA9, 0x04}, kInputClock / 1193.0},  // the 997 Hz tick
        {0x36, {0x00, 0x00}, kInputClock / 65536.0},  // zero count: 18.16 Hz
        {0x37, {0x00, 0x00}, kInputClock / 10000.0},  // BCD zero: 119 Hz
        {0x36, {0x00, 0x10}, kInputClock / 4096.0},
    };
    for (const Case& c : cases) {
        PitFixture p;
        p.Program(0, c.control, {});
        for (u8 b : c.count) p.f.out8(0x40, b);
        const int n = p.IrqsOver(2.0);
        EXPECT_NEAR(n / 2.0, c.hz, c.hz * 0.01 + 0.5) << std::hex << int(c.control);
    }
}

TEST(Pit8254, RateStaysAfterLoadingMidPeriod) {
    PitFixture p;
    p.Program(0, 0x34, {0xA9, 0x04});
    p.IrqsOver(0.2);
    p.f.advanceCycles(31337);  // mid-period
    const u64 savedAt = p.f.cpu.cycles;
    const Bytes state = CDeviceFixture::Save(p.pit);
    const int before = p.IrqsOver(1.0);
    // Back to the saved moment, with the counter programmed otherwise.
    p.Program(0, 0x36, {0x00, 0x00});
    p.f.SetCycles(savedAt);
    ASSERT_TRUE(CDeviceFixture::Load(p.pit, state));
    const int after = p.IrqsOver(1.0);
    const double hz = kInputClock / 1193.0;
    EXPECT_NEAR(before, hz, hz * 0.01);
    EXPECT_NEAR(after, hz, hz * 0.01);
}

// ---- state ------------------------------------------------------------------

using namespace state_bytes;

Bytes Le(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
Bytes F64(const char* name, double v) { return BlockField(name, Le(std::bit_cast<u64>(v), 8)); }

// A counter just after Start at cycle 0 with a 100 MHz time base.
Bytes FreshChannel(bool speaker) {
    Bytes middle = speaker ? Join({Field("SNDH", 0x47, Le(0, 8)), Field("SNDL", 0x47, Le(0, 8)),
                                   Field("SNDR", 0x47, Le(0, 8)), BoolField("SNDX", false)})
                           : BoolField("ZCR", false);
    return Join({DeviceBase(), U8Field("VER", 0), BoolField("SNDG", speaker), middle,
                 Field("CR", 0x01, Le(0, 2)), U8Field("CRT", 0), Field("CE", 0x01, Le(0, 2)),
                 Field("OL", 0x01, Le(0, 2)), U8Field("RSTA", 0x40), U8Field("LSTA", 0), U8Field("CWR", 0),
                 BoolField("LTCH", false), BoolField("LLTCH", false), BoolField("INPT", true),
                 BoolField("OUTP", !speaker), BoolField("SGNL", false), U8Field("DWRS", 0), U8Field("DRDS", 0),
                 Field("CRU", 0x01, Le(0, 2)), F64("CEH", -1.0), F64("CEL", -1.0), F64("CEHX", -1.0),
                 F64("CELX", -1.0), BoolField("CER", true), BoolField("CES", false), BoolField("CECO", false),
                 BoolField("LGAT", false), BoolField("MNOD", true), Field("INTC", 0x03, Le(0, 4)),
                 Field("CEFF", 0x47, Le(0, 8)), F64("STTM", 0.0), F64("CETM", 0.0),
                 Field("BFRQ", 0x03, Le(100000000, 4)), Field("BFRO", 0x03, Le(100000000, 4)),
                 BoolField("SWCH", false), Field("UEFR", 0x43, Le(0, 4))});
}

TEST(Pit8254, StateGoldens) {
    PitFixture p;
    EXPECT_EQ(CDeviceFixture::SaveOwn(p.Ch(1)), FreshChannel(false));
    // The speaker counter, before its first sound event.
    EXPECT_EQ(CDeviceFixture::SaveOwn(p.Ch(2)), FreshChannel(true));
    EXPECT_EQ(CDeviceFixture::SaveOwn(p.pit), DeviceBase());
}

TEST(Pit8254, MalformedStatesAreRefused) {
    struct Case {
        const char* field;
        Bytes good;
        Bytes bad;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"CETM", F64("CETM", 0.0), F64("CETM", -1.0)},
        {"STTM", F64("STTM", 0.0), F64("STTM", nan)},
        {"CEH", F64("CEH", -1.0), F64("CEH", HUGE_VAL)},
        {"CELX", F64("CELX", -1.0), F64("CELX", -HUGE_VAL)},
        {"DWRS", U8Field("DWRS", 0), U8Field("DWRS", 5)},
        {"SNDG", BoolField("SNDG", false), BoolField("SNDG", true)},
    };
    for (const Case& c : cases) {
        PitFixture p;
        Bytes state = CDeviceFixture::SaveOwn(p.Ch(1));
        auto at = std::search(state.begin(), state.end(), c.good.begin(), c.good.end());
        ASSERT_NE(at, state.end()) << c.field;
        ASSERT_EQ(c.good.size(), c.bad.size());
        std::copy(c.bad.begin(), c.bad.end(), at);
        p.Program(1, 0x34, {0x10, 0x00});
        const Bytes before = CDeviceFixture::SaveOwn(p.Ch(1));
        EXPECT_FALSE(CDeviceFixture::LoadOwn(p.Ch(1), state)) << c.field;
        EXPECT_TRUE(p.f.ConsoleHas(c.field)) << c.field;
        EXPECT_EQ(CDeviceFixture::SaveOwn(p.Ch(1)), before) << c.field;
    }
}

}  // namespace
