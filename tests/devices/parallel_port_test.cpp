// The parallel port through its ports: power-on registers, the control
// write's forced and cleared bits, byte-only decoding, placement by base
// port (also after a load) and the saved section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/parallel_port.h"
#include "framework/port_space.h"
#include "tests/devices/device_fixture.h"
#include "tests/framework/state_bytes.h"

namespace {

using device_fixture::Bytes;
using device_fixture::CDeviceFixture;
namespace sb = state_bytes;

Bytes U16F(const char* tag, u16 v) { return sb::Field(tag, 0x01, {static_cast<u8>(v), static_cast<u8>(v >> 8)}); }

// The section as its layout gives it: "VER", then "DAT" holding the six
// register bytes as one block and the base port.
Bytes PortSection(const Bytes& regs, u16 base) {
    return sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0), sb::Begin("DAT"), sb::BlockField("COR", regs),
                     U16F("BPR", base), sb::End("DAT")});
}

const Bytes kPowerOn = {0x00, 0x0F, 0xC4, 0x00, 0x00, 0x11};

// Accesses the ports decline, as the port space offers them to the
// machine's fallback before it splits them.
struct Declined {
    std::vector<u32> reads;
    std::vector<u32> writes;
};

struct PortFixture : CDeviceFixture {
    explicit PortFixture(u16 thirdBase = 0x3BC) {
        lpt1 = Add(new emu::CParallelPort, "LPT12841");
        lpt1->SetBasePort(0x378);
        lpt2 = Add(new emu::CParallelPort, "LPT12842");
        lpt2->SetBasePort(0x278);
        other = Add(new emu::CParallelPort, "LPT3");
        other->SetBasePort(thirdBase);
        EXPECT_TRUE(Start());
        emu::CPortSpace* ports = machine.GetPortSpace();
        ports->fallbackReadContext = &declined;
        ports->fallbackReadHandler = [](void* context, u32, u32 size, void*, bool) {
            static_cast<Declined*>(context)->reads.push_back(size);
            return false;
        };
        ports->fallbackWriteContext = &declined;
        ports->fallbackWriteHandler = [](void* context, u32, u32 size, const void*) {
            static_cast<Declined*>(context)->writes.push_back(size);
            return false;
        };
    }

    emu::CParallelPort* lpt1 = nullptr;
    emu::CParallelPort* lpt2 = nullptr;
    emu::CParallelPort* other = nullptr;
    Declined declined;
};

TEST(ParallelPort, RegisterAccesses) {
    PortFixture f;
    // port, value to write (-1 none), value read back afterwards
    struct Case {
        const char* what;
        u32 port;
        int write;
        u8 read;
    };
    const Case cases[] = {
        {"data after start", 0x378, -1, 0x00},
        {"status after start", 0x379, -1, 0x0F},
        {"control after start", 0x37A, -1, 0xC4},
        {"EPP address after start", 0x37B, -1, 0x00},
        {"EPP data after start", 0x37C, -1, 0x00},
        {"second port's status", 0x279, -1, 0x0F},
        {"second port's control", 0x27A, -1, 0xC4},
        {"control 00h gets bits 6-7", 0x37A, 0x00, 0xC0},
        {"control 3Fh loses bit 5", 0x37A, 0x3F, 0xDF},
        {"control FFh", 0x37A, 0xFF, 0xDF},
        {"control 20h", 0x37A, 0x20, 0xC0},
        {"status is not writable", 0x379, 0xA5, 0x0F},
        {"data", 0x378, 0x55, 0x55},
        {"EPP address", 0x37B, 0x12, 0x12},
        {"EPP data at 37Dh", 0x37D, 0x34, 0x34},
        {"EPP data seen at 37Ch", 0x37C, -1, 0x34},
        {"EPP data seen at 37Fh", 0x37F, -1, 0x34},
        {"EPP data at 37Fh", 0x37F, 0x9A, 0x9A},
        {"EPP data seen at 37Eh", 0x37E, -1, 0x9A},
        {"first port's writes leave the second's data", 0x278, -1, 0x00},
        {"second port's control", 0x27A, 0x0A, 0xCA},
        {"first port's control kept", 0x37A, -1, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write >= 0) f.out8(c.port, static_cast<u8>(c.write));
        EXPECT_EQ(f.in8(c.port), c.read);
    }
    EXPECT_TRUE(f.declined.reads.empty());
    EXPECT_TRUE(f.declined.writes.empty());
    // The sixth register is not reachable through the ports.
    EXPECT_EQ(f.lpt1->GetRegisters().regs[emu::CParallelPort::kExtra], 0x11);
    EXPECT_EQ(f.lpt1->GetMode(), 0u);
}

