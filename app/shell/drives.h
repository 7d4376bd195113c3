// The drive slots in the shell: the status picture rule, the Drives menu's
// media commands and the status icons' mouse handler.
#pragma once

#include "foundation/strings.h"
#include "foundation/types.h"
#include "gui/menu.h"
#include "gui/window.h"

namespace emu {

class CDriveManager;
class CDriveSlot;
class CEmulationController;

// The status picture (0-11) of a slot, null for none; running: the
// controller's running flag.
//  0 latched and ready, 1 unlatched with a medium, 2 latched and empty,
//  3 unlatched and empty (and no slot), +4 while the lamp is lit;
//  8 taken by a drive but unusable, 9 not yet taken and not usable (both
//  only while running), +2 while lit.
int GetDriveStatusPicture(const CDriveSlot* slot, bool running);

// A drive icon's tool tip: the slot's Drives-menu caption, the medium's
// path after a colon when one is in, and the latch as the Latch item shows
// it ("[x] Latch" on a second line).
common::CWideString DriveToolTip(CDriveManager* manager, const CDriveSlot* slot);

// Selects the slot's picture in its status icon; toolTip: and sets its tool
// tip.
void ShowDriveStatus(CEmulationController* c, CDriveSlot* slot, bool toolTip);

// The status area's group label width and font size at a resolution.
struct CDriveLabelSize {
    int width, points;
};
CDriveLabelSize DriveLabelSize(int dpi);

bool OnDriveLoadFromFileItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnDriveUnloadItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnDriveMountFolderItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
bool OnDriveLatchItem(gui::CMenuEntry* entry, i32 index, i32 kind, uintptr_t param);
// Left double click: a new medium (a folder with Ctrl held on a slot that
// mounts them); right press: the latch toggled.
bool OnDriveStatusIconMouse(gui::CWindow* icon, i32 x, i32 y, i32 kind);

}  // namespace emu
