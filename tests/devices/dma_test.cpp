// The two AT 8237s through their ports, the software-request service, the
// streaming engine into a ring, and the saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devices/dma8237.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CDma8237;
using emu::CDmaChannel;
using emu::DmaSampleRing;
namespace sb = state_bytes;

struct StepLog {
    int calls = 0;
    int ended = 0;
    i64 moved = 0;
    bool keep = true;
    static bool Step(void* context, i32, i32 moved, bool, bool ended, i32) {
        auto* log = static_cast<StepLog*>(context);
        ++log->calls;
        log->moved += moved;
        if (ended) ++log->ended;
        return log->keep;
    }
};

struct DmaFixture {
    explicit DmaFixture(bool fast = false) {
        a = f.Add(new CDma8237, "DMAA");
        b = f.Add(new CDma8237, "DMAB");
        EXPECT_TRUE(a->Configure(1));
        EXPECT_TRUE(b->Configure(2));
        EXPECT_TRUE(f.Start(22050));
        if (fast) {
            f.Clock()->SetFrequency(44100, nullptr, true);
            f.busRate = 44100;
        }
        ring = std::make_unique<DmaSampleRing>();
    }
    // One "TransferEvent" (about 2000 a second).
    void ServiceTicks(int n) { f.advanceSeconds(n / 2000.0); }
    CDmaChannel* A(int i) { return a->Channel(i); }
    void Program(u8 channel, u16 address, u16 count, u8 mode) {
        f.out8(0x0C, 0);
        f.out8(channel * 2, static_cast<u8>(address));
        f.out8(channel * 2, static_cast<u8>(address >> 8));
        f.out8(channel * 2 + 1, static_cast<u8>(count));
        f.out8(channel * 2 + 1, static_cast<u8>(count >> 8));
        f.out8(0x0B, static_cast<u8>(mode | channel));
    }

    CDeviceFixture f;
    CDma8237* a = nullptr;
    CDma8237* b = nullptr;
    std::unique_ptr<DmaSampleRing> ring;
};

TEST(Dma8237, AddressCountAndFlipFlop) {
    DmaFixture d;
    d.f.out8(0x0C, 0);
    d.f.out8(0x02, 0x34);
    d.f.out8(0x02, 0x12);
    EXPECT_EQ(d.A(1)->GetState().baseAddress, 0x1234);
    EXPECT_EQ(d.A(1)->GetState().currentAddress, 0x1234);
    EXPECT_EQ(d.f.in8(0x02), 0x34);
    EXPECT_EQ(d.f.in8(0x02), 0x12);
    // A peek leaves the flip-flop alone.
    EXPECT_EQ(d.f.in8(0x02, true), 0x34);
    EXPECT_EQ(d.f.in8(0x02, true), 0x34);
    // The second controller's registers are word-spaced.
    d.f.out8(0xD8, 0);
    d.f.out8(0xC6, 0xCD);
    d.f.out8(0xC6, 0xAB);
    EXPECT_EQ(d.b->Channel(1)->GetState().baseCount, 0xABCD);
    EXPECT_EQ(d.f.in8(0xC6), 0xCD);
    // Wider accesses are not the controller's; byte writes split off them.
    d.f.out8(0xC7, 0x5A);
    EXPECT_EQ(d.f.in8(0xC7), 0x5A);
}

TEST(Dma8237, PageRegistersAndSpareBytes) {
    DmaFixture d;
    struct Case {
        u32 writePort;
        u32 readPort;
        int channel;
    } const pages[] = {{0x87, 0x87, 0}, {0x83, 0x8B, 1}, {0x89, 0x81, 2}, {0x8A, 0x82, 3}};
    for (const Case& c : pages) {
        d.f.out8(c.writePort, static_cast<u8>(0x10 + c.channel));
        EXPECT_EQ(d.f.in8(c.readPort), 0x10 + c.channel) << std::hex << c.writePort;
        EXPECT_EQ(d.A(c.channel)->GetState().page, static_cast<u32>(0x10 + c.channel) << 16);
    }
    // 80h is a plain byte of the first controller: it reads back what the
    // POST code writes there.
    d.f.out8(0x80, 0x87);
    EXPECT_EQ(d.f.in8(0x80), 0x87);
    EXPECT_EQ(d.A(0)->GetState().page, 0x10u << 16);
    EXPECT_EQ(d.f.in8(0x8F), 0xFF);
    d.f.out8(0x09, 0x00);
    EXPECT_EQ(d.f.in8(0x0E), 0xFF);
    EXPECT_EQ(d.f.in8(0xDE), 0xFF);
}

