// tools/run-machine.sh with stand-in cmake and ninja on PATH: a first run
// says in one stderr line what it builds and shows ninja's step lines there,
// an up-to-date runner starts without a word, a failed build exits 2; in
// every case stdout holds only what the runner prints.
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
        // cmake makes the build file; ninja -n lists two steps until a build
        // has run, then none; a build prints its steps on stdout (as ninja
        // does) and leaves a runner that echoes its arguments.
        WriteScript(dir_ / "bin" / "cmake",
                    "#!/bin/sh\n"
                    "while [ $# -gt 0 ]; do [ \"$1\" = -B ] && b=$2; shift; done\n"
                    "mkdir -p \"$b\" && touch \"$b/build.ninja\" && echo '-- Configuring done'\n");
        WriteScript(dir_ / "bin" / "ninja",
                    "#!/bin/sh\n"
                    "b=$2\n"
                    "case \"$*\" in *' -n '*)\n"
                    "  if [ -f \"$b/built\" ]; then echo 'ninja: no work to do.'; else\n"
                    "    echo '[1/2] Building CXX object runner.o'; echo '[2/2] Linking CXX executable zan_run_machine'; fi\n"
                    "  exit 0;; esac\n"
                    "[ -f \"$b/../fail\" ] && { echo 'FAILED: runner.o'; exit 1; }\n"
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
    // The first run builds.
    ASSERT_EQ(Run(), 0) << err;
    EXPECT_EQ(out, "runner --frames 5\n");
    EXPECT_EQ(Count(err, "building the headless runner zan_run_machine"), 1) << err;
    EXPECT_NE(err.find("[1/2] Building CXX object runner.o\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[2/2] Linking CXX executable zan_run_machine\n"), std::string::npos) << err;
    // Up to date: nothing but the runner.
    ASSERT_EQ(Run(), 0) << err;
    EXPECT_EQ(out, "runner --frames 5\n");
    EXPECT_EQ(err, "");
    // A source changed and the build fails: exit 2 with ninja's lines.
    fs::remove(dir_ / "build" / "built");
    std::ofstream(dir_ / "fail") << "";
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Count(err, "building the headless runner zan_run_machine"), 1) << err;
    EXPECT_NE(err.find("FAILED: runner.o\n"), std::string::npos) << err;
}

}  // namespace
