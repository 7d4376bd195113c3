// The PCI bus: configuration mechanism #1 on an 8-port window (the machine
// places it at CF8h). Offsets 0-3 are the configuration address register,
// except that a byte at offset 1 (CF9h) is the reset control register;
// offsets 4-7 are the data window, forwarded to the addressed function's
// ReadConfig / WriteConfig at the register byte the port selects; an access
// not aligned to its size there is left to the port space to split. Only bus 0 carries functions. At every start the
// bus numbers its enabled functions and has each build its sub-function
// table and header.
//
// Configuration address register:
//   31     enable: the data window reaches a function only when set
//   30-24  reserved, stored and read back
//   23-16  bus number
//   15-11  device number
//   10-8   function number (0 the function itself, 1-7 its sub-functions)
//   7-2    dword index of the register
//   1-0    stored and read back, ignored by the data window
#pragma once

#include <vector>

#include "foundation/types.h"
#include "framework/device.h"
#include "framework/pci_function.h"

namespace emu {

// The bus's saved fields (their tables in pci_bus.cpp).
struct PciBusState {
    static constexpr int kDeviceTableSize = 256;
    // The configuration address register. "PCIW".
    u32 configAddress = 0;
    // The reset control register. "CF9H".
    u8 resetControl = 0;
    // Entry d: 1 + the list index of the function with device number d, or
    // 0. "ADEV".
    u8 deviceMap[kDeviceTableSize] = {};
    // The counts a save writes ("PCIN" functions listed, "PCON" sections
    // written) and a load checks against the bus.
    u8 savedFunctions = 0;
    u8 savedSections = 0;
};

class CPciBus : public CDevice, public PciBusState {
public:
    static constexpr int kPortCount = 8;
    // A list index plus 1 must fit a byte of the device table.
    static constexpr int kMaxFunctions = 255;
    // Reset control: a 0-to-1 change of this bit asks the machine to reset.
    static constexpr u8 kResetRequest = 0x04;
    static constexpr u32 kEnable = 0x80000000u;

    CPciBus();
    ~CPciBus() override;

    // Moves the "Ports" window to base (none for a negative base).
    bool RegisterConfigPorts(i32 base);
    // A PCI function device is appended itself; any other device has its
    // direct children that are PCI functions appended, in child order. Each
    // appended function's multiFunction flag becomes collect. false for a
    // null device, or when the list would exceed kMaxFunctions.
    bool AttachFunction(CDevice* device, u8 collect);

    // "_PCI_DEV%d" for every list entry (unless onlyEnabled), then the
    // device's own.
    bool RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) override;
    // Numbers the enabled functions and prepares each; false when one
    // cannot be prepared.
    bool Start(int* value) override;
    // The device part, "VER", "PCIW", "PCIN", one "DV%.2X" section per
    // function, "PCON", "CF9H", "ADEV".
    bool SaveState(common::CStateArchive* archive) override;
    // The whole record is read and checked before anything changes.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // Port handlers; the context is the bus as a device.
    static bool OnConfigPortRead(void* context, u32 port, u32 size, void* buffer, bool peek);
    static bool OnConfigPortWrite(void* context, u32 port, u32 size, const void* buffer);
    // By port offset 0-7; false asks the port space to split the access.
    bool ConfigPortRead(u32 offset, u32 size, void* out, bool peek);
    bool ConfigPortWrite(u32 offset, u32 size, const void* value);

    // The function that answers as device/function on bus 0; null when none
    // does or it was not prepared.
    CPciFunction* FindFunction(int device, int function) const;
    int GetFunctionCount() const { return static_cast<int>(functions_.size()); }
    CPciFunction* GetFunction(int index) const {
        return index >= 0 && index < GetFunctionCount() ? functions_[index] : nullptr;
    }

    // Eight reserved bytes, always zero; the bus passes two of them to every
    // configuration access.
    u8 reservedFlags[8] = {};

private:
    // The function the address register selects for the data window.
    CPciFunction* SelectedFunction() const;
    static bool IsDataAccess(u32 portOffset, u32 size);
    u32 DataOffset(u32 portOffset) const;

    // Not owned: the functions are devices of the machine's tree.
    std::vector<CPciFunction*> functions_;
};

}  // namespace emu
