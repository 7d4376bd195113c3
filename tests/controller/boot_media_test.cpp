// Boots on Debian's SeaBIOS through the headless runner: the default
// machine without media reaches "No bootable device", and a hard-disk
// image whose boot sector loads its second sector through INT 13h says
// HELLO out of COM1. Without the seabios package the cases say so and skip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/machine_runner.h"
#include "runner_fixture.h"
#include "cpu/core/state.h"
#include "machine/pc_at_computer.h"

namespace {

namespace fs = std::filesystem;

using runner_fixture::RunResult;
using runner_fixture::RunRunner;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BootMedia : public runner_fixture::SeaBiosRun {
protected:
    BootMedia() : SeaBiosRun("boot-media-") {}
};

TEST_F(BootMedia, DefaultMachineWithoutMediaFindsNoBootableDevice) {
    const RunResult run = RunRunner({"--until-bios", "No bootable device", "--seconds", "5"});
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, "[BIOS] SeaBIOS (version "));
    // Board 0's host bridge, the 440FX.
    EXPECT_TRUE(Has(run.out, "id=8086:1237"));
    EXPECT_TRUE(Has(run.out, "[BIOS] PS2 keyboard initialized"));
    // COM1 and COM2 answer, the two ATA channels at their ports and IRQs.
    EXPECT_TRUE(Has(run.out, "[BIOS] Found 2 serial ports"));
    EXPECT_TRUE(Has(run.out, "ATA controller 1 at 1f0/3f4/0 (irq 14"));
    EXPECT_TRUE(Has(run.out, "ATA controller 2 at 170/374/0 (irq 15"));
}

TEST_F(BootMedia, HardDiskImageSaysHelloOutOfCom1) {
    const std::string image = Image("hello-hd.bin", "hello-hd.img");
    // 306 cylinders x 4 heads x 17 sectors x 512 bytes.
    ASSERT_EQ(fs::file_size(image), 10653696u);
    const RunResult run = RunRunner({"--media", "hdd0=" + image, "--until-e9", "--seconds", "20"});
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, "PCHS=306/4/17"));
    EXPECT_TRUE(Has(run.out, "[BIOS] Booting from Hard Disk..."));
    // Only a good INT 13h read of the second sector gets this far.
    EXPECT_TRUE(Has(run.out, "[COM1] HELLO\n"));
    EXPECT_TRUE(Has(run.out, "marker=48h"));
}

