// The translator's start check: CPU start asks it once whether generated
// code may run (code buffer in two views, placement, LAHF_LM, settings).
#pragma once

#include "foundation/types.h"

namespace jit {

class CodeBuffer;

// The code buffer CPU start opened; closed when the translator is off.
CodeBuffer& JitStartBuffer();

// The setting that keeps the translator off (default: allowed).
void JitSetTranslatorAllowed(bool allowed);

// Opens the code buffer of `codeBytes` and runs the placement checks; true
// when the translator may run, else false with the reason. The buffer stays
// open only when true.
bool JitStartCheck(u64 codeBytes, const char** reason);

// Makes CPU start call JitStartCheck.
void JitInstallStartCheck();

}  // namespace jit
