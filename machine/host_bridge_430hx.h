// Host bridge of the 430HX chipset: the 430FX registers plus 4Fh (also
// answered at 92h), 50h, 56h, eight DRAM row boundaries (60h-67h) and
// 90h-91h. Its own 50h and 60h-64h replace the 430FX ones.
#pragma once

#include "machine/host_bridge.h"

namespace emu {

class CNorthBridge430Hx : public CNorthBridgeLevel<CNorthBridge430Hx, CNorthBridge430Fx, 0x1250, 0x01> {
public:
    CNorthBridge430Hx();
    ~CNorthBridge430Hx() override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;

    // 430HX register bytes in their saved order: 4Fh, 50h, 56h, 60h-67h,
    // 90h, 91h, one spare byte.
    u8 regs430Hx[14] = {};

    static constexpr int kRegisterCount = 14;
    static const ChipRegister kRegisters[kRegisterCount];
    // This level's table and byte block.
    Level OwnLevel();

protected:
    u64 WriteMaskFor(const ChipRegister& reg) const override;
};

}  // namespace emu
