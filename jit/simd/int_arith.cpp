// The wrapping and saturating packed add and subtract: the XMM forms as
// host packed instructions; in MMX registers dword and qword lanes as
// native host adds and subtracts on the register images, byte and word
// lanes and the saturating forms through the interpreter's routines; an MMX
// register subtracted from itself becomes zero.
#include "jit/simd/int.h"

namespace jit {

namespace {

bool IsSubtract(u8 opcode) {
    switch (opcode) {
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xD8: case 0xD9: case 0xE8: case 0xE9: return true;
    default: return false;
    }
}

// Lanes of 4 or 8 bytes, each read before it is written.
void Lanes(Emitter& e, const JitSimdIntOperands& o, u8 lane, bool subtract) {
    const u32 bytes = o.mmx ? 8 : 16;
    const Reg r = lane == 8 ? reg::rax : reg::eax;
    for (u32 k = 0; k < bytes; k += lane) {
        e.Mov(r, Rm(CellPlus(o.dst, k)));
        if (subtract) {
            e.Sub(r, Rm(CellPlus(o.src, k)));
        } else {
            e.Add(r, Rm(CellPlus(o.src, k)));
        }
        e.Mov(Rm(CellPlus(o.dst, k)), r);
    }
}

JitStepResult AddSubtract(JitSimdInsn& s) {
    JitSimdIntOperands o;
    if (!JitSimdIntBegin(s, &o)) return s.result;
    const bool subtract = IsSubtract(s.opcode);
    // Every lane of d - d is 0 (PSUBQ excepted: it keeps its general form).
    if (o.mmx && o.same && subtract && s.opcode != 0xFB) return JitSimdIntConstant(s, o, 0);
    if (!o.mmx) return JitSimdIntCall(s, o);
    switch (s.opcode) {
    case 0xFE: case 0xFA: Lanes(*s.e, o, 4, subtract); return JitSimdIntDone(s, o);
    case 0xD4: case 0xFB: Lanes(*s.e, o, 8, subtract); return JitSimdIntDone(s, o);
    default: return JitSimdIntCall(s, o);
    }
}

}  // namespace

void JitRegisterSimdIntArithmetic() {
    for (u8 op : {0xFC, 0xFD, 0xFE, 0xD4, 0xF8, 0xF9, 0xFA, 0xFB, 0xDC, 0xDD, 0xD8, 0xD9, 0xEC, 0xED, 0xE8, 0xE9}) {
        JitSimdIntSetStep(op, AddSubtract);
    }
}

}  // namespace jit
