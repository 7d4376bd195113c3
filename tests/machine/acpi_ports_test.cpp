// The registers SeaBIOS's ACPI tables name on the 440FX board with power
// management, beside the power-management function's own: the PCI hotplug
// block (DSDT: PCIU at AE00h, PCID at AE04h, B0EJ at AE08h; the removable
// bitmap at AE0Ch), the processor-present bitmap PRS at AF00h-AF1Fh and the
// FADT's GPE0 block at AFE0h, four bytes: two of status, two of enable
// (ACPI 4.7.1). A machine without hotplug events reports no slot up or
// down, its processors present, no GPE status, and stores the enable bits.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "machine/boards.h"
#include "machine/pci_bus.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CChipset440FxPm;
using pci_fixture::CTestMachine;

// The board on the fixture's bus, its power-management function on or off
// as the firmware setup leaves it ("BIOS" 1 or 0).
std::unique_ptr<CTestMachine> Board(bool acpi, CChipset440FxPm** made = nullptr) {
    auto m = std::make_unique<CTestMachine>(
        [acpi, made](CTestMachine& machine) {
            auto* board = new CChipset440FxPm(0);
            if (made) *made = board;
            board->SetVideoRom(&machine.videoRom);
            board->SetBoardOption3(acpi ? 1 : 0);
            return machine.board->AddChild(board, "MODEL") && machine.bus->AttachFunction(board, 1);
        },
        64ull << 20);
    EXPECT_TRUE(m->BuildDevices());
    int info = 0;
    EXPECT_TRUE(m->Start(&info));
    return m;
}

struct Access {
    u32 port;
    int size;
    u32 value;
};

// The board's functions by their vendor and device ids at 0.0 and 1.0-1.3,
// where the board with ACPI tables puts the PIIX.
std::vector<u32> FunctionIds(CTestMachine& m) {
    std::vector<u32> ids{m.ReadConfig(0, 0, 0, 4)};
    for (int function = 0; function < 4; ++function) ids.push_back(m.ReadConfig(1, function, 0, 4));
    return ids;
}

