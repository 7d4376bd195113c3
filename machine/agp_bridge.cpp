/*
 * Models the AGP side of a host bridge in two independent parts. CAgpRegisterBlock packs scattered
 * configuration registers into one byte array: reads and writes find their place through Locate,
 * and Write masks the whole register before storing it, so Read can copy the bytes out unchanged.
 * CAgpBridge fills a bridge header from agpKind, answers register 40h itself from kind 4 on and
 * passes other accesses to its base class. agpKind must be final before InitHeader runs, because
 * later accesses test it too.
 */
#include "machine/agp_bridge.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace emu {

namespace {

const common::CNarrowString kSectionName("_AGPR");
const common::CNarrowString kVersionName("VER");
const common::CNarrowString kBlockName("AGPR");

// The bridge's fields, saved after the device base.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(AgpBridgeState, "PCIR", Block, reg40),
};

struct BlockRegister {
    u8 offset;
    u8 slot;
    u8 width;
};

// The ranges do not overlap, so the first match is the only one. Gaps such as B5h-B7h belong to no
// register and stay with the owner.
constexpr BlockRegister kBlockRegisters[] = {
    {0x10, 0, 4}, {0xA0, 4, 4}, {0xA4, 8, 4}, {0xA8, 12, 4}, {0xB0, 16, 4},
    {0xB4, 20, 1}, {0xB8, 24, 4}, {0xBC, 28, 1}, {0xBD, 29, 1},
};

// Capability identifier and status by variant.
constexpr u32 kCapability[] = {0x00100002, 0x00100002, 0x00200002, 0x00200002, 0x00300002};
constexpr u32 kStatus[] = {0x1F000203, 0x1F000203, 0x1F000207, 0x1F000216, 0x1F004217};

bool IsAccessSize(i8 size) { return size == 1 || size == 2 || size == 4; }

}  // namespace

// ---- register block ------------------------------------------------------------

bool CAgpRegisterBlock::Locate(i32 offset, int* slot, int* width) {
    // An access may start inside a register; width is then what remains of it. Offset B9h lies in
    // the register at B8h and gives slot 25, width 3, so two bytes fit but four do not.
    for (const BlockRegister& r : kBlockRegisters) {
        if (offset >= r.offset && offset < r.offset + r.width) {
            *slot = r.slot + (offset - r.offset);
            *width = r.width - (offset - r.offset);
            return true;
        }
    }
    return false;
}

// Returns the bytes from offset to the register's end: A6h yields the upper half of the status. An
// offset outside the block gives 0, the same as a register holding 0.
u32 CAgpRegisterBlock::Register(i32 offset) const {
    int slot = 0, width = 0;
    if (!Locate(offset, &slot, &width)) return 0;
    return static_cast<u32>(CPciFunction::GetLe(bytes + slot, width));
}

void CAgpRegisterBlock::Reset() {
    std::memset(bytes, 0, sizeof(bytes));
    // An unknown variant takes row 0, which keeps the table lookups in range.
    const int v = variant_ >= 0 && variant_ <= 4 ? variant_ : 0;
    CPciFunction::PutLe(bytes + 0, 0x00000008, 4);
    CPciFunction::PutLe(bytes + 4, kCapability[v], 4);
    CPciFunction::PutLe(bytes + 8, kStatus[v], 4);
}

bool CAgpRegisterBlock::Read(i32 offset, i8 size, void* out, bool* result) const {
    int slot = 0, width = 0;
    if (!Locate(offset, &slot, &width)) return false;
    *result = out && IsAccessSize(size) && size <= width;
    if (*result) std::memcpy(out, bytes + slot, static_cast<size_t>(size));
    return true;
}

// The return value says whether the block owns the offset, *result whether the access was valid. A
// refused access therefore still returns true, and *result is untouched when the offset is
// foreign.
bool CAgpRegisterBlock::Write(i32 offset, i8 size, const void* value, i32 selector, bool* result) {
    int slot = 0, width = 0;
    if (!Locate(offset, &slot, &width)) return false;
    *result = value && IsAccessSize(size) && size <= width;
    if (!*result) return true;
    // The register's first byte and full width.
    int first = 0, full = 0;
    // Locate gave only the accessed byte, but the masks below apply to the whole register. This
    // scan must find a match, since Locate matched the same offset.
    for (const BlockRegister& r : kBlockRegisters)
        if (offset >= r.offset && offset < r.offset + r.width) first = r.slot, full = r.width;
    u8* stored = bytes + first;
    const u32 previous = static_cast<u32>(CPciFunction::GetLe(stored, full));
    u8 merged[4] = {};
    std::memcpy(merged, stored, static_cast<size_t>(full));
    // Partial writes keep the other bytes. With variant 0 and a stored 00000008h, writing FFh at
    // 13h merges to FF000008h, which the aperture mask leaves unchanged; variant 2 reduces it to
    // FE000008h.
    std::memcpy(merged + (slot - first), value, static_cast<size_t>(size));
    u32 v = static_cast<u32>(CPciFunction::GetLe(merged, full));
    switch (first) {
    case 0:  // aperture base: 32 MB or 4 MB aligned, prefetchable
        v = (v & (variant_ == 2 ? 0xFE000000u : 0xFFC00000u)) | 0x8;
        break;
    case 4:
    case 8:
        // Capability and status are read-only: the write succeeds but the old value is stored
        // back.
        v = previous;
        break;
    case 12:
        v &= variant_ <= 1 ? 0x3C7u : 0x3F7u;
        break;
    case 16:
        // The low byte is kept whole and bits 16-31 are dropped. Writing FFFFh stores A0FFh for a
        // positive selector, 23FFh otherwise.
        v = (v & 0xFFu) | (v & (selector > 0 ? 0xA000u : 0x2300u));
        break;
    case 20:
        v &= variant_ == 2 ? 0x0Fu : 0x3Fu;
        break;
    case 24:
        v &= variant_ > 1 ? 0x1FFFF000u : 0xFFFFF000u;
        break;
    default:  // the two timers
        v &= 0xF8u;
        break;
    }
    CPciFunction::PutLe(stored, v, full);
    return true;
}