TEST(Dma8237, LoneControllerPageAt80h) {
    CDeviceFixture f;
    CDma8237* xt = f.Add(new CDma8237, "DMA");
    ASSERT_TRUE(xt->Configure(0));
    EXPECT_FALSE(xt->Configure(3));
    ASSERT_TRUE(xt->Configure(0));
    ASSERT_TRUE(f.Start());
    EXPECT_FALSE(xt->Configure(1));
    f.out8(0x80, 0x3C);
    EXPECT_EQ(xt->Channel(0)->GetState().page, 0x0Cu << 16);
    EXPECT_EQ(f.in8(0x80), 0x0C);
    f.out8(0x87, 0x44);
    EXPECT_EQ(f.in8(0x87), 0x44);
}

TEST(Dma8237, StatusAndRequestBits) {
    DmaFixture d;
    d.A(0)->Regs().terminalCount = 1;
    d.A(2)->Regs().terminalCount = 1;
    EXPECT_EQ(d.f.in8(0x08, true), 0x05);
    EXPECT_EQ(d.f.in8(0x08), 0x05);
    EXPECT_EQ(d.a->GetState().status, 0x05);
    EXPECT_EQ(d.f.in8(0x08), 0x00);
    // A request bit going up clears terminal count; one already up does not.
    d.A(1)->Regs().terminalCount = 1;
    d.f.out8(0x09, 0x05);
    EXPECT_FALSE(d.A(1)->GetState().terminalCount);
    d.A(1)->Regs().terminalCount = 1;
    d.f.out8(0x09, 0x05);
    EXPECT_TRUE(d.A(1)->GetState().terminalCount);
    // Masks.
    d.f.out8(0x0E, 0);
    EXPECT_FALSE(d.A(3)->GetState().masked);
    d.f.out8(0x0A, 0x07);
    EXPECT_TRUE(d.A(3)->GetState().masked);
    d.f.out8(0x0F, 0x05);
    EXPECT_TRUE(d.A(0)->GetState().masked);
    EXPECT_FALSE(d.A(1)->GetState().masked);
    EXPECT_TRUE(d.A(2)->GetState().masked);
    d.f.out8(0x0D, 0);
    EXPECT_TRUE(d.a->GetState().disabled);
    EXPECT_FALSE(d.A(1)->GetState().softwareRequest);
    EXPECT_TRUE(d.A(1)->GetState().masked);
}

