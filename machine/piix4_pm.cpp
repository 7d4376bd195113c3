/*
 * Turns guest accesses to configuration space and to two I/O windows into reads and writes of one
 * state record, steered by small register tables. A configuration write only changes bytes in
 * configRegisters; the windows move when InitHeader is given a header to fix and calls
 * PlaceWindows. Port accesses reach static handlers, which subtract the window base and pass the
 * offset on. A decoded PM access brings the timer up to date before it touches a register, because
 * an overflow changes pm1Status. Start needs the SMBus segment beforehand, and LoadState checks a
 * copy before it replaces the live record.
 */
#include "machine/piix4_pm.h"

#include <cstring>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/bus_clock.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"
#include "framework/resources.h"
#include "machine/smbus.h"
#include "storage/bios_registers.h"

namespace emu {

namespace {

// The names are the keys of the windows in the resource list: Place adds under the same name that
// Withdraw later looks for, so both must use these constants.
const char* const kPmWindow = "PMIO";
const char* const kSmbusWindow = "SMBIO";
const char* const kTimerEvent = "TIMEREvent";

// kStore keeps the written bytes as they are, kMask also clears the bits outside the mask, and
// kReadOnly accepts a write and drops it.
enum class Rule : u8 { kStore, kMask, kReadOnly };

// A configuration register: offset, width, place in the image, write rule.
struct ConfigRegister {
    u8 offset;
    u8 width;
    // Index of the register's first byte in configRegisters, not a configuration offset.
    u8 image;
    Rule rule;
    // Looked at for kMask alone, which is why the other rows can leave it 0.
    u32 mask;
};

// The image column packs the scattered registers into the 80-byte array. A 3-byte register still
// takes four places: 50h sits at 16 to 18 and 54h starts at 20. The array is saved as one block,
// so moving a row changes the meaning of saved states; InitHeader and PlaceWindows also use places
// 0 and 68 directly for the two bases.
constexpr ConfigRegister kConfigRegisters[] = {
    {0x40, 4, 0, Rule::kStore, 0},           // PM base address
    {0x44, 4, 4, Rule::kStore, 0},           // count A
    {0x48, 4, 8, Rule::kMask, 0x017CFFFF},   // count B
    {0x4C, 4, 12, Rule::kMask, 0x0FFFFFFF},  // general-purpose input control
    {0x50, 3, 16, Rule::kMask, 0x007F583F},  // device resource D
    {0x54, 4, 20, Rule::kStore, 0},          // device activity A
    {0x58, 4, 24, Rule::kStore, 0},          // device activity B
    {0x5C, 4, 28, Rule::kStore, 0},          // device resource A
    {0x60, 4, 32, Rule::kMask, 0xF7FFFFFF},  // device resource B
    {0x64, 4, 36, Rule::kMask, 0xFFEFFFFF},  // device resource C
    {0x68, 3, 40, Rule::kMask, 0x001FFFFF},  // device resource E
    {0x6C, 4, 44, Rule::kMask, 0xFFFF80FF},  // device resource F
    {0x70, 3, 48, Rule::kMask, 0x001FFFFF},  // device resource G
    {0x74, 4, 52, Rule::kMask, 0xFFFF80FF},  // device resource H
    {0x78, 4, 56, Rule::kMask, 0x001FFFFF},  // device resource I
    {0x7C, 4, 60, Rule::kMask, 0x001FFFFF},  // device resource J
    {0x80, 1, 64, Rule::kStore, 0},          // PM I/O space enable
    {0x90, 4, 68, Rule::kStore, 0},          // SMBus base address
    {0xD2, 1, 72, Rule::kStore, 0},          // SMBus host configuration
    {0xD3, 1, 73, Rule::kStore, 0},          // SMBus slave command
    {0xD4, 1, 74, Rule::kStore, 0},          // SMBus slave shadow port 1
    {0xD5, 1, 75, Rule::kStore, 0},          // SMBus slave shadow port 2
    {0xD6, 1, 76, Rule::kReadOnly, 0},       // SMBus revision
};

// Finds the register that covers the offset, not just one that starts there: 52h gives the row of
// 50h, while 53h lies past its three bytes and gives null. Null tells ReadConfig and WriteConfig
// to hand the access to the PCI header class.
const ConfigRegister* FindConfigRegister(i32 offset) {
    for (const ConfigRegister& reg : kConfigRegisters)
        if (offset >= reg.offset && offset < reg.offset + reg.width) return &reg;
    return nullptr;
}

struct IoRegister {
    u8 offset;
    u8 width;
};

// Offsets in the gaps, such as 06h or 33h, belong to no register: ReadPm refuses them and WritePm
// accepts and ignores them.
constexpr IoRegister kPmRegisters[] = {{0x00, 2}, {0x02, 2}, {0x04, 2}, {0x08, 4}, {0x0C, 2}, {0x0E, 2},
                                       {0x10, 4}, {0x14, 1}, {0x15, 1}, {0x18, 2}, {0x1C, 4}, {0x20, 2},
                                       {0x28, 4}, {0x2C, 4}, {0x30, 3}, {0x34, 4}};

// Just the registers that CSmbusHost does not serve; ReadSmbus and WriteSmbus ask the host part
// first and search this table afterwards.
constexpr IoRegister kSmbusRegisters[] = {{0x01, 1}, {0x08, 1}, {0x09, 1}, {0x0A, 2}, {0x0C, 2}};

// The table is taken by reference to an array so that its length comes from the type, and one
// search serves both windows.
template <size_t N>
const IoRegister* FindIoRegister(const IoRegister (&table)[N], u32 offset) {
    for (const IoRegister& reg : table)
        if (offset >= reg.offset && offset < u32(reg.offset) + reg.width) return &reg;
    return nullptr;
}

u32 Le(const u8* p, int bytes) { return static_cast<u32>(CPciFunction::GetLe(p, bytes)); }

// A loaded window base: none, or one a guest write could have placed.
bool IsLoadableBase(u16 base, u32 ports) { return base == 0xFFFF || (base != 0 && base % ports == 0); }

using R = Piix4PmState;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "PCIR", Block, configRegisters),
    ZAN_FIELD(R, "HRAC2", Bool, clockChipQuirk, 0),
    ZAN_FIELD_KEPT(R, "TRAS0", U8, timerStep),
    ZAN_FIELD_KEPT(R, "TRAS1", U8, timerReadsLeft),
    ZAN_FIELD(R, "PWSTA", U16, pm1Status, 0),
    ZAN_FIELD(R, "PWEBN", U16, pm1Enable, 0),
    ZAN_FIELD(R, "PWCAT", U16, pm1Control, 0x0001),
    // The low 16 bits of the 24-bit timer (a load clears bits 16-23).
    ZAN_FIELD(R, "PWTAM", U16, pmTimer, 0),
    ZAN_FIELD(R, "PWSTG", U16, gpStatus, 0),
    ZAN_FIELD(R, "PWGEN", U16, gpEnable, 0),
    ZAN_FIELD(R, "PWPCN", U32, processorControl, 0),
    ZAN_FIELD(R, "PWL2P", U8, processorLevel2, 0),
    ZAN_FIELD(R, "PWL3P", U8, processorLevel3, 0),
    ZAN_FIELD(R, "PWSGA", U16, globalStatus, 0),
    ZAN_FIELD(R, "PWSDA", U32, deviceStatus, 0),
    ZAN_FIELD(R, "PWEGA", U16, globalEnable, 0),
    ZAN_FIELD(R, "PWCGL", U32, globalControl, 0),
    ZAN_FIELD(R, "PWCDL", U32, deviceControl, 0),
    ZAN_FIELD(R, "PWIGP", U32, gpInput, 0),
    ZAN_FIELD(R, "PWOGP", U32, gpOutput, 0x7FFFBFFF),
    ZAN_FIELD_KEPT(R, "TEID", I64, timerEventTag),
    ZAN_FIELD(R, "SMSTH", U8, smbus.hostStatus, 0),
    ZAN_FIELD(R, "SMSTS", U8, slaveStatus, 0),
    ZAN_FIELD(R, "SMCNH", U8, smbus.hostControl, 0),
    ZAN_FIELD(R, "SMCMH", U8, smbus.hostCommand, 0),
    ZAN_FIELD(R, "SMARH", U8, smbus.hostAddress, 0),
    ZAN_FIELD(R, "SMDH0", U8, smbus.hostData0, 0),
    ZAN_FIELD(R, "SMDH1", U8, smbus.hostData1, 0),
    ZAN_FIELD(R, "SMDBL", U8, smbus.blockData, 0),
    ZAN_FIELD(R, "SMCNS", U8, slaveControl, 0),
    ZAN_FIELD(R, "SMCSM", U8, shadowCommand, 0),
    ZAN_FIELD(R, "SMSEL", U16, slaveEvent, 0),
    ZAN_FIELD(R, "SMSLD", U16, slaveData, 0),
    ZAN_FIELD(R, "SMWDR", Bool, smbus.wordReadDone, 0),
    ZAN_FIELD(R, "SMBLE", Bool, smbus.blockEnded, 0),
    ZAN_FIELD(R, "BPPWR", U16, pmIoBase, CPiix4PowerManagement::kNoWindow),
    ZAN_FIELD(R, "BPSMB", U16, smbusIoBase, CPiix4PowerManagement::kNoWindow),
};

}  // namespace

