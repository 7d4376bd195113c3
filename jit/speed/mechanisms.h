// The speed mechanisms by name, for reports of a translated run.
#pragma once

#include <string>

namespace jit {

// The JitDisable list that turns every speed mechanism off: the plain code
// shape, each instruction's state in its slots.
inline constexpr const char* kJitSpeedMechanismsOff = "inline-hits,block-memory,links,registers,lazy-flags,inline-hits-64,jump-cache,slow-path-tests,hit-registers,short-hits-64,address-inside,loop-tests,legacy-hits,registers-by-use,flags-aside,end-links,link-table,direct-links,seat-entry,side-exits,site-links,address-in-rax,tail-checks,jump-heads,linear-stack";

// Those of kJitSpeedMechanismsOff on, ", " between them ("inline-hits,
// block-memory, ..."), "none" when all are off.
std::string JitSpeedMechanismsOn();

}  // namespace jit
