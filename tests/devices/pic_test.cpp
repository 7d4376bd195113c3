#include "devices/pic8259.h"

#include <gtest/gtest.h>

#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
using emu::CAtPicPair;
using emu::CPic8259;

// A device with one timed event, to check the fixture's clock.
class CTicker : public emu::CDevice {
public:
    bool Start(int* value) override {
        if (!emu::CDevice::Start(value) || !RegisterTimedEvent(&OnTick, "Tick")) return false;
        if (value && *value < 8000) *value = 8000;
        return busClock->AddEvent(1000, &OnTick, this, "Tick", 0, false) != 0;
    }
    static bool OnTick(void* context, emu::CBusClock::CArmedEvent*) {
        ++static_cast<CTicker*>(static_cast<emu::CEmuObject*>(context))->ticks;
        return true;
    }
    int ticks = 0;
};

TEST(DeviceFixture, BusClockRunsAtTheRateTheDevicesAsked) {
    CDeviceFixture f;
    CTicker* t = f.Add(new CTicker, "TICK");
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.busRate, 8000);
    f.advanceSeconds(1.0);
    EXPECT_EQ(f.busTicks, 8000u);
    EXPECT_NEAR(t->ticks, 1000, 1);
}

// A started pair at 20h and A0h, both controllers still uninitialised.
struct PairFixture {
    PairFixture() {
        pair = f.Add(new CAtPicPair, "PICAT");
        EXPECT_TRUE(pair->Master()->SetPorts(0x20));
        EXPECT_TRUE(pair->Slave()->SetPorts(0xA0));
        EXPECT_TRUE(f.Start());
    }
    // The PC/AT initialisation: 8086 mode, bases 08h and 70h, nothing masked.
    void InitAt(u8 icw4 = 0x01) {
        f.out8(0x20, 0x11);
        f.out8(0x21, 0x08);
        f.out8(0x21, 0x04);
        f.out8(0x21, icw4);
        f.out8(0xA0, 0x11);
        f.out8(0xA1, 0x70);
        f.out8(0xA1, 0x02);
        f.out8(0xA1, icw4);
        f.out8(0x21, 0x00);
        f.out8(0xA1, 0x00);
    }
    const CPic8259::Registers& A() const { return pair->Master()->GetRegisters(); }
    const CPic8259::Registers& B() const { return pair->Slave()->GetRegisters(); }
    bool Raise(u32 irq) { return f.Bus()->SetInterruptLine(irq, true); }
    bool Lower(u32 irq) { return f.Bus()->SetInterruptLine(irq, false); }

    CDeviceFixture f;
    CAtPicPair* pair = nullptr;
};

TEST(AtPicPair, IsTheOnlySourceOfTheThreeAndNamesItsChildren) {
    PairFixture p;
    // The probe and the pair.
    EXPECT_EQ(p.f.Bus()->GetSourceCount(), 2);
    EXPECT_STREQ(p.pair->Master()->GetName().c_str(), "PIC_A");
    EXPECT_STREQ(p.pair->Master()->GetCaption().c_str(), "PIC A  (IRQ 0..7)");
    EXPECT_STREQ(p.pair->Slave()->GetCaption().c_str(), "PIC B  (IRQ 8..15)");
    EXPECT_EQ(p.A().irr | p.A().isr | p.A().imr | p.A().icwf, 0);
    EXPECT_EQ(p.A().prm, 2);
}