CPiix4PowerManagement::CPiix4PowerManagement() {
    SetName("ACAB71I");
    // Most of the record has no initializer in its declaration, so this gives those members their
    // first values, among them FFFFh for both window bases.
    fields::Reset(kFields, static_cast<Piix4PmState*>(this));
}

CPiix4PowerManagement::~CPiix4PowerManagement() = default;

bool CPiix4PowerManagement::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

void CPiix4PowerManagement::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}

void CPiix4PowerManagement::OnCommandChange(u32 a, u32 b) { CPciFunction::OnCommandChange(a, b); }

void CPiix4PowerManagement::BuildFunctionMenu(common::CMenuItem*, bool) {}

void CPiix4PowerManagement::BuildMenu(common::CMenuItem* menu, int kind) {
    if (kind == 7) return;
    CDevice::BuildMenu(menu, kind);
}

// Adds the distance into the register to its place in the image: 91h is one byte into 90h, which
// is kept at 68, so it answers configRegisters[69].
u8 CPiix4PowerManagement::GetConfigByte(u32 offset) const {
    const ConfigRegister* reg = FindConfigRegister(static_cast<i32>(offset));
    return reg ? configRegisters[reg->image + (offset - reg->offset)] : 0;
}

// ---- configuration ---------------------------------------------------------------

