// Which forms of the FP/SIMD group (0F 10-FE) the model has: the CPUID
// feature of each form by opcode and mandatory-prefix class, for a decoder
// that must know whether an encoding exists before it shows it. The
// packed-integer and SSE floating-point forms answer from their own rows
// (kPackedForms, kFpForms); the cases whose bodies choose their form in
// code answer from the gate rows here, which state the feature each body
// tests. Run-time state (CR0, CR4, XCR0, CPL) plays no part.
#pragma once

#include "foundation/types.h"

// prefixClass: the prefix flags & 0x0D; modrm: the form's ModRM byte
// (read by group 15 only). Opcodes without a case answer false.
bool X86SimdFormOnModel(u8 opcode, u8 prefixClass, u8 modrm);