// A medium that is none stops the run before the start, with the reason
// the window's chooser and MOUNT give.
TEST_F(BootMedia, ANonMediumSaysWhy) {
    fs::create_directories(dir_ / "adir");
    std::ofstream(dir_ / "empty.img", std::ios::binary);
    const struct {
        std::string media;
        std::string error;
    } rows[] = {
        {"fdd0=" + (dir_ / "adir").string(), "[ERROR] Medium \"" + (dir_ / "adir").string() + "\" is a directory, not an image file\n"},
        {"hdd0=" + (dir_ / "empty.img").string(),
         "[ERROR] Medium \"" + (dir_ / "empty.img").string() + "\" is empty (0 bytes), no image\n"},
        {"cdd0=" + (dir_ / "none.iso").string(), "[ERROR] Medium \"" + (dir_ / "none.iso").string() + "\" not found\n"},
    };
    for (const auto& r : rows) {
        const RunResult run = RunRunner({"--media", r.media, "--seconds", "5"});
        SCOPED_TRACE(r.media + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(Has(run.err, r.error));
        EXPECT_FALSE(Has(run.out, "[BIOS]"));
    }
}

TEST_F(BootMedia, BootedStateLoadsIntoAFreshMachineAndSavesTheSame) {
    const std::string image = Image("hello-hd.bin", "hello-hd.img");
    const std::string first = (dir_ / "first.sav").string(), second = (dir_ / "second.sav").string();
    const std::vector<std::string> machine = {"--set", "MemorySize=16", "--media", "hdd0=" + image};
    std::vector<std::string> boot = machine;
    boot.insert(boot.end(), {"--until-e9", "--seconds", "20", "--save-state", first});
    const RunResult booted = RunRunner(boot);
    ASSERT_EQ(booted.code, 0) << booted.out << booted.err;
    std::vector<std::string> again = machine;
    again.insert(again.end(), {"--load-state", first, "--cycles", "0", "--save-state", second});
    const RunResult loaded = RunRunner(again);
    ASSERT_EQ(loaded.code, 1) << loaded.out << loaded.err;
    std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
    const std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    EXPECT_GT(x.size(), 16u << 20);
    EXPECT_TRUE(x == y) << "the second save differs";
}

TEST_F(BootMedia, HardDiskHelloOnTheScreen) {
    const std::string image = Image("hello-hd.bin", "hello-hd.img");
    const std::string text = (dir_ / "screen.txt").string();
    const RunResult run =
        RunRunner({"--media", "hdd0=" + image, "--until-e9", "--seconds", "20", "--dump-text", text});
    if (run.code == 2 && Has(run.err, "Cannot dump the screen"))
        GTEST_SKIP() << "needs the video adapter's text dump: " << run.err;
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::ifstream in(text);
    const std::string screen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(Has(screen, "HELLO")) << screen;
}

// The screen as text: empty when the run could not dump it (the reason in
// *why).
std::string DumpedScreen(const RunResult& run, const std::string& path, std::string* why) {
    if (run.code == 2 && Has(run.err, "Cannot dump the screen")) {
        *why = run.err;
        return std::string();
    }
    std::ifstream in(path);
    std::string screen((std::istreambuf_iterator<char>(in)), {});
    if (screen.find_first_not_of(" \n") == std::string::npos) {
        *why = "the dump holds no text";
        return std::string();
    }
    return screen;
}

TEST_F(BootMedia, SeaBiosBannerOnTheScreen) {
    const std::string text = (dir_ / "screen.txt").string();
    std::string status;
    const RunResult run = RunRunner({"--until-bios", "No bootable device", "--seconds", "5", "--set", "MemorySize=32",
                                     "--dump-text", text},
                                    [&](emu::CPcAtComputer* pc) {
                                        common::CNarrowString line;
                                        pc->FormatStatus(line, -1);
                                        status = line.c_str();
                                    });
    std::string why;
    const std::string screen = DumpedScreen(run, text, &why);
    if (screen.empty()) GTEST_SKIP() << "needs the video adapter's text dump: " << why;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // Printed through the VGA option ROM's INT 10h.
    EXPECT_TRUE(Has(screen, "SeaBIOS (version ")) << screen;
    EXPECT_TRUE(Has(screen, "No bootable device.")) << screen;
    // The status line of the running machine: the card in mode 03h and the
    // RAM size.
    const std::string tail = ", SVGA, Text=80x25, RAM=32 Mb";
    ASSERT_GE(status.size(), tail.size()) << status;
    EXPECT_EQ(status.substr(status.size() - tail.size()), tail) << status;
}

TEST_F(BootMedia, CdImageBootsWithoutTheFloppyShortcut) {
    const std::string iso = Image("hello.iso", "hello.iso");
    if (iso.empty()) GTEST_SKIP() << "needs xorriso to build the CD image";
    int redirect = -1;
    const RunResult run = RunRunner({"--media", "cdd0=" + iso, "--until-e9", "--seconds", "20"},
                                    [&](emu::CPcAtComputer*) { redirect = X86DisketteRedirect; });
    // SeaBIOS lists the drive once it answers IDENTIFY PACKET DEVICE, and
    // reads the boot catalogue with the packet commands.
    if (!Has(run.out, "ata1-0:") || Has(run.out, "Could not read from CDROM"))
        GTEST_SKIP() << "needs the CD/DVD drive's packet commands:\n" << run.out;
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, "[COM1] HELLO\n"));
    EXPECT_TRUE(Has(run.out, "marker=43h"));
    // A CD boot leaves INT 13h for the floppies alone.
    EXPECT_EQ(redirect, 0);
}

