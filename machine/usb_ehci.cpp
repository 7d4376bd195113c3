#include "machine/usb_ehci.h"

#include <cstring>

#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

CEhciController::CEhciController() { SetName("EHCI2I"); }

CEhciController::~CEhciController() = default;

bool CEhciController::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CEhciController::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    return CDevice::SaveState(archive) && archive->WriteU8(version, common::CNarrowString("VER")) &&
           archive->WriteBlock(&reservedByte, 1, common::CNarrowString("PCIR"));
}

bool CEhciController::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version = 0xFF;
    u8 loaded = 0;
    if (!archive->ReadU8(version, common::CNarrowString("VER")) || version != 0 ||
        !archive->ReadBlock(&loaded, 1, common::CNarrowString("PCIR"))) {
        PrintError("[ERROR] Device \"%s\" state: no version 0 with one register byte", name_.c_str());
        return false;
    }
    reservedByte = loaded;
    return true;
}

bool CEhciController::InitHeader(u8* header, u8* fixHeader) {
    if (header) {
        reservedByte = 0;
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = 0x20;
        header[kSubClass] = 0x03;
        header[kBaseClass] = 0x0C;
        PutLe(header + 0x10, 0xFFFFFFF0u, 4);
    }
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        PutLe(fixHeader + kCommand, 0x0001, 2);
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
