// The USB 2.0 (EHCI) function of the ICH south bridges: a configuration
// identity only. It decodes no window (base address register 0 keeps what
// the guest writes and places nothing), has no register of its own, moves
// no traffic and raises no interrupt.
#pragma once

#include "foundation/types.h"
#include "framework/pci_function.h"

namespace emu {

// The controller's one saved byte (usb_ehci.cpp); the controller is its
// own record.
struct EhciState {
    // Cleared by InitHeader; nothing else reads or writes it.
    u8 reservedByte = 0;
};

class CEhciController : public CPciDevice, public EhciState {
public:
    CEhciController();
    ~CEhciController() override;

    // The device base, then the table.
    bool SaveState(common::CStateArchive* archive) override;
    // Refused whole on a "VER" other than 0 or a "PCIR" of another length.
    bool LoadState(common::CStateArchive* archive, void* context) override;

    // (header, null): 8086h with 24DDh for generation 50, else 2423h; class
    // 0C0320h, status 0200h, base address register 0 FFFFFFF0h.
    // (null, header): status 0200h, command 0001h, base address registers
    // 1-5, the ROM base and the interrupt line 0.
    bool InitHeader(u8* header, u8* fixHeader) override;
    bool WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) override;
    bool ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) override;
    // Kept although they only forward: the controller's interface names them.
    void OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) override;
    bool RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) override;

    u16 GetDeviceId() const { return generation == 50 ? 0x24DD : 0x2423; }

    // The ICH generation the board gives; not saved.
    i32 generation = 40;
};

}  // namespace emu
