// 3DNow! (0F 0F): the instruction after the escape.
#include "jit/simd/simd.h"

namespace jit {

JitStepResult JitTranslate3DNow(JitInsn& insn) { return JitLeaveToInterpreter(insn); }

}  // namespace jit
