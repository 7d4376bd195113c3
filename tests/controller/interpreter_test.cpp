// The command interpreter on the first boot's machine ("BIOS" 0, plain VGA
// core) with the debugger ROM as its firmware: one transcript of command
// lines, each with the console lines it adds (text and colour) and what it
// changes; PCs come from the ROM's listing (tests/firmware/debug_steps.asm).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controller/command_interpreter.h"
#include "controller/console_font.h"
#include "controller/controller_fixture.h"
#include "controller/debug_console.h"
#include "controller/debugger_rig.h"
#include "controller/emulation_controller.h"
#include "controller/outputs/memory_surface.h"
#include "foundation/paths.h"
#include "foundation/random.h"
#include "foundation/settings.h"
#include "foundation/tokens.h"
#include "framework/device.h"
#include "framework/drive_manager.h"
#include "machine/pc_at_computer.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kDefault = 0xFFC8C8C8;
constexpr u32 kStateError = 0xFFFF6060;
constexpr u32 kDeviceError = 0xFFFF4040;
const std::string kRom = std::string(ZAN_FIRMWARE_DIR) + "/debug_steps.bin";

using ctltest::Line;

// The rig with the debugger ROM as its firmware.
class DebuggerRig : public ctltest::DebuggerRig {
public:
    explicit DebuggerRig(emu::CScreenSurface* consoleKind = nullptr) : ctltest::DebuggerRig(kRom, consoleKind) {}
};

// A disassembled line of real-mode code, laid out column by column: the
// address in brackets, the empty bytes column, the instruction in 36
// characters, the flags, the emptied trace, the mode in 7 and the extra.
std::string Dasm(const char* address, const std::string& instruction, const char* flags = "---------- ") {
    std::string line = std::string("[") + address + "]" + " " + "  " + "  " + instruction;
    line.append(36 - instruction.size(), ' ');
    line += std::string(" ") + flags + "  " + " " + "R16:16 " + " ";
    return line;
}

std::vector<Line> L(std::initializer_list<Line> lines) { return lines; }
std::vector<Line> One(const std::string& text, u32 colour = kDefault) { return {{text, colour}}; }

// 8 digits for the 32-bit address space, then the prefixes of the six
// empty columns: the line the fallback gives without a disassembler.
std::string Pc(u32 linear) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%08X]        ", linear);
    return buf;
}

TEST(CommandInterpreter, HelpScreen) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const std::vector<Line> help = rig.Run("help");
    ASSERT_GE(help.size(), 25u);
    EXPECT_EQ(help[0], (Line{">HELP - Emulation Commands:", 0xFFFFA0A0}));
    for (int i = 0; i < 14; ++i) EXPECT_EQ(help[1 + i], (Line{emu::console_text::kHelpLines[i], kDefault}));
    EXPECT_EQ(help[15], (Line{"Console Keys:", 0xFF00FF00}));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(help[16 + i], (Line{emu::console_text::kKeyLines[i], kDefault}));
    EXPECT_EQ(help[2].text, "  CLS      - Clear console");
    EXPECT_EQ(help[24].text, "  Enter                - Execute command in command line");
    // Every command word the interpreter takes has its line.
    for (const char* word : {"HELP", "CLS", "START", "GO", "BREAK", "DASM", "STEP", "STEPOVER", "STEPOVEROVER",
                             "SAVE", "LOAD", "MOUNT", "INFO"}) {
        int lines = 0;
        for (int i = 1; i < 15; ++i) lines += help[i].text.rfind(std::string("  ") + word + " ", 0) == 0;
        EXPECT_EQ(lines, 1) << word;
    }
    // The word and its alias print the same screen; parameters are ignored
    // up to two.
    EXPECT_EQ(rig.Run("H"), help);
    EXPECT_EQ(rig.Run("Help one 2"), help);
    EXPECT_EQ(rig.Run("HELP a b c"), One("Error: Too many parameters"));
}

// A device that answers "PROBE" and HELP, recording what it was given.
class CProbeDevice : public emu::CDevice {
public:
    common::CConsole* out = nullptr;
    std::vector<std::string> seen;  // "NAME first-parameter"
    u32 ExecuteCommand(const common::CNarrowString& command, common::CTokenCursor* tokens, bool,
                       bool* stateError) override {
        common::CNarrowString parameter;
        if (tokens) tokens->GetText(parameter, nullptr);
        seen.push_back(std::string(command.c_str()) + " " + parameter.c_str());
        if (command.Compare("HELP") == 0) {
            out->Print(common::CNarrowString("PROBE HELP"), true);
            return 0;
        }
        if (command.Compare("PROBE") != 0) return 0;
        if (parameter.Compare("busy") == 0) {
            *stateError = true;
            return 256;
        }
        if (parameter.Compare("twice") == 0) {
            out->Print(common::CNarrowString("same"), true);
            out->Print(common::CNarrowString("same"), true);
            return 256;
        }
        if (parameter.Compare("1") == 0) return 2;
        return 256;
    }
};

