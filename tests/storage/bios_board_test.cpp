// The built-in BIOS in the PC/AT machine, through the headless runner: a
// firmware image writes one POST code and the board decides what it
// switches. The 430FX and 430VX boards set the CPU's code-cache switch for
// 09h only, the 430HX board for 05h-0Bh, and the SeaBIOS board for none.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "cpu/core/state.h"
#include "machine/pc_at_computer.h"

namespace {

TEST(BiosBoard, PostCodesSwitchTheCodeCacheByBoard) {
    const struct {
        const char* selector;
        const char* image;
        const char* rom;
        u8 dicsh;
    } rows[] = {
        {"103", "bios_430fx.bin", "bios_post_09.bin", 1}, {"103", "bios_430fx.bin", "bios_post_07.bin", 0},
        {"102", "bios_430hx.bin", "bios_post_07.bin", 1}, {"102", "bios_430hx.bin", "bios_post_09.bin", 1},
        {"101", "bios_430vx.bin", "bios_post_09.bin", 1}, {"101", "bios_430vx.bin", "bios_post_07.bin", 0},
        {"0", "seabios-default.bin", "bios_post_09.bin", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.selector) + " " + r.rom);
        const std::vector<std::string> args = {"run-machine", "--set", std::string("BIOS=") + r.selector, "--rom",
                                               std::string(r.image) + "=" + ZAN_FIRMWARE_DIR + "/" + r.rom,
                                               "--until-e9", "--seconds", "2"};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        emu::RunnerOptions options;
        ASSERT_EQ(emu::ParseRunnerOptions(static_cast<int>(argv.size()), argv.data(), &options, err), 0);
        int dicsh = -1;
        options.inspect = [&](emu::CPcAtComputer*) { dicsh = CpuCodeCacheBiosFlag; };
        CpuCodeCacheBiosFlag = 0xEE;
        ASSERT_EQ(emu::RunMachine(options, out, err), 0) << out.str() << err.str();
        // Board 0 leaves the switch as the CPU's start left it, never on.
        if (std::string(r.selector) == "0") {
            EXPECT_NE(dicsh, 1);
        } else {
            EXPECT_EQ(dicsh, r.dicsh);
        }
    }
    CpuCodeCacheBiosFlag = 0;
}

}  // namespace
