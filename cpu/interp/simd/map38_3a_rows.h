// Every fragment of three-byte rows; the dispatch table is built from this
// list at compile time (cpu/interp/simd/map38_3a_frame.cpp). A (value, class)
// no row names is #UD.
#pragma once

#include <span>

#include "cpu/interp/simd/map38_3a.h"
#include "cpu/interp/simd/map38_3a_general.h"
#include "cpu/interp/simd/sse4_rows.h"
#include "cpu/interp/simd/ssse3_rows.h"

// The encodings that are #UD on every model whatever the prefix: the AES
// instructions, ADCX/ADOX, the SHA instructions.
inline constexpr u8 kAnyClass = kClassNone | kClass66 | kClassF2 | kClassF3;
// Each row joins the four prefix classes in kAnyClass, so one row claims its opcode for no prefix,
// 66, F2 and F3 alike. Both function pointers are null, so a row has nothing to call and kNever
// has to turn the encoding away first. A working form for one of these opcodes would claim a
// (value, class) pair already taken here; its class has to leave the reserved row.
inline constexpr X86ThreeByteRow kThreeByteReservedRows[] = {
    {kMap0F38 | 0xC8, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA1NEXTE"},
    {kMap0F38 | 0xC9, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA1MSG1"},
    {kMap0F38 | 0xCA, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA1MSG2"},
    {kMap0F38 | 0xCB, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA256RNDS2"},
    {kMap0F38 | 0xCC, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA256MSG1"},
    {kMap0F38 | 0xCD, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA256MSG2"},
    {kMap0F38 | 0xDB, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESIMC"},
    {kMap0F38 | 0xDC, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESENC"},
    {kMap0F38 | 0xDD, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESENCLAST"},
    {kMap0F38 | 0xDE, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESDEC"},
    {kMap0F38 | 0xDF, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESDECLAST"},
    {kMap0F38 | 0xF6, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "ADCX/ADOX"},
    {kMap0F3A | 0xCC, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "SHA1RNDS4"},
    {kMap0F3A | 0xDF, kAnyClass, X86SimdFeature::kNever, X86MapRegisters::kGeneral, 0, 0, nullptr, nullptr, "AESKEYGENASSIST"},
};

// The spans view the fragments' own arrays and take their lengths from the array types, so a row
// added to a listed fragment needs no change here, while a new fragment has to be listed. Rows are
// told apart by value and class together: 0F 38 F0 stands in kGeneralRows as MOVBE without a
// prefix and as CRC32 with F2.
inline constexpr std::span<const X86ThreeByteRow> kThreeByteFragments[] = {
    kThreeByteReservedRows,
    x86ssse3::kRows,
    x86sse4::kRows,
    x86map38::kGeneralRows,
};