TEST(CommandInterpreter, DeviceCommands) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    auto* probe = new CProbeDevice;
    probe->out = &rig.controller_->GetConsole();
    ASSERT_TRUE(rig.machine_->AddChild(probe, "PROBE"));
    rig.controller_->GetConsole().SetIgnoreEqualLines(true);
    struct Row {
        const char* line;
        std::vector<Line> output;
        const char* seen;  // what the device got, "" not asked
    } rows[] = {
        {"probe", {}, "PROBE "},
        {"Probe 1 2", One("PROBE: Incorrect parameter 2", kDeviceError), "PROBE 1"},
        {"probe busy", One("Error: Emulation should be active to execute this command", kStateError), "PROBE busy"},
        // An error that repeats the last line is printed again, though the
        // console hides equal lines.
        {"nosuch", One("Unknown command: NOSUCH", kDeviceError), "NOSUCH "},
        {"nosuch", One("Unknown command: NOSUCH", kDeviceError), "NOSUCH "},
        {"a_b", One("Error: Illegal symbol at position 1"), ""},
        {"a_b", One("Error: Illegal symbol at position 1"), ""},
        {"STEP 1", One("Error: Too many parameters"), ""},
        {"STEP 1", One("Error: Too many parameters"), ""},
        {"MOUNT", One("Error: Less parameters then needed"), ""},
        {"MOUNT", One("Error: Less parameters then needed"), ""},
        // Equal lines of a device's answer all stay.
        {"probe twice", L({{"same", kDefault}, {"same", kDefault}}), "PROBE twice"},
        {"\"probe\" x", One("Unknown command: \"PROBE\"", kDeviceError), "\"PROBE\" x"},
        {", probe", One("Unknown command: ,", kDeviceError), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        probe->seen.clear();
        EXPECT_EQ(rig.Run(r.line), r.output);
        if (r.seen[0]) {
            ASSERT_EQ(probe->seen.size(), 1u);
            EXPECT_EQ(probe->seen[0], r.seen);
        } else {
            EXPECT_TRUE(probe->seen.empty());
        }
        EXPECT_TRUE(rig.controller_->GetConsole().GetIgnoreEqualLines());
    }
    // HELP ends with every device's section, the processor's before the
    // probe's; the cursor stands on the word.
    probe->seen.clear();
    const std::vector<Line> help = rig.Run("help");
    ASSERT_EQ(help.size(), 31u);
    EXPECT_EQ(help[25], (Line{"CPU Registers:", 0xFFA0A0FF}));
    EXPECT_EQ(help[26], (Line{"  MMX - 64-bit MMX multimedia register list", kDefault}));
    EXPECT_EQ(help[27], (Line{"  XMM - 128-bit SSE multimedia register list", kDefault}));
    EXPECT_EQ(help[28], (Line{"  YMM - 256-bit AVX multimedia register list", kDefault}));
    EXPECT_EQ(help[29], (Line{"  ZMM - 512-bit AVX multimedia register list", kDefault}));
    EXPECT_EQ(help.back(), (Line{"PROBE HELP", kDefault}));
    ASSERT_EQ(probe->seen.size(), 1u);
    EXPECT_EQ(probe->seen[0], "HELP help");
}

// A console output whose window is 640 x 400 pixels.
class CWindowSurface : public emu::CMemoryScreenSurface {
public:
    bool GetOutputRect(int* left, int* top, int* right, int* bottom) override {
        *left = 0;
        *top = 0;
        *right = 640;
        *bottom = 400;
        return true;
    }
    emu::CScreenSurface* CreateNew() override { return new CWindowSurface; }
};

TEST(CommandInterpreter, DisplayRefreshInConsoleView) {
    CWindowSurface kind;
    DebuggerRig rig(&kind);
    ASSERT_TRUE(rig.started_);
    emu::CScreenSurface* surface = rig.controller_->GetConsoleSurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(rig.controller_->IsConsoleView());
    rig.Run("INFO");
    // With the description asked for, the console shows the machine's
    // title lines again; the surface takes the window's size.
    EXPECT_TRUE(rig.controller_->RefreshDisplay(true, true, 0));
    common::CStringList title;
    rig.machine_->FormatTitle(title);
    ASSERT_GT(title.GetCount(), 0);
    ASSERT_EQ(rig.Count(), title.GetCount());
    for (int i = 0; i < title.GetCount(); ++i) {
        common::CNarrowString line;
        rig.controller_->GetConsole().GetLine(i, &line, nullptr);
        EXPECT_STREQ(line.c_str(), title.GetAt(i)->GetNarrowText());
    }
    EXPECT_TRUE(surface->HasSize(640, 400));
    // The frame drew the console: the first title character in the top-left
    // cell, in the default colour on black.
    auto* pixels = static_cast<CWindowSurface*>(surface);
    const u8 first = static_cast<u8>(title.GetAt(0)->GetCharAt(0));
    for (int r = 0; r < 16; ++r) {
        const u8 bits = emu::kConsoleFont[first * 16 + r];
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(pixels->GetPixel(3 + i, 3 + r), (bits & (0x80 >> i)) ? kDefault : 0xFF000000u) << r << "," << i;
    }
    EXPECT_FALSE(rig.controller_->GetConsole().IsChanged());
    EXPECT_TRUE(rig.controller_->RefreshDisplay(false, false, 0));
    EXPECT_EQ(rig.Count(), title.GetCount());
}

TEST(CommandInterpreter, FirstResultEndsTheTitleScreen) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    emu::CDebugConsole& console = rig.controller_->GetConsole();
    ASSERT_TRUE(console.IsCentered());
    ASSERT_GT(console.GetLineCount(), 0);
    // Blank lines and lines that fail in the lexer keep it or end it.
    rig.Run("  ");
    EXPECT_TRUE(console.IsCentered());
    EXPECT_EQ(rig.Run("a-b"), One("Error: Illegal symbol at position 1"));
    EXPECT_FALSE(console.IsCentered());
    EXPECT_EQ(console.GetLineCount(), 1);
}

