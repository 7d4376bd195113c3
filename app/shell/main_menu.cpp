/*
 * Builds the main window's menu bar and handles many of its entries. Handlers are called with a
 * kind: an update works out the enabled and checked state anew from the window, its controller and
 * the catalogue's options, and a command makes the change and then refreshes the entry or the
 * whole menu. Build lays down the fixed entries and then has RebuildDeviceMenus copy the
 * controller's device item trees into the popups. The copied entries hold plain pointers to the
 * tree's nodes in their tags, so they have to be removed before the machine that owns the tree is
 * replaced.
 */
#include "app/shell/main_menu.h"

#include "app/shell/main_window.h"
#include "controller/emulation_controller.h"
#include "framework/computer.h"
#include "framework/device_menu.h"
#include "framework/screen_surface.h"
#include "framework/sound_output.h"
#include "foundation/language_text.h"
#include "foundation/menu.h"

namespace emu {

namespace {

using gui::CMenuEntry;
using gui::CMenuPopup;
using gui::kMenuCommand;
using gui::kMenuUpdate;

CEmulationController* ControllerOf(CMainWindow* w) { return w ? w->GetController() : nullptr; }

// Fires the update event on the entry alone.
void RefreshSelf(CMenuEntry* entry) { entry->Dispatch(-1, kMenuUpdate, 0); }

// A command flips the setting and makes the active flag follow it at once: 1 becomes 0 in both,
// and 0 becomes 1. The check mark shows the setting, not the active flag, and the entry is
// disabled at maximum speed or without a controller.
bool OnSynchronizationItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CEmulationController* c = ControllerOf(CMainMenu::WindowOf(entry));
    if (kind == kMenuCommand) {
        if (!c) return false;
        const u8 on = c->m_syncEnabled.load() ? 0 : 1;
        c->m_syncEnabled = on;
        c->m_syncActive = on;
        RefreshSelf(entry);
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, c && !c->IsMaxSpeed(), c && c->m_syncEnabled.load() != 0);
    return true;
}

bool OnFastInitItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CEmulationController* c = w->GetController();
    CMachineCatalog& options = w->GetCatalog();
    if (kind == kMenuCommand) {
        // The option lives in the catalogue, so it flips even without a controller; a controller
        // gets its own copy below.
        options.emuFastInit = !options.emuFastInit;
        if (c) {
            c->m_fastInit = options.emuFastInit ? 1 : 0;
            // Turning fast init off makes synchronization active again, but only if the user's
            // setting has it on. Turning fast init on leaves the active flag alone here.
            if (!options.emuFastInit && c->m_syncEnabled.load()) c->m_syncActive = 1;
        }
        RefreshSelf(entry);
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, c && !c->IsMaxSpeed(), options.emuFastInit);
    return true;
}

bool OnExitItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    // The result is that of Close, so false also stands for a missing window.
    if (kind == kMenuCommand) return w && w->Close();
    if (kind != kMenuUpdate) return false;
    SetEntryEnabled(entry, true);
    return true;
}

bool OnCaptureMouseItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& options = w->GetCatalog();
    if (kind == kMenuCommand) {
        options.emuCaptureMouseOnDblClick = !options.emuCaptureMouseOnDblClick;
        if (CEmulationController* c = w->GetController()) {
            if (w->m_displayArea) {
                // The capture cursor needs both the option and a running machine; in the other
                // cases the display gets shape 0.
                const bool hand = options.emuCaptureMouseOnDblClick && c->IsMachineRunning();
                w->m_displayArea->GetCursor()->SetStandard(hand ? 2 : 0);
            }
            // Set whichever way the option went. While the machine is stopped, the next mouse
            // event over the display then goes through ReleaseCapture, which resets the cursor and
            // clears the flag.
            w->m_mouseModeEngaged = true;
        }
        RefreshSelf(entry);
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, true, options.emuCaptureMouseOnDblClick);
    return true;
}

bool OnEmulationScreenItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    CEmulationController* c = ControllerOf(w);
    if (kind == kMenuCommand) {
        // Going back to the guest's screen needs a running machine, whereas the console view can
        // be opened while stopped. The window needs no test below, since the controller was
        // reached through it.
        if (!c || !c->IsMachineRunning() || !c->IsConsoleView()) return false;
        c->SetConsoleView(false, true);
        w->RedrawDisplay();
        // Both view entries change, as the check moves from the console to the screen, so
        // refreshing this entry alone would leave two checked.
        entry->UpdateAll();
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, c && c->IsMachineRunning(), c && !c->IsConsoleView());
    return true;
}

