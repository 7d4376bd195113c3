// CMOVcc, SETcc, MOVZX, MOVSX and BSWAP. CMOVcc reads its source (a
// memory source may fault) before the condition is looked at and skips
// the move when it is false; a 32-bit destination loses its upper half
// either way. SETcc writes exactly 0 or 1 into its byte (AH-BH without
// REX, SPL-DIL with it), a memory byte through a plain write. MOVZX and
// MOVSX with a 16-bit operand size write the 16-bit register only. BSWAP
// of a 16-bit register exchanges its two bytes, as the interpreter does.
// Of group 9 only RDPID is translated. Their memory forms may stand inside
// a block (but CMOVcc's guarded dword read outside 64-bit code).
#include "jit/decode/translation_state.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/flags.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

Reg Acc(u8 width) { return Reg{reg::kRax, width}; }

}  // namespace

JitStepResult Jit0FCmov(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    Jit0FOperand src;
    JitStepResult stop;
    // A dword source outside 64-bit code takes the guarded read, which
    // stands first in its block.
    if (!Jit0FDecode(insn, w, &src, &stop, insn.longMode || w != 4)) return stop;
    Jit0FRead(insn, src);
    Emitter& e = *insn.e;
    const Cell dst = JitRegField(src.modrm, w);
    const Label skip = e.NewLabel();
    e.Jcc(JitInverse(JitEmitGuestCondition(e, opcode)), skip, Reach::Short);
    e.Mov(Acc(w), Rm(src.cell));
    e.Mov(Rm(dst), Acc(w));
    e.Bind(skip);
    if (w == 4) JitEmitZeroUpperHalf(e, dst);
    return JitStepResult::Translated;
}

JitStepResult Jit0FSetcc(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    Jit0FOperand dst;
    JitStepResult stop;
    if (!Jit0FDecode(insn, 1, &dst, &stop, true)) return stop;
    Emitter& e = *insn.e;
    e.Setcc(JitEmitGuestCondition(e, opcode), Rm(reg::dl));
    e.Mov(Rm(dst.cell), reg::dl);
    Jit0FWrite(insn, dst);
    return JitStepResult::Translated;
}

JitStepResult Jit0FMoveExtend(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    const u8 s = (opcode & 1) ? 2 : 1;
    const bool sign = opcode >= 0xBE;
    Jit0FOperand src;
    JitStepResult stop;
    if (!Jit0FDecode(insn, s, &src, &stop, true)) return stop;
    // The source in RAX (zero-extended) or in its cell.
    const bool inRax = Jit0FReadToRax(insn, src);
    const Rm from = inRax ? Rm(Reg{reg::kRax, s}) : Rm(src.cell);
    Emitter& e = *insn.e;
    const Cell dst = JitRegField(src.modrm, w);
    if (w == 8 && sign) {
        e.Movsx(reg::rax, from, s);
        e.Mov(Rm(dst), reg::rax);
        return JitStepResult::Translated;
    }
    if (sign) {
        e.Movsx(reg::eax, from, s);
    } else if (!inRax) {
        e.Movzx(reg::eax, from, s);
    }
    if (w == 8 || (w == 4 && inRax && g_x86.X86LongModeEntered)) {
        // Zero-extended by the dword move: one store of the whole slot.
        e.Mov(Rm(dst), reg::rax);
    } else {
        e.Mov(Rm(dst), Acc(w));
        if (w == 4) JitEmitZeroUpperHalf(e, dst);
    }
    return JitStepResult::Translated;
}

JitStepResult Jit0FBswap(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Alu)) return JitLeaveToInterpreter(insn);
    const u8 w = JitOperandWidth(insn);
    const Cell slot = JitRegisterSlot((opcode & 7) | g_x86.X86RexB, w);
    Emitter& e = *insn.e;
    if (w == 2) {
        // The host's 16-bit BSWAP is undefined: a rotate by 8 exchanges
        // the bytes (host flags only).
        e.Shift(ShiftOp::Rol, Rm(slot), 2, 8);
        return JitStepResult::Translated;
    }
    e.Mov(Acc(w), Rm(slot));
    e.Bswap(Acc(w));
    e.Mov(Rm(slot), Acc(w));
    if (w == 4) JitEmitZeroUpperHalf(e, slot);
    return JitStepResult::Translated;
}

// ---- C7 group 9: F3 /7 with a register (and neither 66 nor F2) is RDPID,
// IA32_TSC_AUX zero-extended into the whole register whatever the operand
// size; CMPXCHG8B, CMPXCHG16B, RDRAND, RDSEED and the VMCS-pointer forms
// are the interpreter's.

JitStepResult Jit0FGroup9(JitInsn& insn, u8) {
    if (JitClassDisabled(JitClass::System)) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    const bool rdpid = modrm >= 0xC0 && ((modrm >> 3) & 7) == 7 &&
                       (g_x86.X86PrefixFlags & (kPrefix66 | kPrefixF2 | kPrefixF3)) == kPrefixF3;
    if (!rdpid || !(g_x86.X86FeatureWords.leaf7Ecx & (1u << 22))) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    e.Mov(reg::eax, Rm(JIT_CELL(X86Msr.tscAux)));
    e.Mov(Rm(JitRegisterSlot((modrm & 7) | g_x86.X86RexB, 8)), reg::rax);
    return JitStepResult::Translated;
}

}  // namespace jit