TEST(CommandInterpreter, TranscriptWithoutARun) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const std::string notActive = "Error: Emulation should be active to execute this command";
    struct Row {
        const char* line;
        std::vector<Line> output;
    } rows[] = {
        {"", {}},
        {"   ", {}},
        {"123", One("Unknown command: 123")},
        {"123 abc", One("Unknown command: 123 abc")},
        {"xyz 1", One("Unknown command: XYZ", kDeviceError)},
        {"\"quoted\"", One("Unknown command: \"QUOTED\"", kDeviceError)},
        {". x", One("Unknown command: .", kDeviceError)},
        {"STEP -1", One("Error: Illegal symbol at position 5")},
        {"a_b", One("Error: Illegal symbol at position 1")},
        {"STEP", One(notActive, kStateError)},
        {"s", One(notActive, kStateError)},
        {"SO", One(notActive, kStateError)},
        {"stepoverover", One(notActive, kStateError)},
        {"DASM", One(notActive, kStateError)},
        {"SAVE", One(notActive, kStateError)},
        {"SAVE 1", One(notActive, kStateError)},  // the state comes before the count
        {"STEP 1", One("Error: Too many parameters")},
        {"DASM x", One("Error: Too many parameters")},
        {"BREAK", {}},  // nothing runs, no instruction to show
        {"INFO", One("Version: Release (with internal debugger support)")},
        {"info x y", One("Version: Release (with internal debugger support)")},
        {"CLS x", One("Error: Too many parameters")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(rig.Run(r.line), r.output);
    }
    // Any bytes: one of the specified answers or nothing, never a crash.
    common::CRandom random;
    random.Seed(7);
    for (int n = 0; n < 2000; ++n) {
        std::string line;
        const int length = random.Next() % 24;
        for (int i = 0; i < length; ++i) {
            // Mostly command characters, so that lines also get past the lexer.
            static const char kSome[] = "HhSsOoMmUuNnTtDdAaVvEeLlCcIiPpGgBbRrKkXx019 ,.:\"";
            const int pick = random.Next();
            line += (pick & 1) ? static_cast<char>(pick >> 1) : kSome[(pick >> 1) % (sizeof kSome - 1)];
        }
        rig.Run(line.c_str());
    }
    EXPECT_EQ(rig.Run("INFO"), One("Version: Release (with internal debugger support)"));
    // CLS empties the console.
    ASSERT_GT(rig.Count(), 0);
    EXPECT_EQ(rig.Run("cls"), L({}));
    EXPECT_EQ(rig.Count(), 0);
    rig.mark_ = 0;
}

TEST(CommandInterpreter, MountTranscript) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const fs::path work = rig.root_ / "work";
    auto image = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(1474560, '\0'); };
    image(work / "disk.img");
    image(work / "disk2.img");
    image(work / "my disk.img");
    image(rig.root_ / "configs" / "cfg.img");
    fs::create_directories(work / "adir");
    emu::CDriveSlot* floppy = rig.Floppy();
    ASSERT_NE(floppy, nullptr);
    emu::CDriveSlot* first = rig.controller_->GetDriveByIndex(0);
    ASSERT_NE(first, nullptr);
    emu::CDriveManager* drives = rig.machine_->GetDriveManager();
    emu::CDriveSlot* floppy2 = drives->GetSlot(emu::DriveKind::kFloppy, 1);
    emu::CDriveSlot* cd = drives->GetSlot(emu::DriveKind::kCd, 0);
    ASSERT_NE(floppy2, nullptr);
    ASSERT_NE(cd, nullptr);
    std::ofstream(work / "empty.img", std::ios::binary);
    std::ofstream(work / "cd.iso", std::ios::binary) << std::string(2048 * 16, '\0');
    // The unknown name's error lists the machine's drives by the console's
    // names: kind and position.
    std::string incorrect = "Error: Incorrect drive name! Drives:";
    const char* kinds[] = {"FDD", "HDD", "CART", "CDD", "ROM"};
    const char* separator = " ";
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < drives->VisibleCount(static_cast<emu::DriveKind>(k)); ++i) {
            incorrect += separator + std::string(kinds[k]) + std::to_string(i);
            separator = ", ";
        }
    incorrect += " (or \"FDD_0\" in quotes; FDD, HDD, CART, CDROM, ROM: the first drive of the kind)";
    EXPECT_NE(incorrect.find("FDD0, FDD1"), std::string::npos) << incorrect;
    EXPECT_NE(incorrect.find("CDD0"), std::string::npos) << incorrect;

    struct Row {
        const char* line;
        std::vector<Line> output;
        emu::CDriveSlot* slot;  // null: no medium change checked
        std::string medium;     // path the slot then holds
    } rows[] = {
        {"MOUNT", One("Error: Less parameters then needed"), nullptr, ""},
        {"mount fdd disk.img", One("Done: File \"disk.img\" successfully mounted to drive fdd"), floppy,
         "disk.img"},
        {"MOUNT disk2.img", One("Done: File \"disk2.img\" successfully mounted to drive FirstDrive"), first,
         "disk2.img"},
        {"M FDD disk.img", One("Done: File \"disk.img\" successfully mounted to drive FDD"), floppy,
         "disk.img"},
        {"MOUNT xyz disk.img", One(incorrect), floppy, "disk.img"},
        {"MOUNT fd disk.img", One(incorrect), nullptr, ""},
        {"MOUNT 12 disk.img", One(incorrect), nullptr, ""},
        {"MOUNT fdd nothere.img", One("Error: File not found!"), floppy, "disk.img"},
        {"MOUNT fdd 123", One("Error: Incorrect file name!"), nullptr, ""},
        {"MOUNT fdd \"\"", One("Error: Incorrect file name!"), nullptr, ""},
        {"MOUNT fdd \"", One("Error: Incorrect file name!"), nullptr, ""},
        // Found through the file search, in the "configs" folder.
        {"MOUNT fdd cfg.img", One("Done: File \"cfg.img\" successfully mounted to drive fdd"), floppy,
         (rig.root_ / "configs" / "cfg.img").string()},
        {"MOUNT fdd \"my disk.img\"", One("Done: File \"my disk.img\" successfully mounted to drive fdd"), floppy,
         "my disk.img"},
        // An unclosed quote keeps the last character of the name.
        {"MOUNT fdd disk.img", One("Done: File \"disk.img\" successfully mounted to drive fdd"), floppy,
         "disk.img"},
        {"MOUNT fdd \"my disk.img", One("Done: File \"my disk.img\" successfully mounted to drive fdd"), floppy,
         "my disk.img"},
        // A folder is no floppy medium: said so, the old medium stays.
        {"MOUNT fdd adir",
         L({{"[ERROR] The drive cannot mount the directory \"adir\"", 0xFFFF3C3C},
            {"Error: Can not mount file to drive.", kDefault}}),
         floppy, "my disk.img"},
        {"MOUNT fdd empty.img",
         L({{"[ERROR] Medium \"empty.img\" is empty (0 bytes), no image", 0xFFFF3C3C},
            {"Error: Can not mount file to drive.", kDefault}}),
         floppy, "my disk.img"},
        // A drive by kind and position, bare or as the console prints it.
        {"MOUNT FDD1 disk2.img", One("Done: File \"disk2.img\" successfully mounted to drive FDD1"), floppy2,
         "disk2.img"},
        {"mount fdd0 disk.img", One("Done: File \"disk.img\" successfully mounted to drive fdd0"), floppy,
         "disk.img"},
        {"MOUNT \"CDD_0\" cd.iso", One("Done: File \"cd.iso\" successfully mounted to drive CDD_0"), cd, "cd.iso"},
        {"MOUNT \"fdd_1\" \"my disk.img\"", One("Done: File \"my disk.img\" successfully mounted to drive fdd_1"),
         floppy2, "my disk.img"},
        // A bare underscore does not tokenize: the error names the drives.
        {"MOUNT CDD_0 cd.iso", L({{"Error: Illegal symbol at position 9", kDefault}, {incorrect, kDefault}}), nullptr,
         ""},
        {"m fdd_1 disk.img", L({{"Error: Illegal symbol at position 5", kDefault}, {incorrect, kDefault}}), nullptr,
         ""},
        {"MOUNT FDD9 disk2.img", One(incorrect), floppy, "disk.img"},
        {"MOUNT CDD disk2.img", One(incorrect), nullptr, ""},
        {"MOUNT CDD0x disk2.img", One(incorrect), nullptr, ""},
        {"MOUNT \"CDD_\" disk2.img", One(incorrect), nullptr, ""},
        {"MOUNT fdd disk.img x", One("Error: Too many parameters"), floppy, "disk.img"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(rig.Run(r.line), r.output);
        if (r.slot) {
            EXPECT_EQ(rig.SlotPath(r.slot), r.medium);
            EXPECT_TRUE(r.slot->IsInserted());
            EXPECT_TRUE(r.slot->latched);
        }
    }
}

