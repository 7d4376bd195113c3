// The hub-interface-to-PCI bridge of the ICH south bridges, PCI device 30:
// a type-1 header with the identity of its generation and seven chip
// registers (40h, 44h, 50h, 70h, 82h, 90h, 92h) that are stored and read
// back with their write rules. No ports, windows, interrupts or events; it
// forwards no cycles to a secondary bus.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The bridge's saved chip registers, set up with the configuration header
// and packed into one block (ich_hub_bridge.cpp); the bridge is its own
// record.
struct IchHubBridgeState {
    u32 register50 = 0;
    u8 register70 = 0;
    u8 register82 = 0;  // status, write 1 to clear
    u8 register90 = 0;
    u8 register92 = 0;  // status, write 1 to clear
    u32 register40 = 0;
    u16 register44 = 0;
    u8 spare[2] = {};
};

class CIchHubPciBridge : public CPciBridge, public IchHubBridgeState {
public:
    static constexpr int kChipRegisterBytes = 16;

    CIchHubPciBridge();
    ~CIchHubPciBridge() override;

    // Kept although they only forward: the bridge's interface names them.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    bool Start(int* value) override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole on a "VER" other than 0 or a "PCIR" of another length.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): identity by generation and the register reset values.
    // (null, header): status 0200h, command 0001h, BARs, 38h and the
    // interrupt line 0.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although it only forwards: the bridge's interface names it.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;

    // 2428h (0), 2418h (10), else 244Eh.
    u16 GetDeviceId() const;

    // ---- set by the board; not saved.
    i32 generation = 10;
};

}  // namespace emu
