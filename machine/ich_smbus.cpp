#include "machine/ich_smbus.h"

#include <cstring>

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

constexpr IoRegister kRegisters[] = {{0x08, 1, 30}, {0x09, 1, 20}, {0x0A, 2, 20}, {0x0C, 1, 40},
                                     {0x0D, 1, 40}, {0x0E, 1, 20}, {0x0F, 1, 20}, {0x10, 1, 30},
                                     {0x11, 1, 30}, {0x14, 1, 30}, {0x16, 2, 30}};

const IoRegister* FindRegister(u32 offset, i32 generation) {
    for (const IoRegister& reg : kRegisters) {
        // The slave data word answers only at 0Ah; 0Bh is unused.
        const u32 end = reg.offset == 0x0A ? 0x0B : u32(reg.offset) + reg.width;
        if (offset >= reg.offset && offset < end) return generation >= reg.firstGeneration ? &reg : nullptr;
    }
    return nullptr;
}

const common::CNarrowString kTags[] = {
    common::CNarrowString("VER"),  common::CNarrowString("PCIR"),  common::CNarrowString("SMAB"),
    common::CNarrowString("SMAC"), common::CNarrowString("SMX0"),  common::CNarrowString("SMX1"),
    common::CNarrowString("SMX2"), common::CNarrowString("SMX3"),  common::CNarrowString("SMX4"),
    common::CNarrowString("SMX5"), common::CNarrowString("SMX6"),  common::CNarrowString("SMX7"),
    common::CNarrowString("SMX8"), common::CNarrowString("SMX9"),  common::CNarrowString("SMXA"),
    common::CNarrowString("SMXB"), common::CNarrowString("SMXC"),  common::CNarrowString("SMXD"),
    common::CNarrowString("SMXE"), common::CNarrowString("SMXF"),  common::CNarrowString("SMWDR"),
    common::CNarrowString("SMBLE"), common::CNarrowString("BPSMI"),
};
enum Tag {
    kVer, kPcir, kSmab, kSmac, kSmx0, kSmx1, kSmx2, kSmx3, kSmx4, kSmx5, kSmx6, kSmx7, kSmx8, kSmx9, kSmxa,
    kSmxb, kSmxc, kSmxd, kSmxe, kSmxf, kSmwdr, kSmble, kBpsmi
};

}  // namespace

CIchSmbusController::CIchSmbusController() { SetName("SM0_01I"); }

CIchSmbusController::~CIchSmbusController() = default;

bool CIchSmbusController::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}

bool CIchSmbusController::RegisterFunctionSettings(common::CSettingsRegistry* registry, const char* section) {
    return CPciHeaderType0::RegisterFunctionSettings(registry, section);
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
    if (header) {
        hostConfig = 0;
        const u16 id = GetDeviceId();
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, id, 2);
        PutLe(header + 0x20, 0x00000001, 4);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        PutLe(header + kStatus, 0x0200, 2);
        header[kProgInterface] = 0x00;
        header[kSubClass] = 0x05;
        header[kBaseClass] = 0x0C;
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
    const u32 base = static_cast<u32>(GetLe(fixHeader + 0x20, 4)) & ~(ports - 1);
    PutLe(fixHeader + 0x20, base, 4);
    // Writing 0 leaves the window where it was.
    if (base != 0 && base <= 0x10000 - ports && base != smbusIoBase) PlaceWindow(static_cast<u16>(base));
    fixHeader[0x20] |= 1;
    return true;
}

bool CIchSmbusController::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                                     bool peek) {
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
    smbusIoBase = base;
    if (!resources) return;
    resources->Withdraw(kWindowName);
    if (base == kNoWindow) return;
    resources->AddIoWindow(kWindowName, false, true, base, WindowPorts(), OnPortRead, OnPortWrite);
}

bool CIchSmbusController::OnPortRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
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
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - reg->offset;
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
    if (CSmbusHost::Serves(offset)) return smbus.Write(offset, size, *static_cast<const u8*>(value));
    const IoRegister* reg = FindRegister(offset, generation);
    if (!reg) return size == 1;
    const u32 sub = offset - reg->offset;
    if (sub + size > reg->width) return false;
    const u8 byte = *static_cast<const u8*>(value);
    switch (reg->offset) {
    case 0x08: packetErrorCheck = byte; break;
    case 0x09: receiveSlaveAddress = byte & 0x7F; break;
    case 0x0C: auxStatus = static_cast<u8>(auxStatus & ~(byte & ~0x02)); break;
    case 0x0D: auxControl = byte & 0x03; break;
    case 0x0E: smlinkPinControl = byte & 0x04; break;
    case 0x0F: smbusPinControl = byte & 0x04; break;
    case 0x10: slaveStatus = static_cast<u8>(slaveStatus & ~byte); break;
    case 0x11: slaveCommand = byte & 0x07; break;
    default: break;  // the slave data word, notify address and data are read-only
    }
    return true;
}

// ---- start, stop, state ---------------------------------------------------------------------

