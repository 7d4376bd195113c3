// A machine started again and again in one process, translated: the boot
// sector of tests/cpu/programs/restart_boot.asm under Debian's SeaBIOS makes
// the machine start again at once, by a triple fault or by the keyboard
// controller's reset line, and the runner stops and starts the machine as
// the window's menu does. Every start boots to the sector's line, with the
// sum of its cross-page routine worked out on the host, under each set of
// the translator's speed mechanisms of the table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "cpu/core/code_cache.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "jit/speed/mechanisms.h"
#include "jit/switches.h"
#include "runner_fixture.h"

#ifdef __SANITIZE_ADDRESS__
// Freed blocks are handed out again at once, as the release build's
// allocator does: the code cache of a start then gets the addresses the
// last start's had, which is what a slot kept from that start would match.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }
#endif

namespace {

namespace fs = std::filesystem;

// The runner's translator, installed as tools/run_machine.cpp does.
const bool kTranslator = [] {
    jit::JitInstallStartCheck();
    jit::JitInstallOneByteTranslator();
    return true;
}();

constexpr const char* kSeaBios = "/usr/share/seabios/bios.bin";
// Where restart_boot.asm reads the way it starts the machine again.
constexpr std::streamoff kWayAt = 0x1F0;
constexpr int kStarts = 6;

// The sector's routine run as its loop runs it: BX += DX rotated left by
// DX's low nibble, for DX = 20000 down to 1.
std::string ExpectedLine() {
    u16 sum = 0;
    for (u32 bp = 20000; bp != 0; --bp) {
        const u16 dx = static_cast<u16>(bp);
        const u32 n = dx & 15;
        sum = static_cast<u16>(sum + static_cast<u16>(n ? (dx << n) | (dx >> (16 - n)) : dx));
    }
    char line[40];
    std::snprintf(line, sizeof line, "[COM1] ZAN-START %04X", sum);
    return line;
}

// The sector with its way, as a 1.44 MB floppy.
bool WriteFloppy(const fs::path& path, u8 way) {
    std::ifstream in(fs::path(ZAN_FIRMWARE_DIR) / ".." / "programs" / "restart_boot.bin", std::ios::binary);
    std::string sector(std::istreambuf_iterator<char>(in), {});
    if (sector.size() != 512) return false;
    sector[kWayAt] = static_cast<char>(way);
    sector.resize(1474560, '\0');
    std::ofstream out(path, std::ios::binary);
    out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    return out.good();
}

// The off list that leaves only `on` of the speed mechanisms on (null:
// every one on).
std::string OffAllBut(const std::vector<std::string>* on) {
    if (on == nullptr) return "";
    std::string off;
    const std::string all = jit::kJitSpeedMechanismsOff;
    for (size_t from = 0; from <= all.size();) {
        size_t end = all.find(',', from);
        if (end == std::string::npos) end = all.size();
        const std::string name = all.substr(from, end - from);
        bool keep = false;
        for (const std::string& n : *on) keep = keep || n == name;
        if (!keep) off += (off.empty() ? "" : ",") + name;
        from = end + 1;
    }
    return off;
}

struct MechanismSet {
    const char* name;
    std::vector<std::string> on;
    bool all;
};

const MechanismSet kSets[] = {
    {"Every", {}, true},
    {"None", {}, false},
    {"LinkTable", {"links", "link-table"}, false},
    {"SiteLinks", {"links", "link-table", "site-links"}, false},
    {"DirectLinks", {"links", "direct-links", "seat-entry"}, false},
    {"JumpCache", {"links", "jump-cache"}, false},
};

// A fresh folder for the floppy and the state; the switches back on after.
class RestartFolder {
protected:
    bool Make() {
        if (!fs::exists(kSeaBios)) return false;
        dir_ = fs::path(::testing::TempDir()) / ("restarts-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        return true;
    }
    void Remove() {
        jit::JitSetDisabled("");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static bool SetMechanisms(const MechanismSet& set, std::string* unknown) {
        return jit::JitSetDisabled(OffAllBut(set.all ? nullptr : &set.on), unknown);
    }
    fs::path dir_;
};

// The ways the sector starts the machine again.
struct Way {
    const char* name;
    u8 way;
};
const Way kWays[] = {{"TripleFault", 1}, {"KeyboardControllerReset", 2}};

class Restarts : public ::testing::TestWithParam<std::tuple<MechanismSet, Way>>, protected RestartFolder {
protected:
    void SetUp() override {
        if (!Make()) GTEST_SKIP() << "needs Debian's seabios package";
    }
    void TearDown() override { Remove(); }
};

TEST_P(Restarts, EveryStartBootsToTheSectorsLine) {
    const auto& [set, way] = GetParam();
    std::string unknown;
    ASSERT_TRUE(SetMechanisms(set, &unknown)) << unknown;
    const std::string expected = ExpectedLine() + "\n";
    const fs::path floppy = dir_ / "restart.img";
    ASSERT_TRUE(WriteFloppy(floppy, way.way));
    bool translated = false;
    // About 3 emulated seconds a start; the seventh start is cut off.
    const runner_fixture::RunResult run = runner_fixture::RunRunner(
        {"--media", "fdd0=" + floppy.string(), "--seconds", std::to_string(3 * kStarts + 4)},
        [&](emu::CPcAtComputer*) { translated = JitTranslatorOn != 0; });
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_TRUE(translated);
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = 0; (at = run.out.find(text, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const int lines = count(expected);
    EXPECT_GE(lines, kStarts) << run.out;
    // Each line came from a start of its own, and each has the sum.
    EXPECT_GE(count("[BIOS] BUILD:"), lines) << run.out;
    EXPECT_EQ(count("[COM1] ZAN-START"), lines) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, Restarts, ::testing::Combine(::testing::ValuesIn(kSets), ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<Restarts::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class StateLoads : public ::testing::TestWithParam<MechanismSet>, protected RestartFolder {
protected:
    void SetUp() override {
        if (!Make()) GTEST_SKIP() << "needs Debian's seabios package";
    }
    void TearDown() override { Remove(); }
};

// A state saved in the firmware's start, loaded again and again: each load
// starts the machine anew in the same process and boots on to the line.
TEST_P(StateLoads, EveryStateLoadBootsToTheSectorsLine) {
    std::string unknown;
    ASSERT_TRUE(SetMechanisms(GetParam(), &unknown)) << unknown;
    const std::string expected = ExpectedLine() + "\n";
    const fs::path floppy = dir_ / "restart.img";
    const fs::path state = dir_ / "start.state";
    ASSERT_TRUE(WriteFloppy(floppy, 1));
    const std::string media = "fdd0=" + floppy.string();
    // 4 MB of RAM keep the state file small.
    const runner_fixture::RunResult saved = runner_fixture::RunRunner(
        {"--set", "MemorySize=4", "--media", media, "--seconds", "1", "--save-state", state.string()});
    ASSERT_EQ(saved.code, 1) << saved.out << saved.err;
    ASSERT_EQ(saved.out.find("[COM1] ZAN-START"), std::string::npos) << "saved too late\n" << saved.out;
    for (int load = 0; load < kStarts; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        const runner_fixture::RunResult run =
            runner_fixture::RunRunner(
            {"--set", "MemorySize=4", "--media", media, "--load-state", state.string(), "--seconds", "4"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, StateLoads, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<MechanismSet>& info) { return info.param.name; });

}  // namespace
