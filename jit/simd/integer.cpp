// The packed-integer families of MMX and SSE2 registers.
#include "jit/simd/simd.h"

namespace jit {

void JitRegisterSimdInteger() {}

}  // namespace jit
