// The Drives menu, the drive status area and the media commands, on stub
// machines and on the default machine, with the real file dialogs answered
// by the responder.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/shell/drives.h"
#include "controller/controller_fixture.h"
#include "controller/emulation_controller.h"
#include "framework/drive_manager.h"
#include "gui/dialog.h"
#include "gui/gtk/native_label.h"
#include "gui/gtk/native_state_icon.h"
#include "file_answer.h"
#include "shell.h"
#include "shot.h"
#include "storage/folder_disk.h"

using namespace emu;
using namespace emu::test;
namespace fs = std::filesystem;

namespace {

// A stub machine with the given slots; hard drives (and the first floppy
// with folderFloppy) mount folders.
class CDriveStub : public ctltest::CStubMachine {
public:
    CDriveStub(int floppies, int disks, int cds, bool folderFloppy, const char* id)
        : floppies_(floppies), disks_(disks), cds_(cds), folderFloppy_(folderFloppy), id_(id) {
        SetName(id);
    }
    bool BuildDevices() override {
        if (!CStubMachine::BuildDevices()) return false;
        CDriveManager* m = GetDriveManager();
        if (!m) return false;
        m->SetFloppyCount(floppies_);
        m->SetHardDiskCount(disks_);
        m->SetCdCount(cds_);
        for (int i = 0; i < disks_; ++i)
            m->GetSlot(DriveKind::kHardDisk, i)->AttachVirtualDisk(std::make_unique<CFolderDisk>());
        if (folderFloppy_) m->GetSlot(DriveKind::kFloppy, 0)->AttachVirtualDisk(std::make_unique<CFolderDisk>());
        return true;
    }
    const char* GetTypeId() override { return id_; }
    CComputer* CreateNew() override { return new CDriveStub(floppies_, disks_, cds_, folderFloppy_, id_); }

private:
    int floppies_, disks_, cds_;
    bool folderFloppy_;
    const char* id_;
};

std::string Shape(gui::CMenuPopup* popup) {
    std::string s;
    for (int i = 0; i < popup->GetChildCount(); ++i) {
        gui::CMenuEntry* e = popup->GetChild(i);
        if (!s.empty()) s += "|";
        s += e->separator ? "-" : Utf8(e->caption);
    }
    return s;
}

// The area's children: a label by its text, an icon as I, a frame by its
// width, a separator line (edged frame) as |.
std::string AreaShape(gui::CContainer* area) {
    std::string s;
    for (int i = 0; i < area->GetChildCount(); ++i) {
        gui::CControl* c = area->GetChild(i);
        if (!s.empty()) s += " ";
        if (auto* l = dynamic_cast<gui::Windows::CNativeLabel*>(c)) s += "[" + Utf8(l->GetText()) + "]";
        else if (dynamic_cast<gui::CStateIcon*>(c)) s += "I";
        else if (auto* g = dynamic_cast<gui::CGroupBox*>(c); g && g->GetEdgeStyle() == 3) s += "|";
        else s += std::to_string(c->designRect.width);
    }
    return s;
}

bool Click(gui::CMenuEntry* item) { return item->parent->ClickItem(item->position); }

// A drive icon's tool tip: the drive's caption, the medium after a colon,
// the latch as its item's mark on a second line.
std::string Tip(const std::string& caption, const std::string& medium, bool latched) {
    return caption + (medium.empty() ? "" : ": " + medium) + (latched ? "\n[x] Latch" : "\n[ ] Latch");
}

}  // namespace

