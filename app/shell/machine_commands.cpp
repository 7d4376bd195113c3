// The Computer menu's machine models: choosing one while no emulation runs
// gives the window's controller a machine of that model (or a controller,
// when the window has none) and rebuilds every menu the machine fills.
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"

namespace emu {

void CMainWindow::RebuildMachineMenus() {
    CMainMenu* menu = GetMainMenu();
    if (!menu) return;
    menu->RebuildDeviceMenus(false, true);
    menu->RebuildDeviceMenus(true, false);
    menu->RebuildDrivesMenu();
}

bool OnSelectMachineItem(gui::CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    if (kind != gui::kMenuCommand && kind != gui::kMenuUpdate) return false;
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& catalog = w->GetCatalog();
    const int model = static_cast<int>(entry->userValue & kModelMask);
    const int submodel = static_cast<int>((entry->userValue >> kSubmodelShift) & kSubmodelMask);
    // An entry left from another catalogue.
    if (model >= catalog.GetModelCount()) return false;
    CEmulationController* c = w->GetController();
    const bool running = c && c->IsMachineRunning();
    if (kind == gui::kMenuUpdate) {
        // The machine's own sub-model decides, when there is a machine.
        CComputer* machine = c ? c->GetMachine() : nullptr;
        const bool current = w->m_currentModel == model && (!machine || machine->SelectSubmodel(-1) == submodel);
        SetEntryState(entry, !running, current);
        return true;
    }
    if (running) return false;
    if (model == w->m_currentModel) return true;

    SetEntryEnabled(entry, false);
    if (w->m_startButton) w->m_startButton->SetEnabled(false);
    w->m_machineChangeInProgress = true;
    // The mirrored entries go before the tree they point into.
    if (CMainMenu* menu = w->GetMainMenu()) menu->RebuildDeviceMenus(false, true);
    // The window's own field: a controller made here is the window's.
    if (catalog.SelectMachine(w->m_controller, model)) w->m_currentModel = model;
    w->WireController();
    w->RebuildMachineMenus();
    w->ApplyLanguage();
    w->m_machineChangeInProgress = false;
    w->UpdateTitle();
    entry->UpdateAll();
    return true;
}

}  // namespace emu