bool CAgpRegisterBlock::Save(common::CStateArchive* archive) const {
    const u8 version = 0;
    return archive && archive->WriteMarker(kSectionName, common::kMarkerBegin) &&
           archive->WriteU8(version, kVersionName) && archive->WriteBlock(bytes, kSize, kBlockName) &&
           archive->WriteMarker(kSectionName, common::kMarkerEnd);
}

// out must hold kSize bytes. It may already be filled when the end marker fails, so use it only
// after a true result.
bool CAgpRegisterBlock::ReadSection(common::CStateArchive* archive, u8* out) {
    u8 version = 0xFF;
    return archive && archive->ReadMarker(kSectionName, common::kMarkerBegin) &&
           archive->ReadU8(version, kVersionName) && version == 0 && archive->ReadBlock(out, kSize, kBlockName) &&
           archive->ReadMarker(kSectionName, common::kMarkerEnd);
}

// ---- AGP bridge ------------------------------------------------------------------

namespace {

struct BridgeIdentity {
    u16 deviceId;
    u16 status;
    u8 revision;
    u16 bridgeControl;
};

// Indexed by agpKind; InitHeader checks the range first.
constexpr BridgeIdentity kIdentities[10] = {
    {0x7181, 0x02A0, 0x00, 0x0000}, {0x7181, 0x02A0, 0x00, 0x0000}, {0x7191, 0x0220, 0x02, 0x0080},
    {0x7191, 0x0220, 0x02, 0x0080}, {0x1131, 0x0020, 0x02, 0x0000}, {0x250F, 0x0020, 0x03, 0x0000},
    {0x1A23, 0x0020, 0x00, 0x0000}, {0x1A31, 0x00A0, 0x03, 0x0000}, {0x2571, 0x00A0, 0x02, 0x0000},
    {0x2579, 0x00A0, 0x02, 0x0000},
};

}  // namespace

CAgpBridge::CAgpBridge() { SetName("NBAGPIBR"); }
CAgpBridge::~CAgpBridge() = default;

bool CAgpBridge::InitHeader(u8* header, u8* fixHeader) {
    // A null header selects the second mode, which touches only fixHeader and never reads agpKind.
    if (!header) {
        if (fixHeader) {
            PutLe(fixHeader + kCommand, 0, 2);
            std::memset(fixHeader + 0x10, 0, 8);
            std::memset(fixHeader + 0x38, 0, 4);
        }
        return true;
    }
    if (agpKind < 0 || agpKind > 9) return false;
    const BridgeIdentity& id = kIdentities[agpKind];
    reg40 = 0;
    PutLe(header + kVendorId, 0x8086, 2);
    PutLe(header + kDeviceId, id.deviceId, 2);
    PutLe(header + kStatus, id.status, 2);
    header[kRevision] = id.revision;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x04;
    header[kBaseClass] = 0x06;
    header[kHeaderType] = 0x01;
    // This and the two FFF0h values put the window bases at the top of their ranges. A PCI bridge
    // forwards nothing through a window whose base lies above its limit.
    header[0x1C] = 0xF0;
    PutLe(header + 0x1E, 0x02A0, 2);
    PutLe(header + 0x20, 0xFFF0, 2);
    PutLe(header + 0x24, 0xFFF0, 2);
    PutLe(header + 0x3E, id.bridgeControl, 2);
    return true;
}

bool CAgpBridge::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) {
    if (offset == 0x40 && agpKind >= 4) {
        // Only byte accesses reach reg40; a wider one at 40h fails instead of falling through to
        // the header.
        if (size != 1 || !out) return false;
        *static_cast<u8*>(out) = reg40;
        return true;
    }
    return CPciHeaderType1::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CAgpBridge::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) {
    if (offset == 0x40 && agpKind >= 4) {
        if (size != 1 || !value) return false;
        // Only bit 0 is stored, so writing FFh reads back as 01h.
        reg40 = *static_cast<const u8*>(value) & 0x01;
        return true;
    }
    return CPciHeaderType1::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

bool CAgpBridge::SaveState(common::CStateArchive* archive) {
    return CPciBridge::SaveState(archive) &&
           fields::Save(archive, kFields, static_cast<AgpBridgeState*>(this), nullptr);
}

// Must read in the order SaveState writes: base first, then the table. A failure in the base
// leaves reg40 untouched.
bool CAgpBridge::LoadState(common::CStateArchive* archive, void* context) {
    return CPciBridge::LoadState(archive, context) &&
           fields::LoadRecord(archive, kFields, static_cast<AgpBridgeState*>(this), this);
}

}  // namespace emu
