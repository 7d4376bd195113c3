// The first boot: the headless runner starts the PC/AT machine on the probe
// ROM installed under a firmware name and stops at its marker on port E9h.
// The probe reports the bus-0 PCI functions, CPUID leaf 1 and three MSRs;
// the expected values are the ids of the board's functions and the CPU
// model the board runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "host/firmware_alias.h"

namespace {

const std::string kProbe = std::string(ZAN_FIRMWARE_DIR) + "/probe.bin";

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

RunResult RunArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "run-machine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

// The first boot's machine has the plain VGA core, which needs no video BIOS.
RunResult Boot(const std::string& bios, const std::string& name) {
    return RunArgs({"--set", "BIOS=" + bios, "--set", "AVideoKind=5", "--rom", name + "=" + kProbe, "--until-e9",
                    "--seconds", "5"});
}

bool Has(const RunResult& run, const std::string& line) { return run.out.find(line + "\n") != std::string::npos; }

TEST(BootProbe, EachFirmwareChoiceShowsItsBoard) {
    struct Case {
        const char* bios;
        const char* image;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> board0 = {
        "[BIOS] PCI 00.0 12378086", "[BIOS] PCI 07.0 70008086", "[BIOS] PCI 07.1 70108086",
        "[BIOS] PCI 07.2 70208086", "[BIOS] PCI 07.3 FFFFFFFF"};
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
        a.insert(a.end(), b);
        return a;
    };
    const Case cases[] = {
        {"0", "seabios-isa.bin",
         with(board0, {"[INIT] File \"seabios-isa.bin\" is loaded (Main BIOS)",
                       "[BIOS] CPUID1 000106A5 00000800 00982221 0789F9FD",
                       "[BIOS] MSR 0000001B 00000000_FEE00900", "[BIOS] MSR 0000003A 00000000_00000005",
                       "[BIOS] MSR 000000CE 00000C00_0C001400", "[BIOS] Panic at rombios, line 4660"})},
        // APICs on: CPUID leaf 1 EDX bit 9 (DE and MTRR, bits 2 and 12, both
        // times); the PIIX at 1.x, where the firmware's ACPI tables look for
        // it, with the power-management function at 01.3.
        {"1", "seabios-latest.bin",
         {"[BIOS] PCI 00.0 12378086", "[BIOS] PCI 01.0 70008086", "[BIOS] PCI 01.1 70108086",
          "[BIOS] PCI 01.2 70208086", "[BIOS] PCI 01.3 71138086",
          "[BIOS] CPUID1 000106A5 00000800 00982221 0789FBFD"}},
        // 430FX: no USB; the CPU clamped to the board's 5180h.
        {"103", "bios_430fx.bin",
         {"[BIOS] PCI 00.0 122D8086", "[BIOS] PCI 01.0 122E8086", "[BIOS] PCI 01.1 12308086",
          "[BIOS] PCI 01.2 FFFFFFFF"}},
        {"102", "bios_430hx.bin",
         {"[BIOS] PCI 00.0 12508086", "[BIOS] PCI 01.0 70008086", "[BIOS] PCI 01.1 70108086",
          "[BIOS] PCI 01.2 70208086"}},
        {"101", "bios_430vx.bin",
         {"[BIOS] PCI 00.0 70308086", "[BIOS] PCI 01.0 70008086", "[BIOS] PCI 01.1 70108086",
          "[BIOS] PCI 01.2 70208086"}},
        {"107", "bios_440fx.bin", board0},
        // 430TX: PIIX4 with its power-management function at 1.3.
        {"100", "bios_430tx_tx97_e.bin",
         {"[BIOS] PCI 00.0 71008086", "[BIOS] PCI 01.0 71108086", "[BIOS] PCI 01.1 71118086",
          "[BIOS] PCI 01.2 71128086", "[BIOS] PCI 01.3 71138086"}},
        // 440BX: AGP bridge at 1.0, the PIIX4E at device 4 on both boards.
        {"104", "bios_440bx_p3b_f.bin",
         {"[BIOS] PCI 00.0 71908086", "[BIOS] PCI 01.0 71918086", "[BIOS] PCI 04.0 71108086",
          "[BIOS] PCI 04.1 71118086", "[BIOS] PCI 04.2 71128086", "[BIOS] PCI 04.3 71138086"}},
        {"105", "bios_440bx_p2b_f.bin", {"[BIOS] PCI 00.0 71908086", "[BIOS] PCI 04.3 71138086"}},
        {"106", "bios_440lx.bin",
         {"[BIOS] PCI 00.0 71808086", "[BIOS] PCI 01.0 71818086", "[BIOS] PCI 07.0 71108086",
          "[BIOS] PCI 07.3 71138086"}},
        // i865: hub, AGP bridge, overflow device, UHCI at 1D.0-1D.3, ICH5.
        {"108", "bios_i865_p4tsv.bin",
         {"[BIOS] PCI 00.0 25708086", "[BIOS] PCI 01.0 25718086", "[BIOS] PCI 06.0 25768086",
          "[BIOS] PCI 1D.0 24D28086", "[BIOS] PCI 1D.3 24DE8086", "[BIOS] PCI 1D.7 FFFFFFFF",
          "[BIOS] PCI 1E.0 244E8086", "[BIOS] PCI 1F.0 24D08086", "[BIOS] PCI 1F.1 24DB8086",
          "[BIOS] PCI 1F.3 24D38086", "[BIOS] PCI 1F.5 24D58086", "[BIOS] PCI 1F.6 24D68086"}},
    };
    for (const Case& c : cases) {
        const RunResult run = Boot(c.bios, c.image);
        SCOPED_TRACE(std::string("BIOS=") + c.bios + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(run, line)) << line;
    }
}

TEST(BootProbe, BoardsRunTheirClampedCpuModel) {
    // CPUID leaf 1 EAX: family, model, stepping of the model the board's
    // range allows: 5180h on the 430FX, 6210h on the 440FX.
    const RunResult fx = Boot("103", "bios_430fx.bin");
    EXPECT_NE(fx.out.find("[BIOS] CPUID1 00000517 "), std::string::npos) << fx.out;
    const RunResult natoma = Boot("107", "bios_440fx.bin");
    EXPECT_NE(natoma.out.find("[BIOS] CPUID1 00000633 "), std::string::npos) << natoma.out;
}

TEST(BootProbe, MachinesWithoutFirmwareFailToStart) {
    struct Case {
        const char* bios;
        const char* image;  // installed under this name, or none
    };
    const Case cases[] = {
        {"2", "OVMF64.fd"},                 // UEFI is not offered
        {"5", "seabios-isa.bin"},           // no firmware for the value
        {"109", "bios_iser3.bin"},          // the Q35 never starts
        {"0", nullptr},                     // no image
    };
    // No host package stands in either.
    const std::filesystem::path none = std::filesystem::path(::testing::TempDir()) / ("boot1-no-packages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(none);
    host::SetFirmwareAliasFolder(none.string());
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--set", std::string("BIOS=") + c.bios, "--set", "AVideoKind=5",
                                          "--until-e9", "--seconds", "1"};
        if (c.image) args.insert(args.end(), {"--rom", std::string(c.image) + "=" + kProbe});
        const RunResult run = RunArgs(args);
        SCOPED_TRACE(std::string("BIOS=") + c.bios + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.out.find("[ERROR]"), std::string::npos);
    }
    // A good run afterwards still passes.
    EXPECT_EQ(Boot("0", "seabios-isa.bin").code, 0);
    host::SetFirmwareAliasFolder("");
    std::filesystem::remove_all(none);
}

