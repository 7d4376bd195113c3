/*
 * Adds the 440FX registers as a level over the 430HX, which itself sits on the 430FX. Lookup runs
 * in that order, so a row here decides its offset before the lower tables see it. The 440LX and
 * 440BX build on this level in turn.
 */
#include "machine/host_bridge_440fx.h"

namespace emu {

namespace {

const CNorthBridge430Fx::HeaderRules k440FxHeader = {0x0140, 0x0006, 0x0280, 0xF800};

}  // namespace

// Without the 4Fh and 92h rows, those accesses would reach the 430HX level and its stored byte.
// The word at 50h resets to 04h in 50h and 02h in 51h.
const CNorthBridge430Fx::ChipRegister CNorthBridge440Fx::kRegisters[kRegisterCount] = {
    {0x4F, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x92, 1, 0, 0xFF, 0x00, Rule::kHidden},
    {0x50, 2, 0, 0x0204, 0xC374, Rule::kMask},
    {0x52, 1, 2, 0x00, 0xFF, Rule::kMask},
    {0x53, 1, 3, 0x80, 0xFF, Rule::kMask},
    {0x54, 1, 4, 0x00, 0x82, Rule::kMask},
    {0x55, 2, 6, 0x0000, 0xFFFF, Rule::kMask},
    // 57h DRAM control: the mask depends on the family member.
    {0x57, 1, 8, 0x01, 0x77, Rule::kMask},
    {0x58, 1, 9, 0x10, 0x7F, Rule::kMask},
    {0x68, 1, 10, 0x00, 0xC0, Rule::kMask},
    {0x70, 1, 11, 0x00, 0xF8, Rule::kMask},
    {0x71, 1, 12, 0x10, 0x1F, Rule::kMask},
    {0x93, 1, 13, 0x00, 0x0F, Rule::kMask},
};

CNorthBridge440Fx::CNorthBridge440Fx() {
    SetName("NBFX41I");
    model = kModel440Fx;
}

CNorthBridge440Fx::~CNorthBridge440Fx() = default;

CNorthBridge430Fx::Level CNorthBridge440Fx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs440Fx, static_cast<int>(sizeof(regs440Fx))};
}

// FFh written to this table's 57h stores 37h on a 440LX and 77h otherwise. Other rows pass to the
// 430HX, which picks the mask for its 90h.
u64 CNorthBridge440Fx::WriteMaskFor(const ChipRegister& reg) const {
    if (IsInTable(reg, kRegisters, kRegisterCount) && reg.offset == 0x57) return model == kModel440Lx ? 0x37 : 0x77;
    return CNorthBridge430Hx::WriteMaskFor(reg);
}

bool CNorthBridge440Fx::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    ApplyHeaderRules(k440FxHeader, offset, oldValue, header);
    return false;
}

}  // namespace emu
