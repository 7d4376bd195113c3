// The one-byte map's pushes and pops of registers, immediates, segment
// registers and flags, POP r/m, PUSHA/POPA, ENTER and LEAVE. Every push and
// pop is one bracketed call of a stack slot of SS or of a whole-instruction
// routine, the value passing through X86Operand.value; in 64-bit code a
// register's qword push or pop first tries the stack cache's hit inline
// (jit/speed/inline_hits.h). Each instruction stands first in its block and
// the call ends the block (a register's push or pop may stand inside one
// while memory inside blocks is on); a fault restarts the instruction with
// the stack pointer as it was.
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/emit/helpers64.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"
#include "jit/speed/block_memory.h"
#include "jit/speed/inline_hits.h"

namespace jit {

namespace {

using reg::eax;
using reg::rax;

const Cell kValue = JIT_CELL(X86Operand.value);
const Cell kRsp = JIT_CELL(X86Gpr[kRegRsp]);
// The stack pointer of before the pop, and the one the pop reached, while
// the second step of a pop runs.
const Cell kSavedRsp = JIT_CELL(X86JumpTarget);
const Cell kPoppedRsp = JIT_CELL(JitScratchQword);

bool Before286() { return g_x86.CpuModelCode <= 0x1FFF; }

// Bytes one push or pop moves: 2 with the 16-bit operand size, 8 in 64-bit
// code otherwise, else 4.
u8 StackWidth(const JitInsn& insn) { return insn.selector == kSizeCode16 ? 2 : insn.longMode ? 8 : 4; }

// What every stack instruction tests first: true, with the step's answer,
// when the class is off, a LOCK prefix leaves the #UD to the interpreter,
// or the instruction is not first in its block.
bool Leaves(JitInsn& insn, JitStepResult* result) {
    if (JitClassDisabled(JitClass::Stack) || JitLocked()) {
        *result = JitLeaveToInterpreter(insn);
        return true;
    }
    if (!insn.firstInBlock) {
        *result = JitStepResult::Refused;
        return true;
    }
    return false;
}

void Copy(Emitter& e, Cell to, Cell from, u8 width) {
    const Reg r{reg::kRax, width};
    e.Mov(r, Rm(from));
    e.Mov(Rm(to), r);
}

// A register takes a popped value as the interpreter stores it: a word
// keeps bits 16-63, a dword clears bits 32-63.
void StoreRegister(Emitter& e, Cell slot, Cell from, u8 width) {
    if (width == 2) {
        Copy(e, slot, from, 2);
        return;
    }
    e.Mov(width == 4 ? eax : rax, Rm(from));
    e.Mov(Rm(slot), rax);
}

const X86AccessorFn* PushSlot(u8 width) {
    return width == 2 ? &g_x86.X86SegSs.PushWord : width == 4 ? &g_x86.X86SegSs.PushDword : &g_x86.X86SegSs.PushQword;
}
const X86AccessorFn* PopSlot(u8 width) {
    return width == 2 ? &g_x86.X86SegSs.PopWord : width == 4 ? &g_x86.X86SegSs.PopDword : &g_x86.X86SegSs.PopQword;
}

// The routines that size themselves at run time read the operand-size
// override the instruction was decoded with.
void StoreSizePrefix(Emitter& e) {
    e.MovImm(Rm(JIT_CELL(X86OperandSizePrefix)), 1, static_cast<u8>(g_x86.X86OperandSizePrefix));
}

// ---- 50-57 PUSH r, 58-5F POP r: PUSH rSP pushes the value of before the
// push, POP rSP ends with the popped value.

// The slot call, behind the inline stack-cache hit; true when a pop asked
// toRax left its value in RAX. A push from `source` puts it into
// X86Operand.value first, on the slow path only where the hit stores it.
bool CallStackSlot(JitInsn& insn, u8 width, bool push, bool toRax = false, const Cell* source = nullptr) {
    const bool hitTakesSource = push && source != nullptr && !insn.longMode;
    if (source != nullptr && !hitTakesSource) Copy(*insn.e, kValue, *source, width);
    const JitInlineHit hit = JitBeginInlineHit(*insn.e, insn.longMode, &g_x86.X86SegSs, width,
                                               push ? JitHitKind::Push : JitHitKind::Pop, toRax,
                                               hitTakesSource ? source : nullptr);
    // On the slow path, or before the call where no hit was taken (a hit
    // given the source stores it).
    if (hitTakesSource) Copy(*insn.e, kValue, *source, width);
    // The push and pop routines move the stack pointer only past an access
    // that was not stopped: a checked call.
    JitCallSlotBracketed(*insn.e, push ? PushSlot(width) : PopSlot(width), true);
    JitEndInlineHit(*insn.e, hit);
    return hit.valueInRax;
}

// A register's push or pop may stand inside a block while memory inside
// blocks is on.
bool LeavesRegisterForm(JitInsn& insn, JitStepResult* result) {
    if (JitClassDisabled(JitClass::Stack) || JitLocked()) {
        *result = JitLeaveToInterpreter(insn);
        return true;
    }
    if (!JitTakesMemoryHere(insn)) {
        *result = JitStepResult::Refused;
        return true;
    }
    return false;
}

JitStepResult PushRegister(JitInsn& insn) {
    JitStepResult r;
    if (LeavesRegisterForm(insn, &r)) return r;
    insn.writesMemory = true;
    const u8 w = StackWidth(insn);
    const Cell source = JitRegisterSlot((insn.opcode & 7) | g_x86.X86RexB, 8);
    CallStackSlot(insn, w, true, false, &source);
    return JitStepResult::Translated;
}

JitStepResult PopRegister(JitInsn& insn) {
    JitStepResult r;
    if (LeavesRegisterForm(insn, &r)) return r;
    const u8 w = StackWidth(insn);
    const Cell slot = JitRegisterSlot((insn.opcode & 7) | g_x86.X86RexB, 8);
    if (CallStackSlot(insn, w, false, true)) {
        insn.e->Mov(Rm(slot), rax);
    } else {
        StoreRegister(*insn.e, slot, kValue, w);
    }
    return JitStepResult::Translated;
}

// ---- 06 0E 16 1E PUSH sreg (the selector zero-extended); 07 1F POP ES/DS

X86SegmentRegister& SegmentOf(u8 opcode) {
    switch (opcode >> 3) {
    case 0: return g_x86.X86SegEs;
    case 1: return g_x86.X86SegCs;
    case 2: return g_x86.X86SegSs;
    default: return g_x86.X86SegDs;
    }
}

JitStepResult PushSegment(JitInsn& insn) {
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    Emitter& e = *insn.e;
    const u8 w = StackWidth(insn);
    e.Movzx(eax, Rm(CellOf(&SegmentOf(insn.opcode).Selector)), 2);
    e.Mov(Rm(kValue), Reg{reg::kRax, w});
    JitCallSlotBracketed(e, PushSlot(w));
    return JitStepResult::Translated;
}

// A pop whose value a second routine stores: the stack pointer of before
// the pop is in force while that routine runs, the popped one only after
// it returned, so that a fault there restarts the instruction unpopped.
void SaveStackPointer(Emitter& e) { Copy(e, kSavedRsp, kRsp, 8); }
void RestoreStackPointer(Emitter& e) {
    Copy(e, kPoppedRsp, kRsp, 8);
    Copy(e, kRsp, kSavedRsp, 8);
}
void CommitStackPointer(Emitter& e) { Copy(e, kRsp, kPoppedRsp, 8); }

JitStepResult PopSegment(JitInsn& insn) {
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    Emitter& e = *insn.e;
    SaveStackPointer(e);
    JitCallSlotBracketed(e, PopSlot(StackWidth(insn)));
    RestoreStackPointer(e);
    // The load reads the selector (the low word of the popped element)
    // before anything else.
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), kValue);
    JitCallRoutineBracketed(e, AsRoutine(insn.opcode == 0x07 ? X86LoadEsFromOperand2 : X86LoadDsFromOperand2));
    CommitStackPointer(e);
    return JitStepResult::Translated;
}

