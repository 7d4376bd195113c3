// The 0F-map translator's frame: the second byte, the interpreter's
// existence and gate rules, the hand-off of the groups 0F 00, 0F 01 and
// 0F BA to the group translator, the case of the byte, and the cycles of
// a translated instruction as the interpreter's 0F frame charges them.
// The FP/SIMD bytes (10-FE without a case here, 0F 38 and 0F 3A) go to
// the SIMD translator, 0F 0F to the 3DNow! translator.
#include "cpu/interp/map0f/map0f.h"

#include "cpu/paging/paging.h"
#include "jit/decode/guarded_reads.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/map0f/map0f.h"
#include "jit/onebyte/escapes.h"
#include "jit/onebyte/operands.h"
#include "jit/simd/simd.h"
#include "jit/speed/block_memory.h"

namespace jit {

namespace {

bool s_columnSet = false;
u8 s_column = 0;
// The instruction's cycles before its second byte (its prefixes).
u32 s_before = 0;
bool s_onCompletion = false;
u8 s_groupModrm = 0;

u8 ChargedColumn() { return s_columnSet ? s_column : g_jitTranslation.X86CycleKind; }

Jit0FCase CaseOf(u8 opcode) {
    if (opcode >= 0x80 && opcode <= 0x8F) return Jit0FJcc;
    if (opcode >= 0x40 && opcode <= 0x4F) return Jit0FCmov;
    if (opcode >= 0x90 && opcode <= 0x9F) return Jit0FSetcc;
    if (opcode >= 0xC8) return opcode <= 0xCF ? Jit0FBswap : nullptr;
    if (opcode >= 0x18 && opcode <= 0x1F) return Jit0FHintNop;
    switch (opcode) {
    case 0xB6:
    case 0xB7:
    case 0xBE:
    case 0xBF: return Jit0FMoveExtend;
    case 0xA3:
    case 0xAB:
    case 0xB3:
    case 0xBB: return Jit0FBitTest;
    case 0xBC:
    case 0xBD: return Jit0FBitScan;
    case 0xAF: return Jit0FImul;
    case 0xC0:
    case 0xC1: return Jit0FXadd;
    case 0xB0:
    case 0xB1: return Jit0FCmpxchg;
    case 0xA4:
    case 0xA5:
    case 0xAC:
    case 0xAD: return Jit0FDoubleShift;
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x34:
    case 0xA2: return Jit0FSystem;
    case 0x02:
    case 0x03: return Jit0FLarLsl;
    case 0x20:
    case 0x22: return Jit0FMoveControl;
    case 0x21:
    case 0x23: return Jit0FMoveDebug;
    case 0x0D: return Jit0FPrefetch;
    case 0x0E: return Jit0FFemms;
    case 0xA0:
    case 0xA8: return Jit0FPushFsGs;
    case 0xA1:
    case 0xA9: return Jit0FPopFsGs;
    case 0xB2:
    case 0xB4:
    case 0xB5: return Jit0FLoadFarPointer;
    case 0xC7: return Jit0FGroup9;
    case 0x0F: return [](JitInsn& insn, u8) { return JitTranslate3DNow(insn); };
    default: return nullptr;
    }
}

// Before the 80386 the map holds only the descriptor-table groups, LAR,
// LSL and CLTS.
bool ExistsBefore386(u8 opcode) { return opcode <= 0x03 || opcode == 0x06; }

JitStepResult Leave(JitInsn& insn, bool* endBefore) {
    *endBefore = !insn.firstInBlock;
    return JitStepResult::NotTranslated;
}

// The interpreter charges a completed 0F instruction the memory column of
// the one-byte 0F entry, the prefixes, and the second byte's entry of the
// form's column with the address cycles, at least 1 together. The driver
// adds the 0F entry's column of the decoded form and the instruction's
// extra cycles, which hold the prefixes (before) and the address cycles.
// A case whose routine charges on completion leaves out the least charge
// of 1, which the interpreter makes only for a completed instruction.
void AddCycles(JitInsn& insn, u8 opcode, u32 before) {
    const u16* table = g_x86.X86CycleTable;
    const u8 kind = g_jitTranslation.X86CycleKind;
    u32 part = insn.extraCycles - before + table[0x400 + 2u * opcode + ChargedColumn()];
    if (part == 0 && !s_onCompletion) part = 1;
    insn.extraCycles = before + part + table[0x0F * 2u + 1] - table[0x0F * 2u + kind];
}

}  // namespace

void Jit0FSetColumn(u8 column) {
    s_columnSet = true;
    s_column = column;
}

void Jit0FChargeOnCompletion(JitInsn& insn, u8 opcode) {
    const u32 part = insn.extraCycles - s_before + g_x86.X86CycleTable[0x400 + 2u * opcode + ChargedColumn()];
    insn.e->MovImm(Rm(JIT_CELL(JitCompletionCycles)), 4, part == 0 ? 1 : 0);
    s_onCompletion = true;
}

u8 Jit0FGroupModrm() { return s_groupModrm; }


bool JitTranslate0FOpcode(JitInsn& insn, bool* endBefore) {
    *endBefore = false;
    s_before = insn.extraCycles;
    u8 opcode;
    if (!PageFetchCodeByte(opcode)) return true;  // the fault is queued
    if (g_x86.CpuModelCode <= 0x2FFF && !ExistsBefore386(opcode)) {
        Leave(insn, endBefore);
        return false;
    }
    u32 group = 0;
    switch (opcode) {
    case 0x00: group = 0x68; break;
    case 0x01: group = 0x78; break;
    case 0xBA: group = 0x80; break;
    default: break;
    }
    if (group != 0) {
        u8 modrm;
        if (!PageFetchCodeByte(modrm)) return true;
        // SWAPGS and RDTSCP are register forms of the map's own.
        if (opcode != 0x01 || (modrm != 0xF8 && modrm != 0xF9))
            return JitTranslateZeroFGroup(insn, opcode, modrm, insn.selector | group, endBefore);
        s_groupModrm = modrm;
    }
    const X86TwoByteRow* row = X86TwoByteRowAt(insn.selector | opcode);
    Jit0FCase c = group != 0 ? Jit0FGroup7Register : CaseOf(opcode);
    // The rows of the interpreter's FP/SIMD group.
    if (c == nullptr && row != nullptr && row->gate == X86Gate::kMmx) c = JitTranslateTwoByteSimdOpcode;
    // LOCK on BTS, BTR, BTC, XADD and CMPXCHG with a memory operand gives
    // the code of the unlocked form (Jit0FDecode leaves their register
    // forms' #UD to the interpreter); elsewhere LOCK (the interpreter's #UD;
    // the control-register moves take it for CR8) and a shut gate (#UD) are
    // the interpreter's.
    const bool lockable = opcode == 0xAB || opcode == 0xB3 || opcode == 0xBB || opcode == 0xC0 || opcode == 0xC1 ||
                          opcode == 0xB0 || opcode == 0xB1;
    const bool lockRefused = JitLocked() && opcode != 0x20 && opcode != 0x22 && !lockable;
    if (c == nullptr || row == nullptr || lockRefused || (row->gate != X86Gate::kNone && !X86GateOpen(row->gate))) {
        Leave(insn, endBefore);
        return false;
    }
    s_columnSet = false;
    s_onCompletion = false;
    const JitStepResult r = c(insn, opcode);
    switch (r) {
    case JitStepResult::Translated:
        if (!g_x86.X86InstructionAborted) AddCycles(insn, opcode, s_before);
        return true;
    case JitStepResult::Refused: *endBefore = true; return false;
    default: *endBefore = false; return false;
    }
}

// ---- operands

bool Jit0FDecode(JitInsn& insn, u8 width, Jit0FOperand* op, JitStepResult* result, bool insideBlock) {
    if (!PageFetchCodeByte(op->modrm)) {
        *result = JitStepResult::Translated;  // the fetch fault is queued
        return false;
    }
    op->memory = (op->modrm >> 6) != 3;
    op->width = width;
    if (JitLocked() && !op->memory) {
        *result = JitLeaveToInterpreter(insn);
        return false;
    }
    if (op->memory && !(insideBlock ? JitTakesMemoryHere(insn) : insn.firstInBlock)) {
        *result = JitStepResult::Refused;
        return false;
    }
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, op->modrm, width, &segment)) {
        *result = JitStepResult::Translated;
        return false;
    }
    op->segment = segment;
    op->cell = CellOf(g_jitTranslation.X86RmOperandPtr);
    return true;
}

