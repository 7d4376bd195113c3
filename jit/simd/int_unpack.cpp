// The unpacks and packs: the interleaves of the low halves (MMX), of dwords
// and of qwords (XMM) as inline moves on the register images, every operand
// read into RAX and RDX before the destination is written; the packs and
// the other unpacks through the interpreter's routines.
#include "jit/simd/int.h"

namespace jit {

namespace {

Cell At(Cell c, u32 k) { return CellPlus(c, k); }

// MMX bytes d0 s0 d1 s1 d2 s2 d3 s3.
void LowBytes(Emitter& e, const JitSimdIntOperands& o) {
    e.Mov(reg::eax, Rm(o.src));
    e.Mov(reg::edx, Rm(o.dst));
    for (u32 k = 0; k < 4; ++k) {
        if (k != 0) e.Mov(Rm(At(o.dst, 2 * k)), reg::dl);
        e.Mov(Rm(At(o.dst, 2 * k + 1)), reg::al);
        if (k == 3) break;
        e.Shr(Rm(reg::edx), 4, 8);
        e.Shr(Rm(reg::eax), 4, 8);
    }
}

// MMX words d0 s0 d1 s1.
void LowWords(Emitter& e, const JitSimdIntOperands& o) {
    e.Mov(reg::eax, Rm(o.src));
    e.Mov(reg::edx, Rm(o.dst));
    e.Mov(Rm(At(o.dst, 2)), reg::ax);
    e.Shr(Rm(reg::edx), 4, 16);
    e.Mov(Rm(At(o.dst, 4)), reg::dx);
    e.Shr(Rm(reg::eax), 4, 16);
    e.Mov(Rm(At(o.dst, 6)), reg::ax);
}

// XMM dwords d0 s0 d1 s1.
void LowDwords(Emitter& e, const JitSimdIntOperands& o) {
    e.Mov(reg::eax, Rm(At(o.dst, 4)));
    e.Mov(reg::edx, Rm(At(o.src, 4)));
    e.Mov(Rm(At(o.dst, 8)), reg::eax);
    e.Mov(Rm(At(o.dst, 12)), reg::edx);
    e.Mov(reg::eax, Rm(o.src));
    e.Mov(Rm(At(o.dst, 4)), reg::eax);
}

// XMM dwords d2 s2 d3 s3.
void HighDwords(Emitter& e, const JitSimdIntOperands& o) {
    e.Mov(reg::rax, Rm(At(o.dst, 8)));
    e.Mov(reg::rdx, Rm(At(o.src, 8)));
    e.Mov(Rm(o.dst), reg::eax);
    e.Mov(Rm(At(o.dst, 4)), reg::edx);
    e.Shr(Rm(reg::rax), 8, 32);
    e.Shr(Rm(reg::rdx), 8, 32);
    e.Mov(Rm(At(o.dst, 8)), reg::eax);
    e.Mov(Rm(At(o.dst, 12)), reg::edx);
}

// XMM qwords d1 s1.
void HighQwords(Emitter& e, const JitSimdIntOperands& o) {
    e.Mov(reg::rax, Rm(At(o.dst, 8)));
    e.Mov(reg::rdx, Rm(At(o.src, 8)));
    e.Mov(Rm(o.dst), reg::rax);
    e.Mov(Rm(At(o.dst, 8)), reg::rdx);
}

JitStepResult Unpack(JitSimdInsn& s) {
    JitSimdIntOperands o;
    if (!JitSimdIntBegin(s, &o)) return s.result;
    Emitter& e = *s.e;
    switch (s.opcode | (o.mmx ? 0x100 : 0)) {
    case 0x160: LowBytes(e, o); break;
    case 0x161: LowWords(e, o); break;
    case 0x162: JitSimdCopy(e, At(o.dst, 4), o.src, 4); break;  // d0 s0
    case 0x062: LowDwords(e, o); break;
    case 0x06A: HighDwords(e, o); break;
    case 0x06C: JitSimdCopy(e, At(o.dst, 8), o.src, 8); break;  // d0 s0
    case 0x06D: HighQwords(e, o); break;
    default: return JitSimdIntCall(s, o);
    }
    return JitSimdIntDone(s, o);
}

}  // namespace

void JitRegisterSimdIntUnpack() {
    for (u8 op : {0x60, 0x61, 0x62, 0x63, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D}) JitSimdIntSetStep(op, Unpack);
}

}  // namespace jit
