// Host bridge of the 440FX chipset: the 430HX registers plus 50h-51h,
// 52h-58h, 68h, 70h, 71h and 93h; 4Fh and 92h read FFh. Its own 50h, 52h,
// 57h, 58h and 68h replace the lower levels' ones.
#pragma once

#include "machine/host_bridge_430hx.h"

namespace emu {

class CNorthBridge440Fx : public CNorthBridge430Hx {
public:
    CNorthBridge440Fx();
    ~CNorthBridge440Fx() override;

    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;

    // 440FX register bytes in their saved order: 50h-51h, 52h, 53h, 54h,
    // one spare byte, 55h-56h, 57h, 58h, 68h, 70h, 71h, 93h.
    u8 regs440Fx[14] = {};

    static constexpr int kRegisterCount = 13;
    static const ChipRegister kRegisters[kRegisterCount];

protected:
    u32 WriteMaskFor(const ChipRegister& reg) const override;
    int GetLevels(Level* out, int max) override;
    Level OwnLevel();
};

}  // namespace emu
