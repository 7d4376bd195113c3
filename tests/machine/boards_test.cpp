// The boards built from their rows, each on the fixture's PCI bus: which
// function answers at each device.function with which ids and name, the
// device text after the variant step, and the functions a board's Start
// requires.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_map.h"
#include "framework/pci_function.h"
#include "machine/boards.h"
#include "machine/host_bridge.h"
#include "machine/piix4_pm.h"
#include "machine/smbus.h"
#include "machine/spd.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CChipset;
using pci_fixture::Bytes;
using pci_fixture::CTestMachine;

// Compares the board models with tables of the functions, names and SMBus slaves they should have,
// then checks what a start requires and programs. Tables and tests hold factories instead of
// boards, so each machine gets a new model, added under the fixture's board device and attached to
// the bus inside the build callback. OnBus starts only the bus, which is enough for the layout;
// Started and the hub board test start the whole machine, because the memory modules are checked
// against the RAM size after a start. The raw board pointers are filled in by the callback and are
// used only while their machine exists.
struct Function {
    int device;
    int function;
    // 0: nothing answers there.
    u32 ids;
    // Compared only when ids is not 0, so rows for empty positions leave it null.
    const char* name;
};

// One expected answer on the board's SMBus segment. The address is the 7-bit one, without the
// read/write bit, and a null name demands that no slave sits there.
struct Slave {
    u32 address;
    const char* name;
};

// The lists need not be complete: only the positions and addresses named in them are checked. A
// function or slave that must be absent therefore needs a row of its own, with ids 0 or a null
// name; leaving it out checks nothing.
struct BoardCase {
    const char* label;
    // Returns a new board at each call; the constructor argument is the variant, which the
    // expected names repeat as their last character: CChipset440Bx(2) gives PCEB71I4BX2.
    std::function<CChipset*()> make;
    const char* deviceText;
    std::vector<Function> functions;
    std::vector<Slave> slaves;
};

