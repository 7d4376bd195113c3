/*
 * Presents a USB 2.0 EHCI controller by its PCI configuration header and leaves the handling of
 * configuration accesses to CPciHeaderType0. InitHeader fills in the identity and the values to be
 * restored; the other configuration methods pass straight through. The state adds a single field
 * to that of the device base.
 */
#include "machine/usb_ehci.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

// Saved after the device base.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(EhciState, "PCIR", Block, reservedByte),
};

}  // namespace

CEhciController::CEhciController() { SetName("EHCI2I"); }

CEhciController::~CEhciController() = default;

bool CEhciController::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<EhciState*>(this), nullptr);
}

bool CEhciController::LoadState(common::CStateArchive* archive, void* context) {
    return CDevice::LoadState(archive, context) &&
           fields::LoadRecord(archive, kFields, static_cast<EhciState*>(this), this);
}

bool CEhciController::InitHeader(u8* header, u8* fixHeader) {
    // Either pointer may be null, and that half is then skipped. The reserved byte is reset only
    // together with the main header.
    if (header) {
        reservedByte = 0;
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        PutLe(header + kStatus, 0x0200, 2);
        // Together the three bytes form class code 0C0320h: serial bus, USB, EHCI.
        header[kProgInterface] = 0x20;
        header[kSubClass] = 0x03;
        header[kBaseClass] = 0x0C;
        // The low four bits are 0, which marks a 32-bit, non-prefetchable memory range.
        PutLe(header + 0x10, 0xFFFFFFF0u, 4);
    }
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        PutLe(fixHeader + kCommand, 0x0001, 2);
        // Covers 14h-27h, the five base registers after the first. The one at 10h is not written
        // here, as it is the only range the function has.
        std::memset(fixHeader + 0x14, 0, 0x14);
        PutLe(fixHeader + 0x30, 0, 4);
        fixHeader[0x3C] = 0;
    }
    return true;
}

bool CEhciController::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                  u8 reserved2) {
    return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CEhciController::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                 bool peek) {
    return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

void CEhciController::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}

bool CEhciController::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
}

}  // namespace emu
