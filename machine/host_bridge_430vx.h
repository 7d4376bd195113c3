// Host bridge of the 430VX chipset: the 430FX registers plus 4Fh, 50h,
// 53h-56h, 67h, 69h, 70h, 73h, 74h and 78h. Its own 50h replaces the 430FX
// one; the 430FX header rules hold.
#pragma once

#include "machine/host_bridge.h"

namespace emu {

class CNorthBridge430Vx : public CNorthBridgeLevel<CNorthBridge430Vx, CNorthBridge430Fx, 0x7030, 0x01> {
public:
    CNorthBridge430Vx();
    ~CNorthBridge430Vx() override;

    // 430VX register bytes in their saved order: 4Fh, 50h, 53h, one spare
    // byte, 54h-55h, 56h, 67h, 69h, 70h, 73h, 74h, 78h, one spare byte.
    u8 regs430Vx[14] = {};

    static constexpr int kRegisterCount = 11;
    static const ChipRegister kRegisters[kRegisterCount];
    // This level's table and byte block.
    Level OwnLevel();
};

}  // namespace emu
