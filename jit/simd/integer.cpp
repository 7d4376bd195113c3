// The packed-integer families of MMX and SSE2 registers.
#include "jit/simd/int.h"

namespace jit {

void JitRegisterSimdInteger() {
    JitRegisterSimdIntArithmetic();
    JitRegisterSimdIntCompare();
    JitRegisterSimdIntUnpack();
    JitRegisterSimdIntShifts();
    JitRegisterSimdIntRows();
    JitRegisterSimdIntWords();
    JitRegisterSimdIntLogic();
}

}  // namespace jit
