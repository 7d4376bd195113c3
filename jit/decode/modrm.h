// ModRM operand decoders for the translators. A decoder fetches the SIB
// byte and the displacement, and either names the guest register the
// operand is (mod 3: nothing emitted) or emits the operand's address
// computation and, when asked, the read of the operand into X86Operand.value
// through a call (the segment's read slot; the 64-bit forms the slot
// accessors that read X86Operand.linear). The decoded operand goes to
// g_jitTranslation (X86RmOperandPtr, X86CycleKind); the segment through
// `segment`.
//
// False when a code fetch faulted (the fault is queued); the translator
// then gives up the instruction. Nothing is emitted for that operand.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

namespace jit {

// 16-bit addressing; the byte form may read its displacement from the code
// bytes at run time (a live displacement). Address cycles go to *cycles.
bool JitDecodeModrm16Byte(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm16Word(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
// 32-bit addressing outside 64-bit code; a disp32 may go live.
bool JitDecodeModrm32Byte(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm32Word(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
// 64-bit code, 64-bit addressing (REX.B and REX.X apply; mod 0 rm 5 is
// RIP-relative).
bool JitDecodeModrm64Byte(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm64Word(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm64Dword(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm64Qword(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
// 64-bit code under the 67h prefix: 32-bit addressing, zero-extended.
bool JitDecodeModrm64Addr32Byte(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm64Addr32Word(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);
bool JitDecodeModrm64Addr32Dword(u8 modrm, u32* cycles, X86SegmentRegister** segment, bool emitRead);

}  // namespace jit
