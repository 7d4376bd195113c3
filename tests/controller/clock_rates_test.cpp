// The guest's clocks against one another: a ROM counts time-stamp counts
// across periods of the 8254's counter 0, the RTC's update-ended and
// periodic interrupts and the ACPI PM timer, and each gives the rate of the
// TSC, which must be the processor model's catalogued clock on every board
// and model. The instant run's emulated time is the machine's own; the
// paced run's maximum-speed loop gives each bus tick the cycles the host
// manages in its time and waits for real time when they are done early, and
// the clocks must still agree, with every wait in HLT and with waits that
// alternate between HLT and a busy loop. Read back to back across one busy
// loop, the TSC and counter 0 keep the model's ratio in every span. The
// runs are interpreted and translated, unpaced at the default clock and
// (the interpreted busy loops) at 25 MHz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "runner_fixture.h"
#include "shards.h"

namespace {

// The input clocks of the board's timers: the AT machine's 8254 takes
// 1.19 MHz (not the 14.31818 MHz / 12 of the crystal), the PM timer
// 14.31818 MHz / 4.
constexpr double kPitHz = 1190000.0;
constexpr double kPmTimerHz = 3579545.0;

std::vector<std::string> Words(const std::string& out, const std::string& head) {
    const size_t at = out.find("[BIOS] " + head + " ");
    if (at == std::string::npos) return {};
    const size_t from = at + 8 + head.size();
    std::istringstream line(out.substr(from, out.find('\n', at) - from));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
}

double Dec(const std::string& s) { return static_cast<double>(std::strtoull(s.c_str(), nullptr, 10)); }
double Hex(const std::string& s) { return static_cast<double>(std::strtoull(s.c_str(), nullptr, 16)); }

struct Run {
    const char* name;
    const char* rom;
    bool paced;
    // The translator on (as the runner has it) or everything interpreted.
    bool translated;
    // Unpaced: the --clock value, null for the default.
    const char* clock;
};

// The runner's translator, installed as tools/run_machine.cpp does.
const bool kTranslator = [] {
    jit::JitInstallStartCheck();
    jit::JitInstallOneByteTranslator();
    return true;
}();

// Each run in four shards, a row each.
constexpr int kRowShards = 4;

class ClockRates : public ::testing::TestWithParam<std::tuple<Run, int>> {
protected:
    const auto& GetRun() const { return std::get<0>(GetParam()); }
};

TEST_P(ClockRates, TimeStampCounterRunsAtTheModelsClockByEveryTimer) {
    struct Row {
        const char* what;
        std::vector<std::string> machine;
        double modelHz;  // the model's catalogued core clock
        bool pmTimer;
    };
    const std::string rom = std::string(ZAN_FIRMWARE_DIR) + "/" + GetRun().rom;
    const Row rows[] = {
        // The default processor, Nehalem (7730h): 19 x 133.33 MHz.
        {"first boot's machine", {"--set", "BIOS=0", "--rom", "seabios-isa.bin=" + rom}, 2533333333.0, false},
        // Pentium III Katmai (6310h): 4.5 x 100 MHz.
        {"first boot's machine, P-III",
         {"--set", "BIOS=0", "--set", "CPUCore=25360", "--rom", "seabios-isa.bin=" + rom},
         450000000.0,
         false},
        // 440FX with the PIIX4's power management function.
        {"PIIX4 board", {"--set", "BIOS=1", "--rom", "seabios-latest.bin=" + rom}, 2533333333.0, true},
        // i865 with the ICH5's ACPI block; P4 "Northwood B" (7160h): 18 x 133.33 MHz.
        {"ICH5 board",
         {"--set", "BIOS=108", "--set", "CPUCore=29024", "--rom", "bios_i865_p4tsv.bin=" + rom},
         2400000000.0,
         true},
    };
    shards::Picker mine(std::get<1>(GetParam()), kRowShards);
    for (const Row& row : rows) {
        if (!mine()) continue;
        std::vector<std::string> args = row.machine;
        args.insert(args.end(), {"--set", "AVideoKind=5", "--until-e9", "--seconds", "30"});
        if (GetRun().paced) args.insert(args.begin(), "--paced");
        if (!GetRun().translated) args.insert(args.end(), {"--set", "JitDisable=all"});
        if (GetRun().clock) args.insert(args.end(), {"--clock", GetRun().clock});
        const runner_fixture::RunResult run = runner_fixture::RunRunner(args);
        SCOPED_TRACE(std::string(row.what) + (GetRun().paced ? ", paced\n" : "\n") + run.out + run.err);
        ASSERT_EQ(run.code, 0);

        struct Measure {
            const char* clock;
            double tscHz;
        };
        std::vector<Measure> measures;
        const auto pit = Words(run.out, "PIT");
        ASSERT_EQ(pit.size(), 3u);
        measures.push_back({"PIT", Hex(pit[2]) * kPitHz / (Dec(pit[0]) * Dec(pit[1]))});
        const auto update = Words(run.out, "RTCU");
        ASSERT_EQ(update.size(), 2u);
        measures.push_back({"RTC update", Hex(update[1]) / Dec(update[0])});
        const auto periodic = Words(run.out, "RTCP");
        ASSERT_EQ(periodic.size(), 3u);
        measures.push_back({"RTC periodic", Hex(periodic[2]) * Dec(periodic[0]) / Dec(periodic[1])});
        const auto pm = Words(run.out, "PMT");
        EXPECT_EQ(!pm.empty(), row.pmTimer);
        if (!pm.empty()) {
            ASSERT_EQ(pm.size(), 2u);
            measures.push_back({"PM timer", Hex(pm[1]) * kPmTimerHz / Hex(pm[0])});
        }
        for (const Measure& m : measures) {
            EXPECT_NEAR(m.tscHz / row.modelHz, 1.0, 0.005)
                << m.clock << ": TSC at " << m.tscHz << " Hz, model " << row.modelHz << " Hz";
        }
        const auto spans = Words(run.out, "TPIT");
        ASSERT_EQ(spans.size(), 3u);
        // TSC counts per counter-0 count in 1/65536: 2533333333 / 1190000 x
        // 65536 = 139516407 for the 2.53 GHz models.
        const double perCount = row.modelHz / kPitHz * 65536;
        EXPECT_NEAR(Hex(spans[1]) / perCount, 1.0, 0.005) << "least TSC counts per counter-0 count";
        EXPECT_NEAR(Hex(spans[2]) / perCount, 1.0, 0.005) << "largest TSC counts per counter-0 count";
    }
}

INSTANTIATE_TEST_SUITE_P(WaitsAndLoops, ClockRates,
                         ::testing::Combine(
                             ::testing::Values(Run{"HaltInstant", "clock_rates.bin", false, false, nullptr},
                                               Run{"HaltInstantTranslated", "clock_rates.bin", false, true, nullptr},
                                               Run{"HaltPaced", "clock_rates.bin", true, false, nullptr},
                                               Run{"AlternateInstant", "clock_rates_alternate.bin", false, true, nullptr},
                                               // The busy loops interpreted: at the earlier 25 MHz, a tenth of
                                               // the default clock's cycles.
                                               Run{"AlternateInstantInterpreted25MHz", "clock_rates_alternate.bin",
                                                   false, false, "25000000"},
                                               Run{"AlternatePaced", "clock_rates_alternate.bin", true, false, nullptr}),
                             ::testing::Range(0, kRowShards)),
                         [](const ::testing::TestParamInfo<std::tuple<Run, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    shards::Name(std::get<1>(info.param), kRowShards);
                         });

}  // namespace