TEST(BootProbe, OptionsAndLimits) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::string rom = "seabios-isa.bin=" + kProbe;
    const std::string plain = "AVideoKind=5";
    const Case cases[] = {
        {{"--until-com1", ""}, 2},
        // Dumps into a folder that does not exist fail, whatever the screen.
        {{"--set", plain, "--rom", rom, "--cycles", "1000", "--dump-text", "/nonexistent/dir/screen.txt"}, 2},
        {{"--set", plain, "--rom", rom, "--cycles", "1000", "--dump-png", "/nonexistent/dir/screen.png"}, 2},
        {{"--set", plain, "--rom", rom, "--media", "fdd0=/nonexistent/floppy.img"}, 2},
        {{"--paced", "--set", "NoSuchKey=1"}, 2},
        {{"--sound", "capture="}, 2},
        {{"--sound", "speakers"}, 2},
        {{"--bogus"}, 2},
        {{"--cycles", "x"}, 2},
        {{"--frames", "0"}, 2},
        {{"--set", "NoSuchKey=1", "--rom", rom}, 2},
        {{"--set", "BIOS"}, 2},
        {{"--rom", "seabios-isa.bin=/nonexistent/probe.bin"}, 2},
        {{"--config", "/nonexistent/config"}, 2},
        // The probe halts after its marker: without a stop the limit ends the run.
        {{"--set", plain, "--rom", rom, "--cycles", "200000"}, 1},
        {{"--set", plain, "--rom", rom, "--frames", "2"}, 1},
        {{"--set", plain, "--rom", rom, "--sound", "none", "--until-bios", "Panic at rombios"}, 0},
        {{"--set", plain, "--rom", rom, "--until-bios", "not printed", "--seconds", "0.05"}, 1},
        // The probe sends nothing out of COM1.
        {{"--set", plain, "--rom", rom, "--until-com1", "HELLO", "--seconds", "0.05"}, 1},
    };
    for (const Case& c : cases) {
        const RunResult run = RunArgs(c.args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(run.code, c.code) << joined << "\n" << run.out << run.err;
    }
}

