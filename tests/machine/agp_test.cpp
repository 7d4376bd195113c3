// AGP bridges on the fixture's PCI bus: identity by kind, the type-1 header
// values they force, register 40h from kind 4 on, and their record.
#include <gtest/gtest.h>

#include <memory>

#include "machine/agp_bridge.h"
#include "tests/framework/state_bytes.h"
#include "tests/machine/pci_fixture.h"

namespace {

using pci_fixture::Bytes;
using pci_fixture::CTestMachine;
using namespace state_bytes;

// Puts one AGP bridge of a chosen kind at 1.0 of a fixture machine and compares what configuration
// reads return with tables of expected values. Read and Write go through the machine, while the
// bridge pointer gives the tests direct access to the register field and to save and load. The
// kind has to be set in the build callback, since it decides both the identity and whether the
// start succeeds. Each table row builds its own machine, so that no write carries over to the next
// row.
struct Agp {
    emu::CAgpBridge* bridge = nullptr;
    std::unique_ptr<CTestMachine> m;

    explicit Agp(i32 kind) {
        m = pci_fixture::Started([&](CTestMachine& machine) {
            bridge = new emu::CAgpBridge;
            bridge->agpKind = kind;
            bridge->deviceNumber = 1;
            return machine.board->AddChild(bridge, "AGP");
        });
    }
    u32 Read(int reg, int size) { return m->ReadConfig(1, 0, reg, size); }
    void Write(int reg, int size, u32 value) { m->WriteConfig(1, 0, reg, size, value); }
};

TEST(AgpBridge, HeadersCarryTheIdentityOfTheirKind) {
    struct Case {
        i32 kind;
        // Device id in the high half, vendor id in the low half: 0x71918086 is device 7191h of
        // vendor 8086h.
        u32 ids;
        u16 status;
        u8 revision;
        u16 bridgeControl;
    };
    const Case cases[] = {
        {0, 0x71818086, 0x02A0, 0x00, 0x0000}, {1, 0x71818086, 0x02A0, 0x00, 0x0000},
        {2, 0x71918086, 0x0220, 0x02, 0x0080}, {3, 0x71918086, 0x0220, 0x02, 0x0080},
        {4, 0x11318086, 0x0020, 0x02, 0x0000}, {5, 0x250F8086, 0x0020, 0x03, 0x0000},
        {6, 0x1A238086, 0x0020, 0x00, 0x0000}, {7, 0x1A318086, 0x00A0, 0x03, 0x0000},
        {8, 0x25718086, 0x00A0, 0x02, 0x0000}, {9, 0x25798086, 0x00A0, 0x02, 0x0000},
    };
    for (const Case& c : cases) {
        Agp a(c.kind);
        EXPECT_EQ(a.Read(0x00, 4), c.ids) << c.kind;
        EXPECT_EQ(a.Read(0x06, 2), c.status) << c.kind;
        // Revision, programming interface 00h, sub-class 04h, class 06h.
        EXPECT_EQ(a.Read(0x08, 4), 0x06040000u | c.revision) << c.kind;
        // Header type 01h marks a PCI-to-PCI bridge, which gives the registers from 18h on their
        // bridge meaning.
        EXPECT_EQ(a.Read(0x0E, 1), 0x01u) << c.kind;
        // I/O base, secondary status, memory base and prefetchable base do not depend on the kind,
        // so they are constants here and not columns of the table.
        EXPECT_EQ(a.Read(0x1C, 1), 0xF0u) << c.kind;
        EXPECT_EQ(a.Read(0x1E, 2), 0x02A0u) << c.kind;
        EXPECT_EQ(a.Read(0x20, 2), 0xFFF0u) << c.kind;
        EXPECT_EQ(a.Read(0x24, 2), 0xFFF0u) << c.kind;
        EXPECT_EQ(a.Read(0x3E, 2), c.bridgeControl) << c.kind;
    }
    EXPECT_STREQ(emu::CAgpBridge().GetName().c_str(), "NBAGPIBR");
    // The subclasses differ here by the kind they preset: 2 for the 440BX selects the 7191h row
    // above. No machine is needed to read it.
    EXPECT_EQ(emu::CAgpBridge440Lx().agpKind, 0);
    EXPECT_EQ(emu::CAgpBridge440Bx().agpKind, 2);
    EXPECT_EQ(emu::CAgpBridgeI815().agpKind, 4);
    EXPECT_EQ(emu::CAgpBridge845().agpKind, 7);
    EXPECT_EQ(emu::CAgpBridgeI865().agpKind, 8);
}

// Adding the bridge and building the devices still succeed with kind 10; the kind is refused only
// at start.
TEST(AgpBridge, AKindAboveNineFailsTheBusStart) {
    auto m = std::make_unique<CTestMachine>([](CTestMachine& machine) {
        auto* bridge = new emu::CAgpBridge;
        bridge->agpKind = 10;
        return machine.board->AddChild(bridge, "AGP");
    });
    ASSERT_TRUE(m->BuildDevices());
    int info = 0;
    EXPECT_FALSE(m->Start(&info));
}

TEST(AgpBridge, CommandBarsAndRomBaseReadZeroAfterAnyWrite) {
    struct Case {
        int reg;
        int size;
        u32 value;
        u32 expected;
    };
    // The secondary and subordinate bus numbers at 19h and 1Ah keep what is written, which shows
    // that writes do reach the bridge when the other rows read zero.
    const Case cases[] = {
        {0x04, 2, 0xFFFF, 0x0000},         {0x10, 4, 0xFFFFFFFF, 0x00000000}, {0x14, 4, 0xFFFFFFFF, 0x00000000},
        {0x38, 4, 0xFFFFFFFF, 0x00000000}, {0x19, 1, 0x05, 0x05},             {0x1A, 1, 0x07, 0x07},
        // Primary bus number and capabilities pointer are vetoed.
        {0x18, 1, 0x03, 0x00},             {0x34, 1, 0x40, 0x00},
        // Secondary status: bits 8 and 11-15 are write-one-to-clear.
        {0x1E, 2, 0xFFFF, 0x0000},
    };
    for (const Case& c : cases) {
        Agp a(2);
        a.Write(c.reg, c.size, c.value);
        EXPECT_EQ(a.Read(c.reg, c.size), c.expected) << std::hex << c.reg;
    }
}

TEST(AgpBridge, Register40hExistsFromKindFourOn) {
    struct Case {
        i32 kind;
        u32 afterWrite;
    };
    // Of the FFh written, only bit 0 sticks from kind 4 on; kinds 0 and 2 keep nothing.
    const Case cases[] = {{0, 0x00}, {2, 0x00}, {4, 0x01}, {7, 0x01}, {8, 0x01}};
    for (const Case& c : cases) {
        Agp a(c.kind);
        a.Write(0x40, 1, 0xFF);
        EXPECT_EQ(a.Read(0x40, 1), c.afterWrite) << c.kind;
        EXPECT_EQ(a.bridge->reg40, c.afterWrite) << c.kind;
        // The bridge is called directly because the result wanted is whether it accepts the
        // access, not the value; out is not examined.
        u32 out = 0;
        // A word at 40h: refused from kind 4 on, and by the header below it.
        EXPECT_FALSE(a.bridge->ReadConfig(0x40, 2, &out, a.bridge->configSpace, 0, 0, false)) << c.kind;
    }
}

TEST(AgpBridge, RecordHoldsRegister40hAndLoadsIntoAFreshBridge) {
    const Bytes expected = Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", {0x01})});
    {
        Agp a(7);
        a.Write(0x40, 1, 0x01);
        EXPECT_EQ(pci_fixture::SaveObject(*a.bridge), expected);
    }
    {
        Agp fresh(7);
        ASSERT_TRUE(pci_fixture::LoadObject(*fresh.bridge, expected));
        EXPECT_EQ(fresh.Read(0x40, 1), 0x01u);
    }
    const Bytes bad[] = {
        Join({DeviceBase(), U8Field("VER", 1), BlockField("PCIR", {0x01})}),
        Join({DeviceBase(), U8Field("VER", 0), BlockField("PCIR", {0x01, 0x00})}),
    };
    Agp other(7);
    // Both records carry 01h for the register, so a reg40 still at 0 shows that a refused record
    // leaves nothing behind.
    for (const Bytes& record : bad) {
        EXPECT_FALSE(pci_fixture::LoadObject(*other.bridge, record));
        EXPECT_EQ(other.bridge->reg40, 0);
    }
}

}  // namespace
