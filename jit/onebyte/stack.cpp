// The one-byte map's pushes and pops of registers, immediates, segment registers and
// flags, POP r/m, PUSHA/POPA, ENTER and LEAVE.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterStackSteps() {}

}  // namespace jit
