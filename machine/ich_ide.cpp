/*
 * Models the IDE function of an ICH south bridge as configuration space plus an I/O window that
 * moves no data. The generation, serialAta and variant choose the identity and the register masks.
 * The sub-class and BAR4 live in members, so ReadConfig and WriteConfig handle them before the
 * type-0 header code. A BAR4 write that changes the base goes to PlaceWindow, which registers the
 * ports with resources and records the base in windowBase. A load places the window again from the
 * saved base.
 */
#include "machine/ich_ide.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/resources.h"

namespace emu {

namespace {

const char* const kWindowName = "PORTS";
constexpr i32 kBar4 = 0x20;
constexpr i32 kSubsystemVendor = 0x2C;
constexpr i32 kSubsystemId = 0x2E;
constexpr i32 kCapabilities = 0x34;
constexpr i32 kInterruptLine = 0x3C;
constexpr i32 kInterruptPin = 0x3D;

// Status bits: 66 MHz capable (5), fast back-to-back (7), DEVSEL medium
// (9); the capabilities list (4) on serial ATA functions.
constexpr u16 kStatusIde = 0x0280;
constexpr u16 kStatusSata = 0x02B0;
// Write-one-to-clear: received master abort (13), signalled target abort
// (11), detected parity error (15); from the ICH5 on the interrupt status
// (3) and SERR (8) stay as they were.
constexpr u16 kMasterAbort = 0x2000;
constexpr u16 kTargetAbort = 0x0800;
constexpr u16 kParityError = 0x8000;
constexpr u16 kInterruptStatus = 0x0008;
constexpr u16 kSerr = 0x0100;

using R = IchIdeState;

// "PCIR": the sub-class, the three reserved bytes, BAR4.
constexpr fields::Part kRecord[] = {
    ZAN_PART(R, subClass, 0),
    ZAN_PART(R, reserved, 1),
    ZAN_PART(R, bar4, 4),
};

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_PACKED("PCIR", 8, true, kRecord),
    ZAN_FIELD_KEPT(R, "PRIE", Bool, serialAta),
    ZAN_FIELD_KEPT(R, "PRID", U8, variant),
    ZAN_FIELD(R, "BPLGA", U16, windowBase, CIchIde::kNoWindow),
};

// Device ids of the later generations: variants 0-3, then the others.
u16 ByVariant(u8 variant, u16 low, u16 high) { return variant <= 3 ? low : high; }

}  // namespace

CIchIde::CIchIde() {
    SetName("ID0_01I");
    fields::Reset(kFields, static_cast<IchIdeState*>(this));
}

CIchIde::~CIchIde() = default;

bool CIchIde::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CIchIde::OnResourceChange(u32, u32, u32, u8, u32) {}
// The window follows BAR4 alone, so a change of the command register does not move or remove it.
void CIchIde::OnCommandChange(u32, u32) {}

// Returns false and leaves id untouched where there is none to give: generations 140 and 150, and
// serial ATA at 80 with a variant above 1. InitHeader then keeps the device id already in the
// header.
bool CIchIde::GetDeviceId(u16* id) const {
    const bool sata = serialAta != 0;
    switch (generation) {
    case 0: *id = 0x2421; return true;
    case 10: *id = 0x2411; return true;
    case 20: *id = 0x244B; return true;
    case 30: *id = 0x248B; return true;
    case 40: *id = 0x24CB; return true;
    case 50: *id = sata ? 0x24D1 : 0x24DB; return true;
    case 60: *id = sata ? 0x2651 : 0x266F; return true;
    case 70: *id = sata ? 0x27C0 : 0x27DF; return true;
    case 80:
        if (!sata) {
            *id = 0x2850;
            return true;
        }
        if (variant > 1) return false;
        *id = variant == 0 ? 0x2820 : 0x2825;
        return true;
    // From here to 130 the variant alone decides and serialAta is not looked at: at 90, variant 2
    // gives 2920h and variant 4 gives 2926h.
    case 90: *id = ByVariant(variant, 0x2920, 0x2926); return true;
    case 100: *id = ByVariant(variant, 0x3A00, 0x3A06); return true;
    case 110: *id = ByVariant(variant, 0x3B20, 0x3B26); return true;
    case 120: *id = ByVariant(variant, 0x1C00, 0x1C08); return true;
    case 130: *id = ByVariant(variant, 0x1E00, 0x1E08); return true;
    case 140:
    case 150: return false;
    default: *id = 0x2926; return true;
    }
}