bool Jit0FReadToRax(JitInsn& insn, const Jit0FOperand& op) {
    if (!op.memory || !insn.longMode) {
        Jit0FRead(insn, op);
        return false;
    }
    return JitEmitOperandReadToRax(insn, op.segment, op.width);
}

// A dword source outside 64-bit code takes the guarded read.
void Jit0FRead(JitInsn& insn, const Jit0FOperand& op) {
    if (!op.memory) return;
    if (op.width == 4 && !insn.longMode) {
        JitEmitDwordRead(*insn.e, op.segment);
    } else {
        JitEmitOperandRead(insn, op.segment, op.width);
    }
}

void Jit0FWrite(JitInsn& insn, const Jit0FOperand& op) {
    if (!op.memory) return;
    insn.writesMemory = true;
    JitEmitOperandWrite(insn, op.segment, op.width);
}

void Jit0FRmwRead(JitInsn& insn, const Jit0FOperand& op) {
    if (!op.memory) return;
    insn.writesMemory = true;
    if (op.width == 8) {
        JitEmitRmwReadQword(insn);
    } else {
        JitEmitRmwRead(insn, op.segment, op.width);
    }
}

void Jit0FRmwWrite(JitInsn& insn, const Jit0FOperand& op) {
    if (!op.memory) return;
    if (op.width == 8) {
        JitEmitRmwWriteQword(insn);
    } else {
        JitEmitRmwWrite(insn, op.segment, op.width);
    }
}

}  // namespace jit
