// Host bridge of the 440FX chipset: the 430HX registers plus 50h-51h,
// 52h-58h, 68h, 70h, 71h and 93h; 4Fh and 92h read FFh. Its own 50h, 52h,
// 57h, 58h and 68h replace the lower levels' ones.
#pragma once

#include "machine/host_bridge_430hx.h"

namespace emu {

class CNorthBridge440Fx : public CNorthBridgeLevel<CNorthBridge440Fx, CNorthBridge430Hx, 0x1237, 0x02, 0x0280> {
public:
    CNorthBridge440Fx();
    ~CNorthBridge440Fx() override;

    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;

    // 440FX register bytes in their saved order: 50h-51h, 52h, 53h, 54h,
    // one spare byte, 55h-56h, 57h, 58h, 68h, 70h, 71h, 93h.
    u8 regs440Fx[14] = {};

    static constexpr int kRegisterCount = 13;
    static const ChipRegister kRegisters[kRegisterCount];
    // This level's table and byte block.
    Level OwnLevel();

protected:
    u64 WriteMaskFor(const ChipRegister& reg) const override;
};

}  // namespace emu