u16 CIchIde::CommandMask() const {
    // I/O space (0), memory space (1), bus master (2), parity (6), interrupt
    // disable (10), as far as the generation has them.
    if (serialAta) return 0x0445;
    // Serial ATA has returned above, so its mask holds whatever the generation. From here on the
    // generation decides: FFFFh written at 40 keeps 0007h.
    if (generation < 30) return 0x0005;
    if (generation < 50) return 0x0007;
    if (generation >= 70 && generation < 80) return 0x0404;
    return 0x0407;
}

// Here old is the register before the write; bit 0 of lanes stands for the low byte and bit 1 for
// the high byte. A byte outside the lanes clears nothing.
u16 CIchIde::StatusAfterWrite(u16 old, u16 written, u32 lanes) const {
    const bool sata = serialAta != 0;
    u16 ones = 0;
    if (lanes & 1) ones |= written & 0x00FF;
    if (lanes & 2) ones |= written & 0xFF00;
    u16 clearable = kMasterAbort;
    if (!sata && generation < 60) clearable |= kTargetAbort;
    if (sata) clearable |= kParityError;
    // The fixed bits are set whatever was written, and other old bits outside clearable are
    // dropped unless the next line restores them. For IDE at generation 40, old 2A80h with 2000h
    // written on both lanes: clearable is 2800h, 0800h survives and the result is 0A80h.
    u16 value = static_cast<u16>((sata ? kStatusSata : kStatusIde) | (old & clearable & ~ones));
    if (generation >= 50) value |= old & (sata ? kInterruptStatus | kSerr : kInterruptStatus);
    return value;
}

bool CIchIde::InitHeader(u8* header, u8* fixHeader) {
    (void)fixHeader;
    if (!header) return true;
    u16 id = 0;
    const bool named = GetDeviceId(&id);
    PutLe(header + kVendorId, 0x8086, 2);
    if (named) PutLe(header + kDeviceId, id, 2);
    if (generation < 20) {
        PutLe(header + kSubsystemVendor, 0x8086, 2);
        // Copied from the header, so the device id has to be stored before this.
        PutLe(header + kSubsystemId, GetLe(header + kDeviceId, 2), 2);
    }
    PutLe(header + kCommand, 0, 2);
    header[kRevision] = 0x02;
    header[kProgInterface] = 0x00;
    header[kSubClass] = 0x01;
    header[kBaseClass] = 0x01;
    PutLe(header + kStatus, serialAta ? kStatusSata : kStatusIde, 2);
    header[kCapabilities] = 0;
    header[kInterruptPin] = generation >= 30 ? 1 : 0;
    subClass = 0x01;
    // Bit 0 marks an I/O base address register; the base itself starts at 0.
    bar4 = 0x00000001;
    return true;
}

// Corrects a header field after the raw value was stored: it reads the written value back from the
// header, applies the rule for that offset and stores the result, in oldValue too if given.
// Offsets are matched exactly, and one without a rule returns false with the header unchanged.
bool CIchIde::MaskHeaderWrite(u32 offset, u32 size, u64* oldValue, u8* header) {
    if (!header || size < 1 || size > 4) return false;
    const int width = static_cast<int>(size);
    const u64 written = GetLe(header + offset, width);
    u64 value = 0;
    switch (offset) {
    case kCommand:
        value = written & CommandMask();
        break;
    case kStatus:
        // The byte lanes are not known here, so both count as written; a null oldValue stands for
        // an old status of 0.
        value = StatusAfterWrite(static_cast<u16>(oldValue ? *oldValue : 0), static_cast<u16>(written), 3);
        break;
    case 0x0C:  // cache line size
    case 0x0D:  // latency timer
    case 0x0F:  // built-in self test
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x1C:
    case 0x20:
    case 0x24:  // base address registers
    case 0x28:  // CardBus CIS pointer
    case 0x30:  // expansion ROM base
    case 0x3E:
    case 0x3F:
        value = 0;
        break;
    case kSubsystemVendor:
        value = generation < 20 ? 0x8086 : written;
        break;
    case kSubsystemId:
        // Below generation 20 the device id is put back, so the write has no effect.
        value = generation < 20 ? GetLe(header + kDeviceId, 2) : written;
        break;
    case kCapabilities:
        value = serialAta ? 0x70 : 0x00;
        break;
    case kInterruptLine:
        value = generation < 30 ? 0 : written;
        break;
    case kInterruptPin:
        value = generation >= 30 ? 1 : 0;
        break;
    default:
        return false;
    }
    PutLe(header + offset, value, width);
    if (oldValue) *oldValue = value;
    return true;
}

