#include "jit/onebyte/escapes.h"

#include "cpu/paging/paging.h"
#include "jit/onebyte/driver.h"

namespace jit {

// Of the 0F map only its ModRM groups 0F 00, 0F 01 and 0F BA are handed
// on, to the group translator; the rest is not built yet.
bool JitTranslate0FOpcode(JitInsn& insn, bool* endBefore) {
    *endBefore = false;
    u8 opcode;
    if (!PageFetchCodeByte(opcode)) return true;  // the fault is queued
    u32 group = 0;
    switch (opcode) {
    case 0x00: group = 0x68; break;
    case 0x01: group = 0x78; break;
    case 0xBA: group = 0x80; break;
    default: *endBefore = !insn.firstInBlock; return false;
    }
    // 0F BA is an 80386 instruction.
    if (opcode == 0xBA && g_x86.CpuModelCode <= 0x2FFF) {
        *endBefore = !insn.firstInBlock;
        return false;
    }
    u8 modrm;
    if (!PageFetchCodeByte(modrm)) return true;
    return JitTranslateZeroFGroup(insn, opcode, modrm, insn.selector | group, endBefore);
}

// Not built yet: nothing is translated, the driver ends the block before
// the instruction or leaves it to the interpreter.
bool JitTranslateX87Opcode(JitInsn& insn, bool* endBefore) {
    *endBefore = !insn.firstInBlock;
    return false;
}

}  // namespace jit
