// A running board-0 PC/AT machine for the PC/AT state target and its seed:
// 1 MB of RAM, and as firmware a generated 64 KB image whose reset code
// halts, found in a program folder of the process's own.
#pragma once

#include <memory>

#include "machine/pc_at_computer.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

// Built, validated and started; aborts the run when it does not start.
std::unique_ptr<emu::CPcAtComputer> StartPcAt();
Bytes SavePcAt(emu::CPcAtComputer& machine);
bool LoadPcAt(emu::CPcAtComputer& machine, const Bytes& state);

}  // namespace fuzz
