// SYSLINUX on a hard disk under the built-in BIOS, through the headless
// runner: it finds COM1 in the BIOS data area for its SERIAL 0 line, shows
// its banner and "boot:" prompt there, and after its two-second time-out
// boots the default entry: a boot sector that says so out of COM1, or
// memdisk (a kernel in the Linux boot format) that boots the hello floppy
// from its initial RAM disk. The images are built at test-build time from
// Debian's syslinux, syslinux-common, mtools and dosfstools; without them
// the rows say so and skip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    const struct {
        const char* image;
        // COM1 lines in order, the last one ending the run.
        std::vector<std::string> lines;
    } rows[] = {
        {"syslinux-hd.img", {"SYSLINUX ", "boot: ", "DEFAULT ENTRY BOOTED"}},
        {"syslinux-memdisk-hd.img", {"SYSLINUX ", "boot: ", "Loading memdisk... ok", "HELLO"}},
    };
    const fs::path dir = fs::path(::testing::TempDir()) / ("syslinux-boot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string skipped;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.image);
        const fs::path image = fs::path(ZAN_FIRMWARE_DIR) / r.image;
        if (!fs::exists(image)) {
            skipped += std::string(" ") + r.image;
            continue;
        }
        const fs::path disk = dir / r.image;
        fs::copy_file(image, disk, fs::copy_options::overwrite_existing);

        // The BIOS data area at the stop: COM1-COM4, LPT1-LPT3, the
        // equipment word.
        u16 bda[9] = {};
        bool builtinBios = false;
        const RunResult run = RunRunner(
            {"--set", "BIOS=3", "--media", "hdd0=" + disk.string(), "--until-com1", r.lines.back(), "--seconds", "30"},
            [&](emu::CPcAtComputer* pc) {
                builtinBios = pc->FindChild("SWCORE") != nullptr;
                if (emu::g_memoryTables.ramBase) std::memcpy(bda, emu::g_memoryTables.ramBase + 0x400, sizeof bda);
            });
        if (!builtinBios) {
            skipped += " (no built-in BIOS)";
            break;
        }
        SCOPED_TRACE(run.out + run.err);
        ASSERT_EQ(run.code, 0);
        size_t at = 0;
        for (const std::string& line : r.lines) {
            at = run.out.find("[COM1] " + line, at);
            ASSERT_NE(at, std::string::npos) << line;
        }
        // TIMEOUT 20 is two seconds at the prompt, counted on the timer tick.
        const double seconds = EmulatedSeconds(run.out);
        EXPECT_GE(seconds, 2.0);
        EXPECT_LT(seconds, 6.0);

        // COM1 at 3F8h and the serial mouse's UART at 2F8h; the parallel
        // ports at 378h and 278h; two of each in bits 9-11 and 14-15.
        const u16 com[4] = {0x3F8, 0x2F8, 0, 0}, lpt[3] = {0x378, 0x278, 0};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bda[i], com[i]) << "COM" << i + 1;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bda[4 + i], lpt[i]) << "LPT" << i + 1;
        EXPECT_EQ((bda[8] >> 9) & 7, 2);
        EXPECT_EQ(bda[8] >> 14, 2);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!skipped.empty())
        GTEST_SKIP() << "not built (needs Debian's syslinux, syslinux-common, mtools and dosfstools):" << skipped;
}

}  // namespace