bool OnConsoleWindowItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CEmulationController* c = ControllerOf(CMainMenu::WindowOf(entry));
    if (kind == kMenuCommand) {
        if (!c || c->IsConsoleView()) return false;
        c->SetConsoleView(true, true);
        // Drawn whole at once, as the screen is: a present of the console
        // inside a partial redraw (the menu closing over the display)
        // would take its change and leave the rest of the area unpainted.
        if (CMainWindow* w = CMainMenu::WindowOf(entry)) w->RedrawDisplay();
        entry->UpdateAll();
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, c != nullptr, c && c->IsConsoleView());
    return true;
}

bool OnFullscreenItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (kind == kMenuCommand) {
        if (!w) return false;
        const bool ok = w->SetFullScreen(!w->m_fullScreen, false);
        // The flag flips only when the switch succeeded, so a refused switch leaves it as it was.
        // Alt+Enter in OnMainWindowKey follows the same rule, and both share this flag.
        if (ok) w->m_fullScreen = !w->m_fullScreen;
        return ok;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryEnabled(entry, true);
    return true;
}

bool OnToolbarItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& options = w->GetCatalog();
    if (kind == kMenuCommand) {
        options.guiShowToolbar = !options.guiShowToolbar;
        // The option is changed even when the window has no toolbar to show or hide.
        if (w->m_toolbar) w->m_toolbar->Show(options.guiShowToolbar);
        RefreshSelf(entry);
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, true, options.guiShowToolbar);
    return true;
}

bool OnOptionItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& options = w->GetCatalog();
    // The values 0 and 1 are those Build gives the two option entries. Another value selects no
    // option and the handler returns false for it.
    bool* option = entry->userValue == 0   ? &options.guiMaximizeOnStartup
                   : entry->userValue == 1 ? &options.guiAutoStartEmulation
                                           : nullptr;
    if (!option) return false;
    if (kind == kMenuCommand) {
        *option = !*option;
        RefreshSelf(entry);
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, true, *option);
    return true;
}

bool OnLanguageItem(CMenuEntry* entry, i32, i32 kind, uintptr_t) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    CMachineCatalog& options = w->GetCatalog();
    if (kind == kMenuCommand) {
        // Choosing the language already in use skips the relabelling but still counts as handled.
        if (options.guiLanguage != entry->userValue) {
            options.guiLanguage = entry->userValue;
            // The current language is set before ApplyLanguage and UpdateTitle run, so that both
            // work with the new one.
            common::CLanguageTable::SetCurrentLanguage(entry->userValue);
            w->ApplyLanguage();
            w->UpdateTitle();
            entry->UpdateAll();
        }
        return true;
    }
    if (kind != kMenuUpdate) return false;
    SetEntryState(entry, true, options.guiLanguage == entry->userValue);
    return true;
}

// A model's sub-menu is checked while its model is the current one.
bool OnModelSubMenuUpdate(CMenuEntry* entry, i32) {
    CMainWindow* w = CMainMenu::WindowOf(entry);
    if (!w) return false;
    // Build stores the plain model index in the sub-menu, without a sub-model part, so the mask
    // gives back the same index.
    SetEntryState(entry, true, w->m_currentModel == (entry->userValue & kModelMask));
    return true;
}

// The failure result of Build. Nothing is rolled back: entries added so far stay until the next
// Build removes them.
bool Fail() { return false; }

}  // namespace

// The item is updated only on a real change, so handlers can call this on every refresh at little
// cost.
void SetEntryEnabled(CMenuEntry* entry, bool enabled) {
    if ((entry->enabled != 0) == enabled) return;
    entry->enabled = enabled ? 1 : 0;
    entry->UpdateItem(true, false);
}

// The two states are compared separately: if both differ the item is updated twice, if neither
// does it is left alone.
void SetEntryState(CMenuEntry* entry, bool enabled, bool checked) {
    SetEntryEnabled(entry, enabled);
    if ((entry->checked != 0) == checked) return;
    entry->checked = checked ? 1 : 0;
    entry->UpdateItem(true, false);
}

// The second parameter is ignored.
CMainMenu::CMainMenu(CMainWindow* owner, int) : gui::CMenuBar(owner), m_owner(owner) {}

