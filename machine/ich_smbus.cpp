/*
 * Maps the guest's view of an SMBus controller onto stored registers and a host engine. A base
 * address that reaches the header's 20h is masked by InitHeader's second form and handed to
 * PlaceWindow, which registers the port handlers; these turn a port into an offset from
 * smbusIoBase and call ReadPort or WritePort. Offsets that CSmbusHost serves go to it with the
 * segment behind it, the others are looked up in a table by generation. One field table drives
 * reset, save and load, so a register added to the state needs an entry there. The segment must be
 * set before Start.
 */
#include "machine/ich_smbus.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/computer_interface.h"
#include "framework/resources.h"
#include "machine/smbus.h"

namespace emu {

namespace {

const char* const kWindowName = "SMBIO";

// A window register: offset, width and the first generation that has it.
struct IoRegister {
    u8 offset;
    u8 width;
    i32 firstGeneration;
};

// Offsets 12h, 13h and 15h have no entry and count as unmapped. The entries do not overlap, so the
// first match in FindRegister is the sole one.
constexpr IoRegister kRegisters[] = {{0x08, 1, 30}, {0x09, 1, 20}, {0x0A, 2, 20}, {0x0C, 1, 40},
                                     {0x0D, 1, 40}, {0x0E, 1, 20}, {0x0F, 1, 20}, {0x10, 1, 30},
                                     {0x11, 1, 30}, {0x14, 1, 30}, {0x16, 2, 30}};

// Null means either a gap or a register the generation lacks, and callers treat both alike. For
// example 0Ch at generation 30 matches its entry but gives null, because that entry starts at 40.
// Offset 17h gives the entry of 16h, so the caller must work out the byte within it.
const IoRegister* FindRegister(u32 offset, i32 generation) {
    for (const IoRegister& reg : kRegisters) {
        // The slave data word answers only at 0Ah; 0Bh is unused.
        const u32 end = reg.offset == 0x0A ? 0x0B : u32(reg.offset) + reg.width;
        if (offset >= reg.offset && offset < end) return generation >= reg.firstGeneration ? &reg : nullptr;
    }
    return nullptr;
}

using R = IchSmbusState;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "PCIR", Block, hostConfig),
    ZAN_FIELD(R, "SMAB", U8, smbus.hostStatus, 0),
    ZAN_FIELD(R, "SMAC", U8, smbus.hostControl, 0),
    ZAN_FIELD(R, "SMX0", U8, smbus.hostCommand, 0),
    ZAN_FIELD(R, "SMX1", U8, smbus.hostAddress, 0),
    ZAN_FIELD(R, "SMX2", U8, smbus.hostData0, 0),
    ZAN_FIELD(R, "SMX3", U8, smbus.hostData1, 0),
    ZAN_FIELD(R, "SMX4", U8, smbus.blockData, 0),
    ZAN_FIELD(R, "SMX5", U8, receiveSlaveAddress, 0x44),
    ZAN_FIELD(R, "SMX6", U16, slaveDataWord, 0),
    ZAN_FIELD(R, "SMX7", U8, smlinkPinControl, 0x04),
    ZAN_FIELD(R, "SMX8", U8, smbusPinControl, 0x04),
    ZAN_FIELD(R, "SMX9", U8, packetErrorCheck, 0),
    ZAN_FIELD(R, "SMXA", U8, slaveStatus, 0),
    ZAN_FIELD(R, "SMXB", U8, slaveCommand, 0),
    ZAN_FIELD(R, "SMXC", U8, notifyAddress, 0),
    ZAN_FIELD(R, "SMXD", U16, notifyData, 0),
    ZAN_FIELD(R, "SMXE", U8, auxStatus, 0),
    ZAN_FIELD(R, "SMXF", U8, auxControl, 0),
    ZAN_FIELD(R, "SMWDR", Bool, smbus.wordReadDone, 0),
    ZAN_FIELD(R, "SMBLE", Bool, smbus.blockEnded, 0),
    ZAN_FIELD(R, "BPSMI", U16, smbusIoBase, CIchSmbusController::kNoWindow),
};

}  // namespace

// The reset gives smbusIoBase its FFFFh before anything can compare against it; the struct itself
// has no initializer for that field.
CIchSmbusController::CIchSmbusController() {
    SetName("SM0_01I");
    fields::Reset(kFields, static_cast<IchSmbusState*>(this));
}

