// Disk throughput through the runner: a ROM on the hard-disk machine reads
// 8 MB from the primary channel by READ SECTORS and REP INSW. The test
// reports MB per host second and per emulated second; it asserts only
// what the guest read, never the host's speed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"

namespace {

double Field(const std::string& text, const std::string& name) {
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 1));
}

TEST(DiskBench, RepInswFromThePrimaryChannel) {
    const std::string dir = ZAN_FIRMWARE_DIR;
    std::vector<std::string> args = {"run-machine", "--set", "BIOS=0", "--set", "MemorySize=16", "--rom",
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

}  // namespace