TEST(Pic8259, InitialisationWordsFollowIcw1) {
    struct Case {
        u8 icw1;
        i32 expected;  // ICWF after ICW1
        int words;     // data bytes taken as ICWs
    };
    const Case cases[] = {
        {0x10, 0x03, 2},  // cascade, no ICW4: ICW2, ICW3
        {0x12, 0x01, 1},  // single: ICW2 only
        {0x11, 0x07, 3},  // cascade with ICW4
        {0x13, 0x05, 2},  // single with ICW4
    };
    for (const Case& c : cases) {
        PairFixture p;
        p.f.out8(0x20, 0x11);
        p.f.out8(0x21, 0x08);
        p.f.out8(0x21, 0x04);
        p.f.out8(0x21, 0x01);
        p.f.out8(0x21, 0x00);
        p.Raise(3);
        p.f.out8(0x20, c.icw1);
        EXPECT_EQ(p.A().icwf, c.expected) << int(c.icw1);
        // ICW1 forgets the request and the mask.
        EXPECT_EQ(p.A().irr, 0);
        EXPECT_EQ(p.A().latch[3], 0);
        p.Raise(3);
        for (int i = 0; i < c.words; ++i) {
            u32 vector = 0;
            // No request is presented while an ICW is still expected.
            EXPECT_FALSE(p.f.Acknowledge(&vector)) << int(c.icw1) << " word " << i;
            p.f.out8(0x21, static_cast<u8>(0x48 + i));
        }
        EXPECT_EQ(p.A().icwf, 0);
        EXPECT_EQ(p.A().ivi, 0x48);
        p.f.out8(0x21, 0xF7);
        EXPECT_EQ(p.A().imr, 0xF7) << "the byte after the ICWs is the mask";
        EXPECT_EQ(p.f.in8(0x21), 0xF7);
    }
}

TEST(Pic8259, RequestLatchIsAnEdge) {
    PairFixture p;
    p.InitAt();
    CPic8259* a = p.pair->Master();
    EXPECT_TRUE(a->SetInterruptLine(5, true));
    EXPECT_FALSE(a->SetInterruptLine(5, true)) << "already latched";
    EXPECT_TRUE(a->SetInterruptLine(5, false));
    EXPECT_FALSE(a->SetInterruptLine(5, false)) << "latch 0";
    EXPECT_TRUE(a->SetInterruptLine(5, true));
    u32 vector = 0;
    EXPECT_TRUE(p.f.Acknowledge(&vector));
    EXPECT_EQ(vector, 0x0Du);
    EXPECT_EQ(p.A().irr, 0);
    EXPECT_TRUE(a->SetInterruptLine(5, true)) << "consumed: a new raise is a new request";
    EXPECT_FALSE(a->IsInterruptPending(4));
    EXPECT_TRUE(a->IsInterruptPending(5));
    EXPECT_TRUE(a->IsInterruptPending(static_cast<u32>(-1)));
}

// Every OCW2 command from one starting point: base 0, ISR bits 1 and 4.
TEST(Pic8259, Ocw2Commands) {
    struct Case {
        u8 ocw2;
        bool rotateBefore;
        i32 isr;
        i32 mpi;
        bool rotateAfter;
    };
    const Case cases[] = {
        {0x00, true, 0x12, 0, false},   // rotate in AEOI, clear
        {0x20, false, 0x10, 0, false},  // non-specific EOI: highest in service (1)
        {0x20, true, 0x10, 2, true},    // ... with rotation the base follows it
        {0x40, false, 0x12, 0, false},  // no operation
        {0x64, false, 0x02, 0, false},  // specific EOI of 4
        {0x64, true, 0x02, 5, true},    // ... with rotation
        {0x80, false, 0x12, 0, true},   // rotate in AEOI, set
        {0xA0, false, 0x10, 2, false},  // rotate on non-specific EOI
        {0xC2, false, 0x12, 3, false},  // set priority: 2 lowest
        {0xE4, false, 0x02, 5, false},  // rotate on specific EOI
    };
    for (const Case& c : cases) {
        PairFixture p;
        p.InitAt();
        CPic8259* a = p.pair->Master();
        p.Raise(1);
        p.Raise(4);
        u32 vector = 0;
        ASSERT_TRUE(p.f.Acknowledge(&vector));
        // Level 4 is presented in special mask mode only; force it in.
        p.f.out8(0x20, 0x68);
        ASSERT_TRUE(p.f.Acknowledge(&vector));
        p.f.out8(0x20, 0x48);
        ASSERT_EQ(p.A().isr, 0x12);
        if (c.rotateBefore) p.f.out8(0x20, 0x80);
        p.f.out8(0x20, c.ocw2);
        EXPECT_EQ(p.A().isr, c.isr) << std::hex << int(c.ocw2);
        EXPECT_EQ(p.A().mpi, c.mpi) << std::hex << int(c.ocw2);
        EXPECT_EQ((p.A().wmd & CPic8259::kModeRotate) != 0, c.rotateAfter) << std::hex << int(c.ocw2);
        EXPECT_EQ(p.A().ocw2, c.ocw2);
        (void)a;
    }
}