// The device entries go first (the window, and with it the controller, may
// be gone already, so nothing else is asked).
CMainMenu::~CMainMenu() {
    for (CMenuPopup* p : {m_computerMenu, m_drivesMenu, m_inputMenu, m_debugMenu, m_videoMenu, m_soundMenu,
                          m_settingsMenu})
        if (p) p->RemoveByTag(0, false);
}

CMainWindow* CMainMenu::WindowOf(CMenuEntry* entry) {
    // Gives null for a null entry and for an owner that is not a CMainWindow, so handlers have to
    // test the result before using it.
    return entry ? dynamic_cast<CMainWindow*>(entry->GetOwnerWindow()) : nullptr;
}

// Starts from an empty bar, so it can be called again. Each add is checked, and the first that
// fails ends the build with false.
bool CMainMenu::Build() {
    RemoveAll();
    CMainWindow* w = m_owner;
    if (!w) return false;
    CMachineCatalog& catalog = w->GetCatalog();

    // The handler is attached only when the entry was made. A failed add comes back as null, which
    // the callers test.
    auto item = [](CMenuPopup* popup, int id, CMenuEntry::EventHandler handler) -> CMenuEntry* {
        CMenuEntry* e = popup->AddItemByTextId(id);
        if (e) e->eventHandler = handler;
        return e;
    };
    auto check = [](CMenuPopup* popup, int id, CMenuEntry::EventHandler handler) -> CMenuEntry* {
        CMenuEntry* e = popup->AddCheckItemByTextId(id, false);
        if (e) e->eventHandler = handler;
        return e;
    };

    CMenuPopup* m;
    if (!(m = m_emulationMenu = AddSubMenuByTextId(6))) return Fail();
    if (!(m_startItem = item(m, 7, OnStartItem))) return Fail();
    if (!(m_stopItem = item(m, 8, OnStopItem))) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    if (!(m_pauseItem = check(m, 9, OnPauseItem))) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    if (!check(m, 10, OnSynchronizationItem) || !check(m, 11, OnFastInitItem)) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    if (!(m_saveStateItem = item(m, 12, OnSaveStateItem))) return Fail();
    if (!(m_loadStateItem = item(m, 13, OnLoadStateItem))) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    if (!item(m, 14, OnExitItem)) return Fail();

    if (!(m = m_computerMenu = AddSubMenuByTextId(15))) return Fail();
    const int models = catalog.GetModelCount();
    for (int i = 0; i < models; ++i) {
        CComputer* model = catalog.GetModel(i);
        // A null model in the catalogue stands for a separator, left out at the very top. It still
        // takes up an index, so the values of later entries stay equal to their catalogue
        // positions.
        if (!model) {
            if (i > 0 && !m->AddSeparator(false)) return Fail();
            continue;
        }
        bool separator = false;
        // A name for sub-model 0 is the sign that the model has sub-models at all; without one it
        // gets a single entry further down.
        if (model->GetSubmodelName(0, &separator)) {
            // A radio sub-menu, checked while its model is the current one;
            // an entry per sub-model, valued (j << 10) | i.
            CMenuPopup* sub = m->AddSubMenu(model->GetWideName(), true, true, false);
            if (!sub) return Fail();
            sub->radio = 1;
            sub->UpdateItem(true, false);
            sub->userValue = i;
            sub->updateHandler = OnModelSubMenuUpdate;
            // The bound keeps j within the bits reserved for it. With the shift of 10, sub-model 2
            // of model 5 gets 2 * 1024 + 5 = 2053, which OnSelectMachineItem splits into 5 and 2
            // again. The first null name ends the list earlier.
            for (int j = 0; j <= static_cast<int>(kSubmodelMask); ++j) {
                // Cleared before each call, so a true left by the sub-model before cannot add a
                // separator here.
                separator = false;
                const char* name = model->GetSubmodelName(j, &separator);
                if (!name) break;
                if (separator && !sub->AddSeparator(false)) return Fail();
                CMenuEntry* e = sub->AddCheckItem(common::CWideString(name), true);
                if (!e) return Fail();
                e->userValue = (j << kSubmodelShift) | i;
                e->eventHandler = OnSelectMachineItem;
            }
            continue;
        }
        // A lone model without sub-models offers no choice and gets no entry.
        if (models < 2) continue;
        CMenuEntry* e = m->AddCheckItem(model->GetWideName(), true);
        if (!e) return Fail();
        e->userValue = i;
        e->eventHandler = OnSelectMachineItem;
    }

    // Stays empty here; RebuildDrivesMenu fills it at the end of the build.
    if (!(m_drivesMenu = AddSubMenuByTextId(16))) return Fail();

    if (!(m = m_videoMenu = AddSubMenuByTextId(17))) return Fail();
    for (int i = 0; i < catalog.GetScreenKindCount(); ++i) {
        common::CWideString caption;
        // A kind the catalogue cannot supply still gets an entry, named Unknown, so that each
        // entry's value remains the catalogue index which OnOutputItem compares and selects.
        // Otherwise the caption is the kind's name, a space and language text 89, with " (fast)"
        // added for kinds above 0.
        if (CScreenSurface* kind = catalog.GetScreenOutputKind(i)) {
            caption = common::CWideString(kind->GetName());
            caption.Append(" ");
            caption.AppendWide(common::GetLanguageText(89));
            if (kind->GetKind() > 0) caption.Append(" (fast)");
        } else {
            caption = common::CWideString("Unknown");
        }
        CMenuEntry* e = m->AddCheckItem(caption, false);
        if (!e) return Fail();
        e->userValue = i;
        e->eventHandler = OnScreenOutputItem;
    }

    if (!(m = m_soundMenu = AddSubMenuByTextId(18))) return Fail();
    for (int i = 0; i < catalog.GetSoundKindCount(); ++i) {
        CSoundOutput* kind = catalog.GetSoundOutputKind(i);
        CMenuEntry* e = m->AddCheckItem(common::CWideString(kind ? kind->GetName() : "Unknown Sound"), false);
        if (!e) return Fail();
        e->userValue = i;
        e->eventHandler = OnSoundOutputItem;
    }

    if (!(m = m_inputMenu = AddSubMenuByTextId(19))) return Fail();
    if (!check(m, 29, OnCaptureMouseItem)) return Fail();

    if (!(m_debugMenu = AddSubMenuByTextId(20))) return Fail();

    if (!(m = m_viewMenu = AddSubMenuByTextId(21))) return Fail();
    if (!(m_screenItem = check(m, 27, OnEmulationScreenItem))) return Fail();
    if (!(m_consoleItem = check(m, 28, OnConsoleWindowItem))) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    if (!item(m, 133, OnFullscreenItem)) return Fail();
    if (!m->AddSeparator(false)) return Fail();
    CMenuEntry* toolbar = check(m, 26, OnToolbarItem);
    if (!toolbar) return Fail();
    toolbar->userValue = 0;

    if (!(m = m_settingsMenu = AddSubMenuByTextId(22))) return Fail();
    for (int value = 0; value < 2; ++value) {
        // Text ids 24 and 25 go with the values 0 and 1, in the order OnOptionItem maps them to
        // its options.
        CMenuEntry* e = check(m, 24 + value, OnOptionItem);
        if (!e) return Fail();
        e->userValue = value;
    }
    if (!m->AddSeparator(false)) return Fail();
    CMenuPopup* languages = m->AddSubMenuByTextId(0);
    if (!languages) return Fail();
    for (int i = 0; i < common::CLanguageTable::kLanguageCount; ++i) {
        const char* name = common::CLanguageTable::GetLanguageName(i);
        // A language without a name is passed over, yet the entry's value is the language number
        // and not the position in the menu, so gaps do no harm.
        if (!name) continue;
        CMenuEntry* e = languages->AddCheckItem(common::CWideString(name), true);
        if (!e) return Fail();
        e->userValue = i;
        e->eventHandler = OnLanguageItem;
    }

    if (!(m = m_helpMenu = AddSubMenuByTextId(23))) return Fail();
    if (!item(m, 5, OnAboutItem)) return Fail();

    // The result is ignored on purpose of the flow: without a controller it is false, and the bar
    // must still build for a window that has no machine yet.
    RebuildDeviceMenus(false, false);
    RebuildDrivesMenu();
    // Check entries were added unchecked, so this refresh lets their handlers set the real states.
    UpdateAll();
    return true;
}

