// Replacing the controller's machine, its seven device menus, and the
// controller's smaller edges: outputs, drive queries, sync rates, status.
#include "controller/outputs/memory_surface.h"
#include "framework/sound_output.h"
#include "tests/controller/controller_fixture.h"

namespace {

using ctltest::CStubMachine;
using ctltest::Eventually;
using ctltest::Fixture;

class CTitledMachine : public CStubMachine {
public:
    void FormatTitle(common::CStringListBase& lines) override {
        lines.Add(common::CNarrowString("Computer \"Titled\""));
        lines.Add(common::CNarrowString("second"));
        lines.Add(common::CNarrowString("third"));
    }
};

// Construction prints the description, then the banner in its colour; a
// machine attached later brings its description alone, on a cleared console.
TEST(MachineAttach, BannerAfterTheDescriptionAtConstruction) {
    ctltest::CTempFolders folders;
    auto controller = std::make_unique<emu::CEmulationController>(nullptr, new CTitledMachine, nullptr, nullptr,
                                                                  nullptr);
    emu::CDebugConsole& console = controller->GetConsole();
    ASSERT_EQ(console.GetLineCount(), 4);
    const struct {
        const char* text;
        u32 colour;
    } lines[4] = {{"Computer \"Titled\"", 0},
                  {"second", 0xFFBE8080},
                  {"third", 0xFFBE8080},
                  {"Type HELP for the console's commands.", 0xFF8080FF}};
    for (int i = 0; i < 4; ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        ASSERT_TRUE(console.GetLine(i, &line, &colour));
        EXPECT_STREQ(line.c_str(), lines[i].text) << i;
        if (lines[i].colour) {
            EXPECT_EQ(colour, lines[i].colour) << i;
        }
    }
    common::CNarrowString first;
    u32 defaultColour = 0, other = 0;
    console.GetLine(0, &first, &defaultColour);
    EXPECT_NE(defaultColour, 0xFF8080FFu);
    ASSERT_TRUE(controller->SetMachine(new CTitledMachine));
    ASSERT_EQ(console.GetLineCount(), 3);
    common::CNarrowString last;
    console.GetLine(2, &last, &other);
    EXPECT_STREQ(last.c_str(), "third");
}

TEST(MachineAttach, MenuNodesByKind) {
    Fixture f;
    const int kinds[7] = {1, 5, 3, 4, 11, 7, 12};
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(f.controller->GetDeviceMenuByKind(kinds[i]), nullptr) << kinds[i];
        EXPECT_EQ(f.controller->GetConfigRoot().GetChild(i), f.controller->GetDeviceMenuByKind(kinds[i]));
    }
    EXPECT_EQ(f.controller->GetDeviceMenuByKind(2), nullptr);
    EXPECT_EQ(f.controller->GetDeviceMenuByKind(13), nullptr);
    EXPECT_EQ(f.controller->GetDeviceMenuByKind(0), nullptr);
}

