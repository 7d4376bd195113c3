// Save State and Load State (F11 and F12 fire the same entries): the
// machine's default state file, after a Yes of the confirmation box. A
// running emulation is paused around the box and the transfer.
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "foundation/language_text.h"
#include "gui/gtk/native_dialog.h"

namespace emu {

namespace {

constexpr int kConfirmCaption = 80;

// Asks the question of text id message; true for Yes.
bool Confirm(CMainWindow* w, int style, int message) {
    gui::Windows::CNativeMessageBox box;
    box.SetStyle(style);
    if (!box.ShowWithText(w, common::GetLanguageText(message), common::GetLanguageText(kConfirmCaption)))
        return false;
    return box.GetResult() == 1;
}

void Refresh(CMainWindow* w, gui::CMenuEntry* entry) {
    entry->UpdateAll();
    w->UpdateToolbar();
}

}  // namespace

bool OnSaveStateItem(gui::CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    CEmulationController* c = w ? w->GetController() : nullptr;
    if (kind == gui::kMenuUpdate) {
        SetEntryState(entry, c && c->IsInRunLoop(), false);
        return true;
    }
    if (kind != gui::kMenuCommand) return false;
    if (!c || !c->IsInRunLoop()) return false;
    const bool wasPaused = c->IsPaused();
    if (!wasPaused) c->PauseEmulation(false);
    bool refresh = !wasPaused;
    if (Confirm(w, 1, 79)) {
        common::CPathString folder;
        c->SaveStateToFile(folder, false);
        refresh = true;
    }
    if (!wasPaused && c->IsPaused()) c->ResumeEmulation();
    if (refresh) Refresh(w, entry);
    return true;
}

bool OnLoadStateItem(gui::CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    CEmulationController* c = w ? w->GetController() : nullptr;
    if (kind == gui::kMenuUpdate) {
        SetEntryState(entry, c != nullptr, false);
        return true;
    }
    if (kind != gui::kMenuCommand) return false;
    if (!c) return false;
    const bool running = c->IsMachineRunning();
    const bool pausedHere = running && !c->IsPaused();
    if (pausedHere) c->PauseEmulation(false);
    bool refresh = pausedHere;
    // A stopped machine is loaded without a question.
    if (!running || Confirm(w, 2, 78)) {
        // The load starts a stopped machine: its sound output needs the
        // window first, as for Start.
        if (!running) w->WireController();
        common::CPathString folder;
        c->LoadStateFromFile(folder, false);
        // The load may have replaced what the mirrored entries point into.
        if (c->TakeStateLoaded()) w->RebuildMachineMenus();
        w->RefreshDriveIcons();
        refresh = true;
    }
    if (pausedHere && c->IsMachineRunning() && c->IsPaused()) c->ResumeEmulation();
    if (refresh) Refresh(w, entry);
    return true;
}

}  // namespace emu
