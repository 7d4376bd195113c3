// The SMBus controller function of the ICH south bridges (device 31,
// function 3): the I/O window at the base the guest puts into 20h holds
// the SMBus host registers and, by generation, further registers up to 17h
// that are stored and read back; 40h is the host configuration byte. The
// window is 16 ports below generation 30 and 32 from it. No interrupt.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"
#include "machine/smbus_host.h"

namespace emu {

class CSmbus;

// The controller's saved fields, in one table with their tags and reset
// values (ich_smbus.cpp); the controller is its own record.
struct IchSmbusState {
    // ---- guest-visible: the window
    CSmbusHost smbus;            // 00h, 02h-07h
    u8 packetErrorCheck;         // 08h, from generation 30
    u8 receiveSlaveAddress;      // 09h, from 20
    u16 slaveDataWord;           // 0Ah, from 20
    u8 auxStatus;                // 0Ch, from 40
    u8 auxControl;               // 0Dh, from 40
    u8 smlinkPinControl;         // 0Eh, from 20
    u8 smbusPinControl;          // 0Fh, from 20
    u8 slaveStatus;              // 10h, from 30
    u8 slaveCommand;             // 11h, from 30
    u8 notifyAddress;            // 14h, from 30
    u16 notifyData;              // 16h, from 30
    // Configuration register 40h.
    u8 hostConfig = 0;
    // First port of the window; FFFFh while none is decoded.
    u16 smbusIoBase;
};

class CIchSmbusController : public CPciDevice, public IchSmbusState {
public:
    static constexpr u16 kNoWindow = 0xFFFF;

    CIchSmbusController();
    ~CIchSmbusController() override;

    // Kept although it only forwards: the function's interface names it.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Fails without a segment; registers reset, window withdrawn.
    bool Start(int* value) override;
    void Stop() override;
    void BuildMenu(common::CMenuItem* menu, int kind) override;
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole on a missing field, "VER" other than 0 or a window base
    // a guest could not have programmed; the window placed before goes.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the function's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    void OnCommandChange(u32 a, u32 b) override;
    void BuildFunctionMenu(common::CMenuItem* menu, bool flag) override;

    static bool OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnPortWrite(void* context, u32 port, u32 size, const void* buffer);
    bool ReadPort(u32 offset, u32 size, void* out, bool peek);
    bool WritePort(u32 offset, u32 size, const void* value);

    u16 GetDeviceId() const;
    u32 WindowPorts() const { return generation >= 30 ? 32 : 16; }
    void SetSegment(CSmbus* segment) {
        this->segment = segment;
        smbus.segment = segment;
    }

    // ---- set by the board; not saved
    CSmbus* segment = nullptr;
    i32 generation = 10;

private:
    void PlaceWindow(u16 base);
};

}  // namespace emu