// The debug menu of a machine without debug items: the disabled
// placeholder, then the separators around kinds 6 and 10.
TEST(MachineAttach, DebugMenuPlaceholderAndSettingsItem) {
    Fixture f;
    emu::CDeviceMenuItem* debug = f.controller->GetDeviceMenuByKind(7);
    ASSERT_GE(debug->GetChildCount(), 3);
    EXPECT_EQ(debug->GetChild(0)->GetTextId(), 158);
    EXPECT_FALSE(debug->GetChild(0)->IsEnabled());
    EXPECT_TRUE(debug->GetChild(1)->IsLocked());
    EXPECT_TRUE(debug->GetChild(debug->GetChildCount() - 1)->IsLocked() ||
                debug->GetChildCount() > 3);

    // With an item of its own, no placeholder.
    f.machine->debugItems = true;
    {
        common::CScopedLock lock(f.controller->m_stateLock);
        f.controller->RebuildDeviceMenus();
    }
    EXPECT_NE(debug->GetChild(0)->GetTextId(), 158);

    // "Ignore equal console strings" follows the option at each rebuild.
    u32 rate = 0;
    u8 ignore = 0;
    f.controller->BindOptions(&rate, &ignore, false);
    f.controller->RebuildDeviceMenus();
    emu::CDeviceMenuItem* settings = f.controller->GetDeviceMenuByKind(11);
    common::CMenuItemBase* item = settings->GetChild(settings->GetChildCount() - 1);
    EXPECT_EQ(item->GetTextId(), 40);
    EXPECT_FALSE(item->IsChecked());
    EXPECT_FALSE(f.controller->GetConsole().GetIgnoreEqualLines());
    ignore = 1;
    f.controller->RebuildDeviceMenus();
    item = settings->GetChild(settings->GetChildCount() - 1);
    EXPECT_TRUE(item->IsChecked());
    EXPECT_TRUE(f.controller->GetConsole().GetIgnoreEqualLines());
    // Its activation toggles flag and option together.
    item->Activate();
    EXPECT_EQ(ignore, 0);
    EXPECT_FALSE(f.controller->GetConsole().GetIgnoreEqualLines());
}

// The sync items: five radios under "Sync Frequency", the option's value
// checked, disabled while a machine runs.
TEST(MachineAttach, SyncFrequencyItems) {
    Fixture f;
    u32 rate = 2;
    u8 ignore = 0;
    f.controller->BindOptions(&rate, &ignore, false);
    f.controller->RebuildDeviceMenus();
    emu::CDeviceMenuItem* computer = f.controller->GetDeviceMenuByKind(1);
    common::CMenuItemBase* sync = nullptr;
    for (int i = 0; i < computer->GetChildCount(); ++i) {
        if (computer->GetChild(i)->GetTextId() == 33) sync = computer->GetChild(i);
    }
    ASSERT_NE(sync, nullptr);
    ASSERT_EQ(sync->GetChildCount(), 5);
    for (int v = 0; v < 5; ++v) {
        EXPECT_EQ(sync->GetChild(v)->GetTextId(), 34 + v);
        EXPECT_EQ(sync->GetChild(v)->IsChecked(), v == 2) << v;
        EXPECT_TRUE(sync->GetChild(v)->IsEnabled()) << v;
    }
    ASSERT_TRUE(f.Run());
    for (int v = 0; v < 5; ++v) EXPECT_FALSE(sync->GetChild(v)->IsEnabled()) << v;
    EXPECT_TRUE(sync->GetChild(2)->IsChecked());
    f.controller->StopEmulation();
    sync->GetChild(4)->Activate();
    EXPECT_EQ(rate, 4u);
}

TEST(MachineAttach, SetMachineReplacesAndDetaches) {
    Fixture f;
    // The same machine: nothing happens.
    const int lines = f.controller->GetConsole().GetLineCount();
    EXPECT_TRUE(f.controller->SetMachine(f.machine));
    EXPECT_EQ(f.controller->GetConsole().GetLineCount(), lines);
    EXPECT_FALSE(std::filesystem::exists(f.folders.DataFolder() / "settings" / "stub.ini"));

    // Refused while a machine runs; the caller keeps the new one.
    ASSERT_TRUE(f.Run());
    auto* other = new CTitledMachine;
    EXPECT_FALSE(f.controller->SetMachine(other));
    f.controller->StopEmulation();

    // Replaced: the old machine's settings are written, the new one's
    // description printed, first line default, the rest 0xFFBE8080.
    ASSERT_TRUE(f.controller->SetMachine(other));
    f.machine = other;
    EXPECT_TRUE(std::filesystem::exists(f.folders.DataFolder() / "settings" / "stub.ini"));
    emu::CDebugConsole& console = f.controller->GetConsole();
    ASSERT_EQ(console.GetLineCount(), 3);
    const u32 colours[3] = {common::kConsoleDefaultColour, 0xFFBE8080, 0xFFBE8080};
    for (int i = 0; i < 3; ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        ASSERT_TRUE(console.GetLine(i, &line, &colour));
        EXPECT_EQ(colour, colours[i]) << i;
    }
    EXPECT_EQ(f.controller->GetMachine(), other);
    EXPECT_GT(f.controller->GetDeviceMenuByKind(7)->GetChildCount(), 0);

    // Detached: all seven menus empty, no settings written.
    std::filesystem::remove_all(f.folders.DataFolder() / "settings");
    EXPECT_TRUE(f.controller->SetMachine(nullptr));
    f.machine = nullptr;
    for (int kind : {1, 5, 3, 4, 11, 7, 12}) EXPECT_EQ(f.controller->GetDeviceMenuByKind(kind)->GetChildCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.folders.DataFolder() / "settings"));
}