TEST(Dma8237, SoftwareRequests) {
    struct Case {
        const char* what;
        u8 mode;  // mode register without the channel bits
        bool enable;
        u16 count;
        int events;
        u16 address, countAfter;
        bool terminal;
    } const cases[] = {
        {"block", 0x88, true, 0x0FF, 1, 0x1100, 0xFFFF, true},
        {"block, auto-init", 0x98, true, 0x0FF, 1, 0x1000, 0x00FF, true},
        {"block, address down", 0xA8, true, 0x0FF, 1, 0x0F00, 0xFFFF, true},
        {"never enabled", 0x88, false, 0x0FF, 5, 0x1000, 0x00FF, false},
        {"single, 256 per event", 0x48, true, 0x1000, 16, 0x2000, 0x0000, false},
        {"single, 17th event", 0x48, true, 0x1000, 17, 0x2001, 0xFFFF, true},
        {"cascade moves nothing", 0xC0, true, 0x0FF, 3, 0x1000, 0x00FF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmaFixture d;
        d.Program(1, 0x1000, c.count, c.mode);
        if (c.enable) d.f.out8(0x08, 0x00);
        d.f.out8(0x09, 0x05);
        // At 22050 Hz the event comes every 11 ticks, first at tick 12 (the
        // first tick after a start serves no event armed before it).
        d.f.advanceBusTicks(static_cast<u64>(11 * c.events + 6));
        EXPECT_EQ(d.A(1)->GetState().currentAddress, c.address);
        EXPECT_EQ(d.A(1)->GetState().currentCount, c.countAfter);
        EXPECT_EQ(d.A(1)->GetState().terminalCount != 0, c.terminal);
        if (c.terminal) {
            EXPECT_EQ(d.f.in8(0x08) & 0x02, 0x02);
        }
    }
}

TEST(Dma8237, RotatingPriority) {
    DmaFixture d;
    d.Program(2, 0, 0, 0x88);
    d.f.out8(0x08, 0x10);
    d.f.out8(0x09, 0x06);
    d.ServiceTicks(2);
    std::vector<int> priorities;
    for (int i = 0; i < 4; ++i) priorities.push_back(d.A(i)->GetState().priority);
    EXPECT_EQ(priorities, (std::vector<int>{0, 1, 3, 2}));
}

TEST(Dma8237, AttachAndStreamArguments) {
    DmaFixture d;
    CDmaChannel* c = d.A(1);
    StepLog log;
    EXPECT_FALSE(c->AttachSampleRing(nullptr, 50, &log, &StepLog::Step));
    EXPECT_FALSE(c->AttachSampleRing(d.ring.get(), 0, &log, &StepLog::Step));
    std::memset(d.ring.get(), 0x77, sizeof(DmaSampleRing));
    ASSERT_TRUE(c->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
    EXPECT_EQ(d.ring->records[5], 0);
    EXPECT_EQ(d.ring->writeIndex, 0);
    EXPECT_FALSE(c->StartStream(0, 22050, false));
    EXPECT_FALSE(c->GetState().active);
}

TEST(Dma8237, StreamStartedBeforeTheFirstTick) {
    DmaFixture d;
    CDmaChannel* c = d.A(1);
    StepLog log;
    d.Program(1, 0x0000, 0xFFFF, 0x58);  // single, read, auto-init
    ASSERT_TRUE(c->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
    ASSERT_EQ(c->GetState().eventFrequency, 0);
    ASSERT_TRUE(c->StartStream(1000, 11025, false));
    d.f.advanceSeconds(0.1);
    EXPECT_TRUE(std::isfinite(c->GetState().step));
    EXPECT_NEAR(c->GetState().step, 11025.0 / c->GetState().eventFrequency, 1e-12);
    EXPECT_NEAR(static_cast<double>(log.moved), 1102.5, 12);
}

TEST(Dma8237, StreamMovesRateBytesPerSecond) {
    DmaFixture d(true);
    CDmaChannel* c = d.A(1);
    for (u32 i = 0; i < 0x8000; ++i) d.f.wr8(0x20000 + i, static_cast<u8>(i * 7));
    d.f.out8(0x83, 0x02);
    d.Program(1, 0x0000, 0x7FFF, 0x58);
    StepLog log;
    ASSERT_TRUE(c->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
    d.f.advanceSeconds(0.01);
    ASSERT_EQ(c->GetState().eventFrequency, 44100);
    ASSERT_TRUE(c->StartStream(100, 22050, false));
    d.f.advanceSeconds(1.0);
    EXPECT_NEAR(static_cast<double>(log.moved), 22050, 2);
    EXPECT_NEAR(log.ended, 220, 1);
    EXPECT_EQ(c->GetState().ringTicksPerMark, 882);
    // The ring holds the bytes in order, a mark each 20 ms.
    int data = 0, marks = 0;
    bool inOrder = true;
    for (i32 i = 0; i < d.ring->writeIndex; ++i) {
        const u8* r = d.ring->records + 4 * i;
        if (r[0] == 0) {
            ++marks;
            continue;
        }
        inOrder = inOrder && r[1] == static_cast<u8>(data * 7) && r[2] == (22050 & 0xFF) && r[3] == (22050 >> 8);
        ++data;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_NEAR(data, 22050, 2);
    EXPECT_NEAR(marks, 50, 1);
    // A false answer ends the stream.
    log.keep = false;
    d.f.advanceSeconds(0.01);
    EXPECT_FALSE(c->GetState().active);
}

TEST(Dma8237, FillRingAtTerminalCount) {
    struct Case {
        const char* what;
        u8 mode;
        int moved;     // records written by one call of 8
        u16 address;   // current address afterwards
        u16 count;
    } const cases[] = {
        {"auto-init reloads and goes on", 0x58, 8, 0x1002, 0x0000},
        {"without auto-init it stops", 0x48, 3, 0x1003, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmaFixture d;
        CDmaChannel* ch = d.A(1);
        d.Program(1, 0x1000, 0x0002, c.mode);
        StepLog log;
        ASSERT_TRUE(ch->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
        d.ring->writeIndex = DmaSampleRing::kEntries - 1;
        ch->FillRing(8);
        EXPECT_TRUE(ch->GetState().terminalCount);
        EXPECT_EQ(d.ring->writeIndex, c.moved - 1);
        EXPECT_EQ(ch->GetState().currentAddress, c.address);
        EXPECT_EQ(ch->GetState().currentCount, c.count);
        EXPECT_EQ(d.ring->records[4 * (DmaSampleRing::kEntries - 1)], 1);
    }
}

TEST(Dma8237, AdvancePastTerminalCount) {
    DmaFixture d;
    CDmaChannel* c = d.A(1);
    // Demand mode, count 3 (four units): ten units wrap twice and go on.
    d.Program(1, 0x0100, 0x0003, 0x10);
    c->Advance(10);
    EXPECT_TRUE(c->GetState().terminalCount);
    EXPECT_EQ(c->GetState().currentAddress, 0x0102);
    EXPECT_EQ(c->GetState().currentCount, 0x0001);
    // Without auto-init it stops at terminal count.
    d.Program(2, 0x0100, 0x0003, 0x00);
    d.A(2)->Advance(10);
    EXPECT_EQ(d.A(2)->GetState().currentAddress, 0x0104);
    EXPECT_EQ(d.A(2)->GetState().currentCount, 0xFFFF);
}

// ---- state

Bytes LE(u64 v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    return out;
}
Bytes U32F(const char* tag, u32 v) { return sb::Field(tag, 0x03, LE(v, 4)); }
Bytes I32F(const char* tag, i32 v) { return sb::Field(tag, 0x43, LE(static_cast<u32>(v), 4)); }
Bytes F64F(const char* tag, double v) {
    u64 bits = 0;
    std::memcpy(&bits, &v, 8);
    return sb::BlockField(tag, LE(bits, 8));
}

Bytes ControllerOwn(u8 kind) {
    return sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0), sb::U8Field("STSR", 0), sb::U8Field("TMPR", 0),
                     sb::BlockField("EXTR", Bytes(256, 0xFF)), sb::U8Field("MODE", kind), sb::BoolField("FLFP", false),
                     sb::BoolField("CM2M", false), sb::BoolField("CH0F", false), sb::BoolField("DSBL", true),
                     sb::BoolField("RPRI", false)});
}

struct ChannelState {
    u32 count = 0;
    u8 tmod = 0;
    i32 step = 1;
    const Bytes* ring = nullptr;
    i32 marks = 0;
    i32 ticksPerSecond = 0;
    bool active = false;
    double fs = 0, fv = 0;
    i32 tref = 0;
};

Bytes ChannelOwn(const ChannelState& s) {
    Bytes out = sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0), U32F("PADR", 0), U32F("PMSK", 0xFF),
                          U32F("BOFS", 0), U32F("BCNT", 0), U32F("COFS", 0), U32F("CCNT", s.count),
                          sb::U8Field("TMOD", s.tmod), sb::U8Field("WMOD", 0), sb::BoolField("AINI", false),
                          I32F("ASTP", s.step), sb::U8Field("CIDX", 1), sb::U8Field("CPRI", 1),
                          sb::BoolField("CMSK", true), sb::BoolField("SWRQ", false), sb::BoolField("HWRQ", false),
                          sb::BoolField("RETC", false), U32F("TBSZ", s.ring ? DmaSampleRing::kBytes : 0)});
    if (s.ring) out = sb::Join({out, sb::BlockField("TBDT", *s.ring)});
    return sb::Join({out, I32F("TBPI", 0), I32F("TBPL", -1), I32F("TBPF", s.marks), I32F("TSFR", 0),
                     I32F("TSCN", 0), I32F("TSDN", 0), I32F("TSOC", 0), I32F("TSCS", 0),
                     I32F("TSSP", s.ticksPerSecond), sb::BoolField("TSAC", s.active), sb::BoolField("TSPA", false),
                     sb::BoolField("TSRA", false), F64F("TSFS", s.fs), F64F("TSFV", s.fv), I32F("TREF", s.tref)});
}

TEST(Dma8237State, Goldens) {
    DmaFixture d;
    EXPECT_EQ(d.f.SaveOwn(d.a), ControllerOwn(1));
    EXPECT_EQ(d.f.SaveOwn(d.b), ControllerOwn(2));
    EXPECT_EQ(d.f.SaveOwn(d.A(1)), ChannelOwn(ChannelState{}));
    StepLog log;
    ASSERT_TRUE(d.A(1)->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
    d.ring->records[4] = 1;
    d.ring->records[5] = 0xAB;
    d.ring->writeIndex = 0x12345;
    d.ring->readIndex = 7;
    Bytes image(DmaSampleRing::kBytes, 0);
    image[4] = 1;
    image[5] = 0xAB;
    const Bytes indexes = sb::Join({LE(0x12345, 4), LE(7, 4)});
    std::copy(indexes.begin(), indexes.end(), image.begin() + DmaSampleRing::kEntries * 4);
    ChannelState s;
    s.ring = &image;
    s.marks = 50;
    EXPECT_EQ(d.f.SaveOwn(d.A(1)), ChannelOwn(s));
}

// Counts are 16 bits wide, saved as u32: the widest loads whole, a wider
// one is refused (the malformed table below).
TEST(Dma8237State, LoadTakesACountOf16Bits) {
    DmaFixture d;
    ChannelState s;
    s.count = 0xFFFF;
    ASSERT_TRUE(d.f.LoadOwn(d.A(1), ChannelOwn(s)));
    EXPECT_EQ(d.A(1)->GetState().currentCount, 0xFFFF);
    EXPECT_EQ(d.f.SaveOwn(d.A(1)), ChannelOwn(s));
}

TEST(Dma8237State, MalformedStatesAreRefusedWhole) {
    Bytes ring(DmaSampleRing::kBytes, 0);
    Bytes badIndex = ring;
    const Bytes big = LE(96000, 4);
    std::copy(big.begin(), big.end(), badIndex.begin() + DmaSampleRing::kEntries * 4);
    Bytes badRead = ring;
    std::copy(big.begin(), big.end(), badRead.begin() + DmaSampleRing::kEntries * 4 + 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool withRing;  // the loading channel has a ring
        ChannelState s;
        const char* field;
    };
    const auto make = [](auto change) {
        ChannelState s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"count beyond 16 bits", false, make([](ChannelState& s) { s.count = 0x12345; }), "\"CCNT\""},
        {"transfer type 4", false, make([](ChannelState& s) { s.tmod = 4; }), "\"TMOD\""},
        {"address step 2", false, make([](ChannelState& s) { s.step = 2; }), "\"ASTP\""},
        {"address step 0", false, make([](ChannelState& s) { s.step = 0; }), "\"ASTP\""},
        {"ring saved, none here", false, make([&](ChannelState& s) { s.ring = &ring; s.marks = 50; }), "\"TBSZ\""},
        {"no ring saved, one here", true, make([](ChannelState& s) { s.marks = 50; }), "\"TBSZ\""},
        {"write index 96000", true, make([&](ChannelState& s) { s.ring = &badIndex; s.marks = 50; }), "\"TBDT\""},
        {"read index 96000", true, make([&](ChannelState& s) { s.ring = &badRead; s.marks = 50; }), "\"TBDT\""},
        {"no marks with a ring", true, make([&](ChannelState& s) { s.ring = &ring; }), "\"TBPF\""},
        {"step not a number", false, make([&](ChannelState& s) { s.fs = nan; }), "\"TSFS\""},
        {"step negative", false, make([](ChannelState& s) { s.fs = -0.5; }), "\"TSFS\""},
        {"accumulator infinite", false, make([&](ChannelState& s) { s.fv = inf; }), "\"TSFV\""},
        {"active without ticks", false, make([](ChannelState& s) { s.active = true; s.tref = 44100; }), "\"TSSP\""},
        {"active, ticks negative", false,
         make([](ChannelState& s) { s.active = true; s.ticksPerSecond = -5; }), "\"TSSP\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmaFixture d;
        StepLog log;
        if (c.withRing) {
            ASSERT_TRUE(d.A(1)->AttachSampleRing(d.ring.get(), 50, &log, &StepLog::Step));
        }
        d.Program(1, 0x4321, 0x0010, 0x48);
        const Bytes before = d.f.SaveOwn(d.A(1));
        d.f.console.Clear();
        EXPECT_FALSE(d.f.LoadOwn(d.A(1), ChannelOwn(c.s)));
        const auto lines = d.f.ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.field), std::string::npos) << lines[0];
        EXPECT_EQ(d.f.SaveOwn(d.A(1)), before);
    }
    // A stream started before the first tick loads and gets its step then.
    DmaFixture d;
    ChannelState waiting;
    waiting.active = true;
    EXPECT_TRUE(d.f.LoadOwn(d.A(1), ChannelOwn(waiting)));
    // The controller refuses a kind above 2.
    Bytes kind = ControllerOwn(3);
    const Bytes before = d.f.SaveOwn(d.a);
    d.f.console.Clear();
    EXPECT_FALSE(d.f.LoadOwn(d.a, kind));
    EXPECT_TRUE(d.f.ConsoleHas("\"MODE\""));
    EXPECT_EQ(d.f.SaveOwn(d.a), before);
}

}  // namespace