// Built once, at the first call, and shared by reference afterwards. Variants of one model can
// move a function or slave: the plain 440BX has its ISA bridge at 7.0 and the P2B-F at 4.0, and
// the slave whose name starts with CSEB is at 49h on the P2B-F but at 48h on the P3B-F. An unnamed
// variant falls back to the plain device text, as 845 DDR variant 5 does with i845d.
const std::vector<BoardCase>& Boards() {
    static const std::vector<BoardCase> boards = {
        {"430FX", [] { return new emu::CChipset430Fx(0); }, "i430fx",
         {{0, 0, 0x122D8086, "PCFB71I3FX0"},
          {1, 0, 0x122E8086, "ISFB71I3FX0"},
          {1, 1, 0x12308086, "IDFB71I3FX0"},
          {1, 2, 0, nullptr}},
         {}},
        {"430HX", [] { return new emu::CChipset430Hx(0); }, "i430hx",
         {{0, 0, 0x12508086, "PCSB71I3HX0"},
          {1, 0, 0x70008086, "ISSB71I3HX0"},
          {1, 1, 0x70108086, "IDSB71I3HX0"},
          {1, 2, 0x70208086, "USSB71I3HX0"}},
         {}},
        {"430VX", [] { return new emu::CChipset430Vx(0); }, "i430vx",
         {{0, 0, 0x70308086, "PCSB71I3VX0"},
          {1, 0, 0x70008086, "ISSB71I3VX0"},
          {1, 1, 0x70108086, "IDSB71I3VX0"},
          {1, 2, 0x70208086, "USSB71I3VX0"}},
         {}},
        {"430TX TX97-E", [] { return new emu::CChipset430Tx(1); }, "i430tx_tx97",
         {{0, 0, 0x71008086, "PCAB71I3TX1"},
          {1, 0, 0x71108086, "ISAB71I3TX1"},
          {1, 1, 0x71118086, "IDAB71I3TX1"},
          {1, 2, 0x71128086, "USAB71I3TX1"},
          {1, 3, 0x71138086, "ACAB71I3TX1"}},
         {{0x2D, "HMSPAB71I3TX1"}, {0x49, "XPAB71I3TX1"}, {0x50, "SDAB71I3TX1"}, {0x51, "SD2AB71I3TX1"}}},
        {"430TX", [] { return new emu::CChipset430Tx(0); }, "i430tx", {{0, 0, 0x71008086, "PCAB71I3TX0"}},
         {{0x2D, nullptr}, {0x49, nullptr}, {0x50, "SDAB71I3TX0"}, {0x51, "SD2AB71I3TX0"}}},
        {"440FX", [] { return new emu::CChipset440Fx(0); }, "i440fx",
         {{0, 0, 0x12378086, "PCSB71I4FX0"},
          {1, 0, 0, nullptr},
          {7, 0, 0x70008086, "ISSB71I4FX0"},
          {7, 1, 0x70108086, "IDSB71I4FX0"},
          {7, 2, 0x70208086, "USSB71I4FX0"}},
         {}},
        {"440LX", [] { return new emu::CChipset440Lx(0); }, "i440lx",
         {{0, 0, 0x71808086, "PCAB71I4LX0"},
          {1, 0, 0x71818086, "AGAB71I4LX0"},
          {7, 0, 0x71108086, "ISAB71I4LX0"},
          {7, 1, 0x71118086, "IDAB71I4LX0"},
          {7, 2, 0x71128086, "USAB71I4LX0"},
          {7, 3, 0x71138086, "ACAB71I4LX0"}},
         {{0x50, "SDAB71I4LX0"}, {0x51, "SD2AB71I4LX0"}, {0x52, nullptr}}},
        {"440BX P2B-F", [] { return new emu::CChipset440Bx(1); }, "i440bx_p2bf",
         {{0, 0, 0x71908086, "PCEB71I4BX1"},
          {1, 0, 0x71918086, "AGEB71I4BX1"},
          {4, 0, 0x71108086, "ISEB71I4BX1"},
          {4, 1, 0x71118086, "IDEB71I4BX1"},
          {4, 2, 0x71128086, "USEB71I4BX1"},
          {4, 3, 0x71138086, "ACEB71I4BX1"},
          {7, 0, 0, nullptr}},
         {{0x69, "PLEB71I4BX1"}, {0x2D, "ASEB71I4BX1"}, {0x49, "CSEB71I4BX1"}, {0x48, nullptr}, {0x50, "SDEB71I4BX1"},
          {0x51, "SD2EB71I4BX1"}, {0x52, "SD3EB71I4BX1"}, {0x53, "SD4EB71I4BX1"}}},
        {"440BX P3B-F", [] { return new emu::CChipset440Bx(2); }, "i440bx_p3bf",
         {{0, 0, 0x71908086, "PCEB71I4BX2"},
          {1, 0, 0x71918086, "AGEB71I4BX2"},
          {4, 0, 0x71108086, "ISEB71I4BX2"},
          {4, 2, 0x71128086, "USEB71I4BX2"},
          {4, 3, 0x71138086, "ACEB71I4BX2"}},
         {{0x69, "PLEB71I4BX2"}, {0x2D, "ASEB71I4BX2"}, {0x49, "CAEB71I4BX2"}, {0x48, "CSEB71I4BX2"},
          {0x50, "SDEB71I4BX2"}, {0x53, "SD4EB71I4BX2"}}},
        {"440BX", [] { return new emu::CChipset440Bx(0); }, "i440bx",
         {{1, 0, 0x71918086, "AGEB71I4BX0"}, {4, 0, 0, nullptr}, {7, 0, 0x71108086, "ISEB71I4BX0"}},
         {{0x69, nullptr}, {0x2D, nullptr}, {0x49, nullptr}, {0x50, "SDEB71I4BX0"}}},
        {"i810", [] { return new emu::CChipsetI810(0); }, "i810w",
         {{0, 0, 0x71208086, "PCAA018I100"},
          {1, 0, 0, nullptr},
          {30, 0, 0x24188086, "HBAA018I100"},
          {31, 0, 0x24108086, "ISAA018I100"},
          {31, 1, 0x24118086, "IDAA018I100"},
          {31, 2, 0x24128086, "USAA018I100"},
          {31, 3, 0x24138086, "SMAA018I100"},
          {31, 5, 0x24158086, "AAAA018I100"},
          {31, 6, 0x24168086, "AMAA018I100"}},
         {{0x50, "SI0AA018I100"}, {0x51, "SI20AA018I100"}}},
        {"i815", [] { return new emu::CChipsetI815(0); }, "i815s",
         {{0, 0, 0x11308086, "PCAA018I150"},
          {1, 0, 0x11318086, "AGAA018I150"},
          {31, 0, 0x24108086, "ISAA018I150"},
          {31, 2, 0x24128086, "USAA018I15A0"},
          {31, 4, 0x24448086, "USAA018I15B0"}},
         {{0x50, "SI0AA018I150"}, {0x69, nullptr}}},
        {"i815 CUSL2-C", [] { return new emu::CChipsetI815(1); }, "i815s_cusl2c",
         {{0, 0, 0x11308086, "PCAA018I151"},
          {30, 0, 0x244E8086, "HBAA018I151"},
          {31, 0, 0x24408086, "ISAA018I151"},
          {31, 1, 0x244B8086, "IDAA018I151"},
          {31, 2, 0x24428086, "USAA018I15A1"},
          {31, 3, 0x24438086, "SMAA018I151"},
          {31, 4, 0x24448086, "USAA018I15B1"},
          {31, 5, 0x24458086, "AAAA018I151"},
          {31, 6, 0x24468086, "AMAA018I151"}},
         {{0x2D, "SI2A018I151"}, {0x48, "SI4A018I151"}, {0x49, "SI3A018I151"}, {0x50, "SI0AA018I151"},
          {0x51, "SI20AA018I151"}, {0x69, "SI1A018I151"}}},
        {"i815 variant 2", [] { return new emu::CChipsetI815(2); }, "i815s",
         {{31, 4, 0, nullptr}, {31, 5, 0x24158086, "AAAA018I152"}, {31, 6, 0x24168086, "AMAA018I152"}}, {}},
        {"i815 6OXET-C", [] { return new emu::CChipsetI815(3); }, "i815s_6oxet_c",
         {{31, 0, 0x24408086, "ISAA018I153"}, {31, 4, 0x24448086, "USAA018I15B3"}},
         {{0x50, "SI0AA018I153"}, {0x51, "SI20AA018I153"}, {0x2D, nullptr}, {0x69, nullptr}}},
        {"i865 P4TSV", [] { return new emu::CChipsetI865(2); }, "i865s_p4tsv",
         {{0, 0, 0x25708086, "DRBA018I652"},
          {1, 0, 0x25718086, "AGBA018I652"},
          {6, 0, 0x25768086, "FWBA018I652"},
          {29, 0, 0x24D28086, "U1BA018I652"},
          {29, 1, 0x24D48086, "U2BA018I652"},
          {29, 2, 0x24D78086, "U3BA018I652"},
          {29, 3, 0x24DE8086, "U4BA018I652"},
          {29, 7, 0, nullptr},
          {30, 0, 0x244E8086, "PCBA018I652"},
          {31, 0, 0x24D08086, "ISBA018I652"},
          {31, 1, 0x24DB8086, "IDBA018I652"},
          {31, 2, 0, nullptr},
          {31, 3, 0x24D38086, "SMBA018I652"},
          {31, 5, 0x24D58086, "AABA018I652"},
          {31, 6, 0x24D68086, "AMBA018I652"}},
         {{0x50, "SI0BA018I652"}, {0x51, "SI20BA018I652"}, {0x52, nullptr}}},
        {"i865", [] { return new emu::CChipsetI865(0); }, "i865s", {{0, 0, 0x25708086, "DRBA018I650"}}, {}},
        {"845 SDR", [] { return new emu::CChipset845Sdr(0); }, "i845s",
         {{0, 0, 0x1A308086, "PCBA018I45S0"},
          {1, 0, 0x1A318086, "AGBA018I45S0"},
          {30, 0, 0x244E8086, "HBBA018I45S0"},
          {31, 0, 0x24C08086, "ISBA018I45S0"},
          {31, 1, 0x24CB8086, "IDBA018I45S0"},
          {31, 2, 0x24C28086, "USBA018I45S0"},
          {31, 3, 0x24C38086, "SMBA018I45S0"},
          {31, 4, 0, nullptr},
          {31, 5, 0x24C58086, "AABA018I45S0"},
          {31, 6, 0x24C68086, "AMBA018I45S0"}},
         {{0x50, "SI0BA018I45S0"}, {0x51, "SI20BA018I45S0"}}},
        {"845 DDR", [] { return new emu::CChipset845Ddr(5); }, "i845d",
         {{0, 0, 0x1A308086, "PCBA018I45D5"}, {1, 0, 0x1A318086, "AGBA018I45D5"}, {31, 2, 0x24C28086, "USBA018I45D5"}},
         {{0x51, "SI20BA018I45D5"}}},
    };
    return boards;
}

