// The one-byte map's conditional short jumps, near jumps, calls and returns, LOOP and JCXZ.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterBranchSteps() {}

}  // namespace jit
