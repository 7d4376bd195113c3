// The SSE floating-point families: arithmetic, logic, compares, shuffles
// and conversions.
#include "jit/simd/simd.h"

namespace jit {

void JitRegisterSimdFloat() {}

}  // namespace jit
