// The FM card on the stepped fixture: its ports, the chip's timers and the
// status they set, the charge of a status read, the conversion of chip sums
// into 8-bit samples, its channel's blocks, and its saved section against a
// golden written field by field.
#include "devices/adlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "device_fixture.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CAdlib;

// The fixture's CPU, counting the cycles devices charge to it.
class CCountingCpu : public device_fixture::CFixtureCpu {
public:
    void ConsumeCycles(i32 ticks) override {
        consumed += ticks;
        ++charges;
    }
    i64 consumed = 0;
    int charges = 0;
};

struct AdlibRig {
    explicit AdlibRig(u64 frequency = 100000000) {
        cpu.frequency = frequency;
        fx.machine.cpu = &cpu;
        card = fx.Add(new CAdlib, "ADLIB");
        card->SetBasePort(0x388);
        plain = fx.Add(new emu::CSoundDevice, "PLAIN");
        EXPECT_TRUE(fx.Start());
    }
    void Write(u8 index, u8 value) {
        fx.out8(0x388, index);
        fx.out8(0x389, value);
    }
    u8 Status() { return fx.in8(0x388); }

    CCountingCpu cpu;
    CDeviceFixture fx;
    CAdlib* card = nullptr;
    emu::CSoundDevice* plain = nullptr;
};