TEST(Pic8259, RotateOnNonSpecificEoiWithNothingInServiceAdvancesTheBase) {
    PairFixture p;
    p.InitAt();
    p.f.out8(0x20, 0xC5);  // base 6
    p.f.out8(0x20, 0xA0);
    EXPECT_EQ(p.A().mpi, 7);
}

TEST(Pic8259, PriorityAndAcknowledge) {
    PairFixture p;
    p.InitAt();
    u32 vector = 0, line = 0;
    u64 address = 0;
    // Level 0 in service holds back level 5 until its EOI.
    p.Raise(0);
    ASSERT_TRUE(p.f.Acknowledge(&vector, &line, &address));
    EXPECT_EQ(vector, 8u);
    EXPECT_EQ(address, 0x20u);
    EXPECT_EQ(line, 0u);
    p.Raise(5);
    EXPECT_FALSE(p.f.Acknowledge(&vector));
    // Special mask mode lets it through.
    p.f.out8(0x20, 0x68);
    EXPECT_TRUE(p.f.Acknowledge(&vector));
    EXPECT_EQ(vector, 0x0Du);
    p.f.out8(0x20, 0x48);
    p.f.out8(0x20, 0x20);
    p.f.out8(0x20, 0x20);
    EXPECT_EQ(p.A().isr, 0);
    // Set priority 2: level 3 highest, level 2 lowest.
    p.f.out8(0x20, 0xC2);
    EXPECT_EQ(p.A().mpi, 3);
    p.Raise(1);
    p.Raise(3);
    EXPECT_TRUE(p.f.Acknowledge(&vector));
    EXPECT_EQ(vector, 0x0Bu);
    EXPECT_EQ(p.A().isr, 0x08);
    // Level 1 ranks below level 3 from base 3.
    EXPECT_FALSE(p.f.Acknowledge(&vector));
}

TEST(Pic8259, AutomaticEoi) {
    for (bool rotate : {false, true}) {
        PairFixture p;
        p.InitAt(0x03);
        if (rotate) p.f.out8(0x20, 0x80);
        p.Raise(4);
        u32 vector = 0;
        ASSERT_TRUE(p.f.Acknowledge(&vector));
        EXPECT_EQ(p.A().isr, 0) << "AEOI leaves ISR alone";
        EXPECT_EQ(p.A().mpi, rotate ? 5 : 0);
    }
}

// 8080/8085 mode (ICW4 bit 0 clear): the CALL address from ICW1 and ICW2.
TEST(Pic8259, Mode8080Addresses) {
    struct Case {
        u8 icw1;
        u8 icw2;
        u32 level;
        u64 address;
    };
    const Case cases[] = {
        {0x16 | 0xE0, 0x12, 3, 0x12E0 + 3 * 4},  // interval 4
        {0x12 | 0x40, 0x34, 5, 0x3440 + 5 * 8},  // interval 8
        {0x12, 0x00, 0, 0x0000},
    };
    for (const Case& c : cases) {
        PairFixture p;
        p.f.out8(0x20, c.icw1);
        p.f.out8(0x21, c.icw2);
        p.f.out8(0x21, 0x00);
        p.Raise(c.level);
        u32 vector = 0, line = 0;
        u64 address = 0;
        ASSERT_TRUE(p.f.Acknowledge(&vector, &line, &address));
        EXPECT_EQ(vector, c.level);
        EXPECT_EQ(address, c.address) << std::hex << int(c.icw1);
    }
}