TEST(ParallelPort, WideAccessesAreDeclined) {
    PortFixture f;
    f.out8(0x378, 0x5A);
    // Declined by the port, the word is read as two bytes: status high.
    EXPECT_EQ(f.in16(0x378), 0x0F5A);
    EXPECT_EQ(f.declined.reads, std::vector<u32>{2});
    // A dword: declined whole, then as two words, each declined too.
    EXPECT_EQ(f.in32(0x378), 0x00C40F5Au);
    EXPECT_EQ(f.declined.reads, (std::vector<u32>{2, 4, 2, 2}));
    // A word write lands as data 34h, then a status write that changes
    // nothing.
    f.out16(0x378, 0x1234);
    EXPECT_EQ(f.declined.writes, std::vector<u32>{2});
    EXPECT_EQ(f.in8(0x378), 0x34);
    EXPECT_EQ(f.in8(0x379), 0x0F);
    // The handler itself answers only one-byte accesses.
    u8 buffer[4] = {};
    EXPECT_FALSE(emu::CParallelPort::ReadPort(f.lpt1, 0x378, 2, buffer, false));
    EXPECT_FALSE(emu::CParallelPort::WritePort(f.lpt1, 0x378, 4, buffer));
    EXPECT_TRUE(emu::CParallelPort::ReadPort(f.lpt1, 0x378, 1, buffer, true));
    EXPECT_EQ(buffer[0], 0x34);
}

TEST(ParallelPort, PlacementFollowsTheBasePort) {
    // 3BCh and FFFFh are not multiples of 8: no port is claimed, and the
    // start succeeds.
    for (const u16 base : {u16{0x3BC}, u16{0xFFFF}}) {
        SCOPED_TRACE(base);
        PortFixture f(base);
        EXPECT_TRUE(f.other->started);
        EXPECT_EQ(f.other->GetPlacedBase(), emu::CParallelPort::kNoPort);
        size_t probed = 0;
        for (u32 port = base & ~7u; port < (base & ~7u) + 16 && port <= 0xFFFF; ++port, ++probed)
            EXPECT_EQ(f.in8(port), 0xFF) << port;
        EXPECT_EQ(f.declined.reads.size(), probed);
        EXPECT_EQ(probed, base == 0xFFFF ? 8u : 16u);
    }
    // The last eight ports of the space can hold a port.
    PortFixture f(0xFFF8);
    EXPECT_EQ(f.other->GetPlacedBase(), 0xFFF8u);
    EXPECT_EQ(f.in8(0xFFF9), 0x0F);
    EXPECT_EQ(f.in8(0xFFFF), 0x00);
    // Stop leaves every port it held.
    f.other->Stop();
    EXPECT_EQ(f.in8(0xFFF9), 0xFF);
    EXPECT_EQ(f.in8(0x379), 0x0F);
}

TEST(ParallelPort, StateGolden) {
    PortFixture f;
    EXPECT_EQ(f.SaveOwn(f.lpt1), PortSection(kPowerOn, 0x378));
    f.out8(0x378, 0xA1);
    f.out8(0x37A, 0x25);
    f.out8(0x37B, 0x7E);
    f.out8(0x37E, 0x3C);
    EXPECT_EQ(f.SaveOwn(f.lpt1), PortSection({0xA1, 0x0F, 0xC5, 0x7E, 0x3C, 0x11}, 0x378));
    EXPECT_EQ(f.SaveOwn(f.other), PortSection(kPowerOn, 0x3BC));
    // A restart brings the power-on registers back and keeps the base.
    f.Stop();
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.SaveOwn(f.lpt1), PortSection(kPowerOn, 0x378));
}

TEST(ParallelPort, StateLoadsIntoAFreshMachine) {
    Bytes saved;
    {
        PortFixture f;
        f.out8(0x278, 0x42);
        f.out8(0x27A, 0x01);
        saved = f.SaveOwn(f.lpt2);
    }
    PortFixture g;
    ASSERT_TRUE(g.LoadOwn(g.lpt2, saved));
    EXPECT_EQ(g.SaveOwn(g.lpt2), saved);
    EXPECT_EQ(g.in8(0x278), 0x42);
    EXPECT_EQ(g.in8(0x27A), 0xC1);
    // The loaded sixth register and the status come back as saved.
    ASSERT_TRUE(g.LoadOwn(g.lpt2, PortSection({1, 2, 3, 4, 5, 6}, 0x278)));
    EXPECT_EQ(g.in8(0x279), 0x02);
    EXPECT_EQ(g.lpt2->GetRegisters().regs[emu::CParallelPort::kExtra], 6);
}