bool CIchIde::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2, bool peek) {
    if (offset == kSubClass) {
        if (!out || size != 1) return false;
        *static_cast<u8*>(out) = subClass;
        return true;
    }
    if (offset >= kBar4 && offset < kBar4 + 4) {
        if (!out || size < 1 || offset - kBar4 + size > 4) return false;
        CopyRegisterBytes(out, size, &bar4, offset - kBar4);
        return true;
    }
    return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CIchIde::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1, u8 reserved2) {
    // A single byte is accepted and dropped; subClass keeps its value.
    if (offset == kSubClass) return value && size == 1;
    if (offset >= kBar4 && offset < kBar4 + 4) {
        if (!value) return false;
        // Bytes the write does not cover come from the present value, so a base written byte by
        // byte can move the window after each one.
        u32 bar = bar4;
        if (!CDevice::WriteRegisterBytes(value, size, &bar, 4, static_cast<i8>(offset - kBar4))) return false;
        // Bits 1-3 are cleared and bit 0 is set: 0000F005h is stored as 0000F001h, which gives
        // base F000h for a 16-port window.
        bar4 = (bar & ~0x0Eu) | 0x01;
        // The mask works only while WindowPorts() is a power of two; bits 16-31 of BAR4 do not
        // count toward the port base.
        const u32 base = (bar4 & ~(WindowPorts() - 1)) & 0xFFFF;
        if (base != windowBase) PlaceWindow(base != 0 ? static_cast<u16>(base) : kNoWindow);
        return true;
    }
    // The status register sees which byte lanes the write carried.
    if ((offset == kStatus || offset == kStatus + 1) && header && value && size >= 1 &&
        offset + size <= kStatus + 2) {
        const u16 old = static_cast<u16>(GetLe(header + kStatus, 2));
        u8 bytes[2] = {};
        std::memcpy(bytes + (offset - kStatus), value, static_cast<size_t>(size));
        // The bounds above limit size to 1 or 2. One byte 20h written to 07h gives lanes 2 and the
        // value 2000h, so only bit 13 can be cleared.
        const u32 lanes = size == 2 ? 3u : offset == kStatus ? 1u : 2u;
        PutLe(header + kStatus, StatusAfterWrite(old, static_cast<u16>(bytes[0] | bytes[1] << 8), lanes), 2);
        return true;
    }
    return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// ---- the window ---------------------------------------------------------------------

void CIchIde::WithdrawWindow() {
    if (resources) resources->Withdraw(kWindowName);
}

void CIchIde::PlaceWindow(u16 base) {
    // Cleared first, so that a base IsWindowBase rejects leaves no window on record.
    windowBase = kNoWindow;
    if (!resources) {
        // Without resources no ports are placed and the base is only recorded.
        if (IsWindowBase(base)) windowBase = base;
        return;
    }
    if (!IsWindowBase(base)) {
        // The others are placed again over whatever the window covered.
        resources->Remove(kWindowName);
        return;
    }
    WithdrawWindow();
    windowBase = base;
    resources->AddIoWindow(kWindowName, false, true, base, WindowPorts(), OnWindowRead, OnWindowWrite);
}

bool CIchIde::OnWindowRead(void*, u32, u32 size, void* buffer, bool) {
    if (size != 1 || !buffer) return false;
    *static_cast<u8*>(buffer) = 0;
    return true;
}

// One-byte writes are accepted and dropped; other sizes are refused, as for reads.
bool CIchIde::OnWindowWrite(void*, u32, u32 size, const void*) { return size == 1; }

// ---- start, stop, state -------------------------------------------------------------

bool CIchIde::Start(int* value) {
    WithdrawWindow();
    if (!CDevice::Start(value)) return false;
    // The window was withdrawn above, so the kNoWindow default of windowBase agrees with there
    // being no ports placed.
    fields::Reset(kFields, static_cast<IchIdeState*>(this));
    return true;
}

void CIchIde::Stop() {
    WithdrawWindow();
    windowBase = kNoWindow;
    CDevice::Stop();
}

bool CIchIde::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<IchIdeState*>(this), nullptr);
}

bool CIchIde::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // The saved windowBase, not BAR4, decides where the window goes after a load.
    if (!fields::LoadRecord(archive, kFields, static_cast<IchIdeState*>(this), this)) return false;
    // The window placed before the load goes; a base BAR4 could not decode
    // places nothing.
    PlaceWindow(IsWindowBase(windowBase) ? windowBase : kNoWindow);
    return true;
}

}  // namespace emu