bool CPiix4PowerManagement::InitHeader(u8* header, u8* fixHeader) {
    // This branch returns by itself, so a fixHeader passed along with header is not looked at.
    if (header) {
        std::memset(configRegisters, 0, sizeof configRegisters);
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, 0x7113, 2);
        PutLe(header + kCommand, 0x0001, 2);
        // In the PCI status register this value reports medium DEVSEL timing.
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = 0x00;
        // Together with base class 06h this is the PCI class code for a bridge of the "other"
        // kind.
        header[kSubClass] = 0x80;
        header[kBaseClass] = 0x06;
        // Covers the six base address registers, 10h to 27h. The function's windows are set by 40h
        // and 90h instead, so these stay 0.
        std::memset(header + 0x10, 0, 0x18);
        PutLe(header + 0x30, 0, 4);
        header[0x3C] = header[0x3D] = 0;
        // Bit 0 of a base register marks it as an I/O address. It is set from the beginning, and
        // PlaceWindows sets it again each time it runs.
        PutLe(configRegisters + 0, 0x00000001, 4);
        PutLe(configRegisters + 68, 0x00000001, 4);
        return true;
    }
    // Puts back the fields a guest write may have changed in the header, then lets new bases take
    // effect. WriteConfig itself never moves a window.
    if (fixHeader) {
        PutLe(fixHeader + kStatus, 0x0200, 2);
        PutLe(fixHeader + kCommand, 0x0001, 2);
        std::memset(fixHeader + 0x10, 0, 0x18);
        PutLe(fixHeader + 0x30, 0, 4);
        fixHeader[0x3C] = fixHeader[0x3D] = 0;
        PlaceWindows();
    }
    return true;
}

