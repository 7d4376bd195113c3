// BT, BTS, BTR and BTC with an immediate bit offset (0F BA /4-/7): the
// offset is masked by the operand width at translation time, the host BT
// gives CF (the only flag that changes), and BTS, BTR and BTC then OR,
// AND or XOR the constant mask into the operand, which is always written
// back. BTS, BTR and BTC of a dword register in long mode stay with the
// interpreter.
#include "cpu/interp/frame/interp.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/flags.h"
#include "jit/switches.h"

namespace jit {

JitStepResult JitGroupBitTest(JitInsn& insn, u8 modrm, u32 index) {
    if (JitClassDisabled(JitClass::Bit)) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u32 reg = JitGroupReg(index);  // 4 BT, 5 BTS, 6 BTR, 7 BTC
    const u8 w = JitOperandWidth(insn);
    JitGroupOperand rm;
    rm.memory = (modrm >> 6) != 3;
    if (JitLocked() && (reg == 4 || !rm.memory)) return JitLeaveToInterpreter(insn);
    if (reg != 4 && w == 4 && !rm.memory && g_x86.X86LongSubMode != 0) return JitLeaveToInterpreter(insn);
    JitStepResult stop;
    if (!JitGroupDecode(insn, modrm, w, &rm, &stop)) return stop;
    if (reg == 4) {
        JitGroupRead(insn, rm);
    } else {
        JitGroupRmwRead(insn, rm);
    }
    u8 offset;
    if (!PageFetchCodeByte(offset)) return JitStepResult::Translated;
    const u8 bit = static_cast<u8>(offset & (w * 8 - 1));
    const u16 live = JitComputeLiveFlags(0x0001);
    e.Bt(Rm(rm.cell), w, bit);
    if (live != 0) e.Setcc(Cond::B, Rm(reg::dl));
    if (reg != 4) {
        const u64 mask = 1ull << bit;
        const AluOp op = reg == 5 ? AluOp::Or : reg == 6 ? AluOp::And : AluOp::Xor;
        const u64 value = reg == 6 ? ~mask : mask;
        if (w == 8 && static_cast<i64>(value) != static_cast<i32>(value)) {
            e.Movabs(reg::rax, value);
            e.Alu(op, Rm(rm.cell), reg::rax);
        } else {
            const u64 cut = w == 8 ? value : value & ((1ull << (w * 8)) - 1);
            e.AluImm(op, Rm(rm.cell), w, w == 8 ? static_cast<i64>(static_cast<i32>(cut)) : static_cast<i64>(cut));
        }
    }
    if (live != 0) {
        e.Movzx(reg::edx, Rm(reg::dl), 1);
        JitEmitMergeFlagBits(e, kJitGuestFlags, kJitFlagCf, reg::edx);
    }
    if (reg != 4 && w == 4 && !rm.memory) JitEmitZeroUpperHalf(e, rm.cell);
    if (reg != 4) JitGroupRmwWrite(insn, rm);
    return JitStepResult::Translated;
}

}  // namespace jit
