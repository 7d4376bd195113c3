// Which vector a guest interrupt reaches on the first boot's machine: a small
// ROM installed as the SeaBIOS image runs INT 13h and INT 21h in real mode,
// then INT 13h, INT 21h, INT 19h and IRQ 1 (8259 base 20h) in 32-bit
// protected mode, and prints the vector each handler of its own saw. The
// built-in BIOS's hooks and the floppy shortcut may take a software INT in
// real mode only; nothing they do may reach protected-mode interrupts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

RunResult RunRunner(std::vector<std::string> args) {
    args.insert(args.begin(), "run-machine");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    emu::RunnerOptions options;
    int code = emu::ParseRunnerOptions(static_cast<int>(argv.size()), argv.data(), &options, err);
    if (code == 0) code = emu::RunMachine(options, out, err);
    return {code, out.str(), err.str()};
}

// The ROM's lines, in order, without the console prefix.
std::vector<std::string> RomLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    const std::string prefix = "[BIOS] ";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

class GateProbe : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("gate-probe-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy of a built medium, or "" when the host could not build it.
    std::string Medium(const char* name) {
        const fs::path from = fs::path(ZAN_FIRMWARE_DIR) / name;
        if (!fs::exists(from)) return std::string();
        const fs::path to = dir_ / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    fs::path dir_;
};

// The ROM's own vectors: its handlers sit 20h bytes apart from F000:E000.
const char kRomVectors[] = "IVT 13 F000:E000 19 F000:E020 21 F000:E040 40 F000:E060 67 F000:E080";

TEST_F(GateProbe, ProtectedModeInterruptsReachTheGuestsOwnGates) {
    // Real-mode INT 13h AX 0800h DL 0 with the floppy shortcut on (no CD
    // chosen) becomes INT 40h, which the built-in BIOS's floppy service
    // answers itself: neither of the ROM's handlers runs. Drive 0 without a
    // medium fails function 08h: AH 01h, CF 1, AL and the rest as given.
    // With a 1.44 MB floppy: AH 0, BL 04h (1.44 MB), CH 4Fh (cylinder 79),
    // CL 12h (18 sectors), DH 01h (head 1), DL 02h (two drives), CF 0.
    // With a CD chosen for boot the shortcut is off: the ROM's own INT 13h
    // handler runs and the registers come back as they went in.
    //
    // INT 21h AH 3Dh on "EMMXXXX0" in real mode: with "DOSMode" the EMS
    // driver's hook opens it as handle FABCh, CF 0, and the ROM's handler
    // does not run; without it the ROM's handler runs.
    //
    // In protected mode every interrupt reaches the IDT gate of its own
    // vector with AX as loaded (INT 13h is not turned into 40h, INT 21h
    // is not opened by the EMS hook, IRQ 1 on 21h too), and the real-mode
    // vectors stay the ROM's: INT 13h and 19h installed no stub (with
    // "DOSMode" an install would point INT 67h at the EMS driver).
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* medium;  // --media value's file, or none
        const char* slot;
        std::vector<std::string> realMode;
        const char* vectors;
    };
    const std::vector<std::string> protectedMode = {"PM",           "IDT 13 AX 0800", "IDT 21 AX 3D00",
                                                    "IDT 19 AX 1900", "IDT 21 AX 3D02", "KBD 5A"};
    const Case cases[] = {
        {"no media",
         {},
         nullptr,
         nullptr,
         {"RM 13 AX 0100 BX 0000 CX 0000 DX 0000 CF 1", "IVT 21", "RM 21 AX 3D00 CF 0"},
         kRomVectors},
        {"floppy",
         {},
         "hello-fd.img",
         "fdd0",
         {"RM 13 AX 0000 BX 0004 CX 4F12 DX 0102 CF 0", "IVT 21", "RM 21 AX 3D00 CF 0"},
         kRomVectors},
        {"CD boot",
         {},
         "hello.iso",
         "cdd0",
         {"IVT 13", "RM 13 AX 0800 BX 0000 CX 0000 DX 0000 CF 0", "IVT 21", "RM 21 AX 3D00 CF 0"},
         kRomVectors},
        {"DOSMode",
         {"--set", "DOSMode=1"},
         nullptr,
         nullptr,
         {"RM 13 AX 0100 BX 0000 CX 0000 DX 0000 CF 1", "RM 21 AX FABC CF 0"},
         kRomVectors},
        // The check sees an install: a real-mode INT 13h that stays 13h
        // places the EMS driver's entry at CFFC:0000 (its device name at
        // CFFC:000A) and points INT 67h there.
        {"DOSMode, CD boot",
         {"--set", "DOSMode=1"},
         "hello.iso",
         "cdd0",
         {"IVT 13", "RM 13 AX 0800 BX 0000 CX 0000 DX 0000 CF 0", "RM 21 AX FABC CF 0"},
         "IVT 13 F000:E000 19 F000:E020 21 F000:E040 40 F000:E060 67 CFFC:0000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--set", "BIOS=0", "--set", "AVideoKind=5", "--rom",
                                         "seabios-isa.bin=" + std::string(ZAN_FIRMWARE_DIR) + "/pm_gate.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.medium) {
            const std::string path = Medium(c.medium);
            if (path.empty()) {
                ADD_FAILURE() << "medium " << c.medium << " was not built";
                continue;
            }
            args.insert(args.end(), {"--media", std::string(c.slot) + "=" + path});
        }
        args.insert(args.end(), {"--until-e9", "--seconds", "5"});
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(std::string(c.what) + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        std::vector<std::string> expected = c.realMode;
        expected.insert(expected.end(), protectedMode.begin(), protectedMode.end());
        expected.push_back(c.vectors);
        EXPECT_EQ(Joined(RomLines(run.out)), Joined(expected));
        EXPECT_NE(run.out.find("marker=45h"), std::string::npos);
    }
}

}  // namespace