TEST(BootProbe, SavedStateLoadsIntoAFreshMachineAndSavesTheSame) {
    const std::string dir = ::testing::TempDir() + "/boot1-state-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string first = dir + "/first.sav", second = dir + "/second.sav";
    const std::string rom = "seabios-isa.bin=" + kProbe;
    // A small machine: the state holds its RAM.
    ASSERT_EQ(RunArgs({"--set", "MemorySize=16", "--set", "AVideoKind=5", "--rom", rom, "--until-e9", "--save-state",
                       first})
                  .code,
              0);
    // A cycle limit of 0 saves the loaded machine before it runs.
    const RunResult again = RunArgs({"--set", "MemorySize=16", "--set", "AVideoKind=5", "--rom", rom, "--load-state",
                                     first, "--cycles", "0", "--save-state", second});
    ASSERT_EQ(again.code, 1) << again.out << again.err;
    std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
    const std::string bytesA((std::istreambuf_iterator<char>(a)), {}), bytesB((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(bytesA.empty());
    EXPECT_EQ(bytesA.size(), bytesB.size());
    EXPECT_TRUE(bytesA == bytesB);
    std::filesystem::remove_all(dir);
}

TEST(BootProbe, HostPackagesStandInForMissingImages) {
    // A host package folder holding the probe under the package's name.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / ("boot1-host-seabios-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kProbe, folder / "bios.bin", std::filesystem::copy_options::overwrite_existing);
    host::SetFirmwareAliasFolder(folder.string());
    const RunResult run = RunArgs({"--set", "BIOS=0", "--set", "AVideoKind=5", "--until-e9", "--seconds", "5"});
    host::SetFirmwareAliasFolder("");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // The line names the file actually loaded.
    EXPECT_TRUE(Has(run, "[INIT] File \"" + (folder / "bios.bin").string() + "\" is loaded (Main BIOS)")) << run.out;
    EXPECT_TRUE(Has(run, "[BIOS] PCI 00.0 12378086")) << run.out;
}

TEST(BootProbe, DebianSeabiosStartsTheDefaultMachine) {
    if (!std::filesystem::exists("/usr/share/seabios/bios.bin"))
        GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios/bios.bin)";
    const RunResult run = RunArgs({"--set", "BIOS=0", "--cycles", "2000000"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("/usr/share/seabios/bios.bin"), std::string::npos) << run.out;
}

}  // namespace

TEST(BootProbe, SeaBiosImageFollowsTheCard) {
    // The VBE card's own video BIOS comes from the seabios package.
    if (!std::filesystem::exists("/usr/share/seabios/vgabios-stdvga.bin"))
        GTEST_SKIP() << "the seabios package is not installed (/usr/share/seabios/vgabios-stdvga.bin)";
    struct Case {
        const char* kind;
        const char* image;
    };
    // Kind 2, the VBE card, has a linear frame buffer; the plain core has none.
    const Case cases[] = {{"2", "seabios-default.bin"}, {"5", "seabios-isa.bin"}};
    for (const Case& c : cases) {
        const RunResult run = RunArgs({"--set", "BIOS=0", "--set", std::string("AVideoKind=") + c.kind, "--rom",
                                       "seabios-default.bin=" + kProbe, "--rom", "seabios-isa.bin=" + kProbe,
                                       "--until-e9", "--seconds", "5"});
        SCOPED_TRACE(std::string("AVideoKind=") + c.kind + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(Has(run, std::string("[INIT] File \"") + c.image + "\" is loaded (Main BIOS)"));
    }
}
