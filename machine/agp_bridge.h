// AGP: the register block a host bridge or hub keeps for its AGP port, and
// the AGP bridge, a PCI-to-PCI bridge function beside the host bridge with
// nothing behind it (the video card sits on bus 0).
//
// Register block (configuration offsets of the owner; the 32 block bytes
// in this order are also the saved "AGPR" block):
//   0  10h aperture base       4  A0h capability    8  A4h status
//   12 A8h command             16 B0h control       20 B4h aperture size
//   24 B8h GART base           28 BCh, 29 BDh timers; 21-23, 30-31 spare
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace common {
class CStateArchive;
}

namespace emu {

class CAgpRegisterBlock {
public:
    static constexpr int kSize = 32;

    // 0 440LX, 1 440BX, 2 i815, 3 845 family, 4 i865.
    explicit CAgpRegisterBlock(i32 variant) : variant_(variant) {}

    // The owner's start values: block cleared, aperture base 8, capability
    // and status by variant.
    void Reset();
    // True when offset lies in the block, with the access's answer in
    // *result (false: it crosses its register's end).
    bool Read(i32 offset, i8 size, void* out, bool* result) const;
    // selector: the owner's model code, i815 flag or memory type; it picks
    // the control register's byte-1 mask.
    bool Write(i32 offset, i8 size, const void* value, i32 selector, bool* result);

    // Section "_AGPR": "VER" 0 and the 32-byte "AGPR" block.
    bool Save(common::CStateArchive* archive) const;
    // Reads the section into out without changing the block.
    static bool ReadSection(common::CStateArchive* archive, u8* out);

    u32 Register(i32 offset) const;
    i32 GetVariant() const { return variant_; }
    u8 bytes[kSize] = {};

private:
    // Block position and width of the register at offset; false for none.
    static bool Locate(i32 offset, int* slot, int* width);
    i32 variant_;
};

// The bridge's one saved register (agp_bridge.cpp); the bridge is its own
// record.
struct AgpBridgeState {
    // Register 40h, present from kind 4 on.
    u8 reg40 = 0;
};

class CAgpBridge : public CPciBridge, public AgpBridgeState {
public:
    CAgpBridge();
    ~CAgpBridge() override;

    // The bridge base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): identity by kind; false for a kind above 9.
    // (null, header): command, base address registers and expansion ROM
    // read 0 again.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;

    // 0 440LX, 2 440BX, 4 i815, 7 845 boards, 8 i865; set before adding.
    i32 agpKind = 0;
};

class CAgpBridge440Lx : public CAgpBridge {
public:
    CAgpBridge440Lx() { agpKind = 0; }
};
class CAgpBridge440Bx : public CAgpBridge {
public:
    CAgpBridge440Bx() { agpKind = 2; }
};
class CAgpBridgeI815 : public CAgpBridge {
public:
    CAgpBridgeI815() { agpKind = 4; }
};
class CAgpBridge845 : public CAgpBridge {
public:
    CAgpBridge845() { agpKind = 7; }
};
class CAgpBridgeI865 : public CAgpBridge {
public:
    CAgpBridgeI865() { agpKind = 8; }
};

}  // namespace emu
