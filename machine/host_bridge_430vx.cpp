/*
 * Supplies the register table, name and model code that turn the 430FX bridge into a 430VX;
 * offsets without a row here, 57h and 60h-64h among them, are left to the 430FX level.
 */
#include "machine/host_bridge_430vx.h"

namespace emu {

const CNorthBridge430Fx::ChipRegister CNorthBridge430Vx::kRegisters[kRegisterCount] = {
    {0x4F, 1, 0, 0x00, 0x88, Rule::kMask},
    {0x50, 1, 1, 0x00, 0x08, Rule::kMask},
    {0x53, 1, 2, 0x14, 0x1F, Rule::kMask},
    {0x54, 2, 4, 0x0000, 0x01D8, Rule::kMask},
    {0x56, 1, 6, 0x52, 0x77, Rule::kMask},
    {0x67, 1, 7, 0x11, 0x11, Rule::kMask},
    {0x69, 1, 8, 0x03, 0x07, Rule::kMask},
    {0x70, 1, 9, 0x20, 0xFC, Rule::kMask},
    {0x73, 1, 10, 0x00, 0x03, Rule::kMask},
    {0x74, 1, 11, 0x0E, 0xFF, Rule::kMask},
    {0x78, 1, 12, 0x23, 0x3F, Rule::kMask},
};

CNorthBridge430Vx::CNorthBridge430Vx() {
    SetName("NBVX37I");
    // The root initializes model to the 430FX code; this body runs afterwards, so its value
    // stands.
    model = kModel430Vx;
}

CNorthBridge430Vx::~CNorthBridge430Vx() = default;

CNorthBridge430Fx::Level CNorthBridge430Vx::OwnLevel() {
    return {kRegisters, kRegisterCount, regs430Vx, static_cast<int>(sizeof(regs430Vx))};
}

}  // namespace emu
