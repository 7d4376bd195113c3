// The packed-integer forms that run the interpreter's routine as its row
// says (the SSE2 forms of dst op src with a host instruction of their own
// computed by it), and the services of the families (int.h).
#include "cpu/interp/simd/simd_int.h"
#include "jit/simd/int.h"

namespace jit {

namespace {

const x86simd::PackedForm* RowOf(const JitSimdInsn& s) {
    const i32 slot = x86simd::PrefixSlot(static_cast<u8>(s.form));
    const i16 f = slot < 0 ? -1 : x86simd::kPackedIndex.form[s.opcode][slot];
    return f < 0 ? nullptr : &x86simd::kPackedForms[f];
}

// An SSE2 form the host computes with its own instruction.
bool Inline(const JitSimdInsn& s, const x86simd::PackedForm& row) {
    return s.Is66() && row.vector != x86simd::VectorClass::kMmx && row.sourceBytes == 16 && !row.immediate &&
           row.feature == x86simd::Feature::kSse2 && IsPackedOp(s.opcode);
}

}  // namespace

void JitSimdIntSetStep(u8 opcode, JitSimdStep step) {
    const i16* slots = x86simd::kPackedIndex.form[opcode];
    // The interpreter's slots: none, 66, F2, F3.
    if (slots[0] >= 0) JitSimdSetStep(opcode, kJitSimdNone, JitClass::Mmx, step);
    if (slots[1] >= 0) JitSimdSetStep(opcode, kJitSimd66, JitClass::SseInt, step);
    if (slots[2] >= 0) JitSimdSetStep(opcode, kJitSimdF2, JitClass::SseInt, step);
    if (slots[3] >= 0) JitSimdSetStep(opcode, kJitSimdF3, JitClass::SseInt, step);
}

JitStepResult JitSimdIntRow(JitSimdInsn& s) {
    const x86simd::PackedForm* row = RowOf(s);
    if (row == nullptr) return JitSimdDecline(s);
    if (Inline(s, *row)) {
        JitSimdIntOperands o;
        if (!JitSimdIntBegin(s, &o)) return s.result;
        return JitSimdIntCall(s, o);
    }
    return JitSimdRunForm(s, *row, JitSimdGuard::Sse);
}

bool JitSimdIntBegin(JitSimdInsn& s, JitSimdIntOperands* o) {
    o->row = RowOf(s);
    if (o->row == nullptr) {
        JitSimdDecline(s);
        return false;
    }
    o->mmx = o->row->vector == x86simd::VectorClass::kMmx;
    // The guards and feature as JitSimdRunForm takes them from the row.
    const JitSimdRegs regs = o->mmx ? JitSimdRegs::Mmx : JitSimdRegs::Xmm;
    const JitSimdGuard guard = !o->mmx ? JitSimdGuard::Sse
                               : o->row->feature == x86simd::Feature::kMmx ? JitSimdGuard::EnterMmx
                                                                            : JitSimdGuard::Mmx;
    JitSimdFeature feature = JitSimdFeature::Mmx;
    switch (o->row->feature) {
    case x86simd::Feature::kMmx: feature = JitSimdFeature::Mmx; break;
    case x86simd::Feature::kMmxExtension: feature = JitSimdFeature::MmxExtension; break;
    case x86simd::Feature::kSse2: feature = JitSimdFeature::Sse2; break;
    default: JitSimdDecline(s); return false;
    }
    if (!JitSimdBegin(s, feature, regs, guard)) return false;
    o->src = JitSimdSource(s, regs, o->row->sourceBytes);
    o->dst = JitSimdRegCell(s, regs);
    o->same = !s.memory && o->src.offset == o->dst.offset;
    return true;
}

JitStepResult JitSimdIntDone(JitSimdInsn& s, const JitSimdIntOperands& o) {
    if (o.mmx) JitSimdMarkMmx(*s.e, o.dst);
    return JitSimdDone(s, o.row->pairRegister, o.row->pairMemory);
}

JitStepResult JitSimdIntCall(JitSimdInsn& s, const JitSimdIntOperands& o) {
    if (Inline(s, *o.row)) {
        JitSimdEmitPacked(*s.e, static_cast<PackedOp>(s.opcode), o.dst, o.src);
        return JitSimdDone(s, o.row->pairRegister, o.row->pairMemory);
    }
    JitSimdCall(s, AsRoutine(o.row->helper), o.dst, o.src);
    return JitSimdDone(s, o.row->pairRegister, o.row->pairMemory);
}

namespace {

// PSHUFD, PSHUFLW, PSHUFHW (66, F2, F3 0F 70 ib) as the host's on XMM0;
// PSHUFW (MMX) as the host's PSHUFLW on the register in XMM0's low qword.
JitStepResult Shuffle(JitSimdInsn& s) {
    const x86simd::PackedForm* row = RowOf(s);
    if (row == nullptr) return JitSimdIntRow(s);
    JitSimdIntOperands o;
    if (!JitSimdIntBegin(s, &o)) return s.result;
    u8 imm = 0;
    if (!JitSimdFetchImm(s, &imm)) return s.result;
    Emitter& e = *s.e;
    if (o.mmx) {
        e.MovqLoad(Xmm{0}, o.src);
        e.Pshuflw(Xmm{0}, Xmm{0}, imm);
        e.MovqStore(o.dst, Xmm{0});
        JitSimdMarkMmx(e, o.dst);
        return JitSimdDone(s, row->pairRegister, row->pairMemory);
    }
    if (s.form == JitSimdForm::P66) {
        e.Pshufd(Xmm{0}, o.src, imm);
    } else if (s.form == JitSimdForm::PF2) {
        e.Pshuflw(Xmm{0}, o.src, imm);
    } else {
        e.Pshufhw(Xmm{0}, o.src, imm);
    }
    e.Movdqu(o.dst, Xmm{0});
    return JitSimdDone(s, row->pairRegister, row->pairMemory);
}

}  // namespace

JitStepResult JitSimdIntConstant(JitSimdInsn& s, const JitSimdIntOperands& o, u32 value) {
    s.e->MovImm(Rm(o.dst), 8, static_cast<i32>(value));
    return JitSimdIntDone(s, o);
}

void JitRegisterSimdIntRows() {
    // The shifts by a register or memory count; the multiplies, PMADDWD, PSADBW; minimum, maximum, average.
    JitSimdIntSetStep(0x70, Shuffle);
    for (u8 op : {0xD1, 0xD2, 0xD3, 0xE1, 0xE2, 0xF1, 0xF2, 0xF3, 0xD5, 0xE4, 0xE5, 0xF4, 0xF5, 0xF6, 0xDA,
                  0xDE, 0xEA, 0xEE, 0xE0, 0xE3}) {
        JitSimdIntSetStep(op, JitSimdIntRow);
    }
}

}  // namespace jit
