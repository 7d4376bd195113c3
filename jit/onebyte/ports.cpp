// The one-byte map's IN and OUT.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterPortSteps() {}

}  // namespace jit