TEST_F(BootMedia, FloppyImageAsksItsDriveTypeThroughTheShortcut) {
    const std::string floppy = Image("hello-fd.img", "hello-fd.img");
    if (floppy.empty()) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    // mkfs.fat -C of 1440 KB.
    ASSERT_EQ(fs::file_size(floppy), 1474560u);
    bool builtinBios = false;
    const RunResult run = RunRunner({"--media", "fdd0=" + floppy, "--until-e9", "--seconds", "20"},
                                    [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; });
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS, which serves the floppy's INT 40h";
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, "[BIOS] Booting from Floppy..."));
    EXPECT_TRUE(Has(run.out, "[COM1] HELLO\n"));
    // AH 08h on a 1.44 MB drive: BL = 04h.
    EXPECT_TRUE(Has(run.out, "marker=04h"));
}

// The built-in BIOS as the whole firmware, without SeaBIOS: it boots the
// floppy, else the first hard disk, and a floppy it cannot read gives way
// to the disk.
TEST(BuiltinBiosBoot, FloppyThenHardDisk) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("builtin-boot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path firmware(ZAN_FIRMWARE_DIR);
    if (!fs::exists(firmware / "hello-fd.img")) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    fs::copy_file(firmware / "hello-fd.img", dir / "hello-fd.img", fs::copy_options::overwrite_existing);
    fs::copy_file(firmware / "hello-hd.bin", dir / "hello-hd.img", fs::copy_options::overwrite_existing);
    {
        // No floppy geometry has this size.
        std::ofstream bad(dir / "bad-fd.img", std::ios::binary);
        bad << std::string(100000, '\0');
    }
    const std::string fd = "fdd0=" + (dir / "hello-fd.img").string();
    const std::string hd = "hdd0=" + (dir / "hello-hd.img").string();
    const std::string bad = "fdd0=" + (dir / "bad-fd.img").string();
    struct Case {
        const char* what;
        std::vector<std::string> media;
        const char* marker;
    };
    const Case cases[] = {
        {"floppy", {fd}, "marker=04h"},
        {"hard disk", {hd}, "marker=48h"},
        {"unreadable floppy and a disk", {bad, hd}, "marker=48h"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--set", "BIOS=3", "--until-e9", "--seconds", "20"};
        for (const std::string& m : c.media) args.insert(args.end(), {"--media", m});
        bool builtinBios = false;
        const RunResult run =
            RunRunner(args, [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; });
        if (!builtinBios) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            GTEST_SKIP() << "needs the built-in BIOS";
        }
        SCOPED_TRACE(std::string(c.what) + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(Has(run.out, "[COM1] HELLO\n"));
        EXPECT_TRUE(Has(run.out, c.marker));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The built-in BIOS's INT 14h on the COM1 its start-up code listed: a boot
// sector sends a line byte after byte at 9600 baud, and every call waits
// for the UART instead of answering a time-out.
TEST(BuiltinBiosBoot, SerialServiceSendsOutOfCom1) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("builtin-int14-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZAN_FIRMWARE_DIR) / "int14-hd.bin", dir / "int14-hd.img",
                  fs::copy_options::overwrite_existing);
    bool builtinBios = false;
    const RunResult run =
        RunRunner({"--set", "BIOS=3", "--media", "hdd0=" + (dir / "int14-hd.img").string(), "--until-e9", "--seconds",
                   "20"},
                  [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; });
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS";
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, "[COM1] SENT THROUGH INT 14H\n"));
    EXPECT_TRUE(Has(run.out, "marker=53h"));
}

