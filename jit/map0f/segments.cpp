// PUSH and POP of FS and GS, and the far-pointer loads LSS, LFS and LGS.
// Each stands first in its block: every push, pop, read and segment load
// is a bracketed call (a stack slot of SS, a read of the operand, the
// interpreter's segment load), and a fault restarts the instruction with
// nothing changed. A pop keeps the stack pointer of before it in force
// while the load runs; a far-pointer load writes its register only after
// the load. Loading SS changes the stack size the code was decoded for:
// LSS ends its chain and the runner looks the page up again. POP FS and
// POP GS in long mode and the far-pointer loads with REX.W are the
// interpreter's.
#include "cpu/core/code_cache.h"
#include "cpu/paging/paging.h"
#include "cpu/interp/map0f/map0f_routines.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

const Cell kValue = JIT_CELL(X86Operand.value);
const Cell kRsp = JIT_CELL(X86Gpr[kRegRsp]);
// The stack pointer of before the pop and the one it reached; the far
// pointer across the segment load.
const Cell kSavedRsp = JIT_CELL(X86JumpTarget);
const Cell kPoppedRsp = JIT_CELL(JitScratchQword);
const Cell kKept = JIT_CELL(X86JumpTarget);

void Copy(Emitter& e, Cell to, Cell from, u8 width) {
    const Reg r{reg::kRax, width};
    e.Mov(r, Rm(from));
    e.Mov(Rm(to), r);
}

bool IsGs(u8 opcode) { return opcode >= 0xA8; }

Routine LoadOf(u8 opcode) {
    switch (opcode) {
    case 0xA1:
    case 0xB4: return AsRoutine(&X86LoadFsFromOperand2);
    case 0xA9:
    case 0xB5: return AsRoutine(&X86LoadGsFromOperand2);
    default: return AsRoutine(&X86LoadSsFromFarPointer);
    }
}

}  // namespace

// ---- A0 PUSH FS, A8 PUSH GS: the selector zero-extended to the element
// (2 bytes with a 16-bit operand size, 8 in 64-bit code, else 4)

JitStepResult Jit0FPushFsGs(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Stack)) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const u8 w = insn.selector == kSizeCode16 ? 2 : insn.longMode ? 8 : 4;
    const X86SegmentRegister& s = IsGs(opcode) ? g_x86.X86SegGs : g_x86.X86SegFs;
    e.Movzx(reg::eax, Rm(CellOf(&s.Selector)), 2);
    e.Mov(Rm(kValue), Reg{reg::kRax, w});
    const X86SegmentRegister& ss = g_x86.X86SegSs;
    JitCallSlotBracketed(e, w == 2 ? &ss.PushWord : w == 4 ? &ss.PushDword : &ss.PushQword);
    return JitStepResult::Translated;
}

// ---- A1 POP FS, A9 POP GS outside long mode: the popped word is the
// selector

JitStepResult Jit0FPopFsGs(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::Stack) || g_x86.X86LongSubMode != 0) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const X86SegmentRegister& ss = g_x86.X86SegSs;
    Copy(e, kSavedRsp, kRsp, 8);
    JitCallSlotBracketed(e, insn.selector == kSizeCode16 ? &ss.PopWord : &ss.PopDword);
    Copy(e, kPoppedRsp, kRsp, 8);
    Copy(e, kRsp, kSavedRsp, 8);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), kValue);
    JitCallRoutineBracketed(e, LoadOf(opcode));
    Copy(e, kRsp, kPoppedRsp, 8);
    return JitStepResult::Translated;
}

// ---- B2 LSS, B4 LFS, B5 LGS with a 16- or 32-bit operand size: the
// offset, then the selector; a register operand is #UD

JitStepResult Jit0FLoadFarPointer(JitInsn& insn, u8 opcode) {
    if (JitClassDisabled(JitClass::System) || insn.selector == kSizeCode64) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Emitter& e = *insn.e;
    const u8 w = JitOperandWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    if ((modrm >> 6) == 3) return JitLeaveToInterpreter(insn);
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, 4, &segment)) return JitStepResult::Translated;
    if (w == 2) {
        JitEmitOperandRead(insn, segment, 4);
    } else if (insn.longMode) {
        JitCallRoutineBracketed(e, AsRoutine(&MemReadFword64Operand));
    } else {
        JitEmitFarPointerRead(insn);
    }
    Copy(e, kKept, kValue, 8);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), CellPlus(kKept, w));
    JitCallRoutineBracketed(e, LoadOf(opcode));
    const Cell destination = JitRegField(modrm, w);
    if (w == 2) {
        Copy(e, destination, kKept, 2);
    } else {
        // A dword register goes zero-extended.
        e.Mov(reg::eax, Rm(kKept));
        e.Mov(Rm(destination), reg::rax);
    }
    if (opcode == 0xB2) {
        e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
        g_x86.JitBlockMayContinue = 0;
    }
    return JitStepResult::Translated;
}

}  // namespace jit
