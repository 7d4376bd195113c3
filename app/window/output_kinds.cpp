/*
 * Each call allocates a fresh output of each kind, so two calls share nothing.
 */
#include "app/window/output_kinds.h"

#include "app/window/gl_output.h"
#include "app/window/window_output.h"

namespace emu {

std::vector<CScreenSurface*> MakeWindowScreenKinds() {
    return {new CGdiScreenOutput, new CNoDrawScreenOutput, new COpenGlScreenOutput};
}

}  // namespace emu