TEST(Pic8259, LookAndConsumeAgree) {
    PairFixture p;
    p.InitAt();
    p.Raise(6);
    p.Raise(11);
    emu::CInterruptBus* bus = p.f.Bus();
    for (int i = 0; i < 2; ++i) {
        u32 l0 = 9, v0 = 9, l1 = 0, v1 = 0;
        u64 a0 = 9, a1 = 0;
        ASSERT_TRUE(bus->AcknowledgeInterrupt(false, &l0, &v0, &a0));
        const CPic8259::Registers before = p.A();
        ASSERT_TRUE(bus->AcknowledgeInterrupt(false, &l1, &v1, &a1));
        EXPECT_EQ(p.A().irr, before.irr) << "a look changes nothing";
        EXPECT_EQ(p.A().isr, before.isr);
        ASSERT_TRUE(bus->AcknowledgeInterrupt(true, &l1, &v1, &a1));
        EXPECT_EQ(l0, l1);
        EXPECT_EQ(v0, v1);
        EXPECT_EQ(a0, a1);
        p.f.out8(0xA0, 0x20);
        p.f.out8(0x20, 0x20);
    }
}

TEST(Pic8259, PollAndReadSelect) {
    PairFixture p;
    p.InitAt();
    p.Raise(3);
    p.f.out8(0x20, 0x0C);
    EXPECT_EQ(p.f.in8(0x20, true), 0x00) << "a peek in poll mode finds nothing";
    EXPECT_NE(p.A().wmd & CPic8259::kModePoll, 0);
    EXPECT_EQ(p.f.in8(0x20), 0x83);
    EXPECT_EQ(p.A().wmd & CPic8259::kModePoll, 0);
    EXPECT_EQ(p.A().irr, 0x08) << "poll keeps the request";
    EXPECT_EQ(p.A().isr, 0);
    p.f.out8(0x21, 0xFF);
    p.f.out8(0x20, 0x0C);
    EXPECT_EQ(p.f.in8(0x20), 0x00) << "no unmasked request";
    p.f.out8(0x21, 0x00);
    p.f.out8(0x20, 0x0B);
    u32 vector = 0;
    ASSERT_TRUE(p.f.Acknowledge(&vector));
    EXPECT_EQ(p.f.in8(0x20), 0x08) << "ISR";
    p.Raise(6);
    p.f.out8(0x20, 0x0A);
    EXPECT_EQ(p.f.in8(0x20), 0x40) << "IRR";
    // Wider accesses are not the controller's: the port space splits them
    // into bytes, so the even port sees IRR and the odd port the mask.
    EXPECT_EQ(p.f.in16(0x20), 0x0040);
}

