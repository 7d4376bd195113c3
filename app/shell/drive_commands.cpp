// The Drives menu's media commands and the drive status icons' mouse
// handler. Every change goes through one media operation of the controller,
// which holds the run loop and keeps the old medium when the new one does
// not open.
#include "app/shell/drives.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "foundation/language_text.h"
#include "foundation/paths.h"
#include "framework/drive_manager.h"
#include "gui/gtk/native_dialog.h"
#include "gui/gtk/native_file_dialog.h"

namespace emu {

namespace {

using gui::CMenuEntry;
using gui::kMenuCommand;
using gui::kMenuUpdate;
using MediumKind = CEmulationController::MediumKind;

constexpr int kLoadFileCaption = 30;     // "Load From File"
constexpr int kMountFolderCaption = 130;  // "Mount from folder"

CEmulationController* ControllerOf(CMainWindow* w) { return w ? w->GetController() : nullptr; }

CDriveSlot* SlotOf(CEmulationController* c, i32 driveIndex) { return c ? c->GetDriveByIndex(driveIndex) : nullptr; }

// Pauses a running emulation for a dialog; a pause the user made stays.
class CDialogPause {
public:
    explicit CDialogPause(CEmulationController* c) : c_(c), wasPaused_(c->IsPaused()) {
        if (c_->IsMachineRunning() && !wasPaused_) c_->PauseEmulation(false);
    }
    ~CDialogPause() {
        if (c_->IsMachineRunning() && !wasPaused_ && c_->IsPaused()) c_->ResumeEmulation();
    }

private:
    CEmulationController* c_;
    bool wasPaused_;
};

// The slot's filters, then "All Files".
void AddFilters(gui::CFileDialogBase& dialog, CDriveSlot* slot) {
    if (!slot) return;
    for (int i = 0;; ++i) {
        common::CWideString description, extension;
        if (!slot->GetImageType(i, description, extension)) break;
        dialog.AddFilter(extension, description);
    }
    dialog.AddFilter(common::CWideString("*"), common::GetLanguageText(10000));
}

// The folder dialog's caption: the floppy's own, else the first or second
// hard drive's by the index's parity.
common::CWideString FolderTitle(CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
    CDriveManager* manager = c->GetDriveManager();
    if (manager && manager->IsFloppySlot(slot)) return common::GetLanguageText(51 + driveIndex);
    return common::GetLanguageText(56 + (driveIndex & 1));
}

// A chosen file (folder: a chosen folder) into the slot. A choice that is
// no medium (an empty or unreadable image, a file for a folder) keeps the
// old one and is told in an error box with the console line's reason, the
// same MOUNT gives; the box's caption is the command's.
void InsertChosen(CMainWindow* w, CEmulationController* c, i32 driveIndex, const common::CWideString& path,
                  bool folder) {
    common::CNarrowString why;
    if (c->InsertMedium(driveIndex, path, folder ? MediumKind::kFolder : MediumKind::kFile, true, &why) ||
        why.IsEmpty())
        return;
    common::CWideString text;
    text.AssignString(why);
    gui::Windows::CNativeMessageBox box;
    box.SetStyle(3);
    box.ShowWithText(w, text, common::GetLanguageText(folder ? kMountFolderCaption : kLoadFileCaption));
}

// The same, and the icon follows.
void Insert(CMainWindow* w, CEmulationController* c, CDriveSlot* slot, i32 driveIndex,
            const common::CWideString& path, bool folder) {
    InsertChosen(w, c, driveIndex, path, folder);
    // The error box ran a loop of its own.
    if (c->GetDriveByIndex(driveIndex) == slot) ShowDriveStatus(c, slot, true);
}

// A chosen name the dialog refused (not UTF-8 text): one line on the
// console; the drive keeps its medium.
void ReportRefusedName(CEmulationController* c, bool refused) {
    if (!refused) return;
    c->GetConsole().PrintColored(
        common::CNarrowString("[ERROR] The chosen name is not UTF-8 text; the drive keeps its medium"),
        &common::kConsoleErrorColour, true);
}

// Shows the open-file dialog; the chosen path, empty when none was chosen.
common::CWideString ChooseFile(CMainWindow* w, CEmulationController* c, CDriveSlot* slot) {
    gui::Windows::CNativeOpenFileDialog dialog;
    AddFilters(dialog, slot);
    const common::CWideString folder = slot ? common::CWideString(slot->GetLastFolder())
                                            : common::CWideString(common::GetProgramFolder());
    const common::CWideString file = slot ? common::CWideString(common::GetFileNameFromPath(slot->path))
                                          : common::CWideString();
    const bool shown = dialog.ShowInFolder(w, folder, file);
    ReportRefusedName(c, dialog.nameRefused);
    if (!shown || dialog.GetResult() != 1) return {};
    return *dialog.GetPath();
}

common::CWideString ChooseFolder(CMainWindow* w, CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
    gui::Windows::CNativeFolderDialog dialog;
    dialog.SetTitle(FolderTitle(c, slot, driveIndex));
    dialog.SetBrowseTitle(common::GetLanguageText(130));
    const common::CWideString folder = slot ? common::CWideString(slot->GetLastMountFolder())
                                            : common::CWideString(common::GetProgramFolder());
    const bool shown = dialog.ShowWithPath(w, folder);
    ReportRefusedName(c, dialog.nameRefused);
    if (!shown || dialog.GetResult() != 1) return {};
    return *dialog.GetPath();
}

// The handlers' shared frame: the update pass, and for a command the entry
// greyed until the next pass, the action, then that pass.
template <typename Action>
bool DriveItem(CMenuEntry* entry, i32 kind, bool needsMedium, bool latchItem, Action action) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    CEmulationController* c = ControllerOf(w);
    if (kind == kMenuUpdate) {
        CDriveSlot* slot = SlotOf(c, entry->userValue);
        const bool enabled = slot && (!needsMedium || slot->IsInserted());
        if (latchItem) SetEntryState(entry, enabled, slot && slot->latched);
        else SetEntryEnabled(entry, enabled);
        return true;
    }
    if (kind != kMenuCommand || !c) return false;
    SetEntryEnabled(entry, false);
    action(w, c, SlotOf(c, entry->userValue), entry->userValue);
    entry->UpdateAll();
    return true;
}

}  // namespace