// At 100 MHz: timer 1 ticks every 8000 x 0.05 = 400 cycles, timer 2 every
// 32000 x 0.05 = 1600; a status read costs ceil(100 x 0.6388889 x 0.06) = 4.
TEST(Adlib, TickLengthsFromTheTimeBase) {
    struct Case {
        u64 frequency;
        u64 t1, t2, delay;
    };
    const Case cases[] = {
        {100000000, 400, 1600, 4},
        {33000000, 132, 528, 2},
        // Below 250 kHz timer 1 would tick every 0 cycles.
        {200000, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        AdlibRig rig(c.frequency);
        EXPECT_EQ(rig.card->GetTimers().t1Period, c.t1);
        EXPECT_EQ(rig.card->GetTimers().t2Period, c.t2);
        EXPECT_EQ(rig.card->GetTimers().statusDelay, c.delay);
    }
}

TEST(Adlib, PortsTimersAndStatus) {
    struct Case {
        const char* name;
        std::function<void(AdlibRig&)> run;
    };
    const Case cases[] = {
        {"detection: 00h, C0h after a timer-1 tick, 00h",
         [](AdlibRig& r) {
             r.Write(4, 0x60);
             r.Write(4, 0x80);
             EXPECT_EQ(r.Status(), 0x00);
             r.Write(2, 0xFF);
             r.Write(4, 0x21);
             r.cpu.cycles += 401;
             EXPECT_EQ(r.Status(), 0xC0);
             r.Write(4, 0x60);
             r.Write(4, 0x80);
             EXPECT_EQ(r.Status(), 0x00);
         }},
        {"no tick passed yet: no flag",
         [](AdlibRig& r) {
             r.Write(2, 0xFF);
             r.Write(4, 0x21);
             r.cpu.cycles += 399;
             EXPECT_EQ(r.Status(), 0x00);
             EXPECT_EQ(r.card->GetTimers().t1Count, 0xFFu);
         }},
        {"timer 2 preset FEh: bits 7 and 5 after two ticks, count on from 00h",
         [](AdlibRig& r) {
             r.Write(3, 0xFE);
             r.Write(4, 0x42);
             r.cpu.cycles += 1600;
             EXPECT_EQ(r.Status(), 0x00);
             r.cpu.cycles += 1600;
             EXPECT_EQ(r.Status(), 0xA0);
             EXPECT_EQ(r.card->GetTimers().t2Count, 0u);
             r.cpu.cycles += 3 * 1600;
             EXPECT_EQ(r.Status(), 0xA0);
             EXPECT_EQ(r.card->GetTimers().t2Count, 3u);
         }},
        {"a status read charges its delay only while a timer runs",
         [](AdlibRig& r) {
             r.Status();
             EXPECT_EQ(r.cpu.charges, 0);
             r.Write(4, 0x01);
             r.Status();
             EXPECT_EQ(r.cpu.charges, 1);
             EXPECT_EQ(r.cpu.consumed, 4);
             r.Write(4, 0x00);
             r.Status();
             EXPECT_EQ(r.cpu.charges, 1);
             // A debugger's look changes nothing.
             r.Write(4, 0x01);
             r.cpu.cycles += 100000;
             EXPECT_EQ(r.fx.in8(0x388, true), 0x00);
             EXPECT_EQ(r.cpu.charges, 1);
         }},
        {"masked timers keep running; the reset keeps the timers",
         [](AdlibRig& r) {
             r.Write(2, 0xFF);
             r.Write(4, 0x01);
             r.Write(4, 0x40);  // timer 1 masked: not stopped
             EXPECT_EQ(r.card->GetTimers().running, 1);
             r.cpu.cycles += 400;
             r.Write(4, 0x80);
             EXPECT_EQ(r.card->GetTimers().running, 1);
             // The reset restarted the tick at now: the flag comes one tick later.
             r.cpu.cycles += 399;
             EXPECT_EQ(r.Status(), 0x00);
         }},
        {"base+1 reads 00h, a word read of the status is not answered",
         [](AdlibRig& r) {
             EXPECT_EQ(r.fx.in8(0x389), 0x00);
             u16 word = 0x1234;
             EXPECT_FALSE(CAdlib::ReadPort(r.card, 0x388, 2, &word, false));
             EXPECT_FALSE(CAdlib::WritePort(r.card, 0x388, 2, &word));
             EXPECT_EQ(word, 0x1234);
         }},
        {"index 0 and F6h-FFh reach neither the registers nor the chip",
         [](AdlibRig& r) {
             for (int i : {0x00, 0xF6, 0xFF}) r.Write(static_cast<u8>(i), 0x5A);
             EXPECT_EQ(r.card->GetTimers().regs[0], 0);
             EXPECT_EQ(r.card->GetChip()->g.regs[0x00], 0);
             EXPECT_EQ(r.card->GetChip()->g.regs[0xF6], 0);
             EXPECT_EQ(r.card->GetChip()->g.regs[0xFF], 0);
             r.Write(0xF5, 0x03);
             EXPECT_EQ(r.card->GetChip()->Slot(0x15)->waveform, 3);
             r.Write(0xB0, 0x31);
             EXPECT_TRUE(r.card->GetChip()->Channel(0)->keyOn);
             r.Write(1, 0x20);
             EXPECT_EQ(r.card->GetTimers().regs[1], 0x20);
             EXPECT_EQ(r.card->GetChip()->g.regs[0x01], 0x20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdlibRig rig;
        c.run(rig);
    }
}

TEST(Adlib, ChipSumsBecomeSamples) {
    // x = s / 10000; y = x (1.1 - 0.2 x^2) or +-0.984375; 255 (y / 2 + 1/2)
    // truncated: 0.9 -> 242.25, -0.9 -> 12.75, clip -> 253.0 and 1.99; 4084:
    // y = 0.43562 -> 183.04; -4085: y = -0.43572 -> 71.9.
    struct Case {
        i32 sum;
        i32 sample;
    };
    const Case cases[] = {{0, 127},      {10000, 242}, {-10000, 12}, {20000, 253},
                          {-20000, 1},   {4084, 183},  {-4085, 71},  {12500, 253}};
    for (const Case& c : cases) EXPECT_EQ(emu::CAdlibChannel::Convert(c.sum, 0, 255), c.sample) << c.sum;
    // A 16-bit range: 0 gives the middle, (65535 - 0) / 2 = 32767.
    EXPECT_EQ(emu::CAdlibChannel::Convert(0, -32768, 32767), -1);
}

struct RenderRig : AdlibRig {
    // Hands a block out at the current cycle count and renders the one before.
    std::vector<i32> Block(u64 cycles) {
        cpu.cycles = cycles;
        i32* next = useA ? a.data() : b.data();
        i32* done = useA ? b.data() : a.data();
        emu::CSoundChannel::OnSoundEvent(card->GetAdlibChannel(), next, 960, 0, 255, 50, nullptr);
        useA = !useA;
        return std::vector<i32>(done, done + 960);
    }
    std::vector<i32> a = std::vector<i32>(960), b = std::vector<i32>(960);
    bool useA = true;
};

TEST(Adlib, ChannelRendersTheChip) {
    RenderRig rig;
    rig.Block(0);
    // Silent chip: the middle of the range.
    std::vector<i32> quiet = rig.Block(2000000);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](i32 s) { return s == 127; }));
    // A carrier-only sine: modulator silent, carrier TL 0, AR 15, RR 15, EGT.
    rig.Write(0x20, 0x01);
    rig.Write(0x40, 0x3F);
    rig.Write(0x23, 0x21);
    rig.Write(0x43, 0x00);
    rig.Write(0x63, 0xF0);
    rig.Write(0x83, 0x0F);
    rig.Write(0xA0, 0xAE);
    rig.Write(0xB0, 0x32);
    std::vector<i32> tone = rig.Block(4000000);
    EXPECT_EQ(*std::max_element(tone.begin(), tone.end()), 183);
    EXPECT_EQ(*std::min_element(tone.begin(), tone.end()), 71);
    // "EnableSound" off: the minimum, not the middle.
    rig.card->enableSound = false;
    std::vector<i32> off = rig.Block(6000000);
    EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](i32 s) { return s == 0; }));
}

// ---- state

struct Golden {
    u8 version = 0;
    u8 index = 0;
    std::vector<u8> regs = std::vector<u8>(5, 0);
    u8 status = 0;
    u64 t1Start = 0, t1Period = 400;
    u32 t1Count = 0;
    u64 t2Start = 0, t2Period = 1600;
    u32 t2Count = 0;
    u64 delay = 4;
    u8 running = 0;
};