TEST(AtPicPair, Cascade) {
    PairFixture p;
    p.InitAt();
    // IRQ 2 is the slave's input 1: the pair answers with the slave's latch.
    EXPECT_TRUE(p.Raise(2));
    EXPECT_EQ(p.A().irr, 0x04);
    EXPECT_EQ(p.B().irr, 0x02);
    EXPECT_FALSE(p.Raise(2)) << "slave input 1 already latched";
    p.pair->Slave()->SetInterruptLine(1, false);
    p.pair->Master()->SetInterruptLine(2, false);

    EXPECT_TRUE(p.Raise(12));
    EXPECT_EQ(p.B().irr, 0x10);
    EXPECT_EQ(p.A().irr, 0x04);
    u32 vector = 0, line = 0;
    u64 address = 0;
    ASSERT_TRUE(p.f.Acknowledge(&vector, &line, &address));
    EXPECT_EQ(line, 4u) << "the slave's own level";
    EXPECT_EQ(vector, 0x74u);
    EXPECT_EQ(address, 0x74u * 4);
    EXPECT_EQ(p.A().isr, 0x04);
    EXPECT_EQ(p.B().isr, 0x10);
    // Lowering the consumed slave line changes nothing on the master.
    const i32 masterIrr = p.A().irr;
    EXPECT_FALSE(p.Lower(12));
    EXPECT_EQ(p.A().irr, masterIrr);
    p.f.out8(0xA0, 0x20);
    p.f.out8(0x20, 0x20);

    // Two slave requests: the master's level 2 latches again at once.
    p.Raise(14);
    p.Raise(15);
    ASSERT_TRUE(p.f.Acknowledge(&vector));
    EXPECT_EQ(vector, 0x76u);
    EXPECT_EQ(p.A().irr & 0x04, 0x04);
    EXPECT_EQ(p.B().irr, 0x80);

    EXPECT_FALSE(p.Raise(16));
    EXPECT_FALSE(p.pair->IsInterruptPending(16));
    EXPECT_TRUE(p.pair->IsInterruptPending(15));
    EXPECT_FALSE(p.pair->IsInterruptPending(13));
    EXPECT_EQ(p.f.irq->Raises(16), 1) << "the probe saw the line the pair refused";
}

TEST(AtPicPair, RaisedLineBreaksTheSliceEvenWhenNobodyTakesIt) {
    PairFixture p;
    const int before = p.f.cpu.breaks;
    EXPECT_FALSE(p.Raise(20));
    EXPECT_EQ(p.f.cpu.breaks, before + 1);
}

// ---- state ------------------------------------------------------------------

using namespace state_bytes;

Bytes I32(const char* name, i32 v) {
    const u32 u = static_cast<u32>(v);
    return Field(name, 0x43, {static_cast<u8>(u), static_cast<u8>(u >> 8), static_cast<u8>(u >> 16),
                              static_cast<u8>(u >> 24)});
}

TEST(Pic8259, StateGolden) {
    PairFixture p;
    p.InitAt();
    p.Raise(3);
    p.f.out8(0x21, 0xF0);
    const Bytes expected = Join({DeviceBase(), Begin("_INTRD"), U8Field("VER", 0), End("_INTRD"),
                                 U8Field("VER", 0), I32("IRR", 0x08), I32("ISR", 0), I32("IMR", 0xF0),
                                 I32("IRR0", 0), I32("IRR1", 0), I32("IRR2", 0), I32("IRR3", 1), I32("IRR4", 0),
                                 I32("IRR5", 0), I32("IRR6", 0), I32("IRR7", 0), I32("ICW1", 0x11),
                                 I32("ICW2", 0x08), I32("ICW3", 0x04), I32("ICW4", 0x01), I32("ICWF", 0),
                                 I32("OCW1", 0xF0), I32("OCW2", 0), I32("OCW3", 0), I32("MPI", 0), I32("IVI", 0x08),
                                 I32("PRM", 2), I32("WMD", 0)});
    EXPECT_EQ(CDeviceFixture::SaveOwn(p.pair->Master()), expected);
    // The pair itself holds only the base block.
    EXPECT_EQ(CDeviceFixture::SaveOwn(p.pair),
              Join({DeviceBase(), Begin("_INTRD"), U8Field("VER", 0), End("_INTRD")}));
    // A round trip through the whole pair.
    const Bytes tree = CDeviceFixture::Save(p.pair);
    p.f.out8(0x20, 0x13);
    p.f.out8(0xA0, 0xC4);
    p.Raise(9);
    ASSERT_TRUE(CDeviceFixture::Load(p.pair, tree));
    EXPECT_EQ(CDeviceFixture::Save(p.pair), tree);
}

