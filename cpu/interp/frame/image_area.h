// Guest-memory images at the decoded memory operand (X86Operand): the x87
// environment and state images, FXSAVE and XSAVE areas. Each field is its
// own fully checked access at operand + at: segment:offset outside 64-bit
// code (the offset wraps at 4 GB), the 64-bit linear address in it. Every
// access answers false after it queued its fault.
#pragma once

#include "foundation/types.h"

namespace x86image {

bool ReadWord(u32 at, u16* out);
bool ReadDword(u32 at, u32* out);
bool ReadQword(u32 at, u64* out);
bool ReadTword(u32 at, u8* out);
bool ReadOword(u32 at, u8* out);
bool WriteWord(u32 at, u16 value);
bool WriteDword(u32 at, u32 value);
bool WriteQword(u32 at, u64 value);
bool WriteTword(u32 at, const u8* bytes);
bool WriteOword(u32 at, const u8* bytes);

// The linear address of the operand (segment base + offset outside 64-bit
// code) for the alignment tests.
u64 OperandLinear();

}  // namespace x86image