// A bare path as the last word: absolute, relative with folders, from the
// home folder; each lands in the slot as written ("~" expanded).
TEST(CommandInterpreter, MountTakesABarePathAsItsLastWord) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const fs::path work = rig.root_ / "work";
    auto image = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(1474560, '\0');
    };
    image(work / "sub" / "a-1.img");
    image(rig.root_ / "home" / "h_2.img");
    image(work / "b.img");
    const std::string absolute = (work / "sub" / "a-1.img").string();
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", (rig.root_ / "home").c_str(), 1);
    emu::CDriveSlot* floppy = rig.Floppy();
    ASSERT_NE(floppy, nullptr);
    emu::CDriveSlot* first = rig.controller_->GetDriveByIndex(0);
    struct Row {
        std::string line;
        std::vector<Line> output;
        emu::CDriveSlot* slot;
        std::string medium;
    } const rows[] = {
        {"MOUNT fdd " + absolute, One("Done: File \"a-1.img\" successfully mounted to drive fdd"), floppy, absolute},
        {"MOUNT fdd sub/a-1.img", One("Done: File \"a-1.img\" successfully mounted to drive fdd"), floppy,
         "sub/a-1.img"},
        {"m FDD1 ../work/b.img", One("Done: File \"b.img\" successfully mounted to drive FDD1"),
         rig.machine_->GetDriveManager()->GetSlot(emu::DriveKind::kFloppy, 1), "../work/b.img"},
        {"MOUNT fdd ~/h_2.img", One("Done: File \"h_2.img\" successfully mounted to drive fdd"), floppy,
         (rig.root_ / "home" / "h_2.img").string()},
        {"MOUNT " + absolute, One("Done: File \"a-1.img\" successfully mounted to drive FirstDrive"), first, absolute},
        {"MOUNT fdd /nowhere/x.img", One("Error: File not found!"), floppy, absolute},
        // Only the last word: a bare path before it still stops the lexer.
        {"MOUNT fdd sub/a-1.img x", One("Error: Illegal symbol at position 13"), nullptr, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(rig.Run(r.line.c_str()), r.output);
        if (r.slot) {
            EXPECT_EQ(rig.SlotPath(r.slot), r.medium);
        }
    }
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
}

