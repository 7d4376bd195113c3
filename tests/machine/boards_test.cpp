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
#include "machine/boards.h"
#include "machine/host_bridge.h"
#include "machine/pci_function.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CChipset;
using pci_fixture::CTestMachine;

struct Function {
    int device;
    int function;
    // 0: nothing answers there.
    u32 ids;
    const char* name;
};

struct BoardCase {
    const char* label;
    std::function<CChipset*()> make;
    const char* deviceText;
    std::vector<Function> functions;
};

const std::vector<BoardCase>& Boards() {
    static const std::vector<BoardCase> boards = {
        {"430FX", [] { return new emu::CChipset430Fx(0); }, "i430fx",
         {{0, 0, 0x122D8086, "PCFB71I3FX0"},
          {1, 0, 0x122E8086, "ISFB71I3FX0"},
          {1, 1, 0x12308086, "IDFB71I3FX0"},
          {1, 2, 0, nullptr}}},
        {"430HX", [] { return new emu::CChipset430Hx(0); }, "i430hx",
         {{0, 0, 0x12508086, "PCSB71I3HX0"},
          {1, 0, 0x70008086, "ISSB71I3HX0"},
          {1, 1, 0x70108086, "IDSB71I3HX0"},
          {1, 2, 0x70208086, "USSB71I3HX0"}}},
        {"430VX", [] { return new emu::CChipset430Vx(0); }, "i430vx",
         {{0, 0, 0x70308086, "PCSB71I3VX0"},
          {1, 0, 0x70008086, "ISSB71I3VX0"},
          {1, 1, 0x70108086, "IDSB71I3VX0"},
          {1, 2, 0x70208086, "USSB71I3VX0"}}},
        {"430TX TX97-E", [] { return new emu::CChipset430Tx(1); }, "i430tx_tx97",
         {{0, 0, 0x71008086, "PCAB71I3TX1"},
          {1, 0, 0x71108086, "ISAB71I3TX1"},
          {1, 1, 0x71118086, "IDAB71I3TX1"},
          {1, 2, 0x71128086, "USAB71I3TX1"}}},
        {"430TX", [] { return new emu::CChipset430Tx(0); }, "i430tx", {{0, 0, 0x71008086, "PCAB71I3TX0"}}},
        {"440FX", [] { return new emu::CChipset440Fx(0); }, "i440fx",
         {{0, 0, 0x12378086, "PCSB71I4FX0"},
          {1, 0, 0, nullptr},
          {7, 0, 0x70008086, "ISSB71I4FX0"},
          {7, 1, 0x70108086, "IDSB71I4FX0"},
          {7, 2, 0x70208086, "USSB71I4FX0"}}},
        {"440LX", [] { return new emu::CChipset440Lx(0); }, "i440lx",
         {{0, 0, 0x71808086, "PCAB71I4LX0"},
          {1, 0, 0x71818086, "AGAB71I4LX0"},
          {7, 0, 0x71108086, "ISAB71I4LX0"},
          {7, 1, 0x71118086, "IDAB71I4LX0"},
          {7, 2, 0x71128086, "USAB71I4LX0"}}},
        {"440BX P2B-F", [] { return new emu::CChipset440Bx(1); }, "i440bx_p2bf",
         {{0, 0, 0x71908086, "PCEB71I4BX1"},
          {1, 0, 0x71918086, "AGEB71I4BX1"},
          {4, 0, 0x71108086, "ISEB71I4BX1"},
          {4, 1, 0x71118086, "IDEB71I4BX1"},
          {4, 2, 0x71128086, "USEB71I4BX1"},
          {7, 0, 0, nullptr}}},
        {"440BX P3B-F", [] { return new emu::CChipset440Bx(2); }, "i440bx_p3bf",
         {{0, 0, 0x71908086, "PCEB71I4BX2"},
          {1, 0, 0x71918086, "AGEB71I4BX2"},
          {4, 0, 0x71108086, "ISEB71I4BX2"},
          {4, 2, 0x71128086, "USEB71I4BX2"}}},
        {"440BX", [] { return new emu::CChipset440Bx(0); }, "i440bx",
         {{1, 0, 0x71918086, "AGEB71I4BX0"}, {4, 0, 0, nullptr}, {7, 0, 0x71108086, "ISEB71I4BX0"}}},
    };
    return boards;
}

// The model under the fixture's board device, its functions on the bus;
// only the bus is started, so that a board that cannot start yet still
// shows its layout.
struct OnBus {
    CChipset* model = nullptr;
    std::unique_ptr<CTestMachine> m;

    explicit OnBus(const std::function<CChipset*()>& make) {
        m = std::make_unique<CTestMachine>([&](CTestMachine& machine) {
            model = make();
            if (auto* piix = dynamic_cast<emu::CPiixBoard*>(model))
                if (auto* bridge = dynamic_cast<emu::CNorthBridge430Fx*>(piix->hostBridge))
                    bridge->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(model, "MODEL") && machine.bus->AttachFunction(model, 1);
        });
        EXPECT_TRUE(m->BuildDevices());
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
            const std::string at = std::string(b.label) + " " + std::to_string(f.device) + "." +
                                   std::to_string(f.function);
            emu::CPciFunction* function = on.m->bus->FindFunction(f.device, f.function);
            if (f.ids == 0) {
                EXPECT_EQ(function, nullptr) << at;
                continue;
            }
            ASSERT_NE(function, nullptr) << at;
            u16 vendor = 0, device = 0;
            ASSERT_TRUE(function->ReadConfig(0, 2, &vendor, function->GetConfigSpace(), 0, 0, true)) << at;
            ASSERT_TRUE(function->ReadConfig(2, 2, &device, function->GetConfigSpace(), 0, 0, true)) << at;
            EXPECT_EQ(static_cast<u32>(device) << 16 | vendor, f.ids) << at;
            EXPECT_STREQ(dynamic_cast<emu::CDevice*>(function)->GetName().c_str(), f.name) << at;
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
             board->usb = nullptr;
             return board;
         },
         false},
    };
    for (const Case& c : cases) {
        CChipset* model = nullptr;
        auto m = std::make_unique<CTestMachine>([&](CTestMachine& machine) {
            model = c.make();
            auto* piix = static_cast<emu::CPiixBoard*>(model);
            static_cast<emu::CNorthBridge430Fx*>(piix->hostBridge)->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(model, "MODEL") && machine.bus->AttachFunction(model, 1);
        });
        ASSERT_TRUE(m->BuildDevices());
        int info = 0;
        EXPECT_EQ(m->Start(&info), c.starts) << c.label;
        m->Stop();
    }
}

}  // namespace