// The model under the fixture's board device, its functions on the bus;
// only the bus is started, so that a board that cannot start yet still
// shows its layout.
struct OnBus {
    CChipset* model = nullptr;
    std::unique_ptr<CTestMachine> m;

    // The callback refers to make and to this object, so it has to run before the constructor
    // returns; the devices are built here for that reason, and model is set once that is done.
    explicit OnBus(const std::function<CChipset*()>& make) {
        m = std::make_unique<CTestMachine>([&](CTestMachine& machine) {
            model = make();
            model->SetVideoRom(&machine.videoRom);
            // The model is both a child in the device tree and a function on the bus; the second
            // step is skipped when the first fails.
            return machine.board->AddChild(model, "MODEL") && machine.bus->AttachFunction(model, 1);
        });
        EXPECT_TRUE(m->BuildDevices());
        // The machine itself is not started, so the memory map is given its RAM size by hand, 2
        // MB, before the bus starts.
        EXPECT_TRUE(m->GetMemoryMap()->SetRamSize(2u << 20, 0));
        int info = 0;
        EXPECT_TRUE(m->bus->Start(&info));
    }
};

TEST(Boards, EachBoardPlacesItsFunctionsByItsRows) {
    for (const BoardCase& b : Boards()) {
        OnBus on(b.make);
        EXPECT_STREQ(on.model->GetDeviceText(), b.deviceText) << b.label;
        for (const Function& f : b.functions) {
            // Names the position in failure messages, for example "430FX 1.2".
            const std::string at = std::string(b.label) + " " + std::to_string(f.device) + "." +
                                   std::to_string(f.function);
            emu::CPciFunction* function = on.m->bus->FindFunction(f.device, f.function);
            // An ids value of 0 turns the row round: the bus must find no function there, and
            // there is nothing further to read.
            if (f.ids == 0) {
                EXPECT_EQ(function, nullptr) << at;
                continue;
            }
            // Asserted, not just expected, because the function is dereferenced below; a failure
            // ends the whole test, including the boards that follow.
            ASSERT_NE(function, nullptr) << at;
            u16 vendor = 0, device = 0;
            // The ids are read from the function itself as two words, vendor at 0 and device at 2,
            // without a configuration cycle through the machine.
            ASSERT_TRUE(function->ReadConfig(0, 2, &vendor, function->GetConfigSpace(), 0, 0, true)) << at;
            ASSERT_TRUE(function->ReadConfig(2, 2, &device, function->GetConfigSpace(), 0, 0, true)) << at;
            // Put together as in the table: device 1237h and vendor 8086h give 0x12378086. The
            // cast keeps the shift unsigned, since a u16 would be promoted to int and a device id
            // of 8000h or more would not fit after the shift.
            EXPECT_EQ(static_cast<u32>(device) << 16 | vendor, f.ids) << at;
            // A cast across the hierarchy, from the PCI function to the device that carries the
            // name. It relies on each listed function being a CDevice as well, since the result is
            // not tested for null.
            EXPECT_STREQ(dynamic_cast<emu::CDevice*>(function)->GetName().c_str(), f.name) << at;
        }
        auto* piix = dynamic_cast<emu::CPiixBoard*>(on.model);
        auto* ich = dynamic_cast<emu::CIchBoard*>(on.model);
        // The two board families hold their segment differently: PIIX boards give it through
        // GetSmbus, hub boards in their smbus member. For a board of neither family it stays null.
        emu::CSmbus* segment = piix ? piix->GetSmbus() : ich ? dynamic_cast<emu::CSmbus*>(ich->smbus) : nullptr;
        // Boards such as the 430FX list no slaves, and for them a null segment is accepted.
        if (!b.slaves.empty()) {
            ASSERT_NE(segment, nullptr) << b.label;
        }
        for (const Slave& slave : b.slaves) {
            emu::CSmbusDevice* device = segment->GetSlave(slave.address);
            if (!slave.name) {
                EXPECT_EQ(device, nullptr) << b.label << " " << std::hex << slave.address;
                continue;
            }
            ASSERT_NE(device, nullptr) << b.label << " " << std::hex << slave.address;
            EXPECT_STREQ(device->GetName().c_str(), slave.name) << b.label;
        }
        // The power-management function reaches the segment it holds.
        if (piix && piix->GetPowerManagement()) {
            // The member is held by a more general type, so the dynamic cast also checks that the
            // function really is the PIIX4 one before its segment is read.
            auto* pm = dynamic_cast<emu::CPiix4PowerManagement*>(piix->GetPowerManagement());
            ASSERT_NE(pm, nullptr) << b.label;
            EXPECT_EQ(pm->segment, segment) << b.label;
            // In the device tree the segment hangs under the power-management function, not
            // directly under the board.
            EXPECT_EQ(segment->GetParent(), pm) << b.label;
        }
    }
}