void CPiix4PowerManagement::PlaceWindows() {
    // Writing 0 to a base leaves its window where it was.
    const u32 pm = Le(configRegisters + 0, 4) & 0xFFFFFFC0u;
    // The cleaned base goes back to the image even when the window does not move. A guest that
    // wrote 4005h reads 4001h: the low six bits are dropped here and bit 0 is set below.
    PutLe(configRegisters + 0, pm, 4);
    // The upper limit is FFC0h, the last base whose 64 ports still end at FFFFh. A base above it
    // stays readable in the image while the window remains where it was. Comparing with pmIoBase
    // avoids placing the I/O windows again when nothing changed.
    if (pm != 0 && pm <= 0xFFFF - (kPmPorts - 1) && pm != pmIoBase) PlacePmWindow(static_cast<u16>(pm));
    configRegisters[0] |= 1;
    // The same steps with 16-port alignment, so the highest base that is placed is FFF0h.
    const u32 sm = Le(configRegisters + 68, 4) & 0xFFFFFFF0u;
    PutLe(configRegisters + 68, sm, 4);
    if (sm != 0 && sm <= 0xFFFF - (kSmbusPorts - 1) && sm != smbusIoBase) PlaceSmbusWindow(static_cast<u16>(sm));
    configRegisters[68] |= 1;
}

bool CPiix4PowerManagement::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                       bool peek) {
    const ConfigRegister* reg = FindConfigRegister(offset);
    if (!reg) return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const i32 sub = offset - reg->offset;
    // An access has to end inside the register it starts in. Two bytes at 4Ah fit the register at
    // 48h (2 + 2 = 4), two bytes at 4Bh do not (2 + 3 = 5) and are refused.
    if (!out || size < 1 || sub + size > reg->width) return false;
    std::memcpy(out, configRegisters + reg->image + sub, static_cast<size_t>(size));
    return true;
}

bool CPiix4PowerManagement::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                        u8 reserved2) {
    const ConfigRegister* reg = FindConfigRegister(offset);
    if (!reg) return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const i32 sub = offset - reg->offset;
    if (!value || size < 1 || sub + size > reg->width) return false;
    // Answers true so that the write counts as handled; the stored byte does not change.
    if (reg->rule == Rule::kReadOnly) return true;
    u8* image = configRegisters + reg->image;
    std::memcpy(image + sub, value, static_cast<size_t>(size));
    // The mask is applied to the whole register after the merge, so it works for partial writes
    // too. Writing FFh to 4Bh changes the top byte of 48h, where the mask 017CFFFFh leaves 01h.
    if (reg->rule == Rule::kMask) PutLe(image, Le(image, reg->width) & reg->mask, reg->width);
    return true;
}

// ---- windows -------------------------------------------------------------------------

namespace {

void Withdraw(CDevice* device, const char* name) {
    if (device->resources) device->resources->Withdraw(name);
}

// Withdraws first in every case, so a move leaves no second window under the name, and a base of
// FFFFh amounts to a plain withdrawal.
void Place(CDevice* device, const char* name, u16 base, u32 ports, PortReadHandler read, PortWriteHandler write) {
    Withdraw(device, name);
    if (base == 0xFFFF || !device->resources) return;
    // Adding places every I/O window again, so whatever the old window
    // covered is decoded by its own device once more.
    device->resources->AddIoWindow(name, false, true, base, ports, read, write);
}

}  // namespace

void CPiix4PowerManagement::PlacePmWindow(u16 base) {
    // The handlers subtract this base from the port, so it has to be the new one by the time the
    // window can be reached.
    pmIoBase = base;
    Place(this, kPmWindow, base, kPmPorts, OnPmRead, OnPmWrite);
}

void CPiix4PowerManagement::PlaceSmbusWindow(u16 base) {
    smbusIoBase = base;
    Place(this, kSmbusWindow, base, kSmbusPorts, OnSmbusRead, OnSmbusWrite);
}

bool CPiix4PowerManagement::OnPmRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // The context is a CDevice pointer, so it is cast back to that type before the step down to
    // the class. With two base classes, a direct cast from void* could give a wrong address.
    auto* self = static_cast<CPiix4PowerManagement*>(static_cast<CDevice*>(context));
    // With a base of 4000h, port 4008h becomes offset 08h, the timer.
    return self->ReadPm((port - self->pmIoBase) & 0xFF, size, buffer, peek);
}

bool CPiix4PowerManagement::OnPmWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CPiix4PowerManagement*>(static_cast<CDevice*>(context));
    return self->WritePm((port - self->pmIoBase) & 0xFF, size, buffer);
}

