// Host bridge of the 440LX chipset: the 440FX registers with its own 50h-51h,
// 52h, 53h, 54h, 58h, 6Ah-6Bh, 6Ch-6Fh, 71h, 92h and 93h, the AGP register
// block (aperture base at 10h, A0h-BDh) and board port 5000h, which reads
// 00h and ignores writes.
#pragma once

#include "framework/port_space.h"
#include "machine/agp_bridge.h"
#include "machine/host_bridge_440fx.h"

namespace emu {

class CNorthBridge440Lx : public CNorthBridgeLevel<CNorthBridge440Lx, CNorthBridge440Fx, 0x7180, 0x03, 0x0290> {
    using LevelBase = CNorthBridgeLevel<CNorthBridge440Lx, CNorthBridge440Fx, 0x7180, 0x03, 0x0290>;

public:
    CNorthBridge440Lx();
    ~CNorthBridge440Lx() override;

    // The family start, the AGP block's start values and the board ports.
    bool Start(int* value) override;
    void Stop() override;

    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    bool InitHeader(u8* header, u8* fixHeader) override;

    static bool ReadBoardPort(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool WriteBoardPort(void* context, u32 port, u32 size, const void* buffer);

    // 440LX register bytes in their saved order: 50h-51h, 53h, 58h,
    // 6Ah-6Bh, two spare, 6Ch-6Fh, 92h, 93h, two spare.
    u8 regs440Lx[16] = {};
    CAgpRegisterBlock agp{0};

    static constexpr int kRegisterCount = 10;
    static const ChipRegister kRegisters[kRegisterCount];
    Level OwnLevel();

protected:
    // The block is saved right after this level's "PCIR".
    bool SaveLevelExtra(common::CStateArchive* archive, int level) override;
    bool ReadLevelExtra(common::CStateArchive* archive, int level) override;
    void ApplyLevelExtras() override;
    // The level index of this class among GetLevels.
    static constexpr int kOwnLevelIndex = 3;

    // The board ports this bridge placed, taken back by owner.
    bool PlacePort(u32 port, PortReadHandler read, PortWriteHandler write);
    void RemovePorts();

private:
    struct PlacedPort {
        u32 port;
        PortReadHandler read;
        PortWriteHandler write;
    };
    PlacedPort placed_[4] = {};
    int placedCount_ = 0;
    u8 loadedAgp_[CAgpRegisterBlock::kSize] = {};
};

}  // namespace emu
