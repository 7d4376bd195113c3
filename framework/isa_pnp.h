// ISA Plug and Play configuration ports of a bus without Plug and Play
// cards. The guest may write the address register (port 0x279) and the
// write-data register (port 0xA79); the read-data port (anywhere in
// 0x203-0x3FF) always answers 0xFF, so isolation finds no card. The device
// places no ports of its own: the machine that adds it passes it those
// accesses.
#pragma once

#include "foundation/types.h"
#include "framework/device.h"

namespace emu {

class CIsaPnp : public CDevice {
public:
    static constexpr u32 kAddressPort = 0x279;
    static constexpr u32 kWriteDataPort = 0xA79;
    static constexpr int kRegisterCount = 256;

    CIsaPnp();
    ~CIsaPnp() override;

    // Every register and the index start at 0.
    bool Start(int* value) override;
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    void WriteAddress(u8 value);
    void WriteData(u8 value);
    // No card answers isolation or resource reads.
    u8 ReadData(u32 port, u32 size);

    // Guest-visible registers.
    u8 registerIndex = 0;               // address register
    u8 registers[kRegisterCount] = {};  // register file, written through write-data
};

}  // namespace emu
