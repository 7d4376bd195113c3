// Every board model on a started fixture machine: just started, and after a
// script of configuration writes to each of its functions, the machine's
// state loads into a fresh machine, which saves the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/boards.h"
#include "machine/pci_bus.h"
#include "tests/machine/pci_fixture.h"

namespace {

using emu::CChipset;
using pci_fixture::Bytes;
using pci_fixture::CTestMachine;

struct Model {
    const char* label;
    std::function<CChipset*()> make;
    // The unfinished boards do not start: only their bus does.
    bool starts;
};

const Model kModels[] = {
    {"430FX", [] { return new emu::CChipset430Fx(0); }, true},
    {"430HX", [] { return new emu::CChipset430Hx(0); }, true},
    {"430VX", [] { return new emu::CChipset430Vx(0); }, true},
    {"430TX", [] { return new emu::CChipset430Tx(0); }, true},
    {"430TX TX97-E", [] { return new emu::CChipset430Tx(1); }, true},
    {"440FX", [] { return new emu::CChipset440Fx(0); }, true},
    {"440FX+PM", [] { return new emu::CChipset440FxPm(0); }, true},
    {"440LX", [] { return new emu::CChipset440Lx(0); }, true},
    {"440BX", [] { return new emu::CChipset440Bx(0); }, true},
    {"440BX P2B-F", [] { return new emu::CChipset440Bx(1); }, true},
    {"440BX P3B-F", [] { return new emu::CChipset440Bx(2); }, true},
    {"i810", [] { return new emu::CChipsetI810(0); }, true},
    {"i815", [] { return new emu::CChipsetI815(0); }, true},
    {"i815 CUSL2-C", [] { return new emu::CChipsetI815(1); }, true},
    {"i815 variant 2", [] { return new emu::CChipsetI815(2); }, true},
    {"845 SDR", [] { return new emu::CChipset845Sdr(0); }, true},
    {"845 DDR", [] { return new emu::CChipset845Ddr(0); }, true},
    {"i865", [] { return new emu::CChipsetI865(0); }, true},
    {"i865 P4TSV", [] { return new emu::CChipsetI865(2); }, true},
    {"Q35", [] { return new emu::CChipsetQ35(0); }, false},
    {"Series 3", [] { return new emu::CChipsetSeries3(0); }, false},
};

std::unique_ptr<CTestMachine> Build(const Model& model) {
    auto m = std::make_unique<CTestMachine>(
        [&](CTestMachine& machine) {
            CChipset* board = model.make();
            board->SetVideoRom(&machine.videoRom);
            return machine.board->AddChild(board, "MODEL") && machine.bus->AttachFunction(board, 1);
        },
        64ull << 20);
    EXPECT_TRUE(m->BuildDevices()) << model.label;
    int info = 0;
    if (model.starts) {
        EXPECT_TRUE(m->Start(&info)) << model.label;
    } else {
        EXPECT_TRUE(m->GetMemoryMap()->SetRamSize(64ull << 20, 0));
        EXPECT_TRUE(m->bus->Start(&info)) << model.label;
    }
    return m;
}

// Writes into every function's chipset registers and a few header ones.
void Script(CTestMachine& m) {
    for (int device = 0; device < 32; ++device) {
        for (int function = 0; function < 8; ++function) {
            if (!m.bus->FindFunction(device, function)) continue;
            m.WriteConfig(device, function, 0x04, 2, 0x0007);
            m.WriteConfig(device, function, 0x0D, 1, 0x40);
            for (int reg = 0x40; reg < 0x100; ++reg) {
                // Keep the reset-control and power-down style bytes of the
                // south bridges quiet: only the low nibble moves.
                const u32 value = static_cast<u32>((reg * 37 + device * 11 + function * 5) & 0x0F);
                m.WriteConfig(device, function, reg, 1, value);
            }
        }
    }
}

// Just started, a header holds its reset values, which a load re-fixes like
// a write does: the two must agree. Each half is a test of its own.
class BoardState : public ::testing::TestWithParam<bool> {};

TEST_P(BoardState, EveryModelSavesTheSameBytesAfterALoadIntoAFreshMachine) {
    const bool scripted = GetParam();
    for (const Model& model : kModels) {
        Bytes saved;
        {
            auto m = Build(model);
            if (scripted) Script(*m);
            saved = pci_fixture::SaveMachine(*m);
            m->Stop();
        }
        auto fresh = Build(model);
        ASSERT_TRUE(pci_fixture::LoadMachine(*fresh, saved)) << model.label;
        const Bytes again = pci_fixture::SaveMachine(*fresh);
        size_t first = 0;
        while (first < again.size() && first < saved.size() && again[first] == saved[first]) ++first;
        EXPECT_TRUE(again == saved) << model.label << ": the saves differ from byte " << first;
        fresh->Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Machine, BoardState, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterTheScript" : "JustStarted";
                         });

}  // namespace
