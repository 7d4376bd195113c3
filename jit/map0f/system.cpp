// The system instructions of the two-byte map: SYSCALL, CLTS, INVD,
// WBINVD, WRMSR, RDTSC, RDMSR, SYSENTER, CPUID, SWAPGS and RDTSCP, LAR and
// LSL, and the moves to and from control and debug registers. Each is a
// bracketed call of the interpreter's body, which makes the checks of the
// moment when it runs (CPL, the mode, CR4.DE, CR4.TSD: a page translated
// at CPL 0 may run at CPL 3); the translator decides only what the bytes,
// the model and the code kind fix. Each may fault, so it stands first in
// its block. What changes the mode, paging, the code segment, CR0.TS or
// the MSRs ends its chain. What reads the budget (the time-stamp readers,
// and the CR0 writes, whose mode switches charge cycles only while the
// budget lasts) runs with the chain's cycles before it and its prefixes
// charged, as the interpreter has charged them, and may stand anywhere in
// a chain; WRMSR, which may set the counter, heads its chain.
#include "cpu/interp/map0f/map0f_routines.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

constexpr u32 kExt1EcxAltMovCr8 = 1u << 4;
constexpr u32 kExt1EdxRdtscp = 1u << 27;

bool Off() { return JitClassDisabled(JitClass::System); }
// The call of an instruction's body, charged as the interpreter charges it
// whether it faults or completes.
void EmitBody(JitInsn& insn, u8 opcode, Routine body) {
    Jit0FChargeOnCompletion(insn, opcode);
    JitCallRoutineBracketed(*insn.e, body);
}

// The same for a body that reads the budget: it runs with the cycles the
// chain charges before the instruction and its prefixes taken from the
// budget, as the interpreter has charged them by then.
void EmitBudgetBody(JitInsn& insn, u8 opcode, Routine body) {
    Jit0FChargeOnCompletion(insn, opcode);
    JitCallBudgetRoutineBracketed(insn, body);
}

// The runner looks CS:RIP up again: the key the following code was
// translated under may have changed.
void EndChain(JitInsn& insn) {
    JitEmitLookUpAgain(*insn.e);
    g_x86.JitBlockMayContinue = 0;
}

// WRMSR may set the counter from the budget spent: it heads its chain and
// has no prefix cycles, which the interpreter charges before the body runs.
bool ClockReadable(const JitInsn& insn) { return insn.firstOfChain && insn.extraCycles == 0; }

// The general register of the r/m field (mod is not looked at; no REX
// outside long mode).
Cell RmRegister(u8 modrm) { return CellOf(&g_x86.X86Gpr[modrm & 7]); }

}  // namespace

// ---- 05 SYSCALL, 06 CLTS, 08 INVD, 09 WBINVD, 30 WRMSR, 31 RDTSC, 32 RDMSR,
// 34 SYSENTER, A2 CPUID (their gates are the frame's)

JitStepResult Jit0FSystem(JitInsn& insn, u8 opcode) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    Routine body = nullptr;
    bool endsChain = false, readsClock = false, readsBudget = false;
    switch (opcode) {
    case 0x05:
        // Outside 64-bit code the vendor's rules (AMD's legacy SYSCALL) are
        // the interpreter's.
        if (!insn.longMode) return JitLeaveToInterpreter(insn);
        body = AsRoutine(JitHelperSyscall);
        endsChain = true;
        break;
    case 0x06:
        body = AsRoutine(JitHelperClts);
        endsChain = true;
        break;
    case 0x08:
    case 0x09: body = AsRoutine(JitHelperInvalidateCaches); break;
    case 0x30:
        body = AsRoutine(JitHelperWrmsr);
        endsChain = readsClock = true;
        break;
    case 0x31:
        body = AsRoutine(X86RdtscChecked);
        readsBudget = true;
        break;
    case 0x32:
        body = AsRoutine(JitHelperRdmsr);
        readsBudget = true;
        break;
    case 0x34:
        body = AsRoutine(JitHelperSysenter);
        endsChain = true;
        break;
    default: body = AsRoutine(JitHelperCpuid); break;
    }
    if (readsClock && !ClockReadable(insn)) return JitStepResult::NotTranslated;
    if (readsBudget) {
        EmitBudgetBody(insn, opcode, body);
    } else {
        EmitBody(insn, opcode, body);
    }
    if (endsChain) EndChain(insn);
    return JitStepResult::Translated;
}

// ---- 0F 01 F8 SWAPGS, F9 RDTSCP

JitStepResult Jit0FGroup7Register(JitInsn& insn, u8 opcode) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    if (Jit0FGroupModrm() == 0xF8) {
        // #UD outside 64-bit code.
        if (!insn.longMode) return JitLeaveToInterpreter(insn);
        EmitBody(insn, opcode, AsRoutine(JitHelperSwapgs));
        return JitStepResult::Translated;
    }
    if (!(g_x86.X86FeatureWords.ext1Edx & kExt1EdxRdtscp)) return JitLeaveToInterpreter(insn);
    EmitBudgetBody(insn, opcode, AsRoutine(JitHelperRdtscp));
    return JitStepResult::Translated;
}

