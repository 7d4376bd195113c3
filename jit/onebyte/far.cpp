// The one-byte map's far jumps, calls and returns, INT n, INT3, INTO, INT1 and IRET.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterFarSteps() {}

}  // namespace jit
