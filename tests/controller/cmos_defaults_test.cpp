// Boards with a CMOS file ("BIOS" 100-108) on their first run, when no file
// exists yet: the configuration bytes are the defaults, so that a firmware
// reading the memory size from the CMOS (as SeaBIOS does from 30h/31h and
// 34h/35h) finds the RAM. With 32 MB: 640 KB base memory (15h/16h), 31 MB
// extended in KB (17h/18h and 30h/31h, 7C00h), 16 MB above 16 MB in 64 KB
// units (34h/35h, 0100h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/rtc_cmos.h"
#include "machine/pc_at_computer.h"
#include "tests/controller/runner_fixture.h"

namespace {

TEST(CmosDefaults, EveryBoardWithACmosFileStartsFromTheDefaults) {
    const std::string probe = std::string(ZAN_FIRMWARE_DIR) + "/probe.bin";
    if (!std::filesystem::exists(probe)) GTEST_SKIP() << "the probe ROM was not built (" << probe << ")";
    // The probe ROM under every board's image name; each run has a folder
    // of its own, so no CMOS file exists before it.
    const char* images[] = {"bios_430fx.bin",       "bios_430hx.bin",        "bios_430vx.bin",
                            "bios_430tx.bin",       "bios_430tx_tx97_e.bin", "bios_440fx.bin",
                            "bios_440lx.bin",       "bios_440bx.bin",        "bios_440bx_p2b_f.bin",
                            "bios_440bx_p3b_f.bin", "bios_i815.bin",         "bios_i815_cusl2_c.bin",
                            "bios_i815_6oxet_c.bin", "bios_i865.bin",        "bios_i865_p4tsv.bin",
                            "bios_i865_865g7mf_sh.bin"};
    struct Byte {
        int index;
        u8 value;
    };
    const Byte expected[] = {{0x0E, 0x00}, {0x15, 0x80}, {0x16, 0x02}, {0x17, 0x00}, {0x18, 0x7C},
                             {0x30, 0x00}, {0x31, 0x7C}, {0x33, 0x00}, {0x34, 0x00}, {0x35, 0x01}};
    for (int board = 100; board <= 108; ++board) {
        SCOPED_TRACE(board);
        std::vector<std::string> args = {"--set", "BIOS=" + std::to_string(board), "--set", "MemorySize=32",
                                         "--set", "AVideoKind=5"};
        for (const char* image : images) {
            args.push_back("--rom");
            args.push_back(std::string(image) + "=" + probe);
        }
        for (const char* a : {"--until-e9", "--seconds", "5"}) args.push_back(a);
        std::string file;
        u8 ram[256] = {};
        const runner_fixture::RunResult run = runner_fixture::RunRunner(args, [&](emu::CPcAtComputer* pc) {
            emu::CRtcCmos* rtc = pc ? pc->GetRtc() : nullptr;
            if (!rtc) return;
            file = rtc->GetFileName().c_str();
            std::copy(rtc->GetRegisters().ram, rtc->GetRegisters().ram + 256, ram);
        });
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_FALSE(file.empty()) << "a board with a CMOS file";
        for (const Byte& b : expected) EXPECT_EQ(ram[b.index], b.value) << std::hex << "byte " << b.index;
    }
}

}  // namespace