CIchSmbusController::~CIchSmbusController() = default;

bool CIchSmbusController::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CIchSmbusController::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}

void CIchSmbusController::OnCommandChange(u32 a, u32 b) { CPciFunction::OnCommandChange(a, b); }

void CIchSmbusController::BuildFunctionMenu(common::CMenuItem*, bool) {}

void CIchSmbusController::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == 7) return;
    CDevice::BuildMenu(menu, kind);
}

// A generation without a case of its own, 91 for example, gets the default id and is not refused.
u16 CIchSmbusController::GetDeviceId() const {
    switch (generation) {
    case 10: return 0x2413;
    case 20: return 0x2443;
    case 30: return 0x2483;
    case 40: return 0x24C3;
    case 50: return 0x24D3;
    case 60: return 0x266A;
    default: return 0x2423;
    }
}

// ---- configuration ---------------------------------------------------------------

bool CIchSmbusController::InitHeader(u8* header, u8* fixHeader) {
    // One call does one of two jobs: with header set it writes the reset image and returns, so
    // fixHeader is then ignored.
    if (header) {
        hostConfig = 0;
        const u16 id = GetDeviceId();
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, id, 2);
        // Bit 0 of a base address register marks it as I/O space; the address part starts at zero,
        // so no window is placed yet.
        PutLe(header + 0x20, 0x00000001, 4);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = 0x00;
        header[kSubClass] = 0x05;
        header[kBaseClass] = 0x0C;
        // Bit 7 announces a multi-function device, which is what makes a guest probe the other
        // functions.
        header[kHeaderType] = 0x80;
        PutLe(header + 0x2C, 0x8086, 2);
        PutLe(header + 0x2E, id, 2);
        return true;
    }
    if (!fixHeader) return true;
    PutLe(fixHeader + kStatus, 0x0200, 2);
    PutLe(fixHeader + kCommand, 0x0001, 2);
    for (int offset : {0x10, 0x14, 0x18, 0x1C, 0x24, 0x30}) PutLe(fixHeader + offset, 0, 4);
    fixHeader[0x3C] = 0;
    const u32 ports = WindowPorts();
    // Clearing the low bits aligns the base and makes the usual sizing probe work: FFFFFFFFh with
    // 32 ports becomes FFFFFFE0h. That is above the limit of FFE0h, so the probe moves no window,
    // and the guest reads back FFFFFFE1h.
    const u32 base = static_cast<u32>(GetLe(fixHeader + 0x20, 4)) & ~(ports - 1);
    PutLe(fixHeader + 0x20, base, 4);
    // Writing 0 leaves the window where it was.
    if (base != 0 && base <= 0x10000 - ports && base != smbusIoBase) PlaceWindow(static_cast<u16>(base));
    // The mask above removed the I/O space bit, so it is set again after the address has been
    // used.
    fixHeader[0x20] |= 1;
    return true;
}

bool CIchSmbusController::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                     bool peek) {
    // Just an access that starts at 40h is caught here, and it must be one byte wide; other
    // offsets take the base class's path.
    if (offset == 0x40) {
        if (size != 1 || !out) return false;
        *static_cast<u8*>(out) = hostConfig;
        return true;
    }
    return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
}

bool CIchSmbusController::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                      u8 reserved2) {
    if (offset == 0x40) {
        if (size != 1 || !value) return false;
        hostConfig = *static_cast<const u8*>(value) & 0x1F;
        return true;
    }
    return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
}

// ---- the window ------------------------------------------------------------------------

void CIchSmbusController::PlaceWindow(u16 base) {
    // The base is stored even when there are no resources to place it in, because the port
    // handlers and the comparison in InitHeader rely on it.
    smbusIoBase = base;
    if (!resources) return;
    resources->Withdraw(kWindowName);
    if (base == kNoWindow) return;
    resources->AddIoWindow(kWindowName, false, true, base, WindowPorts(), OnPortRead, OnPortWrite);
}

bool CIchSmbusController::OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // The context was registered as a CDevice pointer. The controller has several bases, so the
    // cast goes through CDevice to let the compiler adjust the address; a direct cast from void
    // could give a wrong one.
    auto* self = static_cast<CIchSmbusController*>(static_cast<CDevice*>(context));
    return self->ReadPort((port - self->smbusIoBase) & 0xFF, size, buffer, peek);
}

