// The group translator's entry: the group index from the ModRM byte and the
// caller's base, the case of the index, and the cycles of a translated
// instruction as the interpreter's group sites charge them.
#include "cpu/interp/frame/interp.h"
#include "jit/decode/translation_state.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/escapes.h"

namespace jit {

namespace {

// Rows by group base (the index AND F8h).
enum Row : u32 {
    kRow80 = 0x00, kRow81 = 0x08, kRow82 = 0x10, kRow83 = 0x18, kRowD0 = 0x20, kRowD1 = 0x28, kRowF6 = 0x30,
    kRowF7 = 0x38, kRowFF = 0x48, kRowFE = 0x50, kRow0F00 = 0x68, kRow0F01 = 0x78, kRow0FBA = 0x80, kRowD2 = 0xA0,
    kRowD3 = 0xA8, kRowC0 = 0xB0, kRowC1 = 0xB8,
};

JitGroupCase CaseOf(u32 index) {
    const u32 reg = JitGroupReg(index);
    switch (JitGroupRow(index & 0xFF)) {
    case kRow80:
    case kRow81:
    case kRow82:
    case kRow83: return JitGroupAluImmediate;
    case kRowD0:
    case kRowD1:
    case kRowD2:
    case kRowD3:
    case kRowC0:
    case kRowC1: return JitGroupShift;
    case kRowF6:
    case kRowF7: {
        static const JitGroupCase kUnary[8] = {JitGroupTestImmediate, JitGroupTestImmediate, JitGroupNot,
                                               JitGroupNeg,           JitGroupMultiply,      JitGroupMultiply,
                                               JitGroupDivide,        JitGroupDivide};
        return kUnary[reg];
    }
    case kRowFE: return reg <= 1 ? JitGroupIncDec : nullptr;
    case kRow0FBA: return reg >= 4 ? JitGroupBitTest : nullptr;
    case kRow0F00: return reg <= 5 ? JitGroupSystem : nullptr;
    case kRow0F01: return reg != 5 ? JitGroupSystem : nullptr;
    case kRowFF:
        if (reg <= 1) return JitGroupIncDec;
        if (reg == 2 || reg == 4) return JitGroupNearTransfer;
        if (reg == 3 || reg == 5) return JitGroupFarTransfer;
        if (reg == 6) return JitGroupPush;
        return nullptr;
    default: return nullptr;
    }
}

bool s_onCompletion = false;
// The second byte of a 0F group, -1 for the one-byte groups.
int s_secondByte = -1;

u32 GroupPair(u32 index) { return g_x86.X86CycleTable[0x200 + (index & 0xFF) * 2u + g_jitTranslation.X86CycleKind]; }
// The 0F map's column of its second byte, by the decoded form (0 for a
// one-byte group).
u32 SecondByteCycles(u8 kind) {
    return s_secondByte < 0 ? 0 : g_x86.X86CycleTable[0x400 + 2u * static_cast<u32>(s_secondByte) + kind];
}

// The interpreter charges a completed group instruction the memory column
// of its opcode, plus the group row's pair by the operand's form and the
// address cycles, at least 1 together (and for a 0F group the memory
// column of its second byte); the driver adds the opcode's column of the
// decoded form, so the difference is added here. A faulting one is
// charged its opcode's column of the decoded form (the memory column for a
// 0F group: the interpreter's map charges its 0F entry so), the pair, the
// address cycles (and the second byte's column of the decoded form).
void AddCycles(JitInsn& insn, u32 index) {
    const u16* table = g_x86.X86CycleTable;
    const u8 kind = g_jitTranslation.X86CycleKind;
    insn.extraCycles += GroupPair(index);
    if (s_onCompletion) {
        insn.extraCycles += SecondByteCycles(kind);
        if (s_secondByte >= 0)
            insn.extraCycles += static_cast<u32>(table[insn.opcode * 2u + 1]) - table[insn.opcode * 2u + kind];
        return;
    }
    if (insn.extraCycles == 0) insn.extraCycles = 1;
    insn.extraCycles += SecondByteCycles(1);
    insn.extraCycles += static_cast<u32>(table[insn.opcode * 2u + 1]) - table[insn.opcode * 2u + kind];
}

bool Translate(JitInsn& insn, u8 modrm, u32 groupSelector, bool* endBefore) {
    *endBefore = false;
    s_onCompletion = false;
    const u32 index = groupSelector + ((modrm >> 3) & 7);
    // Indices the interpreter has no body for raise #UD there.
    const JitGroupCase c = index < kGroupSlots && X86GroupBodyAt(index) != nullptr ? CaseOf(index) : nullptr;
    const JitStepResult r = c ? c(insn, modrm, index) : JitLeaveToInterpreter(insn);
    switch (r) {
    case JitStepResult::Translated:
        if (!g_x86.X86InstructionAborted) AddCycles(insn, index);
        return true;
    case JitStepResult::Refused: *endBefore = true; return false;
    default: return false;
    }
}

}  // namespace

u32 JitGroupCompletionCycles(JitInsn& insn, u32 index, u32 extra) {
    const u16* table = g_x86.X86CycleTable;
    const u8 kind = g_jitTranslation.X86CycleKind;
    // A 0F group's block share holds its opcode's memory column already.
    u32 rest = extra;
    if (s_secondByte < 0) rest += static_cast<u32>(table[insn.opcode * 2u + 1]) - table[insn.opcode * 2u + kind];
    rest += SecondByteCycles(1) - SecondByteCycles(kind);
    if (insn.extraCycles + GroupPair(index) == 0) ++rest;
    s_onCompletion = true;
    return rest;
}

void JitGroupStoreCompletionCycles(JitInsn& insn, u32 cycles) {
    insn.e->MovImm(Rm(JIT_CELL(JitCompletionCycles)), 4, static_cast<i32>(cycles));
}

void JitGroupChargeOnCompletion(JitInsn& insn, u32 index, u32 extra) {
    JitGroupStoreCompletionCycles(insn, JitGroupCompletionCycles(insn, index, extra));
}

bool JitTranslateGroupOpcode(JitInsn& insn, u8 modrm, u32 groupSelector, bool* endBefore) {
    s_secondByte = -1;
    return Translate(insn, modrm, groupSelector, endBefore);
}

bool JitTranslateZeroFGroup(JitInsn& insn, u8 secondByte, u8 modrm, u32 groupSelector, bool* endBefore) {
    s_secondByte = secondByte;
    const bool done = Translate(insn, modrm, groupSelector, endBefore);
    s_secondByte = -1;
    return done;
}

}  // namespace jit