TEST(ParallelPort, LoadMovesTheWindowToTheLoadedBase) {
    PortFixture f;
    // Another device took 37Fh over after the port was placed.
    emu::CPortSpace* ports = f.machine.GetPortSpace();
    int taken = 0;
    ASSERT_TRUE(ports->SetReadHandler(0x37F, &taken, [](void* context, u32, u32, void* buffer, bool) {
        ++*static_cast<int*>(context);
        *static_cast<u8*>(buffer) = 0x77;
        return true;
    }));
    const Bytes moved = PortSection({0x99, 0x0F, 0xC4, 0x00, 0x00, 0x11}, 0x2F0);
    ASSERT_TRUE(f.LoadOwn(f.lpt1, moved));
    EXPECT_EQ(f.lpt1->GetPlacedBase(), 0x2F0u);
    EXPECT_EQ(f.in8(0x2F0), 0x99);
    EXPECT_EQ(f.in8(0x2F2), 0xC4);
    f.out8(0x2F7, 0x21);
    EXPECT_EQ(f.in8(0x2F4), 0x21);
    // The old ports are free, except the one another device holds.
    f.declined.reads.clear();
    EXPECT_EQ(f.in8(0x378), 0xFF);
    EXPECT_EQ(f.in8(0x37E), 0xFF);
    EXPECT_EQ(f.declined.reads.size(), 2u);
    EXPECT_EQ(f.in8(0x37F), 0x77);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(f.SaveOwn(f.lpt1), PortSection({0x99, 0x0F, 0xC4, 0x00, 0x21, 0x11}, 0x2F0));
    // A base that is not a multiple of 8 leaves no window.
    ASSERT_TRUE(f.LoadOwn(f.lpt1, PortSection(kPowerOn, 0x2F4)));
    EXPECT_EQ(f.lpt1->GetPlacedBase(), emu::CParallelPort::kNoPort);
    EXPECT_EQ(f.in8(0x2F1), 0xFF);
    // The next start places the port at the loaded base.
    ASSERT_TRUE(f.LoadOwn(f.lpt1, PortSection(kPowerOn, 0x3E8)));
    f.Stop();
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.in8(0x3E9), 0x0F);
    EXPECT_EQ(f.in8(0x379), 0xFF);
}

TEST(ParallelPort, MalformedStatesAreRefusedWhole) {
    const Bytes head = sb::Join({sb::DeviceBase(), sb::U8Field("VER", 0)});
    const Bytes body = sb::Join({sb::BlockField("COR", kPowerOn), U16F("BPR", 0x2F0)});
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"version 1", sb::Join({sb::DeviceBase(), sb::U8Field("VER", 1), sb::Begin("DAT"), body, sb::End("DAT")})},
        {"no section start", sb::Join({head, body, sb::End("DAT")})},
        {"section of another name", sb::Join({head, sb::Begin("DAX"), body, sb::End("DAT")})},
        {"registers of 5 bytes", sb::Join({head, sb::Begin("DAT"), sb::BlockField("COR", {0, 0x0F, 0xC4, 0, 0}),
                                           U16F("BPR", 0x2F0), sb::End("DAT")})},
        {"registers of 7 bytes",
         sb::Join({head, sb::Begin("DAT"), sb::BlockField("COR", {0, 0x0F, 0xC4, 0, 0, 0x11, 0}), U16F("BPR", 0x2F0),
                   sb::End("DAT")})},
        {"base port as a byte",
         sb::Join({head, sb::Begin("DAT"), sb::BlockField("COR", kPowerOn), sb::U8Field("BPR", 0xF0), sb::End("DAT")})},
        {"no section end", sb::Join({head, sb::Begin("DAT"), body})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortFixture f;
        f.out8(0x378, 0x66);
        const Bytes before = f.SaveOwn(f.lpt1);
        f.console.Clear();
        EXPECT_FALSE(f.LoadOwn(f.lpt1, c.bytes));
        const auto lines = f.ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("[ERROR] Device \"LPT12841\"", 0), 0u) << lines[0];
        EXPECT_EQ(f.SaveOwn(f.lpt1), before);
        // The window stays at 378h.
        EXPECT_EQ(f.in8(0x378), 0x66);
        EXPECT_EQ(f.in8(0x2F1), 0xFF);
    }
}

}  // namespace
