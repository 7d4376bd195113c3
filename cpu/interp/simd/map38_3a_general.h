// The forms of the three-byte maps on general registers and descriptors:
// CRC32 and MOVBE (0F 38 F0, F1; 66 is the operand-size prefix there) and
// INVEPT, INVVPID, INVPCID (66 0F 38 80-82). They make no control-register
// test.
#pragma once

#include "cpu/interp/simd/map38_3a.h"

namespace x86map38 {

bool Crc32Form(const X86ThreeByteRow& row, u32* cycles);
bool MovbeForm(const X86ThreeByteRow& row, u32* cycles);
bool InveptForm(const X86ThreeByteRow& row, u32* cycles);
bool InvvpidForm(const X86ThreeByteRow& row, u32* cycles);
bool InvpcidForm(const X86ThreeByteRow& row, u32* cycles);

inline constexpr X86ThreeByteRow kGeneralRows[] = {
    {kMap0F38 | 0xF0, kClassNone, X86SimdFeature::kMovbe, X86MapRegisters::kGeneral, 0, kFlagClassNoFlags, MovbeForm,
     nullptr, "MOVBE Gv,Mv", kMapSizePrefix},
    {kMap0F38 | 0xF1, kClassNone, X86SimdFeature::kMovbe, X86MapRegisters::kGeneral, 0, kFlagClassNoFlags, MovbeForm,
     nullptr, "MOVBE Mv,Gv", kMapSizePrefix},
    {kMap0F38 | 0xF0, kClassF2, X86SimdFeature::kSse42, X86MapRegisters::kGeneral, 1, kFlagClassNoFlags, Crc32Form,
     nullptr, "CRC32 Gy,Eb", kMapSizePrefix},
    {kMap0F38 | 0xF1, kClassF2, X86SimdFeature::kSse42, X86MapRegisters::kGeneral, 0, kFlagClassNoFlags, Crc32Form,
     nullptr, "CRC32 Gy,Ev", kMapSizePrefix},
    {kMap0F38 | 0x80, kClass66, X86SimdFeature::kVmx, X86MapRegisters::kGeneral, 16, kFlagClassNone, InveptForm,
     nullptr, "INVEPT"},
    {kMap0F38 | 0x81, kClass66, X86SimdFeature::kVmx, X86MapRegisters::kGeneral, 16, kFlagClassNone, InvvpidForm,
     nullptr, "INVVPID"},
    {kMap0F38 | 0x82, kClass66, X86SimdFeature::kInvpcid, X86MapRegisters::kGeneral, 16, kFlagClassNoFlags,
     InvpcidForm, nullptr, "INVPCID"},
};

}  // namespace x86map38