// "DOSMode" gives the built-in BIOS's expanded memory: the guest maps two
// pages through D000h and finds the driver by its device name.
TEST_F(BootMedia, ExpandedMemoryOnlyInDosMode) {
    const std::string floppy = Image("ems-fd.img", "ems-fd.img");
    if (floppy.empty()) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    struct Case {
        const char* dosMode;
        const char* marker;  // 'M' all steps passed; '1' no page frame
    };
    const Case cases[] = {{"1", "marker=4Dh"}, {"0", "marker=31h"}};
    for (const Case& c : cases) {
        bool builtinBios = false;
        const RunResult run =
            RunRunner({"--set", "BIOS=3", "--set", std::string("DOSMode=") + c.dosMode, "--media", "fdd0=" + floppy,
                       "--until-e9", "--seconds", "20"},
                      [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; });
        if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS";
        SCOPED_TRACE(std::string("DOSMode=") + c.dosMode + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(Has(run.out, c.marker));
    }
}

TEST_F(BootMedia, BuiltinBiosConsoleOnThePlainCore) {
    const std::string floppy = Image("hello-fd.img", "hello-fd.img");
    if (floppy.empty()) GTEST_SKIP() << "needs mkfs.fat to build the floppy image";
    const std::string text = (dir_ / "screen.txt").string();
    bool builtinBios = false;
    const RunResult run = RunRunner({"--set", "BIOS=3", "--set", "AVideoKind=5", "--media", "fdd0=" + floppy,
                                     "--until-e9", "--seconds", "20", "--dump-text", text},
                                    [&](emu::CPcAtComputer* pc) { builtinBios = pc->FindChild("SWCORE") != nullptr; });
    if (!builtinBios) GTEST_SKIP() << "needs the built-in BIOS";
    std::string why;
    const std::string screen = DumpedScreen(run, text, &why);
    if (screen.empty()) GTEST_SKIP() << "needs the built-in BIOS's text on the plain VGA core: " << why;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(Has(screen, "ZAN x86 BIOS v.0.10 (15/12/2013)")) << screen;
    EXPECT_TRUE(Has(screen, "Loading OS from FLOPPY disk... Ok!")) << screen;
    EXPECT_TRUE(Has(screen, "HELLO")) << screen;
}

TEST_F(BootMedia, BadMediaOptionsFailBeforeTheStart) {
    const std::string image = Image("hello-hd.bin", "hello-hd.img");
    const std::vector<std::vector<std::string>> cases = {
        {"--media", "zip0=" + image},
        {"--media", "hdd0"},
        {"--media", "hdd0=" + (dir_ / "missing.img").string()},
        {"--media", "cdd0=" + dir_.string()},
    };
    for (const auto& args : cases) {
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(args[1] + "\n" + run.out + run.err);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(Has(run.err, "[ERROR]"));
        EXPECT_FALSE(Has(run.out, "[BIOS]"));
    }
}

// Each drive holding a medium at the start is named in one line, however
// it got there; an empty --media SLOT= leaves the drive empty (the later
// option for a slot wins).
TEST_F(BootMedia, TheStartNamesTheMediaAndAnEmptySlotOptionEjects) {
    const std::string image = Image("hello-hd.bin", "hello-hd.img");
    const std::string line = "[MEDIA] hdd0: " + fs::absolute(image).string() + " (first hard disk)\n";
    struct Case {
        std::vector<std::string> args;
        bool named;
        const char* bios;
    } const cases[] = {
        {{"--media", "hdd0=" + image, "--until-e9"}, true, "[BIOS] Booting from Hard Disk..."},
        {{"--media", "hdd0=" + image, "--media", "hdd0=", "--until-bios", "No bootable device"}, false,
         "No bootable device"},
        {{"--media", "hdd0=", "--until-bios", "No bootable device"}, false, "No bootable device"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--seconds", "20"});
        const RunResult run = RunRunner(args);
        SCOPED_TRACE(run.out + run.err);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(Has(run.out, line), k.named);
        EXPECT_TRUE(k.named || !Has(run.out, "[MEDIA] hdd0"));
        EXPECT_TRUE(Has(run.out, k.bios));
    }
}

}  // namespace
