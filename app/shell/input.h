// The main window's key handler and the display area's mouse handler.
#pragma once

#include "foundation/types.h"

namespace gui {
class CWindow;
namespace Windows {
class CNativeWindow;
}  // namespace Windows
}  // namespace gui

namespace emu {

class CMainWindow;

bool OnMainWindowKey(gui::CWindow* window, i32 key, bool down);
// x, y in the display's client pixels; kind as the toolkit's mouse kinds.
bool OnDisplayMouse(gui::CWindow* window, i32 x, i32 y, i32 kind);
// The key handler on the window, the mouse handler and the lost-grab
// release on its display area (connected once its widget exists).
void InstallInputHandlers(CMainWindow* window);
// The host cursor over the window shown or hidden (a state, not a count).
void SetCursorShown(gui::Windows::CNativeWindow* window, bool show);
bool IsCursorShown(gui::Windows::CNativeWindow* window);

}  // namespace emu
