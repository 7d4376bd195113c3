// A processor shutdown in the headless runner: the runner resets the
// machine as the user interface's run does and prints one "[CPU] " line per
// shutdown, or ends the run there with --until-reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/core/state.h"
#include "machine/pc_at_computer.h"
#include "runner_fixture.h"

namespace {

using runner_fixture::RunResult;
using runner_fixture::RunRunner;

std::vector<std::string> Base() {
    return {"--set", "BIOS=0", "--set", "AVideoKind=5", "--rom",
            std::string("seabios-isa.bin=") + ZAN_FIRMWARE_DIR + "/triple_fault.bin"};
}

// UD2 at F000:E000 with an interrupt table of limit 0: #UD (06h) raises
// #GP (0Dh), whose delivery raises a second #GP, which makes #DF (08h);
// its delivery raises the last #GP (0Dh).
constexpr const char* kShutdownLine = "[CPU] Shutdown at F000:E000 after vectors 06h 0Dh 08h 0Dh: reset requested";
constexpr const char* kStartLine = "[BIOS] start";

// The ROM's start lines and the shutdown lines in output order.
std::vector<std::string> Events(const std::string& out) {
    std::vector<std::string> events;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = out.substr(from, end - from);
        if (line == kStartLine || line.rfind("[CPU] ", 0) == 0) events.push_back(line);
    }
    return events;
}

TEST(ShutdownReset, TheRunnerResetsOrStopsThere) {
    struct Case {
        const char* what;
        std::vector<std::string> stop;
        int code;
        // At least this many starts, each followed by its shutdown line.
        size_t starts;
        bool exact;
    };
    const Case cases[] = {
        {"until the reset", {"--until-reset", "--seconds", "5"}, 0, 1, true},
        {"until the reset beside other stops", {"--until-reset", "--until-com1", "never", "--cycles", "100000000"}, 0,
         1, true},
        // Without --until-reset the machine starts again until the limit.
        {"a cycle limit", {"--cycles", "1000"}, 1, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = Base();
        args.insert(args.end(), c.stop.begin(), c.stop.end());
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(std::string(c.what) + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, c.code);
        const std::vector<std::string> events = Events(run.out);
        ASSERT_GE(events.size(), 2 * c.starts);
        if (c.exact) {
            EXPECT_EQ(events.size(), 2 * c.starts);
        }
        ASSERT_EQ(events.size() % 2, 0u);
        for (size_t i = 0; i < events.size(); i += 2) {
            EXPECT_EQ(events[i], kStartLine) << i;
            EXPECT_EQ(events[i + 1], kShutdownLine) << i;
        }
    }
}

// Stopped at the shutdown, the machine stands at the faulting instruction.
TEST(ShutdownReset, UntilResetLeavesTheProcessorAtTheFault) {
    u16 cs = 0;
    u64 rip = 0;
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"--until-reset", "--seconds", "5"});
    const RunResult run = RunRunner(args, [&](emu::CPcAtComputer*) {
                                        cs = X86SegCs.Selector;
                                        rip = X86Rip;
                                    });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(cs, 0xF000);
    EXPECT_EQ(rip, 0xE000u);
}

}  // namespace
