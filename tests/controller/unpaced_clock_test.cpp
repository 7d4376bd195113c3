// The unpaced clock: the cycles an emulated second of an unpaced run holds,
// by processor model and --clock, read from the runner's closing line
// (cycles over emulated seconds) of a run stopped by --seconds. The guest's
// own clocks keep the model's rate whatever it is (clock_rates_test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner_fixture.h"

namespace {

// "cycles=N emulated=Es ..." of the closing line; 0 without one.
double Figure(const std::string& out, const std::string& name) {
    const size_t at = out.rfind(name + "=");
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + name.size() + 1, nullptr);
}

TEST(UnpacedClock, AnEmulatedSecondHoldsTheChosenClocksCycles) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        double hz;  // worked out from the catalogue's core clocks
    };
    const Row rows[] = {
        // Nehalem (7730h), 2533333333 Hz: the default's 250 MHz.
        {"Nehalem, default", {"--set", "CPUCore=7730h"}, 250000000.0},
        // P-III Katmai (6310h), 450 MHz: 250 MHz.
        {"P-III, default", {"--set", "CPUCore=25360"}, 250000000.0},
        // Pentium (5180h), 133333333 Hz: below 250 MHz, its own clock.
        {"Pentium 133, default", {"--set", "CPUCore=20864"}, 133333333.0},
        {"Nehalem, --clock model", {"--set", "CPUCore=7730h", "--clock", "model"}, 2533333333.0},
        {"Nehalem, --clock 25000000", {"--set", "CPUCore=7730h", "--clock", "25000000"}, 25000000.0},
        {"Pentium 133, --clock 400000000", {"--set", "CPUCore=20864", "--clock", "400000000"}, 400000000.0},
    };
    constexpr double kSeconds = 0.05;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = row.args;
        // The built-in BIOS: no package needed.
        args.insert(args.end(), {"--set", "BIOS=3", "--set", "AVideoKind=5", "--seconds", "0.05"});
        const runner_fixture::RunResult run = runner_fixture::RunRunner(args);
        // The time limit ends the run with exit 1.
        ASSERT_EQ(run.code, 1) << run.out << run.err;
        const double cycles = Figure(run.out, "cycles");
        // The run stops at the bus tick that reaches the limit: at most a
        // tick (1/44100 s, 0.45 % of 0.05 s) past it.
        EXPECT_GE(cycles, kSeconds * row.hz * 0.9999) << run.out;
        EXPECT_LE(cycles, kSeconds * row.hz * 1.01) << run.out;
        EXPECT_NEAR(Figure(run.out, "emulated"), kSeconds, 0.001) << run.out;
    }
}

TEST(UnpacedClock, TheOptionTakesHertzOrModelAndOnlyUnpaced) {
    struct Row {
        std::vector<std::string> args;
        int code;
    };
    const Row rows[] = {
        {{"--clock", "999999"}, 2},
        {{"--clock", "fast"}, 2},
        {{"--clock", "1099511627776"}, 2},  // 2^40
        {{"--clock"}, 2},
        {{"--paced", "--clock", "250000000"}, 2},
        {{"--clock", "1000000", "--cycles", "0"}, 1},
        {{"--clock", "model", "--cycles", "0"}, 1},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += a + " ";
        SCOPED_TRACE(line);
        const runner_fixture::RunResult run = runner_fixture::RunRunner(row.args);
        EXPECT_EQ(run.code, row.code) << run.out << run.err;
    }
}

}  // namespace
