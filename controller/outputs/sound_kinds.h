// The sound output kinds a window shell gives its machine catalogue, in
// menu order: the silent output ("No Sound"), "WaveSound" and
// "DirectSound". The main window gives the host kinds their owner window.
#pragma once

#include <vector>

namespace emu {

class CSoundOutput;

// New prototypes, owned by the caller (the catalogue takes them over).
std::vector<CSoundOutput*> MakeShellSoundKinds();

}  // namespace emu
