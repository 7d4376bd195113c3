// Start, Stop and Pause, and the choice of the screen and sound outputs.
// The toolbar's buttons fire the same entries.
#include <initializer_list>

#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"

namespace emu {

namespace {

using gui::CMenuEntry;
using gui::kMenuCommand;
using gui::kMenuUpdate;

// Does nothing for a null or silent output. The cast picks out the one kind that has an
// ownerWindow field, so other outputs pass through untouched.
void GiveOwnerWindow(CMainWindow* w, CSoundOutput* sound) {
    if (!sound || sound->IsSilent()) return;
    if (auto* host = dynamic_cast<CHostSoundOutput*>(sound))
        host->ownerWindow = reinterpret_cast<void*>(static_cast<uintptr_t>(w->GetHandle()));
}

// The state an emulation entry shows: running, and paused while running.
struct CRunState {
    bool controller, running, paused;
};

// A missing window or controller gives all false. Paused is reported only together with running,
// so a pause flag left on a stopped machine never shows as a check on the Pause entry.
CRunState RunStateOf(CMainWindow* w) {
    CEmulationController* c = w ? w->GetController() : nullptr;
    if (!c) return {false, false, false};
    const bool running = c->IsMachineRunning();
    return {true, running, running && c->IsPaused()};
}

void DisableButton(gui::CControl* button) {
    if (button) button->SetEnabled(false);
}

}  // namespace

// An update enables the entry only while a controller exists and its machine is stopped. A command
// is refused with false during a machine change, but a Start on a running machine returns true, as
// already done.
bool OnStartItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (kind == kMenuUpdate) {
        const CRunState s = RunStateOf(w);
        SetEntryEnabled(entry, s.controller && !s.running);
        return true;
    }
    if (kind != kMenuCommand) return false;
    CEmulationController* c = w ? w->GetController() : nullptr;
    if (!c || w->m_machineChangeInProgress) return false;
    if (c->IsMachineRunning()) return true;
    SetEntryEnabled(entry, false);
    DisableButton(w->m_startButton);
    // The output has the window's handle before the run begins.
    GiveOwnerWindow(w, c->GetSound());
    c->StartEmulation(false, false);
    const bool capture = w->GetCatalog().emuCaptureMouseOnDblClick;
    // The same cursor shape that OnCaptureMouseItem sets for a running machine with the option on.
    // CMainWindow::ReleaseCapture puts shape 0 back.
    if (capture && w->m_displayArea) w->m_displayArea->GetCursor()->SetStandard(2);
    entry->UpdateAll();
    w->UpdateToolbar();
    // With this flag set, the first mouse event over the display after the run has ended makes
    // OnDisplayMouse call ReleaseCapture, which brings the arrow back.
    if (capture) w->m_mouseModeEngaged = true;
    return true;
}

namespace {

// Stop and Pause: refused without a controller or during a machine change,
// nothing to do while stopped; otherwise the entry and the given buttons
// are disabled until the refresh after the action.
template <typename Action>
bool WhileRunning(CMenuEntry* entry, CMainWindow* w, std::initializer_list<gui::CControl*> buttons, Action action) {
    CEmulationController* c = w ? w->GetController() : nullptr;
    if (!c || w->m_machineChangeInProgress) return false;
    if (!c->IsMachineRunning()) return true;
    SetEntryEnabled(entry, false);
    // Null buttons are allowed in the list, as DisableButton skips them.
    for (gui::CControl* button : buttons) DisableButton(button);
    action(c);
    entry->UpdateAll();
    w->UpdateToolbar();
    return true;
}

}  // namespace

bool OnStopItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (kind == kMenuUpdate) {
        const CRunState s = RunStateOf(w);
        SetEntryEnabled(entry, s.controller && s.running);
        return true;
    }
    if (kind != kMenuCommand) return false;
    // The button list is built before WhileRunning tests the window, so each element needs its own
    // null test. The action may use w freely: it runs only once a controller has been got from
    // that window.
    return WhileRunning(entry, w, {w ? w->m_stopButton : nullptr, w ? w->m_pauseButton : nullptr},
                        [w](CEmulationController* c) {
                            c->StopEmulation();
                            w->UpdateDriveLamps(true);
                        });
}

bool OnPauseItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (kind == kMenuUpdate) {
        const CRunState s = RunStateOf(w);
        SetEntryState(entry, s.controller && s.running, s.paused);
        return true;
    }
    if (kind != kMenuCommand) return false;
    return WhileRunning(entry, w, {w ? w->m_pauseButton : nullptr}, [](CEmulationController* c) {
        // One entry serves both directions: the pause state at the time of the click decides
        // between resuming and pausing.
        if (c->IsPaused()) c->ResumeEmulation();
        else c->PauseEmulation(true);
    });
}

namespace {

// The two output choices; screen true for the Video menu's.
bool OnOutputItem(CMenuEntry* entry, i32 kind, bool screen) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& catalog = w->GetCatalog();
    const int count = screen ? catalog.GetScreenKindCount() : catalog.GetSoundKindCount();
    const int selected = screen ? catalog.m_screenIndex : catalog.m_soundIndex;
    const int value = entry->userValue;
    CEmulationController* c = w->GetController();
    if (kind == kMenuUpdate) {
        // The entry can be chosen while nothing runs, with or without a controller, and only while
        // its value is a valid index. With 3 kinds, values 0 to 2 pass and 3 stays disabled.
        SetEntryState(entry, (!c || !c->IsMachineRunning()) && value >= 0 && value < count, value == selected);
        return true;
    }
    if (kind != kMenuCommand) return false;
    // Tested before the running state, so choosing the current output again returns true even
    // during a run, while choosing a different one then returns false.
    if (value < 0 || value >= count || value == selected) return true;
    if (c && c->IsMachineRunning()) return false;
    SetEntryEnabled(entry, false);
    if (CMainMenu* menu = w->GetMainMenu(); menu && menu->m_startItem) SetEntryEnabled(menu->m_startItem, false);
    DisableButton(w->m_startButton);
    if (screen) {
        // The choice is recorded first, and the output is then created from the index the
        // catalogue holds afterwards, not from the entry's value.
        catalog.SelectScreenOutput(value);
        // Without a controller the choice is only recorded.
        if (c) c->SetScreenOutput(catalog.CreateScreenOutput(catalog.m_screenIndex), true);
    } else {
        catalog.SelectSoundOutput(value);
        if (c) {
            // When no output can be created, the controller keeps the sound output it has.
            if (CSoundOutput* sound = catalog.CreateSoundOutput(catalog.m_soundIndex)) {
                GiveOwnerWindow(w, sound);
                c->SetSoundOutput(sound);
            }
        }
    }
    // More than this entry changes: the former choice has to lose its check mark and Start has to
    // be enabled again.
    entry->UpdateAll();
    return true;
}

}  // namespace

bool OnScreenOutputItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) { return OnOutputItem(entry, kind, true); }

bool OnSoundOutputItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) { return OnOutputItem(entry, kind, false); }

}  // namespace emu
