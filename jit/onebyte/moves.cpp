// The one-byte map's moves between registers and memory, moves of immediates, exchanges,
// address loads, sign extensions, XLAT, segment-register moves, far-pointer
// loads and ARPL.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterMoveSteps() {}

}  // namespace jit
