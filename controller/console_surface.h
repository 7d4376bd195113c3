// Draws the console into a screen surface: a row view over the surface's
// pixels for the console's renderer.
#pragma once

#include "framework/console.h"
#include "framework/screen_surface.h"

namespace emu {

// The console's Render on the surface's current pixels; false (nothing
// drawn) for a surface without pixels.
bool RenderConsoleToSurface(common::CConsole& console, CScreenSurface& surface);

}  // namespace emu