bool CIchSmbusController::OnPortWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CIchSmbusController*>(static_cast<CDevice*>(context));
    return self->WritePort((port - self->smbusIoBase) & 0xFF, size, buffer);
}

bool CIchSmbusController::ReadPort(u32 offset, u32 size, void* out, bool peek) {
    if (!out || size < 1) return false;
    if (CSmbusHost::Serves(offset)) return smbus.Read(offset, size, static_cast<u8*>(out), peek);
    const IoRegister* reg = FindRegister(offset, generation);
    if (!reg) {
        // An unmapped byte reads as zero, while a wider access to a gap is refused.
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - reg->offset;
    // An access may not run past its register. One byte at 17h has sub 1 and passes for the
    // two-byte notifyData; two bytes there would need 3 and are refused.
    if (sub + size > reg->width) return false;
    u32 value = 0;
    switch (reg->offset) {
    case 0x08: value = packetErrorCheck; break;
    case 0x09: value = receiveSlaveAddress; break;
    case 0x0A: value = slaveDataWord; break;
    case 0x0C: value = auxStatus; break;
    case 0x0D: value = auxControl; break;
    case 0x0E: value = smlinkPinControl; break;
    case 0x0F: value = smbusPinControl; break;
    case 0x10: value = slaveStatus; break;
    case 0x11: value = slaveCommand; break;
    case 0x14: value = notifyAddress; break;
    case 0x16: value = notifyData; break;
    }
    CopyRegisterBytes(out, static_cast<i32>(size), &value, static_cast<i32>(sub));
    return true;
}

bool CIchSmbusController::WritePort(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    // The host engine receives the first byte of the value along with the full size.
    if (CSmbusHost::Serves(offset)) return smbus.Write(offset, size, *static_cast<const u8*>(value));
    const IoRegister* reg = FindRegister(offset, generation);
    if (!reg) return size == 1;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    const u8 byte = *static_cast<const u8*>(value);
    switch (reg->offset) {
    case 0x08: packetErrorCheck = byte; break;
    case 0x09: receiveSlaveAddress = byte & 0x7F; break;
    // Writing a 1 clears that bit, except bit 1, which a write leaves alone: FFh turns a status of
    // 03h into 02h.
    case 0x0C: auxStatus = static_cast<u8>(auxStatus & ~(byte & ~0x02)); break;
    case 0x0D: auxControl = byte & 0x03; break;
    case 0x0E: smlinkPinControl = byte & 0x04; break;
    case 0x0F: smbusPinControl = byte & 0x04; break;
    // Ones clear and zeros keep: writing 01h to a status of 05h leaves 04h.
    case 0x10: slaveStatus = static_cast<u8>(slaveStatus & ~byte); break;
    case 0x11: slaveCommand = byte & 0x07; break;
    default: break;  // the slave data word, notify address and data are read-only
    }
    return true;
}

// ---- start, stop, state ---------------------------------------------------------------------

bool CIchSmbusController::Start(int* value) {
    // The window goes first, so a start that fails below leaves no ports decoding, and the reset
    // of smbusIoBase cannot strand a placed window.
    PlaceWindow(kNoWindow);
    if (!segment || !CDevice::Start(value)) return false;
    fields::Reset(kFields, static_cast<IchSmbusState*>(this));
    smbus.segment = segment;
    return true;
}

void CIchSmbusController::Stop() {
    PlaceWindow(kNoWindow);
    CDevice::Stop();
}

bool CIchSmbusController::SaveState(common::CStateArchive* archive) {
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<IchSmbusState*>(this), nullptr);
}

bool CIchSmbusController::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Loading goes into a copy, so a bad field or base leaves the live registers as they were. The
    // copy starts from the current state to carry along what the table does not list, such as the
    // host's segment pointer.
    IchSmbusState loaded = *this;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    const u16 base = loaded.smbusIoBase;
    // Applies the rules InitHeader applies to a guest's base: with 32 ports 0400h passes and 0410h
    // fails. An aligned 16-bit base also ends within the 64K ports, so no upper limit is needed.
    if (base != kNoWindow && (base == 0 || base % WindowPorts() != 0)) {
        PrintError("[ERROR] Device \"%s\" state: bad SMBus window base %04Xh", name_.c_str(), base);
        return false;
    }
    static_cast<IchSmbusState&>(*this) = loaded;
    // The window placed before the load goes; the loaded base decodes.
    PlaceWindow(base);
    return true;
}

}  // namespace emu
