// Host bridge of the 430TX chipset: the 430FX registers plus 4Fh, 50h,
// 53h-57h, six DRAM row boundaries (60h-65h), 67h, 70h, 71h and 79h. Its
// own 50h, 57h and 60h-65h replace the 430FX ones; the 430FX header rules
// hold.
#pragma once

#include "machine/host_bridge.h"

namespace emu {

class CNorthBridge430Tx : public CNorthBridgeLevel<CNorthBridge430Tx, CNorthBridge430Fx, 0x7100, 0x01> {
public:
    CNorthBridge430Tx();
    ~CNorthBridge430Tx() override;

    // 430TX register bytes in their saved order: 4Fh, 50h, 53h, one spare
    // byte, 54h-55h, 56h, 57h, 60h-65h, 67h, 70h, 71h, 79h.
    u8 regs430Tx[18] = {};

    static constexpr int kRegisterCount = 16;
    static const ChipRegister kRegisters[kRegisterCount];
    // This level's table and byte block.
    Level OwnLevel();
};

}  // namespace emu