// At a break MOUNT and SAVE work as when the machine stands; while it runs,
// MOUNT says how to get there.
TEST(CommandInterpreter, MountAndSaveAtABreak) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    std::ofstream(rig.root_ / "work" / "disk.img", std::ios::binary) << std::string(1474560, '\0');
    emu::CDriveSlot* floppy = rig.Floppy();
    ASSERT_NE(floppy, nullptr);
    rig.Run("GO");
    ASSERT_TRUE(rig.WaitPaused());
    EXPECT_EQ(rig.Run("MOUNT fdd disk.img"), One("Done: File \"disk.img\" successfully mounted to drive fdd"));
    EXPECT_EQ(rig.SlotPath(floppy), "disk.img");
    EXPECT_TRUE(floppy->IsInserted());
    const std::vector<Line> save = rig.Run("SAVE");
    ASSERT_FALSE(save.empty());
    EXPECT_NE(save.back().text.find("State saved to file \"pc_at.sav\""), std::string::npos) << save.back();
    EXPECT_TRUE(rig.controller_->IsPaused());
    EXPECT_EQ(rig.Run("START"), L({}));
    ASSERT_FALSE(rig.controller_->IsPaused());
    EXPECT_EQ(rig.Run("MOUNT fdd disk.img"),
              L({{"Error: Emulation should NOT be active to execute this command", kStateError},
                 {"MOUNT: the machine runs; BREAK (Ctrl+F12) pauses it for MOUNT, or use the Drives menu", kDefault}}));
    rig.controller_->StopEmulation();
}

TEST(CommandInterpreter, MountKeepsTheOldMediumWhenTheNewOneDoesNotOpen) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens any file: no image can refuse to open";
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const fs::path work = rig.root_ / "work";
    std::ofstream(work / "good.img", std::ios::binary) << std::string(1474560, '\0');
    std::ofstream(work / "locked.img", std::ios::binary) << std::string(1474560, '\0');
    emu::CDriveSlot* floppy = rig.Floppy();
    ASSERT_NE(floppy, nullptr);
    EXPECT_EQ(rig.Run("MOUNT fdd good.img"), One("Done: File \"good.img\" successfully mounted to drive fdd"));
    // A file that does not open fails before the slot is touched, here or
    // in the search folders.
    fs::permissions(work / "locked.img", fs::perms::none);
    fs::copy_file(work / "good.img", rig.root_ / "configs" / "other.img");
    fs::permissions(rig.root_ / "configs" / "other.img", fs::perms::none);
    EXPECT_EQ(rig.Run("MOUNT fdd locked.img"), One("Error: File not found!"));
    const std::vector<Line> out = rig.Run("MOUNT fdd other.img");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].text.find("Error: "), std::string::npos);
    EXPECT_EQ(rig.SlotPath(floppy), "good.img");
    EXPECT_TRUE(floppy->IsInserted());
}

