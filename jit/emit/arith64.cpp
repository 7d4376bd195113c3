#include "jit/emit/arith64.h"

#include "jit/onebyte/flags.h"
#include "jit/switches.h"

namespace jit {

namespace {

using reg::rax;

// Lazy flags for these forms too: the host flags keep what the operation
// computes until something needs it in the flags word.
bool Lazy(Emitter& e, Cell flags) { return JitFlagsStayInHost(e, flags); }

// Right before the host operation: pending flags it writes are superseded.
void Supersede(Emitter& e, Cell flags, u16 written) {
    if (Lazy(e, flags)) JitSupersedeFlags(e, flags, written);
}

bool IsLogic(AluOp op) { return op == AluOp::And || op == AluOp::Or || op == AluOp::Xor; }
bool AlwaysMerges(AluOp op) { return op == AluOp::Sbb || op == AluOp::Cmp; }

// The host's AF after a logic operation is undefined; the guest's is 0,
// which the keep mask gives when AF is left out of the copied bits.
u16 CopiedFlags(AluOp op) { return IsLogic(op) ? 0x08C5 : kJitArithFlags; }

// ADC and SBB: the guest CF into the host CF, right before the operation.
void CarryIn(Emitter& e, AluOp op, Cell flags) {
    if (op == AluOp::Adc || op == AluOp::Sbb) e.Bt(flags, 4, 0);
}

bool SignExtendedDword(u32 low, u32 high) {
    return high == ((low & 0x80000000u) ? 0xFFFFFFFFu : 0u);
}

// A scratch register for an immediate that is no sign-extended dword: RAX,
// or RCX where dst is a register.
Reg ImmediateScratch(const Rm& dst) { return dst.kind == Rm::Kind::Register ? reg::rcx : rax; }

}  // namespace

Reg JitSourceRegister(Emitter& e, Cell src, u8 width) {
    Reg held;
    if (e.HeldForRead(src, width, &held)) return held;
    const Reg acc{reg::kRax, width};
    e.Mov(acc, Rm(src));
    return acc;
}

void JitEmitFlagMerge(Emitter& e, Cell flags, u16 written, u16 copied) {
    if (Lazy(e, flags)) {
        JitEmitFlagWriteBack(e, written, flags, static_cast<u16>(written & ~copied));
        return;
    }
    e.FlagImageToAx();
    e.And(reg::eax, 4, copied);
    JitEmitMergeFlagBits(e, flags, written, reg::eax);
}

void JitEmitAlu64(Emitter& e, AluOp op, Cell dst, Cell src, Cell flags, u16 live, JitInRax inRax) {
    const bool merge = live != 0 || AlwaysMerges(op);
    if (!merge && dst.offset == src.offset && inRax == JitInRax::None) {
        // x AND x and x OR x change nothing; x XOR x is 0.
        if (op == AluOp::And || op == AluOp::Or) return;
        if (op == AluOp::Xor) {
            e.MovImm(dst, 8, 0);
            return;
        }
    }
    if (op == AluOp::Cmp && inRax == JitInRax::Src) {
        Supersede(e, flags, kJitArithFlags);
        e.Cmp(Rm(dst), rax);
    } else if (op == AluOp::Cmp && inRax == JitInRax::None) {
        Supersede(e, flags, kJitArithFlags);
        e.Cmp(Rm(dst), JitSourceRegister(e, src, 8));
    } else if (op == AluOp::Cmp) {
        Supersede(e, flags, kJitArithFlags);
        e.Cmp(rax, src);
    } else {
        CarryIn(e, op, flags);
        Supersede(e, flags, kJitArithFlags);
        e.Alu(op, Rm(dst), inRax == JitInRax::Src ? rax : JitSourceRegister(e, src, 8));
    }
    if (merge) JitEmitFlagMerge(e, flags, kJitArithFlags, CopiedFlags(op));
}

void JitEmitTest64(Emitter& e, Cell dst, Cell src, Cell flags, JitInRax inRax) {
    if (inRax == JitInRax::Dst) {
        Supersede(e, flags, kJitArithFlags);
        e.Test(Rm(src), rax);
    } else {
        Supersede(e, flags, kJitArithFlags);
        e.Test(dst, JitSourceRegister(e, src, 8));
    }
    JitEmitFlagMerge(e, flags, kJitArithFlags, 0x08C5);
}

void JitEmitAlu64Imm(Emitter& e, AluOp op, Rm dst, u32 immLow, u32 immHigh, Cell flags, u16 live) {
    const bool merge = live != 0 || AlwaysMerges(op);
    const i64 imm = static_cast<i64>((static_cast<u64>(immHigh) << 32) | immLow);
    if (SignExtendedDword(immLow, immHigh)) {
        CarryIn(e, op, flags);
        Supersede(e, flags, kJitArithFlags);
        e.AluImm(op, dst, 8, imm);
    } else {
        const Reg scratch = ImmediateScratch(dst);
        e.Movabs(scratch, static_cast<u64>(imm));
        CarryIn(e, op, flags);
        Supersede(e, flags, kJitArithFlags);
        e.Alu(op, dst, scratch);
    }
    if (merge) JitEmitFlagMerge(e, flags, kJitArithFlags, CopiedFlags(op));
}

void JitEmitTest64Imm(Emitter& e, Rm dst, u32 immLow, u32 immHigh, Cell flags) {
    const i64 imm = static_cast<i64>((static_cast<u64>(immHigh) << 32) | immLow);
    if (SignExtendedDword(immLow, immHigh)) {
        Supersede(e, flags, kJitArithFlags);
        e.Test(dst, 8, imm);
    } else {
        const Reg scratch = ImmediateScratch(dst);
        e.Movabs(scratch, static_cast<u64>(imm));
        Supersede(e, flags, kJitArithFlags);
        e.Test(dst, scratch);
    }
    JitEmitFlagMerge(e, flags, kJitArithFlags, 0x08C5);
}

void JitEmitInc64(Emitter& e, Cell operand, Cell flags, u16 live) {
    Supersede(e, flags, kJitIncDecFlags);
    e.Inc(operand, 8);
    if (live != 0) JitEmitFlagMerge(e, flags, kJitIncDecFlags, kJitIncDecFlags);
}

void JitEmitDec64(Emitter& e, Cell operand, Cell flags, u16 live) {
    Supersede(e, flags, kJitIncDecFlags);
    e.Dec(operand, 8);
    if (live != 0) JitEmitFlagMerge(e, flags, kJitIncDecFlags, kJitIncDecFlags);
}

}  // namespace jit