bool OnDriveLatchItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    return DriveItem(entry, kind, false, true,
                     [](CMainWindow*, CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
                         if (!slot) return;
                         c->SetMediumLatch(driveIndex, !slot->latched);
                         ShowDriveStatus(c, slot, true);
                     });
}

bool OnDriveUnloadItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    return DriveItem(entry, kind, true, false,
                     [](CMainWindow*, CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
                         if (!slot) return;
                         c->EjectMedium(driveIndex);
                         ShowDriveStatus(c, slot, true);
                     });
}

bool OnDriveLoadFromFileItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    return DriveItem(entry, kind, false, false,
                     [](CMainWindow* w, CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
                         CDialogPause pause(c);
                         const common::CWideString path = ChooseFile(w, c, slot);
                         // The slot may have gone while the dialog was open.
                         slot = SlotOf(c, driveIndex);
                         if (slot && !path.IsEmpty()) Insert(w, c, slot, driveIndex, path, false);
                     });
}

bool OnDriveMountFolderItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    return DriveItem(entry, kind, false, false,
                     [](CMainWindow* w, CEmulationController* c, CDriveSlot* slot, i32 driveIndex) {
                         CDialogPause pause(c);
                         const common::CWideString path = ChooseFolder(w, c, slot, driveIndex);
                         slot = SlotOf(c, driveIndex);
                         if (slot && !path.IsEmpty()) Insert(w, c, slot, driveIndex, path, true);
                     });
}

bool OnDriveStatusIconMouse(gui::CWindow* icon, i32, i32, i32 kind) {
    if (!icon || (kind != gui::kMouseLeftDouble && kind != gui::kMouseRightDown)) return false;
    auto* w = dynamic_cast<CMainWindow*>(icon->GetMainFrame());
    CEmulationController* c = ControllerOf(w);
    if (!c) return false;
    const auto driveIndex = static_cast<i32>(reinterpret_cast<intptr_t>(*icon->GetUserPointer1()));
    CDriveSlot* slot = c->GetDriveByIndex(driveIndex);
    if (!slot) return false;
    if (kind == gui::kMouseRightDown) {
        c->SetMediumLatch(driveIndex, !slot->latched);
        // The tool tip says which way it went.
        ShowDriveStatus(c, slot, true);
        w->UpdateDriveLamps(true);
        w->UpdateStatus(true);
        return true;
    }
    const bool folderMode = slot->CanMountFolder() && w->m_ctrlHeld;
    common::CWideString path;
    {
        CDialogPause pause(c);
        if (folderMode) {
            path = ChooseFolder(w, c, slot, driveIndex);
            // Ctrl went up while the dialog had the focus.
            w->m_ctrlHeld = false;
            if (gui::KeyHandler handler = *w->GetKeyHandler()) {
                handler(icon, 0xE2, false);
                handler(icon, 0xE3, false);
            }
        } else {
            path = ChooseFile(w, c, slot);
        }
        slot = c->GetDriveByIndex(driveIndex);
        if (!slot || path.IsEmpty()) return true;
        InsertChosen(w, c, driveIndex, path, folderMode);
        // The error box ran a loop of its own.
        if (CDriveSlot* now = c->GetDriveByIndex(driveIndex)) ShowDriveStatus(c, now, true);
    }
    w->UpdateDriveLamps(true);
    w->UpdateStatus(true);
    return true;
}

}  // namespace emu