TEST(AcpiPorts, AnswerAsAMachineWithoutHotplugEvents) {
    struct Case {
        const char* what;
        std::vector<Access> writes;
        Access read;  // value: what it answers
    } const cases[] = {
        {"PCI slots up", {}, {0xAE00, 4, 0}},
        {"PCI slots down", {}, {0xAE04, 4, 0}},
        {"eject register", {}, {0xAE08, 4, 0}},
        {"removable slots", {}, {0xAE0C, 4, 0}},
        {"slots up after an eject request", {{0xAE08, 4, 1u << 7}}, {0xAE00, 4, 0}},
        {"slots down after an eject request", {{0xAE08, 4, 1u << 7}}, {0xAE04, 4, 0}},
        {"slots up, written", {{0xAE00, 4, 0xFFFFFFFF}}, {0xAE00, 4, 0}},
        // One processor: bit 0 of the first byte.
        {"processors 0-7", {}, {0xAF00, 1, 0x01}},
        {"processors 0-31", {}, {0xAF00, 4, 0x00000001}},
        {"processors 248-255", {}, {0xAF1F, 1, 0}},
        {"processors, written", {{0xAF00, 4, 0}}, {0xAF00, 1, 0x01}},
        {"GPE status", {}, {0xAFE0, 2, 0}},
        {"GPE status written with ones", {{0xAFE0, 2, 0xFFFF}}, {0xAFE0, 2, 0}},
        {"GPE enable after start", {}, {0xAFE2, 2, 0}},
        {"GPE enable keeps bits 1 and 2", {{0xAFE2, 2, 0x0006}}, {0xAFE2, 2, 0x0006}},
        {"GPE enable, high byte alone", {{0xAFE2, 2, 0x0006}, {0xAFE3, 1, 0x80}}, {0xAFE2, 2, 0x8006}},
        {"GPE block as one dword", {{0xAFE2, 2, 0x0006}, {0xAFE0, 2, 0xFFFF}}, {0xAFE0, 4, 0x00060000}},
        {"GPE enable by a dword write", {{0xAFE0, 4, 0x12345678}}, {0xAFE0, 4, 0x12340000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Board(true);
        for (const Access& w : c.writes) m->Out(w.port, w.size, w.value);
        EXPECT_EQ(m->In(c.read.port, c.read.size), c.read.value);
        m->Stop();
    }
}

// SeaBIOS's own ACPI tables read the PIRQ routing (60h-63h) of the ISA
// bridge at 1.0 and its IRQ routing table names 1.0 as the router: the board
// with the tables puts the PIIX there; the board without keeps it at 7.0.
// PIRQ routing resets to 80h (disabled).
TEST(AcpiPorts, ThePiixSitsWhereTheFirmwaresTablesLookForIt) {
    for (bool acpi : {true, false}) {
        SCOPED_TRACE(acpi ? "with ACPI" : "without ACPI");
        auto m = Board(acpi);
        const int at = acpi ? 1 : 7;
        const int other = acpi ? 7 : 1;
        EXPECT_EQ(m->ReadConfig(at, 0, 0, 4), 0x70008086u);
        EXPECT_EQ(m->ReadConfig(at, 3, 0, 4), acpi ? 0x71138086u : 0xFFFFFFFFu);
        EXPECT_EQ(m->ReadConfig(at, 0, 0x60, 4), 0x80808080u);
        EXPECT_EQ(m->ReadConfig(other, 0, 0, 4), 0xFFFFFFFFu);
        m->Stop();
    }
}

TEST(AcpiPorts, TheBoardWithoutAcpiLeavesThePortsUndecoded) {
    auto m = Board(false);
    for (u32 port : {0xAE00u, 0xAE0Cu, 0xAF00u, 0xAFE0u, 0xAFE2u}) EXPECT_EQ(m->In(port, 4), 0xFFFFFFFFu) << port;
    m->Stop();
}

// Every port of the three blocks read and written at every size, with all
// ones and with zeros: the answers stay those of a machine without events
// and every function is still where it was.
TEST(AcpiPorts, EveryPortOfTheBlocksTakesEveryAccess) {
    auto m = Board(true);
    const std::vector<u32> before = FunctionIds(*m);
    ASSERT_EQ(before[0], 0x12378086u);
    ASSERT_EQ(before[1], 0x70008086u);
    struct Block {
        u32 base, ports;
    } const blocks[] = {{0xAE00, 16}, {0xAF00, 32}, {0xAFE0, 4}};
    for (const Block& b : blocks) {
        for (u32 port = b.base - 3; port < b.base + b.ports + 3; ++port) {
            for (int size : {1, 2, 4}) {
                m->In(port, size);
                m->Out(port, size, 0xFFFFFFFF);
                m->In(port, size);
                m->Out(port, size, 0);
            }
        }
    }
    EXPECT_EQ(m->In(0xAE00, 4), 0u);
    EXPECT_EQ(m->In(0xAE04, 4), 0u);
    EXPECT_EQ(m->In(0xAF00, 4), 1u);
    EXPECT_EQ(m->In(0xAFE0, 2), 0u);
    EXPECT_EQ(FunctionIds(*m), before);
    m->Stop();
}

TEST(AcpiPorts, GpeEnableLoadsIntoAFreshMachine) {
    pci_fixture::Bytes saved;
    {
        auto m = Board(true);
        m->Out(0xAFE2, 2, 0x0006);
        saved = pci_fixture::SaveMachine(*m);
        m->Stop();
    }
    auto fresh = Board(true);
    ASSERT_TRUE(pci_fixture::LoadMachine(*fresh, saved));
    EXPECT_EQ(fresh->In(0xAFE2, 2), 0x0006u);
    fresh->Stop();
}

// A state saved before the board had the GPE block: version 0, the APM
// ports' fields and nothing after them.
TEST(AcpiPorts, AStateWithoutTheGpeBlockLoadsWithTheEnableBitsClear) {
    CChipset440FxPm* board = nullptr;
    auto m = Board(true, &board);
    ASSERT_NE(board, nullptr);
    common::CMemoryStream stream;
    stream.Create(0, -1);
    {
        common::CStateArchive archive(&stream);
        ASSERT_TRUE(board->emu::CDevice::SaveState(&archive));
        const u8 version = 0, control = 0x5A, status = 0x03;
        ASSERT_TRUE(archive.WriteU8(version, common::CNarrowString("VER")) &&
                    archive.WriteU8(control, common::CNarrowString("RAMC")) &&
                    archive.WriteU8(status, common::CNarrowString("RAMS")));
    }
    pci_fixture::Bytes old(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    m->Out(0xAFE2, 2, 0x0006);
    ASSERT_TRUE(pci_fixture::LoadObject(*board, old));
    EXPECT_EQ(m->In(0xAFE2, 2), 0u);
    EXPECT_EQ(board->apmControl, 0x5A);
    EXPECT_EQ(board->apmStatus, 0x03);
    m->Stop();
}

}  // namespace