// ---- 02 LAR, 03 LSL: the selector word of r/m, the result into the reg
// field's register (16 bits, or 32 for the wider sizes)

JitStepResult Jit0FLarLsl(JitInsn& insn, u8 opcode) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    // #UD in real and virtual-8086 mode, before the decode.
    if (g_x86.X86CpuMode != 1) return JitLeaveToInterpreter(insn);
    const u32 before = insn.extraCycles;
    Jit0FOperand selector;
    JitStepResult stop;
    if (!Jit0FDecode(insn, 2, &selector, &stop)) return stop;
    Emitter& e = *insn.e;
    if (selector.memory) {
        // The mode of the moment is tested before the operand is read; its
        // #UD costs neither the address cycles nor the memory column.
        const u16* t = g_x86.X86CycleTable;
        const i32 notCharged = static_cast<i32>(insn.extraCycles - before) + t[0x400 + 2u * opcode + 1] -
                               t[0x400 + 2u * opcode];
        e.MovImm(Rm(JIT_CELL(JitCompletionCycles)), 4, notCharged);
        JitCallRoutineBracketed(e, AsRoutine(X86LarLslModeCheck));
    }
    Jit0FRead(insn, selector);
    const bool word = JitOperandWidth(insn) == 2;
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), selector.cell);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), JitRegField(selector.modrm, word ? 2 : 4));
    Routine body;
    if (opcode == 0x02) {
        body = word ? AsRoutine(X86LarWord) : AsRoutine(X86LarDword);
    } else {
        body = word ? AsRoutine(X86LslWord) : AsRoutine(X86LslDword);
    }
    EmitBody(insn, opcode, body);
    return JitStepResult::Translated;
}

// ---- 20 MOV r32, CRn; 22 MOV CRn, r32 (LOCK names CR8 on models with the
// alternative encoding)

JitStepResult Jit0FMoveControl(JitInsn& insn, u8 opcode) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    // 64-bit moves, REX.R and the upper halves are the interpreter's.
    if (g_x86.X86LongSubMode != 0) return JitLeaveToInterpreter(insn);
    const bool alternate = JitLocked();
    if (alternate && !(g_x86.X86FeatureWords.ext1Ecx & kExt1EcxAltMovCr8)) return JitLeaveToInterpreter(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    u32 n = (modrm >> 3) & 7;
    if (alternate) {
        if (n != 0) return JitLeaveToInterpreter(insn);
        n = 8;
    }
    // CR1, CR5-CR7: #UD, after the CPL test.
    if (n != 0 && n != 2 && n != 3 && n != 4 && n != 8) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const Cell gpr = RmRegister(modrm);
    if (opcode == 0x20) {
        static const Cell kControl[9] = {JIT_CELL(X86Cr0), {}, JIT_CELL(X86Cr2), JIT_CELL(X86Cr3), JIT_CELL(X86Cr4),
                                         {}, {}, {}, JIT_CELL(X86Cr8)};
        EmitBody(insn, opcode, AsRoutine(X86CheckCpl0));
        // The low dword, zero-extended over the register's slot; CR8 reads
        // the task priority.
        e.Mov(reg::eax, Rm(kControl[n]));
        if (n == 8) e.And(Rm(reg::eax), 4, 0xF);
        e.Mov(Rm(gpr), reg::rax);
        return JitStepResult::Translated;
    }
    static const Routine kWrites[9] = {AsRoutine(X86MovCr0FromOperand), nullptr, AsRoutine(X86MovCr2FromOperand),
                                       AsRoutine(X86MovCr3FromOperand), AsRoutine(X86MovCr4FromOperand), nullptr,
                                       nullptr, nullptr, AsRoutine(X86MovCr8FromOperand)};
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), gpr);
    if (n == 0) {
        EmitBudgetBody(insn, opcode, kWrites[n]);
    } else {
        EmitBody(insn, opcode, kWrites[n]);
    }
    // CR0, CR3 and CR4 change the mode, paging and the CR4 facts code is
    // translated under; CR8 may let an interrupt through at once.
    if (n != 2) EndChain(insn);
    return JitStepResult::Translated;
}

// ---- 21 MOV r32, DRn; 23 MOV DRn, r32

JitStepResult Jit0FMoveDebug(JitInsn& insn, u8 opcode) {
    if (Off()) return JitLeaveToInterpreter(insn);
    if (!insn.firstInBlock) return JitStepResult::Refused;
    if (g_x86.X86LongSubMode != 0) return JitLeaveToInterpreter(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), RmRegister(modrm));
    // DR4 and DR5 follow CR4.DE when the code runs.
    e.MovImm(Rm(JIT_CELL(X86HandlerImmediate)), 2, (modrm >> 3) & 7);
    EmitBody(insn, opcode, opcode == 0x21 ? AsRoutine(X86MovFromDebugRegister) : AsRoutine(X86MovToDebugRegister));
    return JitStepResult::Translated;
}

}  // namespace jit
