// tools/run-machine.sh with stand-in cmake and ninja on PATH: a first run
// says in one stderr line what it builds and shows ninja's step lines there,
// an up-to-date runner starts without a word (ninja re-checks its source
// globs on every call and says so), a changed glob re-runs CMake and builds,
// a failed build exits 2; in every case stdout holds only what the runner
// prints.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteScript(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        const char* data = std::getenv("ZAN_TEST_DATA");
        ASSERT_NE(data, nullptr);
        script_ = fs::path(data).parent_path().parent_path() / "tools" / "run-machine.sh";
        ASSERT_TRUE(fs::exists(script_));
        dir_ = fs::path(::testing::TempDir()) / ("zan-run-script-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        // cmake makes the build file. ninja, as it does for a build folder
        // with globbed sources, first re-checks the globs; then it re-runs
        // CMake when a glob changed ("globs" beside the build folder), fails
        // ("fail"), or builds the runner (one that echoes its arguments)
        // unless it is built already. Like ninja it writes to stdout.
        WriteScript(dir_ / "bin" / "cmake",
                    "#!/bin/sh\n"
                    "while [ $# -gt 0 ]; do [ \"$1\" = -B ] && b=$2; shift; done\n"
                    "mkdir -p \"$b\" && touch \"$b/build.ninja\" && echo '-- Configuring done'\n");
        WriteScript(dir_ / "bin" / "ninja",
                    "#!/bin/sh\n"
                    "b=$2\n"
                    "echo \"ninja: Entering directory \\`$b'\"\n"
                    "echo '[0/2] Re-checking globbed directories...'\n"
                    "[ -f \"$b/../fail\" ] && { echo '[1/2] Building CXX object runner.o'; echo 'FAILED: runner.o'; exit 1; }\n"
                    "[ -f \"$b/built\" ] && [ ! -f \"$b/../globs\" ] && { echo 'ninja: no work to do.'; exit 0; }\n"
                    "[ -f \"$b/../globs\" ] && { echo '[1/3] Re-running CMake...'; rm \"$b/../globs\"; }\n"
                    "echo '[1/2] Building CXX object runner.o'; echo '[2/2] Linking CXX executable zan_run_machine'\n"
                    "printf '#!/bin/sh\\necho \"runner $*\"\\n' > \"$b/zan_run_machine\"; chmod +x \"$b/zan_run_machine\"\n"
                    "touch \"$b/built\"\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Run() {
        const std::string command = "PATH='" + (dir_ / "bin").string() + "':\"$PATH\" ZAN_BUILD='" +
                                    (dir_ / "build").string() + "' bash '" + script_.string() + "' --frames 5 >'" +
                                    (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        out = Read(dir_ / "out");
        err = Read(dir_ / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path script_;
    fs::path dir_;
    std::string out;
    std::string err;
};

TEST_F(RunScript, BuildProgressGoesToStderrAndStdoutStaysTheRunners) {
    const std::string announce = "run-machine.sh: building the headless runner zan_run_machine (release) in ";
    struct Step {
        const char* what;
        const char* before;  // a file made beside the build folder first, or null
        int exitCode;
        bool builds;              // announced once, with ninja's step lines
        const char* errorLine;    // a line of ninja's on stderr, or null
    } const steps[] = {
        {"first run", nullptr, 0, true, "[2/2] Linking CXX executable zan_run_machine\n"},
        {"up to date", nullptr, 0, false, nullptr},
        {"up to date again", nullptr, 0, false, nullptr},
        {"a glob changed", "globs", 0, true, "[1/3] Re-running CMake...\n"},
        {"up to date after it", nullptr, 0, false, nullptr},
        {"the build fails", "fail", 2, true, "FAILED: runner.o\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.before) std::ofstream(dir_ / s.before) << "";
        if (s.before && std::string(s.before) == "fail") fs::remove(dir_ / "build" / "built");
        ASSERT_EQ(Run(), s.exitCode) << err;
        EXPECT_EQ(out, s.exitCode ? "" : "runner --frames 5\n");
        if (!s.builds) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(Count(err, announce), 1) << err;
        EXPECT_EQ(err.rfind(announce, 0), 0u) << "the announcement comes first: " << err;
        EXPECT_NE(err.find(s.errorLine), std::string::npos) << err;
        if (s.exitCode == 0) {
            EXPECT_NE(err.find("[1/2] Building CXX object runner.o\n"), std::string::npos) << err;
        }
    }
}

}  // namespace