Bytes WriteGolden(const Golden& v, const Bytes& base) {
    common::CMemoryStream stream;
    stream.Create(0);
    common::CStateArchive a(&stream);
    using common::CNarrowString;
    auto block8 = [&](u64 value, const char* tag) {
        u8 bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
        a.WriteBlock(bytes, 8, CNarrowString(tag));
    };
    a.WriteU8(v.version, CNarrowString("VER"));
    a.WriteU8(v.index, CNarrowString("REGI"));
    a.WriteBlock(v.regs.data(), v.regs.size(), CNarrowString("REGD"));
    a.WriteU8(v.status, CNarrowString("STS"));
    block8(v.t1Start, "T1ST");
    block8(v.t1Period, "T1SP");
    a.WriteU32(v.t1Count, CNarrowString("T1CN"));
    block8(v.t2Start, "T2ST");
    block8(v.t2Period, "T2SP");
    a.WriteU32(v.t2Count, CNarrowString("T2CN"));
    block8(v.delay, "STOC");
    a.WriteU8(v.running, CNarrowString("TIMA"));
    Bytes out = base;
    const u8* data = stream.GetBuffer();
    out.insert(out.end(), data, data + stream.GetSize());
    return out;
}

// Timer 1 preset F0h started at cycle 1000, 1000 cycles later: 2 ticks.
Golden ProgrammedGolden() {
    Golden v;
    v.index = 4;
    v.regs = {0, 0, 0xF0, 0, 0x01};
    v.t1Start = 1800;
    v.t1Count = 0xF2;
    v.running = 1;
    return v;
}

void Program(AdlibRig& r) {
    r.cpu.cycles = 1000;
    r.Write(2, 0xF0);
    r.Write(4, 0x01);
    r.cpu.cycles = 2000;
    r.Status();
}

TEST(AdlibState, MatchesAGoldenWrittenFieldByField) {
    AdlibRig rig;
    Program(rig);
    EXPECT_EQ(CDeviceFixture::SaveOwn(rig.card), WriteGolden(ProgrammedGolden(), CDeviceFixture::SaveOwn(rig.plain)));
}

TEST(AdlibState, SavedMidNoteLoadsIntoANewMachineAndSavesTheSameBytes) {
    Bytes saved;
    std::vector<i32> next;
    {
        RenderRig rig;
        rig.Block(0);
        Program(rig);
        rig.Write(0x23, 0x21);
        rig.Write(0x63, 0xF4);
        rig.Write(0x83, 0x55);
        rig.Write(0xC0, 0x0C);
        rig.Write(0xA0, 0x81);
        rig.Write(0xB0, 0x2D);
        rig.Block(2000000);
        rig.cpu.cycles = 2500000;
        saved = CDeviceFixture::Save(rig.card);
    }
    AdlibRig fresh;
    ASSERT_TRUE(CDeviceFixture::Load(fresh.card, saved));
    EXPECT_EQ(CDeviceFixture::Save(fresh.card), saved);
    EXPECT_EQ(fresh.card->GetTimers().t1Count, 0xF2u);
    EXPECT_EQ(fresh.card->GetChip()->Channel(0)->fnumber, 0x181);
}

TEST(AdlibState, MalformedValuesAreRefusedAndChangeNothing) {
    struct Bad {
        const char* name;
        std::function<void(Golden&)> spoil;
    };
    const Bad cases[] = {
        {"version 1", [](Golden& v) { v.version = 1; }},
        {"REGD of 4 bytes", [](Golden& v) { v.regs.resize(4); }},
        {"REGD of 6 bytes", [](Golden& v) { v.regs.resize(6); }},
        {"T1SP 0", [](Golden& v) { v.t1Period = 0; }},
        {"T2SP 0", [](Golden& v) { v.t2Period = 0; }},
        {"STOC 0", [](Golden& v) { v.delay = 0; }},
        {"STOC 2^31", [](Golden& v) { v.delay = 0x80000000ull; }},
    };
    {
        AdlibRig rig;
        ASSERT_TRUE(CDeviceFixture::LoadOwn(rig.card, WriteGolden(ProgrammedGolden(), CDeviceFixture::SaveOwn(rig.plain))));
        EXPECT_EQ(rig.card->GetTimers().t1Count, 0xF2u);
        EXPECT_EQ(rig.card->GetTimers().t1Start, 1800u);
    }
    for (const Bad& k : cases) {
        SCOPED_TRACE(k.name);
        AdlibRig rig;
        Program(rig);
        const Bytes before = CDeviceFixture::SaveOwn(rig.card);
        Golden v = ProgrammedGolden();
        k.spoil(v);
        EXPECT_FALSE(CDeviceFixture::LoadOwn(rig.card, WriteGolden(v, CDeviceFixture::SaveOwn(rig.plain))));
        EXPECT_EQ(CDeviceFixture::SaveOwn(rig.card), before);
    }
}

}  // namespace