TEST(Boards, AStartWithoutARequiredFunctionFails) {
    // The boards with power management need it, its SMBus segment and two
    // SPD EEPROMs; a 430HX without its USB function does not start.
    struct Case {
        const char* label;
        std::function<CChipset*()> make;
        bool starts;
    };
    const Case cases[] = {
        {"430HX", [] { return new emu::CChipset430Hx(0); }, true},
        {"430HX without USB",
         [] {
             // The reference left empty, as when its function was not added.
             auto* board = new emu::CChipset430Hx(0);
             // Only the pointer is cleared, after construction and before the board joins the
             // machine; that alone has to make the start fail.
             board->usb = nullptr;
             return board;
         },
         false},
    };
    for (const Case& c : cases) {
        CChipset* model = nullptr;
        auto m = std::make_unique<CTestMachine>([&](CTestMachine& machine) {
            model = c.make();
            // Unchecked casts: a factory added to this table must return a PIIX board whose host
            // bridge derives from CNorthBridge430Fx.
            auto* piix = static_cast<emu::CPiixBoard*>(model);
            static_cast<emu::CNorthBridge430Fx*>(piix->hostBridge)->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(model, "MODEL") && machine.bus->AttachFunction(model, 1);
        });
        // Building has to succeed in both cases, so that the failure can only come from the start.
        ASSERT_TRUE(m->BuildDevices());
        int info = 0;
        EXPECT_EQ(m->Start(&info), c.starts) << c.label;
        // Called after the refused start too, not only after the successful one.
        m->Stop();
    }
}

