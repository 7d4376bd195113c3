// The main window's menu bar: ten sub-menus captioned by UI text id, the
// fixed commands and options, one entry per machine model, screen output,
// sound output and UI language, and the menus the machine's devices add.
// Every entry's one handler serves both the command and the update event.
#pragma once

#include "gui/menu.h"

namespace common {
class CMenuItemBase;
}  // namespace common

namespace emu {

class CMainWindow;

class CMainMenu : public gui::CMenuBar {
public:
    CMainMenu(CMainWindow* owner, int flags);
    ~CMainMenu() override;

    bool Build();
    // keep: the device entries stay; noAdd: none are added.
    bool RebuildDeviceMenus(bool keep, bool noAdd);
    bool AddPropertyItems(common::CMenuItemBase* node, gui::CMenuPopup* popup, bool radioSubMenus);
    // The Drives menu and the drive status area from the controller's slots
    // (both empty without one), then the machine's drive settings.
    void RebuildDrivesMenu();

    CMainWindow* GetMainWindow() const { return m_owner; }
    // The main window of an entry's menu, null when the menu has none.
    static CMainWindow* WindowOf(gui::CMenuEntry* entry);

    gui::CMenuEntry* m_startItem = nullptr;
    gui::CMenuEntry* m_pauseItem = nullptr;
    gui::CMenuEntry* m_stopItem = nullptr;
    gui::CMenuEntry* m_saveStateItem = nullptr;
    gui::CMenuEntry* m_loadStateItem = nullptr;
    gui::CMenuPopup* m_emulationMenu = nullptr;
    gui::CMenuPopup* m_computerMenu = nullptr;
    gui::CMenuPopup* m_drivesMenu = nullptr;
    gui::CMenuPopup* m_inputMenu = nullptr;
    gui::CMenuPopup* m_debugMenu = nullptr;
    gui::CMenuPopup* m_viewMenu = nullptr;
    gui::CMenuPopup* m_videoMenu = nullptr;
    gui::CMenuPopup* m_soundMenu = nullptr;
    gui::CMenuPopup* m_settingsMenu = nullptr;
    gui::CMenuPopup* m_helpMenu = nullptr;
    gui::CMenuEntry* m_consoleItem = nullptr;
    gui::CMenuEntry* m_screenItem = nullptr;

private:
    CMainWindow* m_owner;
};

// Sets the entry's enabled and checked flags, applying each change.
void SetEntryState(gui::CMenuEntry* entry, bool enabled, bool checked);
void SetEntryEnabled(gui::CMenuEntry* entry, bool enabled);

// The emulation commands.
bool OnStartItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnStopItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnPauseItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnScreenOutputItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnSoundOutputItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
// A machine model of the Computer menu: bits 0-9 of the entry's value are
// the model index, bits 10-15 the submodel.
inline constexpr i32 kModelMask = 0x3FF;
inline constexpr int kSubmodelShift = 10;
inline constexpr i32 kSubmodelMask = 0x3F;
bool OnSelectMachineItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnSaveStateItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnLoadStateItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnAboutItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
// The About title's size in points for its length in characters.
int AboutTitlePoints(int length, int dpi);
// A mirrored property-tree item; the entry's tag is the item.
bool OnPropertyItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);

}  // namespace emu
