// The one-byte map's DAA, DAS, AAA, AAS, AAM and AAD.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterDecimalSteps() {}

}  // namespace jit
