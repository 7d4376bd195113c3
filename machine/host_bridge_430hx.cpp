/*
 * Adds the 430HX registers as one table-driven level over the 430FX bridge. The level template
 * searches this table before passing an access down, so a row here hides a 430FX register at the
 * same offset. Later family members inherit the level, which is why WriteMaskFor looks at the
 * model.
 */
#include "machine/host_bridge_430hx.h"

namespace emu {

namespace {

const CNorthBridge430Fx::HeaderRules k430HxHeader = {0x0102, 0x0004, 0x0200, 0x7000};

}  // namespace

const CNorthBridge430Fx::ChipRegister CNorthBridge430Hx::kRegisters[kRegisterCount] = {
    {0x4F, 1, 0, 0x00, 0x84, Rule::kMask},
    // 92h reads the 4Fh byte and ignores writes.
    {0x92, 1, 0, 0x00, 0x00, Rule::kDrop},
    {0x50, 1, 1, 0x00, 0xFD, Rule::kMask},
    {0x56, 1, 2, 0x00, 0x1F, Rule::kMask},
    {0x60, 1, 3, 0x02, 0xFF, Rule::kMask},
    {0x61, 1, 4, 0x02, 0xFF, Rule::kMask},
    {0x62, 1, 5, 0x02, 0xFF, Rule::kMask},
    {0x63, 1, 6, 0x02, 0xFF, Rule::kMask},
    {0x64, 1, 7, 0x02, 0xFF, Rule::kMask},
    {0x65, 1, 8, 0x02, 0xFF, Rule::kMask},
    {0x66, 1, 9, 0x02, 0xFF, Rule::kMask},
    {0x67, 1, 10, 0x02, 0xFF, Rule::kMask},
    // 90h error command: the mask depends on the family member.
    {0x90, 1, 11, 0x00, 0x87, Rule::kMask},
    {0x91, 1, 12, 0x00, 0xFF, Rule::kMask},
};

CNorthBridge430Hx::CNorthBridge430Hx() {
    SetName("NBHX39I");
    model = kModel430Hx;
}

CNorthBridge430Hx::~CNorthBridge430Hx() = default;

CNorthBridge430Fx::Level CNorthBridge430Hx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs430Hx, static_cast<int>(sizeof(regs430Hx))};
}

// A write of FFh to 90h stores 87h on a 430HX, 1Bh on a 440FX and FBh on higher members that use
// this row. Testing the row's address as well as its offset leaves another level's 90h row to the
// root's rule.
u64 CNorthBridge430Hx::WriteMaskFor(const ChipRegister& reg) const {
    if (IsInTable(reg, kRegisters, kRegisterCount) && reg.offset == 0x90) {
        return model < kModel440Fx ? 0x87 : model == kModel440Fx ? 0x1B : 0xFB;
    }
    return CNorthBridge430Fx::WriteMaskFor(reg);
}

bool CNorthBridge430Hx::MaskHeaderWrite(u32 offset, u32, u64* oldValue, u8* header) {
    ApplyHeaderRules(k430HxHeader, offset, oldValue, header);
    return false;
}

}  // namespace emu
