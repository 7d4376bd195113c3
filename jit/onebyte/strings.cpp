// The one-byte map's string instructions MOVS, CMPS, STOS, LODS, SCAS, INS
// and OUTS, single and repeated. Every element is a routine's: the one-
// element routines and, for MOVS, STOS, LODS, INS and OUTS, the repeat
// routines that do as many elements as the budget allows. A repeat with
// elements left moves RIP and the runner's position back onto the
// instruction, so the same chain runs again from the runner; CMPS and SCAS
// do one element per run and test the count and ZF in the code. Each
// stands first in its block; a repeat only as the head of its chain, and
// nothing is chained behind it. With memory inside blocks REP MOVS and
// REP STOS stand anywhere in a block, which goes on
// behind them when their chunk left no element; with elements left the
// block's repeat exit leaves the chain (block_memory.h).
#include "cpu/core/code_cache.h"
#include "cpu/system/system.h"
#include "cpu/interp/onebyte/translated_routines.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"
#include "jit/switches.h"
#include "jit/speed/block_memory.h"

namespace jit {

namespace {

using Element = bool (*)();

enum Op : u8 { kMovs, kCmps, kStos, kLods, kScas, kIns, kOuts };

// By operation, element (byte, word, dword, qword) and address size (16,
// 32, 64). No qword form has 16-bit addresses (qwords exist in 64-bit code
// only), INS and OUTS have no qword forms.
#define JIT_ELEMENTS(op)                                                     \
    {{X86##op##bA16, X86##op##bA32, X86##op##bA64},                          \
     {X86##op##wA16, X86##op##wA32, X86##op##wA64},                          \
     {X86##op##dA16, X86##op##dA32, X86##op##dA64},                          \
     {X86##op##qA32, X86##op##qA32, X86##op##qA64}}
#define JIT_PORT_ELEMENTS(op)                                                \
    {{X86##op##bA16, X86##op##bA32, X86##op##bA64},                          \
     {X86##op##wA16, X86##op##wA32, X86##op##wA64},                          \
     {X86##op##dA16, X86##op##dA32, X86##op##dA64},                          \
     {nullptr, nullptr, nullptr}}
const Element kSingle[7][4][3] = {JIT_ELEMENTS(Movs), JIT_ELEMENTS(Cmps), JIT_ELEMENTS(Stos), JIT_ELEMENTS(Lods),
                                  JIT_ELEMENTS(Scas), JIT_PORT_ELEMENTS(Ins), JIT_PORT_ELEMENTS(Outs)};
const Element kRepeated[7][4][3] = {JIT_ELEMENTS(RepMovs),      {},
                                    JIT_ELEMENTS(RepStos),      JIT_ELEMENTS(RepLods),
                                    {},                         JIT_PORT_ELEMENTS(RepIns),
                                    JIT_PORT_ELEMENTS(RepOuts)};
#undef JIT_ELEMENTS
#undef JIT_PORT_ELEMENTS

Op OperationOf(u8 opcode) {
    switch (opcode) {
    case 0xA4:
    case 0xA5: return kMovs;
    case 0xA6:
    case 0xA7: return kCmps;
    case 0xAA:
    case 0xAB: return kStos;
    case 0xAC:
    case 0xAD: return kLods;
    case 0xAE:
    case 0xAF: return kScas;
    case 0x6C:
    case 0x6D: return kIns;
    default: return kOuts;
    }
}

// The element: bytes for the even opcodes, else the operand size (INS and
// OUTS take a dword with REX.W).
u32 ElementIndex(const JitInsn& insn, Op op) {
    if ((insn.opcode & 1) == 0) return 0;
    if (insn.selector == kSizeCode16) return 1;
    if (insn.selector == kSizeCode32 || op == kIns || op == kOuts) return 2;
    return 3;
}

u32 AddressIndex() { return g_x86.X86AddressSize == 0 ? 0 : g_x86.X86AddressSize < 0 ? 1 : 2; }
u8 AddressBytes() { return g_x86.X86AddressSize == 0 ? 2 : g_x86.X86AddressSize < 0 ? 4 : 8; }

bool ReadsSource(Op op) { return op == kMovs || op == kCmps || op == kLods || op == kOuts; }

// The data segment (DS or the override) as the source.
void StoreSourceSegment(Emitter& e) { JitEmitStoreSegment(e, g_x86.X86DefaultDataSegment); }

const Cell kCount = JIT_CELL(X86Gpr[kRegRcx]);

// RIP and the runner's position back by the instruction's length: the
// runner's advance lands on the instruction again.
void EmitRewind(JitInsn& insn) {
    Emitter& e = *insn.e;
    const u32 length = JitInsnLength(insn);
    e.Sub(Rm(JIT_CELL(JitCodePos)), 4, length);
    const bool big = (g_x86.X86SegCs.Attributes & kSegBig) != 0;
    e.Sub(Rm(JIT_CELL(X86Rip)), insn.longMode ? 8 : big ? 4 : 2, length);
}

// A dword decrement of ECX clears bits 32-63, as the interpreter's does.
void EmitDecrementCount(Emitter& e, u8 bytes) {
    if (bytes == 4) {
        e.Mov(reg::eax, Rm(kCount));
        e.Sub(Rm(reg::eax), 4, 1);
        e.Mov(Rm(kCount), reg::rax);
        return;
    }
    e.Dec(Rm(kCount), bytes);
}

JitStepResult StringStep(JitInsn& insn) {
    const Op op = OperationOf(insn.opcode);
    const bool port = op == kIns || op == kOuts;
    if (JitClassDisabled(JitClass::String) || JitLocked()) return JitLeaveToInterpreter(insn);
    // The 8086 class has neither INS nor OUTS; the dword forms were never
    // valid there either, and are the interpreter's.
    if (port && g_x86.CpuModelCode <= 0x1FFF) return JitLeaveToInterpreter(insn);
    Emitter& e = *insn.e;
    const u32 element = ElementIndex(insn, op);
    const u32 address = AddressIndex();
    const u8 countBytes = AddressBytes();
    const X86Insn& prefixes = insn.prefixes;
    // The first backward REP MOVSD since reset drops the code of the other
    // pages when it is translated (below), so it heads its chain.
    const bool backwardMovsd = op == kMovs && element == 2 && insn.selector == kSizeCode32 &&
                               (g_x86.X86Rflags & 0x400) && !g_x86.X86BackwardRepMovsdSeen;
    if (prefixes.repSeen && (op == kMovs || op == kStos) && !backwardMovsd &&
        JitTakesCallsHere(insn)) {
        insn.writesMemory = true;
        if (ReadsSource(op)) StoreSourceSegment(e);
        g_jitTranslation.X86CycleKind = 1;
        // The routine sizes its chunk by the budget the interpreter's body
        // would see.
        JitCallBudgetRoutineBracketed(insn, AsRoutine(kRepeated[op][element][address]));
        e.Cmp(Rm(kCount), countBytes, 0);
        e.Jcc(Cond::Ne, JitRepeatExit(e), Reach::Near);
        return JitStepResult::Translated;
    }
    if (!insn.firstInBlock) return JitStepResult::Refused;
    // The routines size their runs and charge their elements by the
    // budget, which the interpreter has charged the prefixes by then.
    JitChargePrefixesNow(insn);
    if (!prefixes.repSeen) {
        if (ReadsSource(op)) StoreSourceSegment(e);
        if (op == kStos || op == kMovs || op == kIns) insn.writesMemory = true;
        JitCallRoutineBracketed(e, AsRoutine(kSingle[op][element][address]));
        if (port) {
            e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
            g_x86.JitBlockMayContinue = 0;
        }
        return JitStepResult::Translated;
    }
    // A repeat runs again from the runner, which only a chain's head does.
    if (!insn.firstOfChain) return JitLeaveToInterpreter(insn);
    insn.writesMemory = true;
    const Label done = e.NewLabel();
    if (op == kCmps || op == kScas) {
        // A count of 0 compares nothing and leaves the flags.
        e.Cmp(Rm(kCount), countBytes, 0);
        e.Jcc(Cond::E, done, Reach::Near);
        if (op == kCmps) StoreSourceSegment(e);
        JitCallRoutineBracketed(e, AsRoutine(kSingle[op][element][address]));
        EmitDecrementCount(e, countBytes);
        e.Jcc(Cond::E, done, Reach::Near);
        // REPE goes on while ZF is set, REPNE while it is clear; the last
        // repeat prefix decides.
        e.Test(Rm(JIT_CELL(X86Rflags)), 1, 0x40);
        e.Jcc(prefixes.repState == 1 ? Cond::Ne : Cond::E, done, Reach::Near);
    } else {
        if (ReadsSource(op)) StoreSourceSegment(e);
        if (backwardMovsd) {
            // The first backward REP MOVSD since reset drops the
            // translated code of the other pages.
            g_x86.X86BackwardRepMovsdSeen = 1;
            JitFlushCodeCache();
        }
        g_jitTranslation.X86CycleKind = 1;
        JitCallRoutineBracketed(e, AsRoutine(kRepeated[op][element][address]));
        if (port) e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
        e.Cmp(Rm(kCount), countBytes, 0);
        e.Jcc(Cond::E, done, Reach::Near);
    }
    EmitRewind(insn);
    e.Bind(done);
    g_x86.JitBlockMayContinue = 0;
    return JitStepResult::Translated;
}

}  // namespace

void JitRegisterStringSteps() {
    for (u32 op : {0xA4u, 0xA5u, 0xA6u, 0xA7u, 0xAAu, 0xABu, 0xACu, 0xADu, 0xAEu, 0xAFu, 0x6Cu, 0x6Du, 0x6Eu, 0x6Fu})
        JitSetStepAllSizes(op, StringStep);
}

}  // namespace jit
