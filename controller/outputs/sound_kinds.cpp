/*
 * Allocates one prototype of each sound output kind; the list's order is the order of the menu.
 */
#include "controller/outputs/sound_kinds.h"

#include "controller/outputs/direct_sound_output.h"
#include "controller/outputs/sdl_sound_output.h"
#include "framework/sound_output.h"

namespace emu {

std::vector<CSoundOutput*> MakeShellSoundKinds() {
    return {new CSoundOutput, new CSdlSoundOutput, new CDirectSoundOutput};
}

}  // namespace emu
