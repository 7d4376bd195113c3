// The board probe ROM on each board: configuration bytes 00h-FFh of every
// bus-0 function and the SPD EEPROMs read through the board's SMBus host,
// against expected files worked out from the register tables of the
// functions (reset values), the SPD image rules and the memory split. "??"
// in an expected line matches any byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/core/state.h"
#include "tests/controller/runner_fixture.h"

namespace {

const std::string kFirmware = ZAN_FIRMWARE_DIR;
// The expected files sit beside this source.
const std::string kExpected = std::string(ZAN_BOARD_PROBE_DIR) + "/";

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The key of a probe line: "CFG dd.f oo", "SPD aa oo", "SST aa", "SMB".
std::string KeyOf(const std::vector<std::string>& w) {
    if (w.empty()) return "";
    if ((w[0] == "CFG" || w[0] == "SPD") && w.size() >= 3) return w[0] + " " + w[1] + " " + w[2];
    if (w[0] == "SST" && w.size() >= 2) return w[0] + " " + w[1];
    return w[0];
}

// Probe lines of a run by key, without the "[BIOS] " prefix.
std::map<std::string, std::vector<std::string>> ProbeLines(const std::string& out) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(out);
    const std::string prefix = "[BIOS] ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::vector<std::string> w = Words(line.substr(prefix.size()));
        lines[KeyOf(w)] = w;
    }
    return lines;
}

struct Case {
    const char* bios;
    const char* image;
    const char* memory;
    const char* expected;
    int apic;  // CPUID leaf 1 EDX bit 9; -1: not looked at
};

TEST(BoardProbe, FunctionsAndSpdMatchTheRegisterTables) {
    const Case cases[] = {
        {"1", "seabios-latest.bin", "96", "bios1.txt", 1},
        {"104", "bios_440bx_p3b_f.bin", "96", "bios104_96.txt", -1},
        {"104", "bios_440bx_p3b_f.bin", "128", "bios104_128.txt", -1},
        {"100", "bios_430tx_tx97_e.bin", "96", "bios100_96.txt", -1},
        {"100", "bios_430tx_tx97_e.bin", "128", "bios100_128.txt", -1},
        {"101", "bios_430vx.bin", "96", "bios101.txt", -1},
        {"101", "bios_430vx.bin", "128", "bios101.txt", -1},
        {"102", "bios_430hx.bin", "96", "bios102.txt", -1},
        {"102", "bios_430hx.bin", "128", "bios102.txt", -1},
        {"103", "bios_430fx.bin", "96", "bios103.txt", -1},
        {"103", "bios_430fx.bin", "128", "bios103.txt", -1},
        // The P2B-F shows what the P3B-F shows.
        {"105", "bios_440bx_p2b_f.bin", "96", "bios104_96.txt", -1},
        {"105", "bios_440bx_p2b_f.bin", "128", "bios104_128.txt", -1},
        {"106", "bios_440lx.bin", "96", "bios106_96.txt", -1},
        {"106", "bios_440lx.bin", "128", "bios106_128.txt", -1},
        {"107", "bios_440fx.bin", "96", "bios107.txt", -1},
        {"107", "bios_440fx.bin", "128", "bios107.txt", -1},
        {"108", "bios_i865_p4tsv.bin", "96", "bios108_96.txt", -1},
        {"108", "bios_i865_p4tsv.bin", "128", "bios108_128.txt", -1},
    };
    for (const Case& c : cases) {
        const runner_fixture::RunResult run = runner_fixture::RunRunner(
            {"--set", std::string("BIOS=") + c.bios, "--set", std::string("MemorySize=") + c.memory, "--set",
             "AVideoKind=19", "--rom", std::string(c.image) + "=" + kFirmware + "/board_probe.bin", "--rom",
             "virge_dx_375.bin=" + kFirmware + "/s3_stub.bin", "--until-e9", "--seconds", "10"});
        SCOPED_TRACE(std::string("BIOS=") + c.bios + " MemorySize=" + c.memory + "\n" + run.err);
        ASSERT_EQ(run.code, 0) << run.out;
        const auto lines = ProbeLines(run.out);

        std::ifstream file(kExpected + c.expected);
        ASSERT_TRUE(file) << c.expected;
        std::set<std::string> expectedKeys;
        int compared = 0;
        for (std::string line; std::getline(file, line);) {
            const std::vector<std::string> want = Words(line);
            if (want.empty()) continue;
            const std::string key = KeyOf(want);
            expectedKeys.insert(key);
            const auto found = lines.find(key);
            if (found == lines.end()) {
                ADD_FAILURE() << "missing: " << line;
                continue;
            }
            const std::vector<std::string>& got = found->second;
            ASSERT_EQ(got.size(), want.size()) << line;
            for (size_t i = 0; i < want.size(); ++i) {
                if (want[i] == "??") continue;
                EXPECT_EQ(got[i], want[i]) << key << " word " << i;
            }
            ++compared;
        }
        EXPECT_GT(compared, 0);
        // No function, SMBus host or slave beyond those expected.
        std::set<std::string> shownKeys;
        for (const auto& [key, words] : lines)
            if (key != "CPUID1") shownKeys.insert(key);
        EXPECT_EQ(shownKeys, expectedKeys);

        // The APICs are on with "BIOS" 1.
        const auto cpuid = lines.find("CPUID1");
        ASSERT_NE(cpuid, lines.end());
        ASSERT_EQ(cpuid->second.size(), 5u);
        const unsigned long edx = std::stoul(cpuid->second[4], nullptr, 16);
        if (c.apic >= 0) {
            EXPECT_EQ(static_cast<int>((edx >> 9) & 1), c.apic);
        }
    }
}

// POST codes on port 80h: the TX97-E board turns the CPU's code-cache switch
// on for 09h only; the P4TSV board lets the next HLT pass after C1h only.
TEST(BoardProbe, PostCodesSwitchTheBoardsCpuFlags) {
    const struct {
        const char* bios;
        const char* image;
        const char* rom;
        int dicsh;    // code-cache switch at the stop, -1: not looked at
        bool marker;  // the ROM reached its E9h marker
    } rows[] = {
        {"100", "bios_430tx_tx97_e.bin", "bios_post_09.bin", 1, true},
        {"100", "bios_430tx_tx97_e.bin", "bios_post_07.bin", 0, true},
        {"108", "bios_i865_p4tsv.bin", "board_probe_hlt_c1.bin", -1, true},
        {"108", "bios_i865_p4tsv.bin", "board_probe_hlt_09.bin", -1, false},
        {"100", "bios_430tx_tx97_e.bin", "board_probe_hlt_c1.bin", -1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.bios) + " " + r.rom);
        int dicsh = -1;
        CpuCodeCacheBiosFlag = 0xEE;
        const runner_fixture::RunResult run = runner_fixture::RunRunner(
            {"--set", std::string("BIOS=") + r.bios, "--rom", std::string(r.image) + "=" + kFirmware + "/" + r.rom,
             "--until-e9", "--seconds", "1"},
            [&](emu::CPcAtComputer*) { dicsh = CpuCodeCacheBiosFlag; });
        EXPECT_EQ(run.out.find("marker=") != std::string::npos, r.marker) << run.out << run.err;
        if (r.dicsh >= 0) {
            EXPECT_EQ(dicsh, r.dicsh);
        }
    }
    CpuCodeCacheBiosFlag = 0;
}

}  // namespace