// ---- 8F /0 POP r/m: the operand is decoded after the pop, so an address
// through rSP takes the raised stack pointer. /1-/7 are the interpreter's
// #UD.

JitStepResult PopRm(JitInsn& insn) {
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    Emitter& e = *insn.e;
    const u8 w = StackWidth(insn);
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return JitStepResult::Translated;
    if ((modrm & 0x38) != 0) return JitLeaveToInterpreter(insn);
    const bool memory = (modrm >> 6) != 3;
    if (memory) SaveStackPointer(e);
    JitCallSlotBracketed(e, PopSlot(w));
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, w, &segment)) return JitStepResult::Translated;
    if (!memory) {
        StoreRegister(e, CellOf(g_jitTranslation.X86RmOperandPtr), kValue, w);
        return JitStepResult::Translated;
    }
    insn.writesMemory = true;
    RestoreStackPointer(e);
    JitEmitOperandWrite(insn, segment, w);
    CommitStackPointer(e);
    return JitStepResult::Translated;
}

// ---- 68 PUSH Iz, 6A PUSH Ib: sign-extended to the element

template <bool kByte>
JitStepResult PushImmediate(JitInsn& insn) {
    if (insn.selector == kSizeCode16 && Before286()) return JitLeaveToInterpreter(insn);
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    const u8 w = StackWidth(insn);
    i64 value;
    if (kByte) {
        u8 v;
        if (!PageFetchCodeByte(v)) return JitStepResult::Translated;
        value = static_cast<i8>(v);
    } else if (w == 2) {
        u16 v;
        if (!PageFetchCodeWord(v)) return JitStepResult::Translated;
        value = static_cast<i16>(v);
    } else {
        u32 v;
        if (!PageFetchCodeDword(v)) return JitStepResult::Translated;
        value = static_cast<i32>(v);
    }
    if (w == 2) value = static_cast<u16>(value);
    else if (w == 4) value = static_cast<u32>(value);
    insn.e->MovImm(Rm(kValue), w, value);
    CallStackSlot(insn, w, true);
    return JitStepResult::Translated;
}

