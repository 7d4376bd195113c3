// The moves of the integer part of the map.
#include "jit/simd/simd.h"

namespace jit {

void JitRegisterSimdVectorMoves() {}

}  // namespace jit