// One bad field each: the load is refused with an error line and the
// controller saves exactly as before.
TEST(Pic8259, MalformedStatesAreRefused) {
    struct Case {
        const char* field;
        i32 value;
    };
    const Case cases[] = {
        {"MPI", 8}, {"MPI", -1}, {"PRM", 1}, {"PRM", 4}, {"IRR3", 2}, {"IRR5", 1} /* IRR bit 5 clear */,
        {"IRR", 0x100},
    };
    for (const Case& c : cases) {
        PairFixture p;
        p.InitAt();
        p.Raise(3);
        Bytes state = CDeviceFixture::SaveOwn(p.pair->Master());
        // Patch the field's value in place: find its record.
        const Bytes record = I32(c.field, c.field[0] == 'I' && c.field[3] == '3' ? 1 : 0);
        Bytes original = record;
        if (std::string(c.field) == "PRM") original = I32("PRM", 2);
        if (std::string(c.field) == "IRR") original = I32("IRR", 0x08);
        auto at = std::search(state.begin(), state.end(), original.begin(), original.end());
        ASSERT_NE(at, state.end()) << c.field;
        const Bytes bad = I32(c.field, c.value);
        std::copy(bad.begin(), bad.end(), at);
        const Bytes before = CDeviceFixture::SaveOwn(p.pair->Master());
        const size_t lines = p.f.ConsoleLines().size();
        EXPECT_FALSE(CDeviceFixture::LoadOwn(p.pair->Master(), state)) << c.field;
        EXPECT_GT(p.f.ConsoleLines().size(), lines) << c.field;
        EXPECT_TRUE(p.f.ConsoleHas(c.field)) << c.field;
        EXPECT_EQ(CDeviceFixture::SaveOwn(p.pair->Master()), before) << c.field;
    }
}

// The base alone: registered by its start, it takes no line and presents
// nothing; one whose device start fails is not registered.
class CBareController : public emu::CInterruptController {
public:
    bool IsInterruptPending(u32) override { return false; }
};
class CFailingChild : public emu::CDevice {
public:
    bool Start(int*) override { return false; }
};

TEST(InterruptController, BaseRegistersAndAnswersNothing) {
    CDeviceFixture f;
    auto* bare = f.Add(new CBareController, "BARE");
    auto* failing = f.Add(new CBareController, "FAILING");
    failing->AddChild(new CFailingChild, "CHILD");
    failing->SetEnabled(false);
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.Bus()->GetSourceCount(), 2) << "the probe and the bare controller";
    EXPECT_FALSE(f.Bus()->SetInterruptLine(4, true));
    u32 line = 0, vector = 0;
    u64 address = 0;
    EXPECT_FALSE(f.Bus()->AcknowledgeInterrupt(false, &line, &vector, &address));
    // Started on its own, the failing one stays off the bus.
    f.machine.GetInterruptBus()->RemoveSource(static_cast<emu::CInterruptSourceInterface*>(bare));
    failing->SetEnabled(true);
    failing->SetComputer(&f.machine, f.Clock(), f.machine.GetMemoryMap(), f.machine.GetPortSpace(), f.Bus(),
                         nullptr, nullptr, nullptr, nullptr);
    int value = 0;
    EXPECT_FALSE(failing->Start(&value));
    EXPECT_EQ(f.Bus()->GetSourceCount(), 1);
}

TEST(InterruptController, InterruptBlockVersionMustBeZero) {
    PairFixture p;
    Bytes state = CDeviceFixture::SaveOwn(p.pair);
    const Bytes good = Join({Begin("_INTRD"), U8Field("VER", 0)});
    auto at = std::search(state.begin(), state.end(), good.begin(), good.end());
    ASSERT_NE(at, state.end());
    *(at + static_cast<long>(good.size()) - 1) = 1;
    EXPECT_FALSE(CDeviceFixture::LoadOwn(p.pair, state));
}

}  // namespace
