// The x87 escapes D8-DF, translated: a register form is its own two bytes
// on the host unit, a memory form its own instruction on the operand
// buffer, between the operand's read (loads) or the store probe and its
// write (stores). The guest state is resident in the host unit: the block's
// first x87 instruction calls X86LoadGuestFpuState, the later ones of the
// block find it there. The forms, gates and cycle classes are the
// interpreter's rows (x87_forms.h); what the translator does not take (the
// environment and state images, FCMOVcc and the FCOMI family, the forms a
// model gate or a feature makes fault, the undefined encodings of newer
// models) the interpreter runs.
#include "cpu/access/access.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/interp/x87/x87_forms.h"
#include "jit/decode/guarded_reads.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/onebyte/escapes.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"

namespace jit {

namespace {

const Cell kBuffer = JIT_CELL(X86Operand.value);

// The guest state into the host unit, once per block.
void EmitLoad(Emitter& e) {
    if (g_x86.JitFpuLoaded) return;
    e.Call(AsRoutine(&X86LoadGuestFpuState));
    g_x86.JitFpuLoaded = 1;
}

// The instruction's cycles as the interpreter charges them, also when it
// faults part way. Completed: the one-byte entry's memory column, the
// prefix and address cycles and the form's class in the column of its
// operand kind. #NM from the availability check: the entry's register
// column and the prefixes. A fault of the operand's read or of the store
// probe: the memory column, the address cycles and the no-operation class.
// The block is charged the first of these the instruction can reach; the
// code charges the step to the next one inline once it is past the call
// that may fault. The driver adds the entry's column of X86CycleKind.
class Cycles {
public:
    explicit Cycles(JitInsn& insn) : insn_(insn) {}
    u32 Entry(u8 column) const { return g_x86.X86CycleTable[2u * insn_.opcode + column]; }
    u32 Class(u16 costClass, u8 column) const { return g_x86.X86CycleTable[2u * costClass + column]; }
    u32 Faulted() const { return Entry(0) + insn_.extraCycles; }
    u32 ReadFaulted() const { return Entry(1) + insn_.extraCycles + Class(kX87NopClass, 1); }
    u32 Completed(u16 costClass, bool memory) const {
        return Entry(1) + insn_.extraCycles + Class(costClass, memory ? 1 : 0);
    }
    // The charge before any call that may fault.
    void Static(u32 cycles) { charged_ = block_ = cycles; }
    // The charge from here on: the difference, inline.
    void Reach(u32 cycles) {
        if (cycles > charged_) insn_.e->Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, cycles - charged_);
        charged_ = cycles;
    }
    void Finish(bool memory) {
        const u8 column = memory ? 1 : 0;
        g_jitTranslation.X86CycleKind = column;
        insn_.extraCycles = block_ - Entry(column);
    }

private:
    JitInsn& insn_;
    u32 charged_ = 0;
    u32 block_ = 0;
};

// What every translated x87 instruction ends with: the per-instruction
// build's save, and the guards of the MMX and FPU-saving SIMD forms planted
// again after it.
void Finish(JitInsn& insn, Cycles& cycles, bool memory) {
    if constexpr (kX87PerInstruction) {
        insn.e->Call(AsRoutine(&X86SaveGuestFpuState));
        g_x86.JitFpuLoaded = 0;
    }
    cycles.Finish(memory);
    g_jitTranslation.JitEmittedChecks &= kJitChecksKeptByX87;
}

// The run-time availability check (#NM while CR0.EM or CR0.TS is set),
// once per chain, standing first in its block.
bool NeedsCheck() {
    if ((g_jitTranslation.JitEmittedChecks & kJitCheckFpu) != 0) return false;
    return !g_x86.X86DosModeFlag || (g_x86.X86Cr0 & 1) != 0;  // CR0.PE
}

void EmitCheck(JitInsn& insn, Cycles& cycles) {
    cycles.Static(cycles.Faulted());
    JitCallRoutineBracketed(*insn.e, AsRoutine(&X86CheckFpuAvailable));
    g_jitTranslation.JitEmittedChecks |= kJitCheckFpu;
}

bool RegisterForm(JitInsn& insn, u8 modrm) {
    const X87RegForm form = X87RegisterForm(insn.opcode, modrm);
    Emitter& e = *insn.e;
    if (form.kind == X87RegKind::Undefined) {
        // A no-operation on the 8086-class models; #NM later (interpreted).
        if (CpuModelCode > 0x1FFF) return false;
    } else if (form.gate != X87Gate::None && CpuModelCode <= X87GateBound(form.gate)) {
        return false;
    } else if (form.kind == X87RegKind::Fcmov || form.kind == X87RegKind::Fcomi) {
        // They read or write RFLAGS.
        return false;
    }
    const bool first = form.kind == X87RegKind::FnstswAx || form.kind == X87RegKind::Fninit;
    if ((first || NeedsCheck()) && !insn.firstInBlock) return false;
    if (form.kind == X87RegKind::Fninit && insn.longMode) return false;
    Cycles cycles(insn);
    const u32 completed = cycles.Completed(form.costClass, false);
    if (NeedsCheck()) {
        EmitCheck(insn, cycles);
        cycles.Reach(completed);
    } else {
        cycles.Static(completed);
    }
    switch (form.kind) {
    case X87RegKind::Host:
        EmitLoad(e);
        e.X87(insn.opcode, modrm);
        break;
    case X87RegKind::Fnop:
        // FENI, FDISI and FSETPM do nothing here: FNOP.
        EmitLoad(e);
        e.X87(0xD9, 0xD0);
        break;
    case X87RegKind::FnstswAx:
        EmitLoad(e);
        e.X87(insn.opcode, modrm);
        e.Mov(Rm(CellOf(&g_x86.X86Gpr[kRegRax])), reg::ax);
        break;
    case X87RegKind::Fninit:
        e.Call(AsRoutine(&X87Reinitialize));
        g_x86.JitFpuLoaded = 0;
        break;
    default:
        break;  // an undefined encoding: nothing
    }
    Finish(insn, cycles, false);
    return true;
}

// ---- memory forms: the operand in X86Operand.value

void EmitRead(JitInsn& insn, X86SegmentRegister* segment, u8 width) {
    switch (width) {
    case 16: JitEmitOperandRead(insn, segment, 2); break;
    case 32:
        if (insn.longMode) {
            JitEmitOperandRead(insn, segment, 4);
        } else {
            JitEmitDwordRead(*insn.e, segment);
        }
        break;
    case 64: JitCallRoutineBracketed(*insn.e, AsRoutine(&MemReadQwordSlot64), true); break;
    default: JitCallRoutineBracketed(*insn.e, AsRoutine(&MemReadTwordSlot64), true); break;
    }
}

void EmitWrite(JitInsn& insn, X86SegmentRegister* segment, u8 width) {
    insn.writesMemory = true;
    switch (width) {
    case 16: JitEmitOperandWrite(insn, segment, 2); break;
    case 32: JitEmitOperandWrite(insn, segment, 4); break;
    case 64: JitEmitOperandWrite(insn, segment, 8); break;
    default: JitCallRoutineBracketed(*insn.e, AsRoutine(&MemWriteTwordSlot64), true); break;
    }
}

// Every check and translation of the store, before the host unit pops or
// sets a flag; skipped while the probe-suppression flag is set.
void EmitProbe(JitInsn& insn, u8 width) {
    if (g_x86.X86DosModeFlag) return;
    JitCallRoutineBracketed(*insn.e, width == 16   ? AsRoutine(&X87ProbeStoreWord)
                                     : width == 32 ? AsRoutine(&X87ProbeStoreDword)
                                     : width == 64 ? AsRoutine(&X87ProbeStoreQword)
                                                   : AsRoutine(&X87ProbeStoreTword));
}

bool MemoryForm(JitInsn& insn, u8 modrm) {
    // A memory form stands first in its block, which it ends.
    if (!insn.firstInBlock) return false;
    const u8 reg = (modrm >> 3) & 7;
    const X87MemForm form = X87MemoryForm(insn.opcode, reg);
    const bool sse3 = (g_x86.X86FeatureWords.leaf1Ecx & 1u) != 0;
    switch (form.kind) {
    case X87MemKind::Load:
    case X87MemKind::Fldcw: break;
    case X87MemKind::Store: break;
    case X87MemKind::Fisttp:
        // #UD without SSE3 (interpreted).
        if (!sse3 || insn.longMode) return false;
        break;
    default:
        // The reserved encodings and the environment and state images.
        return false;
    }
    Emitter& e = *insn.e;
    Cycles cycles(insn);
    const bool check = NeedsCheck();
    if (check) EmitCheck(insn, cycles);
    X86SegmentRegister* segment = nullptr;
    // A fetch fault: the instruction is aborted, the driver ends the block.
    if (!JitDecodeRm(insn, modrm, form.width == 16 ? 2 : 4, &segment)) return true;
    if (check) {
        cycles.Reach(cycles.ReadFaulted());
    } else {
        cycles.Static(cycles.ReadFaulted());
    }
    const u32 completed = cycles.Completed(form.costClass, true);
    switch (form.kind) {
    case X87MemKind::Load:
        EmitRead(insn, segment, form.width);
        cycles.Reach(completed);
        EmitLoad(e);
        e.X87(insn.opcode, reg, kBuffer);
        break;
    case X87MemKind::Fldcw:
        EmitRead(insn, segment, 16);
        cycles.Reach(completed);
        e.Call(AsRoutine(&X87NoteLoadedControlWord));
        EmitLoad(e);
        e.X87(insn.opcode, reg, kBuffer);
        break;
    default:
        EmitProbe(insn, form.width);
        // A fault of the write charges the whole instruction.
        cycles.Reach(completed);
        EmitLoad(e);
        if (form.kind == X87MemKind::Fisttp) {
            e.Call(AsRoutine(form.width == 16 ? &X87FisttpWord : form.width == 32 ? &X87FisttpDword : &X87FisttpQword));
        } else {
            e.X87(insn.opcode, reg, kBuffer);
            if (form.costClass == kX87FnstcwClass) e.Call(AsRoutine(&X87ControlWordReadback));
        }
        EmitWrite(insn, segment, form.width);
        break;
    }
    Finish(insn, cycles, true);
    return true;
}

}  // namespace

bool JitTranslateX87Opcode(JitInsn& insn, bool* endBefore) {
    *endBefore = false;
    // LOCK (#UD) and CR0.EM or CR0.TS set (#NM): the interpreter raises.
    if (JitClassDisabled(JitClass::X87) || JitLocked() || g_x86.X86FpuTrapFlag) return false;
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return true;
    const u8 checks = g_jitTranslation.JitEmittedChecks;
    const bool done = modrm >= 0xC0 ? RegisterForm(insn, modrm) : MemoryForm(insn, modrm);
    if (!done) g_jitTranslation.JitEmittedChecks = checks;
    return done;
}

}  // namespace jit
