// Runs the headless runner as tools/run-machine.sh would, from its options,
// and keeps its exit code and output; inspect sees the machine at the stop.
// SeaBiosRun is a fixture for runs on Debian's SeaBIOS with a folder of
// private media copies.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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

// drawFrames: the screen takes every frame, as the window's does.
inline RunResult RunRunner(std::vector<std::string> args,
                           std::function<void(emu::CPcAtComputer*)> inspect = nullptr, bool drawFrames = false) {
    args.insert(args.begin(), "run-machine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    emu::RunnerOptions options;
    int code = emu::ParseRunnerOptions(static_cast<int>(argv.size()), argv.data(), &options, err);
    if (code == 0) {
        options.inspect = std::move(inspect);
        options.drawFrames = drawFrames;
        code = emu::RunMachine(options, out, err);
    }
    return {code, out.str(), err.str()};
}

// Skips without the seabios package; otherwise a fresh folder named from
// its prefix and the process, removed after the test.
class SeaBiosRun : public ::testing::Test {
protected:
    static constexpr const char* kSeaBios = "/usr/share/seabios/bios.bin";

    explicit SeaBiosRun(const char* folderPrefix) : folderPrefix_(folderPrefix) {}
    void SetUp() override {
        namespace fs = std::filesystem;
        if (!fs::exists(kSeaBios)) GTEST_SKIP() << "needs Debian's seabios package (" << kSeaBios << ")";
        dir_ = fs::path(::testing::TempDir()) / (folderPrefix_ + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // A private copy of a medium built from tests/firmware; empty when the
    // build could not make it.
    std::string Image(const char* source, const char* name) {
        namespace fs = std::filesystem;
        if (!fs::exists(fs::path(ZAN_FIRMWARE_DIR) / source)) return std::string();
        const fs::path to = dir_ / name;
        fs::copy_file(fs::path(ZAN_FIRMWARE_DIR) / source, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    std::filesystem::path dir_;

private:
    std::string folderPrefix_;
};

}  // namespace runner_fixture
