// The three-byte maps 0F 38 and 0F 3A, entered after the second byte with
// the mandatory-prefix form chosen.
#include "jit/simd/simd.h"

namespace jit {

JitStepResult JitTranslateThreeByteSimd(JitSimdInsn& s, u32) { return JitSimdDecline(s); }

}  // namespace jit
