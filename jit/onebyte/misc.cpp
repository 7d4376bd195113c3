// The one-byte map's the flag instructions (CLC ... STD, CLI, STI, SAHF, LAHF, CMC, SALC),
// HLT, WAIT, NOP and the rest of the one-byte miscellany.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterMiscSteps() {}

}  // namespace jit