bool CPiix4PowerManagement::OnSmbusRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    auto* self = static_cast<CPiix4PowerManagement*>(static_cast<CDevice*>(context));
    return self->ReadSmbus((port - self->smbusIoBase) & 0xFF, size, buffer, peek);
}

bool CPiix4PowerManagement::OnSmbusWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CPiix4PowerManagement*>(static_cast<CDevice*>(context));
    return self->WriteSmbus((port - self->smbusIoBase) & 0xFF, size, buffer);
}

// ---- the PM window ---------------------------------------------------------------------

bool CPiix4PowerManagement::ReadPm(u32 offset, u32 size, void* out, bool) {
    if (!out || size < 1) return false;
    const IoRegister* reg = FindIoRegister(kPmRegisters, offset);
    // Nothing decodes the offset: the port space's default answers.
    if (!reg) return false;
    const u32 sub = offset - reg->offset;
    // Keeps an access inside one register: four bytes at 00h are refused, because 02h is a
    // register of its own.
    if (sub + size > reg->width) return false;
    // The count and the overflow status as of now.
    const u32 count = UpdateTimer();
    u32 value = 0;
    switch (reg->offset) {
    case 0x00: value = pm1Status; break;
    case 0x02: value = pm1Enable; break;
    case 0x04: value = pm1Control; break;
    // Uses the count just worked out, not pmTimer, which after a load can still hold the saved
    // value while the running count is ahead of it.
    case 0x08: value = count; break;
    case 0x0C: value = gpStatus; break;
    case 0x0E: value = gpEnable; break;
    case 0x10: value = processorControl; break;
    case 0x14: value = processorLevel2; break;
    case 0x15: value = processorLevel3; break;
    case 0x18: value = globalStatus; break;
    case 0x1C: value = deviceStatus; break;
    case 0x20: value = globalEnable; break;
    case 0x28: value = globalControl; break;
    case 0x2C: value = deviceControl; break;
    case 0x30: value = gpInput & 0xFFFFFF; break;
    case 0x34: value = gpOutput; break;
    }
    // Copies from the byte the access started at, so a one-byte read at 09h gets bits 8 to 15 of
    // the count.
    CopyRegisterBytes(out, static_cast<i32>(size), &value, static_cast<i32>(sub));
    return true;
}

bool CPiix4PowerManagement::WritePm(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    const IoRegister* reg = FindIoRegister(kPmRegisters, offset);
    // Unlike a read, a write to an offset without a register counts as done and has no effect.
    if (!reg) return true;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    // The check above limits the size to at most four bytes, so these values fit an i8.
    const i8 width = static_cast<i8>(reg->width);
    const i8 at = static_cast<i8>(sub);
    const i8 n = static_cast<i8>(size);
    // The written bytes alone, and the register with them merged in.
    u32 written = 0;
    // Bytes the guest did not write stay 0 in written, which matters for registers where a written
    // 1 acts on a bit.
    CDevice::WriteRegisterBytes(value, n, &written, width, at);
    auto merge = [&](u32 old) {
        CDevice::WriteRegisterBytes(value, n, &old, width, at);
        return old;
    };
    // An overflow before the write is one its status clear may meet.
    UpdateTimer();
    switch (reg->offset) {
    // A written 1 clears the bit and a written 0 leaves it. Writing 01h to 00h clears the overflow
    // status; a one-byte write to 01h cannot touch it, since the low byte of written is then 0.
    case 0x00: pm1Status = static_cast<u16>(pm1Status & ~written & 0x8D31); break;
    case 0x02: pm1Enable = static_cast<u16>(merge(pm1Enable) & 0x0521); break;
    case 0x04: pm1Control = static_cast<u16>(merge(pm1Control) & 0x3C07); break;
    case 0x0C: gpStatus = static_cast<u16>(merge(gpStatus) & 0x0F81); break;
    case 0x0E: gpEnable = static_cast<u16>(merge(gpEnable) & 0x0F01); break;
    case 0x10: processorControl = merge(processorControl) & 0x00023E1E; break;
    case 0x18: {
        // Bit 3 follows byte 18h when that byte is written.
        const u16 bit3 = sub == 0 ? static_cast<u16>(written & 0x08) : static_cast<u16>(globalStatus & 0x08);
        // Bits 4, 6 and 7 keep their state whatever is written, and the bits outside D8h end up 0.
        globalStatus = static_cast<u16>((globalStatus & 0xD0) | bit3);
        break;
    }
    case 0x1C: deviceStatus = merge(deviceStatus) & 0x3FFF0FFF; break;
    case 0x20: globalEnable = static_cast<u16>(merge(globalEnable) & 0x8D1B); break;
    case 0x28: globalControl = merge(globalControl) & 0x0701FF07; break;
    case 0x2C: deviceControl = merge(deviceControl) & 0x0FFFFFFF; break;
    case 0x34: gpOutput = merge(gpOutput) & 0x7FFFFFFF; break;
    default: break;  // timer, processor levels and inputs are read-only
    }
    return true;
}