// A board on a started fixture machine with ramMb of RAM.
struct Started {
    emu::CPiixBoard* board = nullptr;
    std::unique_ptr<CTestMachine> m;
    // True only when both the build and the start succeeded. Tests assert it before they look at
    // the board.
    bool ok = false;

    // The make function must return a PIIX board with a host bridge derived from
    // CNorthBridge430Fx, as the casts below are unchecked. The size is in megabytes and is shifted
    // to bytes for the fixture: 96 becomes 96 << 20.
    Started(const std::function<CChipset*()>& make, u64 ramMb) {
        m = std::make_unique<CTestMachine>(
            [&](CTestMachine& machine) {
                board = static_cast<emu::CPiixBoard*>(make());
                static_cast<emu::CNorthBridge430Fx*>(board->hostBridge)->SetVideoRom(&machine.videoRom);
                return machine.board->AddChild(board, "MODEL") && machine.bus->AttachFunction(board, 1);
            },
            ramMb << 20);
        int info = 0;
        // The start is not attempted when the build fails.
        ok = m->BuildDevices() && m->Start(&info);
    }
};

// The expected EEPROM contents for one SDRAM module of mb megabytes. The builder takes the size by
// pointer, so mb is a copy and the caller's number cannot change.
Bytes Image(int mb) {
    emu::CSpdImage image;
    const u8* bytes = image.BuildSdram(&mb, 100);
    // Copied out while image still exists, so the result does not depend on the builder's storage.
    return Bytes(bytes, bytes + emu::CSpdImage::kSize);
}