bool CIchSmbusController::Start(int* value) {
    PlaceWindow(kNoWindow);
    if (!segment || !CDevice::Start(value)) return false;
    smbus.Reset();
    smbus.segment = segment;
    packetErrorCheck = 0;
    receiveSlaveAddress = 0x44;
    slaveDataWord = 0;
    auxStatus = auxControl = 0;
    smlinkPinControl = smbusPinControl = 0x04;
    slaveStatus = slaveCommand = notifyAddress = 0;
    notifyData = 0;
    return true;
}

void CIchSmbusController::Stop() {
    PlaceWindow(kNoWindow);
    CDevice::Stop();
}

bool CIchSmbusController::SaveState(common::CStateArchive* archive) {
    const u8 version = 0;
    const CSmbusHost& h = smbus;
    return CDevice::SaveState(archive) && archive->WriteU8(version, kTags[kVer]) &&
           archive->WriteBlock(&hostConfig, 1, kTags[kPcir]) && archive->WriteU8(h.hostStatus, kTags[kSmab]) &&
           archive->WriteU8(h.hostControl, kTags[kSmac]) && archive->WriteU8(h.hostCommand, kTags[kSmx0]) &&
           archive->WriteU8(h.hostAddress, kTags[kSmx1]) && archive->WriteU8(h.hostData0, kTags[kSmx2]) &&
           archive->WriteU8(h.hostData1, kTags[kSmx3]) && archive->WriteU8(h.blockData, kTags[kSmx4]) &&
           archive->WriteU8(receiveSlaveAddress, kTags[kSmx5]) && archive->WriteU16(slaveDataWord, kTags[kSmx6]) &&
           archive->WriteU8(smlinkPinControl, kTags[kSmx7]) && archive->WriteU8(smbusPinControl, kTags[kSmx8]) &&
           archive->WriteU8(packetErrorCheck, kTags[kSmx9]) && archive->WriteU8(slaveStatus, kTags[kSmxa]) &&
           archive->WriteU8(slaveCommand, kTags[kSmxb]) && archive->WriteU8(notifyAddress, kTags[kSmxc]) &&
           archive->WriteU16(notifyData, kTags[kSmxd]) && archive->WriteU8(auxStatus, kTags[kSmxe]) &&
           archive->WriteU8(auxControl, kTags[kSmxf]) && archive->WriteBool(h.wordReadDone, kTags[kSmwdr]) &&
           archive->WriteBool(h.blockEnded, kTags[kSmble]) && archive->WriteU16(smbusIoBase, kTags[kBpsmi]);
}

bool CIchSmbusController::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    u8 version = 0xFF, config = 0;
    CSmbusHost h;
    u8 rsa = 0, smlink = 0, pins = 0, pec = 0, sst = 0, scmd = 0, naddr = 0, aux = 0, auxc = 0;
    u16 sdw = 0, ndata = 0, base = 0;
    const bool ok =
        archive->ReadU8(version, kTags[kVer]) && version == 0 && archive->ReadBlock(&config, 1, kTags[kPcir]) &&
        archive->ReadU8(h.hostStatus, kTags[kSmab]) && archive->ReadU8(h.hostControl, kTags[kSmac]) &&
        archive->ReadU8(h.hostCommand, kTags[kSmx0]) && archive->ReadU8(h.hostAddress, kTags[kSmx1]) &&
        archive->ReadU8(h.hostData0, kTags[kSmx2]) && archive->ReadU8(h.hostData1, kTags[kSmx3]) &&
        archive->ReadU8(h.blockData, kTags[kSmx4]) && archive->ReadU8(rsa, kTags[kSmx5]) &&
        archive->ReadU16(sdw, kTags[kSmx6]) && archive->ReadU8(smlink, kTags[kSmx7]) &&
        archive->ReadU8(pins, kTags[kSmx8]) && archive->ReadU8(pec, kTags[kSmx9]) &&
        archive->ReadU8(sst, kTags[kSmxa]) && archive->ReadU8(scmd, kTags[kSmxb]) &&
        archive->ReadU8(naddr, kTags[kSmxc]) && archive->ReadU16(ndata, kTags[kSmxd]) &&
        archive->ReadU8(aux, kTags[kSmxe]) && archive->ReadU8(auxc, kTags[kSmxf]) &&
        archive->ReadBool(h.wordReadDone, kTags[kSmwdr]) && archive->ReadBool(h.blockEnded, kTags[kSmble]) &&
        archive->ReadU16(base, kTags[kBpsmi]);
    if (!ok) {
        PrintError("[ERROR] Device \"%s\" state: the SMBus registers do not read", name_.c_str());
        return false;
    }
    if (base != kNoWindow && (base == 0 || base % WindowPorts() != 0)) {
        PrintError("[ERROR] Device \"%s\" state: bad SMBus window base %04Xh", name_.c_str(), base);
        return false;
    }
    hostConfig = config;
    h.segment = segment;
    smbus = h;
    receiveSlaveAddress = rsa;
    slaveDataWord = sdw;
    smlinkPinControl = smlink;
    smbusPinControl = pins;
    packetErrorCheck = pec;
    slaveStatus = sst;
    slaveCommand = scmd;
    notifyAddress = naddr;
    notifyData = ndata;
    auxStatus = aux;
    auxControl = auxc;
    // The window placed before the load goes; the loaded base decodes.
    PlaceWindow(base);
    return true;
}

}  // namespace emu
