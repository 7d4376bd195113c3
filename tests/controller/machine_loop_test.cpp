// The whole-machine loop guest (tests/firmware/machine_loop.asm, the
// benchmark of tools/bench-boot.sh) booted from a floppy with the
// firmware's timer on: its registers after the loop, for counts worked out
// on the host by the loop's eight instructions (ADD EAX,EBX; XOR EDX,EAX;
// ROL EDX,1; the store and load of EDX into ESI; ADD EBX,ESI; DEC; JNZ),
// under SeaBIOS and the built-in BIOS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/core/cpu_device.h"
#include "machine/pc_at_computer.h"
#include "runner_fixture.h"

namespace {

namespace fs = std::filesystem;

// The sector with the count at 1F0h, as a 1.44 MB floppy.
bool WriteFloppy(const fs::path& path, u32 count) {
    std::ifstream in(fs::path(ZAN_FIRMWARE_DIR) / "machine_loop.bin", std::ios::binary);
    std::string sector(std::istreambuf_iterator<char>(in), {});
    if (sector.size() != 512) return false;
    std::memcpy(&sector[0x1F0], &count, 4);
    sector.resize(1474560, '\0');
    std::ofstream out(path, std::ios::binary);
    out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    return out.good();
}

TEST(MachineLoop, TheLoopGuestsRegistersAfterItsCount) {
    struct Row {
        u32 count;
        const char* line;  // from a model of the loop on the host
    };
    const Row rows[] = {
        {1, "[COM1] loop: eax=00012345 ebx=000369CF edx=0002468A ZAN-LOOP-END"},
        {1000, "[COM1] loop: eax=DD4B1327 ebx=B79F59A5 edx=7412B6C9 ZAN-LOOP-END"},
        {65536, "[COM1] loop: eax=56B0E0D7 ebx=4DC9805A edx=D684057A ZAN-LOOP-END"},
    };
    struct Firmware {
        const char* what;
        std::vector<std::string> args;
        bool seabios;
    };
    const Firmware firmware[] = {
        {"SeaBIOS (the default machine)", {}, true},
        {"the built-in BIOS", {"--set", "BIOS=3", "--set", "AVideoKind=5"}, false},
    };
    const fs::path dir = fs::path(::testing::TempDir()) / ("machine-loop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path floppy = dir / "loop.img";
    for (const Firmware& f : firmware) {
        SCOPED_TRACE(f.what);
        if (f.seabios && !fs::exists("/usr/share/seabios/bios.bin")) continue;
        for (const Row& row : rows) {
            SCOPED_TRACE("count " + std::to_string(row.count));
            ASSERT_TRUE(WriteFloppy(floppy, row.count));
            std::vector<std::string> args = f.args;
            args.insert(args.end(), {"--media", "fdd0=" + floppy.string(), "--until-com1", "ZAN-LOOP-END",
                                     "--seconds", "30"});
            const runner_fixture::RunResult run = runner_fixture::RunRunner(args);
            ASSERT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("[COM1] ZAN-LOOP-START\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(std::string(row.line) + "\n"), std::string::npos) << run.out;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// After its line the guest halts with interrupts off while the timer's
// requests stay pending: the CPU waits in HLT as idle cycles (skipped at
// once), not by running the HLT again and again.
TEST(MachineLoop, AHaltWithInterruptsOffWaitsIdleWhileTheTimerRequests) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("machine-halt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path floppy = dir / "loop.img";
    ASSERT_TRUE(WriteFloppy(floppy, 1));
    u64 idle = 0, cycles = 0;
    const runner_fixture::RunResult run = runner_fixture::RunRunner(
        {"--set", "BIOS=3", "--set", "AVideoKind=5", "--media", "fdd0=" + floppy.string(), "--seconds", "4"},
        [&](emu::CPcAtComputer* pc) {
            auto* cpu = pc->GetCpuDeviceAt(0);
            if (!cpu) return;
            idle = cpu->GetIdleCycles();
            cycles = cpu->GetCycleCount();
        });
    // The time limit ends the run.
    ASSERT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ZAN-LOOP-END"), std::string::npos) << run.out;
    // The boot and the loop take well under a second of the four.
    EXPECT_GT(idle, cycles / 2) << "idle " << idle << " of " << cycles << " cycles";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