// With keep the old entries stay; with noAdd nothing new is added. A machine change uses (false,
// true) to clear before the old machine goes and (true, false) to fill afterwards. False means no
// controller or a failed add.
bool CMainMenu::RebuildDeviceMenus(bool keep, bool noAdd) {
    CMenuPopup* const popups[] = {m_computerMenu, m_drivesMenu, m_inputMenu, m_debugMenu,
                                  m_videoMenu,    m_soundMenu,  m_settingsMenu};
    // Done before the controller is looked up, so old entries disappear even when there is none to
    // supply new ones.
    if (!keep)
        for (CMenuPopup* p : popups)
            if (p) p->RemoveByTag(0, false);
    CEmulationController* c = ControllerOf(m_owner);
    if (!c) return false;
    if (noAdd) return true;
    // The Drives menu is among the popups cleared above but has no pair here, so whoever clears it
    // must also call RebuildDrivesMenu.
    struct Pair {
        int kind;
        CMenuPopup* popup;
    } const pairs[] = {{kMenuComputer, m_computerMenu}, {kMenuInput, m_inputMenu}, {kMenuDebug, m_debugMenu},
                       {kMenuVideo, m_videoMenu},       {kMenuSound, m_soundMenu}, {kMenuSettings, m_settingsMenu}};
    for (const Pair& p : pairs) {
        if (!p.popup) continue;
        common::CMenuItemBase* node = c->GetDeviceMenuByKind(p.kind);
        if (node && node->GetChildCount() > 0) {
            p.popup->AddSeparator(true);
            if (!AddPropertyItems(node, p.popup, p.kind == kMenuDebug)) return false;
        } else {
            // Without device items, a separator at the end would divide nothing. In a popup of 3
            // entries whose last, at index 2, is a separator, that one goes and 2 remain.
            const int n = p.popup->GetChildCount();
            if (n > 0 && p.popup->GetChild(n - 1)->separator) p.popup->RemoveAt(n - 1);
        }
    }
    return true;
}

