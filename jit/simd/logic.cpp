// The bitwise logic as inline 64-bit integer code on the register images:
// ANDPS, ANDNPS, ORPS, XORPS and their PD forms (0F 54-57), PAND, PANDN,
// POR and PXOR (0F DB, DF, EB, EF) in their MMX forms; the XMM forms of
// PAND-PXOR as host packed instructions.
#include "jit/simd/int.h"

namespace jit {

void JitSimdEmitLogic(Emitter& e, u8 opcode, Cell dst, Cell src, u32 bytes) {
    for (u32 k = 0; k < bytes; k += 8) {
        e.Mov(reg::rax, Rm(CellPlus(dst, k)));
        switch (opcode) {
        case 0x54: case 0xDB: e.And(reg::rax, Rm(CellPlus(src, k))); break;
        case 0x55: case 0xDF:
            e.Not(Rm(reg::rax), 8);
            e.And(reg::rax, Rm(CellPlus(src, k)));
            break;
        case 0x56: case 0xEB: e.Or(reg::rax, Rm(CellPlus(src, k))); break;
        default: e.Xor(reg::rax, Rm(CellPlus(src, k))); break;
        }
        e.Mov(Rm(CellPlus(dst, k)), reg::rax);
    }
}

namespace {

JitStepResult IntLogic(JitSimdInsn& s) {
    JitSimdIntOperands o;
    if (!JitSimdIntBegin(s, &o)) return s.result;
    if (!o.mmx) return JitSimdIntCall(s, o);
    JitSimdEmitLogic(*s.e, s.opcode, o.dst, o.src, o.mmx ? 8 : 16);
    return JitSimdIntDone(s, o);
}

}  // namespace

void JitRegisterSimdIntLogic() {
    for (u8 op : {0xDB, 0xDF, 0xEB, 0xEF}) JitSimdIntSetStep(op, IntLogic);
}

}  // namespace jit