TEST(Boards, StartSplitsTheRamOverTwoSpdModules) {
    struct Case {
        u64 ramMb;
        int firstMb;
        int secondMb;  // 0: SPD 1 disabled
    };
    // 96 MB becomes 64 + 32. 100 MB gives the same pair: the remaining 4 MB show up in neither
    // module. 128 MB fits one module, which leaves the second disabled.
    const Case cases[] = {{128, 128, 0}, {96, 64, 32}, {100, 64, 32}};
    const std::function<CChipset*()> boards[] = {
        [] { return new emu::CChipset430Tx(1); },
        [] { return new emu::CChipset440Lx(0); },
        [] { return new emu::CChipset440Bx(2); },
    };
    for (const auto& make : boards) {
        // Each board is started anew for each size, nine machines in all, because the modules are
        // compared as the start left them.
        for (const Case& c : cases) {
            Started s(make, c.ramMb);
            ASSERT_TRUE(s.ok) << c.ramMb;
            const std::string label = std::string(s.board->GetDeviceText()) + " " + std::to_string(c.ramMb);
            emu::CSpdEeprom* spd0 = s.board->Spd(0);
            emu::CSpdEeprom* spd1 = s.board->Spd(1);
            ASSERT_TRUE(spd0 && spd1) << label;
            EXPECT_EQ(Bytes(spd0->data, spd0->data + 256), Image(c.firstMb)) << label;
            EXPECT_TRUE(spd0->IsEnabled()) << label;
            // The enabled state is compared in both directions, but the contents of a disabled
            // module are left unchecked.
            EXPECT_EQ(spd1->IsEnabled(), c.secondMb != 0) << label;
            if (c.secondMb) {
                EXPECT_EQ(Bytes(spd1->data, spd1->data + 256), Image(c.secondMb)) << label;
            }
            // The 440BX's third and fourth modules are off.
            for (int i = 2; i < 4; ++i) {
                // Spd may return null here, since not each of these boards has a third and fourth
                // module; only those present must be disabled.
                if (s.board->Spd(i)) {
                    EXPECT_FALSE(s.board->Spd(i)->IsEnabled()) << label << " SPD " << i;
                }
            }
        }
    }
}

TEST(Boards, OnlyTheP2bfBoardArmsTheClockChipWorkaround) {
    for (int variant : {0, 1, 2}) {
        // The flag is read after a full start with 64 MB. Variant 1 is the P2B-F; the plain board
        // and the P3B-F must leave it false.
        Started s([variant] { return new emu::CChipset440Bx(variant); }, 64);
        ASSERT_TRUE(s.ok) << variant;
        // Unchecked, but the layout test above confirms this type with a dynamic cast for the same
        // three variants.
        auto* pm = static_cast<emu::CPiix4PowerManagement*>(s.board->GetPowerManagement());
        EXPECT_EQ(pm->clockChipQuirk, variant == 1) << variant;
    }
}