// Copies one level of the tree and calls itself for nodes with children, so the popups nest as the
// nodes do. A null child is skipped; a failed add stops the copy and returns false through all
// levels, leaving what was added.
bool CMainMenu::AddPropertyItems(common::CMenuItemBase* node, CMenuPopup* popup, bool radioSubMenus) {
    if (!node || !popup) return false;
    const int n = node->GetChildCount();
    for (int i = 0; i < n; ++i) {
        common::CMenuItemBase* c = node->GetChild(i);
        if (!c) continue;
        CMenuEntry* e = nullptr;
        const common::CWideString* text = c->GetText();
        const common::CWideString caption = text ? *text : common::CWideString();
        // A radio item is kept out of the plain checks even when it is checkable, so it reaches
        // its own branch below and is added with the radio flag true.
        const bool plainCheck = c->IsCheckable() && !c->IsRadio();
        // Tested first, so a node with children becomes a sub-menu even if it is locked or a radio
        // item.
        if (c->GetChildCount() > 0) {
            CMenuPopup* sub = popup->AddSubMenu(caption, c->IsEnabled(), plainCheck, false);
            if (!sub) return false;
            if (radioSubMenus) {
                sub->radio = 1;
                sub->UpdateItem(true, false);
            }
            if (!AddPropertyItems(c, sub, radioSubMenus)) return false;
            e = sub;
        } else if (c->IsLocked()) {
            common::CMenuItemBase* next = i + 1 < n ? node->GetChild(i + 1) : nullptr;
            // A locked node without children is a separator. It is dropped at the end of the level
            // or when another locked node follows, so a run leaves one line: for A, locked,
            // locked, B the node at index 1 is skipped, the one at index 2 adds the line, and the
            // result is A, line, B.
            if (i + 1 >= n || (next && next->IsLocked())) continue;
            CMenuEntry* s = popup->AddSeparator(false);
            if (!s) return false;
            // The separator is tagged like the other copied entries, which marks it as belonging
            // to the device tree and not to the fixed menu.
            s->tag = reinterpret_cast<uintptr_t>(c);
            continue;
        } else if (c->IsRadio()) {
            e = popup->AddCheckItem(caption, true);
        } else if (plainCheck) {
            e = popup->AddCheckItem(caption, false);
        } else {
            e = popup->AddItem(caption);
        }
        if (!e) return false;
        if ((e->enabled != 0) != c->IsEnabled()) SetEntryEnabled(e, c->IsEnabled());
        e->textId = c->GetTextId();
        // The check mark is copied from the node at once, so the entry is right before any update
        // event reaches it.
        if ((e->checked != 0) != c->IsChecked()) {
            e->checked = c->IsChecked() ? 1 : 0;
            e->UpdateItem(true, false);
        }
        // Sub-menus arrive here too, so they carry their node and OnPropertyItem just as single
        // entries do. The entry does not own the node.
        e->tag = reinterpret_cast<uintptr_t>(c);
        e->eventHandler = OnPropertyItem;
    }
    return true;
}

}  // namespace emu
