// "BIOS" 1 boots Debian's SeaBIOS as "seabios-latest.bin" on the 440FX
// board with its power-management function enabled: the firmware finds
// 1.3 (8086:7113), takes its PM timer and still reaches "No bootable
// device". Without the seabios package the case says so and skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/port_space.h"

#include "machine/boards.h"
#include "machine/pc_at_computer.h"
#include "machine/piix4_pm.h"
#include "machine/spd.h"
#include "runner_fixture.h"

namespace {

constexpr const char* kSeaBios = "/usr/share/seabios/bios.bin";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Board1Boot, SeaBiosFindsThePowerManagementFunctionAndItsTimer) {
    if (!std::filesystem::exists(kSeaBios)) GTEST_SKIP() << "needs Debian's seabios package (" << kSeaBios << ")";
    u16 pmBase = 0;
    bool enabled = false;
    std::vector<u8> before, after;
    std::vector<std::vector<u8>> covered;
    std::vector<u16> movedTo;
    const runner_fixture::RunResult run = runner_fixture::RunRunner(
        {"--set", "BIOS=1", "--until-bios", "No bootable device", "--seconds", "5"}, [&](emu::CPcAtComputer* pc) {
            auto* board = pc ? dynamic_cast<emu::CPiixBoard*>(pc->GetCurrentBoard()) : nullptr;
            auto* pm = board ? dynamic_cast<emu::CPiix4PowerManagement*>(board->GetPowerManagement()) : nullptr;
            if (!pm) return;
            pmBase = pm->pmIoBase;
            enabled = pm->IsEnabled();
            // The guest moves both windows over the IDE, floppy and keyboard
            // controller ports and away again; those devices still answer.
            emu::CPortSpace* ports = pc->GetPortSpace();
            auto config = [&](u8 offset, u32 value) {
                ports->WriteDword(0xCF8, 0x80000000u | 1u << 11 | 3u << 8 | offset);
                ports->WriteDword(0xCFC, value);
            };
            const u32 watched[] = {0x1F1, 0x1F7, 0x3F4, 0x3F6, 0x64};
            auto look = [&]() {
                std::vector<u8> values;
                u8 status = 0;
                for (u32 port : watched) values.push_back(ports->ReadByte(port, true, &status));
                return values;
            };
            before = look();
            const u32 over[][2] = {{0x1C1, 0x1F1}, {0x3C1, 0x3F1}, {0x41, 0x61}};
            for (const auto& bases : over) {
                config(0x40, bases[0]);
                config(0x90, bases[1]);
                covered.push_back(look());
                movedTo.push_back(pm->pmIoBase);
                config(0x40, 0xB001);
                config(0x90, 0xB101);
            }
            after = look();
        });
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    // The alias step names the file it found for "seabios-latest.bin".
    EXPECT_TRUE(Has(run.out, std::string("[INIT] File \"") + kSeaBios + "\" is loaded (Main BIOS)"));
    EXPECT_TRUE(Has(run.out, "[BIOS] PCI: init bdf=00:01.3 id=8086:7113"));
    // The firmware puts the PM block at B000h and times with its timer.
    EXPECT_TRUE(Has(run.out, "[BIOS] Using pmtimer, ioport 0xb008"));
    EXPECT_TRUE(Has(run.out, "[BIOS] No bootable device."));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(pmBase, 0xB000);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(after, before);
    // The windows moved. While covered, the PM window answered in the
    // keyboard controller's place at 64h (its register reads 0 where the
    // status reads 10h); the IDE and floppy controllers keep their ports.
    ASSERT_EQ(covered.size(), 3u);
    EXPECT_EQ(movedTo, (std::vector<u16>{0x1C0, 0x3C0, 0x40}));
    EXPECT_NE(covered[2], before);
}

}  // namespace

namespace {

// The TX97-E board ("BIOS" 100) programs its two SPD EEPROMs at Start from
// "MemorySize": the first module as large as fits, the second the rest.
TEST(Board1Boot, StartSplitsTheRamOverTwoSpdModules) {
    const std::string probe = std::string(ZAN_FIRMWARE_DIR) + "/probe.bin";
    if (!std::filesystem::exists(probe)) GTEST_SKIP() << "the probe ROM was not built (" << probe << ")";
    struct Case {
        const char* memory;
        u8 first31;
        bool second;
        u8 second31;
        u8 firstChecksum;
    };
    // Byte 31: 10h = 128 MB, 08h = 64 MB, 04h = 32 MB; the PC100 image of
    // 64 MB sums to FDh, 128 MB (byte 4 09h, byte 31 10h) to 06h.
    const Case cases[] = {{"128", 0x10, false, 0x00, 0x06}, {"96", 0x08, true, 0x04, 0xFD}, {"100", 0x08, true, 0x04, 0xFD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        bool seen = false, secondEnabled = !c.second;
        u8 first31 = 0, second31 = 0, checksum = 0;
        const runner_fixture::RunResult run = runner_fixture::RunRunner(
            {"--set", "BIOS=100", "--set", std::string("MemorySize=") + c.memory, "--set", "AVideoKind=5", "--rom",
             "bios_430tx_tx97_e.bin=" + probe, "--until-e9", "--seconds", "5"},
            [&](emu::CPcAtComputer* pc) {
                auto* board = pc ? dynamic_cast<emu::CPiixBoard*>(pc->GetCurrentBoard()) : nullptr;
                if (!board || !board->Spd(0) || !board->Spd(1)) return;
                seen = true;
                first31 = board->Spd(0)->data[31];
                checksum = board->Spd(0)->data[63];
                secondEnabled = board->Spd(1)->IsEnabled();
                second31 = board->Spd(1)->data[31];
            });
        SCOPED_TRACE(run.out + run.err);
        EXPECT_EQ(run.code, 0);
        ASSERT_TRUE(seen);
        EXPECT_EQ(first31, c.first31);
        EXPECT_EQ(checksum, c.firstChecksum);
        EXPECT_EQ(secondEnabled, c.second);
        if (c.second) {
            EXPECT_EQ(second31, c.second31);
        }
    }
}

}  // namespace
