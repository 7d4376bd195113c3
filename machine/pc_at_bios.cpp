// Built-in BIOS of the PC/AT machine: its place in the tree and its part
// of the firmware steps.
#include "machine/pc_at_computer.h"

namespace emu {

bool CPcAtComputer::AddBuiltinBios() { return true; }

bool CPcAtComputer::SetupBuiltinBios(bool) { return true; }

}  // namespace emu
