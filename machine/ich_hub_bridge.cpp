/*
 * Models a PCI-to-PCI bridge that only keeps configuration state. The generation picks the device
 * id, the reset values and which chip registers exist, so it has to be set before the header is
 * built. ReadConfig and WriteConfig ask FindHubRegister first: a hit is served from the members of
 * IchHubBridgeState, and anything else goes to the type-1 header code. SaveState and LoadState
 * carry those members as one record after the device base.
 */
#include "machine/ich_hub_bridge.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

using R = IchHubBridgeState;

// "PCIR": 50h, 70h, 82h, 90h, 92h, 40h, 44h, two spare bytes.
constexpr fields::Part kRegisters[] = {
    ZAN_PART(R, register50, 0), ZAN_PART(R, register70, 4), ZAN_PART(R, register82, 5),
    ZAN_PART(R, register90, 6), ZAN_PART(R, register92, 7), ZAN_PART(R, register40, 8),
    ZAN_PART(R, register44, 12), ZAN_PART(R, spare, 14),
};

// Saved after the device base.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_PACKED("PCIR", CIchHubPciBridge::kChipRegisterBytes, true, kRegisters),
};

}  // namespace

CIchHubPciBridge::CIchHubPciBridge() {
    SetName("HB0_01I");
    deviceNumber = 30;
}

CIchHubPciBridge::~CIchHubPciBridge() = default;

bool CIchHubPciBridge::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CIchHubPciBridge::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType1::OnResourceChange(a, b, c, d, e);
}

// The chip registers are not set here; InitHeader gives them their reset values when it is passed
// a header.
bool CIchHubPciBridge::Start(int* value) { return CDevice::Start(value); }

u16 CIchHubPciBridge::GetDeviceId() const {
    if (generation == 0) return 0x2428;
    if (generation == 10) return 0x2418;
    return 0x244E;
}

bool CIchHubPciBridge::InitHeader(u8* header, u8* fixHeader) {
    if (header) {
        const bool late = generation >= 60;
        // The highest threshold reached wins: generation 40 gets 00001400h and generation 60 gets
        // 00406402h.
        register50 = generation >= 50 ? 0x00406402u : generation >= 30 ? 0x00001400u : 0;
        register70 = generation >= 20 ? 0x20 : 0;
        register82 = 0;
        register90 = 0;
        register92 = 0;
        register40 = generation >= 50 ? 0x76202802u : generation >= 40 ? 0x00202802u : 0;
        register44 = 0;
        spare[0] = spare[1] = 0;
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = late ? 0x01 : 0x00;
        header[kSubClass] = 0x04;
        header[kBaseClass] = 0x06;
        header[kHeaderType] = late ? 0x81 : 0x01;
        // In a type-1 header a base above its limit closes the window; F0h does so for I/O while
        // the limit at 1Dh is 0.
        header[0x1C] = 0xF0;
        PutLe(header + 0x1E, 0x0280, 2);
        PutLe(header + 0x20, late ? 0x0000 : 0xFFF0, 2);
        PutLe(header + 0x24, late ? 0x0001 : generation == 50 ? 0xFFF0 : 0x0000, 2);
        PutLe(header + 0x26, late ? 0x0001 : 0x0000, 2);
        header[0x34] = late ? 0x50 : 0x00;
    }
    // This part leaves the register members as they are.
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        PutLe(fixHeader + kCommand, 0x0001, 2);
        PutLe(fixHeader + 0x10, 0, 4);
        PutLe(fixHeader + 0x14, 0, 4);
        PutLe(fixHeader + 0x38, 0, 4);
        fixHeader[0x3C] = 0;
    }
    return true;
}

