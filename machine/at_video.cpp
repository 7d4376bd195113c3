// Video placement of the AT computer.
#include "machine/at_computer.h"

namespace emu {

// "_VIDSEL" with the adapter "VGAS" (caption "VGA/SVGA"), memory window
// A0000h-BFFFFh, ports 3B0h-3DFh.
bool CAtComputer::AddVideo() { return true; }

}  // namespace emu