class ShellDrives : public Shell {
protected:
    void SetUp() override {
        g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        Shell::SetUp();
        if (IsSkipped()) return;
        common::CLanguageTable::SetCurrentLanguage(0);
        gui::SetDialogResponder(RespondLater, &answer);
        media = home_ + "/media";
        fs::create_directories(media + "/folder");
        std::ofstream(media + "/folder/a.txt") << "a";
        for (const char* name : {"one.img", "two.img", "locked.img"})
            std::ofstream(media + "/" + name, std::ios::binary) << std::string(1474560, '\0');
    }
    void TearDown() override {
        gui::SetDialogResponder(nullptr, nullptr);
        Shell::TearDown();
    }
    // Opens the window with the two stubs listed after the default model.
    bool OpenWithStubs() {
        auto* prepared = new CMainWindow(0, 0, 800, 600, 0);
        prepared->GetCatalog().AddModel(new CDriveStub(2, 2, 1, false, "stub5"));
        prepared->GetCatalog().AddModel(new CDriveStub(4, 0, 0, true, "stub4"));
        return Open(prepared);
    }
    // The window's machine becomes model index; the drives follow.
    // As the Computer menu switches: mirrored entries go first, then the
    // machine's menus are built from the new tree.
    bool Switch(int index) {
        menu->RebuildDeviceMenus(false, true);
        if (!window->GetCatalog().SelectMachine(window->m_controller, index)) return false;
        window->m_currentModel = index;
        window->WireController();
        window->RebuildMachineMenus();
        return true;
    }
    CEmulationController* C() { return window->GetController(); }
    gui::CMenuEntry* Item(int drive, int child) {
        auto* sub = dynamic_cast<gui::CMenuPopup*>(menu->m_drivesMenu->GetChild(drive));
        return sub ? sub->GetChild(child) : nullptr;
    }
    gui::CStateIcon* Icon(int driveIndex) {
        CDriveSlot* slot = C()->GetDriveByIndex(driveIndex);
        return slot ? static_cast<gui::CStateIcon*>(slot->statusControl) : nullptr;
    }
    int Selection(int driveIndex) {
        auto* icon = dynamic_cast<gui::CStateIconBase*>(Icon(driveIndex));
        return icon ? icon->GetSelection() : -1;
    }
    std::string ToolTip(int driveIndex) {
        auto* icon = dynamic_cast<gui::CControl*>(Icon(driveIndex));
        return icon && icon->GetToolTip() ? Utf8(*icon->GetToolTip()) : "(none)";
    }
    int ErrorLines() {
        int n = 0;
        CDebugConsole& console = C()->GetConsole();
        for (int i = 0; i < console.GetLineCount(); ++i) {
            common::CNarrowString line;
            u32 colour = 0;
            if (console.GetLine(i, &line, &colour) && std::string(line.c_str()).find("[ERROR]") != std::string::npos)
                ++n;
        }
        return n;
    }
    std::string Medium(int driveIndex) {
        CDriveSlot* slot = C()->GetDriveByIndex(driveIndex);
        return slot && slot->IsInserted() ? slot->path.ToUtf8() : "";
    }

    Answer answer;
    std::string media;
};

