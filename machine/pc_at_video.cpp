// Video adapter of the PC/AT machine: its PCI attach and Start settings.
#include "machine/pc_at_computer.h"

namespace emu {

bool CPcAtComputer::AttachVideoToBus() { return true; }

bool CPcAtComputer::PrepareVideo() { return true; }

}  // namespace emu
