// Which vector a guest interrupt reaches on the first boot's machine: a small
// ROM installed as the SeaBIOS image runs INT 13h and INT 21h in real mode,
// INT 13h, 21h and 19h in 32-bit protected mode, the first two again in a
// V86 task, and IRQ 1 on vector 21h and IRQ 3 on 13h; it prints the vector
// each handler of its own saw. The built-in BIOS's hooks and the floppy shortcut may take a
// software INT in real or V86 mode only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "runner_fixture.h"

namespace {

namespace fs = std::filesystem;

using runner_fixture::RunResult;
using runner_fixture::RunRunner;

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

TEST_F(GateProbe, HooksAndTheFloppyShortcutTakeOnlyRealAndV86SoftwareInterrupts) {
    // Real mode, then a V86 task at IOPL 3, each run INT 13h AX 0800h DL 0
    // and INT 21h AX 3D00h on "EMMXXXX0". In between, 32-bit protected
    // mode runs INT 13h, 21h and 19h; after the V86 task IRQ 1 arrives on
    // vector 21h (8259 base 20h) with AX 3D02h, then IRQ 3 on vector 13h
    // (base 10h) with AX 0800h DL 0.
    //
    // INT 13h for drive 0 with the floppy shortcut on (no CD chosen) is
    // INT 40h, which the built-in BIOS's floppy service answers itself:
    // neither the ROM's IVT handler (real mode) nor its IDT gate (V86)
    // runs. Drive 0 without a medium fails function 08h: AH 01h, CF 1, the
    // rest as loaded. A 1.44 MB floppy: AH 0, BL 04h (1.44 MB), CH 4Fh
    // (last cylinder 79), CL 12h (18 sectors), DH 01h (last head), DL 02h
    // (two drives), CF 0. With a CD chosen for boot the shortcut is off:
    // the ROM's own handler runs and the registers come back as loaded.
    //
    // INT 21h AH 3Dh on "EMMXXXX0": with "DOSMode" the EMS driver's hook
    // opens it as handle FABCh, CF 0, and the ROM's handler does not run.
    //
    // Protected-mode interrupts, software or IRQ, always reach the IDT
    // gate of their own vector with AX as loaded, and the real-mode
    // vectors stay the ROM's: no stub was installed.
    struct Case {
        const char* what;
        const char* dosMode;
        const char* medium;  // a --media slot=file, or none
        bool shortcut;       // INT 13h served as INT 40h
        const char* int13;   // registers after INT 13h
        bool emsHook;        // INT 21h served by the EMS driver
        const char* vectors;
    };
    const char* const kEmpty = "AX 0100 BX 0000 CX 0000 DX 0000 CF 1";
    const char* const kUntouched = "AX 0800 BX 0000 CX 0000 DX 0000 CF 0";
    const Case cases[] = {
        {"no media", "0", nullptr, true, kEmpty, false, kRomVectors},
        {"floppy", "0", "fdd0=hello-fd.img", true, "AX 0000 BX 0004 CX 4F12 DX 0102 CF 0", false, kRomVectors},
        {"CD boot", "0", "cdd0=hello.iso", false, kUntouched, false, kRomVectors},
        // INT 13h, INT 19h and IRQ 3 in protected mode install nothing:
        // the EMS driver's INT 67h entry would come with the first install.
        {"DOSMode", "1", nullptr, true, kEmpty, true, kRomVectors},
        // The check sees an install: the real-mode INT 13h that stays 13h
        // places the EMS driver's entry at CFFC:0000 (its device name at
        // CFFC:000A) and points INT 67h there.
        {"DOSMode, CD boot", "1", "cdd0=hello.iso", false, kUntouched, true,
         "IVT 13 F000:E000 19 F000:E020 21 F000:E040 40 F000:E060 67 CFFC:0000"},
    };
    for (const Case& c : cases) {
        // The serial mouse's COM2 raises IRQ 3.
        std::vector<std::string> args = {"--set", "BIOS=0", "--set", "AVideoKind=5", "--set", "MouseKind=1",
                                         "--set", std::string("DOSMode=") + c.dosMode, "--rom",
                                         "seabios-isa.bin=" + std::string(ZAN_FIRMWARE_DIR) + "/pm_gate.bin"};
        if (c.medium) {
            const std::string slot(c.medium, std::strchr(c.medium, '=') - c.medium);
            const std::string path = Medium(std::strchr(c.medium, '=') + 1);
            if (path.empty()) {
                ADD_FAILURE() << "medium " << c.medium << " was not built";
                continue;
            }
            args.insert(args.end(), {"--media", slot + "=" + path});
        }
        args.insert(args.end(), {"--until-e9", "--seconds", "5"});
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(std::string(c.what) + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        const std::string int21 = c.emsHook ? "AX FABC CF 0" : "AX 3D00 CF 0";
        std::vector<std::string> expected;
        if (!c.shortcut) expected.push_back("IVT 13");
        expected.push_back(std::string("RM 13 ") + c.int13);
        if (!c.emsHook) expected.push_back("IVT 21");
        expected.push_back("RM 21 " + int21);
        expected.insert(expected.end(), {"PM", "IDT 13 AX 0800", "IDT 21 AX 3D00", "IDT 19 AX 1900"});
        if (!c.shortcut) expected.push_back("IDT 13 AX 0800");
        expected.push_back(std::string("V86 13 ") + c.int13);
        if (!c.emsHook) expected.push_back("IDT 21 AX 3D00");
        expected.push_back("V86 21 " + int21);
        expected.insert(expected.end(), {"IDT 21 AX 3D02", "KBD 5A", "IDT 13 AX 0800", c.vectors});
        EXPECT_EQ(Joined(RomLines(run.out)), Joined(expected));
        EXPECT_NE(run.out.find("marker=45h"), std::string::npos);
    }
}

}  // namespace
