// The IDE (or serial ATA) function of the ICH-family south bridges: the
// header of an IDE controller in legacy mode, whose device id follows the
// bridge generation, with the read-only and write-one-to-clear header bits
// of that generation, and a BAR4 I/O window whose ports read 0 and ignore
// writes. It has no bus-master registers and moves no data: the two ATA
// channels at the legacy ports do every transfer.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The function's saved fields, in one table with their tags and reset
// values (ich_ide.cpp); the function is its own record.
struct IchIdeState {
    // ---- guest-visible
    // The decoded BAR4 base; FFFFh while no window is placed.
    u16 windowBase;
    // Served at 0Ah.
    u8 subClass = 0x01;
    u8 reserved[3] = {};
    // BAR4 as the guest reads it at 20h-23h.
    u32 bar4 = 0x00000001;
    // ---- set by the board
    // A serial ATA function, and the choice between the two device ids of
    // the later generations.
    u8 serialAta = 0;
    u8 variant = 0;
};

class CIchIde : public CPciDevice, public IchIdeState {
public:
    static constexpr u16 kNoWindow = 0xFFFF;

    CIchIde();
    ~CIchIde() override;

    // Kept although it only forwards: the function's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Withdraws the window.
    bool Start(int* value) override;
    void Stop() override;
    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole when a field is missing or "VER" is not 0. The window
    // placed before is withdrawn; a loaded base BAR4 could not decode (0, or
    // off the window width) loads as FFFFh.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Corrects a header register after a write, by generation and kind.
    bool MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) override;
    // (header, null): identity by generation, kind and variant.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they do nothing: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;

    // Port handlers of the window: bytes read 0, byte writes are dropped.
    static bool OnWindowRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnWindowWrite(void* context, u32 port, u32 size, const void* buffer);

    // The device id of the generation, kind and variant; false when the
    // generation names none (the header's id then stays 0000h).
    bool GetDeviceId(u16* id) const;
    // 16 ports for an IDE sub-class, else 32.
    u32 WindowPorts() const { return subClass == 0x01 ? 16 : 32; }

    // ---- set by the board: 10 (i810, i815), 40 (845), 50 (i865).
    i32 generation = 10;

private:
    // Moves the window to base, or withdraws it for kNoWindow.
    void PlaceWindow(u16 base);
    // Withdraws only the entries the window still holds.
    void WithdrawWindow();
    bool IsWindowBase(u32 base) const { return base != 0 && base < 0x10000 && base % WindowPorts() == 0; }
    // The bits the command register keeps.
    u16 CommandMask() const;
    // The status register after a write of written over the byte lanes in
    // lanes (bit 0: low byte, bit 1: high byte).
    u16 StatusAfterWrite(u16 old, u16 written, u32 lanes) const;
};

}  // namespace emu