// ---- the SMBus window ------------------------------------------------------------------

bool CPiix4PowerManagement::ReadSmbus(u32 offset, u32 size, void* out, bool peek) {
    if (!out || size < 1) return false;
    // The peek flag matters to the host part alone; the registers below are plain values that a
    // read does not change.
    if (CSmbusHost::Serves(offset)) return smbus.Read(offset, size, static_cast<u8*>(out), peek);
    const IoRegister* reg = FindIoRegister(kSmbusRegisters, offset);
    if (!reg) return false;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    u32 value = 0;
    switch (reg->offset) {
    case 0x01: value = slaveStatus; break;
    case 0x08: value = slaveControl; break;
    case 0x09: value = shadowCommand; break;
    case 0x0A: value = slaveEvent; break;
    case 0x0C: value = slaveData; break;
    }
    CopyRegisterBytes(out, static_cast<i32>(size), &value, static_cast<i32>(sub));
    return true;
}

bool CPiix4PowerManagement::WriteSmbus(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    if (CSmbusHost::Serves(offset)) {
        const u8 byte = *static_cast<const u8*>(value);
        if (!smbus.Write(offset, size, byte)) return false;
        // Tested after the write has been accepted, so the command must already be 0 when the
        // address arrives. The flag is cleared on the first match even if BL is 50h or more and
        // stays as it is. Start's reset clears the flag too, so whoever wants the workaround has
        // to set it after Start.
        if (offset == 0x04 && clockChipQuirk && smbus.hostAddress == 0xD2 && smbus.hostCommand == 0) {
            if (bios::BL() < 0x50) bios::SetLow(kRegRbx, 0x50);
            clockChipQuirk = false;
        }
        return true;
    }
    const IoRegister* reg = FindIoRegister(kSmbusRegisters, offset);
    if (!reg) return true;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    const i8 width = static_cast<i8>(reg->width);
    const i8 at = static_cast<i8>(sub);
    const i8 n = static_cast<i8>(size);
    // Each case merges the written bytes straight into the member, so its type must be as wide as
    // the table says: one byte for 01h and 08h, two for 0Ah and 0Ch.
    switch (reg->offset) {
    case 0x01:
        CDevice::WriteRegisterBytes(value, n, &slaveStatus, width, at);
        slaveStatus &= 0x3D;
        break;
    case 0x08:
        CDevice::WriteRegisterBytes(value, n, &slaveControl, width, at);
        slaveControl &= 0x0F;
        break;
    // All 16 bits can be written, and a one-byte write to 0Bh changes the high byte alone.
    case 0x0A: CDevice::WriteRegisterBytes(value, n, &slaveEvent, width, at); break;
    case 0x0C: CDevice::WriteRegisterBytes(value, n, &slaveData, width, at); break;
    default: break;  // the shadow command is read-only
    }
    return true;
}

// ---- the timer ---------------------------------------------------------------------------

void CPiix4PowerManagement::SetTimerCount(u32 count) {
    // Makes the machine's present time the origin of the count; later values are worked out from
    // the time passed since. The lines below replace the saved form of the timer as well, which
    // LoadState has to undo for its own values.
    timerCount.Set(count, computer);
    pmTimer = timerCount.Last();
    timerReadsLeft = timerStep;
    timerAsLoaded = false;
}

u32 CPiix4PowerManagement::UpdateTimer() {
    // Every change of bit 23 sets the overflow status.
    bool overflow = false;
    const u32 count = timerCount.Update(computer, &overflow);
    // The bit is only ever set here and stays set until the guest writes a 1 to it, so an overflow
    // is not lost between two accesses.
    if (overflow) pm1Status |= 0x0001;
    // A loaded state saves as it was loaded until the count moves.
    if (timerCount.ticks != 0 || !timerAsLoaded) {
        pmTimer = count;
        timerReadsLeft = timerStep;
        timerAsLoaded = false;
    }
    return count;
}

