// Host bridge of the 440BX chipset: the 440LX bridge with its own DRAM,
// SMRAM-extension, error and power registers (50h-FBh, up to 8 bytes wide),
// the AGP block of the 440BX and board ports E405h and E805h, which read
// 0Ch and ignore writes. The subsystem ids keep what firmware writes; the
// capability-list status bit reads 0 while bit 1 of 7Ah is set.
#pragma once

#include "machine/host_bridge_440lx.h"

namespace emu {

class CNorthBridge440Bx : public CNorthBridgeLevel<CNorthBridge440Bx, CNorthBridge440Lx, 0x7190, 0x02, 0x0210> {
public:
    CNorthBridge440Bx();
    ~CNorthBridge440Bx() override;

    bool Start(int* value) override;
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;

    static bool ReadBoardPort(void* context, u32 port, u32 size, void* buffer, bool peek);

    // 440BX register bytes in their saved order (96 bytes, spares included).
    u8 regs440Bx[96] = {};

    static constexpr int kRegisterCount = 27;
    static const ChipRegister kRegisters[kRegisterCount];
    Level OwnLevel();
};

}  // namespace emu
