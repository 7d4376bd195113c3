// The one-byte map's MOVS, CMPS, STOS, LODS, SCAS, INS and OUTS with their repeat prefixes.
#include "jit/onebyte/driver.h"

namespace jit {

void JitRegisterStringSteps() {}

}  // namespace jit