bool CPiix4PowerManagement::OnTimerEvent(void*, i32*, u64*, CCpuInterface*) { return false; }

// ---- start, stop, state ---------------------------------------------------------------------

bool CPiix4PowerManagement::Start(int* value) {
    // Done ahead of the checks, so a Start that fails leaves neither window decoded.
    Withdraw(this, kPmWindow);
    Withdraw(this, kSmbusWindow);
    if (!segment || !CDevice::Start(value)) return false;
    // Sets both bases to FFFFh, which matches the withdrawn windows. The configuration image has
    // no reset value in the table and is kept, so the next PlaceWindows sees a base that differs
    // and places the window again.
    fields::Reset(kFields, static_cast<Piix4PmState*>(this));
    // Each Start arms its event under a new generation number, saved with it.
    ++timerEventTag;
    smbus.segment = segment;
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    if (!cpu) return false;
    // LoadState accepts no steps but these two. The step has to be set before SetTimerCount, which
    // copies it into timerReadsLeft.
    timerStep = timerReadsLeft = cpu->IsMaxSpeed() ? 15 : 10;
    // The count starts at 0 with the function; it needs no event.
    SetTimerCount(0);
    // Registers the handler without scheduling anything, and any event of this kind still queued
    // for the function is removed.
    if (busClock) busClock->RegisterEventKind2(kTimerEvent, &OnTimerEvent, static_cast<CDevice*>(this));
    cpu->RemoveEvents(this, kTimerEvent);
    return true;
}

void CPiix4PowerManagement::Stop() {
    Withdraw(this, kPmWindow);
    Withdraw(this, kSmbusWindow);
    // If the old bases stayed here, PlaceWindows would take an unchanged base for a window still
    // in place and not add it again.
    pmIoBase = smbusIoBase = kNoWindow;
    CDevice::Stop();
}

bool CPiix4PowerManagement::SaveState(common::CStateArchive* archive) {
    // The count as of now, with every read of its step left.
    UpdateTimer();
    // The device base comes first and the table after it; LoadState reads in the same order.
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<Piix4PmState*>(this), nullptr);
}

bool CPiix4PowerManagement::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Everything is read first; a bad field leaves the function as it was.
    Piix4PmState loaded = *this;
    if (!fields::Load(archive, kFields, &loaded, nullptr, nullptr, this)) return false;
    // The limit on the reads left also keeps the subtraction below from going negative. The base
    // checks admit FFFFh or a nonzero multiple of the window's size, as PlaceWindows would
    // produce.
    if ((loaded.timerStep != 10 && loaded.timerStep != 15) || loaded.timerReadsLeft > loaded.timerStep ||
        !IsLoadableBase(loaded.pmIoBase, kPmPorts) || !IsLoadableBase(loaded.smbusIoBase, kSmbusPorts)) {
        PrintError("[ERROR] Device \"%s\" state: bad timer step or window base", name_.c_str());
        return false;
    }
    // The saved count with the reads its step had used runs on from now (the
    // processor's time is loaded before the functions').
    const u32 count = (loaded.pmTimer + loaded.timerStep - loaded.timerReadsLeft) & kTimerMask;
    // Replaces the state part of the object and not the device base. The copy was taken from the
    // live record, so members without a table entry, such as timerCount, come through unchanged.
    static_cast<Piix4PmState&>(*this) = loaded;
    SetTimerCount(count);
    // SetTimerCount has just overwritten both saved values, so they are put back, and the flag is
    // set last because that call clears it. With pmTimer 100, step 10 and 7 reads left, the timer
    // runs on from 103, while a save before it moves still writes 100 and 7.
    pmTimer = loaded.pmTimer;
    timerReadsLeft = loaded.timerReadsLeft;
    timerAsLoaded = true;
    // The windows placed before the load go; the loaded bases decode.
    PlacePmWindow(pmIoBase);
    // A loaded base of FFFFh just withdraws the window, here as for the PM block.
    PlaceSmbusWindow(smbusIoBase);
    return true;
}

}  // namespace emu