// The synchronisation rate a start takes from "EmuSyncFreq".
TEST(ControllerEdges, SyncRateFromTheOption) {
    struct Case {
        u32 option;
        i32 rate;
    };
    const Case cases[] = {{0, 4000}, {1, 6000}, {2, 8000}, {3, 12000}, {4, 22050}, {5, 4000}, {7, 4000}};
    for (const Case& c : cases) {
        Fixture f;
        u32 option = c.option;
        u8 ignore = 0;
        f.controller->BindOptions(&option, &ignore, false);
        ASSERT_TRUE(f.controller->StartMachine(false));
        EXPECT_EQ(f.controller->m_syncRate, c.rate) << c.option;
        f.controller->StopMachine();
    }
}

TEST(ControllerEdges, OutputsAndQueries) {
    Fixture f;
    // While the thread is not active the drive counts stay untouched.
    i32 counts[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(f.controller->GetDriveCounts(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4]), 0);
    for (i32 c : counts) EXPECT_EQ(c, 7);
    EXPECT_EQ(f.controller->GetActiveScreen(), nullptr);
    EXPECT_EQ(f.controller->GetDriveManager(), nullptr);
    EXPECT_FALSE(f.controller->IsMaxSpeed());

    // A null screen becomes a surface that draws nothing.
    f.controller->SetScreenOutput(nullptr, false);
    ASSERT_NE(f.controller->GetScreen(), nullptr);
    EXPECT_STREQ(f.controller->GetScreen()->GetName(), "No Rendering");

    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.controller->GetActiveScreen(), f.controller->GetScreen());
    EXPECT_EQ(f.controller->GetDriveCounts(&counts[0], &counts[1], &counts[2], &counts[3], &counts[4]), 0);
    // The same sound output: true even while running; another: refused.
    EXPECT_TRUE(f.controller->SetSoundOutput(f.controller->GetSound()));
    auto* sound = new emu::CSoundOutput;
    EXPECT_FALSE(f.controller->SetSoundOutput(sound));
    f.controller->StopEmulation();
    EXPECT_TRUE(f.controller->SetSoundOutput(sound));
    EXPECT_EQ(f.controller->GetSound(), sound);
}

// The maximum-speed loop's status lowers the speed by min(25, x/2 + x/8)
// for x late frames: 30 give 15 + 3 = 18.
TEST(ControllerEdges, StatusTextOfTheMaximumSpeedLoop) {
    Fixture f;
    f.cpu()->maxSpeed = true;
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.controller->PauseEmulation(false));
    f.controller->m_speedPercent = 50;
    f.controller->m_lateFrames = 20;
    f.controller->m_lateFramesLast = 10;
    common::CNarrowString status;
    f.controller->FormatStatusText(status);
    EXPECT_NE(std::string(status.c_str()).find("Speed=32"), std::string::npos) << status.c_str();
    f.controller->m_speedPercent = 10;
    f.controller->FormatStatusText(status);
    EXPECT_NE(std::string(status.c_str()).find("Speed=0"), std::string::npos) << status.c_str();
    EXPECT_EQ(std::string(status.c_str()).rfind("STUBPC", 0), 0u) << status.c_str();
    f.controller->StopEmulation();
}

}  // namespace
