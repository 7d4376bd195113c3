// Native windows by handle: slot index in the low 32 bits (plus one),
// generation in the high 32 bits, 0 for none. A freed slot takes a new
// generation, so an old handle never resolves to a later window. UI thread.
#pragma once

#include "gui/window.h"

namespace gui {

WindowHandle RegisterWindow(CWindow* window);
// Unknown or stale handles do nothing.
void UnregisterWindow(WindowHandle handle);
// Null for 0, a stale or an unknown handle.
CWindow* LookupWindow(WindowHandle handle);
inline bool IsWindow(WindowHandle handle) { return LookupWindow(handle) != nullptr; }

}  // namespace gui