// The chip registers: first offset, width and the generation from which
// the register exists; 50h is two bytes wide below generation 50.
namespace {

struct HubRegister {
    u8 offset;
    u8 width;
};

bool FindHubRegister(i32 offset, i32 generation, HubRegister* out) {
    // A width of 0 hides a register from generations that lack it, and the access then falls
    // through to the header code.
    const HubRegister table[] = {
        {0x40, static_cast<u8>(generation >= 20 ? 4 : 0)},
        {0x44, static_cast<u8>(generation >= 30 ? 2 : 0)},
        {0x50, static_cast<u8>(generation >= 50 ? 4 : 2)},
        {0x70, 1},
        {0x82, 1},
        {0x90, 1},
        {0x92, 1},
    };
    for (const HubRegister& r : table) {
        // Only the first byte of an access is looked up: at generation 40 an access at 51h hits
        // register 50h, but one at 52h misses, as the width is 2 there.
        if (r.width && offset >= r.offset && offset < r.offset + r.width) {
            *out = r;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CIchHubPciBridge::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                  bool peek) {
    HubRegister reg{};
    if (!FindHubRegister(offset, generation, &reg))
        return CPciHeaderType1::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const i32 sub = offset - reg.offset;
    // An access that runs past the register is refused, not split: two bytes at 43h give sub 3 and
    // fail against width 4.
    if (!out || size < 1 || sub + size > reg.width) return false;
    u32 value = 0;
    switch (reg.offset) {
    case 0x40: value = register40; break;
    case 0x44: value = register44; break;
    case 0x50: value = register50; break;
    case 0x70: value = register70; break;
    case 0x82: value = register82; break;
    case 0x90: value = register90; break;
    case 0x92: value = register92; break;
    }
    // The offset within the register picks the bytes: with 76202802h in 40h, two bytes at 42h read
    // 7620h.
    CopyRegisterBytes(out, size, &value, sub);
    return true;
}

bool CIchHubPciBridge::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                   u8 reserved2) {
    HubRegister reg{};
    if (!FindHubRegister(offset, generation, &reg))
        return CPciHeaderType1::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const i32 sub = offset - reg.offset;
    if (!value || size < 1 || sub + size > reg.width) return false;
    const i8 width = static_cast<i8>(reg.width);
    switch (reg.offset) {
    case 0x40: {
        // The merge starts from the current value, so bytes the write does not cover stay as they
        // are until the mask is applied.
        u32 merged = register40;
        CDevice::WriteRegisterBytes(value, size, &merged, width, static_cast<i8>(sub));
        // Only bit 0 can change: FFh written to 40h turns 76202802h into 76202803h.
        register40 = (register40 & ~1u) | (merged & 1u);
        break;
    }
    case 0x44: {
        u16 merged = register44;
        CDevice::WriteRegisterBytes(value, size, &merged, width, static_cast<i8>(sub));
        // Bits 0-5 and 8 are kept: FFh written to 45h over 0 stores 0100h.
        register44 = static_cast<u16>(merged & 0x013F);
        break;
    }
    case 0x50: {
        u32 merged = register50;
        CDevice::WriteRegisterBytes(value, size, &merged, width, static_cast<i8>(sub));
        if (reg.width == 2) merged &= 0xFFFF;
        // 50h bits 1-2, 51h bits 0, 1 and 5, 52h whole, 53h cleared.
        register50 = merged & 0x00FF2306u;
        break;
    }
    case 0x70:
        // The width check lets only single-byte writes get here, so reading one byte from value is
        // enough, as in the cases below. FFh is stored as F8h.
        register70 = static_cast<u8>(*static_cast<const u8*>(value) & ~0x07);
        break;
    case 0x82:
        // A 1 clears its bit and a 0 keeps it: 05h written over 07h leaves 02h.
        register82 = static_cast<u8>(register82 & ~*static_cast<const u8*>(value));
        break;
    case 0x90:
        register90 = static_cast<u8>(*static_cast<const u8*>(value) & 0x06);
        break;
    case 0x92:
        register92 = static_cast<u8>(register92 & ~*static_cast<const u8*>(value));
        break;
    }
    return true;
}

bool CIchHubPciBridge::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) &&
           fields::Save(archive, kFields, static_cast<IchHubBridgeState*>(this), nullptr);
}

bool CIchHubPciBridge::LoadState(common::CStateArchive* archive, void* context) {
    // The base is read first, in the order of saving; if it fails, the record is not read.
    return CDevice::LoadState(archive, context) &&
           fields::LoadRecord(archive, kFields, static_cast<IchHubBridgeState*>(this), this);
}

}  // namespace emu