// ---- 60 PUSHA, 61 POPA (not before the 80186 class)

template <bool kPush>
JitStepResult PushPopAll(JitInsn& insn) {
    if (insn.selector == kSizeCode16 && Before286()) return JitLeaveToInterpreter(insn);
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    const bool word = insn.selector == kSizeCode16;
    const Routine routine = kPush ? AsRoutine(word ? X86PushaWord : X86PushaDword) : AsRoutine(word ? X86PopaWord : X86PopaDword);
    JitCallRoutineBracketed(*insn.e, routine);
    return JitStepResult::Translated;
}

// ---- 9C PUSHF, 9D POPF: the routines apply the mode's rules. In
// virtual-8086 mode below IOPL 3 they fault by design, so they stand at
// the head of their chain, where a fault is charged as the interpreter
// charges it. POPF may change TF, IF and the rest: nothing is chained
// behind it.

JitStepResult Pushf(JitInsn& insn) {
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    if (!insn.firstOfChain) return JitLeaveToInterpreter(insn);
    const u8 w = StackWidth(insn);
    JitEmitStorePointer(*insn.e, JIT_CELL(X86OperandPtr), JIT_CELL(X86Rflags));
    JitCallRoutineBracketed(*insn.e, AsRoutine(w == 2 ? X86PushfWord : w == 4 ? X86PushfDword : X86PushfQword));
    return JitStepResult::Translated;
}

JitStepResult Popf(JitInsn& insn) {
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    if (!insn.firstOfChain) return JitLeaveToInterpreter(insn);
    StoreSizePrefix(*insn.e);
    JitCallRoutineBracketed(*insn.e, AsRoutine(X86Popf));
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

// ---- C8 ENTER Iw, Ib; C9 LEAVE (not before the 80186 class)

JitStepResult Enter(JitInsn& insn) {
    if (Before286()) return JitLeaveToInterpreter(insn);
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    u16 size;
    u8 level;
    if (!PageFetchCodeWord(size) || !PageFetchCodeByte(level)) return JitStepResult::Translated;
    Emitter& e = *insn.e;
    const Cell frame = JIT_CELL(X86ImmediateBuffer);
    e.MovImm(Rm(frame), 2, size);
    e.MovImm(Rm(CellPlus(frame, 2)), 1, level);
    StoreSizePrefix(e);
    JitEmitStorePointer(e, JIT_CELL(X86OperandPtr), frame);
    JitEmitStorePointer(e, JIT_CELL(X86Operand2Ptr), CellPlus(frame, 2));
    JitCallRoutineBracketed(e, AsRoutine(X86EnterFromOperands));
    return JitStepResult::Translated;
}

JitStepResult Leave(JitInsn& insn) {
    if (Before286()) return JitLeaveToInterpreter(insn);
    JitStepResult r;
    if (Leaves(insn, &r)) return r;
    JitInlineHit hit;
    if (!insn.longMode && StackWidth(insn) == 4) hit = JitBeginInlineLeave32(*insn.e);
    // The routine alone reads the operand size: on the slow path with the
    // hit.
    StoreSizePrefix(*insn.e);
    JitCallRoutineBracketed(*insn.e, AsRoutine(X86Leave));
    JitEndInlineHit(*insn.e, hit);
    return JitStepResult::Translated;
}

// Opcodes that exist outside 64-bit code only (the interpreter's #UD there).
void SetLegacySteps(u32 opcode, JitOpcodeStep step) {
    for (u32 sel = 0; sel < 0x300; sel += 0x100) JitSetStep(false, sel | opcode, step);
}

}  // namespace

void JitRegisterStackSteps() {
    for (u32 op = 0x50; op <= 0x57; ++op) JitSetStepAllSizes(op, PushRegister);
    for (u32 op = 0x58; op <= 0x5F; ++op) JitSetStepAllSizes(op, PopRegister);
    for (u32 op : {0x06u, 0x0Eu, 0x16u, 0x1Eu}) SetLegacySteps(op, PushSegment);
    for (u32 op : {0x07u, 0x1Fu}) SetLegacySteps(op, PopSegment);
    SetLegacySteps(0x60, PushPopAll<true>);
    SetLegacySteps(0x61, PushPopAll<false>);
    JitSetStepAllSizes(0x68, PushImmediate<false>);
    JitSetStepAllSizes(0x6A, PushImmediate<true>);
    JitSetStepAllSizes(0x8F, PopRm);
    JitSetStepAllSizes(0x9C, Pushf);
    JitSetStepAllSizes(0x9D, Popf);
    JitSetStepAllSizes(0xC8, Enter);
    JitSetStepAllSizes(0xC9, Leave);
}

}  // namespace jit