TEST(Boards, TheI865AndQ35KeepTheirUnlistedFunctionsOutOfTheTree) {
    {
        OnBus on([] { return new emu::CChipsetI865(2); });
        auto* board = static_cast<emu::CChipsetI865*>(on.model);
        // The EHCI function exists and has its name, yet has no parent and does not answer at
        // 29.7: it can be reached only through the board's own pointer.
        ASSERT_NE(board->GetEhci(), nullptr);
        EXPECT_STREQ(board->GetEhci()->GetName().c_str(), "U5BA018I652");
        EXPECT_EQ(board->GetEhci()->GetParent(), nullptr);
        EXPECT_EQ(on.m->bus->FindFunction(29, 7), nullptr);
        ASSERT_NE(board->superIo, nullptr);
        EXPECT_STREQ(board->superIo->GetName().c_str(), "SIB1A018I652");
        // Unlike the EHCI function, the super I/O is a child of the board.
        EXPECT_EQ(board->superIo->GetParent(), board);
        // The saved tree names no EHCI.
        const Bytes saved = pci_fixture::SaveMachine(*on.m);
        // The saved bytes are searched as text. Finding the fourth USB function's name shows that
        // names are stored readably, so not finding the EHCI name means something. That search
        // leaves out the variant digit and so would match the name of another variant too.
        const std::string text(saved.begin(), saved.end());
        EXPECT_EQ(text.find("U5BA018I65"), std::string::npos);
        EXPECT_NE(text.find("U4BA018I652"), std::string::npos);
    }
    // Each lambda has a type of its own, so the entries are wrapped explicitly to give the braced
    // list a single element type.
    for (const std::function<CChipset*()>& make :
         {std::function<CChipset*()>([] { return new emu::CChipsetQ35(0); }),
          std::function<CChipset*()>([] { return new emu::CChipsetSeries3(0); })}) {
        OnBus on(make);
        auto* board = static_cast<emu::CChipset9xx*>(on.model);
        // Nothing hangs under these boards in the device tree; the hub exists but, having no
        // parent, is held outside it.
        EXPECT_EQ(board->GetChildCount(), 0);
        ASSERT_NE(board->GetHub(), nullptr);
        EXPECT_EQ(board->GetHub()->GetParent(), nullptr);
        // Counted just before the start, so that exactly one new console line can be put down to
        // the refusal. Start is called on the board directly, as OnBus has started only the bus.
        const int lines = on.m->console.GetLineCount();
        int info = 0;
        EXPECT_FALSE(board->Start(&info));
        EXPECT_EQ(on.m->console.GetLineCount(), lines + 1);
    }
}

TEST(Boards, HubBoardsStartAndProgramTheirModules) {
    struct Case {
        std::function<CChipset*()> make;
        // Selects the builder of the expected image: DDR for the i865 and the 845 DDR, SDRAM for
        // the 845 SDR.
        bool ddr;
    };
    const Case cases[] = {
        {[] { return new emu::CChipsetI865(2); }, true},
        {[] { return new emu::CChipset845Sdr(0); }, false},
        {[] { return new emu::CChipset845Ddr(0); }, true},
    };
    for (const Case& c : cases) {
        CChipset* model = nullptr;
        auto m = std::make_unique<CTestMachine>(
            [&](CTestMachine& machine) {
                model = c.make();
                model->SetVideoRom(&machine.videoRom);
                return machine.board->AddChild(model, "MODEL") && machine.bus->AttachFunction(model, 1);
            },
            96ull << 20);
        ASSERT_TRUE(m->BuildDevices());
        int info = 0;
        ASSERT_TRUE(m->Start(&info)) << model->GetDeviceText();
        // Unchecked casts: boards added to this table must derive from CIchBoard and hold
        // CSpdEeprom objects in spd0 and spd1.
        auto* board = static_cast<emu::CIchBoard*>(model);
        auto* spd0 = static_cast<emu::CSpdEeprom*>(board->spd0);
        auto* spd1 = static_cast<emu::CSpdEeprom*>(board->spd1);
        // One image object per module, since both byte arrays are in use at the same time.
        emu::CSpdImage first, second;
        // The 96 MB of the machine split into 64 + 32, as on the PIIX boards. The sizes are
        // variables because the builders take them by pointer.
        int mb64 = 64, mb32 = 32;
        // Only the SDRAM builder takes a second argument; it is 133 here, where the images for the
        // PIIX boards use 100.
        const u8* a = c.ddr ? first.BuildDdr(&mb64) : first.BuildSdram(&mb64, 133);
        const u8* b = c.ddr ? second.BuildDdr(&mb32) : second.BuildSdram(&mb32, 133);
        EXPECT_EQ(Bytes(spd0->data, spd0->data + 256), Bytes(a, a + 256)) << model->GetDeviceText();
        EXPECT_EQ(Bytes(spd1->data, spd1->data + 256), Bytes(b, b + 256)) << model->GetDeviceText();
        EXPECT_TRUE(spd1->IsEnabled());
        m->Stop();
    }
}

}  // namespace