TEST_F(ShellDrives, MenusAndAreaFollowTheMachinesSlots) {
    ASSERT_TRUE(OpenWithStubs());
    const std::string floppy = "Load From File|Unload|-|Latch";
    const std::string mounting = "Load From File|Unload|-|Mount From Folder (Read-Only)|-|Latch";
    struct Case {
        int model;
        const char* menu;
        const char* area;
        std::vector<std::string> subMenus;
    } const cases[] = {
        {1, "Floppy Drive 1|Floppy Drive 2|-|Hard Drive 1|Hard Drive 2|-|CD/DVD Drive 1",
         "12 [FDD: ] I 2 I 12 | 12 [HDD:] I 2 I 12 | 12 [DVD:] I 12 |",
         {floppy, floppy, "", mounting, mounting, "", floppy}},
        // Four floppies and no hard drive: the pairs set apart; only the
        // first floppy mounts folders.
        {2, "Floppy Drive 1|Floppy Drive 2|-|Floppy Drive 3|Floppy Drive 4",
         "12 [FDD: ] I 2 I 10 I 2 I 12 |", {mounting, floppy, "", floppy, floppy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(Switch(c.model));
        EXPECT_EQ(Shape(menu->m_drivesMenu), c.menu);
        EXPECT_EQ(AreaShape(window->m_statusArea), c.area);
        ASSERT_EQ(menu->m_drivesMenu->GetChildCount(), static_cast<int>(c.subMenus.size()));
        int drive = 0;
        for (size_t i = 0; i < c.subMenus.size(); ++i) {
            auto* sub = dynamic_cast<gui::CMenuPopup*>(menu->m_drivesMenu->GetChild(static_cast<int>(i)));
            if (c.subMenus[i].empty()) continue;
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(Shape(sub), c.subMenus[i]) << i;
            // Sub-menu, items and icon carry the drive index (slots are
            // listed floppies, hard drives, CD).
            EXPECT_EQ(sub->userValue, drive);
            for (int j = 0; j < sub->GetChildCount(); ++j)
                if (!sub->GetChild(j)->separator) {
                    EXPECT_EQ(sub->GetChild(j)->userValue, drive);
                }
            gui::CStateIcon* icon = Icon(drive);
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(reinterpret_cast<intptr_t>(*icon->GetUserPointer1()), drive);
            EXPECT_EQ(*icon->GetMouseHandler(), &OnDriveStatusIconMouse);
            EXPECT_EQ(C()->GetDriveByIndex(drive)->statusValue, drive);
            ++drive;
        }
    }
    // A slot the counts leave out gets no icon, and keeps no pointer to the
    // icon the rebuild deleted.
    CDriveManager* m = C()->GetDriveManager();
    CDriveSlot* fourth = m->GetSlot(DriveKind::kFloppy, 3);
    ASSERT_NE(fourth->statusControl, nullptr);
    m->Group(DriveKind::kFloppy).count = 3;
    menu->RebuildDrivesMenu();
    EXPECT_EQ(fourth->statusControl, nullptr);
    EXPECT_EQ(AreaShape(window->m_statusArea), "12 [FDD: ] I 2 I 10 I 12 |");
    m->Group(DriveKind::kFloppy).count = 4;

    // The default machine: two floppies, two hard drives, one CD.
    ASSERT_TRUE(Switch(0));
    EXPECT_EQ(Shape(menu->m_drivesMenu).rfind("Floppy Drive 1|Floppy Drive 2|-|Hard Drive 1|Hard Drive 2|-|"
                                              "CD/DVD Drive 1",
                                              0),
              0u);
    EXPECT_NE(Shape(menu->m_drivesMenu).back(), '-');
}

TEST_F(ShellDrives, WithoutAControllerMenuAndAreaStayEmpty) {
    ASSERT_TRUE(Open());
    ASSERT_GT(window->m_statusArea->GetChildCount(), 0);
    window->GetCatalog().RemoveController(window->m_controller);
    window->m_controller = nullptr;
    menu->RebuildDrivesMenu();
    EXPECT_EQ(menu->m_drivesMenu->GetChildCount(), 0);
    EXPECT_EQ(window->m_statusArea->GetChildCount(), 0);
}

TEST_F(ShellDrives, GroupLabelsFollowTheResolution) {
    struct Case {
        int dpi, width, points;
    } const cases[] = {{96, 42, 10}, {120, 44, 9}, {144, 47, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        gui::ResetResolution();
        gui::Windows::SetScreenResolutionOverride(c.dpi);
        ASSERT_TRUE(Open());
        gui::test::Settle(100);
        auto* label = dynamic_cast<gui::Windows::CNativeLabel*>(window->m_statusArea->GetChild(1));
        ASSERT_NE(label, nullptr);
        int x, y, w, h;
        label->GetBounds(&x, &y, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(label->GetFont()->GetSize(), c.points);
        Close();
    }
}

TEST(DriveStatusPicture, RuleTable) {
    const fs::path file = fs::path(::testing::TempDir()) / ("zan-picture-" + std::to_string(getpid()) + ".img");
    std::ofstream(file, std::ios::binary) << std::string(512, '\0');
    common::CWideString path;
    path.AssignUtf8(file.string().c_str());
    struct Case {
        bool open, latched, accepted, complete, attached, lit, running;
        int picture;
    } const cases[] = {
        // open latch  acc   compl  att    lit    run
        {true, true, true, true, true, false, true, 0},      // ready
        {true, true, true, true, true, false, false, 0},
        {true, true, false, true, false, false, true, 9},    // not yet taken
        {true, true, false, true, false, false, false, 0},   // stopped: ready
        {true, true, false, true, false, true, true, 11},
        {true, true, false, true, false, true, false, 4},
        {true, true, true, true, true, true, true, 4},
        {true, true, false, true, true, false, true, 8},     // taken, refused
        {true, true, true, false, true, false, true, 8},     // taken, incomplete
        {true, true, true, false, true, true, true, 10},
        {true, false, true, true, true, false, true, 1},     // unlatched
        {true, false, true, true, true, true, true, 5},
        {false, true, false, true, false, false, true, 2},   // empty
        {false, true, false, true, false, true, true, 6},
        {false, false, false, true, false, false, true, 3},
        {false, false, false, true, false, true, false, 7},
    };
    EXPECT_EQ(GetDriveStatusPicture(nullptr, true), 3);
    EXPECT_EQ(GetDriveStatusPicture(nullptr, false), 3);
    int row = 0;
    for (const Case& c : cases) {
        CDriveSlot slot(nullptr);
        if (c.open) {
            ASSERT_TRUE(slot.Insert(path));
        }
        slot.latched = c.latched;
        slot.accepted = c.accepted;
        slot.complete = c.complete;
        slot.attached = c.attached;
        slot.statusValue = c.lit ? 3 - 1000 : 3;
        EXPECT_EQ(GetDriveStatusPicture(&slot, c.running), c.picture) << "row " << row;
        ++row;
    }
    fs::remove(file);
}

TEST_F(ShellDrives, LampsLightOnAnAccessAndBlinkOnConstantAccess) {
    ASSERT_TRUE(Open());
    CDriveSlot* slot = C()->GetDriveByIndex(0);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(C()->SetMediumLatch(0, false));
    window->UpdateDriveLamps(true);
    ASSERT_EQ(Selection(0), 3);  // empty and unlatched
    // One access: lit for one step, then dark.
    slot->blinkRequest = 1;
    window->UpdateDriveLamps(false);
    EXPECT_EQ(Selection(0), 7);
    EXPECT_EQ(slot->statusValue, 0 - 1000);
    window->UpdateDriveLamps(false);
    EXPECT_EQ(Selection(0), 3);
    EXPECT_EQ(slot->statusValue, 0);
    window->UpdateDriveLamps(false);
    EXPECT_EQ(Selection(0), 3);
    // An access before every step: lit, dark, lit, dark.
    const int expected[] = {7, 3, 7, 3};
    for (int i = 0; i < 4; ++i) {
        slot->blinkRequest = 1;
        window->UpdateDriveLamps(false);
        EXPECT_EQ(Selection(0), expected[i]) << i;
        EXPECT_EQ(slot->blinkRequest.load(), 0) << i;
    }
    // The other drives were not touched.
    EXPECT_EQ(C()->GetDriveByIndex(1)->statusValue, 1);
}

TEST_F(ShellDrives, LoadFromFileShowsTheGreenLamp) {
    ASSERT_TRUE(Open());
    answer.controller = C();
    answer.choose = media + "/one.img";
    menu->UpdateAll();
    ASSERT_TRUE(Click(Item(0, 0)));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    // The floppy's image types (one description, four extensions) as the
    // toolkit merges them, then all files.
    EXPECT_EQ(answer.filters, (std::vector<std::string>{"All Supported Files",
                                                        "Raw Disk Images (*.img,*.ima,*.dsk,*.fdd)",
                                                        "All Files (*.*)"}));
    EXPECT_EQ(Medium(0), answer.choose);
    EXPECT_EQ(Selection(0), 0);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", answer.choose, true));
    // Picture 0's lamp (columns 6-9, rows 3-4 of the 47 x 16 picture),
    // centred in the icon.
    auto* icon = dynamic_cast<gui::Windows::CNativeStateIcon*>(Icon(0));
    ASSERT_NE(icon, nullptr);
    gui::test::Settle(200);
    const GtkAllocation a = Allocation(icon);
    const int x0 = (a.width - 47) / 2, y0 = (a.height - 16) / 2;
    const gui::test::Shot shot = gui::test::Grab(icon->GetWidget(), 0, 0, a.width, a.height);
    ASSERT_EQ(shot.width, a.width);
    for (int y = 3; y <= 4; ++y)
        for (int x = 6; x <= 9; ++x) EXPECT_EQ(shot.At(x0 + x, y0 + y), 0x04FE04u) << x << "," << y;
    // Beside the lamp, the drive's grey face.
    EXPECT_NE(shot.At(x0 + 11, y0 + 3), 0x04FE04u);
}

TEST_F(ShellDrives, MediaCommandsTable) {
    ASSERT_TRUE(Open());
    answer.controller = C();
    const int errors = ErrorLines();
    menu->UpdateAll();
    gui::CMenuEntry* load = Item(0, 0);
    gui::CMenuEntry* unload = Item(0, 1);
    gui::CMenuEntry* latch = Item(0, 3);
    // Unload is greyed while the slot is empty.
    ASSERT_FALSE(C()->GetDriveByIndex(0)->IsInserted());
    EXPECT_EQ(unload->enabled, 0);
    EXPECT_NE(load->enabled, 0);

    answer.choose = media + "/one.img";
    ASSERT_TRUE(Click(load));
    EXPECT_EQ(Medium(0), media + "/one.img");
    EXPECT_NE(unload->enabled, 0);
    EXPECT_NE(latch->checked, 0);

    // Cancel keeps the medium, latch and picture.
    answer.choose.clear();
    ASSERT_TRUE(Click(load));
    EXPECT_EQ(Medium(0), media + "/one.img");
    EXPECT_EQ(Selection(0), 0);
    EXPECT_EQ(ErrorLines(), errors);

    // A file that does not open: the old medium stays, one error line (root
    // opens any file of its own, but not a write-only control file).
    std::string locked = media + "/locked.img";
    if (geteuid() != 0) fs::permissions(locked, fs::perms::none);
    else locked = "/proc/sys/vm/compact_memory";
    ASSERT_TRUE(fs::exists(locked) && !std::ifstream(locked));
    answer.choose = locked;
    ASSERT_TRUE(Click(load));
    EXPECT_EQ(Medium(0), media + "/one.img");
    EXPECT_EQ(ErrorLines(), errors + 1);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", media + "/one.img", true));

    // A name that is not UTF-8: the dialog says so in its box (the
    // responder's second call) and ends as cancelled; one error line, the
    // old medium stays.
    const std::string odd = media + "/bad\xff\xfe.img";
    std::ofstream(odd, std::ios::binary) << std::string(1474560, '\0');
    answer.choose = odd;
    answer.calls = 0;
    ASSERT_TRUE(Click(load));
    EXPECT_EQ(answer.calls, 2);
    EXPECT_EQ(Medium(0), media + "/one.img");
    EXPECT_EQ(ErrorLines(), errors + 2);

    // Latch: 0 to 1 and back with the medium, the tool tip saying so.
    ASSERT_TRUE(Click(latch));
    EXPECT_EQ(Selection(0), 1);
    EXPECT_EQ(latch->checked, 0);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", media + "/one.img", false));
    ASSERT_TRUE(Click(latch));
    EXPECT_EQ(Selection(0), 0);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", media + "/one.img", true));

    // Unload empties and unlatches: 3; Unload greyed again.
    ASSERT_TRUE(Click(unload));
    EXPECT_EQ(Medium(0), "");
    EXPECT_EQ(Selection(0), 3);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", "", false));
    EXPECT_EQ(unload->enabled, 0);
    // Latch on the empty slot: 3 to 2 and 2 to 3.
    ASSERT_TRUE(Click(latch));
    EXPECT_EQ(Selection(0), 2);
    ASSERT_TRUE(Click(latch));
    EXPECT_EQ(Selection(0), 3);

    // An entry whose drive index names no slot is disabled.
    latch->userValue = 40;
    menu->UpdateAll();
    EXPECT_EQ(latch->enabled, 0);
    latch->userValue = 0;
    menu->UpdateAll();
    EXPECT_NE(latch->enabled, 0);

    // Mount From Folder on the first hard drive (drive index 2): titled by
    // the index's parity, a folder is mounted.
    const int hdd = 3;  // the Drives menu's entry: two floppies, a separator
    gui::CMenuEntry* mount = Item(hdd, 3);
    ASSERT_NE(mount, nullptr);
    ASSERT_EQ(Utf8(mount->caption), "Mount From Folder (Read-Only)");
    answer.choose = media + "/folder";
    ASSERT_TRUE(Click(mount));
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(answer.frameTitle, "Hard Drive 1");
    EXPECT_EQ(answer.title, "Mount from folder");
    EXPECT_EQ(fs::path(Medium(2)).lexically_normal(), fs::path(media + "/folder/").lexically_normal());
}

// A medium the console's MOUNT puts in (or takes out) shows in the drive
// icon's tool tip and the Drives menu at the status timer's next refresh,
// not only after the machine stops.
TEST_F(ShellDrives, ConsoleMountShowsAtTheNextRefresh) {
    ASSERT_TRUE(Open());
    CDebugConsole& console = C()->GetConsole();
    ASSERT_NE(console.GetCommandCallback(), nullptr);
    auto type = [&](const std::string& line) {
        console.GetCommandCallback()(console.GetCommandContext(), common::CNarrowString(line.c_str()));
    };
    window->UpdateStatus(false);
    gui::CMenuEntry* unload = Item(0, 1);
    struct Case {
        const char* what;
        std::string command, medium;
    } const cases[] = {
        {"MOUNT", "MOUNT fdd \"" + media + "/one.img\"", media + "/one.img"},
        {"MOUNT again", "MOUNT fdd \"" + media + "/two.img\"", media + "/two.img"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        type(k.command);
        ASSERT_EQ(Medium(0), k.medium);
        window->UpdateStatus(false);
        EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", k.medium, true));
        EXPECT_NE(unload->enabled, 0);
    }
    // The controller's own eject, as the runner's --media SLOT= makes it.
    ASSERT_TRUE(C()->EjectMedium(0));
    window->UpdateStatus(false);
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", "", false));
    EXPECT_EQ(unload->enabled, 0);
}

// A chosen file that is no medium keeps the old one and is told: an error
// box with the reason of the console's line, the one MOUNT gives, titled by
// the command; a good file after it shows no box.
TEST_F(ShellDrives, AChosenNonMediumIsToldInAnErrorBox) {
    ASSERT_TRUE(OpenWithStubs());
    ASSERT_TRUE(Switch(1));  // floppies without folders
    answer.controller = C();
    std::ofstream(media + "/empty.img", std::ios::binary);
    std::string locked = media + "/locked.img";
    if (geteuid() != 0) fs::permissions(locked, fs::perms::none);
    else locked = "/proc/sys/vm/compact_memory";
    ASSERT_TRUE(fs::exists(locked) && !std::ifstream(locked));
    answer.choose = media + "/one.img";
    ASSERT_TRUE(Click(Item(0, 0)));
    ASSERT_EQ(Medium(0), media + "/one.img");
    auto* icon = dynamic_cast<gui::CWindow*>(Icon(0));
    ASSERT_NE(icon, nullptr);
    struct Row {
        bool byIcon;  // a double click on the status icon, else the Drives menu
        std::string file;
        std::string reason;
    } const rows[] = {
        {false, media + "/empty.img", "Medium \"" + media + "/empty.img\" is empty (0 bytes), no image"},
        {true, media + "/empty.img", "Medium \"" + media + "/empty.img\" is empty (0 bytes), no image"},
        {false, locked, "Medium \"" + locked + "\" cannot be opened"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file + (r.byIcon ? " by the icon" : " by the menu"));
        answer.boxes.clear();
        answer.choose = r.file;
        const int errors = ErrorLines();
        if (r.byIcon) EXPECT_TRUE(OnDriveStatusIconMouse(icon, 0, 0, gui::kMouseLeftDouble));
        else ASSERT_TRUE(Click(Item(0, 0)));
        EXPECT_EQ(answer.boxes, std::vector<std::string>{"error|Load From File|" + r.reason});
        EXPECT_EQ(Medium(0), media + "/one.img");
        EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", media + "/one.img", true));
        EXPECT_EQ(ErrorLines(), errors + 1);
        common::CNarrowString last;
        u32 colour = 0;
        CDebugConsole& console = C()->GetConsole();
        ASSERT_TRUE(console.GetLine(console.GetLineCount() - 1, &last, &colour));
        EXPECT_EQ(std::string(last.c_str()), "[ERROR] " + r.reason);
    }
    answer.boxes.clear();
    answer.choose = media + "/two.img";
    ASSERT_TRUE(Click(Item(0, 0)));
    EXPECT_TRUE(answer.boxes.empty());
    EXPECT_EQ(Medium(0), media + "/two.img");
}

TEST_F(ShellDrives, DialogsPauseARunningEmulationAndKeepAUsersPause) {
    ASSERT_TRUE(Open());
    answer.controller = C();
    ASSERT_TRUE(C()->StartEmulation(false, false));
    menu->UpdateAll();
    gui::CMenuEntry* load = Item(0, 0);
    struct Case {
        bool userPause;
    } const cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userPause);
        if (c.userPause) {
            ASSERT_TRUE(C()->PauseEmulation(true));
        }
        answer.choose.clear();
        ASSERT_TRUE(Click(load));
        EXPECT_TRUE(answer.pausedMeanwhile);
        EXPECT_EQ(C()->IsPaused(), c.userPause);
        EXPECT_TRUE(C()->IsMachineRunning());
        menu->UpdateAll();
    }
    C()->StopEmulation();
}

TEST_F(ShellDrives, StatusIconMouseEdges) {
    ASSERT_TRUE(OpenWithStubs());
    ASSERT_TRUE(Switch(1));  // floppies without folders, hard drives with
    auto* icon = dynamic_cast<gui::CWindow*>(Icon(0));
    ASSERT_NE(icon, nullptr);
    CDriveSlot* slot = C()->GetDriveByIndex(0);
    const bool latched = slot->latched;
    // A single left click, a right release and the middle button do nothing.
    for (int kind : {gui::kMouseLeftDown, gui::kMouseLeftUp, gui::kMouseRightUp, gui::kMouseMiddleDown,
                     gui::kMouseMiddleDouble, gui::kMouseMove}) {
        EXPECT_FALSE(OnDriveStatusIconMouse(icon, 0, 0, kind)) << kind;
        EXPECT_EQ(slot->latched, latched) << kind;
        EXPECT_EQ(answer.calls, 0) << kind;
    }
    // A right press toggles the latch and the picture at once.
    EXPECT_TRUE(OnDriveStatusIconMouse(icon, 0, 0, gui::kMouseRightDown));
    EXPECT_NE(slot->latched, latched);
    EXPECT_EQ(Selection(0), latched ? 3 : 2);
    EXPECT_TRUE(OnDriveStatusIconMouse(icon, 0, 0, gui::kMouseRightDown));
    EXPECT_EQ(slot->latched, latched);
    EXPECT_EQ(Selection(0), latched ? 2 : 3);

    // Ctrl held on a slot that mounts no folders: the file dialog, its
    // image types first (the stub has none) and "All Files" last.
    window->m_ctrlHeld = true;
    answer.choose = media + "/two.img";
    EXPECT_TRUE(OnDriveStatusIconMouse(icon, 0, 0, gui::kMouseLeftDouble));
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(answer.filters, std::vector<std::string>{"All Files (*.*)"});
    EXPECT_EQ(Medium(0), media + "/two.img");
    EXPECT_EQ(ToolTip(0), Tip("Floppy Drive 1", media + "/two.img", true));
    // Ctrl held on a hard drive: the folder dialog; Ctrl clear afterwards.
    // (The dialog took the focus, which let go of every held key: press
    // Ctrl again.)
    auto* disk = dynamic_cast<gui::CWindow*>(Icon(2));
    ASSERT_NE(disk, nullptr);
    window->m_ctrlHeld = true;
    answer.choose = media + "/folder";
    EXPECT_TRUE(OnDriveStatusIconMouse(disk, 0, 0, gui::kMouseLeftDouble));
    EXPECT_EQ(answer.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(window->m_ctrlHeld);
    EXPECT_TRUE(C()->GetDriveByIndex(2)->IsInserted());
    // A stale drive index: nothing.
    *disk->GetUserPointer1() = reinterpret_cast<void*>(intptr_t{40});
    const int calls = answer.calls;
    EXPECT_FALSE(OnDriveStatusIconMouse(disk, 0, 0, gui::kMouseLeftDouble));
    EXPECT_FALSE(OnDriveStatusIconMouse(disk, 0, 0, gui::kMouseRightDown));
    EXPECT_EQ(answer.calls, calls);
    *disk->GetUserPointer1() = reinterpret_cast<void*>(intptr_t{2});
}
