// The screen output kinds a window shell hands its catalogue, in order:
// "WinGDI", "No Draw" (which the catalogue refuses, being unavailable) and
// "OpenGL". The caller owns them.
#pragma once

#include <vector>

#include "framework/screen_surface.h"

namespace emu {

std::vector<CScreenSurface*> MakeWindowScreenKinds();

}  // namespace emu
