// The operand steps the group cases share.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/paging/paging.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/guarded_reads.h"
#include "jit/decode/immediates.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"
#include "jit/groups/groups.h"
#include "jit/onebyte/operands.h"
#include "jit/speed/block_memory.h"

namespace jit {

bool JitGroupDecode(JitInsn& insn, u8 modrm, u8 width, JitGroupOperand* op, JitStepResult* result) {
    op->memory = (modrm >> 6) != 3;
    op->width = width;
    if (op->memory && !JitTakesMemoryHere(insn)) {
        *result = JitStepResult::Refused;
        return false;
    }
    X86SegmentRegister* segment = nullptr;
    if (!JitDecodeRm(insn, modrm, width, &segment)) {
        *result = JitStepResult::Translated;  // the fetch fault is queued
        return false;
    }
    op->segment = segment;
    op->cell = CellOf(g_jitTranslation.X86RmOperandPtr);
    return true;
}

void JitGroupRmwRead(JitInsn& insn, const JitGroupOperand& op) {
    if (!op.memory) return;
    insn.writesMemory = true;
    JitEmitRmwRead(insn, op.segment, op.width);
}

void JitGroupRmwWrite(JitInsn& insn, const JitGroupOperand& op) {
    if (!op.memory) return;
    JitEmitRmwWrite(insn, op.segment, op.width);
}

void JitGroupRead(JitInsn& insn, const JitGroupOperand& op) {
    if (!op.memory) return;
    if (op.width == 4 && !insn.longMode) {
        JitEmitDwordRead(*insn.e, op.segment);
    } else {
        JitEmitOperandRead(insn, op.segment, op.width);
    }
}

Rm JitGroupReadOperand(JitInsn& insn, const JitGroupOperand& op) {
    if (!op.memory || (op.width == 4 && !insn.longMode)) {
        JitGroupRead(insn, op);
        return Rm(op.cell);
    }
    if (JitEmitOperandReadToRax(insn, op.segment, op.width)) return Rm(Reg{reg::kRax, op.width});
    return Rm(op.cell);
}

bool JitGroupImmediate(u8 bytes, bool signExtend, u8 width, i64* value) {
    u64 v;
    if (bytes == 1) {
        u8 b;
        if (!PageFetchCodeByte(b)) return false;
        v = signExtend ? static_cast<u64>(static_cast<i64>(static_cast<i8>(b))) : b;
    } else if (bytes == 2) {
        u16 w;
        if (!PageFetchCodeWord(w)) return false;
        v = w;
    } else {
        u32 d;
        if (!PageFetchCodeDword(d)) return false;
        v = width == 8 ? static_cast<u64>(static_cast<i64>(static_cast<i32>(d))) : d;
    }
    // Cut to the operand width: the emitter takes a value that fits it.
    if (width < 8) v &= (1ull << (width * 8)) - 1;
    *value = static_cast<i64>(v);
    return true;
}

bool JitGroupLiveImmediate(u8 bytes, bool signExtend, u8 width, i64* value, const u8** host) {
    *host = nullptr;
    bool stored = false;
    const bool fetched = bytes == 1   ? JitFetchImm8Operand(true, &stored)
                         : bytes == 2 ? JitFetchImm16Operand(true, &stored)
                                      : JitFetchImm32Operand(true, &stored);
    if (!fetched) return false;
    if (!stored) {
        *host = static_cast<const u8*>(g_jitTranslation.JitImmSource);
        *value = 0;
        return true;
    }
    u64 v = 0;
    std::memcpy(&v, g_x86.X86ImmediateBuffer, bytes);
    if (signExtend && bytes == 1) v = static_cast<u64>(static_cast<i64>(static_cast<i8>(v)));
    if (width < 8) v &= (1ull << (width * 8)) - 1;
    *value = static_cast<i64>(v);
    return true;
}

void JitEmitLoadLiveImmediate(Emitter& e, Reg dst, const u8* host, u8 bytes, bool signExtend) {
    // The address in dst itself: RAX may hold the operand.
    e.Movabs(Q(dst.code), reinterpret_cast<u64>(host));
    const Mem at{static_cast<i8>(dst.code)};
    const Reg wide{dst.code, 4};
    if (bytes == 4) {
        e.Mov(wide, Rm(at));
    } else if (signExtend) {
        e.Movsx(wide, Rm(at), bytes);
    } else {
        e.Movzx(wide, Rm(at), bytes);
    }
}

void JitCopyQword(Emitter& e, Cell to, Cell from) {
    e.Mov(reg::rax, Rm(from));
    e.Mov(Rm(to), reg::rax);
}

}  // namespace jit
