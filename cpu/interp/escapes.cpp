// The escapes in their least form, until their interpreters exist: the 0F
// map reaches only the ModRM groups of 0F 00, 0F 01 and 0F BA; every other
// 0F opcode and every VEX escape raises #UD.
#include "cpu/interp/interp.h"
#include "cpu/paging/paging.h"

namespace {

// 0F 01 with these ModRM bytes is a group operation; the others belong to
// the 0F map itself.
bool IsGroup15Modrm(u8 modrm) {
    if (modrm <= 0xC0) return true;
    if ((modrm >= 0xC5 && modrm <= 0xC7) || (modrm >= 0xCC && modrm <= 0xCF)) return true;
    if (modrm == 0xD2 || modrm == 0xD3 || modrm == 0xD7) return true;
    if ((modrm >= 0xE0 && modrm <= 0xED) || (modrm >= 0xF0 && modrm <= 0xF7)) return true;
    return modrm == 0xFB || modrm >= 0xFD;
}

// Group operations charge only their group row: the 0F map's own entry
// comes on top.
void ChargeMapEntry(u8 second, u32* extraCycles) { *extraCycles += X86CycleTable[0x400 + second * 2u + 1]; }

}  // namespace

bool X86Interpret0FMap(u32 sizeCode, u32* extraCycles, i8, i8) {
    u8 second;
    if (!X86FetchCodeByte(second)) return false;
    u16 base = 0;
    X86ImmFetcher fetch = nullptr;
    u32 immSize = 0;
    bool group = false;
    u8 modrm = 0;
    if (second == 0x00 || second == 0x01 || second == 0xBA) {
        if (!X86FetchCodeByte(modrm)) return false;
        if (second == 0x00 && CpuModelCode > 0x1FFF) {
            base = static_cast<u16>(sizeCode | 0x68);
            fetch = X86FetchImm16Operand;
            immSize = 2;
            group = true;
        } else if (second == 0x01 && CpuModelCode > 0x1FFF && IsGroup15Modrm(modrm)) {
            base = static_cast<u16>(sizeCode + 0x78);
            fetch = sizeCode == kSizeCode16 ? X86FetchImm16Operand : X86FetchImm32Operand;
            immSize = sizeCode == kSizeCode16 ? 2 : 4;
            group = true;
        } else if (second == 0xBA && CpuModelCode > 0x2FFF) {
            base = static_cast<u16>(sizeCode | 0x80);
            fetch = X86FetchImm8Operand;
            immSize = 1;
            group = true;
        }
    }
    if (!group) {
        X86RaiseInvalidOpcode();
        return false;
    }
    if (!X86InterpretModrmGroup(modrm, base, extraCycles, fetch, immSize)) return false;
    X86Operand.memOperandFlag = 1;
    ChargeMapEntry(second, extraCycles);
    return true;
}

bool X86InterpretVex(u8, u32*, u8) {
    X86RaiseInvalidOpcode();
    return false;
}
