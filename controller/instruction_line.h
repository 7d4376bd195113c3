// The current instruction as one console line: the disassembler's seven
// text columns laid out in their widths, cut with ".." when too long, and
// the linear PC in the address column when the disassembler left it empty.
#pragma once

#include "foundation/strings.h"
#include "foundation/types.h"

namespace emu {

// texts and widths: columns 0..6 as the disassembler gave them. Column 0
// is bracketed, columns 1, 3, 5 and 6 get one space before them, 2 and 4
// two. out is replaced.
void FormatInstructionColumns(const common::CStringBase* const texts[7], const i32 widths[7], u64 linearPc,
                              u64 addressMask, common::CNarrowString& out);

// Where a step over of the current instruction (length bytes, the
// disassembler's flag word: bit 0 decoded, bit 1 leaves the sequential
// order) stops: mode 1 runs until the linear PC reaches address, mode 0
// runs while it stays at address (one instruction). Unforced, only a
// decoded instruction that goes on at the next one (calls included) runs
// to it; forced, any instruction of known length does.
struct CStepOverTarget {
    i32 mode;
    u64 address;
};
CStepOverTarget ChooseStepOverTarget(i32 length, i32 flags, u64 linearPc, u64 addressMask, bool forced);

}  // namespace emu
