// The IDE function of the PIIX, PIIX3 and PIIX4 south bridges: the header
// of an IDE controller in compatibility mode (the two ATA channels are
// devices of their own at the legacy ports and move data by programmed I/O),
// the IDE timing registers at 40h-4Bh and a 16-port bus-master register
// block at the base the guest puts into BAR4. The block is storage only:
// starting a channel marks it active, but no descriptor table is read and no
// data moves through it.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The function's saved fields, in one table with their tags and reset
// values (piix_ide.cpp); the function is its own record.
struct PiixIdeState {
    static constexpr int kTimingBytes = 8;

    // ---- guest-visible
    // Per channel: command (bit 0 start, bit 3 direction), status, and the
    // descriptor table pointer.
    u8 busMasterCommand[2];
    u8 busMasterStatus[2];
    u32 descriptorTable[2];
    // The decoded BAR4 base; FFFFh while no block is placed.
    u16 busMasterBase;
    // IDETIM primary (0-1) and secondary (2-3), SIDETIM (4), UDMACTL (5),
    // UDMATIM (6-7).
    u8 timingRegisters[kTimingBytes] = {};
};

class CPiixIde : public CPciDevice, public PiixIdeState {
public:
    static constexpr u32 kBlockPorts = 16;
    static constexpr u16 kNoBlock = 0xFFFF;

    CPiixIde();
    ~CPiixIde() override;

    // Kept although it only forwards: the function's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Clears the bus-master registers and withdraws the block.
    bool Start(int* value) override;
    // Withdraws the block.
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole when a field is missing or "VER" is not 0. The block
    // placed before is withdrawn; a loaded base BAR4 could not decode (0, or
    // not on 16 ports) loads as FFFFh.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): identity by generation, BAR4 an I/O BAR.
    // (null, header): status 0200h, the other BARs, the ROM base and the
    // interrupt line 0; the block follows BAR4.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they do nothing: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;

    // Port handlers of the block; the context is the function.
    static bool OnBusMasterRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnBusMasterWrite(void* context, u32 port, u32 size, const void* buffer);
    // By block offset (channel 0 at 0-7, channel 1 at 8-15).
    bool ReadBusMaster(u32 offset, u32 size, void* out);
    bool WriteBusMaster(u32 offset, u32 size, const void* value);

    // 1230h (PIIX and any generation outside 1-3), 7010h (PIIX3), 7111h
    // (PIIX4).
    u16 GetDeviceId() const;

    u8 busMasterPresent = 1;
    // ---- set by the board: 0 PIIX, 1 PIIX3, 2 PIIX4, 3 PIIX4E.
    i32 generation = 0;

private:
    // Moves the block to base, or withdraws it for kNoBlock.
    void PlaceBlock(u16 base);
    // Withdraws only the entries the block still holds.
    void WithdrawBlock();
};

}  // namespace emu
