// The string compares PCMPESTRI, PCMPESTRM, PCMPISTRI and PCMPISTRM: one
// core for the interpreter and translated code.
#pragma once

#include "foundation/types.h"

// Values of explicitLengths.
inline constexpr u8 kPcmpImplicitLengths = 0;  // PCMPISTRx: up to the first zero element
inline constexpr u8 kPcmpExplicitLengths = 1;  // PCMPESTRx: |EAX| and |EDX|
inline constexpr u8 kPcmpExplicitLengths64 = 2;  // PCMPESTRx with REX.W: |RAX| and |RDX|

// first and second: the two 16-byte operands; *imm8 the control byte. The
// lengths saturate at the element count. Writes CF, ZF, SF and OF by the
// result (PF and AF cleared, the other flags kept), and then RCX (the index,
// indexResult 1; bits 32-63 cleared) or XMM0 bits 0-127 (the mask). Every
// operand is read before anything is written, so either may be XMM0.
void X86PcmpStrCompare(const u8* first, const u8* second, const u8* imm8, u8 explicitLengths, u8 indexResult);
