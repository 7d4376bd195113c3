// Benchmarks through the runner, reporting host speed without asserting
// it: a ROM on the hard-disk machine reads 8 MB from the primary channel by
// READ SECTORS and REP INSW (MB per host and per emulated second); a floppy
// guest on the built-in BIOS calls its hooked INT 12h 200,000 times (host
// nanoseconds per call). Only what the guests did is checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "machine/pc_at_computer.h"

namespace {

double Field(const std::string& text, const std::string& name) {
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 1));
}

TEST(DiskBench, RepInswFromThePrimaryChannel) {
    const std::string dir = ZAN_FIRMWARE_DIR;
    std::vector<std::string> args = {"run-machine", "--set", "BIOS=0", "--set", "AVideoKind=5", "--set",
                                     "MemorySize=16", "--rom",
                                     "seabios-isa.bin=" + dir + "/bench_insw.bin", "--media",
                                     "hdd0=" + dir + "/hello-hd.bin", "--until-e9", "--seconds", "60"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = emu::RunMachineMain(static_cast<int>(argv.size()), argv.data(), out, err);
    const std::string text = out.str();
    ASSERT_EQ(code, 0) << text << err.str();
    // 64 rounds of 256 sectors, no error on the way.
    EXPECT_NE(text.find("[BIOS] INSW 16384\n"), std::string::npos) << text;
    EXPECT_NE(text.find("marker=42h"), std::string::npos) << text;
    const double host = Field(text, "host"), emulated = Field(text, "emulated");
    const double megabytes = 16384.0 * 512 / 1e6;
    char line[128];
    std::snprintf(line, sizeof(line), "REP INSW: %.1f MB/s host, %.2f MB/s emulated", host > 0 ? megabytes / host : 0.0,
                  emulated > 0 ? megabytes / emulated : 0.0);
    std::printf("%s\n", line);
    RecordProperty("throughput", line);
}

TEST(DiskBench, HookedInterruptOfTheBuiltinBios) {
    const std::string dir = ZAN_FIRMWARE_DIR;
    if (!std::ifstream(dir + "/bench-fd.img")) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    std::vector<std::string> args = {"run-machine", "--set", "BIOS=3", "--set", "MemorySize=16", "--media",
                                     "fdd0=" + dir + "/bench-fd.img", "--until-e9", "--seconds", "60"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    bool builtinBios = false;
    std::ostringstream out, err;
    emu::RunnerOptions options;
    ASSERT_EQ(emu::ParseRunnerOptions(static_cast<int>(argv.size()), argv.data(), &options, err), 0);
    options.inspect = [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; };
    const int code = emu::RunMachine(options, out, err);
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS";
    const std::string text = out.str();
    ASSERT_EQ(code, 0) << text << err.str();
    // Every call answered 640 KB.
    EXPECT_NE(text.find("marker=49h"), std::string::npos) << text;
    const double host = Field(text, "host");
    char line[96];
    std::snprintf(line, sizeof(line), "INT 12h: %.0f ns per hooked call (host)", host > 0 ? host * 1e9 / 200000 : 0.0);
    std::printf("%s\n", line);
    RecordProperty("interrupt", line);
}

}  // namespace
