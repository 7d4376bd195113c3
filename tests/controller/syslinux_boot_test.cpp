// SYSLINUX on a hard disk under the built-in BIOS, through the headless
// runner: it finds COM1 in the BIOS data area for its SERIAL 0 line, shows
// its banner and "boot:" prompt there, and after its two-second time-out
// boots the default entry, a boot sector that says so out of COM1. The
// image is built at test-build time from Debian's syslinux, mtools and
// dosfstools; without them the test says so and skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "controller/machine_runner.h"
#include "framework/memory_map.h"
#include "machine/pc_at_computer.h"
#include "runner_fixture.h"

namespace {

namespace fs = std::filesystem;

using runner_fixture::RunResult;
using runner_fixture::RunRunner;

// The emulated seconds of the runner's closing line; -1 without one.
double EmulatedSeconds(const std::string& out) {
    const size_t at = out.rfind("emulated=");
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + 9, nullptr);
}

TEST(SyslinuxBoot, PromptsOnCom1AndBootsTheDefaultAfterItsTimeOut) {
    const fs::path image = fs::path(ZAN_FIRMWARE_DIR) / "syslinux-hd.img";
    if (!fs::exists(image))
        GTEST_SKIP() << "needs Debian's syslinux, syslinux-common, mtools and dosfstools to build " << image;
    const fs::path dir = fs::path(::testing::TempDir()) / ("syslinux-boot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path disk = dir / "syslinux-hd.img";
    fs::copy_file(image, disk, fs::copy_options::overwrite_existing);

    // The BIOS data area at the stop: COM1-COM4, LPT1-LPT3, the equipment word.
    u16 bda[9] = {};
    bool builtinBios = false;
    const RunResult run = RunRunner(
        {"--set", "BIOS=3", "--media", "hdd0=" + disk.string(), "--until-com1", "DEFAULT ENTRY BOOTED", "--seconds",
         "30"},
        [&](emu::CPcAtComputer* pc) {
            builtinBios = pc->FindChild("SWCORE") != nullptr;
            if (emu::g_memoryTables.ramBase) std::memcpy(bda, emu::g_memoryTables.ramBase + 0x400, sizeof bda);
        });
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS";
    SCOPED_TRACE(run.out + run.err);
    ASSERT_EQ(run.code, 0);

    const size_t banner = run.out.find("[COM1] SYSLINUX ");
    const size_t prompt = run.out.find("[COM1] boot: ");
    const size_t booted = run.out.find("[COM1] DEFAULT ENTRY BOOTED");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(prompt, std::string::npos);
    ASSERT_NE(booted, std::string::npos);
    EXPECT_LT(banner, prompt);
    EXPECT_LT(prompt, booted);
    // TIMEOUT 20 is two seconds at the prompt, counted on the timer tick.
    const double seconds = EmulatedSeconds(run.out);
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 6.0);

    // COM1 at 3F8h and the serial mouse's UART at 2F8h; the parallel ports
    // at 378h and 278h; two of each in bits 9-11 and 14-15.
    const u16 com[4] = {0x3F8, 0x2F8, 0, 0}, lpt[3] = {0x378, 0x278, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bda[i], com[i]) << "COM" << i + 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bda[4 + i], lpt[i]) << "LPT" << i + 1;
    EXPECT_EQ((bda[8] >> 9) & 7, 2);
    EXPECT_EQ(bda[8] >> 14, 2);
}

}  // namespace