TEST(CommandInterpreter, DebuggerTranscript) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    const std::string active = "Error: Emulation should NOT be active to execute this command";
    rig.Run("CLS");

    // GO with no run: the machine starts paused in the console view and the
    // reset instruction is shown.
    std::vector<Line> go = rig.Run("GO");
    ASSERT_TRUE(rig.WaitPaused());
    ASSERT_FALSE(go.empty());
    EXPECT_EQ(go.back(), (Line{Dasm("F000:FFF0", "JMPF F000h:0h"), kDefault}));
    EXPECT_TRUE(rig.controller_->IsMachineRunning());
    EXPECT_TRUE(rig.controller_->IsConsoleView());
    EXPECT_TRUE(rig.controller_->TakeStateChanged());
    // Without a console surface the display refresh presents the machine's
    // screen; a forced present counts a frame.
    const int frames = rig.controller_->m_framesPresented.load();
    EXPECT_TRUE(rig.controller_->RefreshDisplay(false, true, 0));
    EXPECT_EQ(rig.controller_->m_framesPresented.load(), frames + 1);

    struct Row {
        const char* line;
        std::vector<Line> output;
        size_t waitFor;  // lines the run loop adds after the command
    } rows[] = {
        // At the break MOUNT answers as when stopped.
        {"MOUNT fdd nothere.img", One("Error: File not found!"), 0},
        {"MOUNT", One("Error: Less parameters then needed"), 0},
        {"DASM", One(Dasm("F000:FFF0", "JMPF F000h:0h")), 0},
        {"xyz 1", One("Unknown command: XYZ", kDeviceError), 0},
        // The far jump, then the ROM's first instructions one at a time.
        {"STEP", One(Dasm("F000:0000", "MOV AX,1234h")), 1},
        {"S", One(Dasm("F000:0003", "CALLN +FAh")), 1},
        // A step over runs the call to the instruction after it.
        {"STEPOVER", One(Dasm("F000:0006", "MOV CX,3h")), 1},
        {"SO", One(Dasm("F000:0009", "DEC CX")), 1},
        {"SO", One(Dasm("F000:000A", "JNE/JNZ -3h")), 1},
        // On the conditional jump a step over steps once: the loop goes back.
        {"STEPOVER", One(Dasm("F000:0009", "DEC CX")), 1},
        {"STEP", One(Dasm("F000:000A", "JNE/JNZ -3h")), 1},
        // Forced, it runs the loop out to the instruction after the jump.
        {"STEPOVEROVER", One(Dasm("F000:000C", "MOV AL,42h", "------Z-P- ")), 1},
        {"DASM", One(Dasm("F000:000C", "MOV AL,42h", "------Z-P- ")), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(rig.Run(r.line, r.waitFor), r.output);
        ASSERT_TRUE(rig.WaitPaused());
    }

    // START leaves the console and runs on to the spin after the marker;
    // BREAK stops there and shows it.
    EXPECT_EQ(rig.Run("START"), L({}));
    EXPECT_FALSE(rig.controller_->IsConsoleView());
    EXPECT_TRUE(rig.controller_->TakeStateChanged());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Line> brk = rig.Run("BREAK");
    ASSERT_TRUE(rig.WaitPaused());
    ASSERT_FALSE(brk.empty());
    EXPECT_EQ(brk.back(), (Line{Dasm("F000:0010", "JMPN -2h", "------Z-P- "), kDefault}));
    EXPECT_TRUE(rig.controller_->IsConsoleView());
    EXPECT_TRUE(rig.controller_->TakeStateChanged());

    // Register boxes while paused: the machine's own lists, right-aligned
    // from row 0, titled by the first group's title line.
    common::CStringList registers;
    ASSERT_TRUE(rig.machine_->ListRegisters(&registers, true, 0));
    ASSERT_GT(registers.GetCount(), 1);
    std::string title = registers.GetAt(0)->GetNarrowText();
    ASSERT_EQ(title[0], '~');
    title = title.substr(title.compare(0, 2, "~~") == 0 ? 2 : 1);
    struct Surface : common::CPixelSurface {
        std::vector<u32> px;
        Surface() : px(800 * 600) {
            width_ = 800;
            height_ = 600;
            rows_ = std::make_unique<u32*[]>(600);
            for (int y = 0; y < 600; ++y) rows_[y] = &px[static_cast<size_t>(y) * 800];
        }
    } surface;
    ASSERT_TRUE(rig.controller_->GetConsole().Render(surface));
    // The first box: as wide as its widest line plus the frame, ending at
    // the grid's last column; its top edge carries the title and its first
    // body row the first register line.
    const int columns = rig.controller_->GetConsole().GetColumns();
    int width = static_cast<int>(title.size());
    int body = 1;
    for (; body < registers.GetCount() && registers.GetAt(body)->GetCharAt(0) != '~'; ++body)
        width = std::max(width, registers.GetAt(body)->GetLength());
    const int boxWidth = std::min(width + 4, columns);
    const int x0 = columns - boxWidth;
    auto cellShows = [&](int column, int row, u8 ch) {
        for (int r = 0; r < 16; ++r) {
            const u8 bits = emu::kConsoleFont[ch * 16 + r];
            for (int i = 0; i < 8; ++i) {
                const u32 want = (bits & (0x80 >> i)) ? 0xFF000000u : 0xFFE1E1E1u;
                if (surface.px[static_cast<size_t>(row * 16 + 3 + r) * 800 + column * 8 + 3 + i] != want) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(cellShows(x0, 0, 0xDA));
    EXPECT_TRUE(cellShows(columns - 1, 0, 0xBF));
    ASSERT_LE(static_cast<int>(title.size()), boxWidth - 4);
    for (size_t i = 0; i < title.size(); ++i)
        EXPECT_TRUE(cellShows(x0 + 2 + static_cast<int>(i), 0, static_cast<u8>(title[i]))) << title << " " << i;
    const std::string first = registers.GetAt(1)->GetNarrowText();
    for (size_t i = 0; i < first.size() && static_cast<int>(i) < boxWidth - 4; ++i)
        EXPECT_TRUE(cellShows(x0 + 2 + static_cast<int>(i), 1, static_cast<u8>(first[i]))) << first << " " << i;

    // SAVE and LOAD with the machine running.
    const std::vector<Line> save = rig.Run("SAVE");
    ASSERT_FALSE(save.empty());
    EXPECT_NE(save.back().text.find("State saved to file \"pc_at.sav\""), std::string::npos) << save.back();
    EXPECT_EQ(rig.Run("SAVE x"), One("Error: Too many parameters"));
    fs::path saved;
    for (const auto& entry : fs::recursive_directory_iterator(rig.root_))
        if (entry.path().filename() == "pc_at.sav") saved = entry.path();
    ASSERT_FALSE(saved.empty());
    const auto bytes = fs::file_size(saved);
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(fs::exists(saved.string() + ".tmp"));

    struct LoadRow {
        const char* what;
        std::function<void()> prepare;
        const char* last;  // the load's last line
    } loads[] = {
        {"the saved state", [] {}, "State loaded from file \"pc_at.sav\""},
        {"a corrupt file", [&] { std::ofstream(saved, std::ios::binary | std::ios::trunc) << "ZANSTATE garbage"; },
         "[ERROR] Error while loading state from file \"pc_at.sav\" (incorrect version or format: the file is no "
         "machine state of this program)"},
        {"a missing file", [&] { fs::remove(saved); },
         "State not loaded, because file \"pc_at.sav\" did not exists (no state was saved?)"},
    };
    for (const LoadRow& l : loads) {
        SCOPED_TRACE(l.what);
        l.prepare();
        const std::vector<Line> out = rig.Run("LOAD");
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().text, l.last);
        // The machine stays, paused where it was.
        ASSERT_TRUE(rig.WaitPaused());
        EXPECT_TRUE(rig.controller_->IsMachineRunning());
        EXPECT_EQ(rig.Run("DASM"), One(Dasm("F000:0010", "JMPN -2h", "------Z-P- ")));
    }
    EXPECT_EQ(rig.Run("LOAD x"), One("Error: Too many parameters"));
}

// Stepping into the subroutine and out to the marker: each line shows the
// instruction the ROM's listing has there.
TEST(CommandInterpreter, DisassembledSteps) {
    DebuggerRig rig;
    ASSERT_TRUE(rig.started_);
    rig.Run("CLS");
    rig.Run("GO");
    ASSERT_TRUE(rig.WaitPaused());
    const char* zp = "------Z-P- ";
    const struct {
        const char* line;
        std::string output;
    } rows[] = {
        {"STEP", Dasm("F000:0000", "MOV AX,1234h")},   {"STEP", Dasm("F000:0003", "CALLN +FAh")},
        {"STEP", Dasm("F000:0100", "NOP")},            {"STEP", Dasm("F000:0101", "RETN")},
        {"STEP", Dasm("F000:0006", "MOV CX,3h")},      {"STEP", Dasm("F000:0009", "DEC CX")},
        {"STEP", Dasm("F000:000A", "JNE/JNZ -3h")},    {"SOO", Dasm("F000:000C", "MOV AL,42h", zp)},
        {"STEP", Dasm("F000:000E", "OUT E9h,AL", zp)}, {"STEP", Dasm("F000:0010", "JMPN -2h", zp)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output);
        EXPECT_EQ(rig.Run(r.line, 1), One(r.output));
        ASSERT_TRUE(rig.WaitPaused());
    }
}

// ---- step over by the disassembler's length, on the scripted CPU

class CDisasmCpu : public ctltest::CScriptCpu {
public:
    i32 Disassemble(common::CStringBase* texts[7], i32* widths[8]) override {
        WaitAtDisassemblyGate();
        emu::CCpuInterface::Disassemble(texts, widths);
        *widths[0] = flags.load();
        return length.load();
    }
    // One line for the console's register box.
    bool ListRegisters(common::CStringListBase* list, bool, int) override {
        list->AddText("EIP");
        return true;
    }
    void Script(std::vector<u64> pcs) {
        std::lock_guard<std::mutex> g(logLock);
        pcScript = std::move(pcs);
    }
    // From now on a disassembly on another thread than the caller's waits
    // until ReleaseDisassembly.
    void HoldDisassembly() {
        std::lock_guard<std::mutex> g(gateLock_);
        held_ = true;
        owner_ = std::this_thread::get_id();
    }
    // Waits until a disassembly stands at the held gate.
    bool WaitDisassemblyHeld() {
        std::unique_lock<std::mutex> g(gateLock_);
        return gateChanged_.wait_for(g, std::chrono::seconds(10), [this] { return waiting_; });
    }
    void ReleaseDisassembly() {
        std::lock_guard<std::mutex> g(gateLock_);
        held_ = false;
        gateChanged_.notify_all();
    }
    std::atomic<i32> length{0};
    std::atomic<i32> flags{0};

private:
    void WaitAtDisassemblyGate() {
        std::unique_lock<std::mutex> g(gateLock_);
        if (!held_ || std::this_thread::get_id() == owner_) return;
        waiting_ = true;
        gateChanged_.notify_all();
        gateChanged_.wait(g, [this] { return !held_; });
        waiting_ = false;
    }
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool held_ = false;
    bool waiting_ = false;
    std::thread::id owner_;
};

class CDisasmMachine : public ctltest::CStubMachine {
public:
    bool BuildDevices() override {
        if (!CComputer::CreateHubs()) return false;
        cpu = disasm = new CDisasmCpu;
        GetMemoryMap()->stateRamLimit = 512ull << 20;
        return AddChild(cpu, "CPU");
    }
    CDisasmCpu* disasm = nullptr;
};

TEST(CommandInterpreter, StepOverByInstructionLength) {
    ctltest::CTempFolders folders;
    ctltest::CTestClock clock;
    host::SetPacingClock(&clock);
    auto* machine = new CDisasmMachine;
    auto controller = std::make_unique<emu::CEmulationController>(nullptr, machine, nullptr, nullptr, nullptr);
    CDisasmCpu* cpu = machine->disasm;
    ASSERT_NE(cpu, nullptr);
    cpu->clock = &clock;
    controller->GetConsole().SetIgnoreEqualLines(false);
    ASSERT_TRUE(controller->ThreadMain());
    ASSERT_TRUE(controller->StartEmulation(false, false));
    int mark = 0;
    auto run = [&](const char* line, int wait) {
        controller->ExecuteCommandLine(common::CNarrowString(line));
        emu::CDebugConsole& console = controller->GetConsole();
        ctltest::Eventually([&] { return console.GetLineCount() >= mark + wait; });
        std::string last;
        const int count = console.GetLineCount();
        if (count > mark) {
            common::CNarrowString text;
            console.GetLine(count - 1, &text, nullptr);
            last = text.c_str();
        }
        mark = count;
        return last;
    };
    run("CLS", 0);
    mark = 0;
    EXPECT_EQ(run("BREAK", 1), Pc(0x1000));
    ASSERT_TRUE(ctltest::Eventually([&] { return controller->IsPaused(); }));

    struct Row {
        const char* what;
        const char* line;
        i32 length, flags;
        std::vector<u64> script;  // PCs of the single steps
        u64 stop;
        int steps;
    } rows[] = {
        {"a call of 3 bytes runs to the next instruction", "SO", 3, 1, {0x1100, 0x1104, 0x1003}, 0x1003, 3},
        {"a jump steps once", "STEPOVER", 2, 3, {0x2000}, 0x2000, 1},
        {"forced, the jump runs to the next instruction", "SOO", 2, 3, {0x2100, 0x2002}, 0x2002, 2},
        {"nothing decoded steps once", "SO", 4, 0, {0x3000}, 0x3000, 1},
        {"forced without a length steps once", "STEPOVEROVER", 0, 1, {0x3100}, 0x3100, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        cpu->length = r.length;
        cpu->flags = r.flags;
        cpu->Script(r.script);
        const int before = cpu->singleSteps.load();
        EXPECT_EQ(run(r.line, 1), Pc(static_cast<u32>(r.stop)));
        ASSERT_TRUE(ctltest::Eventually([&] { return controller->IsPaused(); }));
        EXPECT_EQ(cpu->singleSteps.load() - before, r.steps);
        EXPECT_EQ(cpu->GetLinearPc(), r.stop);
    }
    controller.reset();
    host::SetPacingClock(nullptr);
}

// A step's stop stands only once the emulation thread is done with the
// processor: while the stop line's disassembly runs there (it borrows the
// processor's registers), the controller says paused but not standing, and
// the console's register box lists nothing; after it, both.
TEST(CommandInterpreter, AStepStandsPausedOnlyAfterItsStopLine) {
    ctltest::CTempFolders folders;
    ctltest::CTestClock clock;
    host::SetPacingClock(&clock);
    auto* machine = new CDisasmMachine;
    auto controller = std::make_unique<emu::CEmulationController>(nullptr, machine, nullptr, nullptr, nullptr);
    CDisasmCpu* cpu = machine->disasm;
    ASSERT_NE(cpu, nullptr);
    cpu->clock = &clock;
    // A failed check leaves no disassembly waiting for the controller's end.
    struct Release {
        CDisasmCpu* cpu;
        ~Release() {
            if (cpu) cpu->ReleaseDisassembly();
        }
    } release{cpu};
    controller->GetConsole().SetIgnoreEqualLines(false);
    ASSERT_TRUE(controller->ThreadMain());
    ASSERT_TRUE(controller->StartEmulation(false, false));
    emu::CDebugConsole& console = controller->GetConsole();
    auto lastLine = [&] {
        common::CNarrowString text;
        const int count = console.GetLineCount();
        if (count > 0) console.GetLine(count - 1, &text, nullptr);
        return std::string(text.c_str());
    };
    auto registerLines = [&] {
        common::CStringList lines;
        emu::CEmulationController::ListRegistersCallback(controller.get(), &lines, nullptr);
        return lines.GetCount();
    };
    controller->ExecuteCommandLine(common::CNarrowString("BREAK"));
    ASSERT_TRUE(ctltest::Eventually([&] { return controller->IsStandingPaused(); }));
    EXPECT_EQ(registerLines(), 1);

    struct Row {
        const char* line;
        i32 length, flags;
        std::vector<u64> script;  // PCs of the single steps
        u64 stop;
    } rows[] = {
        {"STEP", 2, 0, {0x1002}, 0x1002},
        {"STEPOVER", 3, 1, {0x1100, 0x1104, 0x1005}, 0x1005},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        cpu->length = r.length;
        cpu->flags = r.flags;
        cpu->Script(r.script);
        cpu->HoldDisassembly();
        controller->ExecuteCommandLine(common::CNarrowString(r.line));
        ASSERT_TRUE(cpu->WaitDisassemblyHeld());
        EXPECT_EQ(cpu->GetLinearPc(), r.stop);
        EXPECT_TRUE(controller->IsPaused());
        EXPECT_FALSE(controller->IsStandingPaused());
        EXPECT_EQ(registerLines(), 0);
        cpu->ReleaseDisassembly();
        ASSERT_TRUE(ctltest::Eventually([&] { return controller->IsStandingPaused(); }));
        EXPECT_EQ(lastLine(), Pc(static_cast<u32>(r.stop)));
        EXPECT_EQ(registerLines(), 1);
    }
    release.cpu = nullptr;
    controller.reset();
    host::SetPacingClock(nullptr);
}

}  // namespace

// STEP at a HLT: the halted processor waits for an interrupt, the console
// says so, and the step ends at the handler's first instruction (the
// interrupt returns behind the HLT); with interrupts disabled it waits
// until BREAK. PCs and flags from tests/firmware/debug_hlt.asm by hand.
TEST(CommandInterpreter, StepAtAHaltWaitsForTheInterrupt) {
    ctltest::DebuggerRig rig(std::string(ZAN_FIRMWARE_DIR) + "/debug_hlt.bin");
    ASSERT_TRUE(rig.started_);
    rig.Run("CLS");
    rig.Run("GO");
    ASSERT_TRUE(rig.WaitPaused());
    // Through the timer's set-up to the STI.
    std::vector<Line> out;
    for (int i = 0; i < 40 && (out.empty() || out.back().text.rfind("[F000:0040]", 0) != 0); ++i) {
        out = rig.Run("STEP", 1);
        ASSERT_TRUE(rig.WaitPaused());
    }
    ASSERT_EQ(out, One(Dasm("F000:0040", "STI", "------Z-P- ")));
    const u32 kNotice = 0xFF9696FF;
    const std::string waits = "STEP: the processor is halted (HLT) and waits for an interrupt";
    const char* zp = "------Z-P- ";
    const char* izp = "---I--Z-P- ";
    const struct {
        const char* line;
        std::vector<Line> output;
    } rows[] = {
        {"STEP", One(Dasm("F000:0041", "HLT", izp))},
        // The timer's interrupt: IF cleared on the way in.
        {"STEP", L({{waits, kNotice}, {Dasm("F000:0100", "PUSH AX", zp), kDefault}})},
        {"STEP", One(Dasm("F000:0101", "MOV AL,20h", zp))},
        {"STEP", One(Dasm("F000:0103", "OUT 20h,AL", zp))},
        {"STEP", One(Dasm("F000:0105", "POP AX", zp))},
        {"STEP", One(Dasm("F000:0106", "IRET", zp))},
        // Behind the HLT with the flags it was interrupted with.
        {"STEP", One(Dasm("F000:0042", "CLI", izp))},
        {"STEP", One(Dasm("F000:0043", "HLT", zp))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output.back().text);
        EXPECT_EQ(rig.Run(r.line, r.output.size()), r.output);
        ASSERT_TRUE(rig.WaitPaused());
    }
    // Interrupts disabled: the step waits and shows nothing more.
    EXPECT_EQ(rig.Run("STEP", 1),
              One("STEP: the processor is halted (HLT) with interrupts disabled and waits for one (BREAK stops the "
                  "wait)",
                  kNotice));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(rig.controller_->IsPaused());
    EXPECT_EQ(rig.Run("DASM"), One(Dasm("F000:0043", "HLT", zp)));
    const std::vector<Line> brk = rig.Run("BREAK");
    ASSERT_TRUE(rig.WaitPaused());
    ASSERT_FALSE(brk.empty());
    EXPECT_EQ(brk.back(), (Line{Dasm("F000:0043", "HLT", zp), kDefault}));
}
