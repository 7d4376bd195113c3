// The translators the one-byte map hands instructions to: the ModRM
// groups, the 0F map and the x87 escapes. Each returns true when it
// translated the instruction; false when not, having set *endBefore when
// the instruction must start the next block instead (a later instruction
// of a block), else it is left to the interpreter.
#pragma once

#include "foundation/types.h"

namespace jit {

struct JitInsn;

// modrm: the ModRM byte, fetched by the caller. groupSelector: operand-size
// selector (0, 0x100, 0x200) OR the group code (00 for 80, 08 for 81, ...
// B8 for C1). Built in jit/groups/.
bool JitTranslateGroupOpcode(JitInsn& insn, u8 modrm, u32 groupSelector, bool* endBefore);
// The same for the 0F groups (0F 00, 0F 01, 0F BA: secondByte), charged as
// the interpreter's 0F map charges them.
bool JitTranslateZeroFGroup(JitInsn& insn, u8 secondByte, u8 modrm, u32 groupSelector, bool* endBefore);
bool JitTranslate0FOpcode(JitInsn& insn, bool* endBefore);
bool JitTranslateX87Opcode(JitInsn& insn, bool* endBefore);

}  // namespace jit
