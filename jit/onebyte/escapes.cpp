#include "jit/onebyte/escapes.h"

#include "jit/onebyte/driver.h"

namespace jit {

// Not built yet: nothing is translated, the driver ends the block before
// the instruction or leaves it to the interpreter.
bool JitTranslateX87Opcode(JitInsn& insn, bool* endBefore) {
    *endBefore = !insn.firstInBlock;
    return false;
}

}  // namespace jit
