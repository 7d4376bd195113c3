// PCMPGTB/W/D and PCMPEQB/W/D: the XMM forms as host instructions, the MMX
// forms through the interpreter's routines; an MMX register compared with
// itself is all zeros (greater) or all ones (equal).
#include "jit/simd/int.h"

namespace jit {

namespace {

JitStepResult Compare(JitSimdInsn& s) {
    JitSimdIntOperands o;
    if (!JitSimdIntBegin(s, &o)) return s.result;
    if (o.mmx && o.same) return JitSimdIntConstant(s, o, s.opcode >= 0x74 ? 0xFFFFFFFFu : 0);
    return JitSimdIntCall(s, o);
}

}  // namespace

void JitRegisterSimdIntCompare() {
    for (u8 op : {0x64, 0x65, 0x66, 0x74, 0x75, 0x76}) JitSimdIntSetStep(op, Compare);
}

}  // namespace jit
