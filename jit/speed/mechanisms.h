// The speed mechanisms by name, for reports of a translated run.
#pragma once

#include <string>

namespace jit {

// "inline-hits, block-memory, links" for those on, "none" when all are off.
std::string JitSpeedMechanismsOn();

}  // namespace jit
