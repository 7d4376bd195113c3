// Runs the headless runner as tools/run-machine.sh would, from its options,
// and keeps its exit code and output; inspect sees the machine at the stop.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"

namespace runner_fixture {

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

inline RunResult RunRunner(std::vector<std::string> args,
                           std::function<void(emu::CPcAtComputer*)> inspect = nullptr) {
    args.insert(args.begin(), "run-machine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    emu::RunnerOptions options;
    int code = emu::ParseRunnerOptions(static_cast<int>(argv.size()), argv.data(), &options, err);
    if (code == 0) {
        options.inspect = std::move(inspect);
        code = emu::RunMachine(options, out, err);
    }
    return {code, out.str(), err.str()};
}

}  // namespace runner_fixture
